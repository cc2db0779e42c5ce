// AVX2 build of the predictor analyses' inner products: vector lane q holds
// partial sum q, so the sums are those of the plain build to the bit.
#include <immintrin.h>

#include <cstdint>
#include <initializer_list>

namespace {

float Reduce(__m128 sum) {
  alignas(16) float p[4];
  _mm_store_ps(p, sum);
  return ((p[0] + p[1]) + p[2]) + p[3];
}

double Reduce(__m256d sum) {
  alignas(32) double p[4];
  _mm256_store_pd(p, sum);
  return ((p[0] + p[1]) + p[2]) + p[3];
}

}  // namespace

float LaneSumFloatAvx2(const float* a, const float* b, int32_t count) {
  __m128 sum = _mm_setzero_ps();
  for (int32_t i = 0; i < count; i += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  return Reduce(sum);
}

double LaneSumDoubleAvx2(const double* a, const double* b, int32_t count) {
  __m256d sum = _mm256_setzero_pd();
  for (int32_t i = 0; i < count; i += 4)
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
  return Reduce(sum);
}

// Lag groups g and g + 4 side by side in one 256-bit vector: the low half
// holds group g + 4, the high half group g, for lag l of each. Both multiply
// the same four samples x[i..i+3]; group g starts one step earlier, alone.
void LagSumsFloatAvx2(const float* x, int32_t start, int32_t end, int32_t lags, float* r) {
  int32_t g = 0;
  for (; g + 8 <= lags; g += 8) {
    __m128 lone[4];
    int32_t i = g + start;
    const __m128 a0 = _mm_loadu_ps(x + i);
    for (int l = 0; l < 4; ++l) lone[l] = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(a0, _mm_loadu_ps(x + i - g - l)));
    __m256 pair[4];
    for (int l = 0; l < 4; ++l)
      pair[l] = _mm256_insertf128_ps(_mm256_setzero_ps(), lone[l], 1);
    for (i += 4; i < end; i += 4) {
      const __m256 a = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + i));
      for (int l = 0; l < 4; ++l)
        pair[l] = _mm256_add_ps(pair[l], _mm256_mul_ps(a, _mm256_loadu_ps(x + i - g - 4 - l)));
    }
    for (int l = 0; l < 4; ++l) {
      r[g + l] = Reduce(_mm256_extractf128_ps(pair[l], 1));
      r[g + 4 + l] = Reduce(_mm256_castps256_ps128(pair[l]));
    }
  }
  for (; g < lags; g += 4) {
    __m128 p[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int32_t i = g + start; i < end; i += 4) {
      const __m128 a = _mm_loadu_ps(x + i);
      for (int l = 0; l < 4; ++l) p[l] = _mm_add_ps(p[l], _mm_mul_ps(a, _mm_loadu_ps(x + i - g - l)));
    }
    for (int l = 0; l < 4; ++l) r[g + l] = Reduce(p[l]);
  }
}

// Two lag groups at a time, eight chains of additions: group g starts one
// step earlier, alone, then both take the same four samples x[i..i+3].
void LagSumsDoubleAvx2(const double* x, int32_t start, int32_t end, int32_t lags, double* r) {
  int32_t g = 0;
  for (; g + 8 <= lags; g += 8) {
    __m256d p[4], q[4];
    int32_t i = g + start;
    const __m256d a0 = _mm256_loadu_pd(x + i);
    for (int l = 0; l < 4; ++l) {
      p[l] = _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(a0, _mm256_loadu_pd(x + i - g - l)));
      q[l] = _mm256_setzero_pd();
    }
    for (i += 4; i < end; i += 4) {
      const __m256d a = _mm256_loadu_pd(x + i);
      for (int l = 0; l < 4; ++l) {
        p[l] = _mm256_add_pd(p[l], _mm256_mul_pd(a, _mm256_loadu_pd(x + i - g - l)));
        q[l] = _mm256_add_pd(q[l], _mm256_mul_pd(a, _mm256_loadu_pd(x + i - g - 4 - l)));
      }
    }
    for (int l = 0; l < 4; ++l) {
      r[g + l] = Reduce(p[l]);
      r[g + 4 + l] = Reduce(q[l]);
    }
  }
  for (; g < lags; g += 4) {
    __m256d p[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int32_t i = g + start; i < end; i += 4) {
      const __m256d a = _mm256_loadu_pd(x + i);
      for (int l = 0; l < 4; ++l) p[l] = _mm256_add_pd(p[l], _mm256_mul_pd(a, _mm256_loadu_pd(x + i - g - l)));
    }
    for (int l = 0; l < 4; ++l) r[g + l] = Reduce(p[l]);
  }
}

namespace {

// Vector q of the four turned: partial sum q of each lag, in each half.
__m256 SumTurned(__m256 e0, __m256 e1, __m256 e2, __m256 e3) {
  const __m256 t0 = _mm256_unpacklo_ps(e0, e1), t1 = _mm256_unpackhi_ps(e0, e1);
  const __m256 t2 = _mm256_unpacklo_ps(e2, e3), t3 = _mm256_unpackhi_ps(e2, e3);
  const __m256 p0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 p2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p0, p1), p2), p3);
}

__m128 Quad(const float* p) { return _mm_loadu_ps(p); }

}  // namespace

// Lag blocks 0 and 4 side by side, as the lag sums above: the low half holds
// lag 4 + l, the high half lag l. At the front both take the same partners
// w[k - l ..] (k = 0, 4, 8) with their own first factors w[4 + k ..] and
// w[k ..]; at the back both take the first factors w[n ..] with partners
// w[n - 4 - l ..] and w[n - l ..], one load. Block 8 alone.
void EdgeSumsFloatAvx2(const float* w, float* e) {
  __m256 pair[4];
  for (int l = 0; l < 4; ++l) {
    __m256 lanes = _mm256_setzero_ps();
    for (const int k : {0, 4, 8}) {
      const __m256 first = _mm256_insertf128_ps(_mm256_castps128_ps256(Quad(w + 4 + k)), Quad(w + k), 1);
      lanes = _mm256_add_ps(lanes, _mm256_mul_ps(first, _mm256_broadcast_ps(reinterpret_cast<const __m128*>(w + k - l))));
    }
    for (const int n : {308, 312, 316}) {
      const __m256 first = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(w + n));
      lanes = _mm256_add_ps(lanes, _mm256_mul_ps(first, _mm256_loadu_ps(w + n - 4 - l)));
    }
    pair[l] = lanes;
  }
  const __m256 sums = SumTurned(pair[0], pair[1], pair[2], pair[3]);
  _mm_storeu_ps(e, _mm256_extractf128_ps(sums, 1));
  _mm_storeu_ps(e + 4, _mm256_castps256_ps128(sums));

  __m128 lone[4];
  for (int l = 0; l < 4; ++l) {
    __m128 lanes = _mm_setzero_ps();
    for (const int n : {8, 12, 16, 308, 312, 316}) lanes = _mm_add_ps(lanes, _mm_mul_ps(Quad(w + n), Quad(w + n - 8 - l)));
    lone[l] = lanes;
  }
  _MM_TRANSPOSE4_PS(lone[0], lone[1], lone[2], lone[3]);
  _mm_storeu_ps(e + 8, _mm_add_ps(_mm_add_ps(_mm_add_ps(lone[0], lone[1]), lone[2]), lone[3]));
}
