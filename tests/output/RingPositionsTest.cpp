// Where the output buffer's reader and writer are, without threads: the
// distances and levels between the places each side publishes, across the
// ends of the ring and of the 32-bit stream time.
#include "output/RingPositions.h"

#include <gtest/gtest.h>

namespace {

using output::kNoStamp;

constexpr uint32_t kModulus = 19'216;  // 50 ms at 192 kHz

TEST(RingPositions, LevelsAcrossTheEnds) {
  struct Case {
    const char* what;
    uint64_t received;
    uint64_t played;
    uint64_t readerTime;
    uint32_t written;
    uint32_t heldBack;
    uint32_t level;
  };
  const Case cases[] = {
      {"on one time line: the newest arrival ahead of the reader", 50'000, 49'000, 40'399, 7'000, 1'000, 9'600},
      {"across the end of the stream time", 0x1'0000'0010, 0xFFFF'FFF0, 0xFFFF'DA8F, 0, 32, 9'600},
      {"arrivals not known (after a move): what is written and held back", kNoStamp, kNoStamp, 100, 4'000, 0, 4'000},
      {"another time line, not reached yet: what is written and held back", 900'000, 899'000, 100, 3'000, 1'000,
       4'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(output::HeldBack(c.received, c.played, kModulus), c.heldBack);
    EXPECT_EQ(output::MonitoredLevel(c.received, c.readerTime, c.written, c.heldBack, kModulus), c.level);
  }
  // Behind what is played (a move, a new stream): nothing held back.
  EXPECT_EQ(output::HeldBack(100, 200, kModulus), 0u);
}

TEST(RingPositions, WhereTheReaderStands) {
  EXPECT_EQ(output::WrittenAhead(kModulus - 10, 20, kModulus), 30u);  // written across the ring's end
  EXPECT_EQ(output::WrittenAhead(5, 5, kModulus), 0u);
  // Positions of a longer ring, taken in this one (a Delay lowered).
  EXPECT_EQ(output::WrittenAhead(kModulus + 5, 2 * kModulus + 7, kModulus), 2u);
  // The pilot the reader generated past its position counts, across the
  // ring's end too.
  const output::ReaderState reader{kModulus, kModulus - 100, 300, 0.25};
  EXPECT_EQ(reader.NextSlot(kModulus), 200u);
  EXPECT_EQ((output::ReaderState{kModulus, 40, 0, 0.0}).NextSlot(30), 10u);
}

}  // namespace
