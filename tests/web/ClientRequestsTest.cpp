// The update and JSON requests through a running server, over HTTP, over the
// WebSocket and from the fake client, on a tree of real parameter objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/System.h"
#include "tests/core/TempFolder.h"
#include "tests/web/ChannelClient.h"
#include "tests/web/ParamServerFixture.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/Replies.h"

namespace {

using namespace webtest;
using namespace std::chrono_literals;

constexpr char kUpdateHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
constexpr char kJsonHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr char kSessionPage[] =
    "HTTP/1.0 409 SESSION ERROR\r\nContent-Type: text/html\r\n\r\nSession is no longer active. If you are trying to "
    "remotely control Travox, use (fake) session ID -1, so /update-1/...";

std::vector<uint16_t> Words(const std::string& bytes) {
  std::vector<uint16_t> w(bytes.size() / 2);
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return w;
}

// The records of an update reply, checked against their end words.
size_t CountRecords(const std::vector<uint16_t>& w) {
  size_t n = 0;
  for (size_t i = 0; i + 6 <= w.size(); ++n) {
    const size_t length = w[i + 1] | static_cast<size_t>(w[i + 2]) << 16;
    i += 6 + length;
    if (i >= w.size() || w[i] != 9999) return SIZE_MAX;
    ++i;
  }
  return n;
}

// Whether Python's json module reads the text.
bool PythonReadsJson(const std::string& text) {
  TempFolder folder;
  const std::string file = folder.path() + "/reply.json";
  TempFolder::Write(file, text);
  return Run("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\")); "
             "print(\"ok\")' " + file) == "ok\n";
}

class ClientRequestsTest : public ParamServerTest {
 protected:
  void SetUp() override {
    web::InstallClientRequests(plugins_);
    plugins_.objectsJs = SessionScript;
  }

  // A new session: its id and client index.
  std::pair<int, int> NewSession() {
    const std::string reply = Get("/objects.js");
    const size_t blank = reply.find(' ');
    return {std::stoi(reply.substr(0, blank)), std::stoi(reply.substr(blank + 1))};
  }
  // A request over a channel: the first frame and the whole message.
  std::string Ask(int fd, const std::string& path, ServerFrame* first = nullptr, int* frames = nullptr) {
    SendAll(fd, Text(path));
    ServerFrame f;
    std::string message;
    if (!ReadMessage(fd, f, message, frames)) return "<none>";
    if (first) *first = f;
    return message;
  }
};

TEST_F(ClientRequestsTest, SessionsAndTheirErrors) {
  Start();
  // The remote-control client needs no session and ages none.
  EXPECT_EQ(Get("/update-1/"), kUpdateHead);
  EXPECT_EQ(model_.lastPrepared.load(), 29);
  EXPECT_EQ(Get("/objects.js?-1"), "-1 29");
  const auto [id, client] = NewSession();
  EXPECT_EQ(client, 3);
  EXPECT_GT(id, 0);
  {
    std::lock_guard lock(model_.mutex);
    EXPECT_EQ(model_.startedClients, std::vector<int32_t>{3});  // logged out afresh
  }
  EXPECT_EQ(Get("/objects.js?" + std::to_string(id)), std::to_string(id) + " 3");
  EXPECT_EQ(Get("/update" + std::to_string(id) + "/"), kUpdateHead);
  EXPECT_EQ(model_.lastPrepared.load(), 3);
  // Unknown sessions, and 0 (never given out): the 409 page, nothing else.
  const int finished = model_.finished.load();
  for (const char* path : {"/update5/", "/update/", "/json0/{}", "/update0/64/"}) EXPECT_EQ(Get(path), kSessionPage);
  EXPECT_EQ(Get("/objects.js?77"), web::kSessionGone);
  EXPECT_EQ(model_.finished.load(), finished);
  // The 409 page comes framed on a channel.
  const int fd = OpenChannel(port_);
  ServerFrame f;
  const std::string message = Ask(fd, "/update5/", &f);
  EXPECT_NE(message.find("Session is no longer active"), std::string::npos);
  EXPECT_EQ(f.first, 0x82);
  EXPECT_EQ(f.status(), 409);
  ::close(fd);
  // Thirteen more sessions: the first one is evicted.
  for (int i = 0; i < 13; ++i) NewSession();
  EXPECT_EQ(Get("/update" + std::to_string(id) + "/"), kSessionPage);
}

TEST_F(ClientRequestsTest, ASessionNamedFromAnotherAddressIsNoSession) {
  model_.whiteList = "127.0.0.0/8";
  Start();
  const auto [id, client] = NewSession();
  const std::string session = std::to_string(id);
  const auto from = [&](const char* address, const std::string& path) {
    return Exchange(port_, "GET " + path + " HTTP/1.0\r\n\r\n", false, address);
  };
  EXPECT_EQ(from("127.0.0.2", "/update" + session + "/"), kSessionPage);
  EXPECT_EQ(from("127.0.0.2", "/json" + session + "/{}"), kSessionPage);
  EXPECT_EQ(from("127.0.0.2", "/objects.js?" + session), web::kSessionGone);
  EXPECT_EQ(model_.lastPrepared.load(), -1) << "nothing was prepared for the other address";
  // Its own address still has it.
  EXPECT_EQ(from("127.0.0.1", "/update" + session + "/"), kUpdateHead);
  EXPECT_EQ(model_.lastPrepared.load(), client);
}

TEST_F(ClientRequestsTest, UpdateRepliesOverEveryConnection) {
  Start();
  const std::vector<uint16_t> record = {13, 1, 0, 100, 0, 7, 0, 9999};
  // Plain HTTP: the head, then the words.
  std::string reply = Get("/update-1/64/");
  ASSERT_EQ(reply.rfind(kUpdateHead, 0), 0u);
  EXPECT_EQ(Words(reply.substr(sizeof kUpdateHead - 1)), record);
  // WebSocket: one binary message led by the status word 0; an empty reply
  // is the status word alone.
  const int fd = OpenChannel(port_);
  ServerFrame f;
  EXPECT_EQ(Ask(fd, "/update-1/", &f), std::string("\0\0", 2));
  EXPECT_EQ(f.first, 0x82);
  reply = Ask(fd, "/update-1/64,1/", &f);  // the input first, then the record
  EXPECT_EQ(f.status(), 0);
  EXPECT_EQ(Words(reply.substr(2)), (std::vector<uint16_t>{13, 1, 0, 100, 0, 7, 1, 9999}));
  EXPECT_TRUE(model_.switchParam->IsOn());
  // An unknown widget id is a user message and no record.
  EXPECT_EQ(Ask(fd, "/update-1/4E20/3939/"), std::string("\0\0", 2));
  EXPECT_STREQ(platform::ReadUserMessage().text, "HttpServer: Got unknown widget ID: 14649");
  ::close(fd);
  // The fake client (8-character paths): bare replies, no head, no pacing,
  // the session error without its pause.
  const int waits = model_.waits.load();
  const int fake = Connect(port_);
  SendAll(fake, "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n" + ClientFrame(0x81, "/json-1/") + ClientFrame(0x81, "/update5"));
  ::shutdown(fake, SHUT_WR);
  EXPECT_EQ(ReadAll(fake), std::string("{  }\n") + kSessionPage + std::string("\x88\x00", 2));
  ::close(fake);
  EXPECT_EQ(model_.waits.load(), waits);
}

TEST_F(ClientRequestsTest, LargeRepliesGoOutInParts) {
  // Each record of the 8000-character name holds about 8,000 words: twenty
  // of them pass the 131,072 words after which the buffer is sent.
  model_.name->SetValue(std::string(8000, 'n').c_str());
  Start();
  std::string groups;
  for (int i = 0; i < 20; ++i) groups += "69/";
  const std::string reply = Get("/update-1/" + groups);
  ASSERT_EQ(reply.rfind(kUpdateHead, 0), 0u);
  const auto words = Words(reply.substr(sizeof kUpdateHead - 1));
  EXPECT_GT(words.size(), 131072u);
  EXPECT_EQ(CountRecords(words), 20u);
  const int fd = OpenChannel(port_);
  ServerFrame f;
  int frames = 0;
  const std::string message = Ask(fd, "/update-1/" + groups, &f, &frames);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(f.first, 0x02);  // binary, not final
  EXPECT_EQ(f.status(), 0);
  EXPECT_EQ(Words(message.substr(2)), words);
  ::close(fd);
}

TEST_F(ClientRequestsTest, SetAndReadBackEveryKindOverHttpAndWebSocket) {
  Start();
  struct Case {
    int id;
    const char* newValue;
    const char* value;
  };
  const Case cases[] = {
      {kSwitchId, "1", "1"},   {kLevelId, "7.5", "7.500000"}, {kDelayId, "1234", "1234"},
      {kCodeId, "BEEF", "48879"}, {kModeId, "C", "C"},        {kNameId, "Studio+%C2%B5", "Studio \xC2\xB5"},
  };
  const int fd = OpenChannel(port_);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string id = std::to_string(c.id);
      const std::string set = "/json-1/{\"" + id + "\":{\"new_value\":\"" + c.newValue + "\"}}";
      const std::string read = "/json-1/{\"" + id + "\":{}}";
      // Round 0 sets over HTTP and reads over the channel, round 1 the other way.
      std::string readBack;
      if (round == 0) {
        Get(set);
        readBack = Ask(fd, read);
      } else {
        Ask(fd, set);
        readBack = Get(read);
        ASSERT_EQ(readBack.rfind(kJsonHead, 0), 0u);
        readBack = readBack.substr(sizeof kJsonHead - 1);
      }
      EXPECT_NE(readBack.find("\"value\": \"" + std::string(c.value) + "\""), std::string::npos) << readBack;
      EXPECT_TRUE(PythonReadsJson(readBack)) << readBack;
    }
    // Back to other values for the second round.
    Get("/json-1/{\"100\":{\"new_value\":\"0\"},\"101\":{\"new_value\":\"1\"},\"102\":{\"new_value\":\"1\"},"
        "\"103\":{\"new_value\":\"1\"},\"104\":{\"new_value\":\"A\"},\"105\":{\"new_value\":\"x\"}}");
  }
  // Every kind in one reply, a password and a button among them: strict JSON.
  const std::string all = Ask(fd, "/json-1/{\"100\":{},\"101\":{},\"102\":{},\"103\":{},\"104\":{},\"105\":{},"
                                  "\"106\":{},\"107\":{},\"109\":{},\"110\":{}}");
  EXPECT_TRUE(PythonReadsJson(all)) << all;
  EXPECT_EQ(all.find(kSecretDigest), std::string::npos);
  EXPECT_EQ(model_.presses.load(), 1);
  ::close(fd);
  EXPECT_GT(model_.finished.load(), 20);
}

TEST_F(ClientRequestsTest, PacingWaitsWithoutTheRequestMutex) {
  // The first request's wait for display data holds until the test lets it
  // go; meanwhile another request is served. The gate belongs to the
  // callback, not to the test's frame: the server's workers outlive the
  // test body.
  struct Gate {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};  // cleared by the request it holds, inside the gate
    std::once_flag opened;
    void Open() { std::call_once(opened, [this] { release.set_value(); }); }
  };
  auto gate = std::make_shared<Gate>();
  model_.onWait = [gate](int32_t) {
    if (gate->first.exchange(false)) gate->released.wait();
  };
  Start();
  auto slow = std::async(std::launch::async, [this] { return Get("/json-1/{\"100\":{}}"); });
  // Opened on every way out, or a failed check would leave a worker waiting
  // and both the reply above and the server's stop waiting for it.
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  } openAtEnd{gate};
  // Which request is held is known only once it is inside the gate: a
  // count of waits taken before it could be the other's.
  for (int i = 0; i < 1500 && gate->first.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(gate->first.load());
  EXPECT_EQ(Get("/update-1/"), kUpdateHead);  // not blocked by the waiting one
  gate->Open();
  EXPECT_NE(slow.get().find("\"100\": {"), std::string::npos);
  EXPECT_EQ(model_.lastWaitMs.load(), web::ClientRequests::kPacingMs);
}

}  // namespace
