#pragma once
// How the program reads its texts. Texts are UTF-8 wherever the program
// makes or takes them (web pages, JSON, the WebSocket channel, the settings
// file it writes); a text that is not well-formed UTF-8 throughout (a
// settings file of an older version, a playout system's text file) is read
// as Windows-1252, one character per byte. The decision is made for a whole
// text, never byte by byte: a Windows-1252 text may hold byte pairs that
// happen to form UTF-8 ("Ã©"), and those must stay two characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Penwick {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed UTF-8 sequence at p (1 for ASCII), 0 when the
// bytes there do not form one (no overlong forms, no surrogates, nothing
// above U+10FFFF, nothing cut by `end`).
size_t Utf8SequenceLength(const uint8_t* p, const uint8_t* end);

// The character of the well-formed UTF-8 sequence at p and its length; 0
// (and the character untouched) when the bytes there form none.
size_t ReadUtf8Character(const uint8_t* p, const uint8_t* end, uint32_t& codePoint);

// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Writes the UTF-8 form of a code point (at most U+10FFFF, no surrogate)
// into out; returns the number of bytes written (1 to 4).
size_t EncodeUtf8(uint32_t codePoint, char* out);

// The character a Windows-1252 byte stands for; the replacement character
// for the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D), so that no text is ever shown with control characters.
uint32_t Windows1252Character(uint8_t byte);

// How a text that is not UTF-8 is read: as Windows-1252 (every text of the
// program), or each byte as the character of its own code (ISO 8859-1), for
// a text whose bytes are codes of another character set as they stand.
enum class NonUtf8 { kWindows1252, kOwnCodes };

// The character a byte of a text that is not UTF-8 stands for.
inline uint32_t NonUtf8Character(uint8_t byte, NonUtf8 reading) {
  return reading == NonUtf8::kWindows1252 ? Windows1252Character(byte) : byte;
}

// The characters of a text, read as UTF-8 when the text is well-formed
// UTF-8, else as `reading` says.
class TextReader {
 public:
  explicit TextReader(std::string_view text, NonUtf8 reading = NonUtf8::kWindows1252);
  // The next character and the bytes it takes; false at the end.
  bool Next(uint32_t& codePoint);
  bool utf8() const { return utf8_; }
  // Bytes read so far.
  size_t position() const { return position_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  bool utf8_;
  NonUtf8 reading_;
};

// The text in UTF-8: as it stands when it is UTF-8, else converted from
// Windows-1252.
std::string TextAsUtf8(std::string_view text);

// Converts into out (capacity bytes with the NUL): as TextAsUtf8 (a text
// that is not UTF-8 read as `reading` says), stopping before a character
// that would not fit; never splits a character. Returns the length written.
size_t CopyTextAsUtf8(std::string_view text, char* out, size_t capacity, NonUtf8 reading = NonUtf8::kWindows1252);

// The byte length of the longest beginning of the text that holds at most
// `characters` characters and at most `maxBytes` bytes and does not end
// inside a character (characters as TextReader reads them).
size_t TextPrefixLength(std::string_view text, size_t characters, size_t maxBytes);

// The same for the characters as another reader reads them (one with
// Next(Character&) and position(), such as a reader of composed characters),
// from where it stands.
template <class Character, class Reader>
size_t ReadPrefixLength(Reader& reader, size_t characters, size_t maxBytes) {
  size_t length = 0;
  Character c{};
  for (size_t count = 0; count < characters && reader.Next(c); ++count) {
    if (reader.position() > maxBytes) break;
    length = reader.position();
  }
  return length;
}

// Bytes at the end of text[0, n) that begin a UTF-8 sequence the text does
// not complete there (0 to 3); 0 when those bytes cannot begin one. A text
// cut at a byte limit loses at most such a tail.
size_t IncompleteUtf8Tail(const char* text, size_t n);

}  // namespace Penwick
