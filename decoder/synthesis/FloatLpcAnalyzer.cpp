#include "decoder/synthesis/FloatLpcAnalyzer.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#include "decoder/synthesis/FloatLpcPairSteps.h"
#include "decoder/synthesis/ShortPredictors.h"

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

// Defined in FloatLpcAnalyzerAvx2.cpp, compiled for AVX2.
void UpdatePairAheadAvx2(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                         ShortPredictor& quad, const ChannelHistory& quadHistory, FloatLpcAnalyzer::Ahead& ahead,
                         const LpcKernels& kernels);

void FloatLpcAnalyzer::UpdatePair(FloatLpcAnalyzer& a, ChannelHistory& ha, FloatLpcAnalyzer& b, ChannelHistory& hb,
                                  ShortPredictor& quad, const ChannelHistory& quadHistory, Ahead& ahead,
                                  const LpcKernels& kernels) {
  // The AVX2 kernels come with the AVX2 build of the steps around them.
  static const LpcKernels* const avx2 = Avx2LpcKernels();
  if (&kernels == avx2) {
    UpdatePairAheadAvx2(a, ha, b, hb, quad, quadHistory, ahead, kernels);
  } else {
    UpdatePairAhead(a, ha, b, hb, quad, quadHistory, ahead, kernels);
  }
}
