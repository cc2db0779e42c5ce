#include "web/WebChannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/Logger.h"
#include "web/Replies.h"
#include "web/Utf8.h"
#include "web/WebSocketFrames.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// Reads whole frames: the first byte of a frame may wait the idle limit
// between messages (or the frame limit inside a message); once it has come,
// the rest of the frame must arrive within the frame limit.
class FrameReader {
 public:
  FrameReader(WebConnection& connection, int idleLimitMs) : connection_(connection), idleLimitMs_(idleLimitMs) {}

  // Bytes that came with the opening request: they are read first.
  void Prefill(const char* bytes, size_t n) {
    early_ = reinterpret_cast<const uint8_t*>(bytes);
    earlyLength_ = n;
  }

  void NewFrame(bool betweenMessages) {
    started_ = false;
    betweenMessages_ = betweenMessages;
  }

  // False when the bytes do not all come: the peer closed, a receive
  // failed, the server stops or the time is up.
  bool Read(void* out, size_t n) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t got = std::min(n, earlyLength_);
    if (got > 0) {
      std::memcpy(bytes, early_, got);
      early_ += got;
      earlyLength_ -= got;
      if (!started_) {
        started_ = true;
        deadline_ = Clock::now() + std::chrono::milliseconds(WebChannel::kFrameTimeoutMs);
      }
    }
    while (got < n) {
      int timeoutMs;
      if (!started_) {
        timeoutMs = betweenMessages_ ? idleLimitMs_ : WebChannel::kFrameTimeoutMs;
      } else {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return false;
        timeoutMs = static_cast<int>(left);
      }
      size_t received = 0;
      if (connection_.Receive(bytes + got, n - got, timeoutMs, received) != WebConnection::Received::Data) {
        return false;
      }
      if (!started_) {
        started_ = true;
        deadline_ = Clock::now() + std::chrono::milliseconds(WebChannel::kFrameTimeoutMs);
      }
      got += received;
    }
    return true;
  }

 private:
  WebConnection& connection_;
  const int idleLimitMs_;
  bool started_ = false;
  bool betweenMessages_ = true;
  Clock::time_point deadline_{};
  const uint8_t* early_ = nullptr;
  size_t earlyLength_ = 0;
};

// The end of a channel without a status: the peer has gone, a read failed or
// the server stops.
void SendEnd(WebConnection& connection) { connection.Send(kWebSocketEnd, sizeof kWebSocketEnd); }

void SendFailure(WebConnection& connection, uint16_t code, const char* why) {
  Penwick::Log(Penwick::kLogTrace, "WebSocket channel from {} closed with {}: {}",
               connection.socket().Peer().HostText(), code, why);
  uint8_t frame[4];
  CloseFrame(code, frame);
  connection.Send(frame, sizeof frame);
}

// One request path from a message. False when the channel is to end after it.
bool RouteMessage(HttpServer& server, WebConnection& connection, const RequestHead& head, char* path,
                  bool upgraded, bool fake) {
  if (upgraded) {
    int instance = 0;
    const Route route = FindRoute(StripInstancePrefix(path, instance));
    if (route != Route::kUpdate && route != Route::kJson && route != Route::kNotFound) {
      // Those replies have no framed form.
      connection.SendStatusPage(true, kPageNotFound);
      return !server.stopping();
    }
  }
  return server.Dispatch(connection, head, path, upgraded, fake);
}

void SendUpgrade(WebConnection& connection, const char* key) {
  char accept[kAcceptKeyLength + 1];
  WebSocketAcceptKey(key, accept);
  char reply[sizeof kUpgradeHead + kAcceptKeyLength + 8];
  size_t n = sizeof kUpgradeHead - 1;
  std::memcpy(reply, kUpgradeHead, n);
  std::memcpy(reply + n, accept, kAcceptKeyLength);
  n += kAcceptKeyLength;
  std::memcpy(reply + n, "\r\n\r\n", 4);
  connection.Send(reply, n + 4);
}

}  // namespace

void WebChannel::Run(HttpServer& server, WebConnection& connection, const RequestHead& head) {
  if (head.crossSite) {
    // A page of another site must not drive the decoder through a channel.
    Penwick::Log(Penwick::kLogInfo, "WebSocket request from {} refused: it names another site",
                 connection.socket().Peer().HostText());
    connection.SendStatusPage(false, kCrossSiteRefused);
    return;
  }
  const bool upgraded = head.webSocketKey != nullptr;
  const bool fake = head.fake;
  if (upgraded) SendUpgrade(connection, head.webSocketKey);
  if (!upgraded && !fake) return;

  // Messages are gathered in the request buffer, over the opening request:
  // the routes get a head without its pointers into it.
  RequestHead channelHead;
  channelHead.fake = head.fake;
  channelHead.crossSite = head.crossSite;
  auto* message = reinterpret_cast<uint8_t*>(connection.requestBuffer());
  const size_t limit = WebConnection::kRequestLimit;
  size_t used = 0;
  bool open = false;
  uint8_t messageOpcode = kOpText;
  FrameReader reader(connection, idleLimitMs_);
  // Frames sent before the switch came back lie behind the request's head,
  // in the buffer that the messages take over.
  uint8_t early[WebConnection::kRequestLimit];
  const size_t earlyLength = std::min(head.restLength, sizeof early);
  if (earlyLength > 0) {
    std::memcpy(early, head.rest, earlyLength);
    reader.Prefill(reinterpret_cast<const char*>(early), earlyLength);
  }

  while (!connection.failed()) {
    reader.NewFrame(!open);
    uint8_t b[2];
    if (!reader.Read(b, 2)) return SendEnd(connection);

    if (fake) {
      // Fixed frames; the mask bit says whether the payload is masked.
      uint8_t key[4];
      if (!reader.Read(key, 4) || !reader.Read(message, kFakePayload)) return SendEnd(connection);
      if ((b[1] & 0x80) != 0) UnmaskPayload(message, kFakePayload, key);
      message[kFakePayload] = 0;
      if (!RouteMessage(server, connection, channelHead, reinterpret_cast<char*>(message), upgraded, fake)) {
        return SendEnd(connection);
      }
      continue;
    }

    const FrameHead frame = FrameHead::Parse(b[0], b[1]);
    uint8_t extended[8];
    if (!reader.Read(extended, frame.ExtendedLengthBytes())) return SendEnd(connection);
    const uint64_t length = FramePayloadLength(frame, extended);
    if (frame.reserved != 0) return SendFailure(connection, kCloseProtocolError, "reserved bits set");
    if (!frame.masked) return SendFailure(connection, kCloseProtocolError, "unmasked client frame");
    if (frame.IsControl()) {
      if (!frame.fin || length > kControlPayloadLimit) {
        return SendFailure(connection, kCloseProtocolError, "fragmented or long control frame");
      }
      if (frame.opcode != kOpClose && frame.opcode != kOpPing && frame.opcode != kOpPong) {
        return SendFailure(connection, kCloseProtocolError, "unknown control opcode");
      }
    } else {
      switch (frame.opcode) {
        case kOpContinuation:
          if (!open) return SendFailure(connection, kCloseProtocolError, "continuation without a message");
          break;
        case kOpText:
        case kOpBinary:
          if (open) return SendFailure(connection, kCloseProtocolError, "new message inside a message");
          messageOpcode = frame.opcode;
          break;
        default: return SendFailure(connection, kCloseProtocolError, "unknown opcode");
      }
      // Refused before its payload is read: it could never fit.
      if (length > limit - used) return SendFailure(connection, kCloseTooBig, "message larger than the buffer");
    }
    uint8_t key[4];
    if (!reader.Read(key, 4)) return SendEnd(connection);

    if (frame.IsControl()) {
      // Answers are built in place: two head bytes, then the payload.
      uint8_t control[2 + kControlPayloadLimit];
      const size_t n = static_cast<size_t>(length);
      if (!reader.Read(control + 2, n)) return SendEnd(connection);
      UnmaskPayload(control + 2, n, key);
      control[1] = static_cast<uint8_t>(n);
      switch (frame.opcode) {
        case kOpClose:
          if (n == 1) return SendFailure(connection, kCloseProtocolError, "close frame of one byte");
          control[0] = 0x88;  // the client's status comes back
          connection.Send(control, 2 + n);
          return;
        case kOpPing:
          control[0] = static_cast<uint8_t>((b[0] & 0xF0) | kOpPong);
          connection.Send(control, 2 + n);
          continue;
        default: continue;  // a pong
      }
    }

    const size_t n = static_cast<size_t>(length);
    if (!reader.Read(message + used, n)) return SendEnd(connection);
    UnmaskPayload(message + used, n, key);
    used += n;
    open = !frame.fin;
    if (open) continue;

    message[used] = 0;
    if (messageOpcode == kOpText &&
        !IsValidUtf8(std::string_view(reinterpret_cast<const char*>(message), used))) {
      return SendFailure(connection, kCloseInvalidText, "text message not UTF-8");
    }
    used = 0;
    // A NUL inside the message ends the path there.
    if (!RouteMessage(server, connection, channelHead, reinterpret_cast<char*>(message), upgraded, fake)) {
      return SendEnd(connection);
    }
  }
}

}  // namespace web
