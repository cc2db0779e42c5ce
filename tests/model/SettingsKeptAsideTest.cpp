// A settings file, or its copy .bak, that is there but cannot be read or
// holds no setting is never lost: the load keeps it aside under a name that
// says so before any save can replace it, says which file, why and where it
// went (log and error list), and takes the copy when that is good. And the
// load says when password protection leaves nobody able to log in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "model/AccountIds.h"
#include "params/PBool.h"
#include "params/PInt.h"
#include "params/Password.h"
#include "tests/core/TempFolder.h"
#include "tests/model/ProgramTree.h"
#include "tests/params/ParamTestSupport.h"

namespace {

constexpr char kGood[] = "[Varkel Travox Decoder]\r\nVarkel Travox Port=9100\r\n";
constexpr int32_t kPortId = 4647;

ProgramTree::Options WithMessages() {
  ProgramTree::Options o;
  o.instanceConfig = true;
  return o;
}

// The names in a folder that start with a prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(folder + "/" + e->d_name);
    ::closedir(d);
  }
  return out;
}

bool ErrorListHolds(TravoxInstanceConfig& config, const std::string& text) {
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = config.messages.Slot(i);
    if (m.kind == kMessageError && std::strstr(m.text, text.c_str()) != nullptr) return true;
  }
  return false;
}

// Runs fn on a thread whose file-system user is "nobody", so that the
// permission checks hold for it as they do for a user's program (the tests
// run as root here, which reads any file). False when this process cannot
// change that user.
bool AsAnotherUser(const std::function<void()>& fn) {
  bool ran = false;
  std::thread t([&] {
    const bool root = ::geteuid() == 0;
    if (root) {
      ::setfsuid(65534);
      if (static_cast<int>(::setfsuid(static_cast<uid_t>(-1))) != 65534) return;
    }
    fn();
    ran = true;
    if (root) ::setfsuid(0);
  });
  t.join();
  return ran;
}

struct Case {
  const char* name;
  // Makes NAME (and NAME.bak) in the folder; true when the case can be made here.
  std::function<bool(const std::string& path)> make;
  const char* reason;  // in the error line; null: nothing is kept aside
  int32_t port;        // the port the program runs with
  bool bakKeptAside = false;
};

std::string RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(SettingsKeptAside, AFileThatCannotBeUsedIsKeptAsideAndNeverSavedOver) {
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  const Case cases[] = {
      {"empty", [](const std::string& p) { return TempFolder::Write(p, ""), true; }, "it is empty", 8854},
      {"random bytes",
       [](const std::string& p) { return TempFolder::Write(p, RandomBytes(65536)), true; },
       "it holds no setting of this program", 8854},
      {"NUL bytes beside a good copy",
       [](const std::string& p) {
         TempFolder::Write(p, std::string(100, '\0'));
         return TempFolder::Write(p + ".bak", kGood), true;
       },
       "it holds no setting of this program", 9100},
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, "it is a folder", 8854},
      {"a FIFO without a writer", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "it is not a regular file", 8854},
      {"a good file beside a copy that is a folder",
       [](const std::string& p) {
         TempFolder::Write(p, kGood);
         return ::mkdir((p + ".bak").c_str(), 0700) == 0;
       },
       "it is a folder", 9100, true},
      {"line ends of carriage returns alone",
       [](const std::string& p) {
         return TempFolder::Write(p, "[Varkel Travox Decoder]\rVarkel Travox Port=9100\rDelay=2.5\r"), true;
       },
       nullptr, 9100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "Travox_Decoder.ini";
    ASSERT_TRUE(c.make(path));
    const std::string bad = c.bakKeptAside ? path + ".bak" : path;
    struct stat before {};
    ASSERT_EQ(::lstat(bad.c_str(), &before), 0);
    const std::string content = S_ISREG(before.st_mode) ? TempFolder::Read(bad) : "";

    paramtest::DefaultLogCapture log;
    ProgramTree p(WithMessages());
    p.tree->LoadSettings(path.c_str());
    EXPECT_EQ(p.settings().ports[0], c.port);
    ASSERT_TRUE(p.tree->SaveSettings(path.c_str()));
    log.Stop();

    // The file saved now holds the settings in force.
    ProgramTree q;
    q.tree->LoadSettings(path.c_str());
    EXPECT_EQ(q.settings().ports[0], c.port);
    const auto aside = NamesStartingWith(folder.path(), (c.bakKeptAside ? "Travox_Decoder.ini.bak" : "Travox_Decoder.ini") +
                                                            std::string(".unreadable-"));
    if (c.reason == nullptr) {
      EXPECT_TRUE(aside.empty());
      EXPECT_FALSE(log.capture->Contains("cannot be used"));
      continue;
    }
    // Kept aside whole, under a name that says so; the error line and the
    // error list name the file and the reason.
    ASSERT_EQ(aside.size(), 1u);
    struct stat after {};
    ASSERT_EQ(::lstat(aside[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(TempFolder::Read(aside[0]), content);
    }
    const std::string line = "The settings file " + bad + " cannot be used (" + c.reason + ")";
    EXPECT_TRUE(log.capture->Contains(line)) << line;
    EXPECT_TRUE(log.capture->Contains("It is kept as " + aside[0]));
    EXPECT_TRUE(ErrorListHolds(*p.common.config, line));
  }
}

// A file the program may not read (mode 000, read by a user's program): the
// copy is not there, so the built-in settings run, and the file is kept.
TEST(SettingsKeptAside, AFileWithoutReadRightsIsKeptAside) {
  TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const std::string path = folder / "Travox_Decoder.ini";
  TempFolder::Write(path, kGood);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);

  paramtest::DefaultLogCapture log;
  ProgramTree p(WithMessages());
  bool refused = false;
  ASSERT_TRUE(AsAnotherUser([&] {
    refused = ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES;
    if (refused) p.tree->LoadSettings(path.c_str());
  }));
  if (!refused) GTEST_SKIP() << "this process reads the file whatever its mode";
  EXPECT_EQ(p.settings().ports[0], 8854);
  ASSERT_TRUE(p.tree->SaveSettings(path.c_str()));
  log.Stop();
  const auto aside = NamesStartingWith(folder.path(), "Travox_Decoder.ini.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(TempFolder::Read(aside[0]), kGood);  // read back as root
  const std::string line = "The settings file " + path + " cannot be used (Permission denied); the built-in settings are used";
  EXPECT_TRUE(log.capture->Contains(line));
  EXPECT_TRUE(ErrorListHolds(*p.common.config, line));
}

// When the file cannot be moved aside, no save replaces it, until it can be.
TEST(SettingsKeptAside, WhileTheFileCannotBeKeptAsideNothingIsSavedOverIt) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  TempFolder::Write(path, "rubbish");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  paramtest::DefaultLogCapture log;
  ProgramTree p(WithMessages());
  bool made = false;
  bool folderReadOnly = false;
  ASSERT_TRUE(AsAnotherUser([&] {
    const int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT, 0600);
    folderReadOnly = probe < 0 && errno == EACCES;
    if (probe >= 0) ::close(probe);
    if (!folderReadOnly) return;
    p.tree->LoadSettings(path.c_str());
    made = p.tree->SaveSettings(path.c_str());
  }));
  ::chmod(folder.path().c_str(), 0700);
  if (!folderReadOnly) GTEST_SKIP() << "this process writes into a read-only folder";
  const std::string line = "The settings file " + path +
                           " cannot be used (it holds no setting of this program); the built-in settings are used. "
                           "It could not be kept aside (Permission denied), so the settings are not saved over it";
  EXPECT_TRUE(ErrorListHolds(*p.common.config, line));
  EXPECT_FALSE(made);
  EXPECT_EQ(TempFolder::Read(path), "rubbish");
  // The folder is writable again: the next save moves it aside first.
  ASSERT_TRUE(p.tree->SaveSettings(path.c_str()));
  log.Stop();
  EXPECT_TRUE(log.capture->Contains(line));
  EXPECT_TRUE(log.capture->Contains("The settings are not saved: " + path + " cannot be used and could not be kept aside"));
  const auto aside = NamesStartingWith(folder.path(), "Travox_Decoder.ini.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(TempFolder::Read(aside[0]), "rubbish");
}

// A file a power cut left short: cut at the start of every section, in the
// middle of a line of every section and at its end line. A whole copy
// beside it is used and the cut file kept; without one, the file's own
// settings run and the error list says what it lacks. The save that follows
// keeps the settings in force.
TEST(SettingsKeptAside, AFileCutShortIsNeverTakenForWhole) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  {
    ProgramTree p;
    ASSERT_TRUE(p.tree->GetParam(kPortId)->SetFromText(0, "9100"));
    ASSERT_TRUE(p.tree->SaveSettings(path.c_str()));
  }
  const std::string whole = TempFolder::Read(path);
  struct Cut {
    size_t at;
    std::string section;  // the section the cut ends in
  };
  std::vector<Cut> cuts;
  std::string section;
  for (size_t at = 0, next; at < whole.size(); at = next) {
    next = whole.find('\n', at) + 1;
    const std::string line = whole.substr(at, next - at);
    if (line[0] == '[') {
      cuts.push_back({at, section});
      section = line.substr(1, line.find(']') - 1);
      cuts.push_back({at + line.size() + (whole.find('\n', next) - next) / 2, section});
    } else if (next == whole.size()) {
      cuts.push_back({at, section});
      cuts.push_back({at + 2, section});
    }
  }
  // And in the middle of the port's value, which must not read as port 91.
  cuts.push_back({whole.find("Port=9100\r\n") + 7, "Varkel Travox Decoder"});
  ASSERT_GT(cuts.size(), 8u);
  for (const bool withCopy : {true, false}) {
    for (const Cut& c : cuts) {
      const std::string cut = whole.substr(0, c.at);
      SCOPED_TRACE(::testing::Message() << (withCopy ? "beside a whole copy" : "alone") << ", cut at " << c.at
                                        << " in [" << c.section << "]: ..." << cut.substr(cut.size() - 40));
      for (const std::string& f : TempFolder::List(folder.path())) ::unlink((folder / f).c_str());
      TempFolder::Write(path, cut);
      if (withCopy) TempFolder::Write(path + ".bak", whole);
      const int32_t port = withCopy || cut.find("Port=9100\r\n") != std::string::npos ? 9100 : 8854;

      paramtest::DefaultLogCapture log;
      ProgramTree p(WithMessages());
      p.tree->LoadSettings(path.c_str());
      EXPECT_EQ(p.settings().ports[0], port);
      ASSERT_TRUE(p.tree->SaveSettings(path.c_str()));
      log.Stop();
      // Cut before its first whole line of a setting, the file holds none.
      const bool empty = cut.substr(0, cut.rfind('\n') + 1).find('=') == std::string::npos;
      const std::string said = empty      ? "The settings file " + path + " cannot be used (it holds no setting"
                               : withCopy ? "The settings file " + path + " cannot be used (it is cut short"
                                          : "The settings file " + path + " is cut short";
      EXPECT_TRUE(ErrorListHolds(*p.common.config, said)) << said;
      if (!empty) {
        EXPECT_TRUE(ErrorListHolds(*p.common.config, "in section [" + c.section + "]")) << c.section;
      }
      EXPECT_EQ(ErrorListHolds(*p.common.config, "Its own settings are used"), !withCopy && !empty);

      ProgramTree q;
      q.tree->LoadSettings(path.c_str());
      EXPECT_EQ(q.settings().ports[0], port);
      const auto aside = NamesStartingWith(folder.path(), "Travox_Decoder.ini.unreadable-");
      ASSERT_EQ(aside.size(), withCopy || empty ? 1u : 0u);
      if (!aside.empty()) {
        EXPECT_EQ(TempFolder::Read(aside[0]), cut);
      }
    }
  }
}

// A save that fails is an error-list entry, and when the program stops
// before one goes through, the next start says the changes are lost; a
// save that goes through leaves nothing to say.
TEST(SettingsKeptAside, ASaveThatFailsIsSaidNowAndAtTheNextStart) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  TempFolder::Write(path, kGood);
  // A folder where the new file goes: its creation fails as on a full disk.
  ASSERT_EQ(::mkdir((path + ".NEW").c_str(), 0700), 0);
  const std::string failure = "Saving the settings failed: cannot create " + path + ".NEW: Is a directory";
  paramtest::DefaultLogCapture log;
  {
    ProgramTree p(WithMessages());
    p.tree->LoadSettings(path.c_str());
    ASSERT_TRUE(p.tree->GetParam(kPortId)->SetFromText(0, "9200"));
    EXPECT_FALSE(p.tree->SaveSettings(path.c_str()));
    EXPECT_TRUE(ErrorListHolds(*p.common.config, failure)) << failure;
  }
  ::rmdir((path + ".NEW").c_str());
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "after the failed save" : "after a save that went through");
    ProgramTree q(WithMessages());
    q.tree->LoadSettings(path.c_str());
    EXPECT_EQ(q.settings().ports[0], 9100);
    const std::string said = "Changes to the settings made before the program last stopped were not saved (" + failure +
                             "): they are lost";
    EXPECT_EQ(ErrorListHolds(*q.common.config, said), lost) << said;
    ASSERT_TRUE(q.tree->SaveSettings(path.c_str()));
  }
  EXPECT_EQ(TempFolder::List(folder.path()), std::vector<std::string>{"Travox_Decoder.ini"});
}

TEST(SettingsKeptAside, ProtectionWithoutAnAdministratorPasswordSaysHowToRecover) {
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  const std::string digest(64, 'a');
  // The file's own section and keys, as a save writes them.
  ProgramTree probe;
  const Param* protection = probe.tree->GetParam(account_ids::kProtection);
  ASSERT_NE(protection, nullptr);
  const std::string section = protection->GetSectionName();
  const std::string key = protection->GetName(0);
  const Param* password = probe.tree->GetParam(account_ids::kSavedPassword);
  ASSERT_NE(password, nullptr);
  const std::string passwordKey = password->GetName(0);

  for (const char* value : {"", "not a password", digest.c_str()}) {
    SCOPED_TRACE(value);
    TempFolder::Write(path, "[" + section + "]\r\n" + key + "=1\r\n" + passwordKey + "=" + value + "\r\n");
    paramtest::DefaultLogCapture log;
    ProgramTree p(WithMessages());
    p.tree->LoadSettings(path.c_str());
    log.Stop();
    const bool lockedOut = value != digest;
    EXPECT_TRUE(p.common.protection.oldValue);
    EXPECT_EQ(log.capture->Contains("nobody can log in to the web interface"), lockedOut);
    const std::string recover = "set \"" + key + "=0\" in section [" + section + "] of " + path;
    EXPECT_EQ(log.capture->Contains(recover), lockedOut) << recover;
    EXPECT_EQ(ErrorListHolds(*p.common.config, recover), lockedOut);
  }
}

}  // namespace
