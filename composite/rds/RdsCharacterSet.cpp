#include "composite/rds/RdsCharacterSet.h"

#include <algorithm>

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

// Canonical compositions (Unicode's canonical decompositions read backwards)
// of the letters a text can go on air as: those of the RDS set and those up
// to U+00FF, which go out as their own codes with the conversion off. Every
// one is a base letter and one accent. Composition is needed for nothing
// else: whatever form any other character takes, it goes out as a space, so
// this table does the work of a full canonical composition here without
// Unicode's whole composition data. Sorted by base, then accent.
struct Composition {
  uint16_t base, mark, letter;
};
constexpr Composition kCompositions[] = {
    {0x0041, 0x0300, 0x00C0}, {0x0041, 0x0301, 0x00C1}, {0x0041, 0x0302, 0x00C2}, {0x0041, 0x0303, 0x00C3},
    {0x0041, 0x0308, 0x00C4}, {0x0041, 0x030A, 0x00C5}, {0x0043, 0x0301, 0x0106}, {0x0043, 0x030C, 0x010C},
    {0x0043, 0x0327, 0x00C7}, {0x0045, 0x0300, 0x00C8}, {0x0045, 0x0301, 0x00C9}, {0x0045, 0x0302, 0x00CA},
    {0x0045, 0x0308, 0x00CB}, {0x0047, 0x030C, 0x01E6}, {0x0049, 0x0300, 0x00CC}, {0x0049, 0x0301, 0x00CD},
    {0x0049, 0x0302, 0x00CE}, {0x0049, 0x0307, 0x0130}, {0x0049, 0x0308, 0x00CF}, {0x004E, 0x0303, 0x00D1},
    {0x004F, 0x0300, 0x00D2}, {0x004F, 0x0301, 0x00D3}, {0x004F, 0x0302, 0x00D4}, {0x004F, 0x0303, 0x00D5},
    {0x004F, 0x0308, 0x00D6}, {0x0052, 0x0301, 0x0154}, {0x0052, 0x030C, 0x0158}, {0x0053, 0x0301, 0x015A},
    {0x0053, 0x030C, 0x0160}, {0x0053, 0x0327, 0x015E}, {0x0055, 0x0300, 0x00D9}, {0x0055, 0x0301, 0x00DA},
    {0x0055, 0x0302, 0x00DB}, {0x0055, 0x0308, 0x00DC}, {0x0059, 0x0301, 0x00DD}, {0x005A, 0x0301, 0x0179},
    {0x005A, 0x030C, 0x017D}, {0x0061, 0x0300, 0x00E0}, {0x0061, 0x0301, 0x00E1}, {0x0061, 0x0302, 0x00E2},
    {0x0061, 0x0303, 0x00E3}, {0x0061, 0x0308, 0x00E4}, {0x0061, 0x030A, 0x00E5}, {0x0063, 0x0301, 0x0107},
    {0x0063, 0x030C, 0x010D}, {0x0063, 0x0327, 0x00E7}, {0x0065, 0x0300, 0x00E8}, {0x0065, 0x0301, 0x00E9},
    {0x0065, 0x0302, 0x00EA}, {0x0065, 0x0308, 0x00EB}, {0x0065, 0x030C, 0x011B}, {0x0067, 0x030C, 0x01E7},
    {0x0069, 0x0300, 0x00EC}, {0x0069, 0x0301, 0x00ED}, {0x0069, 0x0302, 0x00EE}, {0x0069, 0x0308, 0x00EF},
    {0x006E, 0x0301, 0x0144}, {0x006E, 0x0303, 0x00F1}, {0x006E, 0x030C, 0x0148}, {0x006F, 0x0300, 0x00F2},
    {0x006F, 0x0301, 0x00F3}, {0x006F, 0x0302, 0x00F4}, {0x006F, 0x0303, 0x00F5}, {0x006F, 0x0308, 0x00F6},
    {0x006F, 0x030B, 0x0151}, {0x0072, 0x0301, 0x0155}, {0x0072, 0x030C, 0x0159}, {0x0073, 0x0301, 0x015B},
    {0x0073, 0x030C, 0x0161}, {0x0073, 0x0327, 0x015F}, {0x0075, 0x0300, 0x00F9}, {0x0075, 0x0301, 0x00FA},
    {0x0075, 0x0302, 0x00FB}, {0x0075, 0x0308, 0x00FC}, {0x0075, 0x030B, 0x0171}, {0x0077, 0x0302, 0x0175},
    {0x0079, 0x0301, 0x00FD}, {0x0079, 0x0302, 0x0177}, {0x0079, 0x0308, 0x00FF}, {0x007A, 0x0301, 0x017A},
    {0x007A, 0x030C, 0x017E},
};

constexpr bool ComesBefore(const Composition& a, const Composition& b) {
  return a.base != b.base ? a.base < b.base : a.mark < b.mark;
}
static_assert(std::is_sorted(std::begin(kCompositions), std::end(kCompositions), ComesBefore));

// Characters whose canonical form is another character a text can go on air
// as (the Kelvin and Angstrom signs, the Greek question mark ...), or an
// accent such a letter is composed with (the tone marks that stand for the
// grave and acute accents).
constexpr uint32_t CanonicalSingleton(uint32_t c) {
  switch (c) {
    case 0x0340: return 0x0300;
    case 0x0341: return 0x0301;
    case 0x037E: return 0x003B;
    case 0x0387: return 0x00B7;
    case 0x1FEF: return 0x0060;
    case 0x1FFD: return 0x00B4;
    case 0x212A: return 0x004B;
    case 0x212B: return 0x00C5;
    default: return c;
  }
}

// The combining diacritical marks: the accents that attach to the letter
// before them in any script. A letter with accents is one character, on air
// as in the text that carries it.
constexpr bool IsCombiningMark(uint32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Control codes take no accent: a line feed stays what it is.
constexpr bool IsControlCode(uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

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

uint8_t RdsCodeOnAir(uint32_t codePoint, bool toRds) {
  if (toRds) return ToRdsCharacter(codePoint);
  return codePoint <= 0xFF ? static_cast<uint8_t>(codePoint) : kSpace;
}

uint32_t ComposedLetter(uint32_t base, uint32_t mark) {
  if (base > 0x7F || mark < 0x0300 || mark > 0x036F) return 0;
  const Composition key{static_cast<uint16_t>(base), static_cast<uint16_t>(mark), 0};
  const auto* it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key, ComesBefore);
  return it != std::end(kCompositions) && it->base == key.base && it->mark == key.mark ? it->letter : 0;
}

size_t ReadComposedCharacter(const uint8_t* p, const uint8_t* end, Penwick::NonUtf8 reading, uint32_t& codePoint) {
  size_t n = Penwick::ReadUtf8Character(p, end, codePoint);
  if (n == 0) {
    codePoint = Penwick::NonUtf8Character(*p, reading);
    return 1;
  }
  codePoint = CanonicalSingleton(codePoint);
  if (IsControlCode(codePoint)) return n;
  // Every accent that follows belongs to this character. Where they do not
  // compose into a letter a text can go on air as, the letter with them is
  // one the RDS set lacks (as "ę" typed composed is): one space, not the
  // base letter and a space, whether it was typed composed or not.
  uint32_t mark = 0;
  while (p + n < end) {
    const size_t m = Penwick::ReadUtf8Character(p + n, end, mark);
    if (m == 0 || !IsCombiningMark(CanonicalSingleton(mark))) break;
    const uint32_t letter = ComposedLetter(codePoint, CanonicalSingleton(mark));
    codePoint = letter != 0 ? letter : Penwick::kReplacementCharacter;
    n += m;
  }
  return n;
}

RdsCodeReader::RdsCodeReader(std::string_view text, bool toRds)
    : text_(text), toRds_(toRds), utf8_(Penwick::IsValidUtf8(text)) {}

bool RdsCodeReader::Next(uint8_t& code) {
  if (position_ >= text_.size()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(text_.data()) + position_;
  uint32_t c = 0;
  if (utf8_) {
    position_ += ReadComposedCharacter(p, reinterpret_cast<const uint8_t*>(text_.data()) + text_.size(),
                                       RdsTextReading(toRds_), c);
  } else {
    c = Penwick::NonUtf8Character(*p, RdsTextReading(toRds_));
    ++position_;
  }
  code = RdsCodeOnAir(c, toRds_);
  return true;
}

size_t ToRdsText(std::string_view text, char* out, size_t characters, bool toRds) {
  RdsCodeReader reader(text, toRds);
  size_t n = 0;
  uint8_t code = 0;
  while (n < characters && reader.Next(code)) out[n++] = static_cast<char>(code);
  return n;
}

size_t RdsTextPrefixLength(std::string_view text, size_t characters, size_t maxBytes) {
  // How many characters a text holds does not depend on how a text that is
  // not UTF-8 is read: one a byte either way.
  RdsCodeReader reader(text, true);
  return Penwick::ReadPrefixLength<uint8_t>(reader, characters, maxBytes);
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
