#pragma once
// The pilot phase ramp of a frame: per sample the phase offset + i x step
// in double precision, rounded to float, less its whole cycles (toward
// zero). Two builds: the plain loop, and one of four samples at a time, the
// sums in two SSE2 double lanes each and the whole cycles cut by a
// conversion to integers and back, which is the truncation itself for
// phases in [0, 2^23) (the pilot's always are); a group of four with a
// phase outside that range (or one that is no number) takes the plain
// loop's steps. Each value comes from the same operations in the same
// order, so both give the same bits.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace pilot_detail {

inline float RampValue(double offset, double step, uint32_t i) {
  const float v = static_cast<float>(offset + static_cast<double>(i) * step);
  return v - std::trunc(v);
}

inline void RampPlain(double offset, double step, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = RampValue(offset, step, i);
}

// count: at most 2^31 (the sample numbers go through signed lanes).
inline void Ramp(double offset, double step, float* out, uint32_t count) {
  const __m128d base = _mm_set1_pd(offset);
  const __m128d steps = _mm_set1_pd(step);
  const __m128 zero = _mm_setzero_ps();
  const __m128 whole = _mm_set1_ps(8388608.0f);  // 2^23: from here on every float is a whole number
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, index = _mm_add_epi32(index, four)) {
    const __m128d low = _mm_add_pd(base, _mm_mul_pd(_mm_cvtepi32_pd(index), steps));
    const __m128d high = _mm_add_pd(base, _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(index, 0xee)), steps));
    const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmplt_ps(v, whole));
    if (_mm_movemask_ps(inRange) != 0xf) {
      for (uint32_t j = i; j < i + 4; ++j) out[j] = RampValue(offset, step, j);
      continue;
    }
    _mm_storeu_ps(out + i, _mm_sub_ps(v, _mm_cvtepi32_ps(_mm_cvttps_epi32(v))));
  }
  for (; i < count; ++i) out[i] = RampValue(offset, step, i);
}

}  // namespace pilot_detail
