#pragma once
// The connection a web worker serves, with the worker's own buffers.
//
// Each of the server's ten workers owns one WebConnection for its life; the
// listener hands it a socket with the request head it has gathered, in
// requestBuffer(), and the worker answers and hands the connection back.
// The buffers are made at construction; only what a reader has not taken yet
// is copied, into the connection's rest (below).
//
// Sending: a worker never waits for a reader that takes its time. Each send
// gives the socket what it takes at once; what it does not take waits, in
// order, in the connection's rest (ReplyRest.h), which the listener sends on
// once the worker has answered (HttpServer.h). A reply that would copy more
// than ReplyRest::kCopiedLimit into the rest waits for its reader to take
// some first, under the send time-out. Sends never raise a signal (a
// vanished peer is an error). After the first failed send nothing more is
// sent on the connection: the peer is gone or stuck, and the worker
// finishes its reply without it. A WebSocket channel, whose answers are made
// under the request mutex like any other, writes nothing to its socket
// there: its sends only fill the rest (at most kChannelRestLimit copied
// bytes), and the channel sends it on itself once the mutex is let go
// (SendRest), waiting for its reader under the send time-out; its next
// message is read only once its reader has the answer, so a reader that
// takes its time holds up its own requests and nobody else's.
//
// The reply buffer collects a reply (JSON text) in front of which a
// WebSocket frame head can be written without moving it: its first
// kReplyHeadroom bytes stay free and replyLength() counts them, so
// kReplyHeadroom means empty.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/Socket.h"
#include "web/Replies.h"
#include "web/ReplyRest.h"

namespace web {

// Writes a WebSocket frame head (RFC 6455, server side: never masked) so that
// it ends right before `payload`: the first byte, then the length in 7, 16 or
// 64 bits. Returns the head's length (2, 4 or 10); the caller leaves that
// much writable room in front of the payload.
size_t WriteFrameHead(uint8_t* payload, uint8_t firstByte, uint64_t payloadLength);

class WebConnection {
 public:
  static constexpr size_t kRequestLimit = 32768;       // bytes of a request head
  static constexpr size_t kRequestBufferSize = 32896;  // with room for the NUL
  static constexpr int kReplyBufferSize = 526336;
  static constexpr int kReplyHeadroom = 18;
  static constexpr int kReplyFlushAt = 524288;
  // A reader that takes nothing for this long is dropped.
  static constexpr int kSendTimeoutMs = 10'000;
  // What one answer of a channel may leave in its rest: every answer the
  // routes make is far smaller; a larger one ends the channel.
  static constexpr size_t kChannelRestLimit = size_t{8} << 20;

  enum class Received { Data, Closed, TimedOut, Stopped };
  enum class RestSent { kAll, kReaderStalled, kFailed };

  // `stop` is the server's stop flag: receives end when it is set.
  WebConnection(int slot, const std::atomic<bool>& stop);
  WebConnection(const WebConnection&) = delete;
  WebConnection& operator=(const WebConnection&) = delete;

  int slot() const { return slot_; }
  platform::TcpConnection& socket() { return socket_; }
  // Takes a new connection: clears the failure mark and empties the reply
  // buffer.
  void Attach(platform::TcpConnection&& connection);
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  bool Send(const void* data, size_t size);
  bool SendText(std::string_view text) { return Send(text.data(), text.size()); }
  // Bytes that stay valid for the server's life (a built-in store's file):
  // what the socket does not take waits in the rest without a copy.
  bool SendKept(const void* data, size_t size);
  // A reply's bytes made as they go (a file read from the file): the worker
  // gives the socket what it takes at once, the rest goes on from the rest.
  void SendSource(std::unique_ptr<ReplySource> source);
  bool failed() const { return failed_; }
  // Sends only fill the rest, for SendRest (a WebSocket channel; see
  // above).
  void SendLater() { later_ = true; }
  // Sends what the rest holds as the reader takes it, waiting for it:
  // kReaderStalled when it took nothing within the send time-out, kFailed
  // when the peer is gone or the server stops (the connection is failed
  // after either, its rest dropped).
  RestSent SendRest();
  // What the reader has not taken yet; the connection's rest is empty after.
  const ReplyRest& rest() const { return rest_; }
  ReplyRest TakeRest() { return std::exchange(rest_, ReplyRest()); }
  // Drops what the reader has not taken (the connection is closed).
  void DropRest() { rest_.Clear(); }

  // Waits at most timeoutMs (negative: no limit) for bytes, in short slices
  // so that a stop of the server is seen; Stopped when the stop flag is set.
  Received Receive(void* buffer, size_t size, int timeoutMs, size_t& received);

  char* requestBuffer() { return request_.get(); }

  uint8_t* replyBuffer() { return reply_.get(); }
  int& replyLength() { return replyLength_; }
  // Set while a WebSocket message sent in fragments is open.
  bool& messageOpen() { return messageOpen_; }
  void ResetReply() {
    replyLength_ = kReplyHeadroom;
    messageOpen_ = false;
  }

  // Adds text to the reply buffer; when the buffer would reach kReplyFlushAt
  // it first sends what it holds (on an upgraded connection as a text frame
  // without FIN, opening or continuing a message).
  void AppendReply(bool upgraded, const char* text, size_t length);
  void AppendReply(bool upgraded, std::string_view text) { AppendReply(upgraded, text.data(), text.size()); }
  // Sends what the buffer holds and empties it: plain bytes, or on an
  // upgraded connection one text or continuation frame, with FIN when final.
  void FlushReply(bool upgraded, bool final);

  // Sends a block of binary reply data that lies in the reply buffer behind
  // at least 12 bytes of headroom. Plain: the bytes as they are. Upgraded:
  // one frame of a binary message, FIN when final; the first frame of a
  // message has the binary opcode and the status word (big-endian) in front
  // of the data, later frames the continuation opcode.
  void SendBinaryReply(bool upgraded, uint8_t* data, size_t length, bool final, uint16_t status);

  // A status page. Plain: "HTTP/1.0 <code> <title>", the further head
  // lines, the content type and the text. Upgraded: one binary frame whose payload is the
  // code as a big-endian word (left out when a fragmented message is open:
  // the frame then ends that message) and the text made even in length by
  // its NUL; built in the reply buffer behind the headroom, whose collected
  // contents it overwrites.
  void SendStatusPage(bool upgraded, int code, const char* title, const char* text, const char* lines = "");
  void SendStatusPage(bool upgraded, const StatusPage& page) {
    SendStatusPage(upgraded, page.code, page.title, page.text, page.lines);
  }

  // The 200 head for a content type.
  void SendOkHead(const char* contentType, bool cacheable, bool gzip = false);

 private:
  const int slot_;
  const std::atomic<bool>& stop_;
  // Whether the rest can take `size` more copied bytes, waiting for the
  // reader to take some of it first (false: the reader took nothing within
  // the send time-out, the peer is gone or the server stops).
  bool RoomInRest(size_t size);
  // Sends the rest on as the reader takes it for as long as `more()` holds.
  template <typename More>
  RestSent SendRestWhile(More more);
  // Marks the connection failed and drops its rest.
  void Fail();
  // Sends what the socket takes at once; false on a failed connection.
  bool SendNow(const char*& data, size_t& size);

  platform::TcpConnection socket_;
  bool failed_ = false;
  bool later_ = false;
  ReplyRest rest_;
  std::unique_ptr<char[]> request_;
  std::unique_ptr<uint8_t[]> reply_;
  int replyLength_ = kReplyHeadroom;
  bool messageOpen_ = false;
};

}  // namespace web
