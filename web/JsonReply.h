#pragma once
// Writing a JSON reply into a worker's reply buffer, and the URL decoding of
// the JSON text a request carries.
//
// Every text inserted into a reply goes through String(): quotes,
// backslashes and control characters are escaped, and a text that is not
// UTF-8 (an older settings file's) is read as Windows-1252 and converted, as
// the program reads every text, so the reply is valid JSON in UTF-8 (a
// WebSocket text frame must carry UTF-8) and gives each text back as it was
// typed, whatever a label, value or key holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/WebConnection.h"

namespace web {

class JsonReply {
 public:
  JsonReply(WebConnection& connection, bool upgraded) : connection_(connection), upgraded_(upgraded) {}

  // Text as it stands (the caller's own ASCII syntax).
  void Raw(std::string_view text) { connection_.AppendReply(upgraded_, text); }
  // A quoted, escaped JSON string.
  void String(std::string_view text);
  // The separator of the next member: nothing before the first, ", " after.
  void Separator() {
    if (!first_) Raw(", ");
    first_ = false;
  }
  // A member that is a bare quoted text: "ERROR_...".
  void ErrorMember(const char* name) {
    Separator();
    String(name);
  }
  // Sends the reply as the request's final reply.
  void Finish() { connection_.FlushReply(upgraded_, true); }

  bool first() const { return first_; }

 private:
  WebConnection& connection_;
  const bool upgraded_;
  bool first_ = true;
};

// Escapes text as the inside of a JSON string into out (no quotes); returns
// the number of bytes written. `utf8`: the text is (part of) a UTF-8 text,
// else each byte is a Windows-1252 character. `out` must hold 6 bytes per
// input byte.
size_t EscapeJson(std::string_view text, char* out, bool utf8);

// Decodes a URL-encoded text in place: '+' is a blank, '%' and two
// characters one byte (each character a hexadecimal digit of either case,
// counting 0 when it is none); a '%' at the very end stays, one with a
// single character behind it gives that character's high half.
void UrlDecodeInPlace(char* text);

}  // namespace web
