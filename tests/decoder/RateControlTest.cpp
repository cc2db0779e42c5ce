#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "decoder/codec/Decoder.h"

namespace {

// Both decoders behind one face: version-3 contexts use `coding` and the
// gain floor, versions 1 and 2 `doubleCoding` and the step floor.
template <typename D>
struct Fixture {
  std::shared_ptr<D> decoder = D::Create(nullptr);
  std::unique_ptr<DecodingContext> context = std::make_unique<DecodingContext>();
  using T = typename D::Sample;

  Fixture() {
    context->bitrate = 320;
    for (int k = 0; k < 2; ++k) {
      decoder->quantizers[k]->gainFloor = T(0);
      Channel(k).gain = T(1);
      Channel(k).power = T(1);
    }
  }
  ChannelCodingState<T>& Channel(int k) { return CodingStates<T>(*context)[k]; }
  // One block of the check table: 10625 us at 320 kbit/s, 816 codes.
  void Block(int32_t usedBytes, uint32_t codes = 816, float energy = 1.0f, uint32_t energyCount = 816,
             uint64_t durationUs = 10625) {
    decoder->UpdateRateControl(durationUs, usedBytes, codes, energy, energyCount, *context);
  }
};

template <typename D>
class RateControl : public ::testing::Test {};
using Decoders = ::testing::Types<Decoder<double, 0>, Decoder<float, 4>>;
TYPED_TEST_SUITE(RateControl, Decoders);

TYPED_TEST(RateControl, CheckTable) {
  const struct {
    int32_t version, before, usedBytes, after;
    double g;
  } rows[] = {
      {2, 0, 450, -200, 1.191238},  {1, 0, 450, -200, 1.404655},      {2, 0, 400, 200, 0.843769},
      {2, 500, 420, 540, 0.966600}, {2, -4000, 600, -5400, 3.996621}, {2, 0, 300, 1000, 0.75},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.usedBytes);
    const bool v3 = std::is_same_v<typename TypeParam::Sample, float>;
    if (v3 && row.version < 2) continue;  // version 3 follows the rule of version 2
    Fixture<TypeParam> f;
    f.context->streamVersion = v3 ? 3 : row.version;
    f.context->bitReservoir = row.before;
    f.Block(row.usedBytes);
    EXPECT_EQ(f.context->bitReservoir, row.after);
    EXPECT_NEAR(f.Channel(0).gain, row.g, 5e-7);
    EXPECT_EQ(f.Channel(0).gain, f.Channel(1).gain);
  }
}

TYPED_TEST(RateControl, ReservoirRules) {
  using T = typename TypeParam::Sample;
  const bool v3 = std::is_same_v<T, float>;
  {
    // A reservoir above the cap is cut to ten times the rate.
    Fixture<TypeParam> f;
    f.context->streamVersion = v3 ? 3 : 2;
    f.context->bitReservoir = 5000;
    f.Block(0);
    EXPECT_EQ(f.context->bitReservoir, 3200);
  }
  if (v3) {
    // With the optional parameters the control rate counts, and the
    // reservoir never stays positive.
    Fixture<TypeParam> f;
    f.context->streamVersion = 3;
    f.context->extraParams = 1;
    f.context->controlRate = 640;  // budget 6800
    f.Block(400);
    EXPECT_EQ(f.context->bitReservoir, 0);
    f.Block(1000);
    EXPECT_EQ(f.context->bitReservoir, -1200);
  } else {
    // Version 1: X never falls below three quarters of the bits used.
    Fixture<TypeParam> f;
    f.context->streamVersion = 1;
    f.context->bitReservoir = 100000;
    f.Block(550);  // r = 3200, X = max(1200, 3300)
    EXPECT_EQ(f.context->bitReservoir, 3200);
    EXPECT_NEAR(f.Channel(0).gain, std::exp2((3300.0 - 3400.0) / 816.0), 1e-5);
  }
  {
    // A deficit deeper than five budgets adds nothing beyond the fifth
    // part: r = -20000, A = -3293, X = 3400 + 3293.
    Fixture<TypeParam> f;
    f.context->streamVersion = v3 ? 3 : 2;
    f.context->bitReservoir = -20000;
    f.Block(425);
    EXPECT_EQ(f.context->bitReservoir, -20000);
    const double p = std::exp2(3293.0 / 816.0);
    EXPECT_NEAR(f.Channel(0).gain / (2 * p - 6), 1.0, 1e-4);
  }
}

TYPED_TEST(RateControl, GainEdges) {
  using T = typename TypeParam::Sample;
  const bool v3 = std::is_same_v<T, float>;
  {
    // q just below 0: 2^q is read as T[64] = 2 times 0.5, exactly 1.
    Fixture<TypeParam> f;
    f.context->streamVersion = 2;
    f.Channel(0).gain = T(0.3);
    f.Block(400, UINT32_MAX, 1.0f, 816, 10004);  // budget 3201, X = 3200
    EXPECT_EQ(f.context->bitReservoir, 1);
    EXPECT_EQ(f.Channel(0).gain, T(0.3));
  }
  {
    // X = B: g = 1. A block with signal takes the lower bound; a silent
    // block leaves a gain whose step is at the floor alone.
    Fixture<TypeParam> f;
    f.context->streamVersion = 2;
    auto& q = *f.decoder->quantizers[0];
    if (v3) q.gainFloor = T(0.5);
    const T low = v3 ? T(0.25) : T(1e-6);
    const T raised = v3 ? T(0.5) : q.stepFloor;
    f.Channel(0).gain = low;
    f.Block(425, 816, 0.0f, 816);  // silent, sqrt(power) * gain <= step floor
    if (!v3) {
      EXPECT_EQ(f.Channel(0).gain, low);
    }
    f.Channel(0).gain = low;
    f.Channel(0).power = T(0);
    f.Block(425, 816, 0.0f, 0);  // no synthesis results: silent
    EXPECT_EQ(f.Channel(0).gain, low);
    f.Block(425, 816, 1.0f, 816);
    EXPECT_EQ(f.Channel(0).gain, raised);
  }
  {
    // One block shrinks a gain by at most a quarter; none at all without
    // codes (the reservoir still moves).
    Fixture<TypeParam> f;
    f.context->streamVersion = 2;
    f.Block(10);
    EXPECT_EQ(f.Channel(0).gain, T(0.75));
    f.Block(10, 0);
    EXPECT_EQ(f.Channel(0).gain, T(0.75));
    EXPECT_EQ(f.context->bitReservoir, 3200);
  }
  {
    // Excess or shortfall of more than 2^32 bits per code stays finite.
    Fixture<TypeParam> f;
    f.context->streamVersion = 1;
    f.Block(200000000, 1);
    EXPECT_TRUE(std::isfinite(f.Channel(0).gain));
    EXPECT_GT(f.Channel(0).gain, T(1e9));
    f.context->bitReservoir = 0;
    f.Channel(0).gain = T(1);
    f.Block(-200000000, 1);
    EXPECT_EQ(f.Channel(0).gain, T(0.75));
  }
}

}  // namespace
