// Round trips of the client requests over a WebSocket on loopback, against a
// tree of real parameter objects (the display pacing is not waited for, so
// the numbers are the server's own cost): an update request naming the
// widgets of a page, a JSON status request of the same parameters, and
// thirteen sessions polling at once as thirteen browser views would. And a
// listed client's JSON request among strangers: 50 connections from 25
// addresses outside the white list, dribbling their heads.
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

// Connections from addresses outside the white list (127.0.0.x, each as
// another machine would be), each sending a request head a byte a second as
// a slow or hostile peer does, and connecting again 100 ms after the server
// has closed it. Counts the access-denied pages they were given.
class Strangers {
 public:
  static constexpr char kHead[] = "GET /json-1/{\"100\":{\"new_value\":\"1\"}} HTTP/1.0\r\n\r\n";

  Strangers(uint16_t port, int connections, int addresses) : port_(port) {
    peers_.resize(static_cast<size_t>(connections));
    for (int i = 0; i < connections; ++i) peers_[static_cast<size_t>(i)].from = "127.0.0." + std::to_string(10 + i % addresses);
    thread_ = std::thread([this] { Run(); });
  }
  ~Strangers() {
    stop_.store(true);
    thread_.join();
    for (Peer& p : peers_)
      if (p.fd >= 0) ::close(p.fd);
  }
  uint64_t refusals() const { return refusals_.load(); }
  uint64_t connections() const { return connections_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Peer {
    std::string from;
    int fd = -1;
    size_t sent = 0;
    std::string received;
    Clock::time_point next{};  // the next byte, or the next connection
  };

  void Run() {
    std::vector<pollfd> fds;
    std::vector<Peer*> open;
    char buffer[4096];
    while (!stop_.load()) {
      const auto now = Clock::now();
      for (Peer& p : peers_) {
        if (p.fd < 0 && now >= p.next) {
          p.fd = webtest::Connect(port_, p.from.c_str());
          p.sent = 0;
          p.received.clear();
          p.next = now;
          if (p.fd >= 0) connections_.fetch_add(1);
        }
        if (p.fd >= 0 && now >= p.next && p.sent < sizeof kHead - 1) {
          if (::send(p.fd, kHead + p.sent, 1, MSG_NOSIGNAL) == 1) ++p.sent;
          p.next = now + std::chrono::seconds(1);
        }
      }
      fds.clear();
      open.clear();
      for (Peer& p : peers_) {
        if (p.fd < 0) continue;
        fds.push_back({p.fd, POLLIN, 0});
        open.push_back(&p);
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
        ::close(p.fd);
        p.fd = -1;
        p.next = Clock::now() + std::chrono::milliseconds(100);
      }
    }
  }

  const uint16_t port_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> refusals_{0};
  std::atomic<uint64_t> connections_{0};
  std::thread thread_;
};

// A listed client's JSON request (a new connection from 127.0.0.1 each
// time) while 50 connections from 25 addresses outside the white list
// dribble their heads: the strangers are answered at the door, so the
// listed client waits for nobody. Reports the mean and the slowest answer
// and how many of the strangers' connections were refused.
void BM_ListedClientAmongStrangers(benchmark::State& state) {
  const uint16_t port = Shared().port;
  Strangers strangers(port, 50, 25);
  // The strangers are all at the door before the first request.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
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
    // The next request a little later, while the strangers go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["within_1s"] = within / static_cast<double>(state.iterations());
  state.counters["stranger_connections"] = static_cast<double>(strangers.connections());
  state.counters["strangers_refused"] = static_cast<double>(strangers.refusals());
}
BENCHMARK(BM_ListedClientAmongStrangers)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
