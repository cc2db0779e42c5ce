// The clock ratio the transmitter output's speed law learns, fed as the law
// feeds it: a card that takes its samples a period at a time, a stream
// whose packets of 2,040 samples arrive on a clock of their own (late by up
// to a few milliseconds, at random) and reach the buffer in modulator hops
// of 512 samples. A stream in step with the card is played at exactly 1;
// one off by tens of ppm is learnt within a minute to a small part of a
// hertz of the pilot; steps of the level, held-up packets and pauses do not
// move what was learnt.
#include "output/ClockRatio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace clock_ratio_test {

constexpr double kRate = 192000.0;
constexpr double kHz = 1.0 / 19000.0;  // a hertz of the pilot, as a ratio

struct Feed {
  double ratio = 1.0;      // the stream's clock against the card's
  uint32_t period = 1024;  // the card's
  double jitter = 0.002;   // seconds a packet may come late
  double seconds = 120.0;
  // Events, at seconds of the card's clock.
  struct Step {
    double at;
    double samples;  // the level moves by this much (a placement, skipped periods)
  };
  std::vector<Step> steps;
  double stallAt = -1.0, stall = 0.0;  // packets held up, then arriving at once
  double pauseAt = -1.0, pause = 0.0;  // nothing arrives
};

// Runs the feed; calls check(seconds, ratio) after every card period.
template <typename Check>
void RunFeed(const Feed& f, Check check) {
  output::ClockRatio clock(kRate);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> late(0.0, f.jitter);
  const double packetSeconds = 2040.0 / (kRate * f.ratio);
  double nextPacket = late(random);
  int64_t packets = 0;
  double written = 0.0;  // samples in the buffer so far, in hops of 512
  double shift = 0.0;    // the level's steps so far
  size_t step = 0;
  double frames = 0.0;
  bool paused = false;
  while (frames / kRate < f.seconds) {
    clock.Advance(frames > 0.0 ? f.period : 0.0);
    const double now = frames / kRate;
    while (step < f.steps.size() && f.steps[step].at <= now) shift += f.steps[step++].samples;
    const bool inPause = f.pauseAt >= 0.0 && now >= f.pauseAt && now < f.pauseAt + f.pause;
    if (inPause && !paused) clock.Pause();
    paused = inPause;
    // Packets whose arrival has come (a stall holds them back until it ends).
    int64_t arrived = packets;
    for (;;) {
      double at = nextPacket;
      if (f.stallAt >= 0.0 && at >= f.stallAt && at < f.stallAt + f.stall) at = f.stallAt + f.stall;
      if (inPause && at >= f.pauseAt) break;
      if (at > now) break;
      ++arrived;
      nextPacket = (arrived)*packetSeconds + late(random);
      if (f.pauseAt >= 0.0 && nextPacket >= f.pauseAt && nextPacket < f.pauseAt + f.pause) {
        // The encoder sent nothing during the pause; its time stamps ran on.
        const int64_t skipped = static_cast<int64_t>(std::ceil((f.pauseAt + f.pause - nextPacket) / packetSeconds));
        arrived += skipped;
        nextPacket = arrived * packetSeconds + late(random);
      }
    }
    if (arrived > packets) {
      const double before = written;
      packets = arrived;
      written = std::floor(static_cast<double>(packets) * 2040.0 / 512.0) * 512.0;
      if (written > before) clock.Arrival(before + shift - frames);
    }
    check(now, clock.Ratio());
    frames += f.period;
  }
}

TEST(ClockRatio, AStreamInStepWithTheCardIsPlayedAtExactlyOne) {
  for (uint32_t period : {256u, 1024u, 2048u, 4096u}) {
    SCOPED_TRACE(period);
    Feed f;
    f.period = period;
    f.seconds = 300.0;
    double worst = 0.0;
    RunFeed(f, [&](double, double ratio) { worst = std::max(worst, std::fabs(ratio - 1.0)); });
    EXPECT_EQ(worst, 0.0);
  }
}

TEST(ClockRatio, AClockOffByTensOfPpmIsLearntWithinAMinute) {
  for (double ppm : {50.0, -50.0, 100.0, -100.0}) {
    for (uint32_t period : {1024u, 2048u}) {
      SCOPED_TRACE(testing::Message() << ppm << " ppm, period " << period);
      Feed f;
      f.ratio = 1.0 + ppm * 1e-6;
      f.period = period;
      f.seconds = 180.0;
      double worstAfter = 0.0;
      RunFeed(f, [&](double t, double ratio) {
        if (t >= 60.0) worstAfter = std::max(worstAfter, std::fabs(ratio - f.ratio));
      });
      EXPECT_LT(worstAfter, 0.15 * kHz);
    }
  }
}

// A move of the buffer, card periods the card skipped (a step up), packets
// held up for 300 ms that then come at once, and a pause of ten seconds
// after which the level lies elsewhere: the ratio learnt before holds
// through all of them, and a stream in step stays at exactly 1.
TEST(ClockRatio, StepsHeldUpPacketsAndPausesLeaveWhatWasLearnt) {
  for (double ppm : {0.0, 50.0}) {
    SCOPED_TRACE(ppm);
    Feed f;
    f.ratio = 1.0 + ppm * 1e-6;
    f.seconds = 240.0;
    f.steps = {{70.0, 8192.0}, {100.0, -30000.0}, {130.0, 1024.0}, {175.0, 5000.0}};
    f.stallAt = 150.0;
    f.stall = 0.3;
    f.pauseAt = 160.0;
    f.pause = 10.0;
    double worst = 0.0;
    RunFeed(f, [&](double t, double ratio) {
      if (t >= 60.0 || ppm == 0.0) worst = std::max(worst, std::fabs(ratio - f.ratio));
    });
    if (ppm == 0.0) {
      EXPECT_EQ(worst, 0.0);
    } else {
      EXPECT_LT(worst, 0.15 * kHz);
    }
  }
}

}  // namespace clock_ratio_test
