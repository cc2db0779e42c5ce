#pragma once
// The WebSocket channel: the protocol switch of RFC 6455 and the message
// loop, in which every text or binary message is a request path that the
// server routes as it routes the path of an HTTP request.
//
//     plugins.channel = std::make_shared<web::WebChannel>();
//
// The channel is entered for a request that carries a Sec-WebSocket-Key
// header (upgraded: the switch is sent, replies go out as frames) or whose
// path begins with "FAKEWEBSOCKET" (the fake client: no switch, fixed frames
// of 14 bytes whose 8 payload bytes are the path, replies unframed). A
// request that names another site (Origin, Sec-Fetch-Site) gets 403 instead.
//
// Client frames (upgraded connections) are read as RFC 6455 has them: every
// frame masked, the reserved bits clear, messages in one or more fragments
// (control frames may come between them), control frames unfragmented and at
// most 125 bytes. A fault ends the channel with a close frame that names it:
// 1002 for a protocol error (an unmasked frame, reserved bits, an unknown
// opcode, a continuation without a message, a new message inside a message),
// 1009 for a message that does not fit the request buffer, 1007 for a text
// message that is not UTF-8. A close frame is answered with its own status
// and the channel ends; a ping gets its pong. The peer closing, a read that
// fails and the server's stop end the channel with the close frame 0x88 0x00.
// A frame that has begun must be complete within 10 s, and a channel silent
// for `idleLimitMs` between messages is closed: a slow or silent peer cannot
// keep a worker.
//
// At most HttpServer::kChannelLimit channels are open at once, at most
// HttpServer::kChannelsPerPeer of one address: beyond them the request is
// refused before the switch, with a 503 status page that says which limit
// it met and a Retry-After line (HttpServer::kChannelRetryAfterS seconds),
// so that every client sees a failed opening.
//
// On an upgraded connection only the update and JSON requests (and the
// status pages) have a framed form; any other path is answered with the
// framed 404 page instead of an unframed HTTP reply in the frame stream.
// Control frames are answered without the request mutex. Nothing is written
// to the socket while the mutex is held: an answer waits in the
// connection's rest and goes to the reader once the mutex is let go, before
// the next message is read; a reader that takes nothing of it for the send
// time-out (WebConnection::kSendTimeoutMs) ends the channel and frees its
// place.
#include "web/HttpServer.h"
#include "web/WebSocketFrames.h"

namespace web {

class WebChannel final : public WebSocketChannel {
 public:
  static constexpr int kFrameTimeoutMs = HttpServer::kHeadTimeoutMs;
  static constexpr int kIdleLimitMs = 60'000;
  // The fake client's frame: 2 head bytes, 4 mask bytes, 8 payload bytes.
  static constexpr size_t kFakeFrameSize = 14;
  static constexpr size_t kFakePayload = ClientFrameReader::kFakePayload;

  explicit WebChannel(int idleLimitMs = kIdleLimitMs) : idleLimitMs_(idleLimitMs) {}

  void Run(HttpServer& server, WebConnection& connection, const RequestHead& head) override;

 private:
  const int idleLimitMs_;
};

}  // namespace web
