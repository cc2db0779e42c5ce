#include "web/JsonReply.h"

#include <algorithm>

#include "web/Utf8.h"

namespace web {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

size_t EscapeJson(std::string_view text, char* out, bool utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  char* o = out;
  while (p < end) {
    const uint8_t b = *p;
    if (b >= 0x80) {
      const size_t n = utf8 ? Utf8SequenceLength(p, end) : 0;
      if (n > 0) {
        o = std::copy(p, p + n, o);
        p += n;
      } else {
        o += EncodeUtf8(Penwick::Windows1252Character(b), o);
        ++p;
      }
      continue;
    }
    ++p;
    switch (b) {
      case '"': *o++ = '\\', *o++ = '"'; continue;
      case '\\': *o++ = '\\', *o++ = '\\'; continue;
      case '\n': *o++ = '\\', *o++ = 'n'; continue;
      case '\r': *o++ = '\\', *o++ = 'r'; continue;
      case '\t': *o++ = '\\', *o++ = 't'; continue;
      default: break;
    }
    if (b < 0x20) {
      *o++ = '\\', *o++ = 'u', *o++ = '0', *o++ = '0';
      *o++ = kHex[b >> 4];
      *o++ = kHex[b & 15];
    } else {
      *o++ = static_cast<char>(b);
    }
  }
  return static_cast<size_t>(o - out);
}

void JsonReply::String(std::string_view text) {
  Raw("\"");
  // In pieces, so that no text is too long for the scratch area; whether
  // the text is UTF-8 is decided for the whole of it.
  const bool utf8 = IsValidUtf8(text);
  char escaped[6 * 256];
  while (!text.empty()) {
    size_t n = std::min<size_t>(text.size(), 256);
    // A UTF-8 sequence is not split between two pieces.
    for (size_t back = 0; utf8 && n < text.size() && back < 3 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80; ++back) {
      --n;
    }
    Raw(std::string_view(escaped, EscapeJson(text.substr(0, n), escaped, utf8)));
    text.remove_prefix(n);
  }
  Raw("\"");
}

void UrlDecodeInPlace(char* text) {
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '+') {
      *out++ = ' ';
    } else if (*p != '%') {
      *out++ = *p;
    } else if (p[1] == '\0') {
      *out++ = '%';
    } else if (p[2] == '\0') {
      *out++ = static_cast<char>(16 * HexValue(p[1]));
      break;
    } else {
      *out++ = static_cast<char>(16 * HexValue(p[1]) + HexValue(p[2]));
      p += 2;
    }
  }
  *out = '\0';
}

}  // namespace web
