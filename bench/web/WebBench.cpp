// Requests per second on loopback, each on a connection of its own as
// browsers and scripts make them: a stored file of the newer interface
// (gzip store) and a status page (404 "Page not found"). With several client
// threads the ten workers serve side by side, the request mutex serialising
// the dispatch. And a burst: a thousand clients that all ask at once, with
// how many were answered and how long the slowest took.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/WebTestSupport.h"
#include "web/HttpServer.h"

namespace {

// One server for every run, started on first use.
webtest::ServedModel<webtest::FakeWebModel>& Shared() {
  static webtest::ServedModel<webtest::FakeWebModel> served;
  return served;
}

void Requests(benchmark::State& state, const std::string& request, size_t replyBytes) {
  const uint16_t port = Shared().port;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = webtest::Exchange(port, request);
    if (reply.size() != replyBytes) {
      state.SkipWithError("incomplete reply");
      break;
    }
    bytes += reply.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_StoredFile(benchmark::State& state) {
  static const size_t size = webtest::Exchange(Shared().port, "GET / HTTP/1.0\r\n\r\n").size();
  Requests(state, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n", size);
}
BENCHMARK(BM_StoredFile)->UseRealTime()->ThreadRange(1, 16);

void BM_StatusPage(benchmark::State& state) {
  static const size_t size = webtest::Exchange(Shared().port, "GET x HTTP/1.0\r\n\r\n").size();
  Requests(state, "GET x HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n", size);
}
BENCHMARK(BM_StatusPage)->UseRealTime()->ThreadRange(1, 16);

// One client of the burst: connecting, then sending, then reading to the end.
struct BurstClient {
  int fd = -1;
  std::chrono::steady_clock::time_point start;
  size_t sent = 0;
  size_t received = 0;
  double ms = -1;  // until the whole reply came; -1: none came
};

// `clients` connections opened at once, each asking for the stored index
// page; every reply read to its end (at most 60 s in all).
void BM_SimultaneousRequests(benchmark::State& state) {
  // A thousand sockets on each side need more than the usual 1024
  // descriptors.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const uint16_t port = Shared().port;
  const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n";
  const size_t replyBytes = webtest::Exchange(port, request).size();
  const auto clients = static_cast<size_t>(state.range(0));
  double answered = 0, p99 = 0, slowest = 0;
  for (auto _ : state) {
    std::vector<BurstClient> burst(clients);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (BurstClient& c : burst) {
      c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      c.start = std::chrono::steady_clock::now();
      ::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<pollfd> fds;
    std::vector<BurstClient*> open;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
      fds.clear();
      open.clear();
      for (BurstClient& c : burst) {
        if (c.fd < 0) continue;
        fds.push_back({c.fd, static_cast<short>(c.sent < request.size() ? POLLOUT : POLLIN), 0});
        open.push_back(&c);
      }
      if (fds.empty()) break;
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        BurstClient& c = *open[i];
        if (fds[i].revents == 0) continue;
        if (c.sent < request.size()) {
          const ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
          if (n > 0) c.sent += static_cast<size_t>(n);
          else if (errno != EAGAIN && errno != EINPROGRESS) ::close(std::exchange(c.fd, -1));
          continue;
        }
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          c.received += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          if (c.received == replyBytes) {
            c.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c.start).count();
          }
          ::close(std::exchange(c.fd, -1));
        }
      }
    }
    std::vector<double> times;
    for (BurstClient& c : burst) {
      if (c.fd >= 0) ::close(c.fd);
      if (c.ms >= 0) times.push_back(c.ms);
    }
    std::sort(times.begin(), times.end());
    answered += static_cast<double>(times.size());
    // A client without its reply counts as the slowest of all.
    const size_t at = clients * 99 / 100;
    p99 += at < times.size() ? times[at] : 60000.0;
    slowest += times.size() == clients && !times.empty() ? times.back() : 60000.0;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["answered"] = answered / runs;
  state.counters["p99_ms"] = p99 / runs;
  state.counters["slowest_ms"] = slowest / runs;
}
BENCHMARK(BM_SimultaneousRequests)->Arg(1000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
