#pragma once
// Test support: counts every heap allocation of the process, so tests and
// benchmarks can show that a real-time path allocates nothing. Include it in
// exactly one source file of a test or benchmark executable (it replaces the
// global operator new).
#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> g_allocationCount{0};
// The calling thread's own allocations: a test that drives a real-time path on
// its own thread counts these, so a logger or worker thread that allocates in
// the meantime does not make it fail at random.
inline thread_local long t_allocationCount = 0;

inline long AllocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }
inline long ThreadAllocationCount() { return t_allocationCount; }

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
