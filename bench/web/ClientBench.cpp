// Round trips of the client requests over a WebSocket on loopback, against a
// tree of real parameter objects (the display pacing is not waited for, so
// the numbers are the server's own cost): an update request naming the
// widgets of a page, a JSON status request of the same parameters, and
// thirteen sessions polling at once as thirteen browser views would.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

}  // namespace
