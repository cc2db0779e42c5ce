#include "web/ScriptEscape.h"

#include <cstring>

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
  size_t n = 0;
  for (const char* p = source; *p != '\0' && n < capacity - 2; ++p) {
    if (const char* e = ScriptEscape(*p)) {
      out[n++] = e[0];
      out[n++] = e[1];
    } else {
      out[n++] = *p;
    }
  }
  out[n] = '\0';
  return n;
}

size_t EscapeMarkupText(const char* source, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t n = 0;
  for (const char* p = source; *p != '\0'; ++p) {
    const char* e = MarkupEscape(*p);
    const size_t len = e != nullptr ? std::strlen(e) : 1;
    if (n + len > capacity - 1) break;
    if (e != nullptr) {
      std::memcpy(out + n, e, len);
    } else {
      out[n] = *p;
    }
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
  buffer[n] = '\0';
  return n;
}

void SplitLabel(const char* label, char* caption, size_t captionLimit, char* value, size_t valueLimit, bool dropBars) {
  size_t c = 0;
  size_t v = 0;
  const char* p = label;
  for (; *p != '\0' && *p != '|'; ++p) {
    if (c < captionLimit) caption[c++] = *p;
  }
  if (*p == '|') {
    for (++p; *p != '\0'; ++p) {
      if ((*p != '|' || !dropBars) && v < valueLimit) value[v++] = *p;
    }
  }
  caption[c] = '\0';
  value[v] = '\0';
}

}  // namespace web
