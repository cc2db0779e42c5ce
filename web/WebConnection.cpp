#include "web/WebConnection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace web {

namespace {
// Receives wait in slices this long, so that the stop flag is seen.
constexpr int kReceiveSliceMs = 100;
}  // namespace

size_t WriteFrameHead(uint8_t* payload, uint8_t firstByte, uint64_t payloadLength) {
  uint8_t head[10];
  size_t n = 0;
  head[n++] = firstByte;
  if (payloadLength < 126) {
    head[n++] = static_cast<uint8_t>(payloadLength);
  } else if (payloadLength <= 0xffff) {
    head[n++] = 126;
    head[n++] = static_cast<uint8_t>(payloadLength >> 8);
    head[n++] = static_cast<uint8_t>(payloadLength);
  } else {
    head[n++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[n++] = static_cast<uint8_t>(payloadLength >> shift);
  }
  std::memcpy(payload - n, head, n);
  return n;
}

WebConnection::WebConnection(int slot, const std::atomic<bool>& stop)
    : slot_(slot),
      stop_(stop),
      request_(new char[kRequestBufferSize]()),
      reply_(new uint8_t[kReplyBufferSize]()) {}

void WebConnection::Attach(platform::TcpConnection&& connection) {
  socket_ = std::move(connection);
  failed_ = false;
  ResetReply();
}

bool WebConnection::Send(const void* data, size_t size) {
  if (failed_ || !socket_.IsOpen()) return false;
  if (size == 0) return true;
  if (!socket_.SendAll(data, size)) failed_ = true;
  return !failed_;
}

WebConnection::Received WebConnection::Receive(void* buffer, size_t size, int timeoutMs, size_t& received) {
  received = 0;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (stopping()) return Received::Stopped;
    int slice = kReceiveSliceMs;
    if (timeoutMs >= 0) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      slice = static_cast<int>(std::clamp<int64_t>(timeoutMs - elapsed, 0, kReceiveSliceMs));
    }
    switch (socket_.Receive(buffer, size, slice, received)) {
      case platform::TcpConnection::ReceiveResult::Data: return Received::Data;
      case platform::TcpConnection::ReceiveResult::TimedOut:
        // Bytes already waiting are always taken, even with no time left.
        if (timeoutMs >= 0 && slice < kReceiveSliceMs) return Received::TimedOut;
        break;
      case platform::TcpConnection::ReceiveResult::Closed:
      case platform::TcpConnection::ReceiveResult::Error: return Received::Closed;
    }
  }
}

void WebConnection::AppendReply(bool upgraded, const char* text, size_t length) {
  // Longer texts than the buffer holds behind its headroom are cut.
  length = std::min<size_t>(length, kReplyBufferSize - kReplyHeadroom);
  if (static_cast<size_t>(replyLength_) + length >= static_cast<size_t>(kReplyFlushAt)) {
    FlushReply(upgraded, false);
  }
  std::memcpy(reply_.get() + replyLength_, text, length);
  replyLength_ += static_cast<int>(length);
}

void WebConnection::FlushReply(bool upgraded, bool final) {
  uint8_t* payload = reply_.get() + kReplyHeadroom;
  const size_t size = static_cast<size_t>(replyLength_ - kReplyHeadroom);
  if (!upgraded) {
    Send(payload, size);
  } else {
    const uint8_t opcode = messageOpen_ ? 0x00 : 0x01;
    const size_t head = WriteFrameHead(payload, static_cast<uint8_t>((final ? 0x80 : 0x00) | opcode), size);
    Send(payload - head, head + size);
    messageOpen_ = !final;
  }
  replyLength_ = kReplyHeadroom;
}

void WebConnection::SendBinaryReply(bool upgraded, uint8_t* data, size_t length, bool final, uint16_t status) {
  if (!upgraded) {
    Send(data, length);
    return;
  }
  uint8_t* payload = data;
  size_t size = length;
  if (!messageOpen_) {
    payload -= 2;
    payload[0] = static_cast<uint8_t>(status >> 8);
    payload[1] = static_cast<uint8_t>(status);
    size += 2;
  }
  const uint8_t opcode = messageOpen_ ? 0x00 : 0x02;
  const size_t head = WriteFrameHead(payload, static_cast<uint8_t>((final ? 0x80 : 0x00) | opcode), size);
  Send(payload - head, head + size);
  messageOpen_ = !final;
}

void WebConnection::SendStatusPage(bool upgraded, int code, const char* title, const char* text, const char* lines) {
  if (!upgraded) {
    char line[kStatusLineLimit];
    const auto r = fmt::format_to_n(line, sizeof line - 1, kStatusLineFormat, code, title);
    Send(line, r.size < sizeof line ? r.size : sizeof line - 1);
    if (*lines != '\0') SendText(lines);
    SendText(kStatusPageHead);
    SendText(text);
    return;
  }
  // The texts are short fixed texts: room for the status word and a frame
  // head in front, the text and its NUL behind.
  const size_t textLength = std::min<size_t>(std::strlen(text), 65534);
  uint8_t* payload = reply_.get() + kReplyHeadroom;
  std::memcpy(payload, text, textLength);
  payload[textLength] = 0;
  size_t size = textLength + (textLength & 1);
  if (!messageOpen_) {
    payload -= 2;
    payload[0] = static_cast<uint8_t>(code >> 8);
    payload[1] = static_cast<uint8_t>(code);
    size += 2;
  }
  const size_t head = WriteFrameHead(payload, messageOpen_ ? 0x80 : 0x82, size);
  messageOpen_ = false;
  Send(payload - head, head + size);
}

void WebConnection::SendOkHead(const char* contentType, bool cacheable, bool gzip) {
  char head[kOkHeadLimit];
  Send(head, FormatOkHead(head, contentType, cacheable, gzip));
}

}  // namespace web
