// Cost of the program's whole tree (decoder, RDS, password and account
// pages, about 1,330 nodes, with the live RDS state): building it at
// start-up, and one pass of each walk with nothing changed, the work every
// web request that ends in a copy, a redraw or a log-in pays.
#include <benchmark/benchmark.h>

#include "tests/model/ProgramTree.h"

namespace {

ProgramTree::Options WithRds() {
  ProgramTree::Options o;
  o.rds = true;
  return o;
}

void BM_BuildProgramTree(benchmark::State& state) {
  for (auto _ : state) {
    ProgramTree p(WithRds());
    benchmark::DoNotOptimize(p.tree->nodes().size());
  }
}
BENCHMARK(BM_BuildProgramTree)->Unit(benchmark::kMillisecond);

void BM_ProgramWalk(benchmark::State& state, WalkKind kind) {
  ProgramTree p(WithRds());
  p.tree->ApplyToParSet();
  for (auto _ : state) benchmark::DoNotOptimize(p.tree->Walk(kind));
  state.counters["nodes"] = static_cast<double>(p.tree->nodes().size());
}
BENCHMARK_CAPTURE(BM_ProgramWalk, Apply, WalkKind::kApply)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProgramWalk, Redraw, WalkKind::kRedraw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProgramWalk, Access, WalkKind::kAccess)->Unit(benchmark::kMicrosecond);

}  // namespace
