// Built with -mavx2 (never FMA); entered only when the processor has AVX2.
#include <immintrin.h>

#include "dsp/SpectralGate.h"
#include "dsp/SpectralGateKernel.h"

namespace {

struct Avx {
  using T = __m256;
  static constexpr int32_t kLanes = 8;
  // Needs 32-byte alignment, as Store does; the 16 bytes that suffice for the SSE build can fault
  // here.
  static T Load(const float* p) { return _mm256_load_ps(p); }
  static void Store(float* p, T v) { _mm256_store_ps(p, v); }
  static T Set(float v) { return _mm256_set1_ps(v); }
  static T Zero() { return _mm256_setzero_ps(); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T Min(T a, T b) { return _mm256_min_ps(a, b); }
  static T Max(T a, T b) { return _mm256_max_ps(a, b); }
  // Permutes within each 128-bit half, which is enough because a bin's re and im never straddle
  // the halves.
  static T SwapPairs(T a) { return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static T Div(T a, T b) { return _mm256_div_ps(a, b); }
  static T Sqrt(T a) { return _mm256_sqrt_ps(a); }
};

}  // namespace

void morebits1ch_filter::GateAvx(float reduction, float threshold, float floorScale, float* spectrum,
                                 int32_t fftSize, int32_t pass, float* floorBuffer, TravoxInstanceConfig*) {
  // For fftSize 512 this runs 512 / 8 + 1 = 65 steps; the last holds bin 256 in its first two
  // lanes.
  spectral_gate_detail::GateSteps<Avx>(reduction, threshold, floorScale, spectrum, fftSize, pass, floorBuffer);
  // Clears the upper register halves, since SSE code run afterwards can be slowed on some
  // processors while they are in use.
  _mm256_zeroupper();
}
