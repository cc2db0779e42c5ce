// Template expansion: escapes, RT+ tags, date and time codes, messages and
// file includes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "composite/rds/DynamicText.h"
#include "core/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// 2024-03-05 09:05:07 UTC, a Tuesday.
constexpr int64_t kMorning = 1709629507;

struct Expander {
  explicit Expander(bool rtPlus = false, int64_t at = kMorning) : text(rtPlus, Options(at)) {}
  DynamicText::Options Options(int64_t at) {
    clock.SetSystemTicks(at * platform::kTicksPerSecond);
    DynamicText::Options o;
    o.clock = &clock;
    return o;
  }
  // Sets the template and expands the first message.
  std::string First(const std::string& tmpl) {
    text.position = 0;
    text.SetSourceText(tmpl.c_str());
    return Next();
  }
  std::string Next() {
    text.Request(0);
    return std::string(text.message.data, static_cast<size_t>(text.message.length));
  }
  std::string Prefix() const { return std::string(text.prefix.data, static_cast<size_t>(text.prefix.length)); }
  platform::FakeClock clock;
  DynamicText text;
};

TEST(DynamicText, ExpandsTemplates) {
  struct Case {
    const char* tmpl;
    const char* message;
    const char* prefix;
    int angle, bar;
  } cases[] = {
      {"", " ", "", 0, 0},  // an empty setting arrives as one space
      {"A:B:C", "BC", "A", 0, 0},
      {"A\\:B", "A:B", "", 0, 0},
      {"<<123>", "123", "", 1, 0},
      {"a|b|c", "abc", "", 0, 2},
      {"ends in \\", "ends in ", "", 0, 0},
      {"\\n\\/\\<\\>\\|\\\\", "n/<>|\\", "", 0, 0},
      {"\\D4Y \\DY \\D2Y", "2024 2024 24", "", 0, 0},
      {"\\T02H \\T2H \\TH", "09  9 9", "", 0, 0},
      {"\\T1M \\T02M \\T0S", "5 05 7", "", 0, 0},
      {"\\TX\\T", "--", "", 0, 0},
      {"\\T02H\\:\\T02M", "09:05", "", 0, 0},
      {"\\D02D.\\D02M.", "05.03.", "", 0, 0},
      {"\\+TIHello\\-", "+TIHello-", "", 0, 0},  // no RT+ outside the radiotext
      {"Cafe\xCC\x81", "Caf\x82", "", 0, 0},  // e and a combining acute: the RDS code of é
      {"\\W\"x\"", "ERROR: CURRENT TRACK INFO IS ONLY AVAILABLE IN THE QUENDOR PLUGIN VERSION OF VARKEL TARNWELL", "", 0,
       0},
      {"\\WD\"x\"", "\"x\"", "", 0, 0},  // for W the D is the dropped character: the name is text
      {"\\R\"unterminated", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    Expander e;
    EXPECT_EQ(e.First(c.tmpl), c.message) << c.tmpl;
    EXPECT_EQ(e.Prefix(), c.prefix) << c.tmpl;
    EXPECT_EQ(e.text.angleCount, c.angle) << c.tmpl;
    EXPECT_EQ(e.text.barCount, c.bar) << c.tmpl;
  }
}

TEST(DynamicText, TwelveHourClockAndMeridiem) {
  Expander midnight(false, kMorning - 9 * 3600 + 30 * 60 - 5 * 60 - 7);  // 00:30
  EXPECT_EQ(midnight.First("\\TU \\TA \\Ta"), "12 A a");
  Expander afternoon(false, kMorning + 6 * 3600);  // 15:05
  EXPECT_EQ(afternoon.First("\\TU \\TA \\Ta"), "3 P p");
}

TEST(DynamicText, MessagesOfOneTemplate) {
  Expander e;
  EXPECT_EQ(e.First("one/two"), "one");
  EXPECT_TRUE(e.text.endedAtSlash);
  EXPECT_EQ(e.text.position.load(), 4);
  EXPECT_EQ(e.Next(), "two");
  EXPECT_EQ(e.text.position.load(), 7);
  EXPECT_EQ(e.Next(), "");
  EXPECT_EQ(e.Prefix(), "");
}

TEST(DynamicText, RtPlusTags) {
  Expander e(true);
  EXPECT_EQ(e.First("\\+TIHello\\-"), "Hello");
  const RtPlusTag& title = e.text.liveTags[1];
  EXPECT_EQ(title.start, 0);
  EXPECT_EQ(title.length, 5);
  EXPECT_EQ(title.changed, 1);
  EXPECT_EQ(title.active, 1);
  EXPECT_STREQ(title.text, "Hello");
  EXPECT_TRUE(e.text.tagsClosed);
  // The same tag again: nothing changes in the pending record, so the live
  // record keeps what it had and stays active.
  e.text.liveTags[1].changed = 0;
  e.text.position = 0;
  e.Next();
  EXPECT_EQ(e.text.liveTags[1].changed, 0);
  EXPECT_EQ(e.text.liveTags[1].active, 1);

  Expander types(true);
  EXPECT_EQ(types.First("On air: \\+arBand\\- - \\+99x\\- \\+07Seven\\-"), " Band - x- Seven");
  EXPECT_EQ(types.Prefix(), "On air");
  EXPECT_EQ(types.text.liveTags[4].start, 1);  // counted after the prefix split
  EXPECT_EQ(types.text.liveTags[4].length, 4);
  EXPECT_EQ(types.text.liveTags[7].start, 11);
  EXPECT_EQ(types.text.liveTags[7].length, 5);

  Expander gone(true);
  gone.First("\\+TIHello\\-");
  EXPECT_EQ(gone.First("plain"), "plain");
  EXPECT_EQ(gone.text.liveTags[1].active, 0);  // no longer sent; the rest is kept
  EXPECT_EQ(gone.text.liveTags[1].length, 5);
  EXPECT_FALSE(gone.text.tagsClosed);

  Expander longTag(true);
  longTag.First("\\+ti" + std::string(70, 'x') + "\\-");
  EXPECT_EQ(longTag.text.liveTags[1].length, 64);
}

// The text before the first ':' is the timing prefix and is not sent: a tag
// closed in it is left out, one open across the ':' names its characters on
// air, and every start counts from the first character sent.
TEST(DynamicText, RtPlusTagsNameOnlyWhatIsSent) {
  struct Tag {
    int type, start, length;
    const char* text;
  };
  const struct {
    const char* tmpl;
    const char* message;
    std::vector<Tag> tags;  // every active tag; the rest must be inactive
  } cases[] = {
      {"Zum Schluss \\+ARMot\xC3\xB6rhead\\-: \\+TIAce of Spades\\- und gute Nacht",
       " Ace of Spades und gute Nacht",
       {{1, 1, 13, "Ace of Spades"}}},
      {"Jetzt \\+ARAC: DC und die Band\\- spielen live", " DC und die Band spielen live",
       {{4, 0, 16, " DC und die Band"}}},
      {"xy\\+TIab:c\\-", "c", {{1, 0, 1, "c"}}},
      {"\\+TIab\\-:c", "c", {}},
      {"a\\:\\+ARb\\-:c\\+TId\\-", "cd", {{1, 1, 1, "d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Expander e(true);
    e.First("\\+ARBefore\\- \\+TIBefore\\-");  // tags on air before
    EXPECT_EQ(e.First(c.tmpl), c.message);
    std::map<int, Tag> expected;
    for (const Tag& t : c.tags) expected[t.type] = t;
    for (int type = 0; type < kRtPlusContentTypes; ++type) {
      const RtPlusTag& live = e.text.liveTags[type];
      if (expected.count(type) == 0) {
        EXPECT_EQ(live.active, 0) << type;
        continue;
      }
      EXPECT_EQ(live.active, 1) << type;
      EXPECT_EQ(live.start, expected[type].start) << type;
      EXPECT_EQ(live.length, expected[type].length) << type;
      EXPECT_STREQ(live.text, expected[type].text) << type;
    }
    EXPECT_EQ(e.text.tagsClosed, !c.tags.empty());
  }
}

// Date and time codes against strftime in pinned zones.
TEST(DynamicText, DateAndTimeCodesFollowTheLocalZone) {
  const char* zones[] = {"Europe/Berlin", "America/St_Johns", "Asia/Kathmandu"};
  const int64_t instants[] = {kMorning, 1719835199, 1735689599};
  for (const char* zone : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (int64_t at : instants) {
      Expander e(false, at);
      e.clock.SetLocalTimeFn([](int64_t s) {
        std::tm out{};
        const time_t t = static_cast<time_t>(s);
        ::localtime_r(&t, &out);
        return out;
      });
      std::tm local{};
      const time_t t = static_cast<time_t>(at);
      ::localtime_r(&t, &local);
      char expected[64];
      std::strftime(expected, sizeof expected, "%Y-%m-%d %H.%M.%S %I", &local);
      EXPECT_EQ(e.First("\\D4Y-\\D02M-\\D02D \\T02H.\\T02M.\\T02S \\T02U"), expected) << zone << " " << at;
    }
  }
  ::unsetenv("TZ");
  ::tzset();
}

class IncludeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rds_include_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(IncludeTest, IncludesFilesAsTextAndAsTemplate) {
  Expander e;
  const std::string abc = Write("abc.txt", "abc\r\n");
  EXPECT_EQ(e.First("[\\r\"" + abc + "\"]"), "[abc]");
  EXPECT_FALSE(e.text.isStatic);
  EXPECT_EQ(e.First("\\R\"" + abc + "\""), "ABC");
  EXPECT_EQ(e.First("\\RD\"" + abc + "\""), "ABC");
  const std::string bom = Write("bom.txt", "\xEF\xBB\xBFhi");
  EXPECT_EQ(e.First("\\r\"" + bom + "\""), "hi");
  const std::string utf16 = Write("utf16.txt", std::string("\xFF\xFEH\0i\0", 6));
  EXPECT_EQ(e.First("\\r\"" + utf16 + "\""), "Hi");
  const std::string hour = Write("hour.txt", "\\T02H/rest");
  EXPECT_EQ(e.First("\\f\"" + hour + "\" tail"), "09");
  EXPECT_EQ(std::string(e.text.templateText), "\\T02H/rest tail");
  EXPECT_EQ(e.Next(), "rest tail");
  EXPECT_EQ(e.First("x\\r\"" + dir_ + "/missing\"y"), "xy");
  EXPECT_FALSE(e.text.isStatic);
  const std::string big = Write("big.txt", std::string(9000, 'z'));
  EXPECT_EQ(e.First("\\r\"" + big + "\"").size(), 8192u);
}

// While the texts are converted to the RDS set, every included file is read
// as itself: UTF-8, or Windows-1252 when it is not UTF-8, whatever the
// template is in; a UTF-8 file longer than what is read stays UTF-8. With
// the switch off a file that is not UTF-8 goes out byte for byte.
TEST_F(IncludeTest, IncludedFilesAreReadAsTheyAreWritten) {
  Expander e;
  const std::string cp1252 = Write("cp1252.txt", "Gr\xFC\xDF" "e");
  // In RDS codes: ü 0x99, ß 0x8D, ä 0x91.
  EXPECT_EQ(e.First("\xC3\xA4 \\r\"" + cp1252 + "\""), "\x91 Gr\x99\x8D" "e");
  // As template text: the file in UTF-8 ahead of the rest of the template.
  const std::string hour = Write("hour.txt", "M\xFCller \\T02H");
  EXPECT_EQ(e.First("\\f\"" + hour + "\" \xC3\xA4"), "M\x99ller 09 \x91");
  EXPECT_EQ(std::string(e.text.templateText), "M\xC3\xBCller \\T02H \xC3\xA4");
  // 8191 letters and an é: the read ends inside the é.
  const std::string longUtf8 = Write("long.txt", std::string(8191, 'a') + "\xC3\xA9");
  const std::string message = e.First("\\r\"" + longUtf8 + "\"");
  EXPECT_EQ(message, std::string(8191, 'a'));

  // Switch off: a character goes out as its own code, one a character (ä
  // 0xE4), and a file that is not UTF-8 byte for byte, as template text too.
  ASSERT_TRUE(e.text.SetConversion(false));
  EXPECT_EQ(e.First("\xC3\xA4 \\r\"" + cp1252 + "\""), "\xE4 Gr\xFC\xDF" "e");
  EXPECT_EQ(e.First("\\f\"" + hour + "\" \xC3\xA4"), "M\xFCller 09 \xE4");
}

TEST_F(IncludeTest, RefusesWhatIsNotAPlainFileOrIsTheSettingsFile) {
  const std::string settings = Write("Travox_Decoder.ini", "[Main]\nPassword=secret\n");
  Write("Travox_Decoder.ini.bak", "old");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_ + "/link";
  fs::create_symlink(settings, link);

  platform::FakeClock clock;
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  DynamicText::Options o;
  o.clock = &clock;
  o.logger = &logger;
  o.protectedFile = settings;
  DynamicText text(false, o);
  auto expand = [&](const std::string& tmpl) {
    text.position = 0;
    text.SetSourceText(tmpl.c_str());
    text.Request(0);
    return std::string(text.message.data, static_cast<size_t>(text.message.length));
  };
  EXPECT_EQ(expand("<\\r\"" + settings + "\">"), "");
  EXPECT_EQ(expand("[\\r\"" + link + "\"]"), "[]");
  EXPECT_EQ(expand("[\\r\"" + settings + ".bak\"]"), "[]");
  EXPECT_EQ(expand("[\\r\"" + fifo + "\"]"), "[]");  // never blocks on a pipe
  EXPECT_EQ(expand("[\\r\"" + dir_ + "\"]"), "[]");
  // A file that includes itself stops after a bounded number of rounds.
  const std::string self = Write("self.txt", "");
  Write("self.txt", "a\\f\"" + self + "\"");
  EXPECT_EQ(expand("\\f\"" + self + "\""), std::string(DynamicText::kMaxIncludes, 'a'));
  const std::string fine = Write("fine.txt", "ok");
  EXPECT_EQ(expand("\\r\"" + fine + "\""), "ok");
  logger.Stop();
  EXPECT_TRUE(capture->Contains("the program's settings file"));
  EXPECT_TRUE(capture->Contains("not a regular file"));
  EXPECT_TRUE(capture->Contains("included " + fine));
  EXPECT_TRUE(capture->Contains("left out"));
  for (const auto& line : capture->Lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
