#include "web/WebSocketFrames.h"

#include "web/Utf8.h"

#include <cryptopp/base64.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>

namespace web {

namespace {

// The close codes an endpoint may send: those the protocol defines for it
// (not 1004, 1005 and 1006, which are never sent) and the ranges of
// libraries and applications.
bool ValidCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

void WebSocketAcceptKey(const char* key, char (&out)[kAcceptKeyLength + 1]) {
  char joined[128];
  const size_t keyLength = std::min(std::strlen(key), sizeof joined - 1);
  std::memcpy(joined, key, keyLength);
  const size_t guidLength = std::min(sizeof kWebSocketGuid - 1, sizeof joined - 1 - keyLength);
  std::memcpy(joined + keyLength, kWebSocketGuid, guidLength);
  const size_t length = keyLength + guidLength;

  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1 sha;
  sha.Update(reinterpret_cast<const CryptoPP::byte*>(joined), length);
  sha.Final(digest);

  CryptoPP::Base64Encoder encoder;
  encoder.Put(digest, sizeof digest);
  encoder.MessageEnd();
  char text[64] = {};
  const size_t available = static_cast<size_t>(std::min<CryptoPP::lword>(encoder.MaxRetrievable(), sizeof text));
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(text), available);
  // The encoder ends its text with a line break.
  size_t n = 0;
  while (n < available && n < kAcceptKeyLength && text[n] != '\n') {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
}

uint64_t FramePayloadLength(const FrameHead& head, const uint8_t* extended) {
  const size_t bytes = head.ExtendedLengthBytes();
  if (bytes == 0) return head.lengthCode;
  uint64_t length = 0;
  for (size_t i = 0; i < bytes; ++i) length = (length << 8) | extended[i];
  return length;
}

void UnmaskPayload(uint8_t* payload, size_t length, const uint8_t (&key)[4]) {
  for (size_t i = 0; i < length; ++i) payload[i] ^= key[i & 3];
}

bool MemoryFrameBytes::Read(void* out, size_t n) {
  if (n > left_) return false;
  if (n > 0) std::memcpy(out, data_, n);
  data_ += n;
  left_ -= n;
  return true;
}

ClientFrameReader::Event ClientFrameReader::NextFake(FrameByteSource& source) {
  source.NewFrame(true);
  uint8_t b[2];
  uint8_t key[4];
  if (!source.Read(b, 2) || !source.Read(key, 4) || !source.Read(buffer_, kFakePayload)) return Event::kEnd;
  if ((b[1] & 0x80) != 0) UnmaskPayload(buffer_, kFakePayload, key);
  buffer_[kFakePayload] = 0;
  messageLength_ = kFakePayload;
  messageOpcode_ = kOpText;
  return Event::kMessage;
}

ClientFrameReader::Event ClientFrameReader::Next(FrameByteSource& source) {
  if (fake_) return NextFake(source);
  for (;;) {
    source.NewFrame(!open_);
    uint8_t b[2];
    if (!source.Read(b, 2)) return Event::kEnd;
    const FrameHead frame = FrameHead::Parse(b[0], b[1]);
    uint8_t extended[8];
    if (!source.Read(extended, frame.ExtendedLengthBytes())) return Event::kEnd;
    const uint64_t length = FramePayloadLength(frame, extended);
    if (frame.reserved != 0) return Fail(kCloseProtocolError, "reserved bits set");
    if (!frame.masked) return Fail(kCloseProtocolError, "unmasked client frame");
    if (frame.IsControl()) {
      if (!frame.fin || length > kControlPayloadLimit) return Fail(kCloseProtocolError, "fragmented or long control frame");
      if (frame.opcode != kOpClose && frame.opcode != kOpPing && frame.opcode != kOpPong) {
        return Fail(kCloseProtocolError, "unknown control opcode");
      }
    } else {
      switch (frame.opcode) {
        case kOpContinuation:
          if (!open_) return Fail(kCloseProtocolError, "continuation without a message");
          break;
        case kOpText:
        case kOpBinary:
          if (open_) return Fail(kCloseProtocolError, "new message inside a message");
          messageOpcode_ = frame.opcode;
          break;
        default: return Fail(kCloseProtocolError, "unknown opcode");
      }
      // Refused before its payload is read: it could never fit.
      if (length > limit_ - used_) return Fail(kCloseTooBig, "message larger than the buffer");
    }
    uint8_t key[4];
    if (!source.Read(key, 4)) return Event::kEnd;

    if (frame.IsControl()) {
      const size_t n = static_cast<size_t>(length);
      if (!source.Read(control_ + 2, n)) return Event::kEnd;
      UnmaskPayload(control_ + 2, n, key);
      control_[1] = static_cast<uint8_t>(n);
      replyLength_ = 2 + n;
      switch (frame.opcode) {
        case kOpClose:
          if (n == 1) return Fail(kCloseProtocolError, "close frame of one byte");
          if (n >= 2 && !ValidCloseCode(static_cast<uint16_t>(control_[2] << 8 | control_[3]))) {
            return Fail(kCloseProtocolError, "close code that may not be sent");
          }
          control_[0] = 0x88;  // the client's status comes back
          return Event::kClose;
        case kOpPing: control_[0] = static_cast<uint8_t>((b[0] & 0xF0) | kOpPong); return Event::kPing;
        default: return Event::kPong;
      }
    }

    const size_t n = static_cast<size_t>(length);
    if (!source.Read(buffer_ + used_, n)) return Event::kEnd;
    UnmaskPayload(buffer_ + used_, n, key);
    used_ += n;
    open_ = !frame.fin;
    if (open_) continue;

    buffer_[used_] = 0;
    messageLength_ = used_;
    used_ = 0;
    if (messageOpcode_ == kOpText && !IsValidUtf8(std::string_view(message(), messageLength_))) {
      return Fail(kCloseInvalidText, "text message not UTF-8");
    }
    return Event::kMessage;
  }
}

}  // namespace web
