// The feed and the callback run on real-time threads: after construction
// they allocate nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/AllocationCounter.h"
#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringPlayer.h"
#include "platform/Fft.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"

namespace {

// Runs one player through feed and callback on a single thread, first uncounted to get past
// start-up, then fifty more blocks during which the thread's allocation count must not move.
TEST(MonitoringNoAllocationTest, FeedAndCallbackAllocateNothing) {
  ASSERT_TRUE(platform::InitFftTable());
  TravoxInstanceConfig config(192000, 2040);
  config.settings.delay = 0.05f;
  config.settings.deemphasis = 1;
  auto player = MonitoringPlayer::Create(&config, 192000, 2);
  ASSERT_NE(player, nullptr);
  monitoring_test::Composite c;
  c.left = monitoring_test::Tone(1000, 0.5);
  const std::vector<float> mpx = c.Make(60 * 2040);
  std::vector<float> out(2 * 2040);
  // Ten blocks are 20,400 frames, more than twice the 9,600 frames of a 0.05 s delay, so the tone
  // is already playing when counting starts.
  for (int i = 0; i < 10; ++i) {
    player->Feed(mpx.data() + 2040 * i, 2040, i == 0);
    player->OnAudio(nullptr, out.data(), 2040);
  }
  const long before = ThreadAllocationCount();
  // Block 10 keeps mode 1; from block 11 on, the mode differs from the previous block's.
  for (int i = 10; i < 60; ++i) {
    config.settings.deemphasis = i % 2 + 1;  // a rebuilt gain table allocates nothing either
    player->Feed(mpx.data() + 2040 * i, 2040, false);
    player->OnAudio(nullptr, out.data(), 2040);
  }
  EXPECT_EQ(ThreadAllocationCount(), before);
}

}  // namespace
