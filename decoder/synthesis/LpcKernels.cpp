#include "decoder/synthesis/LpcKernels.h"

#include "platform/System.h"

// Defined in LpcKernelsAvx2.cpp, compiled for AVX2.
float LaneSumFloatAvx2(const float* a, const float* b, int32_t count);
double LaneSumDoubleAvx2(const double* a, const double* b, int32_t count);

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

constexpr LpcKernels kGeneric = {&LaneSum<float>, &LaneSum<double>};
constexpr LpcKernels kAvx2 = {&LaneSumFloatAvx2, &LaneSumDoubleAvx2};

}  // namespace

const LpcKernels& GenericLpcKernels() { return kGeneric; }

const LpcKernels* Avx2LpcKernels() { return platform::UseAvxBuild() ? &kAvx2 : nullptr; }

const LpcKernels& ActiveLpcKernels() {
  static const LpcKernels& active = platform::UseAvxBuild() ? kAvx2 : kGeneric;
  return active;
}
