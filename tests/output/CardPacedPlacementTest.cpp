// The MPX output buffer between a writer that gets a stream in the bursts a
// sender's groups come in and a reader that takes 4096-frame periods on the
// steady clock, as a card does, both in real time: what the writer does with
// a block happens while the card takes its periods, as on air (on a test
// clock it takes no time at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "output/MpxOutputBuffer.h"
#include "tests/output/OutputTestSupport.h"

// A namespace of its own: the build may compile the test files of a target as
// one unit.
namespace card_paced_placement_test {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRate = 192000;
constexpr uint32_t kPeriod = 4096;
constexpr uint32_t kPacket = 2040;
constexpr uint32_t kGroup = 8 * kPacket;  // 85 ms: a sender's group of packets, sent at once
constexpr double kStep = 19000.0 / kRate;
constexpr float kLevel = 0.09f;

Clock::duration Samples(double samples) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(samples / kRate));
}

// A backup of other time stamps is first on air and placed a Delay ahead of
// the reader; the main (with priority) takes over a third of a second later,
// while the reader still plays the silence before the backup's programme.
// Placed a Delay ahead of the reader as it stands then, it lies close to
// what the backup wrote and follows on there, its pilot going on from the
// backup's last sample (as the player carries it across such a jump). Each
// stream's first block comes half a period after one of the card's periods.
// What the writer spends on the backup's first block before it places it
// the card reads on through, and the backup's groups go on coming: its time
// line lies a period or two later for it (the reader's place moves by
// periods). And a group's burst writes its 85 ms at once, beyond where a
// stream that comes before the next burst is placed. Behind the write
// position by more than it follows on over, the main is placed at its own
// place over the backup's last samples, and its pilot steps.
//
// The main's first group `mainAt` samples after the backup's first.
void TakeOver(uint32_t mainAt) {
  output_test::Instance in;
  in.config.settings.delay = 0.5f;
  MpxOutputBuffer buffer(&in.config);
  buffer.pilotAmplitude = kLevel;
  buffer.monitorEnabled = false;
  const uint32_t n = buffer.CurrentSizes().target;

  constexpr int kBackupGroups = 4;  // 340 ms, within the Delay's silence
  constexpr int kMainGroups = 8;
  constexpr uint32_t kBackup = 7'780'777, kMain = 293'800;
  // To the end of the main's groups.
  const size_t total = static_cast<size_t>(n) + 30 * kPeriod + kMainGroups * kGroup;
  std::vector<float> played(total + kPeriod);
  std::atomic<uint32_t> periods{0};
  uint64_t mainPlayed = 0;  // the main's last sample the card took
  const Clock::time_point start = Clock::now();
  std::thread card([&] {
    for (uint32_t p = 0; size_t{p} * kPeriod < total; ++p) {
      std::this_thread::sleep_until(start + Samples(static_cast<double>(p) * kPeriod));
      uint64_t first = 0;
      buffer.Read(played.data() + size_t{p} * kPeriod, kPeriod, &first);
      const uint64_t t = buffer.LastReadStreamTimestamp();
      if (t >= kMain && t < kMain + kMainGroups * kGroup) mainPlayed = t;
      periods.store(p + 1, std::memory_order_release);
    }
  });
  // A few periods of pilot first.
  while (periods.load(std::memory_order_acquire) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const uint32_t after = periods.load(std::memory_order_acquire) + 1;
  const Clock::time_point t0 = start + Samples(static_cast<double>(after) * kPeriod + kPeriod / 2);

  // Each group's eight packets as one burst, from its time on.
  auto burst = [&](uint32_t ts, double phase0) {
    std::vector<float> mpx(kPacket), phase(kPacket);
    for (uint32_t k = 0; k < 8; ++k) {
      for (uint32_t i = 0; i < kPacket; ++i) {
        const double p = std::fmod(phase0 + kStep * (k * kPacket + i), 1.0);
        phase[i] = static_cast<float>(p);
        mpx[i] = static_cast<float>(kLevel * std::sin(2.0 * M_PI * p));
      }
      buffer.Write(ts + k * kPacket, mpx.data(), phase.data(), kPacket);
    }
  };
  double phase = 0.3;
  for (int g = 0; g < kBackupGroups; ++g) {
    std::this_thread::sleep_until(t0 + Samples(static_cast<double>(kGroup) * g));
    burst(kBackup + g * kGroup, phase);
    phase = std::fmod(phase + kStep * kGroup, 1.0);
  }
  buffer.RequestMoveWrite();
  for (int g = 0; g < kMainGroups; ++g) {
    std::this_thread::sleep_until(t0 + Samples(static_cast<double>(mainAt) + static_cast<double>(kGroup) * g));
    burst(kMain + g * kGroup, phase);
    phase = std::fmod(phase + kStep * kGroup, 1.0);
  }
  card.join();

  // The main played (after the backup's programme).
  EXPECT_GT(mainPlayed, kMain + kGroup);
  // A sine of the pilot's frequency: x[i+1] - 2 cos(w) x[i] + x[i-1] = 0; a
  // step of its phase by d stands out by about the level times d (radians).
  const double c = 2.0 * std::cos(2.0 * M_PI * kStep);
  double worst = 0.0;
  size_t at = 0;
  for (size_t i = 1; i + 1 < total; ++i) {
    const double e = std::fabs(played[i + 1] - c * played[i] + played[i - 1]);
    if (e > worst) {
      worst = e;
      at = i;
    }
  }
  const double degrees = worst / kLevel * 180.0 / M_PI;
  std::printf("largest pilot phase step about %.2f degrees at %.3f s\n", degrees, static_cast<double>(at) / kRate);
  EXPECT_LT(degrees, 5.0) << "at " << static_cast<double>(at) / kRate << " s";
  EXPECT_EQ(in.Count("to continue at existing position"), 1);
}

struct Case {
  const char* what;
  uint32_t mainAt;  // the main's first group, samples after the backup's
};

TEST(CardPacedPlacement, AMainTakingOverInABackupsStartingSilenceFollowsOnWithoutAPilotStep) {
  const Case cases[] = {
      // 20 ms behind the backup's write position.
      {"the main's groups 20 ms before the backup's", 15 * kPeriod},
      // 41 ms behind it: the backup's last burst came 40 ms before.
      {"the main's groups 40 ms after the backup's", 3 * kGroup + 7680},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeOver(c.mainAt);
  }
}

}  // namespace card_paced_placement_test
