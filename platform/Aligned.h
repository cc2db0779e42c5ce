#pragma once
// 64-byte aligned allocation for every object that holds sample buffers or is
// processed with vector instructions.
#include <pthread.h>

#include <cstddef>
#include <new>
#include <utility>

namespace platform {

inline constexpr std::size_t kAlignment = 64;

// Returns null after printing "Memory allocation of size %d failed.\n" to
// standard error; callers check and fail their own construction. The pages
// are committed before it returns (see TouchPages).
void* AlignedAlloc(std::size_t bytes) noexcept;
void AlignedFree(void* p) noexcept;

// Typed helpers: construct one object in 64-byte aligned storage.
template <typename T, typename... Args>
T* AlignedNewObject(Args&&... args) {
  void* p = AlignedAlloc(sizeof(T));
  if (p == nullptr) return nullptr;
  return new (p) T(std::forward<Args>(args)...);
}

template <typename T>
void AlignedDeleteObject(T* p) noexcept {
  if (p == nullptr) return;
  p->~T();
  AlignedFree(p);
}

// Array of trivially constructible elements; not initialised.
template <typename T>
T* AlignedArray(std::size_t count) noexcept {
  return static_cast<T*>(AlignedAlloc(count * sizeof(T)));
}

// Writes every page of the block once (keeping its contents), so that the
// system commits them now: a real-time thread that first touches a page
// otherwise stops for the fault.
void TouchPages(void* p, std::size_t bytes) noexcept;

// Maps every page of the program's code and read-only data (its own and its
// libraries', file-backed and not writable) into the page tables now, once
// at the start: a code path a real-time thread takes first long after the
// start (a Delay change, a new sound server) otherwise faults its page in at
// that moment. Libraries loaded later are not covered.
void MapProgramCode() noexcept;

// Commits the `bytes` of the calling thread's stack below its caller (the
// stack has them, and room for the calls after), once, on a thread that runs
// real-time work: a path it seldom takes, deeper than its every cycle,
// otherwise faults the pages in at that moment.
void TouchStack(std::size_t bytes) noexcept;

// Commits the top `bytes` of the stack of a thread just created (at most
// half of it), from the thread that created it, before the new one runs:
// the system counts the pages to the creator, and the new thread, real-time
// work from its start, finds them there. Where the system cannot commit
// another thread's pages (before Linux 5.14) it does nothing: the thread's
// own TouchStack does it then.
void CommitThreadStack(pthread_t thread, std::size_t bytes) noexcept;

// Memory of zero pages, page aligned, committed before it returns (a
// real-time thread never faults on them). Returns null after printing the
// allocation failure like AlignedAlloc.
void* ZeroPages(std::size_t bytes) noexcept;
void FreeZeroPages(void* p, std::size_t bytes) noexcept;
// Makes the block (a whole number of 8-byte words) read as zero again,
// keeping its pages. Not while another thread writes it; one that reads
// meanwhile, word by word, reads the old values or zeros.
void ClearZeroPages(void* p, std::size_t bytes) noexcept;

}  // namespace platform
