// The history's handshake under ThreadSanitizer: a writer at block cadence
// (the sound-card callback) while web workers prepare redraws, ask for
// longer spans (so the ring grows under them) and read windows behind the
// newest sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"

namespace {

constexpr int32_t kBlock = 2040;
constexpr int32_t kPeriod = 65536;  // the written ramp starts again after this

// A ring value is either never written (1e-11) or a ramp value 0 .. 65535.
bool Plausible(float v) { return v == 1e-11f || (v >= 0.0f && v < kPeriod && v == std::floor(v)); }

TEST(OldSamplesThreads, WriterGrowthAndReadersKeepTheHandshake) {
  auto history = OldSamples::Create(192000, true);
  ASSERT_TRUE(history);
  auto hook = std::make_shared<InterfaceSampleHook>(history);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};

  std::thread writer([&] {
    std::vector<float> block(kBlock);
    int32_t next = 0;
    while (!stop.load()) {
      for (int32_t i = 0; i < kBlock; ++i) block[i] = static_cast<float>((next + i) % kPeriod) / 32768.0f;
      next = (next + kBlock) % kPeriod;
      std::shared_ptr<SampleHook> h = hook;  // as the output code takes its reference
      h->Process(block.data(), kBlock);
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  std::atomic<int> implausible{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      const int32_t client = 3 + 2 * r;
      for (int round = 0; round < 60; ++round) {
        history->WaitForSamples(client, 150);
        history->PrepareRedraw(client);
        // Ask for ever longer spans: the ring grows while others read.
        history->RequestLength(60000 + round * 6000 + r * 1000);
        OldSamples::SlotHold hold(*history, client);
        ASSERT_TRUE(hold.Valid());
        if (!history->BeginRead()) continue;
        const int32_t len = hold.Length();
        const int32_t end = history->endPos[client].load();
        for (int32_t back = 1; back <= 4096; ++back) {
          if (!Plausible(hold.At(OldSamples::Wrap(int64_t{end} - back, len)))) implausible.fetch_add(1);
        }
        history->EndRead();
        reads.fetch_add(1);
      }
    });
  }
  for (std::thread& t : readers) t.join();

  // The last growth asked for completes, then the newest samples before a
  // fresh redraw position are one unbroken ramp.
  history->PrepareRedraw(3);
  EXPECT_TRUE(history->RequestLength(history->wantedLength.load()));
  const int before = blocks.load();
  while (blocks.load() < before + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  history->PrepareRedraw(3);
  {
    OldSamples::SlotHold hold(*history, 3);
    ASSERT_TRUE(history->BeginRead());
    const int32_t len = hold.Length();
    const int32_t end = history->endPos[3].load();
    const float newest = hold.At(OldSamples::Wrap(int64_t{end} - 1, len));
    for (int32_t back = 2; back <= 2 * kBlock; ++back) {
      const float expected = std::fmod(newest - static_cast<float>(back - 1) + kPeriod, static_cast<float>(kPeriod));
      ASSERT_EQ(hold.At(OldSamples::Wrap(int64_t{end} - back, len)), expected) << back;
    }
    history->EndRead();
  }
  stop.store(true);
  writer.join();

  EXPECT_EQ(implausible.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GE(history->length.load(), 60000 + 59 * 6000 + 2000);
  EXPECT_FALSE(history->HasRetiredBuffer());
  EXPECT_EQ(history->busy.load(), 0);
}

// Samples are stored in pairs: blocks of odd sizes into a ring of odd
// length (8,008 Hz) make the writer merge half pairs beside samples a
// reader is looking at. Every published sample stays the ramp value it got.
TEST(OldSamplesThreads, HalfPairWritesLeaveThePublishedNeighboursIntact) {
  auto history = OldSamples::Create(8008, false);
  ASSERT_TRUE(history);
  const int32_t len = history->length.load();
  ASSERT_EQ(len % 2, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread writer([&] {
    const int32_t sizes[] = {1, 3, 2, 517, 1, 5};
    std::vector<float> block(517);
    int32_t next = 0;
    for (int round = 0; !stop.load(); ++round) {
      const int32_t count = sizes[round % 6];
      for (int32_t i = 0; i < count; ++i) block[i] = static_cast<float>((next + i) % kPeriod) / 32768.0f;
      next = (next + count) % kPeriod;
      history->Write(block.data(), count);
      blocks.fetch_add(1);
      if (round % 6 == 5) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  int checked = 0;
  while (checked < 300) {
    while (blocks.load() < 12) std::this_thread::yield();
    const int before = blocks.load();
    const int32_t end = history->displayPos.load();
    float window[16];
    {
      OldSamples::SlotHold hold(*history, 0);
      ASSERT_TRUE(history->BeginRead());
      for (int32_t back = 1; back <= 16; ++back) window[back - 1] = hold.At(OldSamples::Wrap(int64_t{end} - back, len));
      history->EndRead();
    }
    // Far fewer samples than the ring holds were written meanwhile (12 blocks
    // are at most 1,058), so none of the window can have been replaced.
    if (blocks.load() - before > 12) continue;
    for (int32_t back = 2; back <= 16; ++back) {
      const float expected = std::fmod(window[0] - static_cast<float>(back - 1) + kPeriod, static_cast<float>(kPeriod));
      ASSERT_EQ(window[back - 1], expected) << back;
    }
    ++checked;
  }
  stop.store(true);
  writer.join();
}

}  // namespace
