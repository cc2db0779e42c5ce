#pragma once
// The limiter's reduction step over a block at four times the output rate:
// the correction subtracted, and per output sample the largest share of
// the audio part that its four sub-samples must lose to stay within the
// limit. Two builds: the plain loop and one of four output samples at a
// time in SSE2 lanes, which takes the same steps in the same order per
// sub-sample (the exact IEEE operations; the largest of the four taken in
// the same order), so both give the same bits.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace limiter_detail {

inline constexpr float kAudioFloor = 1.5259022e-05f;  // 1/65535

// mpx[0 .. 4n) -= correction; reduction[i] from mpx[4i .. 4i + 4), the
// pilot-and-RDS part pilotRds and the limit clipLevel x envelope.
inline void ReducePlain(float* mpx, const float* correction, const float* pilotRds, const float* envelope,
                        float clipLevel, float* reduction, int n) {
  for (int i = 0; i < n; ++i) {
    float largest = 0.0f;
    for (int k = 4 * i; k < 4 * i + 4; ++k) {
      mpx[k] -= correction[k];
      const float a = std::max(std::fabs(mpx[k] - pilotRds[k]), kAudioFloor);
      const float o = std::max(std::fabs(mpx[k]) - clipLevel * envelope[k], 0.0f);
      const float r = 1.0f - std::max((a - o) / a, 0.0f);
      largest = (k == 4 * i) ? r : (largest > r ? largest : r);
    }
    reduction[i] = largest;
  }
}

// n: a multiple of 4. std::max(x, y) is (x < y ? y : x), which is
// _mm_max_ps(y, x) lane by lane, a value that is no number included.
inline void Reduce(float* mpx, const float* correction, const float* pilotRds, const float* envelope, float clipLevel,
                   float* reduction, int n) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 floor = _mm_set1_ps(kAudioFloor);
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 limit = _mm_set1_ps(clipLevel);
  for (int i = 0; i < n; i += 4) {
    __m128 r[4];  // r[j]: the four sub-samples of output sample i + j
    for (int j = 0; j < 4; ++j) {
      const int k = 4 * (i + j);
      const __m128 m = _mm_sub_ps(_mm_loadu_ps(mpx + k), _mm_loadu_ps(correction + k));
      _mm_storeu_ps(mpx + k, m);
      const __m128 a = _mm_max_ps(floor, _mm_and_ps(_mm_sub_ps(m, _mm_loadu_ps(pilotRds + k)), magnitude));
      const __m128 o =
          _mm_max_ps(zero, _mm_sub_ps(_mm_and_ps(m, magnitude), _mm_mul_ps(limit, _mm_loadu_ps(envelope + k))));
      r[j] = _mm_sub_ps(one, _mm_max_ps(zero, _mm_div_ps(_mm_sub_ps(a, o), a)));
    }
    // Sub-sample q of the four outputs in r[q]; the largest taken as the
    // plain loop takes it: (largest > r ? largest : r), q = 1, 2, 3.
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    __m128 largest = r[0];
    for (int q = 1; q < 4; ++q) largest = _mm_max_ps(largest, r[q]);
    _mm_storeu_ps(reduction + i, largest);
  }
}

}  // namespace limiter_detail
