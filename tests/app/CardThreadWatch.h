#pragma once
// The layout of the file the preloaded watch of the sound card's thread
// writes (CardThreadWatch.cpp): the card's process cycles it saw, and the
// calls made inside them of each kind that may wait or that a card's thread
// must not make.
#include <atomic>

namespace cardwatch {

enum Kind : int {
  kBlockingLock,  // pthread mutex, read-write and spin locks (not their tries)
  kCondition,     // condition variables: waits, signals and broadcasts
  kSemaphore,     // semaphore waits and posts
  kTimeZone,      // local time, its conversions back and the time zone itself
  kSleep,         // sleeps and yields (a yield is a spin's wait on another thread)
  kHeap,          // blocks from the C allocator (operator new's included)
  kWrite,         // writes to a file, a pipe or the console
  kKinds,
};
inline constexpr const char* kKindNames[kKinds] = {"blocking locks",  "condition variables", "semaphores",
                                                   "time-zone calls", "sleeps and yields",   "heap blocks",
                                                   "writes"};

struct Counts {
  std::atomic<long> cycles{0};
  std::atomic<long> calls[kKinds] = {};
};

}  // namespace cardwatch
