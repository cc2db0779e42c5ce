// Round trips of the client requests over a WebSocket on loopback, against a
// tree of real parameter objects (the display pacing is not waited for, so
// the numbers are the server's own cost): an update request naming the
// widgets of a page, a JSON status request of the same parameters, and
// thirteen sessions polling at once as thirteen browser views would. And a
// listed client's JSON request among strangers (50 connections from 25
// addresses outside the white list, dribbling their heads) and among
// holders (30 or 100 connections of one admitted address that keep their
// ends open for 2 s after each answer), and among slow and silent request
// heads of other admitted addresses (from one address and from five).
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WebTestSupport.h"
#include "tests/web/ChannelClient.h"
#include "tests/web/ParamFixture.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"

namespace {

// The widgets of the fixture's page, each forced, as a page polls them.
constexpr char kUpdateList[] = "10064/10065/10066/10067/10068/10069/1006A/1006E/";
constexpr char kJsonText[] =
    "{\"100\":{},\"101\":{},\"102\":{},\"103\":{},\"104\":{},\"105\":{},\"106\":{},\"110\":{}}";

web::WebPlugins Routes() {
  web::WebPlugins plugins;
  web::InstallClientRequests(plugins);
  plugins.objectsJs = webtest::SessionScript;
  return plugins;
}

// One server for every run, started on first use.
webtest::ServedModel<webtest::ParamWebModel>& Shared() {
  static webtest::ServedModel<webtest::ParamWebModel> served(Routes());
  return served;
}

void RoundTrips(benchmark::State& state, const std::string& path) {
  const int fd = webtest::OpenChannel(Shared().port);
  if (fd < 0) {
    state.SkipWithError("no channel");
    return;
  }
  const std::string frame = webtest::Text(path);
  size_t bytes = 0;
  for (auto _ : state) {
    webtest::SendAll(fd, frame);
    webtest::ServerFrame first;
    std::string message;
    if (!webtest::ReadMessage(fd, first, message)) {
      state.SkipWithError("no reply");
      break;
    }
    bytes += message.size();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_UpdateRoundTrip(benchmark::State& state) { RoundTrips(state, std::string("/update-1/") + kUpdateList); }
BENCHMARK(BM_UpdateRoundTrip)->UseRealTime();

void BM_JsonStatusRoundTrip(benchmark::State& state) { RoundTrips(state, std::string("/json-1/") + kJsonText); }
BENCHMARK(BM_JsonStatusRoundTrip)->UseRealTime();

// A new session's id.
std::string NewSession() {
  const std::string reply = webtest::Exchange(Shared().port, "GET /objects.js HTTP/1.0\r\n\r\n");
  return reply.substr(0, reply.find(' '));
}

// Thirteen sessions (the table's size) polling their page at once. A
// channel holds its worker, and the server has ten: the thirteen poll with
// a plain request each, as the pages do when they cannot keep a channel.
void BM_ThirteenPollingSessions(benchmark::State& state) {
  const std::string request = "GET /update" + NewSession() + "/" + kUpdateList + " HTTP/1.0\r\n\r\n";
  for (auto _ : state) {
    if (webtest::Exchange(Shared().port, request).size() < 60) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThirteenPollingSessions)->UseRealTime()->Threads(13);

// Ten sessions, each on a channel of its own (every worker holds one).
void BM_TenChannelSessions(benchmark::State& state) {
  RoundTrips(state, "/update" + NewSession() + "/" + kUpdateList);
}
BENCHMARK(BM_TenChannelSessions)->UseRealTime()->Threads(10);

// Connections of other clients that load the server while a listed client
// is timed, each from one of `addresses` addresses counted up from 127.0.0.
// `firstAddress` (each as another machine would be). Each sends its request
// head, whole or a byte every `pace` (as a slow or hostile peer does), or
// nothing when the head is empty (a silent peer), reads
// until the server ends the connection, keeps its own end open `hold`
// longer, then closes and connects again `again` later. Counts the
// connections, the replies that began with a 403 status and the connections
// the server ended.
class Peers {
 public:
  using Ms = std::chrono::milliseconds;
  struct Kind {
    int connections;
    int addresses;
    int firstAddress;
    bool dribble;
    Ms hold;
    Ms again;
    Ms pace;
  };

  Peers(uint16_t port, const char* head, const Kind& kind) : port_(port), head_(head), kind_(kind) {
    peers_.resize(static_cast<size_t>(kind.connections));
    for (int i = 0; i < kind.connections; ++i) {
      peers_[static_cast<size_t>(i)].from = "127.0.0." + std::to_string(kind.firstAddress + i % kind.addresses);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Peers() {
    stop_.store(true);
    thread_.join();
    for (Peer& p : peers_)
      if (p.fd >= 0) ::close(p.fd);
  }
  uint64_t connections() const { return connections_.load(); }
  uint64_t refusals() const { return refusals_.load(); }
  uint64_t ended() const { return ended_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Peer {
    std::string from;
    int fd = -1;
    bool ended = false;  // the server has ended the connection
    size_t sent = 0;
    std::string received;
    Clock::time_point next{};  // the next byte, the close or the next connection
  };

  void Run() {
    std::vector<pollfd> fds;
    std::vector<Peer*> open;
    char buffer[4096];
    while (!stop_.load()) {
      const auto now = Clock::now();
      fds.clear();
      open.clear();
      for (Peer& p : peers_) {
        if (p.fd >= 0 && p.ended && now >= p.next) {
          ::close(p.fd);
          p.fd = -1;
          p.next = now + kind_.again;
        }
        if (p.fd < 0 && now >= p.next) {
          p.fd = webtest::Connect(port_, p.from.c_str());
          p.ended = false;
          p.sent = 0;
          p.received.clear();
          if (p.fd >= 0) connections_.fetch_add(1);
        }
        if (p.fd < 0 || p.ended) continue;
        if (p.sent < head_.size() && now >= p.next) {
          const size_t n = kind_.dribble ? 1 : head_.size();
          if (webtest::SendAll(p.fd, std::string_view(head_).substr(p.sent, n))) p.sent += n;
          p.next = now + kind_.pace;
        }
        fds.push_back({p.fd, POLLIN, 0});
        open.push_back(&p);
      }
      if (fds.empty()) {
        std::this_thread::sleep_for(Ms(20));
        continue;
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Peer& p = *open[i];
        const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          p.received.append(buffer, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (p.received.rfind("HTTP/1.0 403", 0) == 0) refusals_.fetch_add(1);
        if (n == 0) ended_.fetch_add(1);
        p.ended = true;
        p.next = Clock::now() + kind_.hold;
      }
    }
  }

  const uint16_t port_;
  const std::string head_;
  const Kind kind_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> refusals_{0};
  std::atomic<uint64_t> ended_{0};
  std::thread thread_;
};

// A listed client's JSON requests, each on a new connection from 127.0.0.1
// and 50 ms after the last answer, while others load the server: each
// iteration's time is that answer's; the slowest, and the share answered
// within 1 s, go to the counters.
void TimeListedClient(benchmark::State& state, uint16_t port) {
  const std::string request = std::string("GET /json-1/") + kJsonText + " HTTP/1.0\r\n\r\n";
  double slowest = 0;
  double within = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = webtest::Exchange(port, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reply.find("\"110\"") == std::string::npos) {
      state.SkipWithError("no reply");
      break;
    }
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);
    within += seconds < 1.0 ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["within_1s"] = within / static_cast<double>(state.iterations());
}

// A listed client's JSON request while 50 connections from 25 addresses
// outside the white list dribble their heads and connect again 100 ms after
// the server has closed them: the strangers are answered at the door, so the
// listed client waits for nobody. Reports the mean and the slowest answer
// and how many of the strangers' connections were refused.
void BM_ListedClientAmongStrangers(benchmark::State& state) {
  const uint16_t port = Shared().port;
  const Peers strangers(port, "GET /json-1/{\"100\":{\"new_value\":\"1\"}} HTTP/1.0\r\n\r\n",
                        {50, 25, 10, true, Peers::Ms(0), Peers::Ms(100), Peers::Ms(1000)});
  // The strangers are all at the door before the first request.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TimeListedClient(state, port);
  state.counters["stranger_connections"] = static_cast<double>(strangers.connections());
  state.counters["strangers_refused"] = static_cast<double>(strangers.refusals());
}
BENCHMARK(BM_ListedClientAmongStrangers)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// A server that admits 127.0.0.2 to 127.0.0.6 besides this machine.
struct AdmittingServer {
  AdmittingServer() {
    model.whiteList = "127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6";
    port = webtest::StartOnFreePort(server, model, instance, Routes());
  }
  webtest::ParamWebModel model;
  web::WebInstance instance;
  std::unique_ptr<web::HttpServer> server;
  uint16_t port = 0;
};

// A listed client's JSON request while state.range(0) connections of
// another admitted address (127.0.0.2) send a whole request each, keep their
// ends open 2 s after the server's and connect again at once: the listener
// waits for their ends, no worker does, so the client waits for nobody.
// Reports the mean and the slowest answer and how many answers the holders
// had up to the server's end.
AdmittingServer& Admitting() {
  static AdmittingServer served;
  return served;
}

void BM_ListedClientAmongHolders(benchmark::State& state) {
  AdmittingServer& served = Admitting();
  const Peers holders(served.port, "GET /json-1/{\"100\":{},\"101\":{}} HTTP/1.0\r\n\r\n",
                      {static_cast<int>(state.range(0)), 1, 2, false, Peers::Ms(2000), Peers::Ms(0), Peers::Ms(0)});
  // Every holder has had its first answer and holds its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TimeListedClient(state, served.port);
  state.counters["holder_answers"] = static_cast<double>(holders.ended());
}
BENCHMARK(BM_ListedClientAmongHolders)
    ->Arg(30)
    ->Arg(100)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The listed client's JSON request with nobody else on the server: what the
// times among slow heads compare with.
void BM_ListedClientAlone(benchmark::State& state) { TimeListedClient(state, Admitting().port); }
BENCHMARK(BM_ListedClientAlone)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// A listed client's JSON request while other admitted machines (state.range(0)
// addresses from 127.0.0.2 on) keep state.range(1) connections sending their
// request heads a byte every 3 s and state.range(2) connections silent, each
// connecting again 100 ms after the server has ended it (a head that takes
// longer than the server allows never completes). Reports the mean and the
// slowest answer and the share answered within 1 s.
void BM_ListedClientAmongSlowHeads(benchmark::State& state) {
  AdmittingServer& served = Admitting();
  const int addresses = static_cast<int>(state.range(0));
  const Peers slow(served.port, "GET /json-1/{\"100\":{}} HTTP/1.0\r\n\r\n",
                   {static_cast<int>(state.range(1)), addresses, 2, true, Peers::Ms(0), Peers::Ms(100),
                    Peers::Ms(3000)});
  const Peers silent(served.port, "",
                     {static_cast<int>(state.range(2)), addresses, 2, false, Peers::Ms(0), Peers::Ms(100),
                      Peers::Ms(0)});
  // Every slow peer has connected and sent its first byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TimeListedClient(state, served.port);
  state.counters["slow_connections"] = static_cast<double>(slow.connections());
  state.counters["silent_connections"] = static_cast<double>(silent.connections());
}
BENCHMARK(BM_ListedClientAmongSlowHeads)
    ->ArgNames({"addresses", "slow", "silent"})
    ->Args({5, 10, 0})
    ->Args({1, 10, 0})
    ->Args({1, 50, 50})
    ->Args({5, 50, 50})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
