// The AVX2 build of the erasure-decoding steps: 32-byte vectors. Compiled with
// -mavx2 and entered only after the processor check.
#include <immintrin.h>

#include <cstdint>

namespace reception {
namespace {
struct Vector {
  static constexpr int kBytes = 32;
  using Type = __m256i;
  static Type Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static Type LoadAligned(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, Type v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Type Zero() { return _mm256_setzero_si256(); }
  static Type Xor(Type a, Type b) { return _mm256_xor_si256(a, b); }
  // x + x, and the reduction 0x87 wherever the top bit was set.
  static Type Double(Type v) {
    const Type carry = _mm256_cmpgt_epi8(_mm256_setzero_si256(), v);
    return _mm256_xor_si256(_mm256_add_epi8(v, v), _mm256_and_si256(carry, _mm256_set1_epi8(0x87 - 256)));
  }
};
}  // namespace
}  // namespace reception

#include "reception/ErasureKernelsImpl.h"

namespace reception {
extern const ErasureKernels kAvx2ErasureKernels;
const ErasureKernels kAvx2ErasureKernels = erasure::kKernels;
}  // namespace reception
