#include "core/SeqLockBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/HeldThread.h"

namespace {

using Block = SeqLockBlock<uint64_t, 6>;

void Fill(uint64_t (&words)[6], uint64_t value) {
  for (uint64_t& w : words) w = value;
}

// A writer held up inside its store (on a processor it shares with the
// reader, preempted there) leaves the last whole block to every reader at
// once: a reader that waited for it would wait as long as the writer is
// held, and a reader of higher priority on its processor for ever.
TEST(SeqLockBlock, AWriterHeldInsideItsStoreLeavesTheLastWholeBlockToReaders) {
  Block block;
  uint64_t first[6];
  Fill(first, 7);
  block.Store(first);
  block.Store(first);  // the writer's next store goes to the copy read before

  testsupport::Hold hold;
  std::thread writer([&] {
    uint64_t next[6];
    Fill(next, 8);
    block.Store(next, [&] { testsupport::Hold::Park(&hold); });
  });
  hold.WaitInside();

  uint64_t tried[6] = {};
  uint64_t loaded[6] = {};
  bool whole = false;
  uint32_t triedCount = 0;
  uint32_t loadedCount = 0;
  const bool returnedWhileHeld = testsupport::ReturnsWhileHeld(hold, [&] {
    whole = block.TryLoad(tried, &triedCount);
    loadedCount = block.Load(loaded);
  });
  writer.join();

  ASSERT_TRUE(returnedWhileHeld);
  EXPECT_TRUE(whole);
  EXPECT_EQ(triedCount, 2u);
  EXPECT_EQ(loadedCount, 2u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tried[i], 7u);
    EXPECT_EQ(loaded[i], 7u);
  }
  // Once let go, its block is the one published.
  uint64_t after[6];
  EXPECT_EQ(block.Load(after), 3u);
  EXPECT_EQ(after[0], 8u);
  EXPECT_EQ(block.Sequence(), 3u);
}

// One writer storing as fast as it can and readers of both kinds on other
// threads at once: every copy a reader keeps is one store whole, and no
// reader sees the blocks go back. A try that fails leaves what the reader
// had.
TEST(SeqLockBlock, ReadersOnSeveralThreadsGetWholeBlocksWhileOneWrites) {
  Block block;
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::thread writer([&] {
    uint64_t words[6];
    for (uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      for (int i = 0; i < 6; ++i) words[i] = n * 8 + static_cast<uint64_t>(i);
      block.Store(words);
    }
  });
  constexpr int kReaders = 4;
  std::vector<std::thread> readers;
  std::atomic<int> failures{0};
  std::atomic<uint64_t> missedTries{0};
  for (int k = 0; k < kReaders; ++k) {
    readers.emplace_back([&, k] {
      running.fetch_add(1);
      uint64_t words[6] = {};
      uint64_t last = 0;
      for (int i = 0; i < 20000; ++i) {
        uint64_t kept[6];
        for (int j = 0; j < 6; ++j) kept[j] = words[j];
        uint32_t count = 0;
        if (k % 2 == 0) {
          count = block.Load(words);
        } else if (!block.TryLoad(words, &count)) {
          missedTries.fetch_add(1);
          for (int j = 0; j < 6; ++j) {
            if (words[j] != kept[j]) failures.fetch_add(1);
          }
          continue;
        }
        const uint64_t n = words[0] / 8;
        for (int j = 0; j < 6; ++j) {
          if (words[j] != n * 8 + static_cast<uint64_t>(j) && n != 0) failures.fetch_add(1);
        }
        // The count is the store's own: the block of store n holds n.
        if (n != count) failures.fetch_add(1);
        if (n < last) failures.fetch_add(1);
        last = n;
      }
    });
  }
  for (auto& r : readers) r.join();
  stop.store(true);
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  // Not a figure to hold: how often a writer lapped a reader four times.
  RecordProperty("missed_tries", static_cast<int>(missedTries.load()));
}

}  // namespace
