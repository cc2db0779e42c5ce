// The adaptive post-filter of decoded blocks: sanitising of its state,
// unity gain from a fresh state, the non-number case, and that nothing
// non-finite survives into the next block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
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

// Two filters run side by side give each filter's own Process to the bit:
// outputs and every field of the state, block after block, from states whose
// rings stand at different slots, for quiet and loud signals (the gain's
// branch both ways), empty and odd-length blocks, and a state or a sample
// that is not a number.
TEST(AdaptivePostFilter, APairRunTogetherGivesEachFiltersOwnResult) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    float amplitudeA, amplitudeB;  // of the random samples
    int ringA, ringB;
    float stateB;  // the previous input of filter b at the start
    int nanAt;     // a non-number sample of block 2 of channel a, or -1
  } cases[] = {
      {"quiet, rings apart", 0.01f, 0.02f, 0, 3, 0.0f, -1},
      {"loud and quiet", 0.9f, 0.001f, 2, 1, 0.0f, -1},
      {"both loud", 1.5f, 1.2f, 1, 1, 0.3f, -1},
      {"a non-number state", 0.5f, 0.5f, 3, 0, nan, -1},
      {"a non-number sample", 0.5f, 0.4f, 0, 2, 0.0f, 17},
  };
  const uint32_t lengths[] = {408, 0, 37, 1, 408, 1000};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    AdaptivePostFilter singleA, singleB;
    singleA.ringPosition = c.ringA;
    singleB.ringPosition = c.ringB;
    singleB.previousInput = c.stateB;
    AdaptivePostFilter pairA = singleA, pairB = singleB;
    int block = 0;
    for (uint32_t n : lengths) {
      std::vector<float> a(n + 1), b(n + 1);
      float phase = 0.0f;
      for (uint32_t i = 0; i < n; ++i) {
        // A tone with noise: the envelopes rise and fall, so that the gain
        // leaves 1 and comes back.
        phase += 0.05f + 0.002f * static_cast<float>(i % 300);
        a[i] = c.amplitudeA * (0.7f * std::sin(phase) + 0.3f * u(rng));
        b[i] = c.amplitudeB * (0.5f * std::sin(3.0f * phase) + 0.5f * u(rng));
      }
      if (block == 2 && c.nanAt >= 0) a[static_cast<size_t>(c.nanAt)] = nan;
      std::vector<float> pa = a, pb = b;
      // Both channels filter, whatever the first one returns.
      const bool singleAMetNan = singleA.Process(a.data(), n);
      const bool singleBMetNan = singleB.Process(b.data(), n);
      const bool single = singleAMetNan || singleBMetNan;
      const bool pair = AdaptivePostFilter::ProcessPair(pairA, pa.data(), pairB, pb.data(), n);
      ASSERT_EQ(single, pair) << block;
      ASSERT_EQ(0, std::memcmp(a.data(), pa.data(), a.size() * sizeof(float))) << block;
      ASSERT_EQ(0, std::memcmp(b.data(), pb.data(), b.size() * sizeof(float))) << block;
      for (const auto& [one, other] : {std::pair{&singleA, &pairA}, std::pair{&singleB, &pairB}}) {
        ASSERT_EQ(0, std::memcmp(&one->previousInput, &other->previousInput, sizeof(float))) << block;
        ASSERT_EQ(0, std::memcmp(&one->highEnvelope, &other->highEnvelope, sizeof(float))) << block;
        ASSERT_EQ(0, std::memcmp(&one->bandEnvelope, &other->bandEnvelope, sizeof(float))) << block;
        ASSERT_EQ(0, std::memcmp(&one->highPassInput, &other->highPassInput, sizeof(double))) << block;
        ASSERT_EQ(0, std::memcmp(&one->highPassOutput, &other->highPassOutput, sizeof(double))) << block;
        ASSERT_EQ(0, std::memcmp(one->bandInputs, other->bandInputs, sizeof(one->bandInputs))) << block;
        ASSERT_EQ(0, std::memcmp(one->bandOutputs, other->bandOutputs, sizeof(one->bandOutputs))) << block;
        ASSERT_EQ(one->ringPosition, other->ringPosition) << block;
      }
      ++block;
    }
  }
}

}  // namespace
