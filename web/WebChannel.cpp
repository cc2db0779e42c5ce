#include "web/WebChannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "core/Logger.h"
#include "web/Replies.h"
#include "web/WebSocketFrames.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// Reads whole frames: the first byte of a frame may wait the idle limit
// between messages (or the frame limit inside a message); once it has come,
// the rest of the frame must arrive within the frame limit.
class ConnectionBytes final : public FrameByteSource {
 public:
  ConnectionBytes(WebConnection& connection, int idleLimitMs) : connection_(connection), idleLimitMs_(idleLimitMs) {}

  // Bytes that came with the opening request: they are read first.
  void Prefill(const char* bytes, size_t n) {
    early_ = reinterpret_cast<const uint8_t*>(bytes);
    earlyLength_ = n;
  }

  void NewFrame(bool betweenMessages) override {
    started_ = false;
    betweenMessages_ = betweenMessages;
  }

  // False when the bytes do not all come: the peer closed, a receive
  // failed, the server stops or the time is up.
  bool Read(void* out, size_t n) override {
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

// Sends what the channel has answered so far, as its reader takes it. False
// when the channel is to end: its reader took nothing for the send time-out
// (its place goes to the next channel), the peer is gone or the server
// stops.
bool SendAnswer(WebConnection& connection) {
  switch (connection.SendRest()) {
    case WebConnection::RestSent::kAll: return true;
    case WebConnection::RestSent::kReaderStalled:
      Penwick::Log(Penwick::kLogInfo, "WebSocket channel from {} closed: its reader took nothing for {} s",
                   connection.socket().Peer().HostText(), WebConnection::kSendTimeoutMs / 1000);
      return false;
    case WebConnection::RestSent::kFailed: return false;
  }
  return false;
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
  if (!upgraded && !fake) return;
  // A channel keeps its worker for its whole life: the last workers stay for
  // requests, and one address's channels leave places for the others.
  const platform::SocketAddress peer = connection.socket().Peer();
  const ChannelPlace place(server, peer.IsIpv4() ? peer.Ipv4Address() : 0);
  if (!place.taken()) {
    Penwick::Log(Penwick::kLogInfo, "WebSocket channel from {} refused: {}", peer.HostText(), place.refusal()->text);
    // Before the switch: a switch followed by "try again later" is an
    // opening and a clean close to a browser's script, which would ask again
    // at once; a refused opening is an error to every client.
    const StatusPage& refusal = *place.refusal();
    connection.SendText(fmt::format(kChannelRefusalFormat, refusal.code, refusal.title,
                                    HttpServer::kChannelRetryAfterS, refusal.text));
    return;
  }
  if (upgraded && head.webSocketVersion >= 0 && head.webSocketVersion != kWebSocketVersion) {
    // The one version this server speaks, as the protocol asks a server to
    // say.
    Penwick::Log(Penwick::kLogInfo, "WebSocket channel from {} refused: version {} is not {}", peer.HostText(),
                 head.webSocketVersion, kWebSocketVersion);
    connection.SendText(kWebSocketVersionRefused);
    return;
  }
  // Answers are made under the request mutex: they wait in the connection's
  // rest until it is let go, and each has gone to the reader before the next
  // message is read.
  connection.SendLater();
  if (upgraded) SendUpgrade(connection, head.webSocketKey);

  // Messages are gathered in the request buffer, over the opening request:
  // the routes get a head without its pointers into it.
  RequestHead channelHead;
  channelHead.fake = head.fake;
  channelHead.crossSite = head.crossSite;
  ClientFrameReader reader(reinterpret_cast<uint8_t*>(connection.requestBuffer()), WebConnection::kRequestLimit, fake);
  ConnectionBytes bytes(connection, idleLimitMs_);
  // Frames sent before the switch came back lie behind the request's head,
  // in the buffer that the messages take over.
  uint8_t early[WebConnection::kRequestLimit];
  const size_t earlyLength = std::min(head.restLength, sizeof early);
  if (earlyLength > 0) {
    std::memcpy(early, head.rest, earlyLength);
    bytes.Prefill(reinterpret_cast<const char*>(early), earlyLength);
  }

  while (SendAnswer(connection)) {
    switch (reader.Next(bytes)) {
      case ClientFrameReader::Event::kEnd: return SendEnd(connection);
      case ClientFrameReader::Event::kFailure: return SendFailure(connection, reader.closeCode(), reader.reason());
      case ClientFrameReader::Event::kClose: connection.Send(reader.reply(), reader.replyLength()); return;
      case ClientFrameReader::Event::kPing: connection.Send(reader.reply(), reader.replyLength()); continue;
      case ClientFrameReader::Event::kPong: continue;
      case ClientFrameReader::Event::kMessage:
        // A NUL inside the message ends the path there.
        if (!RouteMessage(server, connection, channelHead, reader.message(), upgraded, fake)) {
          return SendEnd(connection);
        }
        continue;
    }
  }
}

}  // namespace web
