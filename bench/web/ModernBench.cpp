// The newer interface's cost on the wire: the compressed store's size, one
// page load's stored files over loopback (each on a connection of its own,
// as the browser fetches them) and the generated "/objects.js" for a tree
// as large as the decoder's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "params/LayoutParams.h"
#include "params/ParamRegistry.h"
#include "tests/params/ParamTestSupport.h"
#include "tests/support/WebTestSupport.h"
#include "web/FileStore.h"
#include "web/HttpServer.h"
#include "web/ObjectsScript.h"

namespace {

// A model whose tree holds as many addressable nodes as the decoder's.
class TreeModel final : public web::WebModel {
 public:
  TreeModel() {
    for (int32_t id = 0; id < 1335; ++id)
      tree.AddParam(std::make_unique<PHr>(&owner, tree.clientText(), 20 + id, "Heading", 1), id);
  }
  bool IsReady() override { return true; }
  std::string WhiteListText() override { return ""; }
  std::string LogFolder() override { return ""; }
  ParamRegistry* Params() override { return &tree; }

  paramtest::FakeOwner owner;
  ParamRegistry tree;
};

web::WebPlugins Routes() {
  web::WebPlugins plugins;
  web::InstallModernInterface(plugins);
  return plugins;
}

// One server for every run, started on first use.
webtest::ServedModel<TreeModel>& Shared() {
  static webtest::ServedModel<TreeModel> served(Routes());
  return served;
}

void BM_PageLoadFiles(benchmark::State& state) {
  static const std::vector<std::string> paths = {"/", "/css/styles.css", "/js/objectsloader-min.js",
                                                 "/js/dynamic-min.js", "/layout.json", "/images/logo.svg",
                                                 "/favicon.ico"};
  const uint16_t port = Shared().port;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) bytes += webtest::Exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n").size();
  }
  const web::FileStore& store = web::BuiltInGzipStore();
  size_t stored = 0;
  for (size_t i = 0; i < store.count; ++i) stored += store.files[i].length;
  state.counters["store_bytes"] = static_cast<double>(stored);
  state.counters["store_files"] = static_cast<double>(store.count);
  state.counters["load_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PageLoadFiles)->UseRealTime();

void BM_ObjectsScript(benchmark::State& state) {
  const uint16_t port = Shared().port;
  size_t bytes = 0;
  for (auto _ : state) bytes += webtest::Exchange(port, "GET /objects.js?-1 HTTP/1.0\r\n\r\n").size();
  state.counters["reply_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ObjectsScript)->UseRealTime();

}  // namespace
