/*
 * Pins the level tables that a decoder's quantizers carry, for a double and a float decoder. Two
 * tests compare chosen cells with exact constants. A shared template then checks the shape rules
 * on the local quantizer and on the two held by pointer. The last test also requires identical
 * tables across one decoder's three quantizers, and float levels equal to the double ones rounded.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/codec/Decoder.h"

namespace {

TEST(LevelTables, DoubleTablesMatchTheirCheckValues) {
  auto decoder = Decoder<double, 0>::Create(nullptr);
  ASSERT_TRUE(decoder);
  const LevelTable<double>* t = decoder->localQuantizer.levelTables;
  // Equality is exact, so a change in the order of the floating-point operations that build a
  // table can fail here even when the maths is equivalent.
  const struct {
    int32_t knee;
    double next, last;
  } expected[kRateClasses] = {
      {3, 4.26, 55105.49367199248},           {6, 7.050000000000001, 58926.36438897459},
      {13, 14.007499999999999, 64493.08314547676}, {29, 30.00775, 65344.091522008624},
      {65, 66.01400000000001, 64749.151049808315}, {144, 145.00512, 65115.62437075755},
      {325, 326.002625, 65383.00659691827},   {748, 749.000263, 65525.114633844176},
  };
  for (int k = 0; k < kRateClasses; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t[k].size, 32 << k);
    EXPECT_EQ(t[k].bits, 5 + k);
    EXPECT_EQ(t[k].knee, expected[k].knee);
    EXPECT_EQ(t[k].levels[expected[k].knee + 1], expected[k].next);
    EXPECT_EQ(t[k].levels[t[k].size - 1], expected[k].last);
  }
  // Starts at the knee, level 3, and each further level is the one before times 1.42: 3 * 1.42 =
  // 4.26, then 4.26 * 1.42 = 6.0492.
  const double class0[] = {3, 4.26, 6.049199999999999, 8.589863999999999, 12.197606879999997, 17.320601769599996};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[0].levels[3 + i], class0[i]);
  EXPECT_EQ(t[7].levels[1000], 1047.5033613438459);
  EXPECT_EQ(t[7].levels[2000], 3985.9124582990044);
  EXPECT_EQ(t[7].levels[3000], 15167.013979641171);
}

TEST(LevelTables, FloatTablesMatchTheirCheckValues) {
  auto decoder = Decoder<float, 4>::Create(nullptr);
  ASSERT_TRUE(decoder);
  const LevelTable<float>* t = decoder->localQuantizer.levelTables;
  // Nine significant digits identify a float uniquely, so these can be compared for equality.
  const float next[kRateClasses] = {4.26000023f, 7.05000019f, 14.0074997f, 30.0077496f,
                                    66.0139999f, 145.005127f, 326.002625f, 749.000244f};
  const float last[kRateClasses] = {55105.4922f, 58926.3633f, 64493.082f,  65344.0898f,
                                    64749.1523f, 65115.625f,  65383.0078f, 65525.1133f};
  for (int k = 0; k < kRateClasses; ++k) {
    EXPECT_EQ(t[k].levels[t[k].knee + 1], next[k]) << k;
    EXPECT_EQ(t[k].levels[t[k].size - 1], last[k]) << k;
  }
  EXPECT_EQ(t[0].levels[5], 6.04920006f);
}

// An ASSERT here returns from this helper only: the remaining classes are skipped, but the calling
// test carries on.
template <typename T>
void CheckInvariants(const Quantizer<T, 1>& q) {
  for (int k = 0; k < kRateClasses; ++k) {
    SCOPED_TRACE(k);
    const LevelTable<T>& t = q.levelTables[k];
    const int32_t m = t.knee;
    const double r = kLevelTableShapes[k].ratio;
    EXPECT_GE(m * (r - 1), 1.0);  // the knee is the smallest such m
    // With a ratio of 1.42, 3 * 0.42 = 1.26 reaches 1 while 2 * 0.42 = 0.84 does not, so the knee
    // is 3.
    EXPECT_LT((m - 1) * (r - 1), 1.0);
    for (int32_t i = 0; i <= m; ++i) ASSERT_EQ(t.levels[i], static_cast<T>(i));
    // Past the knee the growth is geometric, so steps start at 1 or more and widen.
    for (int32_t i = m + 1; i < t.size; ++i) ASSERT_GE(t.levels[i] - t.levels[i - 1], T(1)) << i;
    EXPECT_LT(t.levels[t.size - 1], T(65536));
    EXPECT_TRUE(std::alignment_of_v<LevelTable<T>> == 64 && reinterpret_cast<uintptr_t>(&t) % 64 == 0);
  }
  EXPECT_EQ(q.gainFloor, T(100000.0));
  // This is 2^-15, exact in both precisions.
  EXPECT_EQ(q.stepFloor, T(0.000030517578125));
}

TEST(LevelTables, InvariantsAndTheThreeQuantizersOfACodec) {
  auto d = Decoder<double, 0>::Create(nullptr);
  auto f = Decoder<float, 4>::Create(nullptr);
  ASSERT_TRUE(d && f);
  for (const auto* q : {&d->localQuantizer, d->quantizers[0].get(), d->quantizers[1].get()}) {
    CheckInvariants(*q);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    for (int k = 0; k < kRateClasses; ++k)
      EXPECT_EQ(std::memcmp(q->levelTables[k].levels, d->localQuantizer.levelTables[k].levels,
                            sizeof(double) * q->levelTables[k].size),
                0);
  }
  for (const auto* q : {&f->localQuantizer, f->quantizers[0].get(), f->quantizers[1].get()}) {
    CheckInvariants(*q);
    for (int k = 0; k < kRateClasses; ++k)
      EXPECT_EQ(std::memcmp(q->levelTables[k].levels, f->localQuantizer.levelTables[k].levels,
                            sizeof(float) * q->levelTables[k].size),
                0);
  }
  // The single tables are the double levels rounded to single.
  for (int k = 0; k < kRateClasses; ++k)
    for (int32_t i = 0; i < 32 << k; ++i)
      ASSERT_EQ(f->localQuantizer.levelTables[k].levels[i],
                static_cast<float>(d->localQuantizer.levelTables[k].levels[i]));
}

}  // namespace
