#include "platform/Aligned.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void* AlignedAlloc(std::size_t bytes) noexcept {
  // aligned_alloc needs a size that is a multiple of the alignment.
  std::size_t rounded = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  if (rounded < bytes || rounded == 0) rounded = bytes == 0 ? kAlignment : 0;
  void* p = rounded != 0 ? std::aligned_alloc(kAlignment, rounded) : nullptr;
  if (p == nullptr) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(bytes));
  }
  return p;
}

void AlignedFree(void* p) noexcept { std::free(p); }

}  // namespace platform
