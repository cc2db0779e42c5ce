#include <gtest/gtest.h>

#include <unicode/caniter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// ---- Canonically equivalent forms
//
// A station types a letter composed or as its base and combining accents
// (as text pasted from some systems comes); receivers must get the same
// single character either way. The expectations come from the test
// receiver's table of the standard's code table and from ICU's Unicode
// normalisation, not from the program's own composition table.

// The character a text stands for when Unicode composes it into one (NFC),
// else none (0).
uint32_t ComposedCharacter(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString nfc = icu::Normalizer2::getNFCInstance(status)->normalize(text, status);
  EXPECT_TRUE(U_SUCCESS(status));
  return nfc.countChar32() == 1 ? static_cast<uint32_t>(nfc.char32At(0)) : 0;
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  return text.toUTF8String(out);
}

// The code of each character of the set, read from what the test receiver
// shows for each code.
const std::map<uint32_t, uint8_t>& ReferenceCodes() {
  static const std::map<uint32_t, uint8_t> codes = [] {
    std::map<uint32_t, uint8_t> m;
    for (int code = 0x20; code < 0xFF; ++code) {
      if (code == 0x7F) continue;
      const icu::UnicodeString shown =
          icu::UnicodeString::fromUTF8(testsupport::RdsToUtf8(std::string(1, static_cast<char>(code))));
      m.emplace(static_cast<uint32_t>(shown.char32At(0)), static_cast<uint8_t>(code));
    }
    return m;
  }();
  return codes;
}

// The one code a character (0: none, a character no code point stands for)
// goes out as: its RDS code while converting, a space where the set lacks
// it; with the switch off its own code up to U+00FF, else a space.
uint8_t ExpectedCode(uint32_t c, bool toRds) {
  if (!toRds) return c != 0 && c <= 0xFF ? static_cast<uint8_t>(c) : 0x20;
  const auto it = ReferenceCodes().find(c);
  return it != ReferenceCodes().end() ? it->second : 0x20;
}

// Marks of the blocks of combining diacritical marks, which attach to the
// letters of any script; the marks of other scripts follow letters the RDS
// set lacks whatever their form.
bool IsDiacriticalMark(UChar32 c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// The codes a text goes out as, as a string.
std::string OnAir(const std::string& text, bool toRds) {
  char out[16];
  return std::string(out, ToRdsText(text, out, sizeof out, toRds));
}

// A text in a failure's message: its code points.
std::string CodePoints(const icu::UnicodeString& text) {
  std::string out;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    char name[16];
    std::snprintf(name, sizeof name, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(text.char32At(i)));
    out += name;
  }
  return out;
}

// A character typed in some form, with the switch as it was.
std::string Named(const icu::UnicodeString& form, bool toRds) {
  return CodePoints(form) + (toRds ? "" : " (switch off)");
}

// Every character Unicode decomposes or composes (every accented letter,
// the Kelvin and Angstrom signs, ...), typed as it is and in decomposed
// form, goes out as one code: the code of the character it composes to, a
// space where that is no character of the set ("ę", composed or "e" and an
// ogonek, is one space, not "e" and a space).
TEST(RdsCharacterSet, EveryCharacterGoesOutAsOneCodeComposedOrDecomposed) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  int checked = 0;
  std::vector<std::string> wrong;
  for (UChar32 cp = 0x20; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    const icu::UnicodeString typed(cp);
    const icu::UnicodeString decomposed = nfd->normalize(typed, status);
    if (decomposed == typed && nfc->isNormalized(typed, status)) continue;
    // Hangul syllables and the letters of scripts whose marks are not
    // diacritics (Indic vowel signs, kana voicing marks) are no text a
    // station could send.
    bool diacritics = true;
    for (int32_t i = decomposed.moveIndex32(0, 1); i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
      diacritics = diacritics && IsDiacriticalMark(decomposed.char32At(i));
    }
    if (!diacritics) continue;
    ++checked;
    for (const bool toRds : {true, false}) {
      const std::string expected(1, static_cast<char>(ExpectedCode(ComposedCharacter(typed), toRds)));
      for (const icu::UnicodeString& form : {typed, decomposed}) {
        if (OnAir(Utf8(form), toRds) != expected) wrong.push_back(Named(form, toRds));
      }
    }
  }
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_GT(checked, 1800);
  EXPECT_EQ(wrong, std::vector<std::string>());
}

// Every character of the set and of Latin-1, typed in any of its
// canonically equivalent forms (the accent as U+0341 for U+0301, the
// Angstrom sign for "Å", ...), goes out as its code.
TEST(RdsCharacterSet, EveryLetterOfTheSetFromEveryEquivalentForm) {
  std::vector<uint32_t> letters;
  for (const auto& [c, code] : ReferenceCodes()) letters.push_back(c);
  for (uint32_t c = 0xA0; c <= 0xFF; ++c) letters.push_back(c);
  int forms = 0;
  std::vector<std::string> wrong;
  for (const uint32_t letter : letters) {
    UErrorCode status = U_ZERO_ERROR;
    icu::CanonicalIterator equivalents(icu::UnicodeString(static_cast<UChar32>(letter)), status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (icu::UnicodeString form = equivalents.next(); !form.isBogus(); form = equivalents.next()) {
      ++forms;
      for (const bool toRds : {true, false}) {
        if (OnAir(Utf8(form), toRds) != std::string(1, static_cast<char>(ExpectedCode(letter, toRds)))) {
          wrong.push_back(Named(form, toRds));
        }
      }
    }
  }
  EXPECT_GT(forms, 400);
  EXPECT_EQ(wrong, std::vector<std::string>());
}

// Accents the letter before them does not take: the letter with them is
// one character a receiver is shown (a space where the set lacks it), and
// the accents take no character of their own, in any order and whether
// part of the letter comes composed.
TEST(RdsCharacterSet, AccentsMakeNoCharacterOfTheirOwn) {
  const struct {
    const char* text;
    const char* shown;  // what the test receiver shows, in UTF-8
  } cases[] = {
      {"Cafe\xCC\x81 1", "Caf\xC3\xA9 1"},
      {"B\xC4\x99" "d\xC4\x99 FM", "B d  FM"},                 // "ę" composed ...
      {"Be\xCC\xA8" "de\xCC\xA8 FM", "B d  FM"},               // ... and as "e" and an ogonek
      {"S\xCC\x81wie\xCC\xA8ty", "\xC5\x9Awi ty"},              // "Święty" decomposed
      {"x\xCC\x81y", " y"},                                     // a letter no character composes
      {"e\xCC\x81\xCC\x81!", " !"},                             // "é" and a second accent
      {"\xC3\xA9\xCC\x81!", " !"},                              // the same with "é" composed
      {"e\xCC\xA3\xCC\x81!", " !"},                             // "ẹ́": dot below and acute ...
      {"e\xCC\x81\xCC\xA3!", " !"},                             // ... in the other order
      {"\xE1\xBA\xB9\xCC\x81!", " !"},                          // ... from "ẹ" composed
      {"\xC3\xA9\xCC\xA3!", " !"},                              // ... from "é" composed
      {"a\xE2\x83\x9D!", " !"},                                 // an enclosing circle
      {"\xCC\x81\xCC\x88x", " x"},                              // accents before any letter: one character
      {"a\n\xCC\x81x", "a\n x"},                                // a line feed takes no accent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::RdsToUtf8(OnAir(c.text, true)), c.shown) << c.text;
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
