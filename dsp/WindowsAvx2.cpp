// Built with -mavx2 (never FMA); entered only when the processor has AVX2.
#include <immintrin.h>

#include "dsp/Windows.h"

namespace window_detail {

void SplitAvx(const float* interleaved, float* re, float* im, int n) {
  const int whole = n / 8 * 8;
  for (int i = 0; i < whole; i += 8) {
    const __m256 lo = _mm256_load_ps(interleaved + 2 * i);
    const __m256 hi = _mm256_load_ps(interleaved + 2 * i + 8);
    // Within each 128-bit half: evens and odds; then put the halves in order.
    const __m256 evens = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 odds = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    _mm256_store_ps(re + i, _mm256_permutevar8x32_ps(evens, order));
    _mm256_store_ps(im + i, _mm256_permutevar8x32_ps(odds, order));
  }
  _mm256_zeroupper();
}

void MergeAvx(const float* a, const float* b, BlackmanHarris::Bin* bins, int n) {
  float* out = reinterpret_cast<float*>(bins);
  for (int step = 0; step <= n / 8; ++step) {
    const __m256 va = _mm256_load_ps(a + 8 * step);  // four bins of channel A
    const __m256 vb = _mm256_load_ps(b + 8 * step);
    // Pairs of 64-bit (re, im) values: a0 b0 a1 b1 | a2 b2 a3 b3.
    const __m256d da = _mm256_castps_pd(va);
    const __m256d db = _mm256_castps_pd(vb);
    const __m256d lo = _mm256_unpacklo_pd(da, db);  // a0 b0 | a2 b2
    const __m256d hi = _mm256_unpackhi_pd(da, db);  // a1 b1 | a3 b3
    _mm256_store_pd(reinterpret_cast<double*>(out + 16 * step), _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_store_pd(reinterpret_cast<double*>(out + 16 * step + 8), _mm256_permute2f128_pd(lo, hi, 0x31));
  }
  _mm256_zeroupper();
}

}  // namespace window_detail
