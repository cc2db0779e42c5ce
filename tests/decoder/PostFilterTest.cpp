// The adaptive post-filter of decoded blocks: sanitising of its state,
// unity gain from a fresh state, the non-number case, and that nothing
// non-finite survives into the next block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "decoder/synthesis/AdaptivePostFilter.h"

namespace {

TEST(AdaptivePostFilter, SanitisesItsStateEvenForAnEmptyBlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float in, out;
  } cases[] = {{5e27f, 0.0f}, {4e27f, 0.0f}, {nan, 0.0f}, {-3.95e27f, -3.9e27f}, {3.95e27f, 3.95e27f},
               {-5e27f, 0.0f}, {0.25f, 0.25f}};
  for (const auto& c : cases) {
    AdaptivePostFilter f;
    f.previousInput = c.in;
    f.highEnvelope = c.in;
    f.bandEnvelope = c.in;
    f.highPassInput = c.in;
    f.highPassOutput = c.in;
    f.bandInputs[2] = c.in;
    f.bandOutputs[1] = c.in;
    f.ringPosition = 2;
    float sample = 0.5f;
    const bool nonFinite = f.Process(&sample, 0);
    EXPECT_EQ(sample, 0.5f);
    EXPECT_EQ(nonFinite, std::isnan(c.in));
    EXPECT_EQ(f.previousInput, c.out) << c.in;
    EXPECT_EQ(f.highEnvelope, c.out);
    EXPECT_EQ(f.bandEnvelope, c.out);
    EXPECT_EQ(f.highPassInput, static_cast<double>(c.out));
    EXPECT_EQ(f.highPassOutput, static_cast<double>(c.out));
    EXPECT_EQ(f.bandInputs[2], static_cast<double>(c.out));
    EXPECT_EQ(f.bandOutputs[1], static_cast<double>(c.out));
    EXPECT_EQ(f.ringPosition, 2);
  }
}

TEST(AdaptivePostFilter, PassesAQuietSignalWithUnityGain) {
  // From a zero state the gain stays 1 until c1 * A / max(B, 0.001) reaches 1:
  // each output is then (x - P) + P, the first one exactly x.
  AdaptivePostFilter f;
  std::vector<float> block(64);
  for (size_t i = 0; i < block.size(); ++i) block[i] = 0.01f * std::sin(0.002f * static_cast<float>(i + 1));
  const std::vector<float> input = block;
  f.Process(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(block[0], input[0]);
  for (size_t i = 1; i < block.size(); ++i) EXPECT_NEAR(block[i], input[i], 1e-7f);
}

TEST(AdaptivePostFilter, GainStaysBetweenOneAndItsLimit) {
  // A loud high-frequency signal drives the high-pass envelope up: steps are
  // stretched, but never by more than 3.025.
  AdaptivePostFilter f;
  std::vector<float> block(4000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 == 0) ? 0.8f : -0.8f;
  const std::vector<float> input = block;
  f.Process(block.data(), static_cast<uint32_t>(block.size()));
  for (size_t i = 1; i < block.size(); ++i) {
    const float step = input[i] - input[i - 1];
    const float out = block[i] - input[i - 1];
    EXPECT_LE(std::fabs(out), std::fabs(step) * 3.03f) << i;
    EXPECT_GE(std::fabs(out), std::fabs(step) * 0.999f) << i;
  }
  EXPECT_GT(std::fabs(block.back() - input[input.size() - 2]), 1.5f * 1.6f);
}

TEST(AdaptivePostFilter, ANonNumberSampleLastsTwoSamplesAndNotIntoTheNextBlock) {
  AdaptivePostFilter f;
  std::vector<float> block(40, 0.2f);
  block[10] = std::numeric_limits<float>::quiet_NaN();
  f.Process(block.data(), static_cast<uint32_t>(block.size()));
  for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(std::isnan(block[i]), i == 10 || i == 11) << i;
  EXPECT_EQ(f.highEnvelope, 1.0f);
  EXPECT_EQ(f.bandEnvelope, 1.0f);
  // The next block starts from a sanitised state: its output is finite and
  // the band-pass rings no longer hold a non-number.
  std::vector<float> next(40, 0.2f);
  EXPECT_TRUE(f.Process(next.data(), static_cast<uint32_t>(next.size())));
  for (float v : next) EXPECT_TRUE(std::isfinite(v));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::isfinite(f.bandInputs[i]));
    EXPECT_TRUE(std::isfinite(f.bandOutputs[i]));
  }
  EXPECT_FALSE(f.Process(next.data(), 0));
}

}  // namespace
