/*
 * Decides for a whole text whether it is UTF-8 or a one-byte code, then reads, converts or
 * measures it character by character. Utf8SequenceLength holds the rules of well-formedness, and
 * the validity test and the reader rest on it. TextReader tests the text once at construction;
 * Next then moves on by one sequence or one byte.
 */
#include "core/TextEncoding.h"

namespace Penwick {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page defines none.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Checks nothing itself: p must hold a sequence of length n that Utf8SequenceLength accepted. E2
// 82 AC goes 0x2, 0x82, 0x20AC.
uint32_t DecodeUtf8(const uint8_t* p, size_t n) {
  if (n == 1) return p[0];
  uint32_t cp = p[0] & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
  for (size_t i = 1; i < n; ++i) cp = cp << 6 | (p[i] & 0x3Fu);
  return cp;
}

}  // namespace

// Needs p < end, since the lead byte is read before any bound is tested. Here n counts the
// continuation bytes only.
size_t Utf8SequenceLength(const uint8_t* p, const uint8_t* end) {
  const uint8_t b = *p;
  if (b < 0x80) return 1;
  size_t n;
  uint32_t cp;
  uint32_t min;
  if ((b & 0xE0) == 0xC0) {
    n = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // The sequence takes n + 1 bytes, so a remainder of exactly n is already too short.
  if (static_cast<size_t>(end - p) <= n) return 0;
  for (size_t i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // min is the smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n + 1;
}

size_t ReadUtf8Character(const uint8_t* p, const uint8_t* end, uint32_t& codePoint) {
  const size_t n = Utf8SequenceLength(p, end);
  if (n > 0) codePoint = DecodeUtf8(p, n);
  return n;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  while (p < end) {
    const size_t n = Utf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

size_t EncodeUtf8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

uint32_t Windows1252Character(uint8_t byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  const uint32_t c = kWindows1252High[byte - 0x80];
  return c != 0 ? c : kReplacementCharacter;
}

TextReader::TextReader(std::string_view text, NonUtf8 reading)
    : text_(text), utf8_(IsValidUtf8(text)), reading_(reading) {}

bool TextReader::Next(uint32_t& codePoint) {
  if (position_ >= text_.size()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(text_.data()) + position_;
  if (!utf8_) {
    codePoint = NonUtf8Character(*p, reading_);
    ++position_;
    return true;
  }
  // The constructor found the whole text valid, so the length here is at least 1 and a caller's
  // loop moves on. This holds only while the viewed bytes stay unchanged.
  position_ += ReadUtf8Character(p, reinterpret_cast<const uint8_t*>(text_.data()) + text_.size(), codePoint);
  return true;
}

std::string TextAsUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  // A starting size, not a bound: byte 0x80 becomes the three bytes of U+20AC, and append grows
  // the string where needed.
  out.reserve(text.size() * 2);
  char bytes[4];
  for (const char c : text) out.append(bytes, EncodeUtf8(Windows1252Character(static_cast<uint8_t>(c)), bytes));
  return out;
}

size_t CopyTextAsUtf8(std::string_view text, char* out, size_t capacity, NonUtf8 reading) {
  if (capacity == 0) return 0;
  TextReader reader(text, reading);
  size_t n = 0;
  uint32_t c = 0;
  char bytes[4];
  while (reader.Next(c)) {
    const size_t k = EncodeUtf8(c, bytes);
    // One byte is kept for the NUL. With capacity 4, the second of two 2-byte characters no longer
    // fits: 2 + 2 > 3.
    if (n + k > capacity - 1) break;
    for (size_t i = 0; i < k; ++i) out[n++] = bytes[i];
  }
  out[n] = '\0';
  return n;
}

size_t TextPrefixLength(std::string_view text, size_t characters, size_t maxBytes) {
  TextReader reader(text);
  return ReadPrefixLength<uint32_t>(reader, characters, maxBytes);
}

// Looks back for the last byte that is no continuation byte and compares the length it announces
// with the bytes present. A text ending in E2 82 needs 3 and has 2, so the result is 2; with AC
// added it is 0.
size_t IncompleteUtf8Tail(const char* text, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const uint8_t b = p[n - back];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace Penwick
