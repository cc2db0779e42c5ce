#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/Aligned.h"
#include "platform/Fft.h"

namespace {

// Each transform alone, of a 4096-point block and the others the stages
// use. Arguments: the order; the layout (0 in place, 1 out of place); the
// direction (0 forward, 1 inverse).
void BM_FftTransform(benchmark::State& state) {
  platform::InitFftTable();
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  float* a = platform::AlignedArray<float>(n + 2);
  float* b = platform::AlignedArray<float>(n + 2);
  float* out = state.range(1) != 0 ? b : a;
  const bool inverse = state.range(2) != 0;
  for (int i = 0; i < n + 2; ++i) a[i] = 1e-3f * std::sin(0.01f * static_cast<float>(i));
  for (auto _ : state) {
    if (inverse) {
      platform::FftInverse(order, a, out);
    } else {
      platform::FftForward(order, a, out);
    }
    benchmark::DoNotOptimize(out[1]);
  }
  state.SetItemsProcessed(state.iterations() * n);
  platform::AlignedFree(a);
  platform::AlignedFree(b);
}
BENCHMARK(BM_FftTransform)->ArgsProduct({{10, 12, 14}, {0, 1}, {0, 1}});

// One forward and one inverse transform in place, as the filter stages run them.
void BM_FftForwardInverse(benchmark::State& state) {
  platform::InitFftTable();
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  float* buf = platform::AlignedArray<float>(n + 2);
  for (int i = 0; i < n; ++i) buf[i] = std::sin(0.01f * static_cast<float>(i));
  for (auto _ : state) {
    platform::FftForward(order, buf, buf);
    platform::FftInverse(order, buf, buf);
    benchmark::DoNotOptimize(buf[0]);
  }
  state.SetItemsProcessed(state.iterations() * n);
  platform::AlignedFree(buf);
}
BENCHMARK(BM_FftForwardInverse)->Arg(10)->Arg(12)->Arg(13)->Arg(15);

// A spectrum shaped by a gain per float and inverted, as the filter stages
// do it: the gains applied into a work spectrum, then the inverse that
// scales its own copy (0, the reference), or the inverse's 1/n folded into
// the gains and the inverse that runs from the work spectrum (1).
void BM_FftShapedInverse(benchmark::State& state) {
  platform::InitFftTable();
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  const bool folded = state.range(1) != 0;
  float* source = platform::AlignedArray<float>(n + 2);
  float* gains = platform::AlignedArray<float>(n + 2);
  float* work = platform::AlignedArray<float>(n + 2);
  float* out = platform::AlignedArray<float>(n);
  for (int i = 0; i < n + 2; ++i) {
    source[i] = 1e-3f * std::sin(0.01f * static_cast<float>(i));
    gains[i] = i < n / 4 ? 1.0f : 0.5f;
  }
  const float scale = 1.0f / static_cast<float>(n);
  for (auto _ : state) {
    if (folded) {
      for (int i = 0; i < n + 2; ++i) work[i] = (source[i] * gains[i]) * scale;
      platform::FftInverseOverwriting(order, work, out);
    } else {
      for (int i = 0; i < n + 2; ++i) work[i] = source[i] * gains[i];
      platform::FftInverse(order, work, out);
    }
    benchmark::DoNotOptimize(out[1]);
  }
  state.SetItemsProcessed(state.iterations() * n);
  platform::AlignedFree(source);
  platform::AlignedFree(gains);
  platform::AlignedFree(work);
  platform::AlignedFree(out);
}
BENCHMARK(BM_FftShapedInverse)->ArgNames({"order", "folded"})->ArgsProduct({{10, 11, 12}, {0, 1}});

}  // namespace
