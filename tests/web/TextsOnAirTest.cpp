// Station texts from a client to the air: texts set through the web server
// (a JSON set request, the newer interface's update request) on the
// program's Model and parameter tree reach the local RDS encoder, which the
// RDS signal generator and the modulator put into the composite signal; the
// test's RDS demodulator and receiver read them back as a radio shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "composite/rds/RDS.h"
#include "core/TextEncoding.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/ParSet.h"
#include "platform/CommandRunner.h"
#include "platform/Fft.h"
#include "tests/composite/rds/RdsCompositeRun.h"
#include "tests/core/TempFolder.h"
#include "tests/model/FixtureTree.h"
#include "tests/support/RdsTestDecoder.h"
#include "tests/support/RdsTestSignal.h"
#include "tests/support/WebTestSupport.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/ModelWebModel.h"

namespace {

using testsupport::RdsToUtf8;

constexpr char kJsonHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr int32_t kPs = 9041;
constexpr int32_t kRadioText = 9042;
constexpr int32_t kWindows1252Input = 544;
constexpr int32_t kClockTime = 126;
constexpr int32_t kSequenceOn = 6596;
constexpr int32_t kSequence = 6597;
// The modulator's pilot has settled after half a second.
constexpr size_t kSettled = 96000;
constexpr int kFramesPerSecond = 192000 / 2040;

std::string UrlEncode(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      out += escaped;
    }
  }
  return out;
}

// A text as written in a JSON string: quotes and backslashes escaped.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class TextsOnAir : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::InitFftTable()); }

  TextsOnAir() {
    auto c = std::make_unique<ModelCommon>(model_, runner_);
    c->decoder = std::make_unique<fixture::FakeDecoder>();
    // The program's RDS state; the texts expand on the thread that sends
    // them, so that every run sends the same groups.
    RdsOptions options;
    options.textThreads = false;
    c->parSet = std::make_unique<ParSet>(RDS::Create(options));
    rds_ = c->parSet->rds();
    auto t = std::make_unique<DecoderParamTree>(model_, *c, std::vector<SoundDevice>{});
    model_.Start(std::move(c), std::move(t));
    web::WebPlugins plugins;
    web::InstallClientRequests(plugins);
    plugins.objectsJs = webtest::SessionScript;
    port_ = webtest::StartOnFreePort(server_, webModel_, instance_, std::move(plugins));
  }
  ~TextsOnAir() override {
    server_.reset();
    model_.Stop();
  }

  // Sets parameters with one JSON set request of the remote-control client;
  // the reply shows each value as the parameter then holds it.
  std::string Set(const std::map<int32_t, std::string>& values) {
    std::map<int32_t, std::string> written;
    for (const auto& [id, value] : values) written[id] = JsonEscaped(value);
    return SetWritten(written);
  }
  // The same with each value as the client writes it in its JSON string,
  // escapes and all.
  std::string SetWritten(const std::map<int32_t, std::string>& written) {
    std::string json = "{";
    for (const auto& [id, value] : written) {
      if (json.size() > 1) json += ",";
      json += "\"" + std::to_string(id) + "\":{\"new_value\":\"" + value + "\"}";
    }
    json += "}";
    const std::string reply = webtest::Exchange(port_, "GET /json-1/" + UrlEncode(json) + " HTTP/1.0\r\n\r\n");
    return reply.rfind(kJsonHead, 0) == 0 ? reply.substr(sizeof kJsonHead - 1) : reply;
  }
  // Sets a text as the newer interface sends it: its UTF-8 bytes, counted.
  void Type(int32_t id, const std::string& text) {
    char word[16];
    std::snprintf(word, sizeof word, "%X", id);
    std::string path = "/update-1/" + std::string(word) + "," + std::to_string(text.size());
    for (const char c : text) path += "," + std::to_string(static_cast<unsigned char>(c));
    webtest::Exchange(port_, "GET " + path + "/ HTTP/1.0\r\n\r\n");
  }

  // `seconds` of composite with the local RDS (the replace mode at the
  // configured level), after the server has ended every request it took.
  testsupport::RdsStation Air(double seconds) {
    server_.reset();
    rdstest::CompositeRun run(4);
    run.generator.SetEncoder(rds_);
    RdsBlockData none;
    const std::vector<double> mpx = run.Run(
        static_cast<int>(seconds * kFramesPerSecond), [&](uint64_t, uint32_t) { return none; }, nullptr);
    const testsupport::RdsDemodulation d = testsupport::DemodulateRdsBits(mpx, 192000.0, kSettled);
    testsupport::RdsBitDecoder decoder;
    decoder.PushBits(d.bits);
    EXPECT_EQ(decoder.blockErrors, 0);
    testsupport::RdsStation station;
    station.AddAll(decoder.groups);
    return station;
  }

  platform::RecordingCommandRunner runner_;
  Model model_;
  RDS* rds_ = nullptr;
  web::ModelWebModel webModel_{model_};
  web::WebInstance instance_;
  std::unique_ptr<web::HttpServer> server_;
  uint16_t port_ = 0;
};

std::vector<std::string> Shown(const std::vector<std::string>& history) {
  std::vector<std::string> out;
  for (const std::string& codes : history) out.push_back(RdsToUtf8(codes));
  return out;
}

// The PS and the radiotext as a client sets them, read back as a receiver
// shows them: set by a JSON request (whose reply gives them back as typed)
// or typed in the newer interface (its update request), with "Windows-1252
// input" on or off. Each text goes out one code a character, so that its
// pages and lengths count characters on air.
struct TypedCase {
  const char* name;
  bool convert;
  std::string ps;
  bool psTyped;    // by the newer interface's update request, else by JSON
  std::string rt;  // none when empty
  bool rtTyped;
  std::string psShown, rtShown;  // what a receiver shows, in UTF-8 (the radiotext without its padding)
  double seconds;
};

const TypedCase kTypedCases[] = {
    {"AccentedFromJson", true, "CAF\xC3\x89 1", false,
     "M\xC3\xBCller Stra\xC3\x9F" "e 5 \xC2\xB0" "C \xE2\x82\xAC \xC2\xB5s", false, " CAF\xC3\x89 1 ",
     "M\xC3\xBCller Stra\xC3\x9F" "e 5 \xC2\xB0" "C \xE2\x82\xAC \xC2\xB5s", 5.0},
    // Eight characters in nine bytes: one PS.
    {"EightCharacterPsTyped", true, "M\xC3\x9CNCHEN1", true, "", false, "M\xC3\x9CNCHEN1", "", 2.5},
    // Accents typed as combining marks (as text pasted from some systems
    // comes): the letters they compose to, eight characters one PS.
    {"CombiningAccents", true, "MU\xCC\x88NCHEN1", true, "Cafe\xCC\x81 Mu\xCC\x88ller C\xCC\xA7" "a", false,
     "M\xC3\x9CNCHEN1", "Caf\xC3\xA9 M\xC3\xBCller \xC3\x87" "a", 5.0},
    // A letter the RDS set lacks, typed as its base letter and a combining
    // accent: one space, as typed composed ("Będę FM" one PS of seven
    // characters, "Świętokrzyskie").
    {"DecomposedLetterTheSetLacks", true, "Be\xCC\xA8" "de\xCC\xA8 FM", true, "S\xCC\x81wie\xCC\xA8tokrzyskie", false,
     "B d  FM ", "\xC5\x9Awi tokrzyskie", 5.0},
    // Switch off, a client that sends the RDS codes themselves as bytes
    // (0xC2 É, 0x91 ä): read back as it meant.
    {"SwitchOffBytesFromJson", false, "CAF\xC2 1", false, "K\x91se", false, " CAF\xC3\x89 1 ", "K\xC3\xA4se", 5.0},
    // Switch off, UTF-8 texts: each character is its own code, one a
    // character (Ü 0xDC shows as š, É 0xC9 as Ù; the euro sign, beyond
    // U+00FF, a space), so that "MÜNCHEN1" is one PS.
    {"SwitchOffUtf8", false, "M\xC3\x9CNCHEN1", true, "CAF\xC3\x89 1 \xE2\x82\xAC", false, "M\xC5\xA1NCHEN1",
     "CAF\xC3\x99 1", 5.0},
};

// A radiotext as a receiver shows it (UTF-8) with the padding after it: 64
// characters on air.
std::string RtPadded(const std::string& shown) {
  size_t characters = 0;
  for (const char b : shown) characters += (static_cast<unsigned char>(b) & 0xC0) != 0x80 ? 1 : 0;
  return shown + std::string(64 - characters, ' ');
}

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedOnAir : public TextsOnAir, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedOnAir, ReceiversShowTheTextsAsTyped) {
  const TypedCase& c = GetParam();
  std::map<int32_t, std::string> values{{kClockTime, "0"}, {kWindows1252Input, c.convert ? "1" : "0"}};
  if (!c.rt.empty()) {
    values[kSequenceOn] = "1";
    values[kSequence] = "0A 2A 2A";
  }
  if (!c.psTyped) values[kPs] = c.ps;
  if (!c.rt.empty() && !c.rtTyped) values[kRadioText] = c.rt;
  const std::string reply = Set(values);
  for (const int32_t id : {kPs, kRadioText}) {
    if (values.count(id) != 0) {
      EXPECT_NE(reply.find("\"value\": \"" + Penwick::TextAsUtf8(values[id]) + "\""), std::string::npos) << reply;
    }
  }
  if (c.psTyped) Type(kPs, c.ps);
  if (c.rtTyped) Type(kRadioText, c.rt);
  const testsupport::RdsStation station = Air(c.seconds);
  ASSERT_GE(station.psHistory.size(), c.rt.empty() ? 3u : 1u);
  for (const std::string& shown : Shown(station.psHistory)) EXPECT_EQ(shown, c.psShown);
  if (c.rt.empty()) return;
  ASSERT_GE(station.rtHistory.size(), 1u);
  for (const std::string& shown : Shown(station.rtHistory)) EXPECT_EQ(shown, RtPadded(c.rtShown));
}

INSTANTIATE_TEST_SUITE_P(TextsOnAir, TypedOnAir, ::testing::ValuesIn(kTypedCases),
                         [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// A "\\u" escape of half a surrogate pair, as a browser writes a string
// cut inside an emoji, is the replacement character: one space on air,
// never the escape's text. A pair is one character, one space too.
struct SurrogateCase {
  const char* name;
  std::string ps, rt;            // as written in the JSON strings
  std::string psShown, rtShown;  // what a receiver shows (the radiotext without its padding)
};

const SurrogateCase kSurrogateCases[] = {
    // "Hits" and one space, centred: not "Hits" alone.
    {"HighWithoutLow", "Hits\\ud83d", "Now playing Song\\ud83d", " Hits   ", "Now playing Song "},
    {"LoneLow", "A\\ude00" "B", "A\\uDE00" "B \\ud83d\\ud83d\\ude00" "C", "  A B   ", "A B   C"},
    {"HighBeforeAnotherEscape", "A\\ud83d\\u0042", "\\ude00\\ud83d\\u00e9", "  A B   ", "  \xC3\xA9"},
};

void PrintTo(const SurrogateCase& c, std::ostream* os) { *os << c.name; }

class SurrogateOnAir : public TextsOnAir, public ::testing::WithParamInterface<SurrogateCase> {};

TEST_P(SurrogateOnAir, AnUnpairedSurrogateEscapeIsOneSpace) {
  const SurrogateCase& c = GetParam();
  const std::string reply = SetWritten({{kClockTime, "0"}, {kSequenceOn, "1"}, {kSequence, "0A 2A 2A"},
                                        {kPs, c.ps}, {kRadioText, c.rt}});
  EXPECT_NE(reply.find("\xEF\xBF\xBD"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("ud83d"), std::string::npos) << reply;
  const testsupport::RdsStation station = Air(5.0);
  ASSERT_GE(station.psHistory.size(), 1u);
  for (const std::string& shown : Shown(station.psHistory)) EXPECT_EQ(shown, c.psShown);
  ASSERT_GE(station.rtHistory.size(), 1u);
  for (const std::string& shown : Shown(station.rtHistory)) EXPECT_EQ(shown, RtPadded(c.rtShown));
}

INSTANTIATE_TEST_SUITE_P(TextsOnAir, SurrogateOnAir, ::testing::ValuesIn(kSurrogateCases),
                         [](const ::testing::TestParamInfo<SurrogateCase>& info) { return std::string(info.param.name); });

// A playout system's title file in Windows-1252, named in a radiotext typed
// in UTF-8: each is read as it is written.
TEST_F(TextsOnAir, AWindows1252TextFileInTheRadiotext) {
  TempFolder folder;
  const std::string file = folder / "nowplaying.txt";
  TempFolder::Write(file, "M\xFCller \x96 Gr\xFC\xDF" "e\r\n");
  Set({{kRadioText, "Jetzt l\xC3\xA4uft \\r\"" + file + "\""}, {kClockTime, "0"}, {kSequenceOn, "1"}, {kSequence, "2A"}});
  const testsupport::RdsStation station = Air(3.0);
  ASSERT_GE(station.rtHistory.size(), 1u);
  // The dash is not in the RDS set: a space.
  for (const std::string& shown : Shown(station.rtHistory)) {
    EXPECT_EQ(shown, "Jetzt l\xC3\xA4uft M\xC3\xBCller   Gr\xC3\xBC\xC3\x9F" "e" + std::string(38, ' '));
  }
}

// RadioText Plus on every screen, each screen sent once ("1t"), radiotext
// groups only: every tag a receiver takes names its item in the radiotext
// it holds, whole where a screen shows the item whole.
struct RtPlusCase {
  const char* name;
  std::string rt;
  std::vector<testsupport::RdsTaggedItem> items;
  double seconds;
};

const RtPlusCase kRtPlusCases[] = {
    {"Scrolling",
     "1t:<<<<Now playing \\+arSome Artist\\- with \\+tiLong Song Title on the Radio\\- and more music after it",
     {{4, "Some Artist", true}, {1, "Long Song Title on the Radio", true}},
     6.0},
    {"OnePipe", "1t:|\\+arAbba\\- sings \\+tiWaterloo\\-", {{4, "Abba", true}, {1, "Waterloo", true}}, 7.0},
    // A word a screen: the artist of two words is tagged word by word.
    {"TwoPipes", "1t:||\\+arSome Band\\- sings \\+tiWaterloo\\-", {{4, "Some Band", false}, {1, "Waterloo", true}},
     7.5},
    // The title the 64 characters on air cut: its part on air, counted in
    // characters (the accented artist and the dash before it take more bytes).
    {"CutAt64Characters",
     "\\+arM\xC3\xBCller\\- \xE2\x80\x93 news and the weather for the whole region \\+tiLong Title Here Cut Off\\-",
     {{4, "M\xC3\xBCller", true}, {1, "Long Title Here Cut Off", false}},
     3.5},
    // "Artist: Title": the text before the first ':' is the timing prefix
    // and is not sent. A tag closed in it names nothing on air (no artist
    // tag at all); one open across the ':' names its part on air; starts
    // count from the first character sent.
    {"TagInThePrefix", "Zum Schluss \\+ARMot\xC3\xB6rhead\\-: \\+TIAce of Spades\\- und gute Nacht",
     {{1, "Ace of Spades", true}}, 3.5},
    {"TagAcrossThePrefix", "Jetzt \\+ARAC: DC und die Band\\- spielen live", {{4, " DC und die Band", true}}, 3.5},
};

void PrintTo(const RtPlusCase& c, std::ostream* os) { *os << c.name; }

class RtPlusOnAir : public TextsOnAir, public ::testing::WithParamInterface<RtPlusCase> {};

TEST_P(RtPlusOnAir, TagsNameTheirItemsOnEveryScreen) {
  const RtPlusCase& c = GetParam();
  Set({{kRadioText, c.rt}, {kClockTime, "0"}, {kSequenceOn, "1"}, {kSequence, "2A"}});
  const testsupport::RdsStation station = Air(c.seconds);
  std::map<int, int> whole;
  EXPECT_EQ(testsupport::RtPlusProblems(station, c.items, whole), std::vector<std::string>());
  for (const testsupport::RdsTaggedItem& item : c.items) {
    if (item.wholeOnAScreen) {
      EXPECT_GT(whole.count(item.type), 0u) << item.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TextsOnAir, RtPlusOnAir, ::testing::ValuesIn(kRtPlusCases),
                         [](const ::testing::TestParamInfo<RtPlusCase>& info) { return std::string(info.param.name); });

}  // namespace
