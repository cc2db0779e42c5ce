/*
 * Re-estimates the quad channel's linear predictor from its newest samples, once in single and
 * once in double precision. Both Update methods copy the history ring into a straight window with
 * the newest sample last, taper its ends, sum the lags and raise the order step by step into
 * coefficients. The constructors load the taper table, which Clear leaves in place, so a reset
 * needs only Clear.
 */
#include "decoder/synthesis/ShortPredictors.h"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>
#include <cstring>

#include "decoder/synthesis/LpcKernels.h"
#include "decoder/synthesis/ShortPredictorSteps.h"

// --- ShortPredictor -----------------------------------------------------------

ShortPredictor::ShortPredictor() : limit(1.5f) {
  Clear();
  std::memcpy(taper, kFloatTaperTable, sizeof(taper));
}

// The zeros before the window outlast every update, since Correlate writes only from slot kLead
// on. The lag sums read up to three floats before the window and count on them being zero.
void ShortPredictor::Clear() {
  std::fill(std::begin(window), std::end(window), 0.0f);
  std::fill(&coefficients[0][0], &coefficients[0][0] + (kOrder + 1) * (kOrder + 1), 0.0f);
}

void ShortPredictor::Correlate(const ChannelHistory& history, float* R) { CorrelateQuad(*this, history, R); }

void ShortPredictor::Update(const ChannelHistory& history) {
  float R[kOrder + 1];
  Correlate(history, R);

  // Only divisors are floored; e1 and e2 go on from the unfloored values. A silent window gives k1
  // = 2^114 * 0 = 0 instead of the NaN of 0 / 0.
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

// --- LpcPredictor<5,64> ---------------------------------------------------------

namespace {

// For every lag l of 0..kOrder, two partial sums of W[n] W[n - l], over the
// even and over the odd positions n, each in increasing order, then their
// sum; one vector pair per lag, all lags side by side. Written with explicit
// unaligned loads: GCC 12 at -O3, left to vectorise the plain loops itself,
// loads a misaligned pair with an aligned instruction.
template <int kOrder>
void EvenOddLagSums(const double* W, int count, double* R) {
  __m128d p[kOrder + 1];
  for (int l = 0; l <= kOrder; ++l) p[l] = _mm_setzero_pd();
  // count must be even and kOrder doubles before W readable: at n = 0, lag 5 loads W[-5] and
  // W[-4].
  for (int n = 0; n < count; n += 2) {
    const __m128d a = _mm_loadu_pd(W + n);
    for (int l = 0; l <= kOrder; ++l) p[l] = _mm_add_pd(p[l], _mm_mul_pd(a, _mm_loadu_pd(W + n - l)));
  }
  for (int l = 0; l <= kOrder; ++l) {
    alignas(16) double even[2];
    _mm_store_pd(even, p[l]);
    R[l] = even[0] + even[1];
  }
}

}  // namespace

LpcPredictor<5, 64>::LpcPredictor() : limit(1.5) {
  Clear();
  std::memcpy(taper, kDoubleTaperTable, sizeof(taper));
}

void LpcPredictor<5, 64>::Clear() {
  std::fill(std::begin(window), std::end(window), 0.0);
  std::fill(&coefficients[0][0], &coefficients[0][0] + (kOrder + 1) * (kOrder + 1), 0.0);
}

void LpcPredictor<5, 64>::Update(const SampleHistory& history) {
  const uint32_t d = std::min<uint32_t>(history.fill, kWindow);
  double* W = window + kOrder;
  std::fill(W, W + (kWindow - d), 0.0);
  // Unsigned wrap-around keeps the start slot right, as 64 divides 2^32: pos = 3 and d = 10 give
  // slot 57, so slots 57..63 are copied, then 0..2.
  CopyFromRing(history.samples, kWindow, (history.pos - d) % kWindow, d, W + (kWindow - d));

  const double* row = taper[TaperRowFor(d)];
  for (uint32_t k = 0; k < 16; ++k)
    if (kWindow - d + k <= kWindow - 1) W[kWindow - d + k] = W[kWindow - d + k] * row[k];
  // The falling ramp ends on the newest sample, the rising one starts at the oldest present. With
  // d = 4 (row 11) both cover W[60..63], and those samples are scaled twice.
  for (int k = 0; k < 16; ++k) W[48 + k] = W[48 + k] * row[16 + k];

  double R[kOrder + 1];
  EvenOddLagSums<kOrder>(W, kWindow, R);

  const auto g = [](double x) { return 1.0 / (x > kEnergyFloor ? x : kEnergyFloor); };
  double(&a)[kOrder + 1][kOrder + 1] = coefficients;
  const double k1 = g(R[0]) * R[1];
  a[1][1] = k1;
  const double e1 = (1.0 - k1 * k1) * R[0];
  const double k2 = (R[2] - R[1] * a[1][1]) * g(e1);
  a[2][1] = a[1][1] - k2 * a[1][1];
  a[2][2] = k2;
  const double e2 = (1.0 - k2 * k2) * e1;
  const double k3 = (R[3] - (a[2][1] * R[2] + a[2][2] * R[1])) * g(e2);
  a[3][1] = a[2][1] - k3 * a[2][2];
  a[3][2] = a[2][2] - k3 * a[2][1];
  a[3][3] = k3;
  const double e3 = (1.0 - k3 * k3) * e2;
  const double k4 = (R[4] - (a[3][1] * R[3] + a[3][2] * R[2] + a[3][3] * R[1])) * g(e3);
  // Row 4 reads only the finished row 3: a[4][k] = a[3][k] - k4 * a[3][4 - k], the middle entry
  // pairing with itself.
  a[4][1] = a[3][1] - k4 * a[3][3];
  a[4][2] = a[3][2] - k4 * a[3][2];
  a[4][3] = a[3][3] - k4 * a[3][1];
  a[4][4] = k4;
  const double e4 = (1.0 - k4 * k4) * e3;
  const double k5 = (R[5] - (a[4][1] * R[4] + a[4][2] * R[3] + a[4][3] * R[2] + a[4][4] * R[1])) * g(e4);
  a[5][1] = a[4][1] - k5 * a[4][4];
  a[5][2] = a[4][2] - k5 * a[4][3];
  a[5][3] = a[4][3] - k5 * a[4][2];
  a[5][4] = a[4][4] - k5 * a[4][1];
  a[5][5] = k5;
}
