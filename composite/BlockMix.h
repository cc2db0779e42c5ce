#pragma once
// The mix of one block of the modulator: per sample the pilot-and-RDS part
// p = envelope x 19 kHz + RDS x 57 kHz, and the composite
// ((L + R)/2 + (L - R)/2 x 38 kHz + quadrature x shifted 38 kHz) + p.
// Two builds: the plain loop, one sample at a time, and one of four samples
// at a time in SSE2 lanes, which takes the same IEEE operations in the same
// order per sample, so both give the same bits. The compiler leaves the
// plain loop one sample at a time, as it cannot tell the arrays apart (the
// RDS input may indeed be the array the pilot-and-RDS part goes to).
#include <xmmintrin.h>

namespace mix_detail {

struct MixInputs {
  const float* left;
  const float* right;
  const float* quadrature;
  const float* pilotEnvelope;
  const float* carrier19;
  const float* rds;  // may be pilotRds itself
  const float* carrier57;
  const float* carrier38;
  const float* carrier38Shifted;
};

inline void MixPlain(const MixInputs& in, float* pilotRds, float* composite, int n) {
  for (int i = 0; i < n; ++i) {
    const float p = in.pilotEnvelope[i] * in.carrier19[i] + in.rds[i] * in.carrier57[i];
    pilotRds[i] = p;
    const float sum = 0.5f * (in.left[i] + in.right[i]);
    const float difference = (0.5f * (in.left[i] - in.right[i])) * in.carrier38[i];
    composite[i] = ((sum + difference) + in.quadrature[i] * in.carrier38Shifted[i]) + p;
  }
}

// n: a multiple of 4. Each group of four reads all its inputs before it
// writes, so the RDS input may be pilotRds.
inline void Mix(const MixInputs& in, float* pilotRds, float* composite, int n) {
  const __m128 half = _mm_set1_ps(0.5f);
  for (int i = 0; i < n; i += 4) {
    const __m128 a = _mm_loadu_ps(in.left + i);
    const __m128 b = _mm_loadu_ps(in.right + i);
    const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in.pilotEnvelope + i), _mm_loadu_ps(in.carrier19 + i)),
                                _mm_mul_ps(_mm_loadu_ps(in.rds + i), _mm_loadu_ps(in.carrier57 + i)));
    const __m128 sum = _mm_mul_ps(half, _mm_add_ps(a, b));
    const __m128 difference = _mm_mul_ps(_mm_mul_ps(half, _mm_sub_ps(a, b)), _mm_loadu_ps(in.carrier38 + i));
    const __m128 shifted = _mm_mul_ps(_mm_loadu_ps(in.quadrature + i), _mm_loadu_ps(in.carrier38Shifted + i));
    _mm_storeu_ps(pilotRds + i, p);
    _mm_storeu_ps(composite + i, _mm_add_ps(_mm_add_ps(_mm_add_ps(sum, difference), shifted), p));
  }
}

}  // namespace mix_detail
