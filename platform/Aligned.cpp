#include "platform/Aligned.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

void TouchPages(void* p, std::size_t bytes) noexcept {
  // One write a page: the system commits each page now, on the thread that
  // sets the memory up, and not at its first use on a real-time thread.
  constexpr std::size_t kPage = 4096;
  auto* b = static_cast<volatile unsigned char*>(p);
  for (std::size_t at = 0; at < bytes; at += kPage) b[at] = b[at];
  if (bytes > 0) b[bytes - 1] = b[bytes - 1];
}

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the kernel's number for it since Linux 5.14
#endif

#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22;  // the kernel's number for it since Linux 5.14
#endif

void MapProgramCode() noexcept {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &pathAt) < 3 || pathAt == 0) continue;
    const char* path = line + pathAt;
    // Files only (not the stack, the heap or anonymous memory), readable and
    // never written (code, constants): shared memory and devices are left.
    if (path[0] != '/' || perms[0] != 'r' || perms[1] != '-') continue;
    if (std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/memfd:", 7) == 0) continue;
    // A mapping the system cannot populate is left to fault as before.
    (void)::madvise(reinterpret_cast<void*>(from), to - from, kPopulateRead);
  }
  std::fclose(maps);
}

namespace {

// Out of any object (below a stack pointer, or another thread's stack): not
// for the sanitizer to check.
__attribute__((no_sanitize("address", "thread"))) void CommitRange(std::uintptr_t from, std::uintptr_t to,
                                                                    bool ownStack) noexcept {
  constexpr std::size_t kPage = 4096;
  // The system commits them in one call, with no fault taken on the thread.
  if (from >= to || ::madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite) == 0) return;
  // A kernel without that call gets one write a page, each keeping what is
  // there: only on the calling thread's own stack below it, which nothing
  // else writes meanwhile. Another thread's stack is left to that thread (it
  // runs, and its frames and its own data lie at the top of it).
  if (!ownStack) return;
  for (std::uintptr_t at = from; at < to; at += kPage) {
    auto* b = reinterpret_cast<volatile unsigned char*>(at);
    *b = *b;
  }
}

}  // namespace

// Its local's address is the stack pointer's: on the thread's own stack, not
// the sanitizer's stand-in for it.
__attribute__((no_sanitize("address", "thread"))) void TouchStack(std::size_t bytes) noexcept {
  constexpr std::size_t kPage = 4096;
  volatile unsigned char here = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&here) & ~(kPage - 1);
  CommitRange(top - (bytes & ~(kPage - 1)), top, true);
}

void CommitThreadStack(pthread_t thread, std::size_t bytes) noexcept {
  constexpr std::size_t kPage = 4096;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(thread, &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attributes, &low, &size) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!known || low == nullptr || size == 0) return;
  // The stack grows down from its top; the guard page, at its bottom, stays
  // far below half of it.
  const auto top = (reinterpret_cast<std::uintptr_t>(low) + size) & ~(kPage - 1);
  CommitRange(top - (std::min(bytes, size / 2) & ~(kPage - 1)), top, false);
}

void* AlignedAlloc(std::size_t bytes) noexcept {
  // aligned_alloc needs a size that is a multiple of the alignment.
  std::size_t rounded = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  if (rounded < bytes || rounded == 0) rounded = bytes == 0 ? kAlignment : 0;
  void* p = rounded != 0 ? std::aligned_alloc(kAlignment, rounded) : nullptr;
  if (p == nullptr) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(bytes));
    return nullptr;
  }
  // Large blocks come as fresh pages, committed at their first write.
  TouchPages(p, rounded);
  return p;
}

void AlignedFree(void* p) noexcept { std::free(p); }

void* ZeroPages(std::size_t bytes) noexcept {
  void* p = bytes != 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)
                        : MAP_FAILED;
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
  if (p == nullptr) return;
  // Zeros written over the pages it has, word by word (each store whole, as
  // a reader meanwhile expects): pages handed back would be faulted in
  // again, one at a time, wherever the block is next written or read.
  auto* words = static_cast<uint64_t*>(p);
  for (std::size_t i = 0; i < bytes / sizeof(uint64_t); ++i) {
    std::atomic_ref<uint64_t>(words[i]).store(0, std::memory_order_relaxed);
  }
}

}  // namespace platform
