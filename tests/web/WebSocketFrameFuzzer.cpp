// Arbitrary bytes from a WebSocket client, through the frame reader the
// channel reads the socket with: frame heads and their length forms, masks,
// fragments with control frames between them, the message buffer's limit
// and the UTF-8 check must stay inside their buffers, and every message
// handed on must fit the buffer and end in NUL.
//
// Input: a set-up byte (bit 0: the fake client's fixed frames; bit 1: a
// buffer of 64 bytes instead of the request buffer's 32 KiB), then the
// client's bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "web/WebConnection.h"
#include "web/WebSocketFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fake = (data[0] & 1) != 0;
  const size_t limit = (data[0] & 2) != 0 ? 64 : web::WebConnection::kRequestLimit;
  static std::vector<uint8_t> buffer(web::WebConnection::kRequestBufferSize);
  web::ClientFrameReader reader(buffer.data(), limit, fake);
  web::MemoryFrameBytes bytes(data + 1, size - 1);
  for (;;) {
    switch (reader.Next(bytes)) {
      case web::ClientFrameReader::Event::kMessage:
        if (reader.messageLength() > limit || reader.message()[reader.messageLength()] != '\0') __builtin_trap();
        continue;
      case web::ClientFrameReader::Event::kPing:
      case web::ClientFrameReader::Event::kClose: {
        // The answer goes back as a frame of its own: a head and the payload.
        const size_t n = reader.replyLength();
        if (n < 2 || n > 2 + web::kControlPayloadLimit || reader.reply()[1] != n - 2) __builtin_trap();
        if (reader.reply()[0] == 0x88) return 0;  // the channel ends with the close
        continue;
      }
      case web::ClientFrameReader::Event::kPong: continue;
      case web::ClientFrameReader::Event::kFailure:
        if (reader.closeCode() != web::kCloseProtocolError && reader.closeCode() != web::kCloseTooBig &&
            reader.closeCode() != web::kCloseInvalidText)
          __builtin_trap();
        return 0;
      case web::ClientFrameReader::Event::kEnd: return 0;
    }
  }
}
