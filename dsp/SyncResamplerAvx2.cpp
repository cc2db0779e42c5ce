// Built with -mavx2 (never FMA); entered only when the processor has AVX2.
#include "dsp/SyncResamplerAvx2.h"

#include <immintrin.h>

#include "dsp/SyncResampler.h"

namespace {

// Eight pairs of floats, base[at[l]] and base[at[l] + 1] for lanes l = 0..7,
// as two vectors of four pairs (lanes 0, 1, 4, 5 and 2, 3, 6, 7, so that one
// shuffle of the two puts the lanes back in order). Loaded one by one: this
// is quicker than the processor's gather on the machines it runs on.
inline void LoadPairs(const float* base, const int32_t* at, __m256& first, __m256& second) {
  const auto pair = [&](int l) { return reinterpret_cast<const double*>(base + at[l]); };
  const __m128d zero = _mm_setzero_pd();
  const __m128d p01 = _mm_loadh_pd(_mm_loadl_pd(zero, pair(0)), pair(1));
  const __m128d p45 = _mm_loadh_pd(_mm_loadl_pd(zero, pair(4)), pair(5));
  const __m128d p23 = _mm_loadh_pd(_mm_loadl_pd(zero, pair(2)), pair(3));
  const __m128d p67 = _mm_loadh_pd(_mm_loadl_pd(zero, pair(6)), pair(7));
  first = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(p01), p45, 1));
  second = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(p23), p67, 1));
}

}  // namespace

namespace resample_detail {

void InterpolateAvx2(const float* ring, int32_t channels, int32_t h, float s, float a, double& p,
                     const float* win, const float* table, float* out, int32_t count) {
  constexpr int32_t kMask = Resample<2>::kRingMask;
  const __m256 step = _mm256_set1_ps(s);
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256i centre = _mm256_set1_epi32(ResampleKernel::kTableCentre);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 start = _mm256_set1_ps(static_cast<float>(-h));
  const bool stereo = channels == 2;
  for (int32_t i = 0; i < count; i += 8) {
    // The read positions stay the plain loop's: summed one frame at a time
    // in double precision.
    alignas(32) int32_t whole[8];
    alignas(32) float position[8];  // each frame's fraction
    for (int lane = 0; lane < 8; ++lane) {
      whole[lane] = static_cast<int32_t>(p);
      position[lane] = static_cast<float>(p - static_cast<double>(whole[lane]));  // the fraction, as the plain loop
      p += static_cast<double>(a);
      if (p >= 32768.0) p -= 32768.0;
    }
    __m256 x = _mm256_mul_ps(_mm256_sub_ps(start, _mm256_load_ps(position)), step);
    __m256 sumW = _mm256_setzero_ps();
    __m256 sumL = _mm256_setzero_ps();
    __m256 sumR = _mm256_setzero_ps();
    for (int32_t k = -h; k <= h; ++k) {
      // As the plain loop: the table's place, then the centre's offset.
      const __m256 u = _mm256_mul_ps(scale, x);
      x = _mm256_add_ps(x, step);
      const __m256 place = _mm256_floor_ps(u);
      const __m256i j = _mm256_add_epi32(_mm256_cvttps_epi32(place), centre);
      const __m256 phi = _mm256_sub_ps(u, place);
      alignas(32) int32_t entry[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(entry), j);
      __m256 first, second;
      LoadPairs(table, entry, first, second);
      const __m256 below = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 above = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
      const __m256 g = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, phi), below), _mm256_mul_ps(phi, above)),
                                     _mm256_set1_ps(win[k + h]));
      sumW = _mm256_add_ps(sumW, g);
      // A frame's two floats are fetched as a pair (the right one of a
      // single channel goes unused).
      alignas(32) int32_t frame[8];
      for (int lane = 0; lane < 8; ++lane) frame[lane] = ((whole[lane] + k) & kMask) * 2;
      __m256 lo, hi;
      LoadPairs(ring, frame, lo, hi);
      sumL = _mm256_add_ps(sumL, _mm256_mul_ps(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), g));
      if (stereo) sumR = _mm256_add_ps(sumR, _mm256_mul_ps(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)), g));
    }
    if (stereo) {
      const __m256 c = _mm256_div_ps(one, sumW);
      const __m256 left = _mm256_mul_ps(sumL, c);
      const __m256 right = _mm256_mul_ps(sumR, c);
      // Interleaved: frames 0, 1, 4, 5 and 2, 3, 6, 7 from the unpacks.
      const __m256 low = _mm256_unpacklo_ps(left, right);
      const __m256 high = _mm256_unpackhi_ps(left, right);
      _mm256_storeu_ps(out + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
      _mm256_storeu_ps(out + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
    } else {
      _mm256_storeu_ps(out + i, _mm256_div_ps(sumL, sumW));
    }
  }
}

}  // namespace resample_detail
