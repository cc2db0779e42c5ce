#pragma once
// The JSON set request and its status reply: "/json" + session + "/" + a
// URL-encoded text such as
//
//     {"11095":{"new_value":"1"},"11096":{}}
//
// Each member names a parameter id and holds a member object whose keys are
// "new_value" (the new value as a quoted text) and "forced" (no effect). The
// reply is one object with a status member per named parameter, in request
// order, showing the parameter after the new value was applied:
//
//     { "11095": { "enabled": "1", "active": "1", "value": "1", "text": "Switch: YES" }, ... }
//
// The text is read by a small scanner (braces counted, quoted texts taken in
// place, their JSON escapes turned into the characters they stand for); faults are answered inside the reply by bare error
// members ("ERROR_TOO_MANY_OPENING_BRACKETS" ...), which make the reply no
// longer strict JSON, and end the scan. Every text in the reply is escaped
// (JsonReply), a password's value is never sent, and every button press and
// every clearing of the error list needs the client's write right. A
// parameter the client may not see (by its rights, or another client's own)
// is answered with its head alone: no value, no text, no press.
#include <cstdint>

#include "params/ParamRegistry.h"
#include "web/JsonReply.h"

namespace web {

class WebModel;

class JsonSetRequest {
 public:
  static constexpr int kDepthLimit = 8;
  static constexpr int kPairs = 8;

  JsonSetRequest(WebModel& model, ParamRegistry& params, JsonReply& reply, int32_t client)
      : model_(model), params_(params), reply_(reply), client_(client) {}

  // Scans the decoded text (changed in place), applies the new values and
  // appends the members and the closing " }\n"; the caller has appended
  // "{ " and sends the reply.
  void Run(char* text);

  // The parameter of an id, after a graph's display refresh for the client;
  // null (with the "ERROR_UNKNOWN_ID" member appended) when there is none.
  Param* FindParam(int32_t id);
  // Applies a new value text by the parameter's kind, when the client may
  // write it.
  void ApplyNewValue(Param& param, const char* text);
  // Presses a button the client may write, then appends the status member.
  void WriteStatusMember(Param& param);

 private:
  struct Pair {
    const char* key;
    const char* value;
    bool valueNamesNul;  // the value's text holds a \u0000: no text can take it
  };
  // A member object has closed; false when the scan ends at once.
  bool AnswerMember(const char* id, const Pair (&pairs)[kPairs], bool& stop);
  // The common head of a status member: "id": { "enabled": "e", "active": "a"
  void MemberHead(int32_t id, bool enabled, bool active);

  WebModel& model_;
  ParamRegistry& params_;
  JsonReply& reply_;
  const int32_t client_;
};

// Takes the quoted text that begins at `start` (behind its opening quote)
// in place: JSON's escapes (\" \\ \/ \b \f \n \r \t and \u with four
// hexadecimal digits, a surrogate pair as one character, written in UTF-8)
// become the characters they stand for and the text is ended with NUL.
// Returns the position of the closing quote, null when the text ends
// before one. A \u of half a surrogate pair without the other half is the
// replacement character U+FFFD. An escape JSON does not know, and a \u
// that names NUL, stays as it is written; a \u that names NUL sets
// *namesNul, so that the caller can refuse the text (no text holds a NUL).
char* TakeQuotedText(char* start, bool* namesNul = nullptr);

}  // namespace web
