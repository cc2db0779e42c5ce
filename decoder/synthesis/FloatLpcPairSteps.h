#pragma once
// The steps of the version-3 pair analysis that are built twice: once for the
// baseline processor and once for AVX2 (the same 128-bit operations in its
// three-operand form, which spares the register copies that the two-operand
// form needs to keep a vector it overwrites). Included by
// FloatLpcAnalyzer.cpp and FloatLpcAnalyzerAvx2.cpp only, each with its own
// copy of everything here (and nothing outside it that a build might leave
// out of line: see LpcKernels.h); every operation is the same in both, so
// are the bits.
#include <emmintrin.h>

#include <cstdint>

#include "decoder/synthesis/FloatLpcAnalyzer.h"
#include "decoder/synthesis/ShortPredictorSteps.h"
#include "decoder/synthesis/ShortPredictors.h"

namespace {

constexpr int kFloatOrder = FloatLpcAnalyzer::kOrder;
constexpr int kFloatLags = kFloatOrder + 1;
// Positions of the window that the sliding intake refreshes: the 21 oldest
// and the 24 newest (the running sums stand for the middle).
constexpr int kOldestRefreshed = 21;
constexpr int kNewestRefreshed = 296;
// Edges of the sliding lag sums: the middle of lag L (block start b) runs
// from b + 12 to kMiddleEnd, the back edge from kBackStart to 319.
constexpr int kMiddleEnd = 307;
constexpr int kBackStart = 308;

// (v3, v2, v1, v0) from (v0, v1, v2, v3).
inline __m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The Levinson recursion of the version-3 predictors in the lanes of one
// vector: lane 0 analyser a, lane 1 analyser b, lane 2 the quad predictor
// (when there is one; its lags beyond 3 are zero), each lane the plain
// recursion's steps in its order. Lane 3, and lane 2 without a quad
// predictor, run on zeros and are never stored.
// `between(m)` runs after step m: work that does not wait on the recursion,
// placed there so that the processor takes it up while the chain waits.
template <typename Between>
void SolveLanes(const __m128* r, FloatLpcAnalyzer& a, FloatLpcAnalyzer& b, ShortPredictor* quad, Between&& between) {
  const __m128 one = _mm_set1_ps(1.0f);
  // max(E, floor) is E when E > floor, else the floor: as the plain test,
  // NaN included.
  const __m128 floor = _mm_set1_ps(FloatLpcAnalyzer::kEnergyFloor);
  __m128 energy = r[0];
  __m128 row[kFloatLags];
#pragma GCC unroll 16
  for (int m = 1; m <= kFloatOrder; ++m) {
    const __m128 inverse = _mm_div_ps(one, _mm_max_ps(energy, floor));
    __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 16
    for (int j = 1; j < m; ++j) sum = _mm_add_ps(sum, _mm_mul_ps(r[m - j], row[j]));
    const __m128 k = _mm_mul_ps(_mm_sub_ps(r[m], sum), inverse);
    __m128 next[kFloatLags];
#pragma GCC unroll 16
    for (int j = 1; j < m; ++j) next[j] = _mm_sub_ps(row[j], _mm_mul_ps(k, row[m - j]));
    next[m] = k;
#pragma GCC unroll 16
    for (int j = 1; j <= m; ++j) row[j] = next[j];
    // Two cells of each channel per shuffle: (a[j], a[j+1], b[j], b[j+1]).
#pragma GCC unroll 16
    for (int j = 1; j + 1 <= m; j += 2) {
      const __m128 cells = _mm_unpacklo_ps(row[j], row[j + 1]);
      _mm_storel_pi(reinterpret_cast<__m64*>(&a.coefficients[m][j]), cells);
      _mm_storeh_pi(reinterpret_cast<__m64*>(&b.coefficients[m][j]), cells);
    }
    if (m % 2 == 1) {
      _mm_store_ss(&a.coefficients[m][m], row[m]);
      _mm_store_ss(&b.coefficients[m][m], _mm_shuffle_ps(row[m], row[m], _MM_SHUFFLE(1, 1, 1, 1)));
    }
    if (quad != nullptr && m <= ShortPredictor::kOrder) {
#pragma GCC unroll 16
      for (int j = 1; j <= m; ++j)
        _mm_store_ss(&quad->coefficients[m][j], _mm_shuffle_ps(row[j], row[j], _MM_SHUFFLE(2, 2, 2, 2)));
    }
    energy = _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(k, k)), energy);
    between(m);
  }
}

inline void SolveLanes(const __m128* r, FloatLpcAnalyzer& a, FloatLpcAnalyzer& b, ShortPredictor* quad) {
  SolveLanes(r, a, b, quad, [](int) {});
}

using Ahead = FloatLpcAnalyzer::Ahead;

// A history whose lag sums slide: its window is full and its running sums
// are up to date.
inline bool Sliding(const ChannelHistory& h) { return h.sumsStale == 0 && h.fill >= FloatLpcAnalyzer::kWindow; }

// The lags of a sliding window from what the sample before left.
[[gnu::always_inline]] inline void FinishAhead(const FloatLpcAnalyzer& analyzer, ChannelHistory& history,
                                               const Ahead::Channel& ready, float* r) {
  // The newest sample, w[319], takes the newest position's taper; it is the
  // first factor of the last product of partial sum 3 of every lag, and the
  // second one too at lag 0.
  const uint32_t newestSlot = history.pos == 0 ? FloatLpcAnalyzer::kWindow - 1 : history.pos - 1;
  const __m128 newest = _mm_set1_ps(history.samples[newestSlot] * analyzer.taperRows[FloatLpcAnalyzer::kTapered][kTaperWidth - 1]);
  for (int b = 0; b < kFloatLags; b += 4) {
    __m128 partners = _mm_load_ps(ready.partners + b);
    if (b == 0) partners = _mm_move_ss(partners, newest);
    const __m128 laneThree = _mm_add_ps(_mm_load_ps(ready.laneThree + b), _mm_mul_ps(newest, partners));
    const __m128 edges = _mm_add_ps(_mm_load_ps(ready.firstThree + b), laneThree);
    const __m128d low = _mm_loadu_pd(history.lagSums + b);
    const __m128d high = _mm_loadu_pd(history.lagSums + b + 2);
    _mm_storeu_ps(r + b, _mm_add_ps(_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)), edges));
    const __m128 change = _mm_load_ps(ready.change + b);
    _mm_storeu_pd(history.lagSums + b, _mm_add_pd(low, _mm_cvtps_pd(change)));
    _mm_storeu_pd(history.lagSums + b + 2, _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(change, change))));
  }
}

// Steps of the next sample's window, before that sample comes: the intake
// and taper, the edges of lag blocks 0, 4 and 8, the slide. Inlined into the
// recursion, whose values stay in registers across them.
[[gnu::always_inline]] inline void TakeNextWindow(FloatLpcAnalyzer& analyzer, const ChannelHistory& history) {
  // The next window starts one slot on; its newest position is the slot
  // the coming sample takes, left as it is here.
  const uint32_t e = history.pos == FloatLpcAnalyzer::kWindow - 1 ? 0 : history.pos + 1;
  float* w = analyzer.work + FloatLpcAnalyzer::kLead;
  CopyFromRing(history.samples, FloatLpcAnalyzer::kWindow, e, kOldestRefreshed, w);
  CopyFromRing(history.samples, FloatLpcAnalyzer::kWindow, (e + kNewestRefreshed) % FloatLpcAnalyzer::kWindow, FloatLpcAnalyzer::kWindow - 1 - kNewestRefreshed,
               w + kNewestRefreshed);
  const float* taper = analyzer.taperRows[FloatLpcAnalyzer::kTapered];
  for (int m = 0; m < FloatLpcAnalyzer::kTapered; ++m) w[m] = w[m] * taper[m];
  for (int m = 1; m < FloatLpcAnalyzer::kTapered; ++m) w[FloatLpcAnalyzer::kWindow - 1 - m] = w[FloatLpcAnalyzer::kWindow - 1 - m] * taper[kTaperWidth - 1 - m];
}

[[gnu::always_inline]] inline void PrepareEdges(const FloatLpcAnalyzer& analyzer, int b, Ahead::Channel& next) {
  // As the edge sums, partial sum q of lag L taking w[n + q] * w[n + q - L]
  // for n = b, b + 4, b + 8, 308, 312, 316; at 316 the products of partial
  // sums 0 to 2 only (that of 3 takes the newest sample).
  const float* w = analyzer.work + FloatLpcAnalyzer::kLead;
  __m128 whole[4], before[4];
  for (int l = 0; l < 4; ++l) {
    __m128 lanes = _mm_setzero_ps();
    const int positions[] = {b, b + 4, b + 8, kBackStart, kBackStart + 4};
    for (const int n : positions)
      lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(w + n), _mm_loadu_ps(w + n - b - l)));
    before[l] = lanes;
    whole[l] = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(w + kBackStart + 8), _mm_loadu_ps(w + kBackStart + 8 - b - l)));
  }
  _MM_TRANSPOSE4_PS(whole[0], whole[1], whole[2], whole[3]);
  _mm_store_ps(next.firstThree + b, _mm_add_ps(_mm_add_ps(whole[0], whole[1]), whole[2]));
  // Lane 3 of the four lags: (before0[3], before1[3], before2[3], before3[3]).
  _mm_store_ps(next.laneThree + b,
               _mm_movehl_ps(_mm_unpackhi_ps(before[2], before[3]), _mm_unpackhi_ps(before[0], before[1])));
  // w[319 - b - j] for lag b + j; w[319] itself is not there yet.
  _mm_store_ps(next.partners + b, Reversed(_mm_loadu_ps(w + FloatLpcAnalyzer::kWindow - 4 - b)));
}

[[gnu::always_inline]] inline void PrepareSlide(const FloatLpcAnalyzer& analyzer, Ahead::Channel& next) {
  // As the slide of Correlate: the pair at 308 enters, the block's first
  // middle pair leaves; neither takes the newest sample.
  const float* w = analyzer.work + FloatLpcAnalyzer::kLead;
  for (int b = 0; b < kFloatLags; b += 4) {
    const __m128 entering = _mm_mul_ps(_mm_set1_ps(w[kBackStart]), Reversed(_mm_loadu_ps(w + kBackStart - b - 3)));
    const __m128 leaving = _mm_mul_ps(_mm_set1_ps(w[b + 12]), Reversed(_mm_loadu_ps(w + 9)));
    _mm_store_ps(next.change + b, _mm_sub_ps(entering, leaving));
  }
}

// The pair's and the quad channel's analyses, each sample's lags finished
// from what the sample before left ready when it can (see the header).
inline void UpdatePairAhead(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                            ShortPredictor& quad, const ChannelHistory& quadHistory, Ahead& ahead,
                            const LpcKernels& kernels) {
  float ra[kFloatLags], rb[kFloatLags], rq[kFloatLags] = {};
  const bool now = ahead.ready && Sliding(ha) && Sliding(hb);
  if (!now) {
    a.Correlate(ha, kernels, ra);
    b.Correlate(hb, kernels, rb);
  }
  // The next sample slides too when these sums are fresh and the count does
  // not wrap with it. Its windows are taken first, so that their stores are
  // done with before its sums load them.
  const bool next = Sliding(ha) && Sliding(hb) && ha.fill + 1 != 0 && hb.fill + 1 != 0;
  if (next) {
    TakeNextWindow(a, ha);
    TakeNextWindow(b, hb);
  }
  if (now) {
    FinishAhead(a, ha, ahead.channel[0], ra);
    FinishAhead(b, hb, ahead.channel[1], rb);
  }
  CorrelateQuad(quad, quadHistory, rq);
  __m128 r[kFloatLags];
  for (int L = 0; L < kFloatLags; ++L) r[L] = _mm_setr_ps(ra[L], rb[L], rq[L], 0.0f);
  Ahead::Channel& nextA = ahead.channel[0];
  Ahead::Channel& nextB = ahead.channel[1];
  SolveLanes(r, a, b, &quad, [&](int m) {
    if (!next) return;
    switch (m) {
      case 2: PrepareEdges(a, 0, nextA); break;
      case 3: PrepareEdges(b, 0, nextB); break;
      case 4: PrepareEdges(a, 4, nextA); break;
      case 5: PrepareEdges(b, 4, nextB); break;
      case 6: PrepareEdges(a, 8, nextA); break;
      case 7: PrepareEdges(b, 8, nextB); break;
      case 8: PrepareSlide(a, nextA); break;
      case 9: PrepareSlide(b, nextB); break;
      default: break;
    }
  });
  ahead.ready = next;
}

}  // namespace
