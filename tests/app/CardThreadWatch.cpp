// Preloaded into the program by a long run: watches the sound card's thread
// from outside. It takes the program's JACK process callback as the program
// sets it and calls it from a callback of its own, so that it knows each
// cycle the program works in; inside those cycles alone it counts every call
// of the kinds a card's thread must not make (CardThreadWatch.h; the calls
// themselves are taken in CardThreadWatchCalls.c) into a file the run
// reads, whose name comes in TRAVOX_CARD_WATCH. JACK's own waits
// between the cycles are not the program's, and are not counted. With
// TRAVOX_CARD_WATCH_TRAP set as well, the first few calls of each kind write
// their call stack to standard error: where a count is not nought, it says
// where.
#include "tests/app/CardThreadWatch.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/HeapInterposer.h"

namespace {

using cardwatch::Counts;
using cardwatch::Kind;

Counts* counts = nullptr;
bool trap = false;
std::atomic<int> trapped[cardwatch::kKinds] = {};
constexpr int kTrapsPerKind = 3;
// Initial-exec: reached without the C library's help, which may allocate on
// a thread's first look at a variable of another model.
__attribute__((tls_model("initial-exec"))) thread_local int inside = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool tracing = false;

void Trace(Kind kind, const char* what) noexcept {
  if (!trap || tracing || trapped[kind].fetch_add(1) >= kTrapsPerKind) return;
  tracing = true;
  char head[160];
  const int n =
      std::snprintf(head, sizeof head, "CARD WATCH: %s (%s) on the card's thread\n", what, cardwatch::kKindNames[kind]);
  void* frames[48];
  const int depth = ::backtrace(frames, 48);
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write write = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  if (n > 0 && write != nullptr) (void)write(2, head, static_cast<size_t>(n));
  ::backtrace_symbols_fd(frames, depth, 2);
  tracing = false;
}

void Count(Kind kind, const char* what) noexcept {
  if (inside == 0 || tracing || counts == nullptr) return;
  counts->calls[kind].fetch_add(1, std::memory_order_relaxed);
  Trace(kind, what);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The program's process callbacks, each called from Cycle with its own
// argument. A client that opens again takes a new entry (a run opens a few).
struct Callback {
  JackProcessCallback callback = nullptr;
  void* arg = nullptr;
};
constexpr int kCallbacks = 256;
Callback callbacks[kCallbacks];
std::atomic<int> callbacksUsed{0};

int Cycle(jack_nframes_t frames, void* entry) {
  const Callback* c = static_cast<const Callback*>(entry);
  if (counts != nullptr) counts->cycles.fetch_add(1, std::memory_order_relaxed);
  ++inside;
  const int result = c->callback(frames, c->arg);
  --inside;
  return result;
}

__attribute__((constructor)) void SetUp() {
  const char* path = std::getenv("TRAVOX_CARD_WATCH");
  if (path == nullptr) return;
  trap = std::getenv("TRAVOX_CARD_WATCH_TRAP") != nullptr;
  if (trap) {
    // The unwinder is loaded now, not at the first trap.
    void* frame[1];
    ::backtrace(frame, 1);
  }
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, sizeof(Counts)) == 0) {
    void* p = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) counts = static_cast<Counts*>(p);
  }
  ::close(fd);
}

}  // namespace

void OnHeapBlock() noexcept { Count(cardwatch::kHeap, "a heap block"); }

extern "C" {

// The calls watched (CardThreadWatchCalls.c) count here.
void card_watch_count(int kind, const char* what) { Count(static_cast<Kind>(kind), what); }

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
  using Set = int (*)(jack_client_t*, JackProcessCallback, void*);
  static const Set next = Next<Set>("jack_set_process_callback");
  const int i = callbacksUsed.fetch_add(1);
  if (callback == nullptr || i >= kCallbacks) return next(client, callback, arg);
  callbacks[i] = {callback, arg};
  return next(client, &Cycle, &callbacks[i]);
}

}  // extern "C"
