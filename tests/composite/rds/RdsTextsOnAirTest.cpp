// The station's texts as receivers get them: set as the settings side sets
// them (UTF-8, or Windows-1252 from an older settings file or a playout
// system's text file), sent by the scheduler and read back by an
// independent receiver. Lengths count characters as they go on air, and the
// RadioText Plus tags name, on every screen, the characters they say.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "composite/rds/RdsEonData.h"
#include "tests/composite/rds/RdsAirTest.h"
#include "tests/core/TempFolder.h"

namespace texts_on_air {

using K = RdsGroupKind;
using rdstest::Air;
using testsupport::RdsToUtf8;

constexpr int64_t kStart = 1705326310;  // 2024-01-15 13:45:10 UTC

// The receiver after `groups` groups on air.
testsupport::RdsStation Receive(Air& air, size_t groups) {
  air.Groups(groups);
  testsupport::RdsStation station;
  for (const auto& g : air.groups) {
    testsupport::RdsGroup group;
    std::copy(g.blocks, g.blocks + 4, group.blocks);
    station.Add(group);
  }
  return station;
}

// Every complete PS and radiotext a receiver showed, as it showed them.
std::vector<std::string> Shown(const std::vector<std::string>& history) {
  std::vector<std::string> out;
  for (const std::string& codes : history) out.push_back(RdsToUtf8(codes));
  return out;
}

std::vector<std::string> Only(const std::string& text, size_t times) { return std::vector<std::string>(times, text); }

std::string Padded(const std::string& utf8, size_t spaces) { return utf8 + std::string(spaces, ' '); }

TEST(RdsTextsOnAir, AccentedTextsReachReceiversAsTyped) {
  struct Case {
    const char* what;
    bool convert;
    std::string ps, rt;
    std::string psShown, rtShown;  // in UTF-8
  } cases[] = {
      // Eight characters, nine bytes: one PS, not two.
      {"UTF-8 texts", true, "M\xC3\x9CNCHEN1", "M\xC3\xBCller \xE2\x80\x93 Stra\xC3\x9F" "e 5 \xC2\xB0" "C \xE2\x82\xAC",
       "M\xC3\x9CNCHEN1",
       // The dash is a character the RDS set lacks: a space.
       Padded("M\xC3\xBCller   Stra\xC3\x9F" "e 5 \xC2\xB0" "C \xE2\x82\xAC", 42)},
      // An older settings file's texts: Windows-1252.
      {"Windows-1252 texts", true, "CAF\xC9 1", "Gr\xFC\xDF" "e 5\x80 \x96 \xB5s", " CAF\xC3\x89 1 ",
       Padded("Gr\xC3\xBC\xC3\x9F" "e 5\xE2\x82\xAC   \xC2\xB5s", 51)},
      // Characters of the RDS set that Windows-1252 lacks.
      {"beyond Windows-1252", true, "\xCE\xB1 \xCF\x80 \xC5\x9E", "\xC4\x9B \xC5\x88 \xE2\x86\x92", " \xCE\xB1 \xCF\x80 \xC5\x9E  ",
       Padded("\xC4\x9B \xC5\x88 \xE2\x86\x92", 59)},
      // Accents typed as combining marks: the letters they compose to.
      {"composed accents", true, "CAFE\xCC\x81 1", "Mu\xCC\x88ller C\xCC\xA7" "a", " CAF\xC3\x89 1 ",
       Padded("M\xC3\xBCller \xC3\x87" "a", 55)},
      // Switch off: the bytes of a text that is not UTF-8 are RDS codes as
      // they stand (0xC2 is É, 0x91 ä)...
      {"switch off", false, "CAF\xC2 1", "K\x91se", " CAF\xC3\x89 1 ", Padded("K\xC3\xA4se", 60)},
      // ... and each character of a UTF-8 text is its own code, one a
      // character (Ü 0xDC is š, É 0xC9 Ù); one beyond U+00FF is a space.
      {"switch off, UTF-8", false, "M\xC3\x9CNCHEN1", "CAF\xC3\x89 1 \xE2\x82\xAC", RdsToUtf8("M\xDCNCHEN1"),
       Padded(RdsToUtf8("CAF\xC9 1"), 58)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Air air(kStart);
    air.rds->SetCharacterMapping(c.convert);
    air.rds->SetText(K::Ps, c.ps.c_str());
    air.rds->SetText(K::RadioText, c.rt.c_str());
    const testsupport::RdsStation station = Receive(air, 400);
    ASSERT_GE(station.psHistory.size(), 10u);
    ASSERT_GE(station.rtHistory.size(), 2u);
    EXPECT_EQ(Shown(station.psHistory), Only(c.psShown, station.psHistory.size()));
    EXPECT_EQ(Shown(station.rtHistory), Only(c.rtShown, station.rtHistory.size()));
    EXPECT_EQ(air.rds->SegmentOnAir(K::Ps), c.psShown);
  }
}

// A letter typed composed or as its base letter and combining accents is
// the same single character on air: where the RDS set lacks the letter
// ("ę"), one space either way, as for a letter Unicode does not decompose
// ("ł"), so that the PS has the same length and pages by words the same.
TEST(RdsTextsOnAir, ALetterIsTheSameCharacterComposedOrDecomposed) {
  struct Case {
    const char* what;
    K kind;
    std::string composed, decomposed;
    std::vector<std::string> shown;  // the PS pages or the radiotext a receiver shows, in UTF-8
  } cases[] = {
      {"PS of seven characters", K::Ps, "B\xC4\x99" "d\xC4\x99 FM", "Be\xCC\xA8" "de\xCC\xA8 FM", {"B d  FM "}},
      {"PS paged by words", K::Ps, "Weso\xC5\x82" "e \xC5\x9Awi\xC4\x99ta", "Weso\xC5\x82" "e S\xCC\x81wie\xCC\xA8ta",
       {" Weso e ", " \xC5\x9Awi ta "}},
      {"radiotext", K::RadioText, "\xC5\x9Awi\xC4\x99tokrzyskie", "S\xCC\x81wie\xCC\xA8tokrzyskie",
       {Padded("\xC5\x9Awi tokrzyskie", 50)}},
  };
  for (const Case& c : cases) {
    for (const bool decomposed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (decomposed ? ", decomposed" : ", composed"));
      const std::string& typed = decomposed ? c.decomposed : c.composed;
      Air air(kStart);
      air.rds->SetText(c.kind, typed.c_str());
      const testsupport::RdsStation station = Receive(air, 400);
      const std::vector<std::string>& history = c.kind == K::Ps ? station.psHistory : station.rtHistory;
      ASSERT_GE(history.size(), 2u * c.shown.size());
      // Each page in turn, from the first on air.
      std::vector<std::string> pages;
      for (const std::string& shown : Shown(history)) {
        if (std::find(pages.begin(), pages.end(), shown) == pages.end()) pages.push_back(shown);
      }
      EXPECT_EQ(pages, c.shown);
    }
  }
}

// The programme-type name is always converted; the other networks' names
// follow the switch.
TEST(RdsTextsOnAir, ProgrammeTypeAndOtherNetworkNames) {
  for (const bool convert : {true, false}) {
    SCOPED_TRACE(convert);
    Air air(kStart);
    RDS& rds = *air.rds;
    rds.SetCharacterMapping(convert);
    rds.SetPtynEnabled(true);
    rds.SetText(K::PtyName, "Fu\xC3\x9F" "ball");
    rds.SetEonEnabled(true);
    RdsEonData& eon = rds.Eon();
    eon.SetItemSwitch(0, 1);
    eon.SetPi(0, 0, 0x2201);
    eon.SetPs(0, 0, "M\xC3\x9CNCHEN2 FM");  // the first eight characters
    // Typed with a combining accent: eight characters on air all the same.
    eon.SetItemSwitch(1, 1);
    eon.SetPi(0, 1, 0x2202);
    eon.SetPs(0, 1, "MU\xCC\x88NCHEN3 FM");
    const testsupport::RdsStation station = Receive(air, 600);
    EXPECT_EQ(RdsToUtf8(station.ptyn), "Fu\xC3\x9F" "ball ");
    for (const int pi : {0x2201, 0x2202}) {
      ASSERT_EQ(station.eon.count(pi), 1u) << pi;
      const std::string name = station.eon.at(pi).ps;
      const std::string digit = pi == 0x2201 ? "2" : "3";
      if (convert) {
        EXPECT_EQ(RdsToUtf8(name), "M\xC3\x9CNCHEN" + digit);
      } else {
        EXPECT_EQ(name, "M\xDCNCHEN" + digit);  // each character its own code
      }
    }
  }
}

// Turning the switch takes the texts up anew: the same setting goes on air
// the other way as soon as the segments on air are complete.
TEST(RdsTextsOnAir, TheSwitchAppliesToTheTextsOnAir) {
  Air air(kStart);
  air.rds->SetText(K::Ps, "CAF\xC3\x89 1");
  air.rds->SetCharacterMapping(false);
  air.Groups(200);
  EXPECT_EQ(air.rds->SegmentOnAir(K::Ps), RdsToUtf8(" CAF\xC9 1 "));  // É as its own code
  air.rds->SetCharacterMapping(true);
  air.Groups(200);
  EXPECT_EQ(air.rds->SegmentOnAir(K::Ps), " CAF\xC3\x89 1 ");
}

// A playout system's title file in Windows-1252, named in a UTF-8 template;
// a UTF-8 file with its byte-order mark beside it. Each is read as a whole.
TEST(RdsTextsOnAir, EachTextFileIsReadAsItIsWritten) {
  TempFolder folder;
  const std::string cp1252 = folder / "title.txt";
  const std::string utf8 = folder / "street.txt";
  TempFolder::Write(cp1252, "M\xFCller \x96 5\x80\r\n");
  TempFolder::Write(utf8, "\xEF\xBB\xBFStra\xC3\x9F" "e");
  Air air(kStart);
  const std::string rt = "Gr\xC3\xBC\xC3\x9F" "e \\r\"" + cp1252 + "\" \\r\"" + utf8 + "\"";
  air.rds->SetText(K::RadioText, rt.c_str());
  const testsupport::RdsStation station = Receive(air, 400);
  ASSERT_GE(station.rtHistory.size(), 2u);
  EXPECT_EQ(RdsToUtf8(station.rtHistory.back()),
            Padded("Gr\xC3\xBC\xC3\x9F" "e M\xC3\xBCller   5\xE2\x82\xAC Stra\xC3\x9F" "e", 40));
}

// ---- RadioText Plus

// The title cut by the end of the 64 characters: start 51 and length 13,
// what is on air of it, not its full 23 characters.
TEST(RdsTextsOnAir, ATagCutAt64CharactersNamesItsPartOnAir) {
  Air air(kStart);
  air.rds->SetText(K::RadioText, "\\+arM\xC3\xBCller\\- \xE2\x80\x93 news and the weather for the whole region \\+tiLong Title Here Cut Off\\-");
  const testsupport::RdsStation station = Receive(air, 600);
  ASSERT_FALSE(station.rtPlusHistory.empty());
  const testsupport::RdsRtPlusHeard& heard = station.rtPlusHistory.back();
  EXPECT_EQ(heard.tags[0].type, 1);
  EXPECT_EQ(heard.tags[0].start, 51);
  EXPECT_EQ(heard.tags[0].lengthMarker, 12);
  EXPECT_EQ(heard.Item(0), "Long Title He");
  EXPECT_EQ(heard.tags[1].type, 4);
  EXPECT_EQ(heard.tags[1].start, 0);
  EXPECT_EQ(RdsToUtf8(heard.Item(1)), "M\xC3\xBCller");
}

}  // namespace texts_on_air
