#include "web/WebConnection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/Logger.h"

namespace web {

namespace {
// Receives wait in slices this long, so that the stop flag is seen.
constexpr int kReceiveSliceMs = 100;
// What a worker sends of a source at most before the listener goes on with
// it: a reader that takes it as fast as it comes has the rest from the
// listener, and many requests of a long file cost the workers little.
constexpr size_t kSourceBudget = size_t{64} << 10;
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
  later_ = false;
  rest_.Clear();
  ResetReply();
}

bool WebConnection::SendNow(const char*& data, size_t& size) {
  while (size > 0) {
    const ssize_t n = ::send(socket_.Fd(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

template <typename More>
WebConnection::RestSent WebConnection::SendRestWhile(More more) {
  auto lastTaken = std::chrono::steady_clock::now();
  while (!rest_.empty() && more()) {
    if (stopping()) return RestSent::kFailed;
    pollfd polled{socket_.Fd(), POLLOUT, 0};
    const int ready = ::poll(&polled, 1, kReceiveSliceMs);
    if (ready < 0 && errno != EINTR) return RestSent::kFailed;
    size_t sent = 0;
    if (ready > 0 && rest_.SendSome(socket_.Fd(), ReplyRest::kCopiedLimit, sent) == ReplyRest::Sent::kFailed) {
      return RestSent::kFailed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (sent > 0) lastTaken = now;
    if (now - lastTaken >= std::chrono::milliseconds(kSendTimeoutMs)) return RestSent::kReaderStalled;
  }
  return RestSent::kAll;
}

bool WebConnection::RoomInRest(size_t size) {
  return SendRestWhile([&] { return rest_.copied() + size > ReplyRest::kCopiedLimit; }) == RestSent::kAll;
}

WebConnection::RestSent WebConnection::SendRest() {
  if (failed_ || !socket_.IsOpen()) return RestSent::kFailed;
  const RestSent sent = SendRestWhile([] { return true; });
  if (sent != RestSent::kAll) Fail();
  return sent;
}

void WebConnection::Fail() {
  failed_ = true;
  rest_.Clear();
}

bool WebConnection::Send(const void* data, size_t size) {
  if (failed_ || !socket_.IsOpen()) return false;
  if (size == 0) return true;
  if (later_) {
    if (rest_.copied() + size > kChannelRestLimit) {
      Penwick::Log(Penwick::kLogWarning, "WebSocket channel from {} closed: an answer of more than {} bytes",
                   socket_.Peer().HostText(), kChannelRestLimit);
      Fail();
      return false;
    }
    rest_.Copy(data, size);
    return true;
  }
  const char* bytes = static_cast<const char*>(data);
  while (true) {
    // Behind what waits already, never past it.
    if (rest_.empty() && !SendNow(bytes, size)) break;
    if (size == 0) return true;
    if (rest_.copied() + size <= ReplyRest::kCopiedLimit) {
      rest_.Copy(bytes, size);
      return true;
    }
    if (rest_.empty()) {
      // More than the rest may hold at once: its first part waits there.
      rest_.Copy(bytes, ReplyRest::kCopiedLimit);
      bytes += ReplyRest::kCopiedLimit;
      size -= ReplyRest::kCopiedLimit;
    }
    if (!RoomInRest(size)) break;
  }
  Fail();
  return false;
}

bool WebConnection::SendKept(const void* data, size_t size) {
  if (failed_ || !socket_.IsOpen()) return false;
  const char* bytes = static_cast<const char*>(data);
  if (!later_ && rest_.empty() && !SendNow(bytes, size)) {
    Fail();
    return false;
  }
  rest_.Keep(bytes, size);
  return true;
}

void WebConnection::SendSource(std::unique_ptr<ReplySource> source) {
  if (failed_ || !socket_.IsOpen() || !source) return;
  const bool first = rest_.empty();
  rest_.Add(std::move(source));
  if (!first || later_) return;
  // What the socket takes at once goes now; a reader that takes it as fast
  // as it comes still has the worker for a while, one that takes its time
  // is served from the listener.
  size_t sent = 0;
  if (rest_.SendSome(socket_.Fd(), kSourceBudget, sent) == ReplyRest::Sent::kFailed) Fail();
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
