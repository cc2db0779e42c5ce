// The predictor analyses of a version-3 stream before each of a block's 408
// samples, on histories that keep sliding: the two main channels, each on
// its own as the decoder ran them, against both analysed together; and the
// quad channel's short predictor. The analyses as they were are kept here as
// the references; each runs beside its reference on the same signals in the
// same run, and each run checks that the two give the same coefficients.
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decoder/synthesis/FloatLpcAnalyzer.h"
#include "decoder/synthesis/FloatLpcPairSteps.h"
#include "decoder/synthesis/ShortPredictors.h"

namespace {

constexpr uint32_t kN = 408;


// The one-channel analysis before the two channels were analysed together.
void ReferenceUpdate(FloatLpcAnalyzer& analyzer, ChannelHistory& history, const LpcKernels& kernels) {
  constexpr int kWindow = FloatLpcAnalyzer::kWindow;
  constexpr int kTapered = FloatLpcAnalyzer::kTapered;
  constexpr float kEnergyFloor = FloatLpcAnalyzer::kEnergyFloor;
  auto& coefficients = analyzer.coefficients;
  const uint32_t c = std::min<uint32_t>(history.fill, kWindow);
  const uint32_t s = kWindow - c;
  const uint32_t e = (history.pos + kWindow - c) % kWindow;
  const bool full = history.sumsStale != 0 || c < kWindow;
  history.sumsStale = full ? 1 : 0;

  float* w = analyzer.Window();
  const float* samples = history.samples;
  if (full) {
    std::fill(w, w + s, 0.0f);
    CopyFromRing(samples, kWindow, e, c, w + s);
  } else {
    CopyFromRing(samples, kWindow, e, kOldestRefreshed, w);
    CopyFromRing(samples, kWindow, (e + kNewestRefreshed) % kWindow, kWindow - kNewestRefreshed,
                 w + kNewestRefreshed);
  }

  // Taper the 8 oldest samples (wherever the history starts) and the 8 newest
  // positions; a position in both groups takes both factors, the leading one
  // first. Row 8 holds h[0..7] in entries 0..7 and mirrored in 24..31.
  const float* taper = analyzer.taperRows[kTapered];
  for (uint32_t m = 0; m < kTapered; ++m) w[s + m] = w[s + m] * taper[m];
  for (int m = 0; m < kTapered; ++m) w[kWindow - 1 - m] = w[kWindow - 1 - m] * taper[kTaperWidth - 1 - m];

  float r[kFloatLags];
  if (c < kWindow) {
    kernels.lagSumsFloat(w, 0, kWindow, kFloatLags, r);
  } else {
    // Middle: both factors inside the untapered w[9..307].
    float middles[kFloatLags];
    if (full) kernels.lagSumsFloat(w, 12, kMiddleEnd + 1, kFloatLags, middles);
    for (int L = 0; L < kFloatLags; ++L) {
      const int b = 4 * (L / 4);
      const double middle = full ? static_cast<double>(middles[L]) : history.lagSums[L];
      // Edges: the tapered front (and the zero products before w[0]) and
      // back; partial sum q (vector lane q) takes positions b + q, b + 4 + q,
      // b + 8 + q, then 308 + q, 312 + q, 316 + q.
      __m128 lanes = _mm_setzero_ps();
      for (const int n : {b, b + 4, b + 8, kBackStart, kBackStart + 4, kBackStart + 8})
        lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(w + n), _mm_loadu_ps(w + n - L)));
      alignas(16) float p[4];
      _mm_store_ps(p, lanes);
      const float edges = ((p[0] + p[1]) + p[2]) + p[3];
      r[L] = static_cast<float>(middle) + edges;
      // Slide the middle on by one sample: the pair at 308 enters, the pair at
      // the block's first middle position leaves.
      const float entering = w[kBackStart] * w[kBackStart - L];
      const float leaving = w[b + 12] * w[b + 12 - L];
      history.lagSums[L] = middle + static_cast<double>(entering - leaving);
    }
    history.sumsStale = 0;
  }

  // Levinson-Durbin to order 11; the energy is floored only where it divides.
  float energy = r[0];
  // Unrolled whole, so that the rows pass from one order to the next in
  // registers instead of through memory on the chain of dependent steps.
#pragma GCC unroll 16
  for (int m = 1; m <= kFloatOrder; ++m) {
    const float inverse = 1.0f / (energy > kEnergyFloor ? energy : kEnergyFloor);
    float sum = 0.0f;
#pragma GCC unroll 16
    for (int j = 1; j < m; ++j) sum = sum + r[m - j] * coefficients[m - 1][j];
    const float k = (r[m] - sum) * inverse;
#pragma GCC unroll 16
    for (int j = 1; j < m; ++j) coefficients[m][j] = coefficients[m - 1][j] - k * coefficients[m - 1][m - j];
    coefficients[m][m] = k;
    energy = (1.0f - k * k) * energy;
  }
}

// The quad channel's short predictor before its lag sums took four lags at
// once.
void ReferenceQuadUpdate(ShortPredictor& predictor, const ChannelHistory& history) {
  constexpr int kWindow = ShortPredictor::kWindow;
  constexpr int kOrder = ShortPredictor::kOrder;
  constexpr float kEnergyFloor = ShortPredictor::kEnergyFloor;
  auto& coefficients = predictor.coefficients;
  const uint32_t n = std::min<uint32_t>(history.fill, kWindow);
  float* w = predictor.window + ShortPredictor::kLead;
  std::fill(w, w + (kWindow - n), 0.0f);
  CopyFromRing(history.samples, kWindow, (history.pos - n) % kWindow, n, w + (kWindow - n));

  const float* row = predictor.taper[ShortPredictor::kTaperRow];
  for (uint32_t j = 0; j < 4; ++j)
    if (kWindow - n + j <= kWindow - 1) w[kWindow - n + j] = w[kWindow - n + j] * row[j];
  for (int j = kWindow - 4; j < kWindow; ++j) w[j] = w[j] * row[j];

  // Partial sum l of lag d takes the products at positions i % 4 == l in
  // increasing i; the lags and partial sums run side by side.
  float p[kOrder + 1][4] = {};
  for (int i = 0; i < kWindow; i += 4)
    for (int d = 0; d <= kOrder; ++d)
      for (int l = 0; l < 4; ++l) p[d][l] = p[d][l] + w[i + l] * w[i + l - d];
  float R[kOrder + 1];
  for (int d = 0; d <= kOrder; ++d) R[d] = ((p[d][0] + p[d][1]) + p[d][2]) + p[d][3];

  const auto floored = [](float e) { return e > kEnergyFloor ? e : kEnergyFloor; };
  const float k1 = (1.0f / floored(R[0])) * R[1];
  const float e1 = (1.0f - k1 * k1) * R[0];
  const float k2 = (R[2] - (0.0f + R[1] * k1)) * (1.0f / floored(e1));
  const float a21 = k1 - k2 * k1;
  const float a22 = k2;
  const float e2 = (1.0f - k2 * k2) * e1;
  const float k3 = (R[3] - ((0.0f + R[2] * a21) + R[1] * a22)) * (1.0f / floored(e2));
  coefficients[1][1] = k1;
  coefficients[2][1] = a21;
  coefficients[2][2] = a22;
  coefficients[3][1] = a21 - k3 * a22;
  coefficients[3][2] = a22 - k3 * a21;
  coefficients[3][3] = k3;
}

// Two tones with a chirp, one period of 4096 samples per channel, made once
// so that the sines are not timed.
constexpr uint32_t kSignalLength = 4096;
struct Signals {
  float samples[2][kSignalLength];
  Signals() {
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t i = 0; i < kSignalLength; ++i) {
        const double t = static_cast<double>(i);
        samples[c][i] = static_cast<float>(0.5 * std::sin((0.163 + 0.05 * c) * t) + 0.01 * std::sin(1.7 * t * t));
      }
  }
};
const Signals kSignals;

float Signal(uint32_t i, uint32_t channel) { return kSignals.samples[channel][i % kSignalLength]; }

void Push(ChannelHistory& h, float v) {
  h.samples[h.pos] = v;
  h.pos = h.pos == FloatLpcAnalyzer::kWindow - 1 ? 0 : h.pos + 1;
  ++h.fill;
}

// Arguments: 0 the reference (each channel alone, as it was), 1 each channel
// alone with today's analysis, 2 the two channels together. 3 and 4: the
// quad channel's short predictor too, 3 each of the three alone as they
// were, 4 the three together as the synthesis runs them, 5 the same with the
// plain build's edge sums of the sliding windows, as they were summed before
// the AVX2 build had its own.
void BM_FloatAnalysisTwoChannels(benchmark::State& state) {
  const int way = static_cast<int>(state.range(0));
  const bool together = way == 2 || way >= 4;
  const bool withQuad = way >= 3;
  ShortPredictor quad;
  ChannelHistory hq;
  hq.pos = hq.fill = 4;
  FloatLpcAnalyzer a, b, checkA, checkB;
  ChannelHistory ha, hb;
  ha.pos = ha.fill = hb.pos = hb.fill = 12;
  uint32_t i = 0;
  LpcKernels plainEdges = ActiveLpcKernels();
  plainEdges.edgeSumsFloat = GenericLpcKernels().edgeSumsFloat;
  const LpcKernels& kernels = way == 5 ? plainEdges : ActiveLpcKernels();
  for (auto _ : state) {
    for (uint32_t k = 0; k < kN; ++k) {
      if (way >= 4) {
        FloatLpcAnalyzer::UpdatePair(a, ha, b, hb, quad, hq, kernels);
      } else if (way == 3) {
        ReferenceUpdate(a, ha, kernels);
        ReferenceUpdate(b, hb, kernels);
        ReferenceQuadUpdate(quad, hq);
      } else if (together) {
        FloatLpcAnalyzer::UpdatePair(a, ha, b, hb, kernels);
      } else if (way == 1) {
        a.Update(ha, kernels);
        b.Update(hb, kernels);
      } else {
        ReferenceUpdate(a, ha, kernels);
        ReferenceUpdate(b, hb, kernels);
      }
      Push(ha, Signal(i, 0));
      Push(hb, Signal(i, 1));
      if (withQuad) {
        hq.samples[hq.pos] = 0.25f * Signal(i, 1);
        hq.pos = (hq.pos + 1) % ShortPredictor::kWindow;
        ++hq.fill;
      }
      ++i;
    }
    benchmark::DoNotOptimize(a.coefficients);
    benchmark::DoNotOptimize(b.coefficients);
  }
  // The same bits either way: one more sample through the other path.
  ChannelHistory ca = ha, cb = hb;
  if (together) {
    ReferenceUpdate(checkA, ca, kernels);
    ReferenceUpdate(checkB, cb, kernels);
    FloatLpcAnalyzer::UpdatePair(a, ha, b, hb, kernels);
  } else {
    FloatLpcAnalyzer::UpdatePair(checkA, ca, checkB, cb, kernels);
    ReferenceUpdate(a, ha, kernels);
    ReferenceUpdate(b, hb, kernels);
  }
  if (std::memcmp(a.coefficients, checkA.coefficients, sizeof(a.coefficients)) != 0 ||
      std::memcmp(b.coefficients, checkB.coefficients, sizeof(b.coefficients)) != 0)
    state.SkipWithError("the two ways differ");
  state.counters["ns_per_channel_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kN * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The three analyses of a block as the synthesis chains them: each sample
// goes into the history as its prediction plus a residual, so the next
// analysis waits for this one. Arguments: 0 each sample's lags summed
// whole before its recursion (as it was), 1 summed ahead as far as they go
// while the sample before is analysed, each block starting with none; 2 and
// 3 the same as 1 and 0 in the plain build (the baseline processor's
// instructions).
void BM_FloatAnalysisChained(benchmark::State& state) {
  const bool ahead = state.range(0) == 1 || state.range(0) == 2;
  const LpcKernels& kernels = state.range(0) >= 2 ? GenericLpcKernels() : ActiveLpcKernels();
  ShortPredictor quad;
  ChannelHistory hq;
  hq.pos = hq.fill = 4;
  FloatLpcAnalyzer a, b;
  ChannelHistory ha, hb;
  ha.pos = ha.fill = hb.pos = hb.fill = 12;
  uint32_t i = 0;
  const auto predict = [](const FloatLpcAnalyzer& analyzer, const ChannelHistory& h) {
    float p = 0.0f;
    for (uint32_t k = 1; k <= FloatLpcAnalyzer::kOrder; ++k)
      p = p + analyzer.coefficients[FloatLpcAnalyzer::kOrder][k] * h.samples[(h.pos + 320 - k) % 320];
    return std::clamp(p, -1.5f, 1.5f);
  };
  const auto block = [&](bool useAhead) {
    FloatLpcAnalyzer::Ahead next;
    for (uint32_t k = 0; k < kN; ++k) {
      if (useAhead) {
        FloatLpcAnalyzer::UpdatePair(a, ha, b, hb, quad, hq, next, kernels);
      } else {
        FloatLpcAnalyzer::UpdatePair(a, ha, b, hb, quad, hq, kernels);
      }
      const float pa = predict(a, ha), pb = predict(b, hb);
      Push(ha, 0.5f * pa + 0.5f * Signal(i, 0));
      Push(hb, 0.5f * pb + 0.5f * Signal(i, 1));
      hq.samples[hq.pos] = 0.25f * Signal(i, 1) + quad.Order3()[1] * hq.samples[(hq.pos + 31) % 32];
      hq.pos = (hq.pos + 1) % ShortPredictor::kWindow;
      ++hq.fill;
      ++i;
    }
  };
  // Timed on full windows, as a stream runs.
  block(false);
  for (auto _ : state) {
    block(ahead);
    benchmark::DoNotOptimize(a.coefficients);
    benchmark::DoNotOptimize(b.coefficients);
  }
  // The same bits either way: the histories so far, and a block more from
  // there through the other way.
  const ChannelHistory startA = ha, startB = hb, startQ = hq;
  const FloatLpcAnalyzer startAnalyzerA = a, startAnalyzerB = b;
  const ShortPredictor startQuad = quad;
  const uint32_t startI = i;
  block(!ahead);
  const FloatLpcAnalyzer otherA = a, otherB = b;
  ha = startA, hb = startB, hq = startQ, a = startAnalyzerA, b = startAnalyzerB, quad = startQuad, i = startI;
  block(ahead);
  if (std::memcmp(a.coefficients, otherA.coefficients, sizeof(a.coefficients)) != 0 ||
      std::memcmp(b.coefficients, otherB.coefficients, sizeof(b.coefficients)) != 0)
    state.SkipWithError("the two ways differ");
  state.counters["ns_per_channel_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kN * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The sliding analysis' edge sums of one window, the plain build's (as the
// analysis summed them before the kernels had them) against the AVX2
// build's. Arguments: 0 the plain build, 1 AVX2.
const LpcKernels* EdgeBuild(benchmark::State& state) {
  if (state.range(0) == 0) return &GenericLpcKernels();
  const LpcKernels* avx2 = Avx2LpcKernels();
  if (avx2 == nullptr) state.SkipWithError("no AVX2 on this machine");
  return avx2;
}

void BM_EdgeSums(benchmark::State& state) {
  const LpcKernels* build = EdgeBuild(state);
  if (build == nullptr) return;
  alignas(64) float buffer[16 + 320 + 16] = {};
  for (uint32_t i = 0; i < 320; ++i) buffer[16 + i] = Signal(i, 0);
  float e[12], check[12];
  for (auto _ : state) {
    build->edgeSumsFloat(buffer + 16, e);
    benchmark::DoNotOptimize(e);
    benchmark::ClobberMemory();
  }
  GenericLpcKernels().edgeSumsFloat(buffer + 16, check);
  if (std::memcmp(e, check, sizeof(e)) != 0) state.SkipWithError("the two builds differ");
}

// The quad channel's order-3 analysis over its last 32 samples. Arguments: 0
// the reference, 1 today's.
void BM_QuadAnalysis(benchmark::State& state) {
  const bool today = state.range(0) == 1;
  ShortPredictor predictor, check;
  ChannelHistory h;
  h.pos = h.fill = 4;
  uint32_t i = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < kN; ++k) {
      if (today) {
        predictor.Update(h);
      } else {
        ReferenceQuadUpdate(predictor, h);
      }
      h.samples[h.pos] = 0.25f * Signal(i++, 1);
      h.pos = (h.pos + 1) % ShortPredictor::kWindow;
      ++h.fill;
    }
    benchmark::DoNotOptimize(predictor.coefficients);
  }
  if (today) {
    ReferenceQuadUpdate(check, h);
    predictor.Update(h);
  } else {
    check.Update(h);
    ReferenceQuadUpdate(predictor, h);
  }
  if (std::memcmp(predictor.coefficients, check.coefficients, sizeof(check.coefficients)) != 0)
    state.SkipWithError("the two ways differ");
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kN,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

namespace {
// The least of many short runs: the machine's other work only ever adds to a
// run, so the least is the figure to set beside its reference's.
double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
void LeastOfMany(benchmark::internal::Benchmark* b) { b->Repetitions(20)->MinTime(0.05)->ComputeStatistics("min", Least); }
}  // namespace

BENCHMARK(BM_FloatAnalysisTwoChannels)->ArgName("way")->DenseRange(0, 5)->Apply(LeastOfMany);
// The ways alternated as well with --benchmark_enable_random_interleaving.
BENCHMARK(BM_FloatAnalysisChained)->ArgName("ahead")->DenseRange(0, 3)->Apply(LeastOfMany);
BENCHMARK(BM_EdgeSums)->ArgName("avx2")->Arg(0)->Arg(1)->Repetitions(5);
BENCHMARK(BM_QuadAnalysis)->ArgName("today")->Arg(0)->Arg(1)->Repetitions(5);
