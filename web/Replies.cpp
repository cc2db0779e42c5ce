/*
 * Picks a content type from a file name's ending and assembles the head of a 200 reply in a
 * caller's fixed buffer, with the optional lines added before the blank line that ends it.
 */
#include "web/Replies.h"

#include <fmt/format.h>

#include <cstring>

namespace web {

namespace {

struct TypeByEnding {
  const char* ending;
  const char* type;
};

// Tried in this order; ".woff" comes before ".woff2" but cannot match it.
constexpr TypeByEnding kTypes[] = {
    {".html", kTypeHtml},
    {".js", kTypeScript},
    {".less", "text/css; charset=UTF-8"},
    {".css", "text/css"},
    {".png", kTypePng},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".ico", kTypeIcon},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".woff", "application/font-woff"},
    {".ttf", "application/octet-stream"},
    {".eot", "application/vnd.ms-fontobject"},
    {".map", "application/x-navimap"},
    {".woff2", "application/font-woff2"},
};

}  // namespace

const char* ContentTypeForName(const char* name) {
  const size_t length = std::strlen(name);
  for (const TypeByEnding& t : kTypes) {
    const size_t n = std::strlen(t.ending);
    // The length test also protects the memcmp, whose start would otherwise lie before the name; a
    // bare ".js" gets null.
    if (length > n && std::memcmp(name + length - n, t.ending, n) == 0) return t.type;
  }
  return nullptr;
}

size_t FormatOkHead(char (&out)[kOkHeadLimit], const char* contentType, bool cacheable, bool gzip) {
  const auto r = fmt::format_to_n(out, kOkHeadLimit - 1, kOkHeadFormat, contentType,
                                  cacheable ? kCacheable : kNotCacheable);
  // r.size is the length the full text would need, not what was written, so it is capped at 319.
  // Later pieces are added whole or not at all, leaving room for the terminator.
  size_t n = r.size < kOkHeadLimit - 1 ? r.size : kOkHeadLimit - 1;
  auto append = [&](const char* text) {
    const size_t t = std::strlen(text);
    if (n + t < kOkHeadLimit) {
      std::memcpy(out + n, text, t);
      n += t;
    }
  };
  if (gzip) append(kGzipLine);
  if (std::strncmp(contentType, "text/html", 9) == 0) append(kNoFramingLines);
  append("\r\n");
  out[n] = '\0';
  return n;
}

}  // namespace web
