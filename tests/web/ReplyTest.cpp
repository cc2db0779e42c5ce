#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "tests/support/WebTestSupport.h"
#include "web/Replies.h"
#include "web/WebConnection.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends a connection's rest as the listener does, waiting for the reader to
// take it.
void SendRest(web::ReplyRest& rest, int fd) {
  size_t sent = 0;
  while (rest.SendSome(fd, size_t{1} << 20, sent) == web::ReplyRest::Sent::kMore) {
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, 1000);
  }
}

// A worker's connection whose peer is the test: everything the connection
// sends is collected until it closes.
class ReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    connection_.Attach(platform::TcpConnection(fds[0], AF_UNIX, platform::SocketAddress()));
    peer_ = fds[1];
    received_ = std::async(std::launch::async, [fd = peer_] { return webtest::ReadAll(fd); });
  }
  void TearDown() override { ::close(peer_); }

  Bytes Sent() {
    // What the socket did not take at once goes on as the listener sends it.
    web::ReplyRest rest = connection_.TakeRest();
    SendRest(rest, connection_.socket().Fd());
    connection_.socket().Close();
    const std::string s = received_.get();
    return Bytes(s.begin(), s.end());
  }

  std::atomic<bool> stop_{false};
  web::WebConnection connection_{0, stop_};
  int peer_ = -1;
  std::future<std::string> received_;
};

// The frame heads of RFC 6455, section 5.7.
TEST(FrameHead, LengthFormsOfTheStandard) {
  struct Case {
    uint8_t first;
    uint64_t length;
    Bytes head;
  };
  const Case cases[] = {
      {0x81, 5, B({0x81, 0x05})},
      {0x82, 125, B({0x82, 0x7d})},
      {0x82, 126, B({0x82, 0x7e, 0x00, 0x7e})},
      {0x82, 256, B({0x82, 0x7e, 0x01, 0x00})},
      {0x82, 65535, B({0x82, 0x7e, 0xff, 0xff})},
      {0x82, 65536, B({0x82, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    uint8_t buffer[32] = {};
    const size_t n = web::WriteFrameHead(buffer + 16, c.first, c.length);
    EXPECT_EQ(Bytes(buffer + 16 - n, buffer + 16), c.head) << c.length;
  }
}

TEST_F(ReplyTest, StatusPageOnAPlainConnection) {
  connection_.SendStatusPage(false, web::kPageNotFound);
  EXPECT_EQ(Sent(), B("HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found"));
}

TEST_F(ReplyTest, StatusPagesAsWebSocketFrames) {
  connection_.SendStatusPage(true, web::kPageNotFound);
  // The session error: 117 characters and the NUL that makes them even.
  connection_.SendStatusPage(true, web::kSessionError);
  // A 15-byte text travels as status, text and one NUL.
  connection_.SendStatusPage(true, 500, "SERVER ERROR", "500 Server err.");
  // While a fragmented message is open the page ends it, without a status.
  connection_.messageOpen() = true;
  connection_.SendStatusPage(true, web::kPageNotFound);
  EXPECT_FALSE(connection_.messageOpen());

  const std::string session =
      "Session is no longer active. If you are trying to remotely control Travox, use (fake) session ID -1, so "
      "/update-1/...";
  ASSERT_EQ(session.size(), 117u);
  const Bytes expected = B({0x82, 0x10, 0x01, 0x94}) + B("Page not found") +
                         B({0x82, 0x78, 0x01, 0x99}) + B(session) + B({0x00}) +
                         B({0x82, 0x12, 0x01, 0xf4}) + B("500 Server err.") + B({0x00}) +
                         B({0x80, 0x0e}) + B("Page not found");
  EXPECT_EQ(Sent(), expected);
}

// Reads the frames of a server (unmasked) byte stream.
struct Frame {
  uint8_t first;
  Bytes payload;
};
std::vector<Frame> Frames(const Bytes& stream) {
  std::vector<Frame> frames;
  size_t p = 0;
  while (p + 2 <= stream.size()) {
    Frame f{stream[p], {}};
    uint64_t length = stream[p + 1] & 0x7f;
    p += 2;
    const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0) {
      length = 0;
      for (int i = 0; i < extra; ++i) length = length << 8 | stream[p++];
    }
    f.payload.assign(stream.begin() + static_cast<long>(p), stream.begin() + static_cast<long>(p + length));
    p += length;
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST_F(ReplyTest, LongReplyOnAWebSocketIsOneTextMessageInFragments) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
  for (size_t i = 0; i < text.size(); i += 1000) connection_.AppendReply(true, text.substr(i, 1000));
  connection_.FlushReply(true, true);
  EXPECT_FALSE(connection_.messageOpen());
  EXPECT_EQ(connection_.replyLength(), web::WebConnection::kReplyHeadroom);

  const std::vector<Frame> frames = Frames(Sent());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 0x01) << "text, no FIN";
  EXPECT_EQ(frames[0].payload.size(), 524000u) << "flushed before the fill reaches 524,288";
  EXPECT_EQ(frames[1].first, 0x80) << "continuation with FIN";
  EXPECT_EQ(frames[0].payload + frames[1].payload, B(text));
}

TEST_F(ReplyTest, LongReplyOnAPlainConnectionIsSentAsItIs) {
  const std::string text(600000, 'j');
  for (size_t i = 0; i < text.size(); i += 4096) connection_.AppendReply(false, text.substr(i, 4096));
  connection_.FlushReply(false, true);
  EXPECT_EQ(Sent(), B(text));
}

TEST_F(ReplyTest, NothingMoreIsSentAfterAFailedSend) {
  ::shutdown(peer_, SHUT_RDWR);  // the peer takes nothing more
  const std::string big(1 << 20, 'x');
  EXPECT_FALSE(connection_.SendText(big));
  EXPECT_TRUE(connection_.failed());
  EXPECT_FALSE(connection_.SendText("more"));
  connection_.socket().Close();
  received_.wait();
}

// What the socket does not take at once waits in the connection's rest, in
// the order it was sent: a source, read only as its bytes go out; bytes
// kept where they are, without a copy; and copied bytes, never more than
// ReplyRest::kCopiedLimit of them (a longer reply waits for its reader to
// take some, and meanwhile sends on what waits before it).
TEST(ConnectionRest, WhatTheReaderHasNotTakenWaitsInOrderAndBounded) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::atomic<bool> stop{false};
  web::WebConnection connection(0, stop);
  connection.Attach(platform::TcpConnection(fds[0], AF_UNIX, platform::SocketAddress()));
  constexpr size_t kTotal = size_t{8} << 20;
  // Counts what it made; gone once it is sent.
  struct Counting final : web::ReplySource {
    size_t total = kTotal;
    size_t made = 0;
    size_t Next(char* out, size_t room) override {
      const size_t n = std::min(room, total - made);
      std::memset(out, 's', n);
      made += n;
      return n;
    }
  };
  auto source = std::make_unique<Counting>();
  const Counting& counting = *source;
  // Nobody reads yet: what the socket takes goes, the rest of the source
  // waits unread.
  connection.SendSource(std::move(source));
  EXPECT_LT(counting.made, kTotal / 2);
  static const std::string kept(100000, 'k');
  connection.SendKept(kept.data(), kept.size());
  connection.SendText("copied");
  EXPECT_EQ(connection.rest().copied(), 6u) << "the kept bytes are not copied";
  // A reply of 3 MB in pieces while the reader reads.
  auto received = std::async(std::launch::async, [fd = fds[1]] { return webtest::ReadAll(fd); });
  const std::string piece(64 << 10, 'g');
  for (int i = 0; i < 48; ++i) {
    ASSERT_TRUE(connection.SendText(piece));
    ASSERT_LE(connection.rest().copied(), web::ReplyRest::kCopiedLimit);
  }
  web::ReplyRest rest = connection.TakeRest();
  SendRest(rest, fds[0]);
  connection.socket().Close();
  const std::string reply = received.get();
  ::close(fds[1]);
  std::string expected = std::string(kTotal, 's') + kept + "copied";
  for (int i = 0; i < 48; ++i) expected += piece;
  EXPECT_EQ(reply.size(), expected.size());
  EXPECT_TRUE(reply == expected);
}

}  // namespace
