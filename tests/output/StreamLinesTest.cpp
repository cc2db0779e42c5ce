// The stream's clock lines on a thread of their own: the card's thread hands
// them the callback's time and takes their newest reading whole, while the
// receiver notes arrivals and the fits run, all at once.
#include "output/StreamLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
#include "tests/output/ClockedPlayout.h"
#include "tests/output/OutputTestSupport.h"

namespace {

constexpr double kRate = 192000.0;

// A receiver's thread notes a packet every millisecond of the test clock
// (192 samples of stream: the stream in step with the steady clock) while
// the card's thread asks for the lines' fits and reads what they leave: each
// reading it takes is one whole fit's, its rate, its level and its count
// together. The reading the card takes last sees the stream in step; the
// thread checker sees every hand-over.
TEST(StreamLineFits, ApartTheCardTakesEachReadingWhole) {
  platform::FakeClock clock;
  output_test::Instance in(static_cast<int32_t>(kRate), clock);
  auto player = TravoxPlayer::Create(&in.config, clock);
  ASSERT_TRUE(player);
  output::StreamLineFits fits(kRate, nullptr, true);
  ASSERT_TRUE(fits.Apart());

  // Forty seconds of packets: the lines are used once they span 32.
  constexpr int kPackets = 40000;
  std::atomic<int> noted{0};
  // The newest packet a reading the card took had (its stamp / 192).
  std::atomic<int> read{0};
  std::thread receiver([&] {
    for (int k = 1; k <= kPackets; ++k) {
      // As a network brings them, far fewer than the buffer's ring of
      // arrivals holds stand between the receiver and the lines.
      while (k - read.load(std::memory_order_acquire) > 256) std::this_thread::yield();
      clock.AdvanceNs(1'000'000);
      player->NoteArrival(static_cast<uint64_t>(k) * 192u, clock.SteadyNs());
      noted.store(k, std::memory_order_release);
    }
  });
  int readings = 0, valid = 0;
  bool last = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    const bool allNoted = noted.load(std::memory_order_acquire) == kPackets;
    fits.Ask(*player, clock.SteadyNs());
    const output::StreamReading& r = fits.Latest();
    ++readings;
    read.store(static_cast<int>(r.lastStamp / 192u), std::memory_order_release);
    if (r.valid[output::StreamReading::kOwn]) {
      ++valid;
      // The packets' edge is the line itself: its rate and its count at
      // the newest arrival agree, whatever fit the reading came from.
      EXPECT_NEAR(r.ratio[output::StreamReading::kOwn], 1.0, 1e-9);
      const double newestAt = r.lastCount / 192.0 * 1e-3;  // seconds after the first
      ASSERT_GT(r.own.ways, 0);
      const double x = r.own.x[r.own.from[r.own.levelWay]];
      // The hull's corners lie on the line that runs through the count.
      const double y = r.own.AtSlope(x, 0.0) - x;
      EXPECT_NEAR(y, r.own.y[r.own.from[r.own.levelWay]], 1e-6);
      EXPECT_GE(newestAt, 32.0);
      if (last && r.lastStamp == static_cast<uint32_t>(kPackets) * 192u) break;
    }
    if (allNoted) last = true;
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "the lines never read all packets: " << readings << " readings, " << valid << " valid";
      break;
    }
    std::this_thread::yield();
  }
  receiver.join();
  EXPECT_GT(valid, 0);
}

// Apart, each callback waiting for the fit it asked for reads what the fits
// in the callback read: two paths, both jittery, the main out for a while,
// the same draw; the pilot and the latency of every period alike, bit for
// bit.
TEST(StreamLineFits, ApartEachCallbackAwaitedPlaysAsTheCallbacksOwnFits) {
  playout_test::Script script;
  script.cardFrames = 4096;
  script.burst = 8;
  script.meterSeconds = 1.0;
  script.seed = 3;
  script.seconds = 60.0;
  script.streamPpm = 100.0;  // followed from the lines' first fits on
  playout_test::Script::Port main, backup;
  main.jitter = 0.1;
  main.outages = {{20.0, 28.0}};
  backup.lag = 0.005;
  backup.jitter = 0.1;
  script.ports = {main, backup};
  const playout_test::Result inCallback = playout_test::ClockedPlayout(script).Run();
  script.fitsApart = true;
  const playout_test::Result apart = playout_test::ClockedPlayout(script).Run();
  ASSERT_FALSE(inCallback.periods.empty());
  ASSERT_EQ(inCallback.periods.size(), apart.periods.size());
  for (size_t i = 0; i < apart.periods.size(); ++i) {
    ASSERT_EQ(inCallback.periods[i].latency, apart.periods[i].latency) << "period " << i;
    ASSERT_EQ(inCallback.periods[i].phase, apart.periods[i].phase) << "period " << i;
  }
  ASSERT_EQ(inCallback.pilot.size(), apart.pilot.size());
  for (size_t i = 0; i < apart.pilot.size(); ++i) EXPECT_EQ(inCallback.pilot[i].hz, apart.pilot[i].hz);
}

}  // namespace
