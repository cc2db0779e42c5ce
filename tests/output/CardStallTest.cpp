// The sound server held still for seconds under a running stream (a JACK
// server stopped and continued), end to end on one test clock
// (OutageDriver.h): its callbacks stop, the stream goes on arriving and the
// playout on writing, and the server goes on with one late callback, the one
// it owes at once, and then a period on, counting one period skipped with
// either of the first two. Whichever way the card's follower and the
// output's reader take the time away, the output goes on one Delay behind
// the stream's newest sample at once: nothing of what the ring held where
// the reader stopped (rounds the writer made meanwhile) plays, nothing is
// written over what the reader has not played, nothing clicks and the
// pilot does not step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/composite/CompositeTestSupport.h"
#include "tests/output/OutageDriver.h"
#include "tests/output/PilotMeter.h"

namespace card_stall_test {

using namespace outage_test;

int Count(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The largest sample above 70 kHz of the recording from `from` to `to`.
double HighPeak(const Played& p, size_t from, size_t to) {
  to = std::min(to, p.card.size());
  const std::vector<double> x(p.card.begin() + static_cast<std::ptrdiff_t>(from),
                              p.card.begin() + static_cast<std::ptrdiff_t>(to));
  double peak = 0.0;
  for (double v : composite_test::HighBand(x.data(), x.size())) peak = std::max(peak, std::fabs(v));
  return peak;
}

TEST(CardStall, AServerThatStoodStillCostsNoClickAndNoPilotStep) {
  struct Case {
    double stall;
    bool countedLate;
    float delay;
  };
  const std::vector<Case> cases =
      kOptimised ? std::vector<Case>{{1.0, true, 1.0f}, {1.0, false, 1.0f}, {3.0, true, 1.0f}, {3.0, false, 1.0f},
                                     {10.0, true, 1.0f}, {10.0, false, 1.0f}, {3.0, false, 0.5f}, {3.0, true, 3.0f},
                                     {2.0, false, 3.0f}}
                 : std::vector<Case>{{3.0, false, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stood still " << c.stall << " s, Delay " << c.delay << " s, the period counted "
                                    << (c.countedLate ? "late" : "owed"));
    RunPlan plan;
    plan.cardFrames = 4096;
    plan.delay = c.delay;
    plan.before = 14.0 + c.stall;
    plan.after = 0.0;
    plan.cardStallAt = 6.0;
    plan.cardStall = c.stall;
    plan.cardStallCountedLate = c.countedLate;
    const Played p = OutageRun(plan).Run();
    ASSERT_FALSE(p.card.empty());
    ASSERT_GT(p.stallEnd, 0.0);
    const size_t gap = static_cast<size_t>(
        std::lower_bound(p.bufferTime.begin(), p.bufferTime.end(), p.stallEnd - 1e-9) - p.bufferTime.begin());
    const size_t n = p.frames;
    const size_t gapAt = gap * n;
    size_t endAt = 0;
    while (endAt < p.bufferTime.size() && p.bufferTime[endAt] < p.last + plan.delay - 0.5) ++endAt;
    endAt *= n;
    ASSERT_GT(endAt, gapAt + 4 * static_cast<size_t>(kRateD));
    // From the second callback after the card's gap on: the output takes
    // its place afresh with the first, or plays the pilot in it and takes
    // its place with the second (the one the server owed), fading the
    // programme in from the pilot; the first one's start is the card's gap
    // itself, where the recording goes on as the server did. The signal
    // above 70 kHz is judged across the second one's start.
    const size_t spliced = gapAt + n;
    // The card ran dry while its server stood still: what it plays first
    // comes out of silence, faded in over 5 ms.
    double loudest = 0.0;
    for (size_t i = 2 * static_cast<size_t>(kRateD); i < 4 * static_cast<size_t>(kRateD); ++i) {
      loudest = std::max(loudest, static_cast<double>(std::fabs(p.card[i])));
    }
    const size_t fade = static_cast<size_t>(kRateD) / 200;
    for (size_t i = 0; i < fade; ++i) {
      const double w = 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i + 1) / static_cast<double>(fade + 1));
      ASSERT_LE(std::fabs(p.card[gapAt + i]), w * loudest + 1e-6) << "at " << i;
    }
    const double steady = HighPeak(p, 2 * static_cast<size_t>(kRateD), 4 * static_cast<size_t>(kRateD));
    EXPECT_LE(HighPeak(p, spliced - 256, endAt), 2.0 * steady);
    const double on = kPilotLevel / 2;
    EXPECT_LE(output_test::LargestPhaseStep(p.card, spliced, endAt, {}, on).degrees, 5.0);
    EXPECT_EQ(Count(p.log, "output stream overwritten"), 0);
    EXPECT_EQ(Count(p.log, "- resetting"), 0);
    // The programme is back at once and stays: every buffer from the splice
    // on plays the stream's own samples.
    int short_ = 0;
    for (size_t b = gap + 3; b * n < endAt; ++b) short_ += p.bufferProgramme[b] + 8 < n ? 1 : 0;
    EXPECT_EQ(short_, 0);
  }
}

}  // namespace card_stall_test
