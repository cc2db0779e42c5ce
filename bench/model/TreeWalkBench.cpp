// Cost of one pass of each walk over a tree of about 390 real parameter
// nodes (web, ports, GPS, backup, ten accounts, the log-in page of 31
// clients) with nothing changed: the work every web request that ends in a
// copy or a redraw pays.
#include <benchmark/benchmark.h>

#include "tests/model/FixtureTree.h"

namespace {

struct Built {
  Built() { tree.BuildWithDummyClient(); }
  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon common{model, runner};
  fixture::Tree tree{model, common};
};

void BM_Walk(benchmark::State& state, WalkKind kind) {
  Built b;
  for (auto _ : state) benchmark::DoNotOptimize(b.tree.Walk(kind));
  state.counters["nodes"] = static_cast<double>(b.tree.nodes().size());
}
BENCHMARK_CAPTURE(BM_Walk, Apply, WalkKind::kApply)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Walk, Redraw, WalkKind::kRedraw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Walk, Access, WalkKind::kAccess)->Unit(benchmark::kMicrosecond);

}  // namespace
