#pragma once
// The pieces of the WebSocket protocol (RFC 6455) that the channel uses: the
// accept value of the opening handshake, the fields of a client frame head,
// the reader that turns the client's bytes into messages and control frames,
// and the close frames the server ends a conversation with.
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

// Where the client frame reader takes its bytes from: the connection, with
// its time limits, or a piece of memory (tests, the fuzz target).
class FrameByteSource {
 public:
  virtual ~FrameByteSource() = default;
  // Before each frame: whether it begins between two messages (its first
  // byte may wait the idle limit) or inside one.
  virtual void NewFrame(bool betweenMessages) = 0;
  // All n bytes, or false: the peer has gone, a read failed, the time is up
  // or the bytes have run out.
  virtual bool Read(void* out, size_t n) = 0;
};

// Bytes from memory, as they would come from the socket.
class MemoryFrameBytes final : public FrameByteSource {
 public:
  MemoryFrameBytes(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  void NewFrame(bool) override {}
  bool Read(void* out, size_t n) override;
  size_t left() const { return left_; }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Reads the client frames of one channel and gathers their messages in a
// buffer of limit + 1 bytes (the request buffer). Each call reads frames until
// one thing happens that the channel must act on:
//   kMessage  a whole message is in the buffer, NUL-terminated;
//   kPing     the pong to send back is in reply();
//   kPong     nothing to do;
//   kClose    the client's close frame, to send back as it came, is in
//             reply(); the channel ends;
//   kFailure  a protocol fault: the channel ends with a close frame of
//             closeCode() (1002, 1007 or 1009), reason() says which fault;
//   kEnd      the bytes stopped coming: the channel ends with 0x88 0x00.
// The fake client's frames are fixed: 2 head bytes (the mask bit says whether
// the payload is masked), 4 key bytes and 8 payload bytes, each a message.
class ClientFrameReader {
 public:
  enum class Event { kMessage, kPing, kPong, kClose, kFailure, kEnd };
  static constexpr size_t kFakePayload = 8;

  ClientFrameReader(uint8_t* buffer, size_t limit, bool fake) : buffer_(buffer), limit_(limit), fake_(fake) {}

  Event Next(FrameByteSource& source);

  const char* message() const { return reinterpret_cast<const char*>(buffer_); }
  char* message() { return reinterpret_cast<char*>(buffer_); }
  size_t messageLength() const { return messageLength_; }
  uint8_t messageOpcode() const { return messageOpcode_; }
  const uint8_t* reply() const { return control_; }
  size_t replyLength() const { return replyLength_; }
  uint16_t closeCode() const { return closeCode_; }
  const char* reason() const { return reason_; }

 private:
  Event Fail(uint16_t code, const char* why) {
    closeCode_ = code;
    reason_ = why;
    return Event::kFailure;
  }
  Event NextFake(FrameByteSource& source);

  uint8_t* buffer_;
  const size_t limit_;
  const bool fake_;
  size_t used_ = 0;
  bool open_ = false;  // a fragmented message has begun
  uint8_t messageOpcode_ = kOpText;
  size_t messageLength_ = 0;
  // Control answers are built in place: two head bytes, then the payload.
  uint8_t control_[2 + kControlPayloadLimit] = {};
  size_t replyLength_ = 0;
  uint16_t closeCode_ = 0;
  const char* reason_ = "";
};

// A close frame with a status code and no reason: 0x88 0x02 and the code.
inline void CloseFrame(uint16_t code, uint8_t (&out)[4]) {
  out[0] = 0x88;
  out[1] = 0x02;
  out[2] = static_cast<uint8_t>(code >> 8);
  out[3] = static_cast<uint8_t>(code);
}

}  // namespace web
