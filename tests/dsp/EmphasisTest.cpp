/*
 * Checks that a time constant becomes the right pre-emphasis response and that a frame filtered
 * with it shows that gain and phase. Blocks from MakeBlock carry their own time constant, while
 * the last test takes it from the settings. The order is InitFftTable, then UpdateResponse to
 * design the response, and only then reading its bins or running Apply, which works in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/Emphasis.h"
#include "platform/Fft.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

using Block = Emphasis<1, 1>;

// Nothing is designed here: the response follows only when the caller runs UpdateResponse. tau is
// in microseconds, and a frame holds 2^order samples.
std::unique_ptr<Block> MakeBlock(int order, float tau, float fs = 192000.0f) {
  std::unique_ptr<Block> e(new Block());
  e->SetFftOrder(order);
  e->sampleRate = fs;
  e->useOwnTimeConstant = true;
  e->recursiveResponse = true;
  e->timeConstant = tau;
  return e;
}

// The response interleaves real and imaginary parts, so bin 101 sits at indices 202 and 203.
std::complex<double> Bin(const Block& e, int k) { return {e.response[2 * k], e.response[2 * k + 1]}; }

class EmphasisCurve : public ::testing::TestWithParam<std::tuple<int, float>> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::InitFftTable()); }
};

// The analog first-order pre-emphasis H(f) = 1 + j f / fc, fc = 1 / (2 pi tau).
TEST_P(EmphasisCurve, FollowsTheAnalogPreEmphasis) {
  const auto [order, tau] = GetParam();
  auto e = MakeBlock(order, tau);
  e->UpdateResponse();
  const int n = 1 << order;
  const double fs = 192000.0;
  // The factor 1e-6 turns microseconds into seconds: 50 gives about 3183.1 Hz and 75 about 2122.1
  // Hz.
  const double fc = 1.0 / (2 * M_PI * tau * 1e-6);
  EXPECT_NEAR(Bin(*e, 0).real(), 1.0, 1e-4);  // float sums over the design
  EXPECT_NEAR(Bin(*e, 0).imag(), 0.0, 1e-6);
  for (int k = 1; k <= n / 2; ++k) {
    const double f = k * fs / n;
    // Bins above 80 kHz are not compared. At order 10 the bins are 187.5 Hz apart, so the last one
    // checked is 426, at 79875 Hz.
    if (f > 80000.0) break;
    const std::complex<double> want(1.0, f / fc);
    const std::complex<double> got = Bin(*e, k);
    ASSERT_NEAR(std::abs(got) / std::abs(want), 1.0, 0.01) << "bin " << k << " at " << f << " Hz";
    ASSERT_NEAR(std::arg(got), std::arg(want), 0.02) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndTimeConstants, EmphasisCurve,
                         ::testing::Combine(::testing::Values(10, 13), ::testing::Values(50.0f, 75.0f)));

TEST(EmphasisTest, SineAtTheCornerGainsRootTwoAndFortyFiveDegrees) {
  ASSERT_TRUE(platform::InitFftTable());
  auto e = MakeBlock(13, 50.0f);
  e->UpdateResponse();
  // A sine on bin 136 of 8192 at 192 kHz (3187.5 Hz, close to fc = 3183.1 Hz).
  const int n = 8192, k = 136;
  dsp_test::AlignedFloats frame(n + 32);
  // Exactly 136 cycles fit the frame, so the sine falls on one bin without leakage. Its DFT there
  // is -j * n/2, which is why the result is divided by n/2 and compared with -j.
  for (int i = 0; i < n; ++i) frame[i] = static_cast<float>(std::sin(2 * M_PI * k * i / n));
  e->Apply(frame.p);
  const double f = k * 192000.0 / n;
  const std::complex<double> want(1.0, f / 3183.0988618379065);
  const std::complex<double> out = dsp_test::Dft(frame.p, n, static_cast<double>(k) / n) / (n / 2.0);
  const std::complex<double> in(0.0, -1.0);  // the sine's own bin
  EXPECT_NEAR(std::abs(out), std::abs(want), 0.01);
  EXPECT_NEAR(std::arg(out / in), std::arg(want), 0.01);

  // A constant passes unchanged.
  for (int i = 0; i < n; ++i) frame[i] = 0.25f;
  e->Apply(frame.p);
  for (int i = 0; i < n; i += 97) ASSERT_NEAR(frame[i], 0.25f, 1e-5);
}

TEST(EmphasisTest, DesignsOnlyWhenSomethingChanged) {
  ASSERT_TRUE(platform::InitFftTable());
  auto e = MakeBlock(10, 50.0f);
  EXPECT_EQ(e->designK, -1.0f);
  e->UpdateResponse();
  // 18937.5 / 3183.1 is about 5.95, and sqrt(1 + 5.95^2) is about 6.03, within the tolerance of
  // 6.0.
  EXPECT_NEAR(std::abs(Bin(*e, 101)), 6.0, 0.1);  // 18937.5 Hz
  // A marker that any redesign would overwrite: it must survive the next call and vanish once the
  // time constant changes.
  e->response[2 * 101] = 123.0f;
  e->UpdateResponse();  // same tau, fs and N: nothing is redesigned
  EXPECT_EQ(e->response[2 * 101], 123.0f);
  e->timeConstant = 75.0f;
  e->UpdateResponse();
  EXPECT_NE(e->response[2 * 101], 123.0f);
  // fc = 2122.07 Hz lies between bins; the closest bin 11 (2062.5 Hz) shows it.
  const std::complex<double> want(1.0, 2062.5 / 2122.0659);
  EXPECT_NEAR(std::abs(Bin(*e, 11)), std::abs(want), 0.01);
  EXPECT_NEAR(std::arg(Bin(*e, 11)), std::arg(want), 0.01);
  EXPECT_EQ(e->lastTimeConstant, 75.0f);
}

TEST(EmphasisTest, UnusableTimeConstantsGiveAFlatResponseNeverNonFiniteOnes) {
  ASSERT_TRUE(platform::InitFftTable());
  const float inf = std::numeric_limits<float>::infinity();
  for (float tau : {0.0f, -50.0f, inf, std::numeric_limits<float>::quiet_NaN(), 1e-30f}) {
    auto e = MakeBlock(10, tau);
    e->UpdateResponse();
    // 1024 / 2 + 1 = 513 bins of two floats each end at index 1025.
    for (int i = 0; i <= 1025; ++i) ASSERT_TRUE(std::isfinite(e->response[i])) << tau << " " << i;
    // The negated comparison also catches NaN. 1e-30 is positive and finite, so it only has to
    // give finite values.
    if (!(tau > 0.0f) || !std::isfinite(tau)) {
      EXPECT_EQ(e->response[0], 1.0f);
      EXPECT_EQ(e->response[2 * 300], 1.0f);
      EXPECT_EQ(e->response[2 * 300 + 1], 0.0f);
    }
  }
}

TEST(EmphasisTest, ModeAndClosedFormWhenTheOwnerAsksForThem) {
  ASSERT_TRUE(platform::InitFftTable());
  std::unique_ptr<Block> e(new Block());
  EXPECT_EQ(e->fftOrder, 11);
  EXPECT_EQ(e->frameSize, 2048);
  EXPECT_EQ(e->timeConstant, 25.0f);
  EmphasisSettings settings;
  e->settings = &settings;
  e->sampleRate = 192000.0f;
  settings.mode = 1;
  EXPECT_EQ(e->EffectiveTimeConstant(), 75.0f);
  e->UpdateResponse();  // closed-form magnitude curve
  const double f = 100 * 192000.0 / 2048;
  // Index 200 is the real part of bin 100, at 9375 Hz, where the gain is about 4.53. This curve
  // carries magnitude only, hence the zero imaginary part.
  EXPECT_NEAR(e->response[200], std::sqrt(1 + std::pow(f / 2122.0659, 2)), 1e-4);
  EXPECT_EQ(e->response[201], 0.0f);
  settings.mode = 7;
  EXPECT_EQ(e->EffectiveTimeConstant(), 0.0f);
  // The flag wins over the mode, which by itself gave 0 just before.
  e->fixed75 = true;
  EXPECT_EQ(e->EffectiveTimeConstant(), 75.0f);
  e->Reset();
  EXPECT_FALSE(e->fixed75);
  EXPECT_EQ(e->lastTimeConstant, -1.0f);
}

}  // namespace
