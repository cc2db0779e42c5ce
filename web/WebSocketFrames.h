#pragma once
// The pieces of the WebSocket protocol (RFC 6455) that the channel uses: the
// accept value of the opening handshake, the fields of a client frame head,
// the close frames the server ends a conversation with, and the UTF-8 checks
// of text messages.
#include <cstddef>
#include <cstdint>

namespace web {

// The GUID that the accept value joins to the client's key.
inline constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr size_t kAcceptKeyLength = 28;

// The accept value for a Sec-WebSocket-Key value: the Base64 text of the SHA-1
// digest of the key joined to the GUID (the joined text cut to 127
// characters). Writes 28 characters and a NUL.
void WebSocketAcceptKey(const char* key, char (&out)[kAcceptKeyLength + 1]);

// Opcodes.
enum WebSocketOpcode : uint8_t {
  kOpContinuation = 0x0,
  kOpText = 0x1,
  kOpBinary = 0x2,
  kOpClose = 0x8,
  kOpPing = 0x9,
  kOpPong = 0xA,
};

// Status codes of the close frames the server sends.
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseInvalidText = 1007;
inline constexpr uint16_t kCloseTooBig = 1009;

// The longest payload of a control frame.
inline constexpr size_t kControlPayloadLimit = 125;

// The first two bytes of a client frame, and what follows them.
struct FrameHead {
  bool fin = false;
  uint8_t reserved = 0;  // the three RSV bits, in place (0x70)
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t lengthCode = 0;  // 0..125 the length itself, 126 and 127 the longer forms

  static FrameHead Parse(uint8_t b0, uint8_t b1) {
    FrameHead h;
    h.fin = (b0 & 0x80) != 0;
    h.reserved = static_cast<uint8_t>(b0 & 0x70);
    h.opcode = static_cast<uint8_t>(b0 & 0x0F);
    h.masked = (b1 & 0x80) != 0;
    h.lengthCode = static_cast<uint8_t>(b1 & 0x7F);
    return h;
  }
  bool IsControl() const { return (opcode & 0x08) != 0; }
  // Bytes of the extended length behind the two head bytes: 0, 2 or 8.
  size_t ExtendedLengthBytes() const { return lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0; }
};

// The payload length of a frame from its length code and the extended length
// bytes (big-endian) that follow the head.
uint64_t FramePayloadLength(const FrameHead& head, const uint8_t* extended);

// XORs the payload with the masking key, starting at key byte 0.
void UnmaskPayload(uint8_t* payload, size_t length, const uint8_t (&key)[4]);

// A close frame with a status code and no reason: 0x88 0x02 and the code.
inline void CloseFrame(uint16_t code, uint8_t (&out)[4]) {
  out[0] = 0x88;
  out[1] = 0x02;
  out[2] = static_cast<uint8_t>(code >> 8);
  out[3] = static_cast<uint8_t>(code);
}

}  // namespace web
