// One producer and one consumer thread on a ring, the way audio crosses from
// the backup-file player to the sound-card callback. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "dsp/SlidingSampleBuffer.h"

namespace {

TEST(SlidingSampleBufferThreadTest, ProducerAndConsumerSeeEverySampleOnceInOrder) {
  auto ring = std::make_unique<SlidingSampleBuffer<4096>>("T.threads", nullptr);
  constexpr uint32_t kTotal = 400000;

  std::thread producer([&] {
    std::mt19937 rng(1);
    std::vector<float> chunk(700);
    uint32_t next = 0;
    while (next < kTotal) {
      const uint32_t want = std::min<uint32_t>(1 + rng() % 700, kTotal - next);
      const uint32_t room = 4096 - ring->Available();
      const uint32_t n = std::min(want, room);
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<float>(next + i);
      ASSERT_EQ(ring->Write(chunk.data(), n), n);
      next += n;
    }
  });

  std::mt19937 rng(2);
  std::vector<float> window(1024);
  uint32_t expected = 0;
  bool inOrder = true;
  while (expected < kTotal && inOrder) {
    // A sliding read: look at up to `count` samples, release `slide` of them.
    const uint32_t count = 1 + rng() % 1024;
    const uint32_t slide = 1 + rng() % count;
    const uint32_t waiting = ring->Available();
    if (waiting < count) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(ring->Read(window.data(), count, slide), count);
    for (uint32_t i = 0; i < count; ++i) inOrder &= window[i] == static_cast<float>(expected + i);
    expected += slide;
    if (kTotal - expected < 1024) {
      // The tail: plain reads of whatever is left.
      while (expected < kTotal) {
        const uint32_t n = std::min(ring->Available(), kTotal - expected);
        if (n == 0) {
          std::this_thread::yield();
          continue;
        }
        ring->Read(window.data(), n, n);
        for (uint32_t i = 0; i < n; ++i) inOrder &= window[i] == static_cast<float>(expected + i);
        expected += n;
      }
    }
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ring->readCount.load(), kTotal);
  EXPECT_EQ(ring->writeCount.load(), kTotal);
}

}  // namespace
