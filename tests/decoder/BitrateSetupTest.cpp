/*
 * Checks how a requested bitrate becomes the settings of a decoder and its context. SetBitrate
 * holds the rate within limits, doubles it for half-rate streams to find the rate class, returns
 * that class plus 5, and writes floors to the quantizers and classes to the context's coding
 * records. The float decoder also uses the compact, extra, step code and control rate arguments,
 * while the double decoder replaces them with fixed values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "decoder/codec/Decoder.h"

namespace {

TEST(RateClass, Thresholds) {
  // Pairs sit on both sides of each threshold, such as 199 in class 0 and 200 in class 1.
  // Everything from 712 up stays in class 7.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 0},   {199, 0}, {200, 1}, {263, 1}, {264, 2}, {327, 2},
                                                {328, 3}, {423, 3}, {424, 4}, {527, 4}, {528, 5}, {615, 5},
                                                {616, 6}, {711, 6}, {712, 7}, {2000, 7}, {UINT32_MAX, 7}};
  for (const auto& [h, k] : cases) EXPECT_EQ(RateClassForRate(h), k) << h;
}

struct FloatFixture {
  std::shared_ptr<Decoder<float, 4>> decoder = Decoder<float, 4>::Create(nullptr);
  std::unique_ptr<DecodingContext> context = std::make_unique<DecodingContext>();
  // The defaults describe a plain full-rate stream, so a test names just the settings it is about.
  // The context carries over from call to call unless the test replaces it.
  int32_t Set(uint32_t bitrate, bool compact = false, bool extra = false, int32_t code = 1, uint32_t control = 0,
              bool half = false) {
    return decoder->SetBitrate(bitrate, compact, extra, code, control, half, *context);
  }
};

TEST(FloatBitrateSetup, GainFloorCheckValues) {
  FloatFixture f;
  ASSERT_TRUE(f.decoder);
  struct Case {
    uint32_t bitrate;
    bool compact, half, extra;
    int32_t rateClass;
    float gainFloor;
  } cases[] = {
      {160, true, false, false, 0, 1.33554864f},   {200, true, false, false, 1, 0.883648038f},
      {263, true, false, false, 1, 0.485679507f},  {264, true, false, false, 2, 0.481247246f},
      {319, true, false, false, 2, 0.292122602f},  {319, true, false, true, 2, 0.313477039f},
      {320, false, false, false, 2, 0.283872843f}, {400, false, false, false, 3, 0.142493397f},
      {576, false, false, false, 5, 0.0311678052f}, {711, false, false, false, 6, 0.0114525668f},
      {712, false, false, false, 7, 0.0113844471f}, {1000, false, false, false, 7, 0.00159014447f},
      {500, false, true, false, 7, 0.00159014447f},  // h = 1000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate);
    // A fresh context starts with gain 0, which each floor raises. With the old one, the 1.33 of
    // the first case would stay above the lower floors that follow.
    f.context = std::make_unique<DecodingContext>();
    EXPECT_EQ(f.Set(c.bitrate, c.compact, c.extra, 1, 0, c.half), c.rateClass + 5);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(f.decoder->quantizers[i]->gainFloor, c.gainFloor);
      EXPECT_EQ(f.context->coding[i].rateClass, c.rateClass);
      EXPECT_EQ(f.context->coding[i].gain, c.gainFloor);  // raised from 0
    }
    // The floor follows the doubled rate: 500 at half rate gives the same value as 1000.
    EXPECT_EQ(GainFloorForRate(c.half ? 2 * c.bitrate : c.bitrate, c.extra), c.gainFloor);
  }
}

TEST(FloatBitrateSetup, ClampsFloorsAndStoredSettings) {
  FloatFixture f;
  ASSERT_TRUE(f.decoder);
  struct Case {
    const char* what;
    uint32_t bitrate;
    bool compact, half;
    // The rate as stored, after clamping: at most 1000, at least 320, or 160 when compact or
    // half-rate, or 80 when both. So 10 with both becomes 80, doubles to 160, falls in class 0 and
    // returns 5.
    uint32_t rate;
    int32_t result;
  } cases[] = {
      {"above the cap", 1500, false, false, 1000, 12}, {"below the floor", 100, false, false, 320, 7},
      {"compact floor", 100, true, false, 160, 5},     {"half-rate floor", 100, false, true, 160, 7},
      {"compact and half-rate", 10, true, true, 80, 5}, {"largest value", UINT32_MAX, false, false, 1000, 12},
  };
  for (const Case& c : cases) {
    f.context = std::make_unique<DecodingContext>();
    EXPECT_EQ(f.Set(c.bitrate, c.compact, false, 1, 0, c.half), c.result) << c.what;
    EXPECT_EQ(f.context->bitrate, c.rate) << c.what;
  }
  // Boundaries h = 199/200 ... 711/712 (compact below 320).
  const std::pair<uint32_t, int32_t> edges[] = {{199, 0}, {200, 1}, {263, 1}, {264, 2}, {327, 2}, {328, 3},
                                                {423, 3}, {424, 4}, {527, 4}, {528, 5}, {615, 5}, {616, 6},
                                                {711, 6}, {712, 7}};
  // Rates below 320 need the compact flag; without it 199 would be raised to 320 and give class 2.
  for (const auto& [h, k] : edges) EXPECT_EQ(f.Set(h, h < 320), k + 5) << h;

  // Settings stored as given; the control rate held within floor .. 1000.
  f.Set(400, false, true, 7, 0, false);
  // The control rate 0 was raised to the floor of 320; below, 5000 is cut to 1000.
  EXPECT_EQ(f.context->controlRate, 320u);
  EXPECT_EQ(f.context->extraParams, 1);
  EXPECT_EQ(f.context->stepFloorCode, 7);
  EXPECT_EQ(f.context->compact, 0);
  EXPECT_EQ(f.context->halfRate, 0);
  f.Set(400, true, false, 1, 5000, true);
  EXPECT_EQ(f.context->controlRate, 1000u);
  EXPECT_EQ(f.context->compact, 1);
  EXPECT_EQ(f.context->halfRate, 1);
  // Stored as requested; the doubling for half rate serves the class and the gain floor only.
  EXPECT_EQ(f.context->bitrate, 400u);
}

TEST(FloatBitrateSetup, StepFloorAndGains) {
  FloatFixture f;
  ASSERT_TRUE(f.decoder);
  // With extra set, the step floor is code / 32768, so 56832 gives 1.734375 and 0 gives 0. Without
  // it the code is ignored and 2^-15 applies.
  const struct {
    bool extra;
    int32_t code;
    float stepFloor;
  } cases[] = {{false, 56832, 0x1p-15f}, {true, 1, 0x1p-15f}, {true, 0, 0.0f}, {true, 56832, 1.734375f}};
  for (const auto& c : cases) {
    f.Set(400, false, c.extra, c.code);
    EXPECT_EQ(f.decoder->quantizers[0]->stepFloor, c.stepFloor);
    EXPECT_EQ(f.decoder->quantizers[1]->stepFloor, c.stepFloor);
  }
  // The local quantizer keeps its own fixed floors, although the last case has just set 1.734375
  // in the other two.
  EXPECT_EQ(f.decoder->localQuantizer.stepFloor, 0x1p-15f);
  EXPECT_EQ(f.decoder->localQuantizer.gainFloor, 100000.0f);

  // A gain above the new floor stays; one below is raised.
  f.context->coding[0].gain = 5.0f;
  f.context->coding[1].gain = 0.001f;
  // Rate 320 is class 2. The third record is still 0 afterwards, so SetBitrate writes just the
  // first two.
  f.context->coding[2].rateClass = 0;
  f.Set(320);
  EXPECT_EQ(f.context->coding[0].gain, 5.0f);
  EXPECT_EQ(f.context->coding[1].gain, 0.283872843f);
  EXPECT_EQ(f.context->coding[2].rateClass, 0);
}

TEST(DoubleBitrateSetup, ClassesFloorsAndFixedSettings) {
  auto decoder = Decoder<double, 0>::Create(nullptr);
  ASSERT_TRUE(decoder);
  struct Case {
    uint32_t bitrate;
    bool half;
    // The rate is held within 320 to 576, or 160 to 576 at half rate, and the control rate is
    // fixed at 320 or 160. The class uses the doubled rate: 355 gives 710 and class 6, 356 gives
    // 712 and class 7.
    uint32_t rate, controlRate;
    int32_t rateClass;
  } cases[] = {
      {100, false, 320, 320, 2}, {100, true, 160, 160, 2}, {327, false, 327, 320, 2}, {328, false, 328, 320, 3},
      {423, false, 423, 320, 3}, {424, false, 424, 320, 4}, {527, false, 527, 320, 4}, {528, false, 528, 320, 5},
      {576, false, 576, 320, 5}, {UINT32_MAX, false, 576, 320, 5}, {355, true, 355, 160, 6},
      {356, true, 356, 160, 7},  {576, true, 576, 160, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate);
    auto context = std::make_unique<DecodingContext>();
    // Marks values that must survive the call. The step floor of 1.0 is the opposite: it has to be
    // replaced by 2^-15.
    context->doubleCoding[0].gain = 0.5;
    context->doubleCoding[1].power = 0.25;
    context->doubleCoding[2].rateClass = 0;
    decoder->quantizers[0]->stepFloor = 1.0;
    // The four version-3 settings are passed but not used.
    EXPECT_EQ(decoder->SetBitrate(c.bitrate, true, true, 9, 700, c.half, *context), c.rateClass + 5);
    EXPECT_EQ(context->bitrate, c.rate);
    EXPECT_EQ(context->controlRate, c.controlRate);
    EXPECT_EQ(context->compact, 0);
    EXPECT_EQ(context->extraParams, 0);
    EXPECT_EQ(context->stepFloorCode, 1);
    EXPECT_EQ(context->halfRate, c.half ? 1 : 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(context->doubleCoding[i].rateClass, c.rateClass);
      EXPECT_EQ(decoder->quantizers[i]->stepFloor, 0x1p-15);
      EXPECT_EQ(decoder->quantizers[i]->gainFloor, 100000.0);
    }
    // Unlike in the float decoder, the gain is not raised to the gain floor, which is 100000 here.
    EXPECT_EQ(context->doubleCoding[0].gain, 0.5);
    EXPECT_EQ(context->doubleCoding[1].power, 0.25);
    EXPECT_EQ(context->doubleCoding[2].rateClass, 0);
    EXPECT_EQ(context->coding[0].rateClass, 0);  // the version-3 records are apart
  }
}

}  // namespace
