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
  static void Store(uint8_t* p, Type v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Type Xor(Type a, Type b) { return _mm256_xor_si256(a, b); }
};
}  // namespace
}  // namespace reception

#include "reception/ErasureKernelsImpl.h"

namespace reception {
extern const ErasureKernels kAvx2ErasureKernels;
const ErasureKernels kAvx2ErasureKernels = kKernels;
}  // namespace reception
