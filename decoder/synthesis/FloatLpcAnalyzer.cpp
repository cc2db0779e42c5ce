#include "decoder/synthesis/FloatLpcAnalyzer.h"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>
#include <cstring>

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

}  // namespace

FloatLpcAnalyzer::FloatLpcAnalyzer() : clampLimit(1.5f), seedScale(128) {
  Clear();
  std::memcpy(taperRows, kFloatTaperTable, sizeof(taperRows));
}

void FloatLpcAnalyzer::Clear() {
  std::fill(std::begin(work), std::end(work), 0.0f);
  std::fill(&coefficients[0][0], &coefficients[0][0] + kFloatLags * kFloatLags, 0.0f);
}

void FloatLpcAnalyzer::Correlate(ChannelHistory& history, const LpcKernels& kernels, float* r) {
  const uint32_t c = std::min<uint32_t>(history.fill, kWindow);
  const uint32_t s = kWindow - c;
  const uint32_t e = (history.pos + kWindow - c) % kWindow;
  const bool full = history.sumsStale != 0 || c < kWindow;
  history.sumsStale = full ? 1 : 0;

  float* w = Window();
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
  const float* taper = taperRows[kTapered];
  for (uint32_t m = 0; m < kTapered; ++m) w[s + m] = w[s + m] * taper[m];
  for (int m = 0; m < kTapered; ++m) w[kWindow - 1 - m] = w[kWindow - 1 - m] * taper[kTaperWidth - 1 - m];

  if (c < kWindow) {
    kernels.lagSumsFloat(w, 0, kWindow, kFloatLags, r);
  } else {
    // Middle: both factors inside the untapered w[9..307].
    float middles[kFloatLags];
    if (full) kernels.lagSumsFloat(w, 12, kMiddleEnd + 1, kFloatLags, middles);
    // Edges: the tapered front (and the zero products before w[0]) and
    // back; partial sum q of lag L takes positions b + q, b + 4 + q,
    // b + 8 + q, then 308 + q, 312 + q, 316 + q (b = 4 floor(L / 4)).
    float edgeSums[kFloatLags];
    kernels.edgeSumsFloat(w, edgeSums);
    for (int b = 0; b < kFloatLags; b += 4) {
      const __m128 edges = _mm_loadu_ps(edgeSums + b);
      // The middles of lags b, b + 1 and of b + 2, b + 3, in double.
      __m128d low, high;
      if (full) {
        const __m128 rebuilt = _mm_loadu_ps(middles + b);
        low = _mm_cvtps_pd(rebuilt);
        high = _mm_cvtps_pd(_mm_movehl_ps(rebuilt, rebuilt));
      } else {
        low = _mm_loadu_pd(history.lagSums + b);
        high = _mm_loadu_pd(history.lagSums + b + 2);
      }
      _mm_storeu_ps(r + b, _mm_add_ps(_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)), edges));
      // Slide the middle on by one sample: the pair w[308] * w[308 - L]
      // enters, the block's first middle pair w[b + 12] * w[b + 12 - L]
      // leaves; w[308 - L] and w[b + 12 - L] for the four lags are
      // w[305 - b .. 308 - b] and w[9 .. 12], newest first.
      const __m128 entering = _mm_mul_ps(_mm_set1_ps(w[kBackStart]), Reversed(_mm_loadu_ps(w + kBackStart - b - 3)));
      const __m128 leaving = _mm_mul_ps(_mm_set1_ps(w[b + 12]), Reversed(_mm_loadu_ps(w + 9)));
      const __m128 change = _mm_sub_ps(entering, leaving);
      _mm_storeu_pd(history.lagSums + b, _mm_add_pd(low, _mm_cvtps_pd(change)));
      _mm_storeu_pd(history.lagSums + b + 2, _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(change, change))));
    }
    history.sumsStale = 0;
  }
}

void FloatLpcAnalyzer::Update(ChannelHistory& history, const LpcKernels& kernels) {
  float r[kFloatLags];
  Correlate(history, kernels, r);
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

namespace {

// The Levinson recursion of the version-3 predictors in the lanes of one
// vector: lane 0 analyser a, lane 1 analyser b, lane 2 the quad predictor
// (when there is one; its lags beyond 3 are zero), each lane the plain
// recursion's steps in its order. Lane 3, and lane 2 without a quad
// predictor, run on zeros and are never stored.
void SolveLanes(const __m128* r, FloatLpcAnalyzer& a, FloatLpcAnalyzer& b, ShortPredictor* quad) {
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
  }
}

}  // namespace

void FloatLpcAnalyzer::UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                                  const LpcKernels& kernels) {
  float ra[kFloatLags], rb[kFloatLags];
  a.Correlate(ha, kernels, ra);
  b.Correlate(hb, kernels, rb);
  __m128 r[kFloatLags];
  for (int L = 0; L < kFloatLags; ++L) r[L] = _mm_setr_ps(ra[L], rb[L], 0.0f, 0.0f);
  SolveLanes(r, a, b, nullptr);
}

void FloatLpcAnalyzer::UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                                  ShortPredictor& quad, const ChannelHistory& quadHistory, const LpcKernels& kernels) {
  float ra[kFloatLags], rb[kFloatLags], rq[kFloatLags] = {};
  a.Correlate(ha, kernels, ra);
  b.Correlate(hb, kernels, rb);
  quad.Correlate(quadHistory, rq);
  __m128 r[kFloatLags];
  for (int L = 0; L < kFloatLags; ++L) r[L] = _mm_setr_ps(ra[L], rb[L], rq[L], 0.0f);
  SolveLanes(r, a, b, &quad);
}
