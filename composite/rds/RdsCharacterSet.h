#pragma once
// The RDS basic character set (IEC 62106). The station's texts are entered
// as Windows-1252; with an encoder's character-mapping flag set, each
// character is converted just before it goes into a block, so that a
// receiver shows the character that was typed.
#include <array>
#include <cstdint>

// Indexed by RDS code: the Windows-1252 code of the same character, or 0
// where Windows-1252 has none.
extern const std::array<uint8_t, 256> RdsCharacterTable;

// The RDS code of a Windows-1252 character: itself when the table holds it
// at its own index (the control codes among them), else the index whose
// entry equals it, else a space: a character the RDS set lacks is never sent
// as some other character.
uint8_t ToRdsCharacter(uint8_t c);
