// Costs of the signal-processing blocks on the real-time paths, with the
// share of real time where a block has a duration of its own (192 kHz).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/Emphasis.h"
#include "dsp/OldSamples.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/SpectralGate.h"
#include "dsp/SyncResampler.h"
#include "platform/Aligned.h"
#include "platform/Fft.h"
#include "platform/System.h"

namespace {

constexpr double kRate = 192000.0;

struct Floats {
  explicit Floats(std::size_t n) : p(platform::AlignedArray<float>(n)) { std::memset(p, 0, n * sizeof(float)); }
  ~Floats() { platform::AlignedFree(p); }
  float* p;
};

// One Write and one Read of the block per iteration; reported per sample.
void BM_RingWriteRead(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  auto ring = std::make_unique<SlidingSampleBuffer<192000>>("bench", nullptr);
  std::vector<float> in(n, 0.5f), out(n);
  for (auto _ : state) {
    ring->Write(in.data(), n);
    ring->Read(out.data(), n, n);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingWriteRead)->Arg(512)->Arg(3072)->Arg(4096);

void BM_RingOverlappedWrite(benchmark::State& state) {
  auto ring = std::make_unique<SlidingSampleBuffer<192000>>("bench", nullptr);
  std::vector<float> frame(4096, 0.25f), out(3072);
  for (auto _ : state) {
    ring->WriteOverlapped(frame.data(), 4096, 3072);
    ring->Read(out.data(), 3072, 3072);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3072,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingOverlappedWrite);

// Resampler with the constructed half-width H = 6 (13 taps), one and two
// channels, blocks of 4096 output frames at a slightly fractional step; the
// second argument 0 runs the plain loop (the reference), 1 the eight-lane
// build that gives its bits.
void BM_ResamplerInterpolate(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool lanes = state.range(1) != 0;
  if (lanes && !platform::DecideSystemFlags(platform::ReadCpuid()).avx2) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const bool before = platform::UseAvx2Path.load();
  platform::UseAvx2Path = lanes;
  std::unique_ptr<SyncResampler> r(new SyncResampler(192000, nullptr));
  r->BuildKernel();
  r->resample.advance = 1.0001f;
  r->resample.tapStep = 1.0f / 1.0001f;
  std::vector<float> in(5000 * channels), out(4096 * channels);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.01f * static_cast<float>(i));
  for (auto _ : state) {
    const double e = r->resample.writePosition - r->resample.readPosition - r->resample.halfWidth;
    const int m = static_cast<int>((4096 - std::remainder(e, 32768.0) / 1.0001) * 1.0001 + 1.5);
    r->WriteFrames(in.data(), m, channels);
    benchmark::DoNotOptimize(r->Interpolate(out.data(), 4096, channels));
  }
  const double frames = static_cast<double>(state.iterations()) * 4096;
  state.counters["ns_per_output"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["share_of_real_time"] =
      benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  platform::UseAvx2Path = before;
}
BENCHMARK(BM_ResamplerInterpolate)->ArgNames({"channels", "lanes"})->ArgsProduct({{1, 2}, {0, 1}});

// The same resampler at a step of exactly one from a whole frame, as a card
// in step or one playing the pilot alone runs it: blocks of 4096 output
// frames of one channel; copy 0 sums the kernel (the reference, eight lanes
// where the processor has AVX2), 1 copies the frames it would hand out.
void BM_ResamplerStepOne(benchmark::State& state) {
  const bool before = platform::UseAvx2Path.load();
  platform::UseAvx2Path = platform::DecideSystemFlags(platform::ReadCpuid()).avx2;
  std::unique_ptr<SyncResampler> r(new SyncResampler(192000, nullptr));
  r->BuildKernel();
  r->resample.copyWholeSteps = state.range(0) != 0;
  std::vector<float> in(4096), out(4096);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.09f * std::sin(0.6217f * static_cast<float>(i));
  r->WriteFrames(in.data(), r->resample.halfWidth + 1, 1);
  for (auto _ : state) {
    r->WriteFrames(in.data(), 4096, 1);
    benchmark::DoNotOptimize(r->Interpolate(out.data(), 4096, 1));
  }
  const double frames = static_cast<double>(state.iterations()) * 4096;
  state.counters["ns_per_output"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["share_of_real_time"] =
      benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  platform::UseAvx2Path = before;
}
BENCHMARK(BM_ResamplerStepOne)->ArgName("copy")->DenseRange(0, 1);

using GateKernel = void (*)(float, float, float, float*, int32_t, int32_t, float*, TravoxInstanceConfig*);

void GateBench(benchmark::State& state, GateKernel kernel) {
  const int n = static_cast<int>(state.range(0));
  Floats input(n + 8), spec(n + 8), floors(n + 8);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int i = 0; i < n + 8; ++i) input.p[i] = d(rng);
  for (auto _ : state) {
    std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
    kernel(0.1f, 0.2f, 0.5f, spec.p, n, 0, floors.p, nullptr);
    for (int pass = 1; pass < 5; ++pass) kernel(0.1f / (1 << pass), 0.2f, 0.5f, spec.p, n, pass, floors.p, nullptr);
    benchmark::DoNotOptimize(spec.p);
  }
  state.counters["ns_per_bin"] = benchmark::Counter(static_cast<double>(state.iterations()) * 5 * (n / 2 + 1),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GateSse(benchmark::State& state) { GateBench(state, &morebits1ch_filter::GateSse); }
void BM_GateAvx(benchmark::State& state) {
  if (!SpectralGateAvxAvailable()) {
    state.SkipWithError("no AVX2");
    return;
  }
  GateBench(state, &morebits1ch_filter::GateAvx);
}
void BM_GatePlain(benchmark::State& state) {
  morebits1ch_filter plain;
  plain.slowPathCalls = 1;  // the notice is not what is measured
  static morebits1ch_filter* self = nullptr;
  self = &plain;
  GateBench(state, [](float p, float t, float s, float* spec, int32_t n, int32_t pass, float* f,
                      TravoxInstanceConfig* c) { self->Gate(p, t, s, spec, n, pass, f, c); });
}
BENCHMARK(BM_GateSse)->Arg(1024)->Arg(4096);
BENCHMARK(BM_GateAvx)->Arg(1024)->Arg(4096);
BENCHMARK(BM_GatePlain)->Arg(1024)->Arg(4096);

// Pre-emphasis of one frame (forward FFT, response, inverse) once designed,
// and the one-time design after a change of the time constant.
void BM_PreEmphasisFrame(benchmark::State& state) {
  platform::InitFftTable();
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  std::unique_ptr<Emphasis<1, 1>> e(new Emphasis<1, 1>());
  e->SetFftOrder(order);
  e->sampleRate = static_cast<float>(kRate);
  e->useOwnTimeConstant = true;
  e->recursiveResponse = true;
  e->timeConstant = 50.0f;
  e->UpdateResponse();
  Floats frame(n + 32);
  for (int i = 0; i < n; ++i) frame.p[i] = std::sin(0.1f * static_cast<float>(i));
  for (auto _ : state) {
    e->UpdateResponse();  // unchanged: returns at once
    e->Apply(frame.p);
    benchmark::DoNotOptimize(frame.p);
  }
  state.counters["share_of_real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PreEmphasisFrame)->Arg(10)->Arg(13);

void BM_PreEmphasisDesign(benchmark::State& state) {
  platform::InitFftTable();
  std::unique_ptr<Emphasis<1, 1>> e(new Emphasis<1, 1>());
  e->SetFftOrder(static_cast<int>(state.range(0)));
  e->sampleRate = static_cast<float>(kRate);
  e->useOwnTimeConstant = true;
  e->recursiveResponse = true;
  bool flip = false;
  for (auto _ : state) {
    e->timeConstant = flip ? 50.0f : 75.0f;
    flip = !flip;
    e->UpdateResponse();
    benchmark::DoNotOptimize(e->response);
  }
}
BENCHMARK(BM_PreEmphasisDesign)->Arg(10)->Arg(13)->Unit(benchmark::kMillisecond);

// The display feed's copy of one card block into the sample history, at an
// even and an odd start. The reference is the copy as it was, one relaxed
// atomic store per float; the history stores aligned pairs.
void FeedCopyBench(benchmark::State& state, bool reference) {
  const auto n = static_cast<int32_t>(state.range(0));
  const auto start = static_cast<int32_t>(state.range(1));
  auto history = OldSamples::Create(192000, true);
  HistoryBuffer* ring = history->CurrentBuffer();
  Floats floats(static_cast<std::size_t>(ring->size));
  std::vector<float> block(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) block[static_cast<std::size_t>(i)] = std::sin(0.001f * static_cast<float>(i));
  for (auto _ : state) {
    if (reference) {
      for (int32_t i = 0; i < n; ++i) {
        std::atomic_ref<float>(floats.p[start + i]).store(block[static_cast<std::size_t>(i)] * OldSamples::kFullScale,
                                                         std::memory_order_relaxed);
      }
      benchmark::DoNotOptimize(floats.p);
    } else {
      ring->StoreScaled(start, block.data(), n);
      benchmark::DoNotOptimize(ring->pairs);
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_FeedCopyPerFloat(benchmark::State& state) { FeedCopyBench(state, true); }
void BM_FeedCopyPairs(benchmark::State& state) { FeedCopyBench(state, false); }
BENCHMARK(BM_FeedCopyPerFloat)->ArgNames({"block", "start"})->ArgsProduct({{512, 4096}, {0, 1}});
BENCHMARK(BM_FeedCopyPairs)->ArgNames({"block", "start"})->ArgsProduct({{512, 4096}, {0, 1}});

// The whole feed of one block as the card callback runs it: the copy with
// its wrap, the 31 client signals and the published position.
void BM_FeedWrite(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  auto history = OldSamples::Create(192000, true);
  std::vector<float> block(static_cast<std::size_t>(n), 0.25f);
  for (auto _ : state) history->Write(block.data(), n);
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedWrite)->Arg(512)->Arg(4096);

}  // namespace
