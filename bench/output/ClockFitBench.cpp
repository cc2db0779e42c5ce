// The card's callback where the stream's clock lines take their fits: once
// every half second each line closes a block and fits its points again,
// in the callback that takes the arrival which closes it. Over one path
// the points of each line lie on one edge; over two, each set-back the
// backup's arrivals came with has an edge of its own, and the fit weighs
// them all. Measured on the whole callback of the stream-synchronised
// output (256 frames at 192 kHz, 1.33 ms) in the thread's own processor
// time (a callback the machine's other work held up costs no more), on the
// test clock, its arrivals drawn as a network brings them: each datagram a
// further 0..J s late, a group's eleven spread over its 85 ms; with two
// paths the backup some ms behind takes over while the main is out (20 s
// from 20 s, 8 s from 60 s, 2 s from 85 s), its arrivals told only while
// it is on air, each failover's a path of its own (the program tells every
// path's at all times, through the receiver: its lines then hold twice
// the points, and their fits cost that much more on their own thread).
// Reported from 60 s on, where the points hold every failover's: the worst
// callback of all draws (worst_us), the
// median of each half second's costliest (fit_us: the callback with the
// fits), and the median callback (median_us: one without them). With
// apart:1 and 2 the lines fit on their own thread, as where the card runs
// in real time, and the callback's own time leaves the fits' out: what the
// card's thread is left with. With 1 the callback waits for each fit (the
// readings of the fits in the callback, its time with the hand-over's
// wait); with 2, as in the program, it goes on with the newest reading
// there (what it plays then varies from run to run; each callback's least
// cost of the runs is still its own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/output/ClockedPlayout.h"

namespace {

struct Case {
  double jitter;     // seconds
  double apart;      // the backup behind the main, seconds (< 0: one path)
};

constexpr Case kCases[] = {
    {0.0, -1.0},  {0.1, -1.0},  {0.2, -1.0},  // one port
    {0.0, 0.0},                               // twin steady paths
    {0.1, 0.003}, {0.2, 0.005}, {0.2, 0.020},  // both jittery
};
constexpr int kDraws = 3;
constexpr int kRuns = 5;  // of each draw
// Judged from here on, where the lines' points (two minutes of them) hold
// every set-back the run brings, and the card's start is long past. Each
// callback's cost is the least of kRuns runs of the same draw.
constexpr double kFrom = 60.0;

void BM_ClockFitInCallback(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const int apart = static_cast<int>(state.range(1));
  std::vector<double> all, fits;
  for (auto _ : state) {
    all.clear();
    fits.clear();
    double spent = 0.0;
    for (uint32_t draw = 1; draw <= kDraws; ++draw) {
      playout_test::Script script;
      script.seconds = 120.0;
      script.cardFrames = 256;
      script.burst = 1;
      script.packetJitter = c.jitter;
      script.meterSeconds = 1.0;
      script.seed = draw;
      script.timeCallbacks = true;
      script.fitsApart = apart != 0;
      script.fitsAwaited = apart == 1;
      if (c.apart >= 0.0) {
        // Each failover's path of its own (the lags once latched there, each
        // off the true one by its own error, name them).
        const double off[] = {-0.0013, 0.0005, -0.0007};
        int k = 0;
        for (const auto& [from, to] : {std::pair{20.0, 40.0}, {60.0, 68.0}, {85.0, 87.0}}) {
          const double setBack = c.apart > 0.0 ? c.apart + off[k] : 0.0;
          script.paths.push_back({from, to, c.apart, setBack});
          ++k;
        }
      }
      // The same run again and again does the same work callback by
      // callback: each one's least cost over the runs is its own, without
      // what the machine's other work added to it.
      std::vector<std::pair<double, double>> least;
      for (int run = 0; run < kRuns; ++run) {
        const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
        if (run == 0) {
          least = r.callbackSeconds;
          continue;
        }
        for (size_t i = 0; i < least.size() && i < r.callbackSeconds.size(); ++i) {
          least[i].second = std::min(least[i].second, r.callbackSeconds[i].second);
        }
      }
      double halfEnd = 0.0, halfMost = 0.0;
      for (const auto& [at, cost] : least) {
        spent += cost;
        if (at >= kFrom) all.push_back(cost);
        if (at >= halfEnd) {
          if (halfEnd >= kFrom) fits.push_back(halfMost);
          halfEnd = at + 0.5;
          halfMost = 0.0;
        }
        halfMost = std::max(halfMost, cost);
      }
    }
    state.SetIterationTime(spent);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["worst_us"] = 1e6 * (all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
  state.counters["fit_us"] = 1e6 * median(fits);
  state.counters["median_us"] = 1e6 * median(all);
  const char* const where = apart == 1 ? ", fits apart, awaited" : apart == 2 ? ", fits apart" : "";
  state.SetLabel(std::string(c.apart < 0.0 ? "one port" : "two paths") + where);
}
BENCHMARK(BM_ClockFitInCallback)
    ->ArgNames({"case", "apart"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kCases)) - 1, 1), {0, 1, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
