/*
 * Turns texts into forms that can stand inside quoted strings of scripts and pages, each within a
 * fixed output size. The two escape functions decode the source character by character, look up an
 * escape for ASCII and write the rest as UTF-8, so no character is cut. Help texts and labels are
 * handled byte by byte, without decoding.
 */
#include "web/ScriptEscape.h"

#include <cstring>

#include "core/TextEncoding.h"

namespace web {

namespace {

// The script escape of a byte, or null for a byte copied as it is.
const char* ScriptEscape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

const char* MarkupEscape(char c) {
  switch (c) {
    case '"': return "&#34;";
    case '\'': return "&#39;";
    case '\\': return "&#92;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    // Line breaks get a script escape, not a reference, because a raw one would end the quoted
    // string before any markup is read.
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

}  // namespace

size_t EscapeScriptString(const char* source, char* out, size_t capacity) {
  if (capacity <= 2) {
    if (capacity > 0) out[0] = '\0';
    return 0;
  }
  Penwick::TextReader reader(source);
  size_t n = 0;
  uint32_t c = 0;
  char bytes[4];
  while (n < capacity - 2 && reader.Next(c)) {
    // The range check comes before the cast: U+0122 cut to one byte would be 0x22, a double quote.
    const char* e = c < 0x80 ? ScriptEscape(static_cast<char>(c)) : nullptr;
    if (e != nullptr) {
      out[n++] = e[0];
      out[n++] = e[1];
      continue;
    }
    const size_t k = Penwick::EncodeUtf8(c, bytes);
    // With capacity 8 and n at 5, an escape pair still fits before the NUL at index 7, but a
    // three-byte character stops here.
    if (n + k > capacity - 1) break;
    std::memcpy(out + n, bytes, k);
    n += k;
  }
  out[n] = '\0';
  return n;
}

size_t EscapeMarkupText(const char* source, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  Penwick::TextReader reader(source);
  size_t n = 0;
  uint32_t c = 0;
  char bytes[4];
  while (reader.Next(c)) {
    const char* e = c < 0x80 ? MarkupEscape(static_cast<char>(c)) : nullptr;
    const size_t len = e != nullptr ? std::strlen(e) : Penwick::EncodeUtf8(c, bytes);
    if (n + len > capacity - 1) break;
    std::memcpy(out + n, e != nullptr ? e : bytes, len);
    n += len;
  }
  out[n] = '\0';
  return n;
}

size_t AppendHelpText(char* buffer, size_t length, size_t capacity, const char* text) {
  if (capacity < 3) return length;
  size_t n = length;
  for (const char* p = text; *p != '\0' && n < capacity - 2; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\r' || c == '"' || c == '\\') {
      buffer[n++] = '\\';
      buffer[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
    } else {
      buffer[n++] = c;
    }
  }
  // Written even when nothing was appended, so the length passed in must be below the capacity.
  buffer[n] = '\0';
  return n;
}

void SplitLabel(const char* label, char* caption, size_t captionLimit, char* value, size_t valueLimit, bool dropBars) {
  size_t c = 0;
  size_t v = 0;
  const char* p = label;
  for (; *p != '\0' && *p != '|'; ++p) {
    // Characters over the limit are skipped but the scan goes on, so the bar is still found behind
    // a long caption.
    if (c < captionLimit) caption[c++] = *p;
  }
  if (*p == '|') {
    for (++p; *p != '\0'; ++p) {
      // For "A|1|2" the value is "1|2", or "12" with dropBars.
      if ((*p != '|' || !dropBars) && v < valueLimit) value[v++] = *p;
    }
  }
  caption[c] = '\0';
  value[v] = '\0';
}

}  // namespace web
