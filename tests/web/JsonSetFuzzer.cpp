// Arbitrary JSON set requests against the program's parameter tree: the
// URL decoding, the scanner with its nesting and pair limits, the quoted
// texts and their escapes, the ids, and every parameter's new-value text
// (numbers, choices, texts, buttons) must stay inside their buffers and
// leave the parameters in range, whatever a client sends.
//
// Input: a byte choosing the client (0 to 30, with its access rights), then
// the text as it follows "/json<session>/" in the request path.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/model/ProgramTree.h"
#include "tests/support/FuzzInput.h"
#include "tests/support/WebTestSupport.h"
#include "web/JsonReply.h"
#include "web/JsonRequest.h"
#include "web/WebConnection.h"

namespace {

struct Target {
  Target() { web.SetReady(true); }
  ProgramTree program;
  webtest::FakeWebModel web;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Buttons that save settings or write files do so in a folder of the run.
  testsupport::fuzz::UseTemporaryProfile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target* target = new Target;
  if (size == 0) return 0;
  const int32_t client = data[0] % 31;
  size = std::min(size - 1, web::WebConnection::kRequestLimit);
  std::vector<char> text(data + 1, data + 1 + size);
  text.push_back('\0');
  // One connection for the run, as a worker keeps its own (its reply buffer
  // is half a megabyte).
  static std::atomic<bool> stop{false};
  static web::WebConnection& connection = *new web::WebConnection(0, stop);
  connection.ResetReply();
  web::JsonReply reply(connection, false);
  reply.Raw("{ ");
  web::UrlDecodeInPlace(text.data());
  web::JsonSetRequest(target->web, *target->program.tree, reply, client).Run(text.data());
  if (connection.replyLength() < web::WebConnection::kReplyHeadroom) __builtin_trap();
  return 0;
}
