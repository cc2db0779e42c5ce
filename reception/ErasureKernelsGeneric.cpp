// The generic build of the erasure-decoding steps: 16-byte SSE2 vectors, which
// every x86-64 processor has.
#include <emmintrin.h>

#include <cstdint>

namespace reception {
namespace {
struct Vector {
  static constexpr int kBytes = 16;
  using Type = __m128i;
  static Type Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Type LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, Type v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static Type Zero() { return _mm_setzero_si128(); }
  static Type Xor(Type a, Type b) { return _mm_xor_si128(a, b); }
  // x + x, and the reduction 0x87 wherever the top bit was set.
  static Type Double(Type v) {
    const Type carry = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
    return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(carry, _mm_set1_epi8(0x87 - 256)));
  }
};
}  // namespace
}  // namespace reception

#include "reception/ErasureKernelsImpl.h"

namespace reception {
extern const ErasureKernels kGenericErasureKernels;
const ErasureKernels kGenericErasureKernels = erasure::kKernels;
}  // namespace reception
