// How the program reads a text: UTF-8 when the whole text is UTF-8, else
// Windows-1252, and where a text may be cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TextEncoding.h"

namespace {

using Penwick::TextReader;

std::vector<uint32_t> Characters(const std::string& text) {
  TextReader reader(text);
  std::vector<uint32_t> out;
  uint32_t c = 0;
  while (reader.Next(c)) out.push_back(c);
  return out;
}

TEST(TextEncoding, AWholeTextIsReadAsUtf8OrAsWindows1252) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint32_t> characters;
    std::string utf8;
  } cases[] = {
      {"UTF-8", "Caf\xC3\xA9 5\xE2\x82\xAC", {'C', 'a', 'f', 0xE9, ' ', '5', 0x20AC}, "Caf\xC3\xA9 5\xE2\x82\xAC"},
      {"Windows-1252", "Caf\xE9 5\x80", {'C', 'a', 'f', 0xE9, ' ', '5', 0x20AC}, "Caf\xC3\xA9 5\xE2\x82\xAC"},
      // A pair that would be UTF-8 on its own stays two characters in a
      // text that is not UTF-8 as a whole.
      {"a UTF-8 look-alike", "\xC3\xA9\xE9", {0xC3, 0xA9, 0xE9}, "\xC3\x83\xC2\xA9\xC3\xA9"},
      // The dash and the quotes of a playout system's file; the bytes the
      // code page leaves undefined are never control characters.
      {"0x80 to 0x9F", "\x96\x93x\x94\x81", {0x2013, 0x201C, 'x', 0x201D, 0xFFFD},
       "\xE2\x80\x93\xE2\x80\x9Cx\xE2\x80\x9D\xEF\xBF\xBD"},
      {"a UTF-8 text cut inside a character", "ab\xC3", {'a', 'b', 0xC3}, "ab\xC3\x83"},
      {"empty", "", {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Characters(c.text), c.characters) << c.what;
    EXPECT_EQ(Penwick::TextAsUtf8(c.text), c.utf8) << c.what;
    char out[64];
    EXPECT_EQ(Penwick::CopyTextAsUtf8(c.text, out, sizeof out), c.utf8.size()) << c.what;
    EXPECT_EQ(std::string(out), c.utf8) << c.what;
  }
  // A text whose bytes are codes of another set as they stand: each byte the
  // character of its own code; a UTF-8 text is read as UTF-8 all the same.
  char out[16];
  EXPECT_EQ(std::string(out, Penwick::CopyTextAsUtf8("K\x91se\x80", out, sizeof out, Penwick::NonUtf8::kOwnCodes)),
            "K\xC2\x91se\xC2\x80");
  EXPECT_EQ(std::string(out, Penwick::CopyTextAsUtf8("Caf\xC3\xA9", out, sizeof out, Penwick::NonUtf8::kOwnCodes)),
            "Caf\xC3\xA9");
  // A copy that runs out of room ends before a character, never inside one.
  char small[5];
  EXPECT_EQ(Penwick::CopyTextAsUtf8("Caf\xE9", small, sizeof small), 3u);
  EXPECT_STREQ(small, "Caf");
}

TEST(TextEncoding, PrefixesEndBetweenCharacters) {
  const std::string munich = "M\xC3\x9CNCHEN1";  // eight characters, nine bytes
  EXPECT_EQ(Penwick::TextPrefixLength(munich, 8, 100), 9u);
  EXPECT_EQ(Penwick::TextPrefixLength(munich, 2, 100), 3u);
  EXPECT_EQ(Penwick::TextPrefixLength(munich, 8, 2), 1u);  // not half of the Ü
  EXPECT_EQ(Penwick::TextPrefixLength("M\xDCNCHEN1 FM", 8, 100), 8u);  // Windows-1252: a byte a character
  EXPECT_EQ(Penwick::TextPrefixLength("\xE2\x82\xAC\xE2\x82\xAC", 8, 5), 3u);

  // The tail a cut at a byte limit leaves of a character.
  const std::string euro = "5\xE2\x82\xAC";
  for (size_t n = 0; n <= euro.size(); ++n) {
    const size_t expected = n == 2 ? 1 : n == 3 ? 2 : 0;
    EXPECT_EQ(Penwick::IncompleteUtf8Tail(euro.data(), n), expected) << n;
  }
  EXPECT_EQ(Penwick::IncompleteUtf8Tail("a\xE9", 2), 1u);   // could begin a character
  EXPECT_EQ(Penwick::IncompleteUtf8Tail("a\xB0", 2), 0u);   // a lone continuation byte begins none
}

}  // namespace
