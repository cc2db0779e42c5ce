// AVX2 build of the predictor analyses' inner products: vector lane q holds
// partial sum q, so the sums are those of the plain build to the bit.
#include <immintrin.h>

#include <cstdint>

float LaneSumFloatAvx2(const float* a, const float* b, int32_t count) {
  __m128 sum = _mm_setzero_ps();
  for (int32_t i = 0; i < count; i += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  alignas(16) float p[4];
  _mm_store_ps(p, sum);
  return ((p[0] + p[1]) + p[2]) + p[3];
}

double LaneSumDoubleAvx2(const double* a, const double* b, int32_t count) {
  __m256d sum = _mm256_setzero_pd();
  for (int32_t i = 0; i < count; i += 4)
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
  alignas(32) double p[4];
  _mm256_store_pd(p, sum);
  return ((p[0] + p[1]) + p[2]) + p[3];
}
