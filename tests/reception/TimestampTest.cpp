#include "reception/Timestamp.h"

#include <gtest/gtest.h>

namespace reception {
namespace {

struct LaterCase {
  uint64_t a, b;
  bool later;
};

TEST(TimestampTest, IsLaterFollowsStreamOrderNearTheWrapAndPlainOrderElsewhere) {
  const LaterCase cases[] = {
      {0, 4'292'087'296ULL, true},            // wrapped value is later
      {4'292'087'296ULL, 0, false},
      {0, 4'292'087'295ULL, false},           // circular distance 2,880,001: plain order
      {100, 4'294'967'196ULL, true},          // 200 samples across the wrap
      {1'440'000, 4'293'527'296ULL, true},    // circular distance exactly 2,880,000
      {2'880'000, 4'292'087'296ULL, false},   // both in the wrap zones, 5,760,000 apart
      {5'000'000, 1'000, true},
      {1'000, 5'000'000, false},
      {4'294'967'295ULL, 0, false},           // one sample before the wrap
      {0, 4'294'967'295ULL, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Timestamp::IsLater(c.a, c.b), c.later) << c.a << " vs " << c.b;
    // The earlier of the two, whichever comes first.
    EXPECT_EQ(Timestamp::Earlier(c.a, c.b), c.later ? c.b : c.a) << c.a << " vs " << c.b;
    EXPECT_EQ(Timestamp::Earlier(c.b, c.a), c.later ? c.b : c.a) << c.b << " vs " << c.a;
    if (c.a != c.b && c.later) {
      EXPECT_FALSE(Timestamp::IsLater(c.b, c.a)) << c.b << " vs " << c.a;
    }
  }
  for (uint64_t x : {0ULL, 1ULL, 2'880'000ULL, 4'292'087'296ULL, 4'294'967'295ULL})
    EXPECT_FALSE(Timestamp::IsLater(x, x));
}

TEST(TimestampTest, AdvanceAndDistanceWrapIn32Bits) {
  EXPECT_EQ(Timestamp::Advance(4'294'967'000ULL, 2'040), 1'744u);
  EXPECT_EQ(Timestamp::Distance(4'294'967'000ULL, 1'744), 2'040u);
  EXPECT_EQ(Timestamp::Advance(10, 20), 30u);
  EXPECT_EQ(Timestamp::Distance(30, 10), 4'294'967'276ULL);
}

TEST(TimestampTest, PacketStoreComparators) {
  const int64_t second = 1'000'000'000;
  PacketStoreEntry p{10, 0, 0}, q{4'294'967'000ULL, 3 * second, 0};
  EXPECT_TRUE(PacketStoreEntry::StampedLater(p, q));  // 3 s apart: wrap-aware
  q.arrivalTime = 20 * second;
  EXPECT_FALSE(PacketStoreEntry::StampedLater(p, q));  // 20 s apart: plain
  q.arrivalTime = 15 * second;
  EXPECT_FALSE(PacketStoreEntry::StampedLater(p, q));  // exactly 15.0 s: plain
  q.arrivalTime = 15 * second - 1;
  EXPECT_TRUE(PacketStoreEntry::StampedLater(p, q));
  q.arrivalTime = -15 * second + 1;
  EXPECT_TRUE(PacketStoreEntry::StampedLater(p, q));  // the distance is absolute

  PacketStoreEntry early{0, -5, 0}, late{0, 3, 0};
  EXPECT_TRUE(PacketStoreEntry::ArrivedLater(late, early));
  EXPECT_FALSE(PacketStoreEntry::ArrivedLater(early, late));
}

}  // namespace
}  // namespace reception
