#include "model/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "tests/core/TempFolder.h"

namespace {

SettingsMap Read(const std::string& path) {
  SettingsMap map;
  EXPECT_TRUE(ReadSettingsFile(map, path.c_str()));
  return map;
}

SettingsMap ReadText(TempFolder& folder, const std::string& text) {
  const std::string path = folder / "s.ini";
  TempFolder::Write(path, text);
  return Read(path);
}

TEST(SettingsEscape, EscapesAndUnescapes) {
  struct Case {
    std::string plain;
    std::string stored;
  };
  const Case cases[] = {
      {"a\\b\n", "a\\\\b\\n"},
      {"x\\\ny", "x\\\\\\ny"},  // backslash before a line feed: three backslashes and n
      {"\r", "\r"},              // a carriage return is not escaped
      {"", ""},
      {"\\n", "\\\\n"},  // a backslash and the letter n stay two characters
  };
  for (const auto& c : cases) {
    std::string text = c.plain;
    EXPECT_EQ(EscapeBackslashes(text), c.stored);
    EXPECT_EQ(UnescapeBackslashes(c.stored), c.plain);
  }
  // Any other backslash is left as it stands; a lone trailing one too.
  EXPECT_EQ(UnescapeBackslashes("a\\tb\\"), "a\\tb\\");
}

TEST(SettingsEscape, RandomTextsRoundTrip) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab\\n\n\r=[] ";
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) text += alphabet[rng() % alphabet.size()];
    std::string stored = text;
    EscapeBackslashes(stored);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_EQ(UnescapeBackslashes(stored), text);
  }
}

TEST(SettingsWriter, SectionsAndKeysInByteOrderWithCrLf) {
  SettingsMap map;
  map["alpha"]["b"] = "1";
  map["Alpha2"]["x"] = "2";
  map["Alpha"]["z"] = "3";
  map["Alpha"]["A"] = "4";
  map["Empty"];  // no keys: not written
  std::string text;
  WriteIniText(map, text);
  EXPECT_EQ(text, "[Alpha]\r\nA=4\r\nz=3\r\n[Alpha2]\r\nx=2\r\n[alpha]\r\nb=1\r\n");

  // Further values of a multi-value setting are lines of their own.
  map.clear();
  map["S"]["Band 1"] = "5\nBand 2=6";
  WriteIniText(map, text);
  EXPECT_EQ(text, "[S]\r\nBand 1=5\r\nBand 2=6\r\n");
}

TEST(SettingsReader, LineGrammar) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string text;
    SettingsMap expected;
  };
  const Case cases[] = {
      {"line ends", "[S]\r\na=1\r\nb=2\nc=3\r\r\nd=4", {{"S", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}}}},
      {"splits at the first =", "[S]\na=b=c\n=x\ny=\n", {{"S", {{"a", "b=c"}, {"", "x"}, {"y", ""}}}}},
      {"blanks belong to key and value", "[S]\n k = v \n", {{"S", {{" k ", " v "}}}}},
      {"later key wins, sections continue",
       "[A]\nx=1\n[B]\nx=2\n[A]\nx=3\n",
       {{"A", {{"x", "3"}}}, {"B", {{"x", "2"}}}}},
      {"entries before any section and unclosed sections share the empty name",
       "a=1\n[B]\nb=2\n[no close\nc=3\n[]\nd=4\n",
       {{"", {{"a", "1"}, {"c", "3"}, {"d", "4"}}}, {"B", {{"b", "2"}}}}},
      {"text after ] is ignored; a [ line is a section even with =",
       "[Web interface] trailing\nP=1\n[a=b]\nQ=2\n",
       {{"Web interface", {{"P", "1"}}}, {"a=b", {{"Q", "2"}}}}},
      {"no comment syntax; lines without = skipped; names case-sensitive",
       "[web interface]\n;comment=1\n# note\n\n[Web interface]\nx=1\n",
       {{"web interface", {{";comment", "1"}}}, {"Web interface", {{"x", "1"}}}}},
      {"escapes stay as stored", "[S]\nt=a\\nb\\\\\n", {{"S", {{"t", "a\\nb\\\\"}}}}},
      {"blank lines only", "\n\r\n\n", {}},
      {"a section without entries is not in the map", "[Lonely]\n", {}},
      {"an embedded NUL stays in its value", std::string("[S]\na=1\0tail\nb=2\n", 16),
       {{"S", {{"a", std::string("1\0tail", 6)}, {"b", "2"}}}}},
      {"carriage returns alone end the lines of a file without line feeds", "[S]\ra=1\rb=2\r",
       {{"S", {{"a", "1"}, {"b", "2"}}}}},
      {"a carriage return inside a value stays where lines end in line feeds", "[S]\r\nt=a\rb\r\n",
       {{"S", {{"t", "a\rb"}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadText(folder, c.text), c.expected) << c.name;
  }
}

TEST(SettingsReader, LongLinesAreReadInPieces) {
  TempFolder folder;
  const std::string value(40000 - 2, 'v');
  const SettingsMap map = ReadText(folder, "[S]\nk=" + value + "\n");
  // The first 32,767 characters form one entry; the rest ("v..." without =)
  // is a line of its own and skipped.
  ASSERT_EQ(map.at("S").size(), 1u);
  EXPECT_EQ(map.at("S").at("k").size(), 32767u - 2);

  // A rest that holds "=" is an entry of its own.
  std::string line = "k=" + std::string(32765, 'a') + "x=y";
  const SettingsMap split = ReadText(folder, "[S]\n" + line + "\n");
  EXPECT_EQ(split.at("S").at("k"), std::string(32765, 'a'));
  EXPECT_EQ(split.at("S").at("x"), "y");
}

TEST(SettingsReader, FallsBackToBakOnlyWhenTheFileCannotBeOpened) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  SettingsMap map{{"Keep", {{"k", "v"}}}};

  EXPECT_FALSE(ReadSettingsFile(map, ""));
  EXPECT_FALSE(ReadSettingsFile(map, nullptr));
  EXPECT_FALSE(ReadSettingsFile(map, path.c_str()));  // neither file
  EXPECT_EQ(map, (SettingsMap{{"Keep", {{"k", "v"}}}}));

  TempFolder::Write(path + ".bak", "[S]\nfrom=bak\n");
  EXPECT_EQ(Read(path), (SettingsMap{{"S", {{"from", "bak"}}}}));

  // An existing file that holds nothing useful is still the file read.
  TempFolder::Write(path, "garbage without equals\n");
  EXPECT_EQ(Read(path), SettingsMap{});

  // A folder of that name cannot be opened as a file: the copy is used.
  ::unlink(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(Read(path), (SettingsMap{{"S", {{"from", "bak"}}}}));
  ::rmdir(path.c_str());
}

SettingsMap SampleMap(int generation) {
  SettingsMap map;
  map["Web interface"]["Port"] = std::to_string(8000 + generation);
  map["Web interface"]["Whitelist"] = "127.0.0.1 192.0.2.0/24";
  map["Varkel Travox Decoder"]["Stream delay"] = "1.5";
  map["Varkel Travox Decoder"]["Description"] = "Studio\\nline " + std::to_string(generation);
  map["User rights"]["Password protection on"] = generation % 2 ? "1" : "0";
  return map;
}

std::string Text(const SettingsMap& map) {
  std::string text;
  WriteIniText(map, text);
  return text;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(SettingsSave, WritesPrivateFileAndReadsItBack) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  TempFolder::Write(path, "[Old]\na=1\n");
  ::chmod(path.c_str(), 0644);

  ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(SampleMap(1))));
  EXPECT_EQ(Read(path), SampleMap(1));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(TempFolder::List(folder.path()), std::vector<std::string>{"Travox_Decoder.ini"});

  // A .NEW left by an earlier failure with wider rights is overwritten and
  // made private.
  TempFolder::Write(path + ".NEW", "stale");
  ::chmod((path + ".NEW").c_str(), 0666);
  ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(SampleMap(2))));
  EXPECT_EQ(Read(path), SampleMap(2));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(TempFolder::List(folder.path()), std::vector<std::string>{"Travox_Decoder.ini"});

  EXPECT_FALSE(WriteSettingsFile(nullptr, "x"));
  EXPECT_FALSE(WriteSettingsFile((folder.path() + "/" + std::string(400, 'n')).c_str(), "x"));
}

TEST(SettingsSave, BakOnlyIsReadThenRemovedByTheNextSave) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  TempFolder::Write(path + ".bak", Text(SampleMap(1)));
  EXPECT_EQ(Read(path), SampleMap(1));
  ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(SampleMap(2))));
  EXPECT_EQ(TempFolder::List(folder.path()), std::vector<std::string>{"Travox_Decoder.ini"});
}

// Fails or "crashes" at the n-th file-system call of a save. A crash throws,
// so nothing after that call runs, as if the process had died there.
class FaultyFileSystem final : public SettingsFileSystem {
 public:
  struct Crash {};
  FaultyFileSystem(int faultAt, bool crash) : faultAt_(faultAt), crash_(crash) {}

  int calls() const { return calls_; }
  bool faulted() const { return faulted_; }

  int Open(const char* p, int f, mode_t m) override { return Step() ? SettingsFileSystem::Open(p, f, m) : -1; }
  ssize_t Write(int fd, const void* d, size_t s) override {
    // A failing write still writes part of the text, as a full disk does.
    if (!Step()) {
      SettingsFileSystem::Write(fd, d, s / 2);
      return -1;
    }
    return SettingsFileSystem::Write(fd, d, s);
  }
  ssize_t Read(int fd, void* d, size_t s) override { return Step() ? SettingsFileSystem::Read(fd, d, s) : -1; }
  int Fchmod(int fd, mode_t m) override { return Step() ? SettingsFileSystem::Fchmod(fd, m) : -1; }
  int Fsync(int fd) override { return Step() ? SettingsFileSystem::Fsync(fd) : -1; }
  int Close(int fd) override {
    // The descriptor is released either way, as close(2) does.
    const bool ok = Step();
    SettingsFileSystem::Close(fd);
    return ok ? 0 : -1;
  }
  int Lstat(const char* p, struct stat* st) override { return Step() ? SettingsFileSystem::Lstat(p, st) : -1; }
  int Rename(const char* a, const char* b) override { return Step() ? SettingsFileSystem::Rename(a, b) : -1; }
  int Unlink(const char* p) override { return Step() ? SettingsFileSystem::Unlink(p) : -1; }
  int SyncFolderOf(const char* p) override { return Step() ? SettingsFileSystem::SyncFolderOf(p) : -1; }

 private:
  bool Step() {
    if (calls_++ != faultAt_) return true;
    faulted_ = true;
    if (crash_) throw Crash{};
    errno = EIO;
    return false;
  }
  int faultAt_;
  bool crash_;
  int calls_ = 0;
  bool faulted_ = false;
};

TEST(SettingsSave, EveryStepOfTheSaveLeavesALoadableFile) {
  const SettingsMap oldMap = SampleMap(1);
  const SettingsMap newMap = SampleMap(2);
  for (const bool crash : {false, true}) {
    for (const bool hadFile : {true, false}) {
      bool reachedEnd = false;
      for (int step = 0; !reachedEnd && step < 40; ++step) {
        SCOPED_TRACE(::testing::Message() << (crash ? "crash" : "failure") << " at call " << step
                                          << (hadFile ? " over an old file" : " without a file"));
        TempFolder folder;
        const std::string path = folder / "Travox_Decoder.ini";
        if (hadFile) {
          ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(oldMap)));
        }

        FaultyFileSystem fs(step, crash);
        bool saved = false;
        try {
          saved = WriteSettingsFile(path.c_str(), Text(newMap), fs);
        } catch (const FaultyFileSystem::Crash&) {
        }
        reachedEnd = !fs.faulted();
        if (reachedEnd) {
          EXPECT_TRUE(saved);
        }

        SettingsMap loaded;
        const bool read = ReadSettingsFile(loaded, path.c_str());
        if (saved) {
          EXPECT_EQ(loaded, newMap);
        } else if (hadFile) {
          ASSERT_TRUE(read);
          EXPECT_TRUE(loaded == oldMap || loaded == newMap);
        } else {
          EXPECT_TRUE(!read || loaded == newMap);
        }
        // Only a save that went through may report success.
        if (fs.faulted() && !crash) {
          // The last step (removing the copy) may fail harmlessly.
          EXPECT_TRUE(!saved || loaded == newMap);
        }

        // The next save always repairs the state.
        ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(newMap)));
        EXPECT_EQ(Read(path), newMap);
        EXPECT_EQ(TempFolder::List(folder.path()), std::vector<std::string>{"Travox_Decoder.ini"});
        EXPECT_EQ(Mode(path), 0600u);
      }
      EXPECT_TRUE(reachedEnd);
    }
  }
}

// A disk that takes every write and keeps only part of it, as a failing
// drive or a full thin volume can: the save must not take the file for
// written, nor give up the old settings for it.
class ForgetfulFileSystem final : public SettingsFileSystem {
 public:
  ssize_t Write(int fd, const void* d, size_t s) override {
    SettingsFileSystem::Write(fd, d, s / 2);
    return static_cast<ssize_t>(s);
  }
};

TEST(SettingsSave, AFileThatDoesNotReadBackWholeReplacesNothing) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(SampleMap(1))));
  const std::string before = TempFolder::Read(path);
  ForgetfulFileSystem fs;
  std::string failure;
  EXPECT_FALSE(WriteSettingsFile(path.c_str(), Text(SampleMap(2)), fs, &failure));
  EXPECT_NE(failure.find("Saving the settings failed: " + path + ".NEW reads back other than written"),
            std::string::npos)
      << failure;
  EXPECT_EQ(TempFolder::Read(path), before);
  EXPECT_EQ(TempFolder::List(folder.path()), std::vector<std::string>{"Travox_Decoder.ini"});
}

// What a cut leaves of a file, and what the check says of it. The sections
// a save writes are those of the sample; files of earlier builds have
// neither the first nor the last line.
TEST(SettingsCut, EveryCutOfASavedFileIsToldAndEarlierFilesAreJudgedByWhatTheyShow) {
  const SettingsMap map = SampleMap(1);  // [User rights], [Varkel Travox Decoder], [Web interface]
  const std::string body = Text(map);
  const std::string marked = std::string(kSettingsFirstLine) + "\r\n" + body + std::string(kSettingsLastLine) + "\r\n";
  // Every line start (a cut at a line end) and every line's middle.
  for (const bool saved : {true, false}) {
    const std::string& whole = saved ? marked : body;
    EXPECT_EQ(SettingsCutText(whole, map), "");
    for (size_t at = 0; at < whole.size(); ++at) {
      const bool lineStart = at == 0 || whole[at - 1] == '\n';
      const bool midLine = at >= 2 && whole[at - 1] != '\n' && whole[at - 1] != '\r' && whole[at] != '\r';
      if (!lineStart && !midLine) continue;
      const std::string cut = whole.substr(0, at);
      SCOPED_TRACE(::testing::Message() << (saved ? "saved" : "earlier") << " file cut at " << at << ": " << cut);
      const std::string text = SettingsCutText(cut, map);
      // The last section the cut keeps, and whether a later one is lost.
      std::string last;
      for (size_t open = cut.find("\n["); open != std::string::npos; open = cut.find("\n[", open + 1)) {
        if (const size_t close = cut.find("]\r", open); close != std::string::npos) last = cut.substr(open + 2, close - open - 2);
      }
      const bool lastSectionLost = cut.find("[Web interface]\r\n") == std::string::npos;
      if (!saved && !midLine && !lastSectionLost) {
        // A cut at a line end in the last section leaves a file an earlier
        // build may have written as it is.
        EXPECT_EQ(text, "");
        continue;
      }
      ASSERT_NE(text, "");
      EXPECT_EQ(text.rfind("cut short", 0), 0u) << text;
      EXPECT_EQ(text.find("in the middle of a line") != std::string::npos, midLine) << text;
      if (!last.empty()) {
        EXPECT_NE(text.find("in section [" + last + "]"), std::string::npos) << text;
      }
      const size_t missing = text.find("missing:");
      EXPECT_EQ(missing != std::string::npos && text.find("[Web interface]", missing) != std::string::npos,
                lastSectionLost)
          << text;
    }
  }
  // A saved file edited by hand below its last line is still whole; the
  // last line of an earlier build's file without a line end is not.
  EXPECT_EQ(SettingsCutText(marked + "[Web interface]\r\nPort=1\r\n", map), "");
  EXPECT_EQ(SettingsCutText(body + "X=1", map), "cut short in the middle of a line in section [Web interface]");
  // The tail a delayed write leaves as zeros, where the end line should be.
  EXPECT_EQ(SettingsCutText(marked.substr(0, marked.size() - 7) + std::string(7, '\0'), map),
            "cut short in the middle of a line in section [Web interface]");
  EXPECT_EQ(SettingsCutText(std::string(kSettingsFirstLine) + "\r\n" + body, map),
            "cut short in section [Web interface]; its last line \"; end\" is missing");
  // A file written by hand, its sections out of the byte order every save
  // writes, that lacks sections after its last: no save's front, not cut.
  // Its last line left unended still is; so is a saved file's.
  const std::string byHand = "[Web interface]\nPort=1\n[User rights]\nX=1\n";
  EXPECT_EQ(SettingsCutText(byHand, map), "");
  EXPECT_EQ(SettingsCutText(byHand.substr(0, byHand.size() - 1), map),
            "cut short in the middle of a line in section [User rights]");
  EXPECT_NE(SettingsCutText(std::string(kSettingsFirstLine) + "\r\n" + byHand, map), "");
}

std::string RunPython(const std::string& script) {
  std::string output;
  FILE* pipe = ::popen(("python3 -c '" + script + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  if (status != 0) output += "\nexit status " + std::to_string(status);
  return output;
}

// Python's configparser, raw and case-sensitive, is an independent reader
// and writer of the same format.
constexpr const char* kPythonParser =
    "import configparser,sys\n"
    "c=configparser.RawConfigParser(delimiters=(\"=\",),comment_prefixes=(\";\",),strict=False)\n"
    "c.optionxform=str\n";

TEST(SettingsFormat, PythonConfigParserReadsOurFile) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  ASSERT_TRUE(WriteSettingsFile(path.c_str(), Text(SampleMap(3))));
  const std::string out = RunPython(std::string(kPythonParser) + "c.read(\"" + path +
                                    "\")\n"
                                    "for s in c.sections():\n"
                                    "  for k,v in c.items(s): print(s+\"|\"+k+\"|\"+v)\n");
  EXPECT_EQ(out,
            "User rights|Password protection on|1\n"
            "Varkel Travox Decoder|Description|Studio\\nline 3\n"
            "Varkel Travox Decoder|Stream delay|1.5\n"
            "Web interface|Port|8003\n"
            "Web interface|Whitelist|127.0.0.1 192.0.2.0/24\n");
}

TEST(SettingsFormat, WeReadAPythonWrittenFile) {
  TempFolder folder;
  const std::string path = folder / "py.ini";
  const std::string out = RunPython(std::string(kPythonParser) +
                                    "c[\"Web interface\"]={\"Port\":\"8080\",\"Whitelist\":\"10.0.0.1\"}\n"
                                    "c[\"User rights\"]={\"User name 0\":\"Admin\",\"Access: Admin 0\":\"Edit\"}\n"
                                    "with open(\"" +
                                    path + "\",\"w\") as f: c.write(f,space_around_delimiters=False)\n");
  ASSERT_EQ(out, "");
  EXPECT_EQ(Read(path), (SettingsMap{{"Web interface", {{"Port", "8080"}, {"Whitelist", "10.0.0.1"}}},
                                     {"User rights", {{"User name 0", "Admin"}, {"Access: Admin 0", "Edit"}}}}));
}

}  // namespace
