// Requests per second on loopback, each on a connection of its own as
// browsers and scripts make them: a stored file of the newer interface
// (gzip store) and a status page (404 "Page not found"). With several client
// threads the ten workers serve side by side, the request mutex serialising
// the dispatch.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

}  // namespace
