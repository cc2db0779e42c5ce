#include "reception/DatagramHandOff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reception::DatagramHandOff;

// One step of the receive thread: a datagram read ('d') or a poll that found
// nothing more ('n'), at a time in milliseconds.
struct Step {
  char what;
  double ms;
};

struct HandOffCase {
  const char* name;
  std::vector<Step> steps;
  // The steps after which the processing thread is woken, and the held
  // count and poll time-out at the end.
  std::vector<int> wakes;
  uint32_t heldAfter;
  int timeoutAfter;
};

class DatagramHandOffTable : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(DatagramHandOffTable, WakesTheProcessingThreadAsTheRuleSays) {
  const HandOffCase& c = GetParam();
  DatagramHandOff handOff;
  std::vector<int> wakes;
  int64_t now = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    now = static_cast<int64_t>(c.steps[i].ms * 1e6);
    const bool wake = c.steps[i].what == 'd' ? handOff.Held(now, true) : handOff.NothingMoreReady(now);
    if (wake) wakes.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(wakes, c.wakes);
  EXPECT_EQ(handOff.held(), c.heldAfter);
  EXPECT_EQ(handOff.PollTimeoutMs(now, 1000), c.timeoutAfter);
}

// Paced as an encoder sends each packet once coded (7.8 ms apart): one wake
// for every two or three datagrams, none by a timer.
const HandOffCase kCases[] = {
    {"NothingHeldWaitsTheIdleTime", {{'n', 0}}, {}, 0, 1000},
    {"ALoneDatagramIsLookedAfterAtOnceThenWaitedForUntilItsLimit", {{'d', 0}}, {}, 1, 0},
    {"ALoneDatagramWaitsAtMostItsLimit", {{'d', 0}, {'n', 0.1}}, {}, 1, 30},
    {"AWaitThatBringsNothingHandsOn", {{'d', 0}, {'n', 0.1}, {'n', 30}}, {2}, 0, 1000},
    {"PacedDatagramsGoInThrees",
     {{'d', 0}, {'n', 0.1}, {'d', 7.8}, {'n', 7.9}, {'d', 15.6}, {'n', 15.7}, {'d', 23.4}, {'n', 23.5}},
     {5},
     1,
     30},
    {"TheWaitAfterALaterDatagramStillEndsAtTheOldestsLimit", {{'d', 0}, {'n', 0.1}, {'d', 7.8}, {'n', 7.9}}, {}, 2, 23},
    {"ARunSentAtOnceIsHandedOnAtItsFirstPause", {{'d', 0}, {'d', 0.05}, {'d', 0.1}, {'n', 0.2}}, {3}, 0, 1000},
    {"TwoCloseDatagramsAreARun", {{'d', 0}, {'n', 0.1}, {'d', 1.5}, {'n', 1.6}}, {3}, 0, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, DatagramHandOffTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandOffCase>& info) { return std::string(info.param.name); });

TEST(DatagramHandOff, AFullBatchIsHandedOnWithoutALook) {
  DatagramHandOff handOff;
  for (uint32_t i = 1; i < DatagramHandOff::kMostHeld; ++i) ASSERT_FALSE(handOff.Held(i, true));
  EXPECT_TRUE(handOff.Held(DatagramHandOff::kMostHeld, true));
  EXPECT_EQ(handOff.held(), 0u);
}

TEST(DatagramHandOff, NothingWaitsUntilAProgrammeFlows) {
  DatagramHandOff handOff;
  ASSERT_FALSE(handOff.Held(0, true));
  // The start's or a move's first block: what is held goes with it.
  EXPECT_TRUE(handOff.Held(1'000'000, false));
  EXPECT_EQ(handOff.held(), 0u);
  EXPECT_FALSE(handOff.NothingMoreReady(2'000'000));
  EXPECT_EQ(handOff.PollTimeoutMs(2'000'000, 1000), 1000);
}

}  // namespace
