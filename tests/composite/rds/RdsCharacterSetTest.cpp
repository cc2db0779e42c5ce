#include <gtest/gtest.h>

#include <map>
#include <string>

#include "composite/rds/RdsCharacterSet.h"
#include "core/TextEncoding.h"
#include "tests/support/RdsTestDecoder.h"

namespace {

// The RDS basic character set of IEC 62106 (EN 50067 Annex E, code table
// G0): {RDS code, Windows-1252 code} for every character both sets hold,
// written from the standard's table.
constexpr uint8_t kStandard[][2] = {
      {0x20, 0x20}, {0x21, 0x21}, {0x22, 0x22}, {0x23, 0x23}, {0x24, 0xA4}, {0x25, 0x25}, {0x26, 0x26}, {0x27, 0x27},
      {0x28, 0x28}, {0x29, 0x29}, {0x2A, 0x2A}, {0x2B, 0x2B}, {0x2C, 0x2C}, {0x2D, 0x2D}, {0x2E, 0x2E}, {0x2F, 0x2F},
      {0x30, 0x30}, {0x31, 0x31}, {0x32, 0x32}, {0x33, 0x33}, {0x34, 0x34}, {0x35, 0x35}, {0x36, 0x36}, {0x37, 0x37},
      {0x38, 0x38}, {0x39, 0x39}, {0x3A, 0x3A}, {0x3B, 0x3B}, {0x3C, 0x3C}, {0x3D, 0x3D}, {0x3E, 0x3E}, {0x3F, 0x3F},
      {0x40, 0x40}, {0x41, 0x41}, {0x42, 0x42}, {0x43, 0x43}, {0x44, 0x44}, {0x45, 0x45}, {0x46, 0x46}, {0x47, 0x47},
      {0x48, 0x48}, {0x49, 0x49}, {0x4A, 0x4A}, {0x4B, 0x4B}, {0x4C, 0x4C}, {0x4D, 0x4D}, {0x4E, 0x4E}, {0x4F, 0x4F},
      {0x50, 0x50}, {0x51, 0x51}, {0x52, 0x52}, {0x53, 0x53}, {0x54, 0x54}, {0x55, 0x55}, {0x56, 0x56}, {0x57, 0x57},
      {0x58, 0x58}, {0x59, 0x59}, {0x5A, 0x5A}, {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D}, {0x5F, 0x5F}, {0x61, 0x61},
      {0x62, 0x62}, {0x63, 0x63}, {0x64, 0x64}, {0x65, 0x65}, {0x66, 0x66}, {0x67, 0x67}, {0x68, 0x68}, {0x69, 0x69},
      {0x6A, 0x6A}, {0x6B, 0x6B}, {0x6C, 0x6C}, {0x6D, 0x6D}, {0x6E, 0x6E}, {0x6F, 0x6F}, {0x70, 0x70}, {0x71, 0x71},
      {0x72, 0x72}, {0x73, 0x73}, {0x74, 0x74}, {0x75, 0x75}, {0x76, 0x76}, {0x77, 0x77}, {0x78, 0x78}, {0x79, 0x79},
      {0x7A, 0x7A}, {0x7B, 0x7B}, {0x7C, 0x7C}, {0x7D, 0x7D}, {0x7E, 0xAF}, {0x80, 0xE1}, {0x81, 0xE0}, {0x82, 0xE9},
      {0x83, 0xE8}, {0x84, 0xED}, {0x85, 0xEC}, {0x86, 0xF3}, {0x87, 0xF2}, {0x88, 0xFA}, {0x89, 0xF9}, {0x8A, 0xD1},
      {0x8B, 0xC7}, {0x8D, 0xDF}, {0x8E, 0xA1}, {0x90, 0xE2}, {0x91, 0xE4}, {0x92, 0xEA}, {0x93, 0xEB}, {0x94, 0xEE},
      {0x95, 0xEF}, {0x96, 0xF4}, {0x97, 0xF6}, {0x98, 0xFB}, {0x99, 0xFC}, {0x9A, 0xF1}, {0x9B, 0xE7}, {0xA0, 0xAA},
      {0xA2, 0xA9}, {0xA3, 0x89}, {0xA9, 0x80}, {0xAA, 0xA3}, {0xAB, 0x24}, {0xB0, 0xBA}, {0xB1, 0xB9}, {0xB2, 0xB2},
      {0xB3, 0xB3}, {0xB4, 0xB1}, {0xB8, 0xB5}, {0xB9, 0xBF}, {0xBA, 0xF7}, {0xBB, 0xB0}, {0xBC, 0xBC}, {0xBD, 0xBD},
      {0xBE, 0xBE}, {0xBF, 0xA7}, {0xC0, 0xC1}, {0xC1, 0xC0}, {0xC2, 0xC9}, {0xC3, 0xC8}, {0xC4, 0xCD}, {0xC5, 0xCC},
      {0xC6, 0xD3}, {0xC7, 0xD2}, {0xC8, 0xDA}, {0xC9, 0xD9}, {0xCC, 0x8A}, {0xCD, 0x8E}, {0xCE, 0xD0}, {0xD0, 0xC2},
      {0xD1, 0xC4}, {0xD2, 0xCA}, {0xD3, 0xCB}, {0xD4, 0xCE}, {0xD5, 0xCF}, {0xD6, 0xD4}, {0xD7, 0xD6}, {0xD8, 0xDB},
      {0xD9, 0xDC}, {0xDC, 0x9A}, {0xDD, 0x9E}, {0xE0, 0xC3}, {0xE1, 0xC5}, {0xE2, 0xC6}, {0xE3, 0x8C}, {0xE5, 0xDD},
      {0xE6, 0xD5}, {0xE7, 0xD8}, {0xE8, 0xDE}, {0xEF, 0xF0}, {0xF0, 0xE3}, {0xF1, 0xE5}, {0xF2, 0xE6}, {0xF3, 0x9C},
      {0xF5, 0xFD}, {0xF6, 0xF5}, {0xF7, 0xF8}, {0xF8, 0xFE},
};

TEST(RdsCharacterSet, FollowsTheStandardForEveryWindows1252Character) {
  std::map<int, int> rdsOf;
  for (const auto& row : kStandard) {
    EXPECT_EQ(rdsOf.count(row[1]), 0u) << "Windows-1252 " << int(row[1]) << " twice";
    rdsOf[row[1]] = row[0];
  }
  ASSERT_EQ(rdsOf.size(), 180u);
  for (int w = 0; w < 256; ++w) {
    const uint32_t c = Penwick::Windows1252Character(static_cast<uint8_t>(w));
    if (w < 0x20) {
      // Control codes pass unchanged: line feed, and the carriage return that
      // ends a radiotext.
      EXPECT_EQ(ToRdsCharacter(c), w) << w;
    } else if (rdsOf.count(w) != 0) {
      EXPECT_EQ(ToRdsCharacter(c), rdsOf[w]) << "Windows-1252 " << w;
      EXPECT_EQ(RdsCharacterTable[rdsOf[w]], c) << "RDS " << rdsOf[w];
    } else {
      // Not in the RDS set (the circumflex, the grave accent, the tilde, the
      // multiplication sign, the dashes and quotes, DEL, the bytes
      // Windows-1252 leaves undefined): a space, never another character.
      EXPECT_EQ(ToRdsCharacter(c), 0x20) << "Windows-1252 " << w;
    }
  }
}

// Every character of the set, typed in UTF-8, goes out as its code, and
// every code shows as that character: against the test receiver's own table
// of the standard's code table.
TEST(RdsCharacterSet, EveryCharacterOfTheSetBothWays) {
  for (int code = 0x20; code < 0xFF; ++code) {
    if (code == 0x7F) continue;
    const std::string shown = testsupport::RdsToUtf8(std::string(1, static_cast<char>(code)));
    Penwick::TextReader reader(shown);
    uint32_t c = 0;
    ASSERT_TRUE(reader.Next(c)) << code;
    EXPECT_EQ(ToRdsCharacter(c), code) << "U+" << std::hex << c;
    EXPECT_EQ(RdsTextToUtf8(std::string(1, static_cast<char>(code))), shown) << code;
  }
  // Characters the set lacks: spaces.
  for (const uint32_t c : {0x2013u, 0x201Eu, 0x5Eu, 0x7Eu, 0x60u, 0xD7u, 0x1F600u, 0xFFFDu}) {
    EXPECT_EQ(ToRdsCharacter(c), 0x20) << std::hex << c;
  }
}

TEST(RdsCharacterSet, ConvertsWhatThePriceAndWeatherTextsNeed) {
  // "T=21°C 5€ ¡Si! ðÝý αβ" typed in UTF-8 and in Windows-1252 (which has
  // no Greek: the beta, which the RDS set lacks too, is a space either way).
  const std::string onAir = "T=21\xBB" "C 5\xA9 \x8ESi! \xEF\xE5\xF5 \xA1 ";
  char out[32];
  EXPECT_EQ(std::string(out, ToRdsText("T=21\xC2\xB0" "C 5\xE2\x82\xAC \xC2\xA1Si! \xC3\xB0\xC3\x9D\xC3\xBD \xCE\xB1\xCE\xB2",
                                       out, sizeof out)),
            onAir);
  EXPECT_EQ(std::string(out, ToRdsText("T=21\xB0" "C 5\x80 \xA1Si! \xF0\xDD\xFD ?\xDF", out, sizeof out)),
            "T=21\xBB" "C 5\xA9 \x8ESi! \xEF\xE5\xF5 ?\x8D");
  EXPECT_EQ(ToRdsText("\xC3\x9C\xC3\x9C\xC3\x9C", out, 2), 2u);  // at most the characters asked for
}

// Every letter of the RDS set and of Latin-1 that Unicode decomposes,
// typed decomposed (its NFD form from Unicode's data: the base letter and a
// combining accent), is one character on air: the letter's RDS code while
// converting, its own code up to U+00FF with the switch off, a space where
// the set lacks the letter (y with diaeresis).
constexpr struct {
  uint32_t letter;
  const char* decomposed;
} kDecomposed[] = {
    {0x00C0, "\x41\xCC\x80"}, {0x00C1, "\x41\xCC\x81"}, {0x00C2, "\x41\xCC\x82"}, {0x00C3, "\x41\xCC\x83"},
    {0x00C4, "\x41\xCC\x88"}, {0x00C5, "\x41\xCC\x8A"}, {0x00C7, "\x43\xCC\xA7"}, {0x00C8, "\x45\xCC\x80"},
    {0x00C9, "\x45\xCC\x81"}, {0x00CA, "\x45\xCC\x82"}, {0x00CB, "\x45\xCC\x88"}, {0x00CC, "\x49\xCC\x80"},
    {0x00CD, "\x49\xCC\x81"}, {0x00CE, "\x49\xCC\x82"}, {0x00CF, "\x49\xCC\x88"}, {0x00D1, "\x4E\xCC\x83"},
    {0x00D2, "\x4F\xCC\x80"}, {0x00D3, "\x4F\xCC\x81"}, {0x00D4, "\x4F\xCC\x82"}, {0x00D5, "\x4F\xCC\x83"},
    {0x00D6, "\x4F\xCC\x88"}, {0x00D9, "\x55\xCC\x80"}, {0x00DA, "\x55\xCC\x81"}, {0x00DB, "\x55\xCC\x82"},
    {0x00DC, "\x55\xCC\x88"}, {0x00DD, "\x59\xCC\x81"}, {0x00E0, "\x61\xCC\x80"}, {0x00E1, "\x61\xCC\x81"},
    {0x00E2, "\x61\xCC\x82"}, {0x00E3, "\x61\xCC\x83"}, {0x00E4, "\x61\xCC\x88"}, {0x00E5, "\x61\xCC\x8A"},
    {0x00E7, "\x63\xCC\xA7"}, {0x00E8, "\x65\xCC\x80"}, {0x00E9, "\x65\xCC\x81"}, {0x00EA, "\x65\xCC\x82"},
    {0x00EB, "\x65\xCC\x88"}, {0x00EC, "\x69\xCC\x80"}, {0x00ED, "\x69\xCC\x81"}, {0x00EE, "\x69\xCC\x82"},
    {0x00EF, "\x69\xCC\x88"}, {0x00F1, "\x6E\xCC\x83"}, {0x00F2, "\x6F\xCC\x80"}, {0x00F3, "\x6F\xCC\x81"},
    {0x00F4, "\x6F\xCC\x82"}, {0x00F5, "\x6F\xCC\x83"}, {0x00F6, "\x6F\xCC\x88"}, {0x00F9, "\x75\xCC\x80"},
    {0x00FA, "\x75\xCC\x81"}, {0x00FB, "\x75\xCC\x82"}, {0x00FC, "\x75\xCC\x88"}, {0x00FD, "\x79\xCC\x81"},
    {0x00FF, "\x79\xCC\x88"}, {0x0106, "\x43\xCC\x81"}, {0x0107, "\x63\xCC\x81"}, {0x010C, "\x43\xCC\x8C"},
    {0x010D, "\x63\xCC\x8C"}, {0x011B, "\x65\xCC\x8C"}, {0x0130, "\x49\xCC\x87"}, {0x0144, "\x6E\xCC\x81"},
    {0x0148, "\x6E\xCC\x8C"}, {0x0151, "\x6F\xCC\x8B"}, {0x0154, "\x52\xCC\x81"}, {0x0155, "\x72\xCC\x81"},
    {0x0158, "\x52\xCC\x8C"}, {0x0159, "\x72\xCC\x8C"}, {0x015A, "\x53\xCC\x81"}, {0x015B, "\x73\xCC\x81"},
    {0x015E, "\x53\xCC\xA7"}, {0x015F, "\x73\xCC\xA7"}, {0x0160, "\x53\xCC\x8C"}, {0x0161, "\x73\xCC\x8C"},
    {0x0171, "\x75\xCC\x8B"}, {0x0175, "\x77\xCC\x82"}, {0x0177, "\x79\xCC\x82"}, {0x0179, "\x5A\xCC\x81"},
    {0x017A, "\x7A\xCC\x81"}, {0x017D, "\x5A\xCC\x8C"}, {0x017E, "\x7A\xCC\x8C"}, {0x01E6, "\x47\xCC\x8C"},
    {0x01E7, "\x67\xCC\x8C"},
};

TEST(RdsCharacterSet, ALetterTypedWithACombiningAccentIsOneCharacter) {
  char out[8];
  char utf8[4];
  for (const auto& d : kDecomposed) {
    SCOPED_TRACE(d.decomposed);
    const std::string letter(utf8, Penwick::EncodeUtf8(d.letter, utf8));
    // Converting: what the test receiver shows for the code is the letter.
    ASSERT_EQ(ToRdsText(d.decomposed, out, sizeof out), 1u);
    EXPECT_EQ(testsupport::RdsToUtf8(std::string(1, out[0])), d.letter == 0xFF ? " " : letter);
    // Switch off: the letter's own code.
    ASSERT_EQ(ToRdsText(d.decomposed, out, sizeof out, false), 1u);
    EXPECT_EQ(static_cast<uint8_t>(out[0]), d.letter <= 0xFF ? d.letter : 0x20);
  }
  // An accent that composes with nothing is a character of its own (a
  // space); characters whose canonical form is a letter (the Kelvin and
  // Angstrom signs) go out as that letter.
  const struct {
    const char* text;
    const char* onAir;
  } others[] = {
      {"Cafe\xCC\x81 1", "Caf\x82 1"},
      {"\xCC\x81x\xCC\x81", " x "},
      {"e\xCC\x81\xCC\x81", "\x82 "},           // one accent composes; the second is left over
      {"\xC3\xA9\xCC\x81", "\x82 "},             // an accent after a precomposed letter
      {"\xE2\x84\xAA \xE2\x84\xAB", "K \xE1"},  // Kelvin sign, Angstrom sign
  };
  for (const auto& o : others) {
    EXPECT_EQ(std::string(out, ToRdsText(o.text, out, sizeof out)), o.onAir) << o.text;
  }
}

// With "Windows-1252 input" off the station types the RDS codes: one code a
// character, a character up to U+00FF as that code, any other as a space; a
// text that is not UTF-8 (an older settings file, a text file) goes out byte
// for byte.
TEST(RdsCharacterSet, SwitchOffSendsEachCharacterAsItsOwnCode) {
  const struct {
    const char* text;
    const char* onAir;
  } cases[] = {
      {"CAF\xC3\x89 1", "CAF\xC9 1"},
      {"M\xC3\x9CNCHEN1", "M\xDCNCHEN1"},
      {"5\xE2\x82\xAC \xE2\x80\x93 \xCE\xB1", "5     "},
      {"K\x91se \x80", "K\x91se \x80"},
  };
  char out[8];
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(out, ToRdsText(c.text, out, sizeof out, false)), c.onAir) << c.text;
  }
}

}  // namespace
