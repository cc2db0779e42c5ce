#include "platform/Aligned.h"

#include <sys/mman.h>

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

void* ZeroPages(std::size_t bytes) noexcept {
  void* p = bytes != 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(bytes));
    return nullptr;
  }
  return p;
}

void FreeZeroPages(void* p, std::size_t bytes) noexcept {
  if (p != nullptr) ::munmap(p, bytes);
}

void ClearZeroPages(void* p, std::size_t bytes) noexcept {
  if (p != nullptr) ::madvise(p, bytes, MADV_DONTNEED);
}

}  // namespace platform
