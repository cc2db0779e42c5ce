#pragma once
// The layout of the file the preloaded heap census writes (HeapCensus.cpp):
// one entry a thread, by its system thread id, in the order the threads
// first allocated.
#include <atomic>

namespace heapcensus {

inline constexpr int kEntries = 1024;
struct Entry {
  std::atomic<int> tid{0};
  std::atomic<long> blocks{0};
};
static_assert(sizeof(Entry) == 16, "the reader takes the file as an array of these");

}  // namespace heapcensus
