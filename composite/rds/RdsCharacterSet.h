#pragma once
// The RDS basic character set (IEC 62106). The station's texts are read as
// the program reads every text (UTF-8, or Windows-1252 when a text is not
// UTF-8: core/TextEncoding.h) and, while the texts are to be converted, each
// character is put into the RDS set as the text is expanded, so that a
// receiver shows the character that was typed and every length on air
// counts characters. With the conversion off ("Windows-1252 input" off) the
// station types the RDS codes themselves: each character goes out as its
// own code, the bytes of a text that is not UTF-8 as they stand.
// Either way a text is taken in composed form: a letter typed as a base
// letter and a combining accent (as text pasted from some systems comes) is
// the accented letter, one character on air. Accents a letter does not take
// make no character of their own: the letter with them is one character the
// set lacks, one space, as it is typed composed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/TextEncoding.h"

// Indexed by RDS code: the character it stands for (a Unicode code point);
// the control codes 0x00 to 0x1F stand for themselves, and 0 marks a code
// that holds no character (0x7F, 0xFF).
extern const std::array<uint16_t, 256> RdsCharacterTable;

// The RDS code of a character; a space for a character the RDS set lacks,
// which is never sent as some other character.
uint8_t ToRdsCharacter(uint32_t codePoint);

// The code a character goes out as: its RDS code while converting, else its
// own code up to U+00FF; a space for any other.
uint8_t RdsCodeOnAir(uint32_t codePoint, bool toRds);

// How a text that is not UTF-8 is read: as Windows-1252 while converting,
// else each byte as the code it is.
inline Penwick::NonUtf8 RdsTextReading(bool toRds) {
  return toRds ? Penwick::NonUtf8::kWindows1252 : Penwick::NonUtf8::kOwnCodes;
}

// The letter a base letter and a combining accent compose to (canonical
// composition), for the letters a text can go on air as; 0 when none.
uint32_t ComposedLetter(uint32_t base, uint32_t mark);

// The character at p of a text held in UTF-8, composed with the combining
// accents that follow it, and the bytes it takes (at least 1 when p < end);
// the replacement character when they compose into no letter a text can go
// on air as. A byte there that is no UTF-8 is one character, read as
// `reading` says.
size_t ReadComposedCharacter(const uint8_t* p, const uint8_t* end, Penwick::NonUtf8 reading, uint32_t& codePoint);

// The codes on air of a whole text, one a composed character: UTF-8 when
// the text is UTF-8, else read as RdsTextReading says.
class RdsCodeReader {
 public:
  RdsCodeReader(std::string_view text, bool toRds);
  // The next code; false at the end.
  bool Next(uint8_t& code);
  // Bytes read so far.
  size_t position() const { return position_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  bool toRds_;
  bool utf8_;
};

// Up to `characters` codes on air of a text (RdsCodeReader) into out;
// returns how many were written.
size_t ToRdsText(std::string_view text, char* out, size_t characters, bool toRds = true);

// The byte length of the longest beginning of a text that holds at most
// `characters` characters on air and at most `maxBytes` bytes.
size_t RdsTextPrefixLength(std::string_view text, size_t characters, size_t maxBytes);

// What a receiver shows for RDS codes, in UTF-8 (a code without a character
// shows as a space).
std::string RdsTextToUtf8(std::string_view codes);
