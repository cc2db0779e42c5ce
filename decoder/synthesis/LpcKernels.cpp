#include "decoder/synthesis/LpcKernels.h"

#include <emmintrin.h>

#include <initializer_list>

#include "platform/System.h"

// Defined in LpcKernelsAvx2.cpp, compiled for AVX2.
float LaneSumFloatAvx2(const float* a, const float* b, int32_t count);
double LaneSumDoubleAvx2(const double* a, const double* b, int32_t count);
void LagSumsFloatAvx2(const float* x, int32_t start, int32_t end, int32_t lags, float* r);
void LagSumsDoubleAvx2(const double* x, int32_t start, int32_t end, int32_t lags, double* r);
void EdgeSumsFloatAvx2(const float* w, float* e);

namespace {

template <typename T>
T LaneSum(const T* a, const T* b, int32_t count) {
  T p0 = 0, p1 = 0, p2 = 0, p3 = 0;
  for (int32_t i = 0; i < count; i += 4) {
    p0 = p0 + a[i] * b[i];
    p1 = p1 + a[i + 1] * b[i + 1];
    p2 = p2 + a[i + 2] * b[i + 2];
    p3 = p3 + a[i + 3] * b[i + 3];
  }
  return ((p0 + p1) + p2) + p3;
}

// Four lags of a group share their first factors; each keeps its four
// partial sums.
template <typename T>
void LagSums(const T* x, int32_t start, int32_t end, int32_t lags, T* r) {
  for (int32_t g = 0; g < lags; g += 4) {
    T p[4][4] = {};
    for (int32_t i = g + start; i < end; i += 4) {
      for (int l = 0; l < 4; ++l) {
        const T* y = x + i - g - l;
        for (int q = 0; q < 4; ++q) p[l][q] = p[l][q] + x[i + q] * y[q];
      }
    }
    for (int l = 0; l < 4; ++l) r[g + l] = ((p[l][0] + p[l][1]) + p[l][2]) + p[l][3];
  }
}

// Lag block b's four lags in the lanes of a vector each, partial sum q in
// lane q; then turned so that vector q holds partial sum q of the four lags,
// and ((p0 + p1) + p2) + p3 formed for the four at once.
void EdgeSumsFloat(const float* w, float* e) {
  for (int b = 0; b < 12; b += 4) {
    __m128 edge[4];
    for (int l = 0; l < 4; ++l) {
      __m128 lanes = _mm_setzero_ps();
      for (const int n : {b, b + 4, b + 8, 308, 312, 316})
        lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(w + n), _mm_loadu_ps(w + n - b - l)));
      edge[l] = lanes;
    }
    _MM_TRANSPOSE4_PS(edge[0], edge[1], edge[2], edge[3]);
    _mm_storeu_ps(e + b, _mm_add_ps(_mm_add_ps(_mm_add_ps(edge[0], edge[1]), edge[2]), edge[3]));
  }
}

constexpr LpcKernels kGeneric = {&LaneSum<float>, &LaneSum<double>, &LagSums<float>, &LagSums<double>,
                                 &EdgeSumsFloat};
constexpr LpcKernels kAvx2 = {&LaneSumFloatAvx2, &LaneSumDoubleAvx2, &LagSumsFloatAvx2, &LagSumsDoubleAvx2,
                              &EdgeSumsFloatAvx2};

}  // namespace

const LpcKernels& GenericLpcKernels() { return kGeneric; }

const LpcKernels* Avx2LpcKernels() { return platform::UseAvxBuild() ? &kAvx2 : nullptr; }

const LpcKernels& ActiveLpcKernels() {
  static const LpcKernels& active = platform::UseAvxBuild() ? kAvx2 : kGeneric;
  return active;
}
