// The post-filter of a version-3 block (408 samples of channels 0 and 1):
// the two filters one after the other, as the decoder ran them (the
// reference), against both run together. Both ways take the same blocks in
// the same run, and each run checks that they give the same bits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decoder/synthesis/AdaptivePostFilter.h"

namespace {

constexpr uint32_t kN = 408;
constexpr uint32_t kBlocks = 64;

// Blocks of a tone with a chirp on each channel, loud enough that the gain
// leaves 1 now and then; made once so that the sines are not timed.
struct Signals {
  std::vector<float> samples[2];
  Signals() {
    for (uint32_t c = 0; c < 2; ++c) {
      samples[c].resize(kN * kBlocks);
      for (uint32_t i = 0; i < kN * kBlocks; ++i) {
        const double t = static_cast<double>(i);
        samples[c][i] = static_cast<float>(0.6 * std::sin((0.063 + 0.05 * c) * t) + 0.2 * std::sin(1e-5 * t * t));
      }
    }
  }
};
const Signals kSignals;

// Arguments: 0 the reference (each filter alone), 1 the pair together.
void BM_PostFilterBlock(benchmark::State& state) {
  const bool together = state.range(0) == 1;
  AdaptivePostFilter a, b;
  float blockA[kN], blockB[kN];
  uint32_t k = 0;
  for (auto _ : state) {
    std::memcpy(blockA, kSignals.samples[0].data() + kN * k, sizeof blockA);
    std::memcpy(blockB, kSignals.samples[1].data() + kN * k, sizeof blockB);
    if (together) {
      AdaptivePostFilter::ProcessPair(a, blockA, b, blockB, kN);
    } else {
      a.Process(blockA, kN);
      b.Process(blockB, kN);
    }
    benchmark::DoNotOptimize(blockA);
    benchmark::DoNotOptimize(blockB);
    k = (k + 1) % kBlocks;
  }
  // The same bits either way: one more block through both.
  AdaptivePostFilter checkA = a, checkB = b;
  float otherA[kN], otherB[kN];
  std::memcpy(blockA, kSignals.samples[0].data(), sizeof blockA);
  std::memcpy(blockB, kSignals.samples[1].data(), sizeof blockB);
  std::memcpy(otherA, blockA, sizeof otherA);
  std::memcpy(otherB, blockB, sizeof otherB);
  a.Process(blockA, kN);
  b.Process(blockB, kN);
  AdaptivePostFilter::ProcessPair(checkA, otherA, checkB, otherB, kN);
  if (std::memcmp(blockA, otherA, sizeof blockA) != 0 || std::memcmp(blockB, otherB, sizeof blockB) != 0 ||
      std::memcmp(&a.highEnvelope, &checkA.highEnvelope, sizeof(float)) != 0 ||
      std::memcmp(&b.bandEnvelope, &checkB.bandEnvelope, sizeof(float)) != 0)
    state.SkipWithError("the two ways differ");
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kN,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PostFilterBlock)->ArgName("together")->Arg(0)->Arg(1)->Repetitions(5);
