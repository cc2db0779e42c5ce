#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/Aligned.h"
#include "platform/Fft.h"

namespace {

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

}  // namespace
