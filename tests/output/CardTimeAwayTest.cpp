// What the card's time away is, told callback by callback: a late callback
// that catches up is nothing, a miss is the frames the card went on without
// (exact where it is taken in the card's gap, whole pilot units where it is
// found after it), and a reader back from away takes its place afresh.
#include "output/CardTimeAway.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using output::CardTimeAway;

constexpr double kRate = 192000.0;
constexpr uint32_t kPeriod = 4096;

// A run of callbacks of 4096 frames on a card whose line is there: each
// `periods` after the one before (a period: on time), lying `behind` the
// line by that many periods (the card's own gaps, before any miss is
// counted in), with the word of the audio library or the
// count of the card's host.
struct Step {
  double periods = 1.0;
  double behind = 0.0;
  bool told = false;
  uint32_t counted = 0;
  bool lineThere = true;
  int times = 1;
};
struct Expected {
  int at;  // the callback (counted from 0) that says it
  double frames;
  bool wholeUnits;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expected> misses;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Two seconds on time first, as the card's line is used only after it.
std::vector<Step> OnTimeFirst(std::vector<Step> then) {
  then.insert(then.begin(), Step{1.0, 0.0, false, 0, true, 90});
  return then;
}
constexpr int kFirst = 90;

class CardTimeAwayTable : public testing::TestWithParam<Case> {};

TEST_P(CardTimeAwayTable, TheMissesAreTheCardsGapsOnce) {
  const Case& c = GetParam();
  CardTimeAway away(kRate);
  double x = 1e6;
  int k = 0;
  // The frames the misses counted in: the card's frames lie that much less
  // behind its line from then on, as the follower counts them.
  double taken = 0.0;
  std::vector<Expected> misses;
  for (const Step& s : c.steps) {
    for (int t = 0; t < s.times; ++t, ++k) {
      x += s.periods * kPeriod;
      CardTimeAway::Callback cb;
      cb.x = x;
      cb.frames = kPeriod;
      cb.opened = k == 0;
      cb.told = s.told;
      cb.counted = s.counted;
      cb.lineThere = s.lineThere;
      cb.behind = s.behind * kPeriod - taken;
      // Before the line: the card's frames as counted, behind the steady
      // clock by what its gaps left out.
      cb.played = x - cb.behind;
      const CardTimeAway::Verdict v = away.OnCallback(cb);
      if (v.kind != CardTimeAway::Kind::kMiss) continue;
      misses.push_back({k, v.frames, v.wholeUnits});
      taken += v.frames;
    }
  }
  ASSERT_EQ(misses.size(), c.misses.size());
  for (size_t i = 0; i < misses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(misses[i].at, c.misses[i].at);
    EXPECT_EQ(misses[i].frames, c.misses[i].frames);
    EXPECT_EQ(misses[i].wholeUnits, c.misses[i].wholeUnits);
  }
}

const Case kCases[] = {
    // Late by half a period and more, then on time again: no miss.
    {"LateAndCaughtUp", OnTimeFirst({{1.6, 0.6}, {0.4, 0.0, false, 0, true, 20}}), {}},
    // The audio library told of a gap and the callback lies a period
    // behind: taken at once, in the gap, by the exact count.
    {"ToldWholePeriod", OnTimeFirst({{2.0, 1.0, true}, {1.0, 1.0, false, 0, true, 20}}), {{kFirst, 4096.0, false}}},
    // Nothing told: the watch (three callbacks) ends in the miss, found
    // after the gap.
    {"UntoldWholePeriod", OnTimeFirst({{2.0, 1.0}, {1.0, 1.0, false, 0, true, 20}}), {{kFirst + 3, 4096.0, true}}},
    // Counted by the host at the late callback, the owed cycle at once
    // after it lies behind by the stall alone: that, in the gap.
    {"CountedThenOwedAtOnce", OnTimeFirst({{2.8, 1.8, false, 4096}, {0.02, 0.8}, {1.0, 0.8, false, 0, true, 20}}),
     {{kFirst + 1, std::floor(0.8 * kPeriod + 0.5), false}}},
    // A stall of 0.3 periods, under what a late callback may lie behind:
    // found by the slow watch (every callback over a quarter of a second
    // behind by it), after the gap.
    {"ShortStall", OnTimeFirst({{1.3, 0.3}, {1.0, 0.3, false, 0, true, 30}}), {{kFirst + 13, std::floor(0.3 * kPeriod),
                                                                               true}}},
    // Before the card's line is there: a count is taken as it is, at once;
    // none at the card's first callback.
    {"CountedBeforeTheLine",
     {{1.0, 0.0, false, 4096, false, 1}, {1.0, 0.0, false, 0, false, 10}, {2.0, 0.0, false, 4096, false, 1},
      {1.0, 1.0, false, 0, false, 10}},
     {{11, 4096.0, false}}},
    // A new server's stall before the line: a period counted where it stood
    // still for another too. The count at once, the period it left out at
    // the next callback (after the gap: whole units); and again.
    {"CountedStallBeforeTheLine",
     {{1.0, 0.0, false, 0, false, 10}, {3.0, 2.0, false, 4096, false, 1}, {1.0, 2.0, false, 0, false, 1},
      {3.0, 4.0, false, 4096, false, 1}, {1.0, 4.0, false, 0, false, 10}},
     {{10, 4096.0, false}, {11, 4096.0, true}, {12, 4096.0, false}, {13, 4096.0, true}}},
    // A count at a callback further behind than a late one can lie: the
    // card's line would start afresh on it, so it is taken at once.
    {"CountedHalfASecond", OnTimeFirst({{21.0, 20.0, true, 20 * 4096}, {1.0, 20.0, false, 0, true, 20}}),
     {{kFirst, 20.0 * 4096, false}}},
    // Within a late callback's reach, a count of several periods that the
    // callback lies behind by: cycles skipped, nothing owed, taken at once.
    {"CountedThreeTenths", OnTimeFirst({{15.0, 14.0, true, 14 * 4096}, {1.0, 14.0, false, 0, true, 20}}),
     {{kFirst, 14.0 * 4096, false}}},
};
INSTANTIATE_TEST_SUITE_P(Callbacks, CardTimeAwayTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The reader's return: away for longer than half the Delay (a quarter of a
// second at least), or gapped a quarter of a second to a level above the
// band, with the ring laid out and something to play; what it dropped for
// the card meanwhile is time away already taken, and a callback of the
// card's under watch is left to the watch.
TEST(CardTimeAway, TheReaderReturnsAfterItsCardWasAway) {
  struct Row {
    const char* name;
    double awaySeconds;
    float delaySeconds;
    bool overBand, laidOut, empty;
    double droppedSeconds;
    bool returns;
    bool watched = false;
  };
  const Row rows[] = {
      {"a period", 0.021, 1.0f, false, true, false, 0.0, false},
      {"over half a Delay", 0.6, 1.0f, false, true, false, 0.0, true},
      {"under half a Delay", 0.4, 1.0f, false, true, false, 0.0, false},
      {"under half a Delay, over the band", 0.4, 1.0f, true, true, false, 0.0, true},
      {"over the band, but not gapped", 0.2, 1.0f, true, true, false, 0.0, false},
      {"a quarter second at a short Delay", 0.3, 0.2f, false, true, false, 0.0, true},
      {"not laid out", 0.6, 1.0f, false, false, false, 0.0, false},
      {"nothing to play", 0.6, 1.0f, false, true, true, 0.0, false},
      {"over half a Delay, all dropped for the card", 0.6, 1.0f, true, true, false, 0.6, false},
      {"over the band, twenty periods dropped", 0.45, 1.0f, true, true, false, 20 * 4096 / kRate, false},
      {"over half a Delay, a period dropped", 0.6, 1.0f, false, true, false, 4096 / kRate, true},
      {"a third of a second at a short Delay, under watch", 0.32, 0.5f, false, true, false, 0.0, false, true},
      {"over the band, under watch", 0.3, 1.0f, true, true, false, 0.0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CardTimeAway::Reader r;
    r.lastNs = 5'000'000'000;
    r.nowNs = r.lastNs + static_cast<int64_t>(row.awaySeconds * 1e9);
    r.sampleRate = 192000;
    r.target = static_cast<uint32_t>(row.delaySeconds * 192000.0f);
    r.laidOut = row.laidOut;
    r.empty = row.empty;
    r.overBand = row.overBand;
    r.dropped = static_cast<uint32_t>(row.droppedSeconds * kRate);
    r.watched = row.watched;
    EXPECT_EQ(CardTimeAway::ReaderReturns(r), row.returns);
  }
  // A reader that never read has not been away.
  CardTimeAway::Reader first;
  first.nowNs = 9'000'000'000;
  first.sampleRate = 192000;
  first.target = 192000;
  first.laidOut = true;
  first.empty = false;
  first.overBand = true;
  EXPECT_FALSE(CardTimeAway::ReaderReturns(first));
}

}  // namespace
