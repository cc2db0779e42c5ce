#include "composite/rds/RdsCharacterSet.h"

#include "core/TextEncoding.h"

namespace {

// The RDS basic character set (IEC 62106, code table G0) by RDS code.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  // Control codes (line feed, the radiotext's end mark 0x0D) and the ASCII
  // characters the two sets share keep their codes.
  for (int i = 0; i < 0x7F; ++i) t[i] = static_cast<uint16_t>(i);
  t[0x24] = 0x00A4;  // currency sign (the dollar sign is at 0xAB)
  t[0x5E] = 0x2015;  // horizontal bar
  t[0x60] = 0x2016;  // double vertical line
  t[0x7E] = 0x00AF;  // macron
  constexpr uint16_t upper[8][16] = {
      {0x00E1, 0x00E0, 0x00E9, 0x00E8, 0x00ED, 0x00EC, 0x00F3, 0x00F2, 0x00FA, 0x00F9, 0x00D1, 0x00C7, 0x015E, 0x00DF, 0x00A1, 0x0132},
      {0x00E2, 0x00E4, 0x00EA, 0x00EB, 0x00EE, 0x00EF, 0x00F4, 0x00F6, 0x00FB, 0x00FC, 0x00F1, 0x00E7, 0x015F, 0x01E7, 0x0131, 0x0133},
      {0x00AA, 0x03B1, 0x00A9, 0x2030, 0x01E6, 0x011B, 0x0148, 0x0151, 0x03C0, 0x20AC, 0x00A3, 0x0024, 0x2190, 0x2191, 0x2192, 0x2193},
      {0x00BA, 0x00B9, 0x00B2, 0x00B3, 0x00B1, 0x0130, 0x0144, 0x0171, 0x00B5, 0x00BF, 0x00F7, 0x00B0, 0x00BC, 0x00BD, 0x00BE, 0x00A7},
      {0x00C1, 0x00C0, 0x00C9, 0x00C8, 0x00CD, 0x00CC, 0x00D3, 0x00D2, 0x00DA, 0x00D9, 0x0158, 0x010C, 0x0160, 0x017D, 0x00D0, 0x013F},
      {0x00C2, 0x00C4, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00D4, 0x00D6, 0x00DB, 0x00DC, 0x0159, 0x010D, 0x0161, 0x017E, 0x0111, 0x0140},
      {0x00C3, 0x00C5, 0x00C6, 0x0152, 0x0177, 0x00DD, 0x00D5, 0x00D8, 0x00DE, 0x014A, 0x0154, 0x0106, 0x015A, 0x0179, 0x0166, 0x00F0},
      {0x00E3, 0x00E5, 0x00E6, 0x0153, 0x0175, 0x00FD, 0x00F5, 0x00F8, 0x00FE, 0x014B, 0x0155, 0x0107, 0x015B, 0x017A, 0x0167, 0x0000},
  };
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 16; ++col) t[0x80 + row * 16 + col] = upper[row][col];
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();
constexpr uint8_t kSpace = 0x20;

// The reverse lookup of the characters up to U+00FF, made once from the
// table; the few beyond are searched.
constexpr std::array<uint8_t, 256> MakeLatinReverse() {
  std::array<uint8_t, 256> r{};
  for (auto& code : r) code = kSpace;
  for (int code = 0; code < 256; ++code) {
    const uint16_t c = kTable[code];
    if (c < 256 && (c != 0 || code == 0)) r[c] = static_cast<uint8_t>(code);
  }
  return r;
}

constexpr std::array<uint8_t, 256> kLatinReverse = MakeLatinReverse();

}  // namespace

constinit const std::array<uint16_t, 256> RdsCharacterTable = kTable;

uint8_t ToRdsCharacter(uint32_t codePoint) {
  if (codePoint < 256) return kLatinReverse[codePoint];
  if (codePoint > 0xFFFF) return kSpace;
  for (int code = 0x80; code < 256; ++code) {
    if (kTable[code] == codePoint) return static_cast<uint8_t>(code);
  }
  for (const int code : {0x5E, 0x60}) {
    if (kTable[code] == codePoint) return static_cast<uint8_t>(code);
  }
  return kSpace;
}

size_t ToRdsText(std::string_view text, char* out, size_t characters) {
  Penwick::TextReader reader(text);
  size_t n = 0;
  uint32_t c = 0;
  while (n < characters && reader.Next(c)) out[n++] = static_cast<char>(ToRdsCharacter(c));
  return n;
}

std::string RdsTextToUtf8(std::string_view codes) {
  std::string out;
  out.reserve(codes.size());
  char bytes[4];
  for (const char code : codes) {
    const uint16_t c = kTable[static_cast<uint8_t>(code)];
    out.append(bytes, Penwick::EncodeUtf8(c != 0 || code == 0 ? c : kSpace, bytes));
  }
  return out;
}
