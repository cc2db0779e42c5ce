#include "decoder/synthesis/FloatLpcAnalyzer.h"

#include <xmmintrin.h>

#include <algorithm>
#include <iterator>
#include <cstring>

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

}  // namespace

FloatLpcAnalyzer::FloatLpcAnalyzer() : clampLimit(1.5f), seedScale(128) {
  Clear();
  std::memcpy(taperRows, kFloatTaperTable, sizeof(taperRows));
}

void FloatLpcAnalyzer::Clear() {
  std::fill(std::begin(work), std::end(work), 0.0f);
  std::fill(&coefficients[0][0], &coefficients[0][0] + kFloatLags * kFloatLags, 0.0f);
}

void FloatLpcAnalyzer::Update(ChannelHistory& history, const LpcKernels& kernels) {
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
