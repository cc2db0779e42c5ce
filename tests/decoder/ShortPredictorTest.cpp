// The predictors of the quad channel (order 3 over 32 samples for stream
// version 3, order 5 over 64 for versions 1 and 2) and the legacy predictor
// of version 0: windows, tapers, edge cases, and agreement with an
// independent Levinson solve of the same autocorrelation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "decoder/synthesis/LegacyPredictor.h"
#include "decoder/synthesis/ShortPredictors.h"
#include "decoder/synthesis/TaperTable.h"
#include "tests/decoder/LevinsonReference.h"

namespace {

using levinson_reference::Lags;
using levinson_reference::Solve;

// --- Order 3 over 32 samples (version 3) -------------------------------------------

TEST(ShortPredictor, EmptyAndFreshlyResetHistoriesGiveZeroCoefficients) {
  for (uint32_t fill : {0u, 1u, 4u}) {
    ShortPredictor p;
    ChannelHistory h;
    h.fill = fill;
    h.pos = fill;
    if (fill == 1) h.samples[0] = 0.8f;
    p.Update(h);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(p.Order3()[k], 0.0f) << fill;
    if (fill == 1) {
      // The one sample sits in slot 31 and takes both end factors.
      EXPECT_EQ(p.window[3 + 31], (0.8f * kFloatTaperTable[4][0]) * kFloatTaperTable[4][31]);
    }
  }
}

TEST(ShortPredictor, FullWindowTapersOnceAtEachEndAndFollowsALevinsonSolve) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  ChannelHistory h;
  for (int k = 0; k < 32; ++k) h.samples[k] = 0.6f * std::sin(0.3f * k) + 0.05f * u(rng);
  h.pos = 7;
  h.fill = 1000;
  ShortPredictor p;
  p.Update(h);
  const float* w = p.window + 3;
  for (int j = 0; j < 32; ++j) {
    const float sample = h.samples[(7 + j) % 32];
    const float weight = j < 4 ? kFloatTaperTable[4][j] : (j >= 28 ? kFloatTaperTable[4][j] : 1.0f);
    EXPECT_EQ(w[j], sample * weight) << j;
  }
  const std::vector<long double> a = Solve(Lags(w, 32, 4), 3);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(p.Order3()[k], static_cast<double>(a[k]), 1e-4);
  // The same history twice gives the same bits.
  const float first[3] = {p.Order3()[1], p.Order3()[2], p.Order3()[3]};
  p.Update(h);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(p.Order3()[k], first[k - 1]);
}

// --- Order 5 over 64 samples (versions 1 and 2) ---------------------------------

TEST(LpcPredictor5, TaperRowAndWindowFollowTheSamplesPresent) {
  const struct {
    uint32_t d;
    int row;
  } rows[] = {{0, 11}, {5, 11}, {6, 3}, {7, 3}, {10, 5}, {21, 10}, {22, 11}, {64, 11}, {1000, 11}};
  for (const auto& c : rows) EXPECT_EQ((LpcPredictor<5, 64>::TaperRowFor(c.d)), c.row) << c.d;

  SampleHistory h;
  for (int k = 0; k < 64; ++k) h.samples[k] = k + 1;
  h.pos = 10;
  LpcPredictor<5, 64> p;
  const double* W = p.window + 5;
  // Ten samples: a full 10-point Hamming window, rising half on W[54..58].
  h.fill = 10;
  p.Update(h);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(W[54 + k], h.samples[k] * kDoubleTaperTable[5][k]);
    EXPECT_EQ(W[59 + k], h.samples[5 + k] * kDoubleTaperTable[5][27 + k]);
  }
  // Seven samples: row 3, the middle one keeps weight 1.
  h.pos = 7;
  h.fill = 7;
  p.Update(h);
  EXPECT_EQ(W[60], h.samples[3]);
  // A full window: the first and last 11 tapered, the rest untouched.
  h.pos = 3;
  h.fill = 500;
  p.Update(h);
  EXPECT_EQ(W[0], h.samples[3] * kDoubleTaperTable[11][0]);
  EXPECT_EQ(W[11], h.samples[14]);
  EXPECT_EQ(W[52], h.samples[(3 + 52) % 64]);
  EXPECT_EQ(W[63], h.samples[2] * kDoubleTaperTable[11][31]);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(p.window[k], 0.0);
}

TEST(LpcPredictor5, ResetHistoryGivesZeroAndFullHistoryFollowsALevinsonSolve) {
  SampleHistory h;
  h.pos = 6;
  h.fill = 6;
  LpcPredictor<5, 64> p;
  p.Update(h);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(p.Order5()[k], 0.0);

  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (int k = 0; k < 64; ++k) h.samples[k] = 0.5 * std::sin(0.2 * k) + 0.3 * std::sin(1.1 * k) + noise(rng);
  h.pos = 0;
  h.fill = 64;
  p.Update(h);
  const std::vector<long double> a = Solve(Lags(p.window + 5, 64, 6), 5);
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(p.Order5()[k], static_cast<double>(a[k]), 1e-9);
}

// --- Legacy predictor (version 0) ----------------------------------------------------

TEST(LegacyPredictor, WindowsAreTheStoredValuesToTheBit) {
  const double stored[16] = {0.08695652173913043, 0.12642491252525995, 0.2380056122074956,  0.40240529503511346,
                             0.5911977976236654,  0.7717391576455986,  0.9128121370854585,  0.9900239161823106,
                             0.9900238889714945,  0.9128120826638263,  0.7717390896185584,  0.5911977193925692,
                             0.40240522700807324, 0.23800553057504736, 0.12642485810362775, 0.08695652173913043};
  LegacyPredictor<16> p16;
  LegacyPredictor<6> p6;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p16.window.window[k], stored[k]) << k;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p6.window.window[k], stored[3 * k]) << k;
  EXPECT_EQ(p16.window.inverseSize, 0.0625);
  EXPECT_EQ(p6.window.inverseSize, 0.16666666666666666);
  for (int p = 0; p < 16; ++p)
    for (int m = 0; m < 16; ++m) EXPECT_EQ(p16.coefficients[p][m], 0.0);
}

TEST(LegacyPredictor, EdgeCasesOfTheHistory) {
  LegacyPredictor<16> p;
  SampleHistory h;
  EXPECT_EQ(p.PredictNext(h), 0.0);  // all zeros: order 0
  h.samples[4] = 0.9;                // a single non-zero sample: all errors tie
  EXPECT_EQ(p.PredictNext(h), 0.0);
  // Slot 0 of every row stays zero after any number of predictions.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 200; ++i) {
    const double v = p.PredictNext(h);
    EXPECT_LE(std::fabs(v), 1.5);
    h.samples[h.pos] = 0.5 * v + 0.5 * u(rng);
    h.pos = (h.pos + 1) % 16;
  }
  for (int row = 0; row < 16; ++row) EXPECT_EQ(p.coefficients[row][0], 0.0);
  // The limit on both sides.
  SampleHistory ramp;
  for (int k = 0; k < 16; ++k) ramp.samples[k] = 1.4 + 0.01 * k;
  EXPECT_EQ(p.PredictNext(ramp), 1.5);
  for (int k = 0; k < 16; ++k) ramp.samples[k] = -ramp.samples[k];
  EXPECT_EQ(p.PredictNext(ramp), -1.5);
  // A non-number in the history makes every error a non-number, which never
  // becomes the least: order 0 is chosen and the prediction is 0.
  ramp.samples[15] = std::nan("");
  EXPECT_EQ(p.PredictNext(ramp), 0.0);
}

TEST(LegacyPredictor, MatchesALevinsonSolveOfTheSameAutocorrelation) {
  std::mt19937 rng(8);
  std::normal_distribution<double> noise(0.0, 0.01);
  LegacyPredictor<16> p;
  for (int trial = 0; trial < 20; ++trial) {
    SampleHistory h;
    const double f = 0.1 + 0.05 * trial;
    for (int k = 0; k < 16; ++k) h.samples[k] = 0.3 * std::sin(f * k) + 0.2 * std::sin(2.3 * f * k + 0.5) + noise(rng);
    h.pos = static_cast<uint32_t>(trial % 16);
    const double predicted = p.PredictNext(h);
    // The same windowed, scaled autocorrelation, solved exactly.
    long double frame[16];
    for (int k = 0; k < 16; ++k) frame[k] = h.samples[(h.pos + k) % 16] * p.window.window[k];
    std::vector<long double> r(16, 0.0L);
    for (int L = 0; L < 16; ++L)
      for (int i = 0; i + L < 16; ++i) r[L] += frame[i] * frame[i + L] / 16.0L;
    // The order of least error, taken from the predictor, solved exactly.
    int order = 0;
    for (int q = 1; q < 16; ++q)
      if (p.error[order] > p.error[q]) order = q;
    const std::vector<long double> a = Solve(r, order);
    long double expected = 0.0L;
    for (int m = 1; m <= order; ++m) expected += a[m] * h.samples[(h.pos + 16 - m) % 16];
    expected = std::fmax(-1.5L, std::fmin(1.5L, expected));
    EXPECT_NEAR(predicted, static_cast<double>(expected), 1e-6 * (1.0 + std::fabs(static_cast<double>(expected))))
        << trial;
    // Rotating the history changes which sample is the oldest.
    SampleHistory rotated = h;
    rotated.pos = (h.pos + 3) % 16;
    EXPECT_NE(p.PredictNext(rotated), predicted);
    // Scaling the history scales the prediction (below the limit).
    SampleHistory scaled = h;
    for (double& s : scaled.samples) s *= 0.5;
    EXPECT_NEAR(p.PredictNext(scaled), 0.5 * predicted, 1e-12);
  }
}

TEST(LegacyPredictor, OrderSixOnTheQuadRing) {
  LegacyPredictor<6> p;
  SampleHistory h;
  EXPECT_EQ(p.PredictNext(h), 0.0);
  for (int k = 0; k < 6; ++k) h.samples[k] = 0.5 * std::cos(0.7 * k);
  h.pos = 2;
  const double v = p.PredictNext(h);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_LE(std::fabs(v), 1.5);
  // The prediction reads slots modulo 6 only.
  SampleHistory far = h;
  far.samples[6] = 100.0;
  EXPECT_EQ(p.PredictNext(far), v);
}

}  // namespace
