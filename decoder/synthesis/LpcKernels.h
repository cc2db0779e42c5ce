#pragma once
// The inner products of the predictor analyses, in the one summation order
// the coded streams were made with: four partial sums, partial sum q taking
// the products a[i] * b[i] with i % 4 == q in increasing i, then
// ((p0 + p1) + p2) + p3. Every product and every sum is rounded on its own.
//
// Two builds: plain C++ and AVX2 (one vector lane per partial sum), chosen
// once from the processor's features. Both give the same bits.
#include <cstdint>

struct LpcKernels {
  // count: a multiple of 4.
  float (*laneSumFloat)(const float* a, const float* b, int32_t count);
  double (*laneSumDouble)(const double* a, const double* b, int32_t count);
};

const LpcKernels& GenericLpcKernels();
// Null when the processor or the system cannot run AVX2.
const LpcKernels* Avx2LpcKernels();
// The build chosen once from the processor's features.
const LpcKernels& ActiveLpcKernels();
