// The WebSocket channel against RFC 6455: the accept value, the frames of its
// section 5.7, and raw-socket conversations with a server whose JSON route
// echoes its text (so that the channel is seen apart from the requests).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/web/ChannelClient.h"
#include "tests/web/ServerFixture.h"
#include "web/Replies.h"
#include "web/Utf8.h"
#include "web/WebChannel.h"
#include "web/WebSocketFrames.h"

namespace {

using namespace webtest;

TEST(WebSocketAcceptKey, MatchesIndependentDigests) {
  struct Case {
    std::string key;
    const char* accept;  // from RFC 6455 1.3, or Python's hashlib and base64
  };
  const Case cases[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      // 92 characters: the joined text keeps 35 characters of the GUID.
      {std::string(92, 'A'), "3KymdDWVZIwDQg0XIOsXSPV95sk="},
      // Longer than 127: the key alone, cut.
      {std::string(130, 'x'), "5GNITSdGB+GJfUCZSXy/Ku3PggY="},
  };
  for (const Case& c : cases) {
    char out[web::kAcceptKeyLength + 1];
    web::WebSocketAcceptKey(c.key.c_str(), out);
    EXPECT_STREQ(out, c.accept) << c.key.size();
  }
}

TEST(WebSocketFrames, ServerHeadsAreThoseOfRfc6455Section57) {
  auto head = [](uint8_t first, uint64_t length) {
    uint8_t buffer[16];
    const size_t n = web::WriteFrameHead(buffer + 16, first, length);
    return std::string(reinterpret_cast<char*>(buffer + 16 - n), n);
  };
  EXPECT_EQ(head(0x81, 5), std::string("\x81\x05", 2));                          // "Hello"
  EXPECT_EQ(head(0x01, 3), std::string("\x01\x03", 2));                          // "Hel", first fragment
  EXPECT_EQ(head(0x80, 2), std::string("\x80\x02", 2));                          // "lo", last fragment
  EXPECT_EQ(head(0x82, 256), std::string("\x82\x7E\x01\x00", 4));                // 256 bytes binary
  EXPECT_EQ(head(0x82, 65536), std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10));  // 64 KiB
  EXPECT_EQ(head(0x81, 125), std::string("\x81\x7D", 2));
  EXPECT_EQ(head(0x81, 126), std::string("\x81\x7E\x00\x7E", 4));
}

TEST(WebSocketFrames, ClientHeadsAndMaskOfRfc6455Section57) {
  // The masked "Hello" of the RFC.
  uint8_t frame[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
  const web::FrameHead h = web::FrameHead::Parse(frame[0], frame[1]);
  EXPECT_TRUE(h.fin);
  EXPECT_EQ(h.opcode, web::kOpText);
  EXPECT_TRUE(h.masked);
  EXPECT_EQ(web::FramePayloadLength(h, frame + 2), 5u);
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  web::UnmaskPayload(frame + 6, 5, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 6), 5), "Hello");

  const uint8_t big[] = {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0};
  const web::FrameHead b = web::FrameHead::Parse(big[0], big[1]);
  EXPECT_EQ(b.ExtendedLengthBytes(), 8u);
  EXPECT_EQ(web::FramePayloadLength(b, big + 2), 65536u);
  EXPECT_EQ(web::FrameHead::Parse(0x91, 0x80).reserved, 0x10);
}

// The frame reader on bytes from memory, as the fuzz target drives it: the
// RFC's fragmented "Hello" with a ping between the fragments, a pong, then the
// client's close; and each fault where the bytes run out or a frame is bad.
TEST(WebSocketFrames, ReaderTakesMessagesAndControlFramesFromBytes) {
  using Event = web::ClientFrameReader::Event;
  const std::string stream = ClientFrame(0x01, "Hel") + ClientFrame(0x89, "ping") + ClientFrame(0x80, "lo") +
                             ClientFrame(0x8A, "") + ClientFrame(0x82, std::string("a\0b", 3)) +
                             ClientFrame(0x88, std::string("\x03\xE8", 2));
  uint8_t buffer[16 + 1];
  web::ClientFrameReader reader(buffer, 16, false);
  web::MemoryFrameBytes bytes(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  ASSERT_EQ(reader.Next(bytes), Event::kPing);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.reply()), reader.replyLength()),
            std::string("\x8A\x04ping", 6));
  ASSERT_EQ(reader.Next(bytes), Event::kMessage);
  EXPECT_EQ(std::string(reader.message(), reader.messageLength()), "Hello");
  EXPECT_EQ(reader.messageOpcode(), web::kOpText);
  ASSERT_EQ(reader.Next(bytes), Event::kPong);
  ASSERT_EQ(reader.Next(bytes), Event::kMessage);
  EXPECT_EQ(std::string(reader.message(), reader.messageLength()), std::string("a\0b", 3));
  ASSERT_EQ(reader.Next(bytes), Event::kClose);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.reply()), reader.replyLength()),
            std::string("\x88\x02\x03\xE8", 4));
  EXPECT_EQ(reader.Next(bytes), Event::kEnd);

  const std::pair<std::string, uint16_t> faults[] = {
      {ClientFrame(0x81, "/json").substr(0, 5), 0},  // cut inside the mask key
      {ClientFrame(0x81, std::string(17, 'x')), web::kCloseTooBig},
      {ClientFrame(0x01, std::string(9, 'x')) + ClientFrame(0x80, std::string(8, 'x')), web::kCloseTooBig},
      {ClientFrame(0x81, "x", false), web::kCloseProtocolError},
      {ClientFrame(0x81, "\xC0\xAF"), web::kCloseInvalidText},
  };
  for (const auto& [frames, code] : faults) {
    web::ClientFrameReader r(buffer, 16, false);
    web::MemoryFrameBytes b(reinterpret_cast<const uint8_t*>(frames.data()), frames.size());
    Event e = r.Next(b);
    while (e == Event::kMessage) e = r.Next(b);
    EXPECT_EQ(e, code == 0 ? Event::kEnd : Event::kFailure) << frames.size();
    if (code != 0) {
      EXPECT_EQ(r.closeCode(), code) << r.reason();
    }
  }
}

TEST(WebSocketFrames, Utf8Check) {
  const std::pair<std::string, bool> cases[] = {
      {"plain /update-1/", true},     {"\xC2\xB5s", true},          {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x8E\xB5", true},     {"\xB5", false},              {"\xC0\xAF", false},  // overlong '/'
      {"\xED\xA0\x80", false},        {"\xF4\x90\x80\x80", false},  {"\xE2\x82", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(web::IsValidUtf8(text), valid) << text;
}

class ChannelTest : public ServerFixture {
 protected:
  void StartChannel(int idleLimitMs = web::WebChannel::kIdleLimitMs, const platform::Clock* clock = nullptr) {
    web::WebPlugins plugins;
    plugins.channel = std::make_shared<web::WebChannel>(idleLimitMs);
    // "/json<rest>": echoes the rest, or sends n bytes for "big<n>".
    plugins.json = [this](web::WebRequest& r, char* rest) {
      calls_.fetch_add(1);
      r.connection.ResetReply();
      std::string text = rest;
      if (text.rfind("big", 0) == 0) text = std::string(static_cast<size_t>(std::stoul(text.substr(3))), 'x');
      else text = "echo:" + text;
      // In pieces, as the JSON writer appends.
      for (size_t i = 0; i < text.size(); i += 1000) r.connection.AppendReply(r.upgraded, text.substr(i, 1000));
      r.connection.FlushReply(r.upgraded, true);
      answered_.fetch_add(1);
    };
    Start(std::move(plugins), clock);
  }

  // A channel; the test ends it.
  int Open() {
    const int fd = OpenChannel(port_);
    EXPECT_GE(fd, 0);
    return fd;
  }

  // The reply message to one request frame.
  std::string Ask(int fd, const std::string& frame, ServerFrame* first = nullptr) {
    SendAll(fd, frame);
    ServerFrame f;
    std::string message;
    if (!ReadMessage(fd, f, message)) return "<none>";
    if (first) *first = f;
    return message;
  }

  // Closes one of every channel place held and, once the server has let go
  // of it, opens a channel from `from` in its place, which serves.
  void GiveBackAndTakeAgain(std::vector<int>& channels, size_t which, const char* from) {
    ::close(channels[which]);
    channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(which));
    while (server_->openChannels() == web::HttpServer::kChannelLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    channels.push_back(OpenChannel(port_, "/websocket", from));
    ASSERT_GE(channels.back(), 0);
    EXPECT_EQ(Ask(channels.back(), Text("/json-1/b")), "echo:-1/b");
  }

  std::atomic<int> calls_{0};
  std::atomic<int> answered_{0};  // calls whose answer is made (sent or left waiting)
};

TEST_F(ChannelTest, HandshakeRepliesWithTheAcceptValue) {
  StartChannel();
  const std::string expected = std::string(web::kUpgradeHead) + kRfcAccept + "\r\n\r\n";
  // Any path upgrades and is not routed; the key is found in any letter case
  // and behind colons and tabs.
  for (const std::string& request :
       {UpgradeRequest("/websocket"), UpgradeRequest("/instance2/json-1/"),
        std::string("GET /x HTTP/1.1\r\nsec-websocket-key:\t:") + kRfcKey + "\r\n\r\n"}) {
    const int fd = Connect(port_);
    SendAll(fd, request);
    EXPECT_EQ(ReadHead(fd), expected);
    EXPECT_EQ(Ask(fd, Text("/json-1/a")), "echo:-1/a");
    ::close(fd);
    // One address holds at most two channels: the next one is asked for
    // once the server has let this one go, not while its worker still
    // reads the close.
    while (server_->openChannels() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(calls_.load(), 3);
  // Without a key value there is no switch: an ordinary request.
  EXPECT_EQ(Exchange(port_, "GET /websocket HTTP/1.1\r\nSec-WebSocket-Key:\r\n\r\n"), web::kNoWebSockets);
  // Another version is refused, naming the one this server speaks.
  const std::string v13 = UpgradeRequest();
  std::string v8 = v13;
  v8.replace(v8.find("Version: 13"), 11, "Version: 8");
  EXPECT_EQ(Exchange(port_, v8),
            "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nConnection: close\r\nContent-Type: "
            "text/html\r\n\r\nThis server speaks WebSocket version 13");
  EXPECT_EQ(calls_.load(), 3);
}

TEST_F(ChannelTest, ForeignOriginIsRefused) {
  StartChannel();
  const std::string reply =
      Exchange(port_, UpgradeRequest("/websocket", "Origin: http://evil.example\r\n"));
  EXPECT_EQ(reply.rfind("HTTP/1.0 403 FORBIDDEN\r\n", 0), 0u) << reply;
  // The own origin and no origin are served.
  const int fd = Connect(port_);
  SendAll(fd, UpgradeRequest("/websocket", "Origin: http://127.0.0.1\r\n"));
  EXPECT_NE(ReadHead(fd).find("101"), std::string::npos);
  ::close(fd);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ChannelTest, RequestsAndRepliesInFrames) {
  StartChannel();
  const int fd = Open();
  ServerFrame f;
  // The RFC's masked "Hello" is a path without a slash: the framed 404 page.
  const uint8_t hello[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
  EXPECT_EQ(Ask(fd, std::string(reinterpret_cast<const char*>(hello), sizeof hello), &f),
            std::string("\x01\x94Page not found", 16));
  EXPECT_EQ(f.first, 0x82);
  // Text replies: the three length forms, fragments above 524,288 bytes.
  EXPECT_EQ(Ask(fd, Text("/jsonbig10"), &f), std::string(10, 'x'));
  EXPECT_EQ(f.first, 0x81);
  EXPECT_EQ(f.second, 10);
  EXPECT_EQ(Ask(fd, Text("/jsonbig130"), &f).size(), 130u);
  EXPECT_EQ(f.second, 126);
  SendAll(fd, Text("/jsonbig600000"));
  std::string message;
  int frames = 0;
  ASSERT_TRUE(ReadMessage(fd, f, message, &frames));
  EXPECT_EQ(message.size(), 600000u);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(f.first, 0x01);  // text, not final
  // Binary messages are requests too; paths of other routes are not
  // answered with unframed HTTP.
  EXPECT_EQ(Ask(fd, ClientFrame(0x82, "/json-1/b")), "echo:-1/b");
  EXPECT_EQ(Ask(fd, Text("/log"), &f), std::string("\x01\x94Page not found", 16));
  ::close(fd);
}

TEST_F(ChannelTest, ControlFramesAndFragments) {
  StartChannel();
  const int fd = Open();
  ServerFrame f;
  // A ping is answered with its payload; the channel stays.
  SendAll(fd, ClientFrame(0x89, "abc"));
  ASSERT_TRUE(ReadFrame(fd, f));
  EXPECT_EQ(f.first, 0x8A);
  EXPECT_EQ(f.payload, "abc");
  // A message in three fragments with a ping and a pong between them; the
  // head bytes of the last one arrive apart.
  SendAll(fd, ClientFrame(0x01, "/json"));
  SendAll(fd, ClientFrame(0x89, "p"));
  SendAll(fd, ClientFrame(0x8A, "q"));
  SendAll(fd, ClientFrame(0x00, "-1/"));
  const std::string last = ClientFrame(0x80, "frag");
  SendAll(fd, last.substr(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SendAll(fd, last.substr(1));
  ASSERT_TRUE(ReadFrame(fd, f));
  EXPECT_EQ(f.first, 0x8A);
  EXPECT_EQ(f.payload, "p");
  std::string message;
  ASSERT_TRUE(ReadMessage(fd, f, message));
  EXPECT_EQ(message, "echo:-1/frag");
  // A close with status 1000 comes back, then the connection ends.
  SendAll(fd, ClientFrame(0x88, std::string("\x03\xE8", 2)));
  ASSERT_TRUE(ReadFrame(fd, f));
  EXPECT_EQ(f.first, 0x88);
  EXPECT_EQ(f.payload, std::string("\x03\xE8", 2));
  EXPECT_TRUE(ClosedByServer(fd));
  ::close(fd);
}

TEST_F(ChannelTest, FaultsCloseWithTheirStatus) {
  StartChannel();
  struct Case {
    const char* what;
    std::string frames;
    uint16_t status;
  };
  const std::string unmaskedHello("\x81\x05Hello", 7);  // RFC 6455 5.7
  const Case cases[] = {
      {"continuation without a message", ClientFrame(0x80, "/json-1/"), 1002},
      {"reserved opcode 3", ClientFrame(0x83, "/json-1/"), 1002},
      {"reserved opcode 11", ClientFrame(0x8B, ""), 1002},
      {"unmasked frame", unmaskedHello, 1002},
      {"RSV1 set", ClientFrame(0xC1, "/json-1/"), 1002},
      {"fragmented ping", ClientFrame(0x09, "x"), 1002},
      {"long ping", ClientFrame(0x89, std::string(126, 'p')), 1002},
      {"new message inside a message", ClientFrame(0x01, "/js") + ClientFrame(0x81, "on"), 1002},
      {"text not UTF-8", Text("/json-1/\xB5"), 1007},
      {"larger than the buffer", Text(std::string(40000, 'a')), 1009},
      {"64-bit length", std::string("\x81\xFF\x00\x00\x00\x01\x00\x00\x00\x00", 10), 1009},
      {"close code 999", ClientFrame(0x88, std::string("\x03\xE7", 2)), 1002},
      {"close code 1005, never sent", ClientFrame(0x88, std::string("\x03\xED", 2)), 1002},
      {"close code 2999", ClientFrame(0x88, std::string("\x0B\xB7", 2)), 1002},
      {"close code 5000", ClientFrame(0x88, std::string("\x13\x88", 2)), 1002},
  };
  for (const Case& c : cases) {
    const int fd = Open();
    SendAll(fd, c.frames);
    ServerFrame f;
    ASSERT_TRUE(ReadFrame(fd, f)) << c.what;
    EXPECT_EQ(f.first, 0x88) << c.what;
    EXPECT_EQ(f.status(), c.status) << c.what;
    EXPECT_TRUE(ClosedByServer(fd)) << c.what;
    ::close(fd);
  }
  EXPECT_EQ(calls_.load(), 0);
  // The same bytes that are not UTF-8 are a request as a binary message.
  const int fd = Open();
  EXPECT_EQ(Ask(fd, ClientFrame(0x82, "/json-1/\xB5")), "echo:-1/\xB5");
  ::close(fd);
}

TEST_F(ChannelTest, FakeClientSpeaksFixedFramesWithoutReplay) {
  StartChannel();
  const int fd = Connect(port_);
  // Nothing answers the opening request; each 14-byte frame is a path, the
  // first here in the same send as the request.
  std::string masked = ClientFrame(0x81, "/json-1/");
  ASSERT_EQ(masked.size(), 14u);
  SendAll(fd, "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n" + masked);
  std::string reply;
  ASSERT_TRUE(ReadExact(fd, reply, 8));
  EXPECT_EQ(reply, "echo:-1/");
  // An unmasked frame: bit 7 clear, the key bytes are skipped.
  std::string plain = std::string("\x81\x08", 2) + "KKKK" + "/json-1x";
  SendAll(fd, plain);
  ASSERT_TRUE(ReadExact(fd, reply, 8));
  EXPECT_EQ(reply, "echo:-1x");
  EXPECT_EQ(calls_.load(), 2);
  ::shutdown(fd, SHUT_WR);
  ServerFrame f;
  ASSERT_TRUE(ReadFrame(fd, f));
  EXPECT_EQ(f.first, 0x88);
  EXPECT_TRUE(f.payload.empty());
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls_.load(), 2);  // nothing replayed at the end
}

TEST_F(ChannelTest, SilentChannelAndStopEndIt) {
  StartChannel(300);
  int fd = Open();
  ServerFrame f;
  ASSERT_TRUE(ReadFrame(fd, f, 10000));  // the idle limit
  EXPECT_EQ(f.first, 0x88);
  EXPECT_EQ(f.second, 0);
  EXPECT_TRUE(ClosedByServer(fd));
  ::close(fd);
  // The stop of the server ends a channel in the middle of a frame.
  fd = Open();
  SendAll(fd, std::string("\x81", 1));
  server_.reset();
  const std::string end = ReadAll(fd, 10000);
  EXPECT_TRUE(end.empty() || end == std::string("\x88\x00", 2));
  ::close(fd);
}

// A connection from `from` that the test does not wait for: the system may
// keep it in its queue for as long as the server leaves it there.
int ConnectWithoutWaiting(uint16_t port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // in progress
  return fd;
}

// One request from 127.0.0.1 and its reply; the connection itself may wait in
// the system's queue (at most timeoutMs) until the server takes it.
std::string ExchangeWithin(uint16_t port, const std::string& request, int timeoutMs) {
  const int fd = ConnectWithoutWaiting(port, "127.0.0.1");
  pollfd p{fd, POLLOUT, 0};
  std::string reply;
  if (::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT) != 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SendAll(fd, request);
    reply = ReadAll(fd, timeoutMs);
  }
  ::close(fd);
  return reply;
}

// The channel places are shared out before the switch: one address holds at
// most two, and a channel refused for lack of a place gets an HTTP refusal
// that every client reports as a failed opening, with the time to come back
// after, instead of a switch that opens and closes at once.
TEST_F(ChannelTest, PlacesAreSharedOutBeforeTheSwitch) {
  model_.SetWhiteList("127.0.0.0/8");
  StartChannel();
  auto expectRefusal = [](const std::string& reply, const char* text) {
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 SERVICE UNAVAILABLE\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nRetry-After: 10\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("101"), std::string::npos) << reply;
    const size_t body = reply.find("\r\n\r\n");
    EXPECT_EQ(body == std::string::npos ? reply : reply.substr(body + 4), text);
  };
  // Two channels of one machine; its third is refused while places are free.
  std::vector<int> channels;
  for (int i = 0; i < web::HttpServer::kChannelsPerPeer; ++i) {
    channels.push_back(OpenChannel(port_, "/websocket", "127.0.0.2"));
    ASSERT_GE(channels.back(), 0);
  }
  expectRefusal(Exchange(port_, UpgradeRequest(), false, "127.0.0.2"), web::kChannelsOfAddressInUse.text);
  // Other machines take the remaining places.
  const char* others[] = {"127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4", "127.0.0.5"};
  for (const char* from : others) {
    channels.push_back(OpenChannel(port_, "/websocket", from));
    ASSERT_GE(channels.back(), 0) << from;
  }
  ASSERT_EQ(server_->openChannels(), web::HttpServer::kChannelLimit);
  expectRefusal(Exchange(port_, UpgradeRequest(), false, "127.0.0.6"), web::kChannelsInUse.text);
  // The fake client, which has no close frames either.
  expectRefusal(Exchange(port_, "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n", false, "127.0.0.6"), web::kChannelsInUse.text);
  // A place given back goes to the next machine that asks.
  GiveBackAndTakeAgain(channels, 0, "127.0.0.6");
  for (int fd : channels) ::close(fd);
}

// Channels and slow request heads held open for as long as their peers like
// never take the last workers: the time stands still here, so no head and no
// channel ever runs out of time, and a page and a JSON request are still
// answered while the most channels are open, one address keeps ten request
// heads half-sent and another keeps a hundred connections silent.
TEST_F(ChannelTest, HeldChannelsAndSlowHeadsLeaveWorkersForRequests) {
  // The fixture's clock: a failed assertion leaves the server running until
  // the fixture ends it, after this test's own variables are gone.
  platform::FakeClock& clock = clock_;
  model_.SetWhiteList("127.0.0.0/8");
  StartChannel(web::WebChannel::kIdleLimitMs, &clock);
  // Every place taken, by several machines.
  std::vector<int> channels;
  const char* owners[] = {"127.0.0.1", "127.0.0.1", "127.0.0.4", "127.0.0.4", "127.0.0.5", "127.0.0.5", "127.0.0.6"};
  for (const char* from : owners) {
    channels.push_back(OpenChannel(port_, "/websocket", from));
    ASSERT_GE(channels.back(), 0) << from;
  }
  ASSERT_EQ(server_->openChannels(), web::HttpServer::kChannelLimit);

  std::vector<int> held;
  for (int i = 0; i < 10; ++i) {
    const int fd = Connect(port_, "127.0.0.2");
    SendAll(fd, "GET /json-1/slow HTTP/1.0\r\nX-Slow: ");
    held.push_back(fd);
  }
  for (int i = 0; i < 100; ++i) held.push_back(ConnectWithoutWaiting(port_, "127.0.0.3"));
  // Time moves, but far less than a head may take: the silent connections
  // become the ones that give way, the half-sent heads keep waiting.
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    for (int ms = 0; ms < 5000 && ticking.load(); ms += 50) {
      clock.AdvanceNs(50'000'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string page = ExchangeWithin(port_, "GET /image/tarnwell.png HTTP/1.0\r\n\r\n", 15000);
  const std::string json = ExchangeWithin(port_, "GET /json-1/now HTTP/1.0\r\n\r\n", 15000);
  ticking.store(false);
  ticker.join();
  EXPECT_EQ(page.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(json, "echo:-1/now");
  // The channels serve on, and one that ends makes room for the next.
  EXPECT_EQ(Ask(channels[0], Text("/json-1/a")), "echo:-1/a");
  GiveBackAndTakeAgain(channels, channels.size() - 1, "127.0.0.6");
  for (int fd : channels) ::close(fd);
  for (int fd : held) ::close(fd);
}


// A channel whose reader takes nothing keeps nobody else waiting: its answer
// waits in its own rest, sent on once the request mutex is let go, so that
// another machine's request is answered meanwhile; once that reader has
// taken nothing for the send time-out the channel is closed and its place
// given back. The answer is larger than the system's buffers of both sockets
// may take at most (4 MiB on the sending side): it can only wait.
TEST_F(ChannelTest, AChannelThatNeverReadsHoldsUpNoOtherRequest) {
  model_.SetWhiteList("127.0.0.0/8");
  StartChannel();
  const int stalled = Connect(port_, "127.0.0.2", 4096);
  ASSERT_GE(stalled, 0);
  SendAll(stalled, UpgradeRequest());
  SendAll(stalled, Text("/jsonbig8000000"));
  SendAll(stalled, Text("/json-1/after"));
  // Once the big answer is made: making it holds the request mutex, and on a
  // loaded machine under the thread checker 8 MB took longer than a request
  // waits for the mutex. What is tested is what comes after, the answer
  // waiting to be sent without it.
  while (answered_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Another machine, twice: a request of the mutex's routes each time.
  for (const char* path : {"/json-1/now", "/json-1/again"}) {
    EXPECT_EQ(Exchange(port_, std::string("GET ") + path + " HTTP/1.0\r\n\r\n", false, "127.0.0.3"),
              std::string("echo:") + (path + 5));
  }
  // Answered while the stalled channel's answer still waits: had making it
  // waited on its reader, the channel would be ending by now.
  EXPECT_EQ(server_->openChannels(), 1);
  // The stalled channel's next request waits for its answer to go; it never
  // does, and the channel ends within the send time-out.
  while (server_->openChannels() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls_.load(), 3);
  // Its place is free again for the same machine.
  const int next = OpenChannel(port_, "/websocket", "127.0.0.2");
  ASSERT_GE(next, 0);
  EXPECT_EQ(Ask(next, Text("/json-1/b")), "echo:-1/b");
  ::close(next);
  ::close(stalled);
}

// A channel whose reader takes its time gets every answer whole and in
// order, however the answers wait for it.
TEST_F(ChannelTest, ASlowReaderGetsEveryAnswerWholeAndInOrder) {
  StartChannel();
  const int fd = Connect(port_, nullptr, 4096);
  ASSERT_GE(fd, 0);
  SendAll(fd, UpgradeRequest());
  EXPECT_NE(ReadHead(fd).find("101"), std::string::npos);
  const size_t sizes[] = {200000, 10, 700000, 3, 130};
  for (const size_t n : sizes) SendAll(fd, Text("/jsonbig" + std::to_string(n)));
  SendAll(fd, ClientFrame(0x89, "ping"));
  for (const size_t n : sizes) {
    ServerFrame f;
    std::string message;
    ASSERT_TRUE(ReadMessage(fd, f, message));
    EXPECT_EQ(message, std::string(n, 'x'));
  }
  ServerFrame pong;
  ASSERT_TRUE(ReadFrame(fd, pong));
  EXPECT_EQ(pong.first, 0x8A);
  EXPECT_EQ(pong.payload, "ping");
  ::close(fd);
}

}  // namespace
