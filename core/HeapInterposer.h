#pragma once
// Test support: the C allocator's entry points, each calling
// OnHeapBlock() before the C library's own allocator serves it, so that a
// test program (or a library preloaded into the built program) can count
// the blocks every thread takes, a library's own included. Include it in
// exactly one source file, which defines OnHeapBlock(); not in a sanitizer
// build (the sanitizer owns these names).
#include <cstddef>

void OnHeapBlock() noexcept;

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) noexcept {
  OnHeapBlock();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  OnHeapBlock();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  OnHeapBlock();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  OnHeapBlock();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  OnHeapBlock();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  OnHeapBlock();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) noexcept { __libc_free(p); }
}
