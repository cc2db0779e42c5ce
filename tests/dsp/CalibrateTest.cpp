#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/Calibrate.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

std::vector<float> Generate(int type, float frequency, float fs, int n, Calibrate* reuse = nullptr) {
  static ToneParams params;
  params.signalType = type;
  params.frequency = frequency;
  Calibrate local(&params);
  Calibrate& c = reuse != nullptr ? *reuse : local;
  c.params = &params;
  std::vector<float> out(n);
  for (float& v : out) v = c.NextSample(fs);
  return out;
}

struct ToneCase {
  int type;
  float setting;   // frequency field
  double expect;   // Hz the output must have
};

// Sines: frequency by zero crossings, level by the peak.
TEST(CalibrateTest, SineTypesHaveTheirFrequencyAndFullScale) {
  const float fs = 192000.0f;
  const ToneCase cases[] = {{0, 1000.0f, 1000.0},    {3, 77.0f, 400.0},     {4, 0.0f, 5023.11},
                            {5, 0.0f, 6360.78},      {6, 0.0f, 8665.62},    {7, 0.0f, 13587.0},
                            {8, 0.0f, 31189.4},      {1, 5000.0f, 5000.0},  {2, 6000.0f, 6000.0},
                            {42, 1234.5f, 1234.5}};
  for (const ToneCase& c : cases) {
    const auto x = Generate(c.type, c.setting, fs, 192000);
    EXPECT_NEAR(dsp_test::ZeroCrossingFrequency(x, fs), c.expect, c.expect * 2e-5) << "type " << c.type;
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    EXPECT_NEAR(*hi, 32767.0f, 32767.0f * (c.expect < 20000 ? 1e-3 : 2e-2)) << "type " << c.type;
    EXPECT_NEAR(*lo, -32767.0f, 32767.0f * (c.expect < 20000 ? 1e-3 : 2e-2)) << "type " << c.type;
  }
}

TEST(CalibrateTest, FirstSamplesOfThe400HzSine) {
  const auto x = Generate(3, 0.0f, 192000.0f, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[i], std::sin(2 * M_PI * 400.0 / 192000.0 * (i + 1)) * 32767.0, 0.05);
  }
}

TEST(CalibrateTest, SoftSquareAtLowFrequencies) {
  // 100 Hz at 192 kHz: 1920 samples per period, quarter-sine edges 48 samples wide.
  const auto x = Generate(1, 100.0f, 192000.0f, 1920 * 3);
  EXPECT_NEAR(dsp_test::ZeroCrossingFrequency(x, 192000.0), 100.0, 0.01);
  const int period = 1920;
  const int base = period;  // second period; phase p = (i + 1) / 1920
  EXPECT_EQ(x[base + 480 - 1], 32767.0f);   // p = 0.25
  EXPECT_EQ(x[base + 1440 - 1], -32768.0f); // p = 0.75
  EXPECT_NEAR(x[base + 960 - 1], 0.0f, 100.0f); // p = 0.5, up to the phase's rounding
  // The edge follows the quarter sine.
  EXPECT_NEAR(x[base + 23], std::sin(M_PI / 2 * (24.0 / 1920) / 0.025) * 32767, 50.0);
}

TEST(CalibrateTest, BandLimitedSquareKeepsItsHarmonicsBelowHalfTheRate) {
  // 1000 Hz at 192 kHz: 96 harmonics fit; flat parts are full scale, the edges
  // are the tapered Fourier sum of the odd harmonics.
  const float fs = 192000.0f;
  const int n = 192000;
  const auto x = Generate(1, 1000.0f, fs, n);
  EXPECT_NEAR(dsp_test::ZeroCrossingFrequency(x, fs), 1000.0, 0.05);
  int flat = 0;
  for (float v : x) flat += std::fabs(v) == 32767.0f;
  EXPECT_GT(flat, n / 3);
  // Spectrum: odd harmonics near 4/(pi k), no even harmonics.
  const double h1 = std::abs(dsp_test::Dft(x.data(), n, 1000.0 / fs)) / (n / 2.0) / 32767.0;
  const double h2 = std::abs(dsp_test::Dft(x.data(), n, 2000.0 / fs)) / (n / 2.0) / 32767.0;
  const double h3 = std::abs(dsp_test::Dft(x.data(), n, 3000.0 / fs)) / (n / 2.0) / 32767.0;
  EXPECT_NEAR(h1, 4 / M_PI, 0.05);
  EXPECT_NEAR(h3, 4 / (3 * M_PI), 0.03);
  EXPECT_LT(h2, 1e-3);
}

TEST(CalibrateTest, HardSquareAtAVeryLowRate) {
  const auto x = Generate(2, 1.0f, 44100.0f, 44100);
  for (float v : x) ASSERT_TRUE(v == 32767.0f || v == -32767.0f) << v;
  EXPECT_EQ(x[100], 32767.0f);
  EXPECT_EQ(x[30000], -32767.0f);
}

TEST(CalibrateTest, SawtoothWithPause) {
  const float fs = 192000.0f;
  const int period = 1920;  // 100 Hz
  const auto x = Generate(9, 100.0f, fs, period * 2);
  // The first tenth of every period is silent.
  for (int i = period; i < period + period / 10 - 1; ++i) ASSERT_EQ(x[i], 0.0f) << i;
  // Then a linear rise 1.0280299 * 2 * 32767 * u (u = (p - 0.1) / 0.9).
  for (int i : {period + 400, period + 600}) {
    const double p = (i + 1.0) / period - 1.0;
    const double u = (p - 0.1) / 0.9;
    EXPECT_NEAR(x[i], 1.0280299 * 2 * 32767 * u, 5.0) << i;
  }
  // Near u = 0.5 it bends back to 0 and falls smoothly; no sample jumps by
  // more than a few percent of full scale.
  for (int i = period + 1; i < 2 * period; ++i) ASSERT_LT(std::fabs(x[i] - x[i - 1]), 0.1f * 32767) << i;
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  EXPECT_LE(*hi, 32767.0f);
  EXPECT_GE(*lo, -32767.0f);
  // With both peaks at 1.0 the flat-bottom type is the same signal.
  EXPECT_EQ(Generate(10, 100.0f, fs, period * 2), x);
}

TEST(CalibrateTest, SweepsTurnAtTheirBounds) {
  ToneParams params;
  params.signalType = 11;
  Calibrate c(&params);
  const float fs = 192000.0f;
  c.NextSample(fs);
  EXPECT_EQ(c.sweepFrequency, 400.0f);  // the first sample stays at 400 Hz
  EXPECT_EQ(c.sweepFactor, 1.0f + 0.5f / fs);
  float highest = 0, lowest = 1e9;
  bool turnedDown = false, turnedUp = false;
  for (int i = 0; i < 192000 * 40 && !(turnedDown && turnedUp); ++i) {
    const float before = c.sweepFactor;
    c.NextSample(fs);
    highest = std::max(highest, c.sweepFrequency);
    if (turnedDown) lowest = std::min(lowest, c.sweepFrequency);
    if (before > 1.0f && c.sweepFactor < 1.0f) {
      turnedDown = true;
      EXPECT_GT(c.sweepFrequency, 60000.0f);
      EXPECT_LT(c.sweepFrequency, 60100.0f);
    }
    if (turnedDown && before < 1.0f && c.sweepFactor > 1.0f) {
      turnedUp = true;
      EXPECT_LT(c.sweepFrequency, 30.0f);
    }
  }
  EXPECT_TRUE(turnedDown);
  EXPECT_TRUE(turnedUp);
  EXPECT_GT(lowest, 25.0f);
  // (s + 512) grows by about e^0.5 per second.
  ToneParams p2;
  p2.signalType = 11;
  Calibrate d(&p2);
  for (int i = 0; i < 192000; ++i) d.NextSample(fs);
  EXPECT_NEAR((d.sweepFrequency + 512.0) / 912.0, std::exp(0.5), 0.01);
}

TEST(CalibrateTest, PhaseOfExactlyOneStays) {
  ToneParams params;
  params.signalType = 0;
  params.frequency = 48000.0f;
  Calibrate c(&params);
  c.phase = 0.75f;
  const float v = c.NextSample(192000.0f);  // 0.75 + 0.25 = 1.0, no wrap
  EXPECT_EQ(c.phase, 1.0f);
  EXPECT_NEAR(v, 0.0f, 0.1f);
}

TEST(CalibrateTest, NonFiniteFrequencyNeverSticksInThePhase) {
  ToneParams params;
  params.signalType = 0;
  params.frequency = std::numeric_limits<float>::quiet_NaN();
  Calibrate c(&params);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c.NextSample(192000.0f), 0.0f);
  EXPECT_TRUE(std::isfinite(c.phase));
  EXPECT_GT(c.nonFiniteRestarts, 0u);
  params.frequency = 1000.0f;  // a usable setting brings the tone back at once
  const auto x = Generate(0, 1000.0f, 192000.0f, 19200, &c);
  EXPECT_NEAR(dsp_test::ZeroCrossingFrequency(x, 192000.0), 1000.0, 0.05);
}

}  // namespace
