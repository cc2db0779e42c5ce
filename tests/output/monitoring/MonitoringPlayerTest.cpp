#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringPlayer.h"
#include "platform/Fft.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"

namespace {

using monitoring_test::Composite;
using monitoring_test::Demodulate;
using monitoring_test::Outputs;
using monitoring_test::Tone;

constexpr uint32_t kBlock = 2040;  // one playout block at 192 kHz

class MonitoringPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::InitFftTable());
    config_ = std::make_unique<TravoxInstanceConfig>(192000, 2040);
    config_->settings.delay = 0.05f;  // a line of 19,200 frames, played 9,600 behind
  }
  std::unique_ptr<MonitoringPlayer> Make(uint32_t streamRate = 192000) {
    auto p = MonitoringPlayer::Create(config_.get(), streamRate, 2);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // Feeds the composite block by block as the playout thread does (reset on
  // the first) and pulls as many stereo frames through the callback.
  static std::vector<float> Play(MonitoringPlayer& p, const std::vector<float>& mpx, uint32_t pull = kBlock) {
    std::vector<float> played;
    std::vector<float> out(2 * pull);
    for (std::size_t at = 0; at + kBlock <= mpx.size(); at += kBlock) {
      p.Feed(mpx.data() + at, kBlock, at == 0);
      EXPECT_EQ(p.OnAudio(nullptr, out.data(), pull), -1);
      played.insert(played.end(), out.begin(), out.end());
    }
    return played;
  }
  // What the demodulator gives for the same composite, straight.
  Outputs Reference(const std::vector<float>& mpx) {
    auto d = MonitoringDecoder::Create(config_.get());
    d->InitRateTables(192000);
    return Demodulate(*d, mpx);
  }
  std::unique_ptr<TravoxInstanceConfig> config_;
};

TEST_F(MonitoringPlayerTest, LineLengthFollowsTheOutputDelay) {
  struct Case {
    float delay;
    uint32_t rate, span;
  };
  const Case cases[] = {
      {1.0f, 192000, 384000},   {14.0f, 192000, 2880000}, {7.5f, 192000, 2880000},
      {8.0f, 176400, 2822400},  {8.2f, 176400, 2880000},  {0.022f, 192000, 8448},
      {1e-6f, 192000, 1},       {-1.0f, 192000, 1},       {std::numeric_limits<float>::quiet_NaN(), 192000, 1},
  };
  auto p = Make();
  auto q = Make(176400);
  for (const Case& c : cases) {
    config_->settings.delay = c.delay;
    EXPECT_EQ((c.rate == 192000 ? p : q)->SpanFrames(), c.span) << c.delay;
  }
  // Built one second of silence ahead of the reader; a reset puts the writer
  // one output delay ahead of wherever the reader is.
  EXPECT_EQ(p->ringReadCount, 0u);
  EXPECT_EQ(p->ringWriteCount, 192000u);
  config_->settings.delay = 1.0f;
  p->ringReadCount = 5000;
  p->Feed(nullptr, 0, true);
  EXPECT_EQ(p->ringWriteCount, 5000u + 192000u);
  EXPECT_EQ(p->decoder->sampleRate, 192000u);
}

// The demodulated stereo signal comes out of the callback one output delay
// after it went in (the resampler holds the line at that fill, so the frames
// stay aligned to a small fraction of a sample), the taken slots cleared
// behind the reader.
TEST_F(MonitoringPlayerTest, PlaysTheDemodulatedSignalOneDelayLater) {
  auto p = Make();
  Composite c;
  c.left = Tone(1000, 0.5);
  c.right = Tone(3000, 0.3, 1.0);
  const std::vector<float> mpx = c.Make(192000 / 2);
  const Outputs ref = Reference(mpx);
  const std::vector<float> played = Play(*p, mpx);
  const std::size_t delay = 9600;
  ASSERT_GT(played.size() / 2, delay + 40000);
  // A shift of one sample would be an error of up to 0.016 on the 1 kHz tone.
  for (std::size_t j = 0; j < played.size() / 2; ++j) {
    const float wantLeft = j < delay ? 0.0f : ref.left[j - delay];
    const float wantRight = j < delay ? 0.0f : ref.right[j - delay];
    ASSERT_NEAR(played[2 * j], wantLeft, 5e-4) << j;
    ASSERT_NEAR(played[2 * j + 1], wantRight, 5e-4) << j;
  }
  const uint64_t read = p->ringReadCount;
  const uint32_t span = p->SpanFrames();
  for (uint64_t k = read - 4000; k < read; ++k) {
    ASSERT_EQ(p->delayRing[2 * (k % span)].load(), 0.0f);
    ASSERT_EQ(p->delayRing[2 * (k % span) + 1].load(), 0.0f);
  }
}

TEST_F(MonitoringPlayerTest, VolumeAndDifference) {
  struct Case {
    const char* name;
    float volume;
    bool difference, mono;
    double gain;  // the volume in effect
  };
  const Case cases[] = {
      {"unity", 1.0f, false, false, 1.0},
      {"half", 0.5f, false, false, 0.5},
      {"above one plays at unity", 1.5f, false, false, 1.0},
      {"zero", 0.0f, false, false, 0.0},
      {"negative", -1.0f, false, false, 0.0},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), false, false, 0.0},
      {"difference of left only", 0.5f, true, false, 0.5},
      {"difference of mono is silence", 1.0f, true, true, 1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    config_->settings.demodulatedVolume = k.volume;
    config_->signal.monitoringDifference = k.difference ? 1 : 0;
    auto p = Make();
    Composite c;
    c.left = Tone(1000, 0.5);
    c.right = k.mono ? c.left : Tone(3000, 0.2);
    const std::vector<float> mpx = c.Make(20 * kBlock);
    const Outputs ref = Reference(mpx);
    const std::vector<float> played = Play(*p, mpx);
    for (std::size_t j = 9600 + 4096; j < played.size() / 2; ++j) {
      const double l = ref.left[j - 9600], r = ref.right[j - 9600];
      const double wantLeft = k.gain * (k.difference ? (l - r) / 2 : l);
      const double wantRight = k.gain * (k.difference ? (l - r) / 2 : r);
      ASSERT_NEAR(played[2 * j], wantLeft, 5e-4) << j;
      ASSERT_NEAR(played[2 * j + 1], wantRight, 5e-4) << j;
    }
  }
}

// When the feed stops, the callback plays silence and takes nothing; when it
// goes on, playback continues where it stopped: leaving out the silent
// chunks, the played frames are the demodulated ones without a gap or jump
// (after the pause the resampler slows down a little to fill the line again,
// so only the frames right after it are compared).
TEST_F(MonitoringPlayerTest, UnderrunPlaysSilenceAndKeepsItsPlace) {
  auto p = Make();
  Composite c;
  c.left = Tone(1000, 0.5);
  const std::vector<float> mpx = c.Make(40 * kBlock);
  const Outputs ref = Reference(mpx);
  std::vector<float> out(2 * kBlock), sounding;
  std::size_t at = 0, beforePause = 0;
  int silent = 0;
  for (int step = 0; step < 60; ++step) {
    const bool feeding = step < 20 || step >= 40;  // the feed pauses for 20 blocks
    if (feeding && at + kBlock <= mpx.size()) {
      p->Feed(mpx.data() + at, kBlock, at == 0);
      at += kBlock;
    }
    const uint64_t before = p->ringReadCount;
    p->OnAudio(nullptr, out.data(), kBlock);
    if (p->ringReadCount == before) {
      if (silent++ == 0) beforePause = sounding.size() / 2;
      for (float v : out) ASSERT_EQ(v, 0.0f) << step;
    } else {
      sounding.insert(sounding.end(), out.begin(), out.end());
    }
  }
  EXPECT_GT(silent, 10);
  ASSERT_GT(sounding.size() / 2, beforePause + 500);
  for (std::size_t j = 9600; j < beforePause + 500; ++j) ASSERT_NEAR(sounding[2 * j], ref.left[j - 9600], 5e-4) << j;
}

TEST_F(MonitoringPlayerTest, DeemphasisGainsFollowTheSettingOnlyWhenItChanges) {
  auto p = Make();
  MonitoringDecoder& d = *p->decoder;
  config_->settings.deemphasis = 1;
  p->Feed(nullptr, 0, false);
  EXPECT_EQ(d.deemphasisMode, 1);
  EXPECT_NEAR(d.deemphasisWeights[320], 0.20758f, 1e-5);
  d.deemphasisWeights[5] = 42.0f;
  p->Feed(nullptr, 0, false);
  EXPECT_EQ(d.deemphasisWeights[5], 42.0f);  // same setting: not rebuilt
  config_->settings.deemphasis = 2;
  p->Feed(nullptr, 0, false);
  EXPECT_EQ(d.deemphasisMode, 2);
  EXPECT_NEAR(d.deemphasisWeights[320], 0.14008f, 1e-5);
  config_->settings.deemphasis = 3;  // anything else is "none"
  p->Feed(nullptr, 0, false);
  EXPECT_EQ(d.deemphasisMode, 0);
  EXPECT_EQ(d.deemphasisWeights[2048], 1.0f);
  d.deemphasisWeights[5] = 42.0f;
  config_->settings.deemphasis = 0;
  p->Feed(nullptr, 0, false);
  EXPECT_EQ(d.deemphasisWeights[5], 42.0f);
}

}  // namespace
