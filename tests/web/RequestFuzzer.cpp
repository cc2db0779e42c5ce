// Arbitrary bytes as a request head and as a white-list text: the head's
// end, the request line, the path with its prefixes, the header lines, the
// path table, the file-name rules and the white-list parser must stay inside
// their buffers whatever arrives.
#include <cstdint>
#include <cstring>
#include <vector>

#include "web/FileRoutes.h"
#include "web/HttpServer.h"
#include "web/Replies.h"
#include "web/RequestHead.h"
#include "web/WebConnection.h"
#include "web/WhiteList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static web::WhiteList list;
  size = std::min(size, web::WebConnection::kRequestLimit);
  // The worker's buffer: the bytes, then a NUL.
  std::vector<char> buffer(web::WebConnection::kRequestBufferSize, '\0');
  std::memcpy(buffer.data(), data, size);

  volatile bool sink = web::HeadComplete(buffer.data(), 0, size);
  sink = web::IsCrossSiteHead(buffer.data(), size);
  web::RequestHead head;
  if (web::ParseRequestHead(buffer.data(), size, head)) {
    int instance = 0;
    const char* path = web::StripInstancePrefix(head.path, instance);
    sink = web::FindRoute(path) == web::Route::kFile;
    sink = web::ContentTypeForName(path) != nullptr;
    sink = web::IsAcceptableName(path);
    sink = web::PathNumber(path) == instance;
  }
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  list.Parse(text.data());
  sink = list.IsWhiteListed(size > 4 ? static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3] : 0);
  (void)sink;
  return 0;
}
