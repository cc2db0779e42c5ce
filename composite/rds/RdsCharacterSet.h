#pragma once
// The RDS basic character set (IEC 62106). The station's texts are read as
// the program reads every text (UTF-8, or Windows-1252 when a text is not
// UTF-8: core/TextEncoding.h) and, while the texts are to be converted, each
// character is put into the RDS set as the text is expanded, so that a
// receiver shows the character that was typed and every length on air
// counts characters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Indexed by RDS code: the character it stands for (a Unicode code point);
// the control codes 0x00 to 0x1F stand for themselves, and 0 marks a code
// that holds no character (0x7F, 0xFF).
extern const std::array<uint16_t, 256> RdsCharacterTable;

// The RDS code of a character; a space for a character the RDS set lacks,
// which is never sent as some other character.
uint8_t ToRdsCharacter(uint32_t codePoint);

// Up to `characters` RDS codes of a text (read as TextReader reads it) into
// out; returns how many were written.
size_t ToRdsText(std::string_view text, char* out, size_t characters);

// What a receiver shows for RDS codes, in UTF-8 (a code without a character
// shows as a space).
std::string RdsTextToUtf8(std::string_view codes);
