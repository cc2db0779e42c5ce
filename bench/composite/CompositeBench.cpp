// Costs of the composite modulator at 192 kHz: one block of each stage for
// both block sizes (each build of the spectral gate for the noise-reducing
// filter), and the whole modulator per decoded block of 2040 samples as a
// share of real time ("rt" counter: 0.01 = 1 % of one core).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "composite/BlockMix.h"
#include "composite/BlockTaper.h"
#include "composite/CarrierFill.h"
#include "composite/InputFilter.h"
#include "composite/Limiter.h"
#include "composite/LimiterReduction.h"
#include "composite/MPXModulator.h"
#include "composite/PilotRamp.h"
#include "composite/PlanarSlidingBuffer.h"
#include "composite/RdsShaping.h"
#include "composite/RdsSpectrum.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/WindowTable.h"
#include "platform/Aligned.h"
#include "platform/Fft.h"
#include "platform/System.h"

namespace {

constexpr double kRate = 192000.0;

struct Block {
  explicit Block(std::size_t n) : p(platform::AlignedArray<float>(n)) {
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.2f);
    for (std::size_t i = 0; i < n; ++i) p[i] = d(rng);
  }
  ~Block() { platform::AlignedFree(p); }
  float* p;
};

void RealTime(benchmark::State& state, double samplesPerIteration) {
  state.counters["rt"] = benchmark::Counter(static_cast<double>(state.iterations()) * samplesPerIteration / kRate,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Gate build: 0 plain, 1 SSE2, 2 AVX2.
bool ChooseGate(benchmark::State& state, int build) {
  if (build == 2 && !platform::HasAvxOsSupport()) {
    state.SkipWithError("no AVX2");
    return false;
  }
  platform::UseAvx2Path = build == 2;
  platform::UseSse2Path = build >= 1;
  morebits1ch_filter::slowPathCalls = 1;  // the notice is not what is measured
  return true;
}

// A filter stage for 192 kHz, the transforms set up.
template <int N>
std::unique_ptr<MPXInputFilter<N>> MakeFilter() {
  platform::InitFftTable();
  auto f = std::make_unique<MPXInputFilter<N>>();
  f->SetUp(nullptr, 192000);
  return f;
}

// The band-limit of a plane of noise (silent 0) or of zeros (1, the
// quadrature plane of most streams); a plane of zeros left as it is (skip 1)
// or through the transforms (0, the reference).
template <int N>
void BM_FilterBandLimit(benchmark::State& state) {
  auto f = MakeFilter<N>();
  f->skipSilentPlanes = state.range(1) != 0;
  Block plane(N + 32);
  if (state.range(0) != 0) std::fill(plane.p, plane.p + N + 32, 0.0f);
  for (auto _ : state) {
    f->Process(plane.p, nullptr, 0.0f, 0.0f, 0.0f);
    benchmark::DoNotOptimize(plane.p);
  }
  RealTime(state, N - 512);
}

// The band-limit of two planes of noise (the left and right planes of a
// block): each through its own real transforms (pair 0, the reference) or
// both through one complex transform each way (1).
template <int N>
void BM_FilterBandLimitPair(benchmark::State& state) {
  auto f = MakeFilter<N>();
  f->pairPlanes = state.range(0) != 0;
  Block a(N + 32), b(N + 32);
  for (int i = 0; i < N; ++i) b.p[i] = -0.5f * a.p[(i * 7) % N];
  for (auto _ : state) {
    f->BandLimitPair(a.p, b.p);
    benchmark::DoNotOptimize(a.p);
    benchmark::DoNotOptimize(b.p);
  }
  RealTime(state, N - 512);
}

template <int N>
void BM_FilterNoiseReduce(benchmark::State& state) {
  auto f = MakeFilter<N>();
  if (!ChooseGate(state, static_cast<int>(state.range(0)))) return;
  Block plane(N + 32), tolerance(N + 32);
  for (auto _ : state) {
    f->Process(plane.p, tolerance.p, 0.9f, 0.78f, 0.38f);
    benchmark::DoNotOptimize(plane.p);
  }
  RealTime(state, N - 512);
  platform::DetectSystem();
}

// The limiter per block: refinement off or on (first argument); a block
// beyond its limit (the random block at 0.3) or one within it (a tapered
// tone of 0.28 and carriers, the limit 1.0, as a quiet stream gives it);
// every block through the transforms (the reference) or a clear block
// taken short; the corrected block back to the output rate through a
// transform at 4x (the reference) or from its spectrum. The block is
// restored before each pass; to four times the rate by the K-point inverse.
template <int N>
void LimiterBlocks(benchmark::State& state, bool refine, bool within, bool takeShort, bool fromSpectra, bool byPhases) {
  platform::InitFftTable();
  auto l = std::make_unique<MPXLimiter<N>>();
  l->SetUp(nullptr, 192000);
  l->takeClearBlocksShort = takeShort;
  l->returnFromSpectra = fromSpectra;
  l->interpolateByPhases = byPhases;
  Block block(N + 32), carriers(N + 32), input(N + 32);
  if (within) {
    for (int i = 0; i < N; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / N);
      carriers.p[i] = static_cast<float>(w * 0.09 * std::sin(2.0 * M_PI * 19000.0 * i / kRate));
      input.p[i] = carriers.p[i] + static_cast<float>(w * 0.28 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    }
  } else {
    std::copy(block.p, block.p + N, input.p);
  }
  const float limit = within ? 1.0f : 0.3f;
  for (auto _ : state) {
    std::copy(input.p, input.p + N, block.p);
    l->Process(block.p, carriers.p, limit, 1.0f, refine, false);
    benchmark::DoNotOptimize(block.p);
  }
  RealTime(state, N - 512);
}

template <int N>
void BM_Limiter(benchmark::State& state) {
  LimiterBlocks<N>(state, state.range(0) != 0, state.range(1) != 0, state.range(2) != 0, state.range(3) != 0, false);
}

// The same without refinement, the short ways and the way back from the
// spectra taken, beyond the limit or within it: to four times the rate by
// one K-point inverse (phases 0, the reference) or phase by phase, two
// phases to a complex N-point inverse (1).
template <int N>
void BM_LimiterPhases(benchmark::State& state) {
  LimiterBlocks<N>(state, false, state.range(0) != 0, true, true, state.range(1) != 0);
}

// The limiter per block on a block beyond its limit only at its ends (tones
// at 0.4 on pilot and RDS carriers, tapered as the block process tapers
// them: the limit's envelope falls to zero faster there): the whole way
// (ends 0, the reference) or only the ends corrected at the output rate;
// to four times the rate by one K-point inverse (phases 0, the reference)
// or phase by phase, two phases to a complex N-point inverse; every such
// block clearing the correction and summing every bin (spare 0, the
// reference) or only what the block before wrote and the bins the mask
// keeps; the ends corrected through the bins and an N-point inverse (time
// 0, the reference) or from the band-limit's impulse response at the
// output rate.
template <int N>
void BM_LimiterEnds(benchmark::State& state) {
  platform::InitFftTable();
  auto l = std::make_unique<MPXLimiter<N>>();
  l->SetUp(nullptr, 192000);
  l->correctEdgesShort = state.range(0) != 0;
  l->interpolateByPhases = state.range(1) != 0;
  l->spareShortWork = state.range(2) != 0;
  l->edgesInTime = state.range(3) != 0;
  auto window = std::make_unique<WindowTable<N, 512>>();
  window->Init();
  Block block(N + 32), carriers(N + 32), input(N + 32);
  for (int i = 0; i < N; ++i) {
    const double t = i / kRate;
    const double w = window->analysis[i];
    carriers.p[i] = static_cast<float>(w * (0.09 * std::sin(2.0 * M_PI * 19000.0 * t + 0.3) +
                                            0.03 * std::sin(2.0 * M_PI * 57000.0 * t + 0.9)));
    input.p[i] = carriers.p[i] + static_cast<float>(w * 0.4 * (0.6 * std::sin(2.0 * M_PI * 1000.0 * t + 0.7) +
                                                               0.4 * std::sin(2.0 * M_PI * 5100.0 * t + 1.9)));
  }
  for (auto _ : state) {
    std::copy(input.p, input.p + N, block.p);
    l->Process(block.p, carriers.p, 1.0f, 1.0f, false, false);
    benchmark::DoNotOptimize(block.p);
  }
  RealTime(state, N - 512);
}

// The limiter's reduction step on one block at 4x: the plain loop (0, the
// reference) and four output samples to a vector (1), on the same values.
template <int N>
void BM_LimiterReduction(benchmark::State& state) {
  Block mpx(4 * N + 32), correction(4 * N + 32), pilotRds(4 * N + 32), envelope(4 * N + 32), reduction(N + 32);
  for (int k = 0; k < 4 * N; ++k) envelope.p[k] = 1.0f;
  const auto reduce = state.range(0) == 0 ? &limiter_detail::ReducePlain : &limiter_detail::Reduce;
  for (auto _ : state) {
    reduce(mpx.p, correction.p, pilotRds.p, envelope.p, 0.3f, reduction.p, N);
    benchmark::DoNotOptimize(reduction.p);
    std::fill(correction.p, correction.p + 4 * N, 0.0f);  // the block stays as it was from the first pass on
  }
  RealTime(state, N - 512);
}

// The RDS impulse train of one block of n samples: two-sample impulses
// every half bit, alternating in sign, at 0.3 (the rest as it was).
void RdsTrain(float* block, int n) {
  for (double at = 3.3, sign = 1.0; at + 1.0 < n; at += 192000.0 / 2375.0, sign = -sign) {
    const int j = static_cast<int>(at);
    block[j] = static_cast<float>(sign * 0.3 * (1.0 - (at - j)));
    block[j + 1] = static_cast<float>(sign * 0.3 * (at - j));
  }
}

// The lowest bins of one block of the RDS impulse train (two-sample
// impulses every half bit) zero-padded to 2N points: the transform (0, the
// reference) or the sums over the samples that are not zero (1).
template <int N>
void BM_RdsSpectrum(benchmark::State& state) {
  platform::InitFftTable();
  auto direct = std::make_unique<RdsSpectrum<N>>();
  direct->SetUp();
  Block block(2 * N + 32), spectrum(2 * N + 32);
  std::fill(block.p, block.p + 2 * N + 32, 0.0f);
  RdsTrain(block.p, N);
  const bool summed = state.range(0) != 0;
  for (auto _ : state) {
    if (!summed || !direct->Forward(block.p, 56, spectrum.p)) {
      platform::FftForward(platform::FftOrderOf(2 * N), block.p, spectrum.p);
    }
    benchmark::DoNotOptimize(spectrum.p);
  }
  RealTime(state, N - 512);
}

// The search of one block of the impulse train (as below) for its samples
// that are not zero, as the shaping in the time domain starts: one sample
// at a time (lanes 0, the reference) or four at a time in SSE2 lanes (1).
void BM_RdsFindNonzero(benchmark::State& state) {
  constexpr int n = 1024;
  Block block(n);
  std::fill(block.p, block.p + n, 0.0f);
  RdsTrain(block.p, n);
  int32_t at[RdsShaping<n>::kMost];
  const auto find = state.range(0) == 0 ? &RdsShaping<n>::FindNonzeroPlain : &RdsShaping<n>::FindNonzero;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find(block.p, at));
    benchmark::ClobberMemory();
  }
  RealTime(state, n - 512);
}

// The whole RDS shaping of one block of the impulse train (as above), with
// the modulator's response: the forward transform (way 0), or the sums of
// the lowest bins (1, the way before), then the response and the 2N-point
// inverse; or the impulse response summed in the time domain (2).
template <int N>
void BM_RdsShaping(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulator<N>::Create(&config);
  Block block(2 * N + 32), spectrum(2 * N + 32), out(2 * N + 32);
  std::fill(block.p, block.p + 2 * N + 32, 0.0f);
  RdsTrain(block.p, N);
  constexpr int order = platform::FftOrderOf(2 * N);
  const int way = static_cast<int>(state.range(0));
  const int floats = m->rdsResponseLength;
  for (auto _ : state) {
    if (way == 2 && m->rdsShaping.Shape(block.p, out.p)) {
      benchmark::DoNotOptimize(out.p);
      continue;
    }
    if (way == 0 || !m->rdsSpectrumSums.Forward(block.p, floats, spectrum.p)) {
      platform::FftForward(order, block.p, spectrum.p);
    }
    for (int i = 0; i < floats; ++i) spectrum.p[i] = (spectrum.p[i] * m->rdsResponse[i]) * m->kRdsScale;
    std::fill(spectrum.p + floats, spectrum.p + 2 * N + 2, 0.0f);
    platform::FftInverseOverwriting(order, spectrum.p, out.p);
    benchmark::DoNotOptimize(out.p);
  }
  RealTime(state, N - 512);
}

// One block process's read of its planes from the frame ring, a 1024-sample
// window slid by 512: all five planes (5, the reference and the compact
// stream's) or the three a stream without the tolerance planes uses (3).
void BM_PlaneRead(benchmark::State& state) {
  TravoxInstanceConfig config(192000, 2040);
  auto ring = std::make_unique<PlanarSlidingBuffer>("bench", &config);
  constexpr uint32_t n = 1024;
  std::vector<std::vector<float>> source(5, std::vector<float>(n / 2, 0.1f));
  const float* in[5] = {source[0].data(), source[1].data(), source[2].data(), source[3].data(), source[4].data()};
  Block block(5 * (n + 32));
  float* out[5];
  for (int k = 0; k < 5; ++k) out[k] = block.p + k * (n + 32);
  ring->Write(in, n / 2);
  const int planes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ring->Write(in, n / 2);
    ring->Read(out, n, n / 2, planes);
    benchmark::DoNotOptimize(block.p);
  }
  RealTime(state, n / 2);
}

// One short block's tapered copies of its three planes (from the frame
// ring) and of the 19 kHz carrier (from its ring), 1024 samples slid by 512,
// with the intake's writes of the next 512: copied out and tapered in place
// (way 0, the reference) or tapered straight out of the rings (1).
void BM_PlaneTaper(benchmark::State& state) {
  TravoxInstanceConfig config(192000, 2040);
  constexpr uint32_t n = 1024, hop = 512;
  auto frames = std::make_unique<PlanarSlidingBuffer>("bench", &config);
  auto carrier = std::make_unique<SlidingSampleBuffer<32768>>("bench", &config);
  Block source(5 * hop), blocks(4 * (n + 32)), table(n);
  const float* in[5] = {source.p, source.p + hop, source.p + 2 * hop, source.p + 3 * hop, source.p + 4 * hop};
  float* planes[5];
  for (int k = 0; k < 5; ++k) planes[k] = blocks.p + (k % 4) * (n + 32);
  float* const carrierBlock = planes[3];
  frames->Write(in, hop);
  carrier->Write(source.p, hop);
  const bool inPlace = state.range(0) == 1;
  for (auto _ : state) {
    frames->Write(in, hop);
    carrier->Write(source.p, hop);
    if (inPlace) {
      const float* window[5];
      const uint32_t released = frames->View(window, planes, n, hop, 3);
      for (int p = 0; p < 3; ++p) taper_detail::TaperInto<n, 512>(planes[p], window[p], table.p);
      frames->Release(released);
      const auto c = carrier->View(carrierBlock, n, hop);
      taper_detail::TaperInto<n, 512>(carrierBlock, c.samples, table.p);
      carrier->Release(c);
    } else {
      frames->Read(planes, n, hop, 3);
      for (int p = 0; p < 3; ++p) taper_detail::TaperEnds<n, 512>(planes[p], table.p);
      carrier->Read(carrierBlock, n, hop);
      taper_detail::TaperEnds<n, 512>(carrierBlock, table.p);
    }
    benchmark::DoNotOptimize(blocks.p);
  }
  RealTime(state, hop);
}

// One short block's reads of what it only reads (the 38 kHz, 57 kHz and
// shifted 38 kHz carriers, 1024 samples each, and the 512 pilot phases that
// go on to the output ring), with the mix that reads the carriers and the
// intake's writes of the next 512: copied out of their rings into blocks
// (way 0, the reference) or read in place, released after the mix (1). The
// ring's end falls inside one window in 64, as on the playout thread.
void BM_CarrierWindows(benchmark::State& state) {
  TravoxInstanceConfig config(192000, 2040);
  constexpr uint32_t n = 1024, hop = 512;
  using Ring = SlidingSampleBuffer<32768>;
  std::unique_ptr<Ring> rings[4];
  for (auto& r : rings) r = std::make_unique<Ring>("bench", &config);
  auto phaseOut = std::make_unique<Ring>("bench.out", &config);
  Block source(hop), copies(4 * n), in(6 * n), pilotRds(n), composite(n), drained(hop);
  for (auto& r : rings) r->Write(source.p, hop);
  const bool inPlace = state.range(0) == 1;
  for (auto _ : state) {
    for (auto& r : rings) r->Write(source.p, hop);
    const float* carrier[3];
    const float* phase;
    Ring::Window windows[4];
    if (inPlace) {
      for (int k = 0; k < 4; ++k) windows[k] = rings[k]->View(copies.p + k * n, k < 3 ? n : hop, hop);
      for (int k = 0; k < 3; ++k) carrier[k] = windows[k].samples;
      phase = windows[3].samples;
    } else {
      for (int k = 0; k < 4; ++k) rings[k]->Read(copies.p + k * n, k < 3 ? n : hop, hop);
      for (int k = 0; k < 3; ++k) carrier[k] = copies.p + k * n;
      phase = copies.p + 3 * n;
    }
    const mix_detail::MixInputs mix = {in.p,         in.p + n,   in.p + 2 * n, in.p + 3 * n, in.p + 4 * n,
                                       in.p + 5 * n, carrier[1], carrier[0],   carrier[2]};
    mix_detail::Mix(mix, pilotRds.p, composite.p, n);
    phaseOut->Write(phase, hop);
    if (inPlace) {
      for (int k = 0; k < 4; ++k) rings[k]->Release(windows[k]);
    }
    phaseOut->Read(drained.p, hop, hop);
    benchmark::DoNotOptimize(composite.p);
    benchmark::DoNotOptimize(drained.p);
  }
  RealTime(state, hop);
}

// One short block's RDS shaping in the time domain out of its ring, with
// the intake's write of the next 512 samples of an impulse train (one
// impulse in 40 samples, about the biphase train's): copied out of the ring
// and zero-padded for the transforms (way 0, the reference) or shaped where
// it lies in the ring, released after the shaping (1).
void BM_RdsWindow(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  constexpr uint32_t n = 1024, hop = 512;
  auto ring = std::make_unique<SlidingSampleBuffer<32768>>("bench", &config);
  Block train(hop), block(2 * n + 64), shaped(2 * n + 32);
  for (uint32_t i = 0; i < hop; ++i) train.p[i] = i % 40 == 0 ? (i % 80 == 0 ? 0.5f : -0.5f) : 0.0f;
  ring->Write(train.p, hop);
  const bool inPlace = state.range(0) == 1;
  for (auto _ : state) {
    ring->Write(train.p, hop);
    if (inPlace) {
      const auto w = ring->View(block.p, n, hop);
      m->rdsShaping.Shape(w.samples, shaped.p);
      ring->Release(w);
    } else {
      ring->Read(block.p, n, hop);
      std::fill(block.p + n, block.p + 2 * n, 0.0f);
      m->rdsShaping.Shape(block.p, shaped.p);
    }
    benchmark::DoNotOptimize(shaped.p);
  }
  RealTime(state, hop);
}

// The carriers of one decoded frame of 2040 samples from its pilot phases
// (a 19 kHz ramp), with the modulator's own table: one carrier at a time
// (lanes 0, the reference) or a sample's row of four in a vector (1).
void BM_CarrierFill(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  constexpr uint32_t n = 2040;
  Block phase(n), columns(4 * n);
  for (uint32_t i = 0; i < n; ++i) {
    const double v = 0.3 + i * 19000.0 / kRate;
    phase.p[i] = static_cast<float>(v - std::floor(v));
  }
  float* const out[4] = {columns.p, columns.p + n, columns.p + 2 * n, columns.p + 3 * n};
  const auto fill = state.range(0) == 0 ? &carrier_detail::FillCarriersPlain : &carrier_detail::FillCarriers;
  for (auto _ : state) {
    fill(phase.p, n, m->carrierTable, m->carrierCos57, false, out);
    benchmark::DoNotOptimize(columns.p);
  }
  RealTime(state, n);
}

// One block's mix of the planes, the pilot, the RDS and their carriers
// into the composite and its pilot-and-RDS part: one sample at a time
// (lanes 0, the reference) or four in SSE2 lanes (1).
void BM_BlockMix(benchmark::State& state) {
  constexpr int n = 1024;
  Block in(9 * n), pilotRds(n), composite(n);
  const mix_detail::MixInputs mix = {in.p,         in.p + n,     in.p + 2 * n, in.p + 3 * n, in.p + 4 * n,
                                     in.p + 5 * n, in.p + 6 * n, in.p + 7 * n, in.p + 8 * n};
  const auto run = state.range(0) == 0 ? &mix_detail::MixPlain : &mix_detail::Mix;
  for (auto _ : state) {
    run(mix, pilotRds.p, composite.p, n);
    benchmark::DoNotOptimize(composite.p);
  }
  RealTime(state, n - 512);
}

// The pilot phase ramp of one decoded frame of 2040 samples: one sample at
// a time (lanes 0, the reference) or four at a time in SSE2 lanes (1).
void BM_PilotRamp(benchmark::State& state) {
  constexpr uint32_t n = 2040;
  Block out(n);
  const auto ramp = state.range(0) == 0 ? &pilot_detail::RampPlain : &pilot_detail::Ramp;
  for (auto _ : state) {
    ramp(0.37, 19000.3 / kRate, out.p, n);
    benchmark::DoNotOptimize(out.p);
  }
  RealTime(state, n);
}

// The carriers of a stream of 2040-sample frames into the modulator's four
// carrier rings of 32768 (the reader keeping up, so the frames run over the
// rings' ends as on air): made in a frame of their own and copied into each
// ring (way 0, the former intake) or made straight in the rings (1).
void BM_CarrierRings(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  constexpr uint32_t n = 2040;
  using Ring = SlidingSampleBuffer<MPXModulatorB::kRingSize>;
  std::vector<std::unique_ptr<Ring>> rings;
  Ring* r[4];
  for (int k = 0; k < 4; ++k) {
    rings.push_back(std::make_unique<Ring>("bench", &config));
    r[k] = rings.back().get();
  }
  Block phase(n), columns(4 * n);
  for (uint32_t i = 0; i < n; ++i) {
    const double v = 0.3 + i * 19000.0 / kRate;
    phase.p[i] = static_cast<float>(v - std::floor(v));
  }
  float* const frame[4] = {columns.p, columns.p + n, columns.p + 2 * n, columns.p + 3 * n};
  const bool straight = state.range(0) == 1;
  for (auto _ : state) {
    if (straight) {
      carrier_detail::FillCarrierRings(phase.p, n, m->carrierTable, m->carrierCos57, false, r);
    } else {
      carrier_detail::FillCarriers(phase.p, n, m->carrierTable, m->carrierCos57, false, frame);
      for (int k = 0; k < 4; ++k) r[k]->Write(frame[k], n);
    }
    for (Ring* ring : r) ring->readCount.fetch_add(n);  // the reader's slide, without its copy
    benchmark::DoNotOptimize(r[0]->samples);
  }
  RealTime(state, n);
}

// The whole modulator per decoded block: frame intake with pilot tracking
// and carriers, RDS intake, every block process that becomes due (filter,
// RDS shaping, mix, limiter with refinement for the long blocks), output.
template <int N>
void BM_Modulator(benchmark::State& state) {
  platform::InitFftTable();
  platform::DetectSystem();
  TravoxInstanceConfig config(192000, 2040);
  config.streamCompact = N == 8192;  // the long blocks run with their stream flag
  auto m = MPXModulator<N>::Create(&config);
  const uint32_t n = 2040;
  std::vector<std::vector<float>> planes(5, std::vector<float>(n));
  std::vector<float> rds(n, 0.0f), mpx(8192), phase(8192);
  for (uint32_t i = 0; i < n; ++i) {
    planes[0][i] = 0.2f * std::sin(0.03f * i);
    planes[1][i] = 0.2f * std::sin(0.05f * i);
    planes[3][i] = planes[4][i] = 0.01f;
    if (i % 162 == 0) rds[i] = 4.0f;
    if (i % 162 == 81) rds[i] = -4.0f;
  }
  const float* p[5] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), planes[4].data()};
  m->pilotOn = true;
  uint64_t ts = 0;
  for (auto _ : state) {
    m->AddFrame(ts, p, n, 0.5, ts + n, 0.5f, 1.0f);  // a limit the tones exceed
    m->CatchUp(rds.data(), n, ts, 0.5f, 1.0f);
    uint64_t at = 0;
    m->ReadOutput(mpx.data(), phase.data(), &at, 8192);
    ts += n;
  }
  RealTime(state, n);
}

}  // namespace

BENCHMARK(BM_FilterBandLimit<1024>)->ArgNames({"silent", "skip"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_FilterBandLimit<8192>)->ArgNames({"silent", "skip"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_FilterBandLimitPair<1024>)->ArgName("pair")->Arg(0)->Arg(1);
BENCHMARK(BM_FilterBandLimitPair<8192>)->ArgName("pair")->Arg(0)->Arg(1);
BENCHMARK(BM_FilterNoiseReduce<1024>)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_FilterNoiseReduce<8192>)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Limiter<1024>)
    ->ArgNames({"refine", "within", "short", "spectra"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}});
// Each step beside the one before it.
BENCHMARK(BM_LimiterEnds<1024>)
    ->ArgNames({"ends", "phases", "spare", "time"})
    ->Args({0, 0, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 1, 1, 0})
    ->Args({1, 1, 1, 1});
BENCHMARK(BM_LimiterEnds<8192>)->ArgNames({"ends", "phases", "spare", "time"})->Args({1, 1, 1, 0})->Args({1, 1, 1, 1});
BENCHMARK(BM_LimiterPhases<1024>)->ArgNames({"within", "phases"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_LimiterPhases<8192>)->ArgNames({"within", "phases"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_LimiterReduction<1024>)->ArgName("lanes")->Arg(0)->Arg(1);
BENCHMARK(BM_Limiter<8192>)
    ->ArgNames({"refine", "within", "short", "spectra"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}});
BENCHMARK(BM_RdsSpectrum<1024>)->ArgName("summed")->Arg(0)->Arg(1);
BENCHMARK(BM_RdsFindNonzero)->ArgName("lanes")->Arg(0)->Arg(1);
BENCHMARK(BM_RdsShaping<1024>)->ArgName("way")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_CarrierFill)->ArgName("lanes")->Arg(0)->Arg(1);
BENCHMARK(BM_BlockMix)->ArgName("lanes")->Arg(0)->Arg(1);
BENCHMARK(BM_PilotRamp)->ArgName("lanes")->Arg(0)->Arg(1);
BENCHMARK(BM_CarrierRings)->ArgName("way")->Arg(0)->Arg(1);
BENCHMARK(BM_PlaneRead)->ArgName("planes")->Arg(5)->Arg(3);
BENCHMARK(BM_CarrierWindows)->ArgName("way")->Arg(0)->Arg(1);
BENCHMARK(BM_PlaneTaper)->ArgName("way")->Arg(0)->Arg(1);
BENCHMARK(BM_RdsWindow)->ArgName("way")->Arg(0)->Arg(1);
BENCHMARK(BM_Modulator<1024>);
BENCHMARK(BM_Modulator<8192>);
