// The pilot a transmitter sends stays within 2 Hz of 19 kHz, measured as a
// receiver measures it in what the card played, window by window of 0.1 s:
// with a stream clock 50 ppm off the card's (followed to its own pilot
// within a minute, the buffer holding its level near the Delay), through clusters of
// card periods the card skipped, and after a stream comes back. The long runs go on the
// output side alone (ClockedPlayout.h) and run in the optimised build; the
// returns take the whole road (OutageDriver.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tests/output/ClockedPlayout.h"
#include "tests/output/OutageDriver.h"

namespace pilot_tolerance_test {

using output_test::kPilotToleranceHz;

std::string Worst(const std::vector<output_test::PilotMeter::Window>& windows, const std::vector<double>& times,
                  double from) {
  double worst = 0.0, at = 0.0;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (times[i] < from) continue;
    if (std::fabs(windows[i].hz - 19000.0) > std::fabs(worst)) {
      worst = windows[i].hz - 19000.0;
      at = times[i];
    }
  }
  char text[96];
  std::snprintf(text, sizeof text, "worst %+.3f Hz at %.1f s", worst, at);
  return text;
}

// A stream whose clock runs 50 ppm fast or slow against the card's, long
// before its speed could be measured (that takes about 23 minutes): within
// a minute the pilot follows the stream's clock (19 kHz x (1 +- 50 ppm),
// 0.95 Hz off) to within 0.2 Hz in every window and stays there, the buffer
// holds its level second by second (near the Delay), and the pilot never leaves
// the tolerance on the way. Eleven minutes at a Delay of 1 s, a minute and
// a half at the others.
TEST(PilotTolerance, AStreamClockFiftyPpmOffIsFollowedAndTheLevelSettles) {
  if (!outage_test::kOptimised) GTEST_SKIP() << "runs in the optimised build";
  for (float delay : {0.5f, 1.0f, 3.0f, 6.0f, 14.0f}) {
    for (double ppm : {50.0, -50.0}) {
      SCOPED_TRACE(testing::Message() << "Delay " << delay << " s, " << ppm << " ppm");
      playout_test::Script script;
      script.seconds = delay == 1.0f ? 660.0 : 90.0;
      script.streamPpm = ppm;
      script.delay = delay;
      const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
      ASSERT_FALSE(r.pilot.empty());
      const auto [low, high] = r.PilotRange(0.0, script.seconds);
      EXPECT_GT(low, 19000.0 - kPilotToleranceHz) << Worst(r.pilot, r.pilotTime, 0.0);
      EXPECT_LT(high, 19000.0 + kPilotToleranceHz) << Worst(r.pilot, r.pilotTime, 0.0);
      const double own = 19000.0 * (1.0 + ppm * 1e-6);
      const auto [endLow, endHigh] = r.PilotRange(60.0, script.seconds);
      double followed = 0.0;  // from when on every window is within 0.2 Hz of the stream's pilot
      for (size_t i = 0; i < r.pilot.size(); ++i) {
        if (std::fabs(r.pilot[i].hz - own) > 0.2) followed = r.pilotTime[i] + 0.1;
      }
      double lowLevel = 2.0, highLevel = 0.0;
      for (const playout_test::Level& l : r.levels) {
        if (l.time < 60.0) continue;
        lowLevel = std::min(lowLevel, l.mean);
        highLevel = std::max(highLevel, l.mean);
      }
      std::printf("[ figures  ] Delay %4.1f s, stream %+.0f ppm: within 0.2 Hz of its own pilot from %.1f s on; from "
                  "60 s the pilot %+.3f..%+.3f Hz off it, buffer %.4f-%.4f Delays\n",
                  delay, ppm, followed, endLow - own, endHigh - own, lowLevel, highLevel);
      EXPECT_LE(followed, 60.0);
      EXPECT_NEAR(endLow, own, 0.2);
      EXPECT_NEAR(endHigh, own, 0.2);
      // The speed holds the level the stream was placed at, which lies up
      // to a packet and a card period above the Delay (pulling it down
      // would cost the pilot): it stays there, and near the Delay.
      const double placement = (playout_test::kBlock + script.cardFrames) / (delay * playout_test::kRateD);
      EXPECT_LT(highLevel - lowLevel, 0.005);
      EXPECT_NEAR(lowLevel, 1.0, 0.02 + placement);
      EXPECT_NEAR(highLevel, 1.0, 0.02 + placement);
      EXPECT_EQ(r.outOfRange, 0u);
    }
  }
}

// Clusters of card periods the card never asked for (the audio library
// told of them, or not): the reader drops what the card did not play, so
// that the buffer's level and the latency stay where they were and the
// pilot in tolerance. Before, the buffer kept what the card had missed (a
// fifth of the Delay too much) and the speed took it back over minutes near
// the pilot's bound.
TEST(PilotTolerance, ClustersOfSkippedCardPeriodsKeepThePilotInTolerance) {
  if (!outage_test::kOptimised) GTEST_SKIP() << "runs in the optimised build";
  playout_test::Script script;
  script.seconds = 150.0;
  for (double at : {20.0, 22.0, 24.0}) script.skips.push_back({at, 8, false});
  for (double at : {50.0, 52.0}) script.skips.push_back({at, 8, true});
  const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
  ASSERT_FALSE(r.pilot.empty());
  const auto [low, high] = r.PilotRange(0.0, script.seconds);
  EXPECT_GT(low, 19000.0 - kPilotToleranceHz) << Worst(r.pilot, r.pilotTime, 0.0);
  EXPECT_LT(high, 19000.0 + kPilotToleranceHz) << Worst(r.pilot, r.pilotTime, 0.0);
  const auto [offLow, offHigh] = r.PilotRange(30.0, script.seconds);
  EXPECT_NEAR(offLow, 19000.0, 0.2);
  EXPECT_NEAR(offHigh, 19000.0, 0.2);
  const double before = r.MeanLevel(10.0, 19.0);
  for (double from : {26.0, 55.0, 140.0}) EXPECT_NEAR(r.MeanLevel(from, from + 4.0), before, 0.002) << from;
  const auto [lateLow, lateHigh] = r.LatencyRange(10.0, script.seconds);
  EXPECT_LT(lateHigh - lateLow, 0.002);
  // Where the reader drops frames no click: the pilot's own curvature at
  // most, and a little of the phase its crossing to the later frames bends.
  EXPECT_LT(r.jolt, 0.05) << "at " << r.joltAt << " s";
  EXPECT_EQ(r.outOfRange, 0u);
}

// A stream that comes back after a pause (its encoder restarted: new time
// stamps, a new stream header, its pilot at another phase), on a stream clock
// 50 ppm fast: around and after the return the pilot stays within the
// tolerance. The whole road: receiver, decoder, modulator, output.
TEST(PilotTolerance, AfterAReturnThePilotStaysInTolerance) {
  if (!outage_test::kOptimised) GTEST_SKIP() << "runs in the optimised build";
  outage_test::RunPlan plan;
  plan.streamPpm = 50.0;
  plan.restart = true;
  plan.before = 4.0;
  plan.pause = 2.0;
  plan.after = 7.0;
  const outage_test::Played p = outage_test::OutageRun(plan).Run();
  ASSERT_FALSE(p.card.empty());
  output_test::PilotMeter meter(outage_test::kRateD);
  meter.Add(p.card.data(), p.card.size());
  std::vector<double> times;
  for (const auto& w : meter.Windows()) times.push_back(p.TimeOf(w.firstSample));
  ASSERT_GT(times.back(), p.resume + 5.0);
  for (size_t i = 0; i < times.size(); ++i) {
    // From the first stream header on (before it the pilot's level is 0).
    if (times[i] < 0.5) continue;
    EXPECT_NEAR(meter.Windows()[i].hz, 19000.0, kPilotToleranceHz) << "at " << times[i] << " s";
  }
  // Whether the output catches up by a time jump or the returning stream is
  // placed one Delay ahead depends on where the reader stands when its first
  // block comes (the receiver's and the card's threads): either way the pilot
  // must hold, which is what is checked above.
}

}  // namespace pilot_tolerance_test
