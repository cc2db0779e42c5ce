#pragma once
// Test support: counts every heap allocation of the process, so tests and
// benchmarks can show that a real-time path allocates nothing. Include it in
// exactly one source file of a test or benchmark executable (it replaces the
// global operator new, and counts the C allocator's blocks as well: a
// library such as the FFT's takes its memory there, past operator new).
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include "core/Sanitizers.h"

inline std::atomic<long> g_allocationCount{0};
// The calling thread's own allocations: a test that drives a real-time path on
// its own thread counts these, so a logger or worker thread that allocates in
// the meantime does not make it fail at random.
inline thread_local long t_allocationCount = 0;
// The blocks the calling thread took from the C allocator (malloc, calloc,
// realloc, the aligned forms; operator new's too).
inline thread_local long t_heapCount = 0;

inline long AllocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }
inline long ThreadAllocationCount() { return t_allocationCount; }
inline long ThreadHeapCount() { return t_heapCount; }

// The replacement pair below is matched; the compiler only sees free().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocationCount.fetch_add(1, std::memory_order_relaxed);
  ++t_allocationCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#if defined(TRAVOX_ASAN) || defined(TRAVOX_TSAN)
// The sanitizer owns the allocator: it calls a hook on every block it hands
// out.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                          void (*free_hook)(const volatile void*));
inline void CountHeapBlock(const volatile void*, std::size_t) { ++t_heapCount; }
inline void IgnoreHeapRelease(const volatile void*) {}  // the sanitizer takes both hooks or none
[[maybe_unused]] static const int g_heapHookInstalled =
    __sanitizer_install_malloc_and_free_hooks(&CountHeapBlock, &IgnoreHeapRelease);
#else
#include "core/HeapInterposer.h"
void OnHeapBlock() noexcept { ++t_heapCount; }
#endif
