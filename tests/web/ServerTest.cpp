#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <cctype>

#include "core/LogCapture.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "tests/support/ThreadSleeps.h"
#include "tests/web/ServerFixture.h"
#include "web/Replies.h"
#include "web/WebChannel.h"

namespace {

using namespace std::chrono_literals;
using webtest::Exchange;

constexpr char kDeniedPageStart[] =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache, no-store, "
    "must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n<HTML><TITLE>Error</TITLE><BODY><H1>Access denied.</H1>"
    "Your IP address is not whitelisted. Please add your IP address using the following format(comma or space "
    "separated for multiple entries):<BR/><BR/><TT>127.0.0.1</TT> Only from localhost<BR/><TT>192.168.100.127</TT> "
    "A specific address<BR/><TT>172.22.16.0/24</TT> Subnet(anything that starts with 172.22.16.)<BR/> "
    "<TT>172.22.16/24</TT> Alternative notation<BR/> <TT>172.22.16.*</TT> Alternative notation<BR/><TT>127.0.0.1 "
    "192.168/16 203.0.113.45</TT> Example of a complete whitelist.<BR/><BR/>127.0.0.1 is always whitelisted, "
    "regardless of the settings here.<BR/><BR/><b>Your IP address is: ";
std::string DeniedPage(const std::string& address) {
  return kDeniedPageStart + address + "</b><BR/></BODY></HTML>\r\n\r\n";
}

// Sends the pieces with a pause between them, so that they tend to arrive in
// receives of their own; then the reply until the server closes.
std::string ExchangePieces(uint16_t port, const std::vector<std::string>& pieces, bool halfClose) {
  const int fd = webtest::Connect(port);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    webtest::SendAll(fd, pieces[i]);
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string reply = webtest::ReadAll(fd);
  ::close(fd);
  return reply;
}

// Plug-ins that record how they were called and answer with that record.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(web::WebRequest& r, const std::string& call) {
    {
      std::lock_guard lock(mutex);
      calls.push_back(call);
    }
    r.connection.SendText("[" + call + "]");
  }
  web::WebPlugins Plugins() {
    web::WebPlugins p;
    p.frameset = [this](web::WebRequest& r, int) { Add(r, "frameset " + std::to_string(r.instance)); };
    p.objectsJs = [this](web::WebRequest& r, int s) { Add(r, "objects " + std::to_string(s)); };
    p.oldObjectsJs = [this](web::WebRequest& r, int s) { Add(r, "old_objects " + std::to_string(s)); };
    p.update = [this](web::WebRequest& r, char* rest) { Add(r, std::string("update ") + rest); };
    p.json = [this](web::WebRequest& r, char* rest) { Add(r, std::string("json ") + rest); };
    p.menuPage = [this](web::WebRequest& r, int s) {
      Add(r, "menu " + std::to_string(s) + " page " + std::to_string(r.server.currentPageId()));
    };
    p.settingsOverview = [this](web::WebRequest& r, int w, int s) {
      Add(r, "settings " + std::to_string(w) + " " + std::to_string(s) + " page " +
                 std::to_string(r.server.currentPageId()));
    };
    return p;
  }
};

class ServerTest : public ServerFixture {
 protected:
  // A server on the test clock whose "/objects.js" opens and finds sessions.
  void StartSessionScript(const char* whiteList) {
    model_.SetWhiteList(whiteList);
    web::WebPlugins plugins;
    plugins.objectsJs = webtest::SessionScript;
    Start(std::move(plugins), &clock_);
  }
};

// The id of a session that a load of the session script opens from an
// address; empty when it is refused.
std::string OpenSession(uint16_t port, const char* from) {
  const std::string reply = Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n", false, from);
  return reply.rfind("HTTP/", 0) == 0 ? std::string() : reply.substr(0, reply.find(' '));
}

TEST_F(ServerTest, RequestHeadsAreAnsweredByteExact) {
  Start();
  const std::string index = OkHead("text/html; charset=UTF-8", true, true) + Stored(web::TestGzipStore(), "index.html.gz");
  const std::string kNotImplemented =
      "HTTP/1.0 501 NOT IMPLEMENTED\r\nAllow: GET, POST\r\nContent-Type: text/html\r\n\r\nOnly GET and POST "
      "requests are served";
  const std::string emptyPage = OkHead("text/html; charset=UTF-8", false) +
                                "<html><body bgcolor=#000000><table cellpadding=0 cellspacing=0 border=0 width=100% "
                                "height=100%><tr valign=middle><td align=center><img src=\"/image/tarnwell.png\" "
                                "width=\"75%\"></td></tr></table></body></html>";
  struct Case {
    std::vector<std::string> pieces;
    bool halfClose;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {{"GET /log HTTP/1.0\r\n\r\n"}, false, kRedirect},
      {{"GET /log HTTP/1.0\r\n\r", "\n"}, false, kRedirect},  // the blank line split over two receives
      {{"GET /log HTTP/1.0\r\r"}, false, kRedirect},
      {{"GET /log HTTP/1.0\n\n"}, true, kRedirect},  // LF LF ends nothing: the close does
      {{"get /log HTTP/1.0\r\n\r\n"}, false, kRedirect},
      {{"GET\t  /log HTTP/1.0\r\n\r\n"}, false, kRedirect},
      {{"POST /log HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody"}, false, kRedirect},
      {{"GET /tarnwell/log HTTP/1.0\r\n\r\n"}, false, kRedirect},
      {{"GET /instance3/log HTTP/1.0\r\n\r\n"}, false, kRedirect},
      {{"GET /websocket HTTP/1.0\r\n\r\n"}, false, "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n"},
      {{"GET /empty/?12 HTTP/1.0\r\n\r\n"}, false, emptyPage},
      {{"HEAD /log HTTP/1.0\r\n\r\n"}, false, kNotImplemented},
      {{"PUT /log HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody"}, false, kNotImplemented},
      {{"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, false, kNotImplemented},
      {{"DELETE /log/travox_x.log HTTP/1.1\r\n\r\n"}, false, kNotImplemented},
      {{"GETX /log HTTP/1.0\r\n\r\n"}, false, kNotImplemented},
      {{"GE"}, true, ""},
      {{"GET /"}, true, index},
      {{"GET /logx HTTP/1.0\r\n\r\n"}, false, index},  // a name without a dot: the interface's page
      {{"GET x HTTP/1.0\r\n\r\n"}, false, kNotFound},
      {{"GET /instance HTTP/1.0\r\n\r\n"}, false, kNotFound},
      {{"GET /tarnwell HTTP/1.0\r\n\r\n"}, false, kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExchangePieces(port_, c.pieces, c.halfClose), c.reply) << c.pieces[0].substr(0, 40);
  }
}

TEST_F(ServerTest, ABodyArrivingAfterTheReplyDoesNotCutTheReply) {
  Start();
  const int fd = webtest::Connect(port_);
  // The head, and a body the server does not read along with it.
  webtest::SendAll(fd, "POST /log HTTP/1.0\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b'));
  char reply[sizeof kRedirect] = {};
  EXPECT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof kRedirect - 1));
  EXPECT_STREQ(reply, kRedirect);
  // The server read the body before it closed: the end is a clean one, not a
  // reset (which some clients take as a failed request and drop the reply).
  ::shutdown(fd, SHUT_WR);
  errno = 0;
  EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0) << std::strerror(errno);
  ::close(fd);
}

TEST_F(ServerTest, LineFeedsAloneDoNotEndAHead) {
  Start();
  const int fd = webtest::Connect(port_);
  webtest::SendAll(fd, "GET /log HTTP/1.0\n\n");
  EXPECT_FALSE(webtest::Readable(fd, 300)) << "the worker still waits for the head's end";
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(webtest::ReadAll(fd), kRedirect);
  ::close(fd);
}

TEST_F(ServerTest, CurlSeesTheSameReplies) {
  Start();
  EXPECT_EQ(webtest::Curl(port_, "/log"), kRedirect);
  EXPECT_EQ(webtest::Curl(port_, "/nowhere/page"), webtest::Curl(port_, "/"));
  EXPECT_EQ(webtest::Curl(port_, "/notes.txt"), kRefused);
  EXPECT_EQ(webtest::Curl(port_, "/modern/../x.js"), kRefused);
  EXPECT_EQ(webtest::Curl(port_, "/websocket"), "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n");
  EXPECT_EQ(webtest::Curl(port_, "/image/"), kNotFound);
  // curl decodes the stored gzip members back into the asset files.
  for (const char* name : {"index.html", "js/app.js", "css/styles.css", "fonts/icons.woff2"}) {
    EXPECT_EQ(webtest::Run("curl -s --http1.0 --compressed 'http://127.0.0.1:" + std::to_string(port_) + "/" + name +
                           "'"),
              Fixture(std::string("modern/") + name))
        << name;
  }
  // And so does gzip itself, from the raw body.
  EXPECT_EQ(webtest::Run("curl -s --http1.0 'http://127.0.0.1:" + std::to_string(port_) + "/js/app.js' | gzip -dc"),
            Fixture("modern/js/app.js"));
}

TEST_F(ServerTest, PeersOutsideTheWhiteListGetTheAccessDeniedPage) {
  model_.SetWhiteList("10.0.0.1");
  Start();
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.0\r\n\r\n", false, "127.0.0.2"), DeniedPage("127.0.0.2"));
  // Whatever it sends, even nothing at all.
  EXPECT_EQ(Exchange(port_, "", true, "127.0.0.3"), DeniedPage("127.0.0.3"));
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.0\r\n\r\n"), kRedirect) << "127.0.0.1 is always admitted";
  EXPECT_EQ(Exchange(port_, "curl", true, "127.0.0.1"), "");

  // A changed list applies from the next connection on.
  model_.SetWhiteList("10.0.0.1, 127.0.0.0/30");
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.0\r\n\r\n", false, "127.0.0.2"), kRedirect);
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.0\r\n\r\n", false, "127.0.0.4"), DeniedPage("127.0.0.4"));
  // curl from a denied address.
  EXPECT_EQ(webtest::Curl(port_, "/log", "--interface 127.0.0.9"), DeniedPage("127.0.0.9"));
}

// A peer outside the white list holds nothing: the listener answers it at
// once, before its head has come (the test clock never moves, so a worker
// that waited for a head would wait for good), and any number of such peers
// leave every worker to the listed ones.
TEST_F(ServerTest, PeersOutsideTheWhiteListAreAnsweredAtTheDoor) {
  Recorder recorder;
  Start(recorder.Plugins(), &clock_);
  const int lone = webtest::Connect(port_, "127.0.0.9");
  webtest::SendAll(lone, "GET / HT");
  EXPECT_EQ(webtest::ReadAll(lone), DeniedPage("127.0.0.9"));
  ::close(lone);

  // 50 connections from 25 addresses, each of which has sent its first byte
  // and would dribble the rest.
  std::vector<std::pair<int, std::string>> dribblers;
  for (int i = 0; i < 50; ++i) {
    const std::string from = "127.0.0." + std::to_string(10 + i / 2);
    const int fd = webtest::Connect(port_, from.c_str());
    ASSERT_GE(fd, 0) << from;
    webtest::SendAll(fd, "G");
    dribblers.emplace_back(fd, from);
  }
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n\r\n"), "[json -1/x]") << "the listed client waits";
  for (const auto& [fd, from] : dribblers) {
    const std::string page = webtest::ReadAll(fd);
    if (page != DeniedPage(from)) {
      ADD_FAILURE() << from << " got " << page;
      break;
    }
  }
  for (const auto& d : dribblers) ::close(d.first);
}

// The descriptors this process holds open: the server's sockets are among
// them.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// A connection that has had its answer holds no worker while its peer keeps
// its end open: the listener waits for that end, and every other client is
// answered meanwhile. 100 such connections of one admitted address, ten
// times the workers, each keeping its end open after the server's: a
// worker held by each until its peer closed (or for a second) made the
// other clients' requests wait for seconds. The test clock stands still, so
// nothing is let go for time until the test moves it.
TEST_F(ServerTest, AnsweredConnectionsHoldNoWorker) {
  // The fixture's: the server's threads read it until the fixture ends the
  // server, after this test's own variables are gone.
  platform::FakeClock& clock = clock_;
  model_.SetWhiteList("127.0.0.2");
  Recorder recorder;
  Start(recorder.Plugins(), &clock);
  const int before = OpenDescriptors();
  std::vector<int> holders;
  for (int i = 0; i < 100; ++i) {
    const int fd = webtest::Connect(port_, "127.0.0.2");
    ASSERT_GE(fd, 0);
    webtest::SendAll(fd, "GET /json-1/held HTTP/1.0\r\n\r\n");
    holders.push_back(fd);
  }
  // The server's clock stands: an end it kept would keep its worker for
  // good, so an answer at all shows that none does (a bound on the time
  // taken failed on a loaded machine, where the answer came later than it).
  const auto answered = [&] { return Exchange(port_, "GET /json-1/x HTTP/1.0\r\n\r\n") == "[json -1/x]"; };
  EXPECT_TRUE(answered()) << "while the holders are answered";
  // Each holder has its whole answer and the server's end of the connection.
  for (const int fd : holders) {
    if (webtest::ReadAll(fd) != "[json -1/held]") {
      ADD_FAILURE() << "a holder's answer";
      break;
    }
  }
  EXPECT_TRUE(answered()) << "while every holder keeps its end open";
  // The listener lets them go when their peers close, or a second after
  // their answers when the peers do not.
  for (int i = 0; i < 50; ++i) ::close(holders[i]);
  // A worker hands its answered end to the listener only after the peer has
  // read the whole answer: on a loaded machine that came after the clock had
  // moved, and such an end had its second still to come. The clock moves on
  // while the test waits.
  for (int i = 0; i < 1000 && OpenDescriptors() > before + 50; ++i) {
    clock.AdvanceSeconds(1.1);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(OpenDescriptors(), before + 50) << "the server still holds its ends";
  for (int i = 50; i < 100; ++i) ::close(holders[i]);
}

// A head that does not end within 32 KB is refused whole: nothing of what
// its first bytes ask for is done.
TEST_F(ServerTest, AHeadLongerThan32KBIsRefused) {
  Recorder recorder;
  Start(recorder.Plugins());
  const std::string tooLarge =
      "HTTP/1.0 431 REQUEST HEADER FIELDS TOO LARGE\r\nContent-Type: text/html\r\n\r\nRequest head too large";
  const std::string start = "GET /json-1/x HTTP/1.0\r\nX-Filler: ";
  // A head of exactly 32 KB, its blank line included, is served.
  const std::string fits = start + std::string(32768 - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 32768u);
  EXPECT_EQ(Exchange(port_, fits), "[json -1/x]");
  EXPECT_EQ(Exchange(port_, start + std::string(32768 - start.size() - 3, 'a') + "\r\n\r\n"), tooLarge);
  // A long head still on its way, and one of a megabyte.
  EXPECT_EQ(Exchange(port_, start + std::string(40000, 'a')), tooLarge);
  EXPECT_EQ(Exchange(port_, "GET /update-1/" + std::string(1 << 20, '1') + " HTTP/1.0\r\n\r\n"), tooLarge);
  EXPECT_EQ(webtest::Curl(port_, "/json-1/x", "-H 'X-Filler: " + std::string(40000, 'a') + "'"), tooLarge);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"json -1/x"});
}

TEST_F(ServerTest, TwentyParallelRequestsAreAllServed) {
  Start();
  const std::string script = OkHead("application/javascript; charset=UTF-8", true, true) +
                             Stored(web::TestGzipStore(), "js/app.js.gz");
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 20; ++i) {
    replies.push_back(std::async(std::launch::async, [this, i] {
      return Exchange(port_, i % 2 == 0 ? "GET /js/app.js HTTP/1.0\r\n\r\n" : "GET /log HTTP/1.0\r\n\r\n");
    }));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(replies[i].get(), i % 2 == 0 ? script : kRedirect) << i;
}

TEST_F(ServerTest, StopEndsPromptlyWhileAClientIsBlockedMidRequest) {
  Start();
  const int blocked = webtest::Connect(port_);
  webtest::SendAll(blocked, "GET /lo");
  const int silent = webtest::Connect(port_);  // still waits in the listener
  std::this_thread::sleep_for(200ms);          // the first one is with a worker by now
  const auto start = std::chrono::steady_clock::now();
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 11s) << "at most 1000 ms per thread";
  EXPECT_EQ(webtest::ReadAll(blocked, 5000), "");
  EXPECT_EQ(webtest::ReadAll(silent, 5000), "");
  ::close(blocked);
  ::close(silent);
}

// With no connection on its way or lingering, the listener has nothing whose
// time runs out: it sleeps until a connection comes (it polled four times a
// second), and the connection is served at once.
TEST_F(ServerTest, AnIdleListenerSleepsUntilAConnectionComes) {
  Start();
  const auto listener = [] { return testsupport::SleepsOf("HTTP Server"); };
  for (int i = 0; i < 10'000 && !listener().asleep; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(listener().asleep);
  const long before = listener().wakeUps;
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(listener().wakeUps, before);
  EXPECT_EQ(Get("/nothing-here.html").rfind("HTTP/1.0 404 NOT FOUND\r\n", 0), 0u);
  const auto start = std::chrono::steady_clock::now();
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
}

TEST_F(ServerTest, AHeadMustArriveWithinTenSeconds) {
  platform::FakeClock& clock = clock_;
  model_.SetWhiteList("");
  Start({}, &clock);
  const int slow = webtest::Connect(port_);
  webtest::SendAll(slow, "GET /log HTTP/1.0\r\n");
  const int silent = webtest::Connect(port_);
  const int deniedSlow = webtest::Connect(port_, "127.0.0.2");
  webtest::SendAll(deniedSlow, "GET /log");
  // The 10 s count from each connection's arrival at the listener, which on
  // a loaded machine can come well after the connect: the clock moves only
  // once all three have arrived.
  ASSERT_TRUE(webtest::WaitAccepted(*server_, 3));
  // The refused peer has had its page at once.
  EXPECT_EQ(webtest::ReadAll(deniedSlow, 5000), DeniedPage("127.0.0.2"));
  EXPECT_FALSE(webtest::Readable(slow, 0));
  clock.AdvanceSeconds(9.9);
  EXPECT_FALSE(webtest::Readable(slow, 300)) << "not before the 10 s";
  clock.AdvanceSeconds(0.2);
  EXPECT_EQ(webtest::ReadAll(slow, 5000), "") << "closed without a reply";
  EXPECT_EQ(webtest::ReadAll(silent, 5000), "");
  // The workers are free again.
  EXPECT_EQ(Get("/log"), kRedirect);
  ::close(slow);
  ::close(silent);
  ::close(deniedSlow);
}

// Unfinished request heads hold no worker: the listener gathers each head
// until it is whole and only then hands the request to a worker. Four
// connections from each of five admitted addresses (twice the workers) send
// the start of their heads, and twenty more of a sixth address stay silent;
// the time stands still, so none of them runs out of time. A JSON request
// is answered meanwhile, and each slow head, once it ends, gets its answer.
TEST_F(ServerTest, UnfinishedHeadsHoldNoWorker) {
  platform::FakeClock& clock = clock_;
  model_.SetWhiteList("127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7");
  Recorder recorder;
  Start(recorder.Plugins(), &clock);
  std::vector<int> slow;
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i % 5);
    const int fd = webtest::Connect(port_, from.c_str());
    ASSERT_GE(fd, 0) << from;
    webtest::SendAll(fd, "GET /json-1/slow" + std::to_string(i) + " HTTP/1.0\r\nX-Slow: ");
    slow.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {
    silent.push_back(webtest::Connect(port_, "127.0.0.7"));
    ASSERT_GE(silent.back(), 0);
  }
  ASSERT_TRUE(webtest::WaitAccepted(*server_, 40));
  EXPECT_EQ(Exchange(port_, "GET /json-1/now HTTP/1.0\r\n\r\n"), "[json -1/now]") << "while the heads are open";
  for (int i = 0; i < 20; ++i) {
    webtest::SendAll(slow[i], "1\r\n\r\n");
    EXPECT_EQ(webtest::ReadAll(slow[i]), "[json -1/slow" + std::to_string(i) + "]") << i;
  }
  for (const int fd : slow) ::close(fd);
  for (const int fd : silent) ::close(fd);
}

TEST_F(ServerTest, NoReplyWhileTheModelIsNotReady) {
  Start();
  model_.SetReady(false);
  EXPECT_EQ(Get("/log"), "");
  EXPECT_EQ(Get("/"), "");
  model_.SetReady(true);
  EXPECT_EQ(Get("/log"), kRedirect);
}

TEST_F(ServerTest, RoutesOfPagesScriptsAndRequestsReachTheirPlugIns) {
  Recorder recorder;
  Start(recorder.Plugins());
  const std::string html = OkHead("text/html; charset=UTF-8", false);
  struct Case {
    std::string path;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"/tw", html + "[frameset 0]"},
      {"/instance2/tw", html + "[frameset 1]"},
      {"/objects.js?5", "[objects 5]"},
      {"/objects.jsX", "[objects 0]"},
      {"/objects.js", "[objects 0]"},
      {"/old_objects.js?77", "[old_objects 77]"},
      {"/old_objects.js", "[old_objects 0]"},
      {"/update-1/1a002,5", "[update -1/1a002,5]"},
      {"/json5/%7B%7D", "[json 5/%7B%7D]"},
      {"/left/?7", html + "[menu 7 page 10178]"},
      {"/left/12000", html + "[menu 0 page 12000]"},
      {"/left/", html + "[menu 0 page 12000]"},  // the bare path keeps the page
      {"/left/123?4", html + "[menu 4 page 123]"},
      {"/left/0", html + "[menu 0 page 10178]"},
      {"/right/12000,640?7", "[settings 640 7 page 12000]"},
      {"/right/", "[settings 0 0 page 12000]"},
      {"/right/?3", "[settings 0 3 page 10178]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.path), c.reply) << c.path;
  // A header line never moves the path.
  EXPECT_EQ(Exchange(port_, "GET /left/ HTTP/1.0\r\nReferer: http://x/tarnwell/right/\r\n\r\n"),
            html + "[menu 0 page 10178]");
}

TEST_F(ServerTest, RoutesWithoutTheirPlugInAnswerNotFound) {
  Start();
  for (const char* path : {"/tw", "/objects.js?1", "/old_objects.js", "/update-1/", "/json-1/", "/left/", "/right/"}) {
    EXPECT_EQ(Get(path), kNotFound) << path;
  }
}

TEST_F(ServerTest, RequestsThatChangeSettingsAreRefusedForOtherSites) {
  Recorder recorder;
  Start(recorder.Plugins());
  const std::string refused =
      "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html\r\n\r\nRequests from other sites are not accepted";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n" + host + "Origin: http://evil.example\r\n\r\n"), refused);
  EXPECT_EQ(Exchange(port_, "POST /update-1/x HTTP/1.0\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n"), refused);
  // A page at another port of this machine is another site's page.
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n" + host + "Sec-Fetch-Site: same-site\r\n\r\n"), refused);
  // The browser's word counts where a forwarding server gave its own name.
  EXPECT_EQ(Exchange(port_, "GET /json-1/y HTTP/1.0\r\n" + host +
                                "Origin: https://decoder.example.net\r\nSec-Fetch-Site: same-origin\r\n\r\n"),
            "[json -1/y]");
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n" + host + "Origin: http://127.0.0.1:" +
                                std::to_string(port_) + "\r\nSec-Fetch-Site: same-origin\r\n\r\n"),
            "[json -1/x]");
  EXPECT_EQ(Exchange(port_, "GET /update-1/x HTTP/1.0\r\n\r\n"), "[update -1/x]") << "scripts send neither";
  EXPECT_EQ(webtest::Curl(port_, "/json-1/x", "-H 'Sec-Fetch-Site: same-site'"), refused);
  // Pages that change nothing are served to anybody.
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.0\r\n" + host + "Origin: http://evil.example\r\n\r\n"), kRedirect);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.calls.size(), 3u);
}

// A page of another site that includes an object script, or frames the
// interface, opens no session: the slot it took could be an engineer's, and
// the id would be the page's to use.
TEST_F(ServerTest, PagesOfOtherSitesOpenNoSession) {
  web::WebPlugins plugins;
  plugins.objectsJs = webtest::SessionScript;
  plugins.oldObjectsJs = webtest::SessionScript;
  plugins.frameset = [](web::WebRequest& r, int session) { r.connection.SendText(std::to_string(session)); };
  Start(std::move(plugins));
  const std::string refused =
      "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html\r\n\r\nRequests from other sites are not accepted";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const char* site : {"cross-site", "same-site"}) {
    for (const auto& [path, dest] : {std::pair{"/objects.js", "script"}, std::pair{"/old_objects.js", "script"},
                                     std::pair{"/tw", "iframe"}}) {
      EXPECT_EQ(Exchange(port_, std::string("GET ") + path + " HTTP/1.1\r\n" + host + "Sec-Fetch-Site: " + site +
                                    "\r\nSec-Fetch-Dest: " + dest + "\r\nSec-Fetch-Mode: no-cors\r\n\r\n"),
                refused)
          << site << " " << path;
    }
  }
  // The interface's own pages, and scripts that send no such headers, open
  // sessions: the first takes the first slot (client 3), so none was taken
  // before.
  const std::string own = Exchange(port_, "GET /objects.js HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\n\r\n");
  EXPECT_EQ(own.substr(own.find(' ') + 1), "3") << own;
  const std::string script = Exchange(port_, "GET /old_objects.js HTTP/1.0\r\n\r\n");
  EXPECT_EQ(script.substr(script.find(' ') + 1), "5") << script;
  // A frame or link of another site's page named by its Referer alone (a
  // browser that sends no Sec-Fetch headers does not say which) opens none
  // either: it gets the page that loads the interface as this site's own,
  // which another site's frame does not show.
  EXPECT_EQ(Exchange(port_, "GET /tw HTTP/1.1\r\n" + host + "Referer: http://other.example/page\r\n\r\n"),
            OkHead("text/html; charset=UTF-8", false) + web::kLoadAsOwnPage);
  // A link followed from another site, said to load the interface in the
  // window, gets that page too.
  const std::string window = "Sec-Fetch-Dest: document\r\n\r\n";
  EXPECT_EQ(Exchange(port_, "GET /tw HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n" + window),
            OkHead("text/html; charset=UTF-8", false) + web::kLoadAsOwnPage);
  // The page it loads from there names this site, and opens a session.
  const std::string loaded =
      Exchange(port_, "GET /tw HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\n" + window);
  EXPECT_NE(loaded.find("200 OK"), std::string::npos) << loaded;
}

// Sessions stay with the addresses that use them: an engineer polling every
// 250 ms keeps its session while another admitted address opens 13 sessions
// in a burst every second, for 20 s of the test clock (it gives up its own
// oldest, and a session left idle on a third machine for 5 s). A fourth
// address, which holds none, gets a session that nobody uses; when every
// session is in use a fifth takes one of the address beyond its share.
TEST_F(ServerTest, SessionsInUseStayWithTheirOwners) {
  platform::FakeClock& clock = clock_;
  StartSessionScript("127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5");
  const auto open = [&](const char* from) { return OpenSession(port_, from); };
  const auto poll = [&](const std::string& session, const char* from) {
    return Exchange(port_, "GET /objects.js?" + session + " HTTP/1.0\r\n\r\n", false, from);
  };
  const std::string engineer = open("127.0.0.1");
  const std::string idle = open("127.0.0.3");
  int lost = 0;
  for (int step = 0; step < 80; ++step) {
    if (step % 4 == 0) {
      for (int i = 0; i < 13; ++i) ASSERT_NE(open("127.0.0.2"), "");
    }
    if (poll(engineer, "127.0.0.1").rfind(engineer + " ", 0) != 0) ++lost;
    clock.AdvanceSeconds(0.25);
  }
  EXPECT_EQ(lost, 0) << "of 80 polls";
  EXPECT_EQ(poll(idle, "127.0.0.3").rfind("HTTP/1.0 409", 0), 0u) << "the idle session gave way";
  // The engineer goes on polling while 127.0.0.2's sessions go idle.
  for (int step = 0; step < 20; ++step) {
    if (poll(engineer, "127.0.0.1").rfind(engineer + " ", 0) != 0) ++lost;
    clock.AdvanceSeconds(0.25);
  }
  EXPECT_EQ(lost, 0);
  const std::string fourth = open("127.0.0.4");
  EXPECT_NE(fourth, "");
  // Now every session has been used within the last few seconds; 127.0.0.2
  // holds more than its share, so a fifth address takes one of its.
  for (int i = 0; i < 13; ++i) open("127.0.0.2");
  EXPECT_NE(open("127.0.0.5"), "");
  EXPECT_EQ(poll(engineer, "127.0.0.1").rfind(engineer + " ", 0), 0u);
  EXPECT_EQ(poll(fourth, "127.0.0.4").rfind(fourth + " ", 0), 0u);
}

// One address that opens sessions without end and keeps every one in use
// keeps no other address from its share: the others open a page every
// second and each gets a session, and their sessions last while they poll
// them. With more addresses than sessions, one that holds none takes the
// session used longest ago; only when every session is logged in is a new
// one refused, and told when to ask again.
TEST_F(ServerTest, EveryAddressHasItsShareOfTheSessions) {
  platform::FakeClock& clock = clock_;
  StartSessionScript("127.0.0.0/24");
  const auto open = [&](const std::string& from) { return OpenSession(port_, from.c_str()); };
  const auto polled = [&](const std::string& session, const std::string& from) {
    return Exchange(port_, "GET /objects.js?" + session + " HTTP/1.0\r\n\r\n", false, from.c_str())
               .rfind(session + " ", 0) == 0;
  };
  std::vector<std::string> flood;
  std::string kept;  // a session of 127.0.0.3 that it polls every second
  int opened = 0;
  int lost = 0;
  for (int second = 0; second < 20; ++second) {
    for (int i = 0; i < 13; ++i) flood.push_back(open("127.0.0.2"));
    for (const std::string& session : flood) {
      if (!session.empty()) polled(session, "127.0.0.2");
    }
    if (flood.size() > 26) flood.erase(flood.begin(), flood.begin() + 13);
    for (const char* from : {"127.0.0.3", "127.0.0.4"}) opened += open(from).empty() ? 0 : 1;
    if (kept.empty()) kept = open("127.0.0.3");
    if (!polled(kept, "127.0.0.3")) ++lost;
    clock.AdvanceSeconds(1);
  }
  EXPECT_EQ(opened, 40) << "of 40 page loads";
  EXPECT_EQ(lost, 0) << "of 20 polls";
  // Once those are unused, thirteen addresses each take one and use it: a
  // fourteenth takes the one used longest ago, and the others stay.
  clock.AdvanceSeconds(6);
  std::vector<std::string> held;
  for (int a = 10; a < 23; ++a) held.push_back(open("127.0.0." + std::to_string(a)));
  for (size_t a = 0; a < held.size(); ++a) EXPECT_NE(held[a], "") << a;
  const std::string newcomer = open("127.0.0.30");
  EXPECT_NE(newcomer, "");
  EXPECT_FALSE(polled(held[0], "127.0.0.10")) << "the session used longest ago";
  for (size_t a = 1; a < held.size(); ++a) EXPECT_TRUE(polled(held[a], "127.0.0." + std::to_string(10 + a))) << a;
  // Only when every session is logged in is a new one refused, and told
  // when to ask again.
  model_.SetAllLoggedIn(true);
  const std::string refused = Exchange(port_, "GET /objects.js HTTP/1.0\r\n\r\n", false, "127.0.0.31");
  EXPECT_EQ(refused.substr(0, refused.find("\r\n\r\n")),
            "HTTP/1.0 503 SERVICE UNAVAILABLE\r\nRetry-After: 5\r\nContent-Type: text/html")
      << refused;
  EXPECT_TRUE(polled(newcomer, "127.0.0.30"));
}

// What another site's page asks for through a browser: the object scripts
// (which declare the values, whatever the session), the requests that set
// or press, and the classic pages that change the current page are refused.
// A browser that does not count the decoder's address as secure sends no
// Sec-Fetch headers and, for images, scripts and frames, no Origin: its
// Referer names the page; a page that hides it (no-referrer) sends nothing
// at all, which the decoder's own pages never do. The decoder's own pages,
// and curl and scripts that send none of these, are served.
TEST_F(ServerTest, OtherSitesReadNoScriptAndChangeNothing) {
  Recorder recorder;
  Start(recorder.Plugins());
  const std::string port = std::to_string(port_);
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string evil = host + "Referer: http://evil.example:9999/page.html\r\n";
  const std::string own = host + "Referer: http://127.0.0.1:" + port + "/right/10178,800?5\r\n";
  const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36\r\n";
  struct Case {
    std::string path;
    std::string headers;
    bool served;
    std::string reply = {};  // neither served nor refused: what it gets
  };
  const std::vector<Case> cases = {
      {"/old_objects.js?-1", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: script\r\n", false},
      {"/objects.js?-1", host + "Sec-Fetch-Site: same-site\r\n", false},
      {"/old_objects.js?-1", evil, false},
      {"/old_objects.js?-1", host + "Referer: http://127.0.0.1:9999/\r\n", false},
      {"/objects.js?77", evil, false},
      {"/json-1/x", evil, false},
      {"/update-1/x", evil, false},
      {"/left/12000", evil, false},
      {"/right/12000,640?7", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe\r\n", false},
      {"/tw", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe\r\n", false},
      {"/old_objects.js?-1", host + browser, false},
      {"/objects.js?-1", host + browser, false},
      {"/old_objects.js?-1", own, true},
      {"/old_objects.js?-1", own + browser, true},
      {"/json-1/x", own, true},
      {"/left/?5", own, true},
      {"/old_objects.js?-1", "", true},
      // Where links to the interface lead: a link followed (or, where the
      // browser does not say which, a hidden frame) is sent on to load the
      // interface as this site's own.
      {"/tw", evil, false, OkHead("text/html; charset=UTF-8", false) + web::kLoadAsOwnPage},
      {"/tw", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: document\r\n", false,
       OkHead("text/html; charset=UTF-8", false) + web::kLoadAsOwnPage},
  };
  const std::string refused =
      "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html\r\n\r\nRequests from other sites are not accepted";
  size_t served = 0;
  for (const Case& c : cases) {
    const std::string reply = Exchange(port_, "GET " + c.path + " HTTP/1.1\r\n" + c.headers + "\r\n");
    if (!c.reply.empty()) {
      EXPECT_EQ(reply, c.reply) << c.path << " " << c.headers;
    } else {
      EXPECT_EQ(reply == refused, !c.served) << c.path << " " << c.headers << reply;
    }
    served += c.served ? 1 : 0;
  }
  EXPECT_EQ(webtest::Curl(port_, "/old_objects.js?-1", "-e http://evil.example/"), refused);
  EXPECT_EQ(webtest::Curl(port_, "/old_objects.js?-1", "--http0.9"), "[old_objects -1]");
  EXPECT_EQ(server_->currentPageId(), web::HttpServer::kStartPageId);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.calls.size(), served + 1);
}

// A page of another site whose name was pointed at the decoder (DNS
// rebinding) runs in a browser on this machine and names its own host: a
// peer on this machine is served only when it names this machine, every
// route alike, the WebSocket upgrade included. Other machines, which the
// white list admits, reach the decoder by whatever name their network gives
// it.
TEST_F(ServerTest, PeersOnThisMachineMustNameIt) {
  model_.SetWhiteList("127.0.0.5 127.0.0.7");
  Recorder recorder;
  web::WebPlugins plugins = recorder.Plugins();
  plugins.channel = std::make_shared<web::WebChannel>();
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  Penwick::SetDefaultLogger(&logger);
  Start(std::move(plugins));
  const std::string port = std::to_string(port_);
  char machine[256] = {};
  ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
  std::string shouted = machine;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& host : {"127.0.0.1:" + port, std::string("10.20.30.40"), "[::1]:" + port,
                                  std::string("[2001:db8::7]"), "localhost:" + port, std::string("LocalHost."),
                                  std::string(machine), shouted + ":" + port, shouted + ".local:" + port}) {
    EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), "[json -1/x]") << host;
  }
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n\r\n"), "[json -1/x]") << "an HTTP/1.0 client names none";

  const auto refusal = [](const std::string& shown) {
    return "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html\r\n\r\nThe host \"" + shown +
           "\" that this request names is not this machine. Address the decoder by its IP address, as localhost "
           "or by its host name.";
  };
  for (const std::string& request :
       {"GET /json-1/x HTTP/1.1\r\nHost: evil.example:" + port + "\r\nOrigin: http://evil.example:" + port + "\r\n\r\n",
        "GET /tw HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n",
        "GET /websocket HTTP/1.1\r\nHost: evil.example:" + port + "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"}) {
    EXPECT_EQ(Exchange(port_, request), refusal("evil.example:" + port)) << request;
  }
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n"),
            refusal("127.0.0.1.evil.example"));
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.1\r\nHost: <b>x</b>\r\n\r\n"), refusal("&lt;b&gt;x&lt;/b&gt;"));
  // This machine's own address other than 127.0.0.1 (as its network
  // address would be) is this machine all the same.
  EXPECT_EQ(Exchange(port_, "GET /log HTTP/1.1\r\nHost: evil.example\r\n\r\n", false, "127.0.0.7", "127.0.0.7"),
            refusal("evil.example"));
  // Another machine: its DNS name, its mDNS name, a forwarding server that
  // keeps the browser's name.
  for (const std::string& host : {"decoder-site3.example.net:" + port, std::string("vm.local"),
                                  std::string("decoder.example.org")}) {
    EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n", false, "127.0.0.5"),
              "[json -1/x]") << host;
  }
  EXPECT_EQ(webtest::Curl(port_, "/log", "--interface 127.0.0.5 -H 'Host: decoder-site3.example.net'"), kRedirect);
  EXPECT_EQ(webtest::Curl(port_, "/log", "-H 'Host: decoder-site3.example.net'"),
            refusal("decoder-site3.example.net"));
  server_.reset();
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  EXPECT_TRUE(capture->Contains("Web request from 127.0.0.1 refused: the host \"evil.example:" + port +
                                "\" it names is not this machine"));
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.calls.size(), 13u) << "refused requests reach no route";
}

// A JSON route that notes the address of each request it starts, then
// holds its worker (without the request mutex) until the test lets a
// request of that address go.
struct HeldRequests {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> started;  // the peers' addresses, in the order they started
  std::map<std::string, int> permits;

  web::WebPlugins Plugins() {
    web::WebPlugins p;
    p.json = [this](web::WebRequest& r, char*) {
      const std::string from = r.connection.socket().Peer().HostText();
      std::unique_lock lock(mutex);
      started.push_back(from);
      changed.notify_all();
      r.ReleaseRequestMutex();
      changed.wait(lock, [&] { return permits[from] > 0; });
      --permits[from];
      lock.unlock();
      r.connection.SendText("ok");
    };
    return p;
  }
  // Waits (at most 10 s) until a request of `from` has started, or until
  // `count` have.
  bool WaitStarted(const std::string& from) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return std::find(started.begin(), started.end(), from) != started.end(); });
  }
  bool WaitStartedCount(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return started.size() >= count; });
  }
  // Lets `count` requests of `from` go, and waits (at most 10 s) for the
  // next start when `next`.
  void Let(const std::string& from, int count, bool next = false) {
    std::unique_lock lock(mutex);
    const size_t before = started.size();
    permits[from] += count;
    changed.notify_all();
    if (next) changed.wait_for(lock, 10s, [&] { return started.size() > before; });
  }
  size_t Count(const std::string& from, size_t since = 0) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(started.begin() + static_cast<std::ptrdiff_t>(since), started.end(), from));
  }
  size_t Size() {
    std::lock_guard lock(mutex);
    return started.size();
  }
};

// One machine's many waiting requests are one place in the queue: another
// machine's request takes one of the workers it may not hold and starts at
// once, and the requests of two machines that both wait take the workers
// that come free in turn, whatever the number of each. Every request is
// answered.
TEST_F(ServerTest, WaitingRequestsAreServedInTurnByAddress) {
  model_.SetWhiteList("127.0.0.2 127.0.0.3 127.0.0.4");
  HeldRequests held;
  Start(held.Plugins());
  std::vector<int> fds;
  const auto ask = [&](const char* from, int count) {
    for (int i = 0; i < count; ++i) {
      fds.push_back(webtest::Connect(port_, from));
      ASSERT_TRUE(webtest::SendAll(fds.back(), "GET /json-1/x HTTP/1.0\r\n\r\n"));
    }
  };
  constexpr int kFlood = 30;
  constexpr char kFlooder[] = "127.0.0.2";
  ask(kFlooder, kFlood);
  ASSERT_TRUE(held.WaitStartedCount(web::HttpServer::kWorkers - web::HttpServer::kWorkersKept));
  ask("127.0.0.3", 1);
  // In the order of arrival every one of the flood would come first: they
  // are let go one by one until the other machine's request starts.
  int let = 0;
  if (!held.WaitStarted("127.0.0.3")) {
    for (; let < kFlood && held.Count("127.0.0.3") == 0; ++let) held.Let(kFlooder, 1, true);
  }
  EXPECT_EQ(let, 0) << "flood requests let go before another address's started";
  // A third machine sends four at once; the first starts at once.
  ask("127.0.0.4", 4);
  EXPECT_TRUE(held.WaitStarted("127.0.0.4"));
  ASSERT_TRUE(webtest::WaitAccepted(*server_, kFlood + 5));
  // The flood's requests end one by one: once the kept workers are free,
  // each worker that comes free goes to the next in turn.
  held.Let(kFlooder, web::HttpServer::kWorkersKept);
  const size_t since = held.Size();
  for (int i = 0; i < 6; ++i) held.Let(kFlooder, 1, true);
  EXPECT_EQ(held.Count("127.0.0.4", since), 3u) << "of the next " << held.Size() - since << " to start";
  for (const char* from : {kFlooder, "127.0.0.3", "127.0.0.4"}) held.Let(from, kFlood);
  for (const int fd : fds) {
    EXPECT_EQ(webtest::ReadAll(fd), "ok");
    ::close(fd);
  }
  EXPECT_EQ(held.Size(), static_cast<size_t>(kFlood + 5));
}

// The busy page the listener sends a connection it cannot keep waiting.
constexpr char kWaitingListBusy[] =
    "HTTP/1.0 503 SERVICE UNAVAILABLE\r\nRetry-After: 2\r\nContent-Type: text/html\r\n\r\nServer busy, please try again";

// The list of connections waiting for their heads or a worker is shared by
// address: one machine holds the workers it may have and then queues far
// more whole requests than the list holds, and unfinished heads beside
// them, on connections it never reads, and a second machine sends heads it
// does not finish; a third machine's request is still taken and answered,
// by one of the workers kept for it, while every one of the first machine's
// is held. Each of the others' connections has its answer in the end: its
// reply, or the busy page for a place it gave up. Before, the list stayed
// full of the first machine's whole requests, the listener took no new
// connection, and the third machine waited in the system's queue until the
// first let go.
TEST_F(ServerTest, WhateverOneAddressQueuesAnotherAddressIsAnswered) {
  model_.SetWhiteList("127.0.0.2 127.0.0.3 127.0.0.4");
  HeldRequests held;
  Start(held.Plugins());
  constexpr char kFlooder[] = "127.0.0.2";
  std::vector<int> whole;
  std::vector<int> unfinished;
  for (int i = 0; i < web::HttpServer::kWorkers - web::HttpServer::kWorkersKept; ++i) {
    whole.push_back(webtest::Connect(port_, kFlooder));
    ASSERT_TRUE(webtest::SendAll(whole.back(), "GET /json-1/x HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(held.WaitStartedCount(whole.size()));
  for (int i = 0; i < web::HttpServer::kPendingLimit + 13; ++i) {
    whole.push_back(webtest::Connect(port_, kFlooder));
    ASSERT_GE(whole.back(), 0);
    ASSERT_TRUE(webtest::SendAll(whole.back(), "GET /json-1/x HTTP/1.0\r\n\r\n"));
    if (i % 7 == 0) {
      for (const char* from : {kFlooder, "127.0.0.4"}) {
        unfinished.push_back(webtest::Connect(port_, from));
        ASSERT_TRUE(webtest::SendAll(unfinished.back(), "GET /json-1/x HTTP/1.0\r\nX-Slow: "));
      }
    }
  }
  EXPECT_TRUE(webtest::WaitAccepted(*server_, whole.size() + unfinished.size())) << "connections not taken";
  held.Let("127.0.0.3", 1);
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n\r\n", false, "127.0.0.3"), "ok")
      << "while the other machine's requests are held";
  EXPECT_EQ(held.Count(kFlooder), web::HttpServer::kWorkers - web::HttpServer::kWorkersKept);

  for (const char* from : {kFlooder, "127.0.0.4"}) held.Let(from, static_cast<int>(whole.size() + unfinished.size()));
  for (const int fd : unfinished) {
    webtest::SendAll(fd, "1\r\n\r\n");
    whole.push_back(fd);
  }
  int answered = 0;
  int busy = 0;
  for (const int fd : whole) {
    const std::string reply = webtest::ReadAll(fd);
    answered += reply == "ok";
    busy += reply == kWaitingListBusy;
    ::close(fd);
  }
  EXPECT_EQ(answered + busy, static_cast<int>(whole.size()));
  EXPECT_GE(answered, web::HttpServer::kPendingLimit / 2);
  EXPECT_GT(busy, 0);
}

// A whole request that no worker takes within the time a head may take (its
// address holds every worker it may have) is answered busy, with the time
// to try again, and closed; those that have their workers go on.
TEST_F(ServerTest, ARequestNoWorkerTakesInTimeIsAnsweredBusy) {
  platform::FakeClock& clock = clock_;
  model_.SetWhiteList("127.0.0.2");
  HeldRequests held;
  Start(held.Plugins(), &clock);
  std::vector<int> fds;
  for (int i = 0; i < web::HttpServer::kWorkers - web::HttpServer::kWorkersKept + 3; ++i) {
    fds.push_back(webtest::Connect(port_, "127.0.0.2"));
    ASSERT_TRUE(webtest::SendAll(fds.back(), "GET /json-1/x HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(held.WaitStartedCount(web::HttpServer::kWorkers - web::HttpServer::kWorkersKept));
  ASSERT_TRUE(webtest::WaitAccepted(*server_, fds.size()));
  clock.AdvanceSeconds(9.9);
  for (const int fd : fds) EXPECT_FALSE(webtest::Readable(fd, 50)) << "not before the 10 s";
  clock.AdvanceSeconds(0.2);
  // Those that wait have their answers; then none of the others has one.
  const size_t waiting = fds.size() - (web::HttpServer::kWorkers - web::HttpServer::kWorkersKept);
  std::vector<pollfd> polled;
  for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
  const auto readable = [&](int timeoutMs) {
    for (pollfd& p : polled) p.revents = 0;
    ::poll(polled.data(), polled.size(), timeoutMs);
    return static_cast<size_t>(std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents; }));
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (readable(100) < waiting && std::chrono::steady_clock::now() < deadline) {
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(readable(0), waiting);
  std::vector<int> answered;
  for (const pollfd& p : polled)
    if (p.revents != 0) answered.push_back(p.fd);
  held.Let("127.0.0.2", static_cast<int>(fds.size()));
  for (const int fd : fds) {
    const bool busy = std::find(answered.begin(), answered.end(), fd) != answered.end();
    EXPECT_EQ(webtest::ReadAll(fd), busy ? kWaitingListBusy : "ok");
    ::close(fd);
  }
  server_.reset();  // before the plug-in goes
}

TEST_F(ServerTest, RoutesRunOneAtATimeUnderTheRequestMutex) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  web::WebPlugins plugins;
  plugins.update = [&](web::WebRequest& r, char*) {
    const int n = ++inside;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    std::this_thread::sleep_for(20ms);
    --inside;
    r.connection.SendText("done");
  };
  Start(plugins);
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 10; ++i) {
    replies.push_back(std::async(std::launch::async, [this] { return Get("/update-1/"); }));
  }
  for (auto& reply : replies) EXPECT_EQ(reply.get(), "done");
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(instance_.requests.load(), 0);
  EXPECT_EQ(instance_.model.load(), &model_);
}

TEST_F(ServerTest, ARequestThatCannotHaveTheMutexIsAnsweredBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  web::WebPlugins plugins;
  plugins.json = [&](web::WebRequest& r, char*) {
    entered.set_value();
    released.wait_for(20s);
    r.connection.SendText("first");
  };
  Start(plugins);
  TempFolder::Write(work_ / "page.html", "<p>on disk</p>");
  auto first = std::async(std::launch::async, [this] { return Get("/json-1/"); });
  entered.get_future().wait();
  EXPECT_EQ(Get("/log"), "HTTP/1.0 503 SERVICE UNAVAILABLE\r\nContent-Type: text/html\r\n\r\nServer busy, please try again");
  // Files touch nothing the mutex guards and never wait for it: on a loaded
  // machine a page's many images and scripts, each waiting its turn behind
  // the others, were turned away busy and left holes in the page.
  EXPECT_EQ(Get("/image/tarnwell.png"), OkHead("image/png", true) + Stored(web::TestClassicStore(), "tarnwell.png"));
  EXPECT_EQ(Get("/js/app.js"), OkHead("application/javascript; charset=UTF-8", true, true) +
                                   Stored(web::TestGzipStore(), "js/app.js.gz"));
  EXPECT_EQ(Get("/html/page.html"), OkHead("text/html; charset=UTF-8", true) + "<p>on disk</p>");
  release.set_value();
  EXPECT_EQ(first.get(), "first");
}

TEST_F(ServerTest, AWorkerStartsAfreshAfterAnException) {
  std::atomic<int> calls{0};
  web::WebPlugins plugins;
  plugins.update = [&](web::WebRequest& r, char*) {
    if (calls++ == 0) throw std::runtime_error("update went wrong");
    r.connection.SendText("second");
  };
  Start(plugins);
  testing::internal::CaptureStderr();
  const std::string first = Get("/update-1/");
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "") << "its connection is closed without a reply";
  EXPECT_NE(report.find("HTTP Worker"), std::string::npos) << report;
  EXPECT_NE(report.find("update went wrong"), std::string::npos) << report;
  // The request mutex was given back, and every worker serves again.
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 12; ++i) replies.push_back(std::async(std::launch::async, [this] { return Get("/update-1/"); }));
  for (auto& reply : replies) EXPECT_EQ(reply.get(), "second");
}

TEST_F(ServerTest, ALongLogFileDoesNotHoldUpOtherRequests) {
  std::string big;
  for (int i = 0; big.size() < (6u << 20); ++i) big += "2024-03-04 03:00:01.123     info: line " + std::to_string(i) + "\n";
  TempFolder::Write(logs_ / "travox_2024-03-04_03-00-01.log", big);
  web::WebPlugins plugins;
  plugins.update = [](web::WebRequest& r, char*) { r.connection.SendText("handled"); };
  Start(plugins);

  const int reader = webtest::Connect(port_, nullptr, 4096);
  webtest::SendAll(reader, "GET /log/travox_2024-03-04_03-00-01.log HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(webtest::Readable(reader, 10000));  // the transfer has begun, and stalls: nobody reads
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Get("/update-1/"), "handled");
  const std::string page = webtest::ReadAll(reader);
  ::close(reader);
  EXPECT_NE(page.find("line 0</font>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("<BR/>\nEnd of file.<BR/>"));
}

// An answer whose reader takes its time holds no worker: once the worker has
// answered, the listener sends the rest as the reader takes it, the log
// read from the file as it goes. Twelve admitted addresses, more than the
// workers, each ask for a 3 MB log and read nothing; another address's
// request is answered meanwhile, and each unread page comes whole once its
// reader reads it, however long after (the test clock stands still: the
// send time-out never runs out). Before, each held its worker in its send
// until its reader took the page or the send time-out (10 s) cut it short:
// the requests behind them waited for a worker that long.
TEST_F(ServerTest, AnswersWaitingForTheirReadersHoldNoWorker) {
  platform::FakeClock& clock = clock_;
  // Long lines: the bytes count, and fewer lines cost less to make.
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) {
    big += "2024-03-04 03:00:01.123     info: line " + std::to_string(i) + " " + std::string(200, 'x') + "\n";
  }
  TempFolder::Write(logs_ / "travox_2024-03-04_03-00-01.log", big);
  model_.SetWhiteList("127.0.0.0/8");
  web::WebPlugins plugins;
  plugins.json = [](web::WebRequest& r, char*) { r.connection.SendText("answered"); };
  Start(plugins, &clock);
  std::vector<int> readers;
  for (int a = 0; a < web::HttpServer::kWorkers + 2; ++a) {
    const std::string from = "127.0.1." + std::to_string(a + 2);
    const int fd = webtest::Connect(port_, from.c_str(), 4096);
    ASSERT_GE(fd, 0);
    webtest::SendAll(fd, "GET /log/travox_2024-03-04_03-00-01.log HTTP/1.0\r\n\r\n");
    readers.push_back(fd);
  }
  // Every page has begun, and stalls: nobody reads.
  for (const int fd : readers) ASSERT_TRUE(webtest::Readable(fd, 8000)) << "a page begun";
  EXPECT_EQ(Exchange(port_, "GET /json-1/x HTTP/1.0\r\n\r\n", false, "127.0.0.3"), "answered");
  for (const int fd : readers) {
    const std::string page = webtest::ReadAll(fd);
    ::close(fd);
    EXPECT_NE(page.find("line 0 xxx"), std::string::npos);
    EXPECT_TRUE(page.ends_with("<BR/>\nEnd of file.<BR/>")) << page.size();
  }
}

// A channel that answers the upgrade itself and routes one message.
struct TestChannel : web::WebSocketChannel {
  std::mutex mutex;
  std::vector<std::string> runs;
  void Run(web::HttpServer& server, web::WebConnection& connection, const web::RequestHead& head) override {
    {
      std::lock_guard lock(mutex);
      runs.push_back(std::string(head.webSocketKey != nullptr ? head.webSocketKey : "-") + (head.fake ? " fake" : "") +
                     " " + head.path);
    }
    connection.SendText("CHANNEL\n");
    char message[] = "/instance2x";  // a message's path, "x": routed, framed after an upgrade
    server.Dispatch(connection, head, message, !head.fake, head.fake);
  }
};

TEST_F(ServerTest, WebSocketRequestsGoToTheChannel) {
  auto channel = std::make_shared<TestChannel>();
  web::WebPlugins plugins;
  plugins.channel = channel;
  Start(plugins);
  const std::string framed = "CHANNEL\n\x82\x10\x01\x94Page not found";
  EXPECT_EQ(Exchange(port_, "GET /websocket HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"), framed);
  EXPECT_EQ(Exchange(port_, "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n"), "CHANNEL\n" + std::string(kNotFound));
  EXPECT_EQ(Get("/websocket"), "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n") << "no key, no upgrade";
  std::lock_guard lock(channel->mutex);
  ASSERT_EQ(channel->runs.size(), 2u);
  EXPECT_EQ(channel->runs[0], "dGhlIHNhbXBsZSBub25jZQ== /websocket");
  EXPECT_EQ(channel->runs[1], "- fake FAKEWEBSOCKET");
}

TEST_F(ServerTest, WithoutAChannelAnUpgradeRequestIsRoutedByItsPath) {
  Start();
  EXPECT_EQ(Exchange(port_, "GET /websocket HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n"),
            "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n");
}

TEST(ServerListener, PortZeroListensNowhere) {
  webtest::FakeWebModel model;
  web::WebInstance instance;
  auto server = std::make_unique<web::HttpServer>(model, 0, instance);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server->ListeningPort(), 0);
  server.reset();
}

TEST(ServerListener, ABusyPortIsTriedAgainEveryMinute) {
  platform::TcpListener occupant;
  ASSERT_TRUE(occupant.Listen(platform::SocketAddress::Ipv4(0, 0), 4));
  // The occupant listens without address reuse on every interface: the
  // server cannot bind the port while it is there.
  const uint16_t port = occupant.Port();
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  Penwick::SetDefaultLogger(&logger);
  platform::FakeClock clock;
  webtest::FakeWebModel model;
  web::WebInstance instance;
  web::HttpServerOptions options;
  options.clock = &clock;
  testing::internal::CaptureStdout();
  auto server = std::make_unique<web::HttpServer>(model, port, instance, web::WebPlugins{}, options);
  const std::string error = "Error: Opening web server http socket on port " + std::to_string(port) + " failed!\n";
  const std::string closed = "Closed web server http socket.\n";
  // The port is freed only once the first attempt has failed, however late
  // the listener thread gets to it on a loaded machine.
  for (int i = 0; i < 3000 && !capture->Contains("Web server cannot listen on port"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(capture->Contains("Web server cannot listen on port " + std::to_string(port)));
  occupant.Close();
  // The test clock moves a second at a time. The listener's minute starts
  // when its wait begins, which on a loaded machine can be a few of these
  // seconds after the failure: it must never listen before a minute has
  // passed, and must listen once the minute is over.
  int secondsPassed = 0;
  for (; secondsPassed < 60; ++secondsPassed) {
    ASSERT_EQ(server->ListeningPort(), 0) << "listening after " << secondsPassed << " s: not before the minute is over";
    clock.AdvanceSeconds(1);
    std::this_thread::sleep_for(5ms);
  }
  uint16_t listening = 0;
  for (; secondsPassed < 600 && listening == 0; ++secondsPassed) {
    clock.AdvanceSeconds(1);
    for (int i = 0; i < 20 && listening == 0; ++i) {
      std::this_thread::sleep_for(5ms);
      listening = server->ListeningPort();
    }
  }
  EXPECT_EQ(listening, port);
  server.reset();
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, error + closed + "Opened web server http socket on port " + std::to_string(port) + ".\n" + closed);
}

}  // namespace
