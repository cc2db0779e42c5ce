#pragma once
// The quad predictor's tapered window and lags, built twice as the pair
// analysis' steps are (see FloatLpcPairSteps.h): ShortPredictor::Correlate
// is the baseline build, the AVX2 pair analysis has its own copy.
#include <emmintrin.h>

#include <cstdint>

#include "decoder/synthesis/LpcKernels.h"
#include "decoder/synthesis/ShortPredictors.h"

namespace {

// The tapered window of the last 32 samples and its lags R[0..3].
inline void CorrelateQuad(ShortPredictor& predictor, const ChannelHistory& history, float* R) {
  constexpr int kWindow = ShortPredictor::kWindow;
  constexpr int kOrder = ShortPredictor::kOrder;
  // No library template here (see LpcKernels.h).
  const uint32_t n = history.fill < kWindow ? history.fill : kWindow;
  float* w = predictor.window + ShortPredictor::kLead;
  for (uint32_t j = 0; j < kWindow - n; ++j) w[j] = 0.0f;
  CopyFromRing(history.samples, kWindow, (history.pos - n) % kWindow, n, w + (kWindow - n));

  const float* row = predictor.taper[ShortPredictor::kTaperRow];
  for (uint32_t j = 0; j < 4; ++j)
    if (kWindow - n + j <= kWindow - 1) w[kWindow - n + j] = w[kWindow - n + j] * row[j];
  for (int j = kWindow - 4; j < kWindow; ++j) w[j] = w[j] * row[j];

  // Partial sum l of lag d (vector lane l) takes the products at positions
  // i % 4 == l in increasing i; the four lags run side by side. Turned so
  // that vector l holds partial sum l of the four lags, the sums
  // ((p0 + p1) + p2) + p3 are formed for all four at once.
  __m128 p[kOrder + 1];
  for (int d = 0; d <= kOrder; ++d) p[d] = _mm_setzero_ps();
  for (int i = 0; i < kWindow; i += 4) {
    const __m128 a = _mm_loadu_ps(w + i);
    for (int d = 0; d <= kOrder; ++d) p[d] = _mm_add_ps(p[d], _mm_mul_ps(a, _mm_loadu_ps(w + i - d)));
  }
  _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
  _mm_storeu_ps(R, _mm_add_ps(_mm_add_ps(_mm_add_ps(p[0], p[1]), p[2]), p[3]));
}

}  // namespace
