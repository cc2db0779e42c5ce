// Preloaded into the program by a long run: counts the blocks every thread
// takes from the C allocator (operator new's included) into a file the run
// reads while the program plays, one entry a thread, so that a real-time
// thread that allocates shows by its own count. The file's name comes in
// TRAVOX_HEAP_CENSUS; without it nothing is counted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "core/HeapInterposer.h"
#include "tests/app/HeapCensus.h"

namespace {

using heapcensus::Entry;
using heapcensus::kEntries;

Entry* table = nullptr;
// Initial-exec: a preloaded library's own thread data needs no allocation
// to be reached (the general model may allocate, here of all places).
__attribute__((tls_model("initial-exec"))) thread_local Entry* mine = nullptr;

void Count() noexcept {
  Entry* const t = table;
  if (t == nullptr) return;
  Entry* e = mine;
  if (e == nullptr) {
    const int tid = static_cast<int>(::syscall(SYS_gettid));
    for (int i = 0; i < kEntries && e == nullptr; ++i) {
      int expected = 0;
      if (t[i].tid.load(std::memory_order_relaxed) == tid ||
          t[i].tid.compare_exchange_strong(expected, tid, std::memory_order_relaxed)) {
        e = &t[i];
      }
    }
    if (e == nullptr) return;
    mine = e;
  }
  e->blocks.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void SetUp() {
  const char* path = std::getenv("TRAVOX_HEAP_CENSUS");
  if (path == nullptr) return;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::size_t bytes = sizeof(Entry) * kEntries;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) table = static_cast<Entry*>(p);
  }
  ::close(fd);
}

}  // namespace

void OnHeapBlock() noexcept { Count(); }
