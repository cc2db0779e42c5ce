// Block coding against IEC 62106: checkwords by polynomial division written
// here, offset words recognised by their syndromes.
#include <gtest/gtest.h>

#include <random>

#include "composite/rds/RdsBlockCoding.h"
#include "tests/support/RdsTestDecoder.h"

namespace {

TEST(RdsBlockCoding, CheckwordEqualsPolynomialRemainder) {
  std::mt19937 rng(1234);
  for (uint32_t bit = 0; bit < 16; ++bit) {
    EXPECT_EQ(RdsCheckword(1u << bit), testsupport::RdsCheckwordByDivision(1u << bit)) << bit;
  }
  for (int i = 0; i < 20000; ++i) {
    const uint32_t m = rng() & 0xFFFFu;
    ASSERT_EQ(RdsCheckword(m), testsupport::RdsCheckwordByDivision(m)) << m;
  }
}

TEST(RdsBlockCoding, PublishedBlocksAndOffsetSyndromes) {
  struct Case {
    uint32_t information, offset, block;
  } cases[] = {
      {0xFFFF, kRdsOffsetA, 0x3FFFC31},
      {0x0000, kRdsOffsetC, 0x0000168},
      {0x4BD7, kRdsOffsetD, 0x12F5F1E},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeRdsBlock(c.information, c.offset), c.block);
  // A block's syndrome is its offset word, whatever the information.
  std::mt19937 rng(99);
  const uint32_t offsets[] = {kRdsOffsetA, kRdsOffsetB, kRdsOffsetC, kRdsOffsetCPrime, kRdsOffsetD};
  for (int i = 0; i < 1000; ++i) {
    const uint32_t o = offsets[i % 5];
    const uint32_t block = EncodeRdsBlock(rng(), o);
    EXPECT_EQ(block >> 26, 0u);
    EXPECT_EQ(testsupport::RdsSyndrome(block), o);
  }
}

}  // namespace
