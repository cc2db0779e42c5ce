// The monitoring path against the composite modulator that makes what goes
// on air: decoded planes in, the composite out of the modulator, left and
// right out of the demodulator and the player.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "composite/MPXModulator.h"
#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringPlayer.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "tests/output/monitoring/MonitoringTestSupport.h"

namespace {

using monitoring_test::Amplitude;
using monitoring_test::Decibels;
using monitoring_test::Demodulate;
using monitoring_test::Outputs;
using monitoring_test::Signal;
using monitoring_test::Silence;
using monitoring_test::Tone;

// Runs the modulator of block size N over `seconds` of decoded left and right
// planes in playout blocks, as the playout thread does, and hands each block
// it finishes to `consume` (samples, count, restarted).
template <int N, typename Consume>
void Modulate(TravoxInstanceConfig& config, const Signal& left, const Signal& right, double seconds,
              Consume consume) {
  platform::FakeClock clock;
  auto m = MPXModulator<N>::Create(&config, clock);
  ASSERT_TRUE(m);
  m->pilotOn = true;
  const double rate = config.sampleRate;
  const auto frame = static_cast<uint32_t>(config.blockLength);
  // The planes carry the audio scaled down by the rate's plane gain.
  const float planeGain = m->planeGain;
  std::vector<std::vector<float>> planes(5, std::vector<float>(frame, 0.0f));
  const float* planePointers[5];
  for (int k = 0; k < 5; ++k) planePointers[k] = planes[k].data();
  std::vector<float> mpx(8192), phase(8192), rds(frame, 0.0f);
  const auto frames = static_cast<int>(seconds * rate / frame);
  for (int j = 0; j < frames; ++j) {
    const uint64_t ts = static_cast<uint64_t>(j) * frame;
    for (uint32_t i = 0; i < frame; ++i) {
      const double t = static_cast<double>(ts + i) / rate;
      planes[0][i] = static_cast<float>(left(t) / planeGain);
      planes[1][i] = static_cast<float>(right(t) / planeGain);
    }
    const double streamPhase = std::fmod(0.3 + static_cast<double>(ts + frame) * 19000.0 / rate, 1.0);
    m->AddFrame(ts, planePointers, frame, streamPhase, ts + frame, 1.0f, 1.0f);
    m->CatchUp(rds.data(), frame, ts, 1.0f, 1.0f);
    uint64_t at = 0;
    while (uint32_t got = m->ReadOutput(mpx.data(), phase.data(), &at, 8192)) {
      consume(mpx.data(), got, m->TakeResetFlag());
    }
    clock.AdvanceNs(static_cast<int64_t>(frame * 1e9 / rate));
  }
}

// The whole composite the modulator makes.
template <int N>
std::vector<float> Modulated(TravoxInstanceConfig& config, const Signal& left, const Signal& right, double seconds) {
  std::vector<float> mpx;
  Modulate<N>(config, left, right, seconds, [&](const float* x, uint32_t n, bool) { mpx.insert(mpx.end(), x, x + n); });
  return mpx;
}

class MonitoringRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::InitFftTable()); }

  // The modulator's composite demodulated by a fresh demodulator.
  template <int N>
  Outputs RoundTrip(uint32_t rate, const Signal& left, const Signal& right, double seconds, int32_t deemphasis = 0,
                    float startFrequency = 0.0f) {
    config_ = std::make_unique<TravoxInstanceConfig>(static_cast<int32_t>(rate), rate == 192000 ? 2040 : 1911);
    const std::vector<float> mpx = Modulated<N>(*config_, left, right, seconds);
    auto d = MonitoringDecoder::Create(config_.get());
    d->InitRateTables(rate);
    d->SetDeemphasis(deemphasis);
    if (startFrequency > 0.0f) d->pilotFrequency = startFrequency * 6.2831855f / static_cast<float>(rate);
    return Demodulate(*d, mpx);
  }
  std::unique_ptr<TravoxInstanceConfig> config_;
};

// A tone on one side comes out on that side only, far apart from the other, with
// both modulator block sizes and at both rates. One case a test: each is
// seconds of a core's work in a sanitizer build, and the whole table in one
// test outlasted the test's time limit on a loaded machine.
struct OneSidedCase {
  uint32_t rate;
  bool leftSide;
  bool longBlocks;
};

class OneSidedToneTest : public MonitoringRoundTripTest, public ::testing::WithParamInterface<OneSidedCase> {};

TEST_P(OneSidedToneTest, OneSidedTonesStaySeparated) {
  const auto [rate, leftSide, longBlocks] = GetParam();
  const Signal tone = Tone(1000, 0.4);
  const Signal& l = leftSide ? tone : Silence();
  const Signal& r = leftSide ? Silence() : tone;
  const Outputs out = longBlocks ? RoundTrip<8192>(rate, l, r, 1.7) : RoundTrip<1024>(rate, l, r, 1.7);
  const std::size_t from = rate / 2, count = rate;
  const double wanted = Amplitude(leftSide ? out.left : out.right, 1000, rate, from, count);
  const double other = Amplitude(leftSide ? out.right : out.left, 1000, rate, from, count);
  EXPECT_NEAR(wanted, 0.4, 0.4 * 0.02);
  EXPECT_GE(Decibels(wanted / other), 60.0);  // at least 40 dB are asked; the chain gives about 120
}

std::vector<OneSidedCase> OneSidedCases() {
  std::vector<OneSidedCase> cases;
  for (uint32_t rate : {192000u, 176400u}) {
    for (bool leftSide : {true, false}) {
      for (bool longBlocks : {false, true}) cases.push_back({rate, leftSide, longBlocks});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MonitoringRoundTripTest, OneSidedToneTest, ::testing::ValuesIn(OneSidedCases()),
                         [](const ::testing::TestParamInfo<OneSidedCase>& info) {
                           return "Rate" + std::to_string(info.param.rate) + (info.param.leftSide ? "Left" : "Right") +
                                  (info.param.longBlocks ? "BlocksA" : "BlocksB");
                         });

// The loop pulls in to the modulator's pilot from either end of its range.
TEST_F(MonitoringRoundTripTest, PilotLoopLocksFromEitherLimit) {
  for (float start : {18800.0f, 19200.0f}) {
    SCOPED_TRACE(start);
    const Outputs out = RoundTrip<1024>(192000, Tone(1000, 0.4), Silence(), 1.7, 0, start);
    const std::size_t from = 96000, count = 192000;
    EXPECT_NEAR(Amplitude(out.left, 1000, 192000, from, count), 0.4, 0.008);
    EXPECT_GE(Decibels(Amplitude(out.left, 1000, 192000, from, count) /
                       Amplitude(out.right, 1000, 192000, from, count)),
              40.0);
    // The predicted phase follows the modulator's pilot at 19 kHz.
    for (std::size_t n = from; n < from + 1000; ++n) {
      double step = out.pilot[n + 1] - out.pilot[n];
      step -= std::floor(step);
      ASSERT_NEAR(step, 19000.0 / 192000, 1e-3) << n;
    }
  }
}

// The listening de-emphasis against 1 / sqrt(1 + (2 pi f tau)^2), and
// against the modulator's own pre-emphasis of the same time constant, which
// it undoes.
TEST_F(MonitoringRoundTripTest, DeemphasisAgainstTheFirstOrderCurve) {
  const double tones[] = {1000, 4000, 9000, 14000};
  auto mix = [&](double t) {
    double v = 0;
    for (double hz : tones) v += 0.05 * std::sin(2 * M_PI * hz * t + hz * 1e-3);
    return v;
  };
  const Outputs flat = RoundTrip<1024>(192000, mix, mix, 1.5);
  for (int mode : {1, 2}) {
    const double tau = mode == 1 ? 50e-6 : 75e-6;
    const Outputs out = RoundTrip<1024>(192000, mix, mix, 1.5, mode);
    for (double hz : tones) {
      const double ratio = Amplitude(out.left, hz, 192000, 48000, 192000) /
                           Amplitude(flat.left, hz, 192000, 48000, 192000);
      EXPECT_NEAR(Decibels(ratio), Decibels(1 / std::hypot(1.0, 2 * M_PI * hz * tau)), 0.05) << mode << " " << hz;
    }
  }
  // Pre-emphasis at the modulator, de-emphasis at the monitor: flat again.
  config_ = std::make_unique<TravoxInstanceConfig>(192000, 2040);
  config_->settings.switches[kSwitchEmphasis] = 1;
  config_->settings.emphasisTimeConstant = 50.0f;
  const std::vector<float> mpx = Modulated<1024>(*config_, mix, mix, 1.5);
  auto d = MonitoringDecoder::Create(config_.get());
  d->InitRateTables(192000);
  d->SetDeemphasis(1);
  const Outputs back = Demodulate(*d, mpx);
  for (double hz : tones) {
    const double ratio =
        Amplitude(back.left, hz, 192000, 48000, 192000) / Amplitude(flat.left, hz, 192000, 48000, 192000);
    EXPECT_NEAR(Decibels(ratio), 0.0, 0.2) << hz;
  }
}

// The player fed as the playout thread feeds it: in difference mode a signal
// with left equal to right plays as silence, a one-sided one at half level.
TEST_F(MonitoringRoundTripTest, PlayerDifferenceMode) {
  for (bool mono : {true, false}) {
    SCOPED_TRACE(mono);
    config_ = std::make_unique<TravoxInstanceConfig>(192000, 2040);
    config_->settings.delay = 0.05f;
    config_->signal.monitoringDifference = 1;
    auto player = MonitoringPlayer::Create(config_.get(), 192000, 2);
    ASSERT_NE(player, nullptr);
    std::vector<float> played, out(2 * 8192);
    bool first = true;
    Modulate<1024>(*config_, Tone(1000, 0.4), mono ? Tone(1000, 0.4) : Silence(), 1.2,
                   [&](const float* x, uint32_t n, bool restarted) {
                     player->Feed(x, n, restarted || first);
                     first = false;
                     player->OnAudio(nullptr, out.data(), n);
                     played.insert(played.end(), out.begin(), out.begin() + 2 * n);
                   });
    std::vector<float> left(played.size() / 2), right(played.size() / 2);
    for (std::size_t j = 0; j < left.size(); ++j) {
      left[j] = played[2 * j];
      right[j] = played[2 * j + 1];
    }
    ASSERT_GT(left.size(), 48000u + 160000u);
    const double l = Amplitude(left, 1000, 192000, 48000, 96000);
    const double r = Amplitude(right, 1000, 192000, 48000, 96000);
    if (mono) {
      EXPECT_LT(l, 0.4 * 0.01);  // 40 dB below the programme
      EXPECT_LT(r, 0.4 * 0.01);
    } else {
      EXPECT_NEAR(l, 0.2, 0.004);
      EXPECT_NEAR(r, 0.2, 0.004);
    }
  }
}

}  // namespace
