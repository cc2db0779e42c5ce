// The per-client flags are set by the thread that changes a parameter and
// taken by the threads that serve clients.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "params/ParamTypes.h"

namespace {

// Every change is seen: a server that takes its flag after the last change
// has seen that change, whatever the interleaving.
TEST(ClientFlagsThreads, NoChangeIsLostBetweenMarkAndTake) {
  ClientFlags flags;
  std::atomic<int> published{0};
  std::atomic<bool> done{false};
  constexpr int kChanges = 20000;
  std::vector<std::thread> servers;
  std::vector<int> seen(3, 0);
  for (int s = 0; s < 3; ++s) {
    servers.emplace_back([&, s] {
      const int client = 3 + 2 * s;  // three clients of different pairs
      for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        if (flags.Take(client)) seen[static_cast<size_t>(s)] = published.load(std::memory_order_acquire);
        if (finished) break;
      }
    });
  }
  for (int i = 1; i <= kChanges; ++i) {
    published.store(i, std::memory_order_release);
    flags.Mark(kAllClients);
  }
  done.store(true, std::memory_order_release);
  for (auto& t : servers) t.join();
  for (int s = 0; s < 3; ++s) EXPECT_EQ(seen[static_cast<size_t>(s)], kChanges) << s;
}

}  // namespace
