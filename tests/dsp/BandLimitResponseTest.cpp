#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/BandLimitResponse.h"

namespace {

// The skirt written out: gain 1 at the edge bin, one factor of d per bin away
// from it, in single precision, 0 after the first gain below 2^-19.
std::vector<float> Skirt(float d, int length) {
  std::vector<float> g;
  float v = 1.0f;
  for (int i = 0; i < length; ++i) {
    g.push_back(v);
    if (v < 1.9073486e-06f) v = 0.0f;
    v *= d;
  }
  return g;
}

struct Case {
  int n;
  int32_t low, high, slope;
  uint32_t rate;
  uint32_t passEnd = 0, rollStart = 0, rollEnd = 0;
  float factor = 0.0f;  // gain of the first bin outside the band
  int lastNonZero = 0;  // the last bin of the upper skirt with a gain above 0
};

template <int N>
std::unique_ptr<BandLimitResponse<N>> Built(const Case& c) {
  auto r = std::make_unique<BandLimitResponse<N>>();
  r->SetBand(c.low, c.high, c.slope);
  r->Build(c.rate);
  return r;
}

template <int N>
void CheckCase(const Case& c) {
  auto r = Built<N>(c);
  SCOPED_TRACE(testing::Message() << "N " << N << " band " << c.low << ".." << c.high << " at " << c.rate);
  EXPECT_EQ(r->rate, c.rate);
  EXPECT_EQ(r->passEnd, c.passEnd);
  EXPECT_EQ(r->rollStart, c.rollStart);
  EXPECT_EQ(r->rollEnd, c.rollEnd);
  // The band's edge bins (taken from the bounds' definition) and the skirt.
  const float binWidth = static_cast<float>(c.rate) / N;
  const int kHigh = static_cast<int>(std::ceil(c.high / binWidth));
  const float d = r->gains[2 * kHigh + 2];
  EXPECT_FLOAT_EQ(d, c.factor);
  const std::vector<float> skirt = Skirt(d, N / 2 + 1 - kHigh);
  for (int b = kHigh; b <= N / 2; ++b) {
    ASSERT_EQ(r->gains[2 * b], skirt[b - kHigh]) << b;
    ASSERT_EQ(r->gains[2 * b + 1], skirt[b - kHigh]) << b;
  }
  EXPECT_GT(r->gains[2 * c.lastNonZero], 0.0f);
  EXPECT_EQ(r->gains[2 * c.lastNonZero + 2], 0.0f);
  // Everything between the two shaped regions has gain exactly 1.
  for (uint32_t i = r->passEnd + 1; i < r->rollStart; ++i) ASSERT_EQ(r->gains[i], 1.0f) << i;
}

TEST(BandLimitResponseTest, BoundsAndSkirtsOfTheDesignedBands) {
  // Monitoring demodulator bands at both output rates, and the limiter's
  // low band at four times the rate (bin widths 187.5 and 23.4375 Hz).
  const Case cases4096[] = {
      {4096, 0, 16500, 500, 192000, 0, 704, 816, 0.7818439f, 406},
      {4096, 18675, 19325, 150, 192000, 800, 824, 856, 0.3919058f, 428},
      {4096, 0, 2375, 150, 192000, 0, 104, 136, 0.3919058f, 66},
      {4096, 0, 16500, 500, 176400, 0, 768, 888, 0.7983764f, 443},
      {4096, 18675, 19325, 150, 176400, 872, 896, 936, 0.4290988f, 465},
      {4096, 0, 2375, 150, 176400, 0, 112, 144, 0.4290988f, 72},
      {4096, 0, 16500, 150, 768000, 0, 176, 200, 0.25f, 98},
      {4096, 21500, 54500, 150, 768000, 232, 584, 608, 0.25f, 301},
  };
  for (const Case& c : cases4096) CheckCase<4096>(c);
  CheckCase<32768>({32768, 0, 16500, 150, 768000, 0, 1408, 1472, 0.6539348f, 736});
  CheckCase<8192>({8192, 0, 16500, 500, 192000, 0, 1408, 1632, 0.8869000f, 814});
}

TEST(BandLimitResponseTest, QuotedGainsOfTheSkirts) {
  auto audio = Built<4096>({4096, 0, 16500, 500, 192000});
  EXPECT_FLOAT_EQ(audio->gains[2 * 353], 0.7818439f);
  EXPECT_FLOAT_EQ(audio->gains[2 * 354], 0.6112799f);
  EXPECT_NEAR(audio->gains[2 * 405], 2.1645264e-06f, 1e-12);
  EXPECT_NEAR(audio->gains[2 * 406], 1.6923218e-06f, 1e-12);
  EXPECT_EQ(audio->gains[2 * 407], 0.0f);
  auto audio176 = Built<4096>({4096, 0, 16500, 500, 176400});
  EXPECT_NEAR(audio176->gains[2 * 443], 1.6992345e-06f, 1e-12);

  // The pilot band: gain 1 over bins 398..413, both skirts, nothing outside
  // bins 383..428.
  auto pilot = Built<4096>({4096, 18675, 19325, 150, 192000});
  for (int b = 398; b <= 413; ++b) EXPECT_EQ(pilot->gains[2 * b], 1.0f) << b;
  EXPECT_FLOAT_EQ(pilot->gains[2 * 397], 0.39190584f);
  EXPECT_FLOAT_EQ(pilot->gains[2 * 414], 0.39190584f);
  EXPECT_FLOAT_EQ(pilot->gains[2 * 396], 0.15359019f);
  EXPECT_FLOAT_EQ(pilot->gains[2 * 395], 0.060192890f);
  EXPECT_NEAR(pilot->gains[2 * 383], 7.9018e-7, 1e-10);
  EXPECT_NEAR(pilot->gains[2 * 428], 7.9018e-7, 1e-10);
  EXPECT_EQ(pilot->gains[2 * 382], 0.0f);
  EXPECT_EQ(pilot->gains[0], 0.0f);
  EXPECT_EQ(pilot->gains[2 * 429], 0.0f);

  // The band-pass of the limiter: the lower skirt ends at bin 104.
  auto bandPass = Built<4096>({4096, 21500, 54500, 150, 768000});
  EXPECT_FLOAT_EQ(bandPass->gains[2 * 104], 9.5367432e-07f);
  EXPECT_EQ(bandPass->gains[2 * 103], 0.0f);
  for (int b = 89; b <= 98; ++b) EXPECT_EQ(bandPass->gains[2 * b], 0.0f);
}

TEST(BandLimitResponseTest, EdgesOutsideTheSpectrum) {
  // An upper edge above half the rate: no upper skirt, only the real part of
  // the top bin is cleared.
  auto wide = Built<1024>({1024, 0, 30000, 100, 48000});
  EXPECT_EQ(wide->rollEnd, 1024u);
  EXPECT_GT(wide->rollStart, wide->rollEnd);
  for (int i = 0; i <= 1024; ++i) ASSERT_EQ(wide->gains[i], 1.0f);
  // A lower edge at or above half the rate stays inside the arrays.
  auto high = Built<1024>({1024, 40000, 50000, 100, 48000});
  EXPECT_LE(high->passEnd, 1024u);
  std::vector<float> spectrum(1024 + 32, 1.0f);
  high->Apply(spectrum.data());
  EXPECT_EQ(spectrum[1025], 1.0f);
}

TEST(BandLimitResponseTest, ApplyTouchesOnlyTheShapedRegions) {
  auto audio = Built<4096>({4096, 0, 16500, 500, 192000});
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  std::vector<float> in(4096 + 32);
  for (float& v : in) v = value(random);
  in[2000] = std::numeric_limits<float>::quiet_NaN();  // in the cleared region
  in[3000] = std::numeric_limits<float>::infinity();
  std::vector<float> out = in;
  audio->Apply(out.data());
  EXPECT_EQ(out[0], in[0] * audio->gains[0]);
  for (int i = 1; i < 704; ++i) ASSERT_EQ(out[i], in[i]) << i;  // bit for bit
  for (int i = 704; i < 816; ++i) ASSERT_EQ(out[i], in[i] * audio->gains[i]) << i;
  for (int i = 816; i <= 4096; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (int i = 4097; i < 4096 + 32; ++i) ASSERT_EQ(out[i], in[i]) << i;
}

TEST(BandLimitResponseTest, BuildOncePerRate) {
  auto r = Built<4096>({4096, 0, 2375, 150, 192000});
  r->gains[2000] = 0.5f;
  r->Build(192000);
  EXPECT_EQ(r->gains[2000], 0.5f);
  r->Build(176400);
  EXPECT_EQ(r->gains[2000], 0.0f);
  EXPECT_EQ(r->rollEnd, 144u);
  r->SetBand(0, 2375, 150);
  EXPECT_EQ(r->rate, 0u);
  EXPECT_EQ(r->gains[0], 0.0f);
}

}  // namespace
