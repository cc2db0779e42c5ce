/*
 * Checks calculations that need neither an encoder nor a parameter tree: the programme item number
 * word, the traffic announcement decision with its countdown, and the group counter texts.
 */
#include "model/RdsRules.h"

#include <gtest/gtest.h>

namespace {

TEST(RdsRules, PinWordFollowsTheRdsLayout) {
  EXPECT_EQ(RdsPinWord(true, 1, 0, 0), 2048);
  // The day takes the bits from 2048 up, the hour those from 64 and the minute the rest: 63488 +
  // 1472 + 59 = 65019.
  EXPECT_EQ(RdsPinWord(true, 31, 23, 59), 31 * 2048 + 23 * 64 + 59);
  EXPECT_EQ(RdsPinWord(false, 1, 0, 0), -1);
}

TEST(RdsRules, TaNeedsTpAndCountsRdsBits) {
  const TaUpdate noTp = EvaluateTa(true, false, false, false, 10);
  EXPECT_FALSE(noTp.effective);
  EXPECT_FALSE(noTp.changed);
  EXPECT_EQ(noTp.countdown, 0);

  const TaUpdate on = EvaluateTa(true, true, false, false, 10);
  EXPECT_TRUE(on.effective && on.changed && on.reinitialise);
  // 10 s at 1187.5 bit/s.
  EXPECT_EQ(on.countdown, 11875);
  EXPECT_EQ(EvaluateTa(true, true, false, false, 0.001f).countdown, 1);  // 1.1875 bits, rounded

  const TaUpdate same = EvaluateTa(true, true, true, true, 10);
  EXPECT_FALSE(same.changed || same.reinitialise);
  const TaUpdate off = EvaluateTa(false, true, true, true, 10);
  EXPECT_TRUE(off.changed && off.reinitialise);
  EXPECT_EQ(off.countdown, 0);
}

TEST(RdsRules, GroupCounterTexts) {
  EXPECT_EQ(GroupCounterText(0, 12), "0");
  EXPECT_EQ(GroupCounterText(-4, 12), "0");
  EXPECT_EQ(GroupCounterText(3, 12), "3 (25.0 %)");
  EXPECT_EQ(GroupCounterText(5, 0), "5 (500.0 %)");  // a total of 0 does not divide by zero
  int64_t counters[32] = {};
  // Using the first and last counters shows that the total covers both ends of the array.
  counters[0] = 9;
  counters[31] = 3;
  EXPECT_EQ(GroupCounterTotal(counters), 12);
}

}  // namespace
