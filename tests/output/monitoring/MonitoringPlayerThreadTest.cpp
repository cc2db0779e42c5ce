// The feed on one thread and the sound card's callback on another, as in
// operation: they meet only in the delay line and its two counters.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringPlayer.h"
#include "platform/Fft.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"

namespace {

// A second thread feeds half a second of composite as fast as it can, while the test thread pulls
// 1,024 frames at a time whenever enough are waiting. It stops once the feed is done and the line
// has drained below the threshold.
TEST(MonitoringPlayerThreadTest, FeedAndCallbackOnTheirOwnThreads) {
  ASSERT_TRUE(platform::InitFftTable());
  TravoxInstanceConfig config(192000, 2040);
  config.settings.delay = 0.02f;
  auto player = MonitoringPlayer::Create(&config, 192000, 2);
  ASSERT_NE(player, nullptr);
  monitoring_test::Composite c;
  c.left = monitoring_test::Tone(1000, 0.5);
  c.right = monitoring_test::Tone(2000, 0.25);
  const std::vector<float> mpx = c.Make(192000 / 2);

  std::atomic<bool> fed{false};
  std::thread playout([&] {
    for (std::size_t at = 0; at + 2040 <= mpx.size(); at += 2040) player->Feed(mpx.data() + at, 2040, at == 0);
    fed = true;
  });
  std::vector<float> out(2 * 1024);
  uint64_t sounding = 0;
  bool finite = true;
  for (;;) {
    // Read before the fill: in the other order the feed could add its last blocks in between, and
    // the loop would leave them unplayed.
    const bool done = fed.load();
    const uint64_t fill = player->ringWriteCount.load() - player->ringReadCount.load();
    if (done && fill < 3000) break;
    // 3,000 frames leave a margin of almost two pulls above the 1,024 taken.
    if (fill < 3000) {
      std::this_thread::yield();
      continue;
    }
    player->OnAudio(nullptr, out.data(), 1024);
    for (float v : out) finite = finite && std::isfinite(v);
    sounding += 1024;
  }
  playout.join();
  EXPECT_TRUE(finite);
  EXPECT_GT(sounding, 40000u);
  EXPECT_LE(player->ringReadCount.load(), player->ringWriteCount.load());
}

}  // namespace
