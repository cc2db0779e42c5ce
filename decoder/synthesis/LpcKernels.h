#pragma once
// The inner products of the predictor analyses, in the one summation order
// the coded streams were made with: four partial sums, partial sum q taking
// the products a[i] * b[i] with i % 4 == q in increasing i, then
// ((p0 + p1) + p2) + p3. Every product and every sum is rounded on its own.
//
// Two builds: plain C++ and AVX2 (one vector lane per partial sum), chosen
// once from the processor's features. Both give the same bits.
#include <algorithm>
#include <cstdint>
#include <cstring>

struct LpcKernels {
  // count: a multiple of 4.
  float (*laneSumFloat)(const float* a, const float* b, int32_t count);
  double (*laneSumDouble)(const double* a, const double* b, int32_t count);
  // The lane sums of every lag of a window at once: r[L], L = 0 .. lags - 1,
  // is laneSum(x + b + start, x + b + start - L, end - b - start) with
  // b = 4 floor(L / 4). lags and end - start: multiples of 4. The lags'
  // sums run side by side, so the analysis is not held up by the latency of
  // one long chain of additions.
  void (*lagSumsFloat)(const float* x, int32_t start, int32_t end, int32_t lags, float* r);
  void (*lagSumsDouble)(const double* x, int32_t start, int32_t end, int32_t lags, double* r);
  // The edges of the sliding order-11 analysis over a window w[0..319]
  // (w[-16..-1] zero): e[L], L = 0 .. 11, is ((p0 + p1) + p2) + p3, partial
  // sum q taking w[n + q] * w[n + q - L] for n = b, b + 4, b + 8, 308, 312,
  // 316 in this order, b = 4 floor(L / 4). The plain build's lanes are SSE2
  // vectors, the baseline every build has.
  void (*edgeSumsFloat)(const float* w, float* e);
};

const LpcKernels& GenericLpcKernels();
// Null when the processor or the system cannot run AVX2.
const LpcKernels* Avx2LpcKernels();
// The build chosen once from the processor's features.
const LpcKernels& ActiveLpcKernels();

// The copies below are also built into the AVX2 units: they are internal to
// each unit, and call no library template, so that no AVX2 copy of theirs can
// stand in for the baseline one where a build does not inline them.
namespace {

// count entries from `from` to `to` (apart), in 32-byte pieces, the last
// one overlapping the one before: a copy of a few dozen values without the
// start-up cost of a string move or a library call.
template <typename T>
inline void CopyRun(const T* from, T* to, uint32_t count) {
  constexpr uint32_t kPiece = 32 / sizeof(T);
  if (count < kPiece) {
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
    return;
  }
  uint32_t i = 0;
  for (; i + kPiece <= count; i += kPiece) std::memcpy(to + i, from + i, 32);
  if (i < count) std::memcpy(to + count - kPiece, from + count - kPiece, 32);
}

// count entries of a ring of `length` entries from slot `first` on (first <
// length), wrapping once: the intake of a predictor's window.
template <typename T>
inline void CopyFromRing(const T* ring, uint32_t length, uint32_t first, uint32_t count, T* out) {
  const uint32_t head = count < length - first ? count : length - first;
  CopyRun(ring + first, out, head);
  CopyRun(ring, out + head, count - head);
}

}  // namespace
