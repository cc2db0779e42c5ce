#pragma once
// The modulator's RDS shaping of one block of the impulse train done in the
// time domain: the block, zero-padded to M = 2N points, filtered by the
// gains of its M-point spectrum is the sum of the filter's impulse
// response, shifted to each sample that is not zero and scaled by it. The
// train has few such samples (about 25 in a block of 1024 at 192 kHz), so
// the sum costs a fraction of the sums of its lowest bins and the M-point
// inverse it replaces, and differs from them only in the rounding. A block
// with more such samples than pays is left to the transforms.
//
// SetUp once, off the real-time path; Shape allocates nothing.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

template <int N>
class RdsShaping {
 public:
  static constexpr int kPoints = 2 * N;
  // The most samples that are not zero a block may have: N multiply-adds
  // for each against the transforms' work.
  static constexpr int kMost = 65536 / N;

  // gains: one per float of the packed M-point spectrum (the same for both
  // floats of a bin), floats of them in use (even, below M + 2), beyond
  // them nothing kept; scale: what the inverse's sums are multiplied by.
  // The response is the inverse of those gains, in double precision.
  void SetUp(const float* gains, int floats, float scale) {
    std::vector<double> cosine(kPoints);
    for (int j = 0; j < kPoints; ++j) cosine[j] = std::cos(2.0 * M_PI * static_cast<double>(j) / kPoints);
    const int bins = std::min(floats, kPoints) / 2;
    for (int d = 0; d < N; ++d) {
      double sum = bins > 0 ? static_cast<double>(gains[0]) : 0.0;
      for (int k = 1; k < bins; ++k) {
        sum += 2.0 * static_cast<double>(gains[2 * k]) *
               cosine[(static_cast<uint32_t>(k) * static_cast<uint32_t>(d)) & (kPoints - 1)];
      }
      const float h = static_cast<float>(sum * static_cast<double>(scale));
      response[N - 1 + d] = h;
      response[N - 1 - d] = h;
    }
    response[2 * N - 1] = 0.0f;
    for (int32_t& t : nonzero) t = 0;  // its pages touched here, not on the real-time path
    for (__m128& a : amplitude) a = _mm_setzero_ps();
  }

  // block: N samples (the zeros beyond them implied); out: N samples, not
  // the block. False, with nothing written, when the block has more than
  // kMost samples that are not zero.
  bool Shape(const float* block, float* out) {
    const int count = FindNonzero(block, nonzero);
    if (count < 0) return false;
    // Eight outputs at a time in two vectors, each the sum over the
    // samples in their order: response[N - 1 + d] is the response d
    // samples away, either way.
    for (int m = 0; m < count; ++m) {
      amplitude[m] = _mm_set1_ps(block[nonzero[m]]);
      nonzero[m] = N - 1 - nonzero[m];
    }
    for (int n = 0; n < N; n += 8) {
      __m128 low = _mm_setzero_ps();
      __m128 high = _mm_setzero_ps();
      for (int m = 0; m < count; ++m) {
        const float* h = response + nonzero[m] + n;
        low = _mm_add_ps(low, _mm_mul_ps(amplitude[m], _mm_loadu_ps(h)));
        high = _mm_add_ps(high, _mm_mul_ps(amplitude[m], _mm_loadu_ps(h + 4)));
      }
      _mm_storeu_ps(out + n, low);
      _mm_storeu_ps(out + n + 4, high);
    }
    return true;
  }

  // Where the N samples of block are not zero (a value that is no number
  // counts as not zero, either zero as zero), in order, into at: their
  // count, or -1 where there are more than kMost. Two builds: one sample
  // at a time, and four at a time in SSE2 lanes, looked at one by one only
  // where one of the four is not zero; both find the same samples.
  static int FindNonzeroPlain(const float* block, int32_t* at) {
    int count = 0;
    for (int t = 0; t < N; ++t) {
      if (block[t] == 0.0f) continue;
      if (count == kMost) return -1;
      at[count++] = t;
    }
    return count;
  }
  static int FindNonzero(const float* block, int32_t* at) {
    static_assert(N % 4 == 0);
    const __m128 zero = _mm_setzero_ps();
    int count = 0;
    for (int t = 0; t < N; t += 4) {
      int lanes = _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(block + t), zero));
      for (; lanes != 0; lanes &= lanes - 1) {
        if (count == kMost) return -1;
        at[count++] = t + __builtin_ctz(static_cast<unsigned>(lanes));
      }
    }
    return count;
  }

 private:
  alignas(64) float response[2 * N];
  int32_t nonzero[kMost];  // where the block is not zero, then where its response starts
  __m128 amplitude[kMost];
};
