// Preloaded into the program by a long run: counts the blocks every thread
// takes from the C allocator (operator new's included) into a file the run
// reads while the program plays, one entry a thread, so that a real-time
// thread that allocates shows by its own count. The file's name comes in
// TRAVOX_HEAP_CENSUS; without it nothing is counted. With TRAVOX_HEAP_TRAP
// set to the start of a thread name as well, every block a thread of that
// name takes writes its call stack to standard error: where a real-time
// thread's count is not nought, it says where. TRAVOX_HEAP_TRAP_AFTER (in
// seconds from the start) keeps the start's own blocks out of it.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdint>

#include "core/HeapInterposer.h"
#include "tests/app/HeapCensus.h"

namespace {

using heapcensus::Entry;
using heapcensus::kEntries;

Entry* table = nullptr;
// Initial-exec: a preloaded library's own thread data needs no allocation
// to be reached (the general model may allocate, here of all places).
__attribute__((tls_model("initial-exec"))) thread_local Entry* mine = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool tracing = false;
const char* trap = nullptr;
std::size_t trapLength = 0;
int64_t trapFromNs = 0;

int64_t NowNs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void Trace() noexcept {
  if (trap == nullptr || tracing || NowNs() < trapFromNs) return;
  char name[16] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  std::size_t n = 0;
  while (n < trapLength && name[n] == trap[n]) ++n;
  if (n != trapLength) return;
  tracing = true;
  void* frames[48];
  const int depth = ::backtrace(frames, 48);
  static const char kMark[] = "HEAP TRAP: a block in a trapped thread\n";
  [[maybe_unused]] const ssize_t w = ::write(2, kMark, sizeof kMark - 1);
  ::backtrace_symbols_fd(frames, depth, 2);
  tracing = false;
}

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
  Trace();
}

__attribute__((constructor)) void SetUp() {
  const char* path = std::getenv("TRAVOX_HEAP_CENSUS");
  if (path == nullptr) return;
  if (const char* t = std::getenv("TRAVOX_HEAP_TRAP"); t != nullptr && *t != '\0') {
    // The unwinder is loaded now, not at the first trapped block.
    void* frame[1];
    ::backtrace(frame, 1);
    trapLength = std::strlen(t);
    const char* after = std::getenv("TRAVOX_HEAP_TRAP_AFTER");
    trapFromNs = NowNs() + static_cast<int64_t>((after != nullptr ? std::atof(after) : 0.0) * 1e9);
    trap = t;
  }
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
