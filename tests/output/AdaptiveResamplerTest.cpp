// The adaptive resampler: interpolation quality at playback speeds just off
// nominal, the ratio law in closed loop against a drifting stream, and the
// rules of the speed step.
#include "output/AdaptiveResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/output/OutputTestSupport.h"

namespace {

using output_test::Instance;

constexpr uint32_t kRate = 192000;
constexpr uint32_t kChunk = 4096;

std::unique_ptr<SyncResampler> MakeResampler(TravoxInstanceConfig* config) {
  std::unique_ptr<SyncResampler> r(new SyncResampler(kRate, config));
  return r;
}

// A tone through the resampler at a fixed step, chunk by chunk as a callback
// does it; the output is compared with the tone at the exact fractional
// positions the read position passes. Returns the SNR in dB.
double ToneSnr(double ratio, double frequency) {
  Instance in;
  auto r = MakeResampler(&in.config);
  AdaptiveResampler control(*r, &in.config);
  r->BuildKernel();
  r->resample.advance = static_cast<float>(ratio);
  r->resample.tapStep = std::min(1.0f, 1.0f / static_cast<float>(ratio));
  const double step = static_cast<double>(r->resample.advance);

  uint64_t written = 0;
  double position = 0.0;  // of the next output sample, in input samples since the start
  double signal = 0.0, noise = 0.0;
  std::vector<float> input(8192), out(kChunk);
  for (int chunk = 0; chunk < 60; ++chunk) {
    double lead = static_cast<double>(r->resample.writePosition) - r->resample.readPosition - 6.0;
    if (lead < -16384.0) lead += 32768.0;
    const uint32_t need = static_cast<uint32_t>(std::trunc(kChunk * step - lead + 1.5));
    for (uint32_t i = 0; i < need; ++i) {
      input[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(written + i) / kRate));
    }
    control.Append(input.data(), need, 1);
    written += need;
    EXPECT_EQ(control.Produce(out.data(), kChunk, 1), kChunk);
    for (uint32_t i = 0; i < kChunk; ++i) {
      const double p = position + static_cast<double>(i) * step;
      const double want = 0.5 * std::sin(2.0 * M_PI * frequency * p / kRate);
      if (chunk >= 2) {  // past the zeros the ring starts with
        signal += want * want;
        noise += (out[i] - want) * (out[i] - want);
      }
    }
    position += static_cast<double>(kChunk) * step;
  }
  return 10.0 * std::log10(signal / noise);
}

TEST(AdaptiveResampler, TonesPassCleanlyJustOffNominalSpeed) {
  struct Case {
    double ratio;
    double frequency;
    double minSnr;
  };
  // The pilot and the audio band with 13 taps; the RDS subcarrier near a
  // third of the rate is the hardest case.
  for (const Case& c : {Case{1.0 + 1e-4, 1000.0, 75.0}, Case{1.0 - 1e-4, 1000.0, 75.0}, Case{1.0 + 1e-4, 19000.0, 60.0},
                        Case{1.0 - 1e-4, 19000.0, 60.0}, Case{1.0 - 1e-4, 57000.0, 35.0}, Case{1.0, 19000.0, 60.0}}) {
    const double snr = ToneSnr(c.ratio, c.frequency);
    EXPECT_GT(snr, c.minSnr) << c.ratio << " " << c.frequency;
  }
}

// The loop against a stream: a simulated buffer filled by the stream (every
// `burst` chunks, with what was sent meanwhile at once) and drained by the
// resampler's fetches, one control step per 4096-frame chunk, the wall clock
// moving with the audio.
struct Loop {
  double drift = 0.0;  // of the stream against the card
  bool speedsMeasured = false;
  double startFill = 1.0;  // what the buffer held when the first samples arrived, in Delays
  double seconds = 600.0;
  int burst = 1;
  bool monitoring = false;  // the monitoring player's law
};

struct LoopResult {
  double finalFill;  // in Delays: the mean level over the last minute
  double minSpeed;
  double maxSpeed;
  double finalSpeed;
};

LoopResult RunLoop(const Loop& loop) {
  platform::FakeClock clock;
  clock.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond);
  Instance in(kRate, clock);
  auto r = MakeResampler(&in.config);
  r->fastGain = loop.monitoring;
  AdaptiveResampler control(*r, &in.config, clock);
  const double n = kRate * 1.0;  // Delay 1 s
  double fill = loop.startFill * n + loop.burst * kChunk;
  double sent = 0.0;
  LoopResult result{0, 2.0, 0.0, 0};
  const double dt = static_cast<double>(kChunk) / kRate;
  const int chunks = static_cast<int>(loop.seconds / dt);
  double ticks = 0.0;
  double levels = 0.0;
  int lastMinute = 0;
  for (int k = 0; k < chunks; ++k) {
    const double packet = loop.speedsMeasured ? 1.0 + loop.drift : -1.0;
    const double card = loop.speedsMeasured ? 1.0 : -1.0;
    // The pilot-bound law's measure: the stream's clock against the
    // card's, and the level on the line of the stream's arrivals (what the
    // stream has sent, whether it has arrived yet or not, less what was
    // played).
    control.SetStreamLine(true, 1.0 + loop.drift, 0.0, fill + sent, false);
    const uint32_t need = control.AdjustSpeed(static_cast<uint32_t>(fill), static_cast<uint32_t>(2 * n), kChunk,
                                              packet, card, true);
    // The resampler's positions move as Append and Produce would move them.
    Resample<2>& rs = r->resample;
    rs.writePosition = static_cast<int32_t>((rs.writePosition + need) & Resample<2>::kRingMask);
    rs.readPosition = std::fmod(rs.readPosition + kChunk * static_cast<double>(rs.advance), 32768.0);
    if (k >= chunks - static_cast<int>(60.0 / dt)) {
      levels += fill - need / 2.0;
      ++lastMinute;
    }
    fill -= need;
    sent += kChunk * (1.0 + loop.drift);
    if ((k + 1) % loop.burst == 0) {
      fill += sent;
      sent = 0.0;
    }
    const double speed = in.config.playbackSpeed.load();
    if (k > 1) {
      result.minSpeed = std::min(result.minSpeed, speed);
      result.maxSpeed = std::max(result.maxSpeed, speed);
    }
    ticks += dt * platform::kTicksPerSecond;
    clock.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond + static_cast<int64_t>(ticks));
  }
  result.finalFill = levels / std::max(1, lastMinute) / n;
  result.finalSpeed = in.config.playbackSpeed.load();
  return result;
}

// The pilot a transmitter sends is 19 kHz times the output's speed, and must
// stay within 2 Hz of 19 kHz.
constexpr double kPilotBound = 2.0 / 19000.0;

// A stream 50 ppm off the card, measured or not yet (its speed takes about
// 23 minutes to measure): the speed follows it, within the pilot's bound,
// and the buffer is back at the Delay (within 2 %) after ten minutes.
TEST(AdaptiveResampler, AStreamDriftingFiftyPpmIsHeldAtTheDelay) {
  for (double drift : {50e-6, -50e-6}) {
    for (bool measured : {true, false}) {
      SCOPED_TRACE(testing::Message() << "drift " << drift << ", measured " << measured);
      Loop loop;
      loop.drift = drift;
      loop.speedsMeasured = measured;
      const LoopResult r = RunLoop(loop);
      EXPECT_NEAR(r.finalFill, 1.0, 0.02);
      EXPECT_NEAR(r.finalSpeed, 1.0 + drift, 1e-5);
      EXPECT_LT(r.maxSpeed, 1.0 + kPilotBound);
      EXPECT_GT(r.minSpeed, 1.0 - kPilotBound);
    }
  }
}

// In step with the card, a buffer near the Delay is left alone however the
// packets arrive, one by one or many at once (where the mean level sits
// above the Delay by half of what arrives at once): the speed stays exactly
// 1 and the pilot on 19 kHz.
TEST(AdaptiveResampler, InStepTheSpeedStaysAtOneHoweverThePacketsArrive) {
  for (int burst : {1, 8}) {
    for (double start : {1.0, 1.004, 0.98}) {
      SCOPED_TRACE(testing::Message() << "burst " << burst << ", start " << start);
      Loop loop;
      loop.startFill = start;
      loop.burst = burst;
      loop.seconds = 300.0;
      const LoopResult r = RunLoop(loop);
      EXPECT_EQ(r.minSpeed, 1.0);
      EXPECT_EQ(r.maxSpeed, 1.0);
    }
  }
}

// A skip of the card's frames found a little off leaves the reader that
// much early or late: the law holds the level it then has (no jolt of the
// pilot), and walks back to the level it held before so slowly that the
// pilot does not see it. Errors held for good added up: a skip found 3 ms
// too large, and four more of 0.8 ms each way, left the latency 3 ms off.
TEST(AdaptiveResampler, ALevelMovedByASkipFoundOffWalksBackUnseen) {
  platform::FakeClock clock;
  clock.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond);
  Instance in(kRate, clock);
  auto r = MakeResampler(&in.config);
  AdaptiveResampler control(*r, &in.config, clock);
  const double dt = static_cast<double>(kChunk) / kRate;
  double level = kRate;  // the stream's line at the card's frame less the reader's stamp
  const double start = level;
  double lowest = 2.0, highest = 0.0;
  const double errors[] = {3e-3, 0.8e-3, -0.8e-3, 0.8e-3, -0.8e-3};  // seconds, at 60 s and every 2 minutes after
  const int chunks = static_cast<int>(3600.0 / dt);
  for (int k = 0; k < chunks; ++k) {
    const double t = k * dt;
    bool shifted = false;
    for (size_t e = 0; e < std::size(errors); ++e) {
      const double at = 60.0 + 120.0 * static_cast<double>(e);
      if (t <= at && t + dt > at) {
        level -= errors[e] * kRate;
        shifted = true;
      }
    }
    control.SetStreamLine(true, 1.0, 0.0, level, k == 0, shifted);
    const uint32_t need = control.AdjustSpeed(static_cast<uint32_t>(level), static_cast<uint32_t>(2 * kRate), kChunk,
                                              -1.0, -1.0, true);
    Resample<2>& rs = r->resample;
    rs.writePosition = static_cast<int32_t>((rs.writePosition + need) & Resample<2>::kRingMask);
    rs.readPosition = std::fmod(rs.readPosition + kChunk * static_cast<double>(rs.advance), 32768.0);
    const double speed = in.config.playbackSpeed.load();
    lowest = std::min(lowest, speed);
    highest = std::max(highest, speed);
    // The stream brings kChunk samples a chunk; the reader takes them at the speed.
    level += kChunk * (1.0 - speed);
    clock.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond +
                         static_cast<int64_t>((k + 1) * dt * platform::kTicksPerSecond));
  }
  // Within the hour back where it was, the pilot never more than 0.05 Hz
  // off on the way.
  EXPECT_NEAR((level - start) / kRate, 0.0, 0.1e-3);
  EXPECT_GT(lowest, 1.0 - 0.05 / 19000.0);
  EXPECT_LT(highest, 1.0 + 0.05 / 19000.0);
}

// A measure that is no number (the stream's line lost its fit for a few
// seconds, on the real card 18 minutes into a stream 100 ppm off) is no
// measure: the speed holds through it and follows the stream again after
// it. Taken in, it left the speed not a number for good: the resampler
// played at exactly 1, the pilot 1.9 Hz off the stream's and the buffer
// drifting, for as long as the program ran.
TEST(AdaptiveResampler, AMeasureThatIsNoNumberLeavesTheSpeedFollowing) {
  const double nan = std::nan("");
  struct Bad {
    const char* what;
    double ratio, uncertainty, level, moved;
  };
  const Bad bads[] = {{"ratio", nan, 1e-9, 0.0, 0.0},
                      {"level", 0.0, 1e-6, nan, 0.0},
                      {"uncertainty", 0.0, nan, 0.0, 0.0},
                      {"moved", 0.0, 1e-6, 0.0, nan},
                      {"all", nan, nan, nan, nan}};
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.what);
    Instance in;
    auto r = MakeResampler(&in.config);
    AdaptiveResampler control(*r, &in.config);
    const double dt = static_cast<double>(kChunk) / kRate;
    const double ratio = 1.0 - 100e-6;
    double level = kRate;  // the stream's line at the card's frame less the reader's stamp
    double start = 0.0, worst = 0.0;
    bool number = true;
    for (int k = 0; k < static_cast<int>(240.0 / dt); ++k) {
      const double t = k * dt;
      if (t >= 60.0 && t < 67.0) {
        control.SetStreamLine(true, bad.ratio == 0.0 ? ratio : bad.ratio, bad.uncertainty,
                              bad.level == 0.0 ? level : bad.level, false, false, bad.moved);
      } else {
        control.SetStreamLine(true, ratio, 1e-6, level, k == 0);
      }
      control.AdjustSpeed(static_cast<uint32_t>(level), 2 * kRate, kChunk, -1.0, -1.0, true);
      const double speed = in.config.playbackSpeed.load();
      number = number && std::isfinite(speed);
      if (t >= 30.0 && t < 31.0) start = level;
      // Followed again, to within 0.2 Hz of the stream's pilot, from 30 s after.
      if (t >= 97.0) worst = std::max(worst, std::fabs(speed - ratio) * 19000.0);
      level += kChunk * (ratio - speed);
    }
    EXPECT_TRUE(number);
    EXPECT_LT(worst, 0.2);
    EXPECT_NEAR((level - start) / kRate, 0.0, 1e-3);
  }
}

// Whatever the level, the measured speeds (off by far more than a stream
// and a card can be, unmeasured, not a number) or a time jump ask for, the
// speed stays within the pilot's bound.
TEST(AdaptiveResampler, TheSpeedNeverTakesThePilotOutOfTolerance) {
  const double nan = std::nan("");
  for (double fill : {0.0, 0.5, 1.3, 2.0}) {
    for (double packet : {-1.0, 0.6, 1.0006, nan}) {
      for (double card : {-1.0, 0.9993, 1.0}) {
        for (bool jump : {false, true}) {
          SCOPED_TRACE(testing::Message() << fill << " " << packet << " " << card << " " << jump);
          Instance in;
          auto r = MakeResampler(&in.config);
          AdaptiveResampler control(*r, &in.config);
          if (jump) control.StartTimeJumpBoost();
          double low = 2.0, high = 0.0;
          for (int i = 0; i < 300; ++i) {
            control.AdjustSpeed(static_cast<uint32_t>(fill * kRate), 2 * kRate, kChunk, packet, card, true);
            low = std::min(low, static_cast<double>(in.config.playbackSpeed.load()));
            high = std::max(high, static_cast<double>(in.config.playbackSpeed.load()));
          }
          EXPECT_GT(low, 1.0 - kPilotBound);
          EXPECT_LT(high, 1.0 + kPilotBound);
        }
      }
    }
  }
}

// The monitoring player plays demodulated audio, no pilot, and keeps its
// ratio law: a level near its Delay, within a band of 50 ms (at most a
// quarter of the Delay), is left alone.
TEST(AdaptiveResampler, TheMonitoringLawLeavesALevelNearTheDelayAlone) {
  for (double start : {1.02, 0.96, 1.0}) {
    SCOPED_TRACE(start);
    Loop loop;
    loop.startFill = start;
    loop.monitoring = true;
    const LoopResult r = RunLoop(loop);
    EXPECT_EQ(r.minSpeed, 1.0);
    EXPECT_EQ(r.maxSpeed, 1.0);
    EXPECT_NEAR(r.finalFill, start + kChunk / 2.0 / kRate, 1e-3);
  }
  EXPECT_FLOAT_EQ(AdaptiveResampler::LevelBand(1.0f), 0.05f);
  EXPECT_FLOAT_EQ(AdaptiveResampler::LevelBand(0.1f), 0.25f);
  EXPECT_FLOAT_EQ(AdaptiveResampler::LevelBand(2.0f), 0.025f);
  EXPECT_FLOAT_EQ(AdaptiveResampler::LevelBand(NAN), 0.25f);
}

TEST(AdaptiveResampler, TheFirstStepBuildsTheKernelAndFetchesAheadOfIt) {
  Instance in;
  auto r = MakeResampler(&in.config);
  AdaptiveResampler control(*r, &in.config);
  // No data yet: the fill counts as on target and the speed stays 1.
  const uint32_t need = control.AdjustSpeed(0, 2 * kRate, kChunk, -1.0, -1.0, false);
  EXPECT_FALSE(r->KernelNeedsBuild());
  EXPECT_EQ(r->resample.halfWidth, 6);
  EXPECT_FLOAT_EQ(in.config.playbackSpeed.load(), 1.0f);
  EXPECT_EQ(need, kChunk + 6 + 1);  // the chunk, the kernel's reach, and 1.5 rounded down
  // A chunk of 4096 at ratio 1 with a lead of 0 asks for 4097 frames.
  r->resample.writePosition = 100 + 6;
  r->resample.readPosition = 100.0;
  EXPECT_EQ(control.AdjustSpeed(kRate, 2 * kRate, kChunk, -1.0, -1.0, true), kChunk + 1);
}

TEST(AdaptiveResampler, SpeedsOutOfToleranceAreReportedOncePerExcursion) {
  Instance in;
  auto r = MakeResampler(&in.config);
  AdaptiveResampler control(*r, &in.config);
  for (int i = 0; i < 3; ++i) control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.0004, 1.0, true);
  control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.00044, 1.0, true);  // within 1 Hz of the last report
  control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.0006, 1.0, true);   // further off: again
  control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.0, 1.0, true);
  control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.0, 0.999, true);
  control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.0, 0.999, true);
  control.AdjustSpeed(kRate, 2 * kRate, 1024, 1.0, 1.0, true);
  EXPECT_EQ(in.Count("Incoming stream is too fast or too slow"), 2);
  EXPECT_EQ(in.Count("Incoming stream speed is now OK"), 1);
  EXPECT_EQ(in.Count("Soundcard playback rate is too fast or too slow"), 1);
  EXPECT_EQ(in.Count("Soundcard playback rate is now OK"), 1);
}

// The monitoring player's law.
TEST(AdaptiveResampler, ATimeJumpBoostsAndThenDecays) {
  platform::FakeClock clock;
  Instance in(kRate, clock);
  auto r = MakeResampler(&in.config);
  r->fastGain = true;
  AdaptiveResampler control(*r, &in.config, clock);
  // A full buffer, long enough for the mean to leave the band: the
  // correction is above 1 and the boost amplifies it.
  for (int i = 0; i < 100; ++i) control.AdjustSpeed(2 * kRate, 2 * kRate, kChunk, -1.0, -1.0, true);
  const float plain = in.config.playbackSpeed.load();
  ASSERT_GT(plain, 1.0f);
  control.StartTimeJumpBoost();
  control.AdjustSpeed(2 * kRate, 2 * kRate, kChunk, -1.0, -1.0, true);
  const float boosted = in.config.playbackSpeed.load();
  EXPECT_GT(boosted, plain);
  EXPECT_LE(boosted, 1.0f + 2.0f / 19000.0f + 1e-7f);
  // The hold lasts 10 s of audio, then the boost decays; with the speed
  // back at 1 it ends quickly.
  for (int i = 0; i < 2000 && r->catchUpBoost > 0.0f; ++i) {
    control.AdjustSpeed(kRate, 2 * kRate, kChunk, -1.0, -1.0, true);
  }
  EXPECT_EQ(r->catchUpBoost, 0.0f);
  EXPECT_EQ(in.Count("Ended speeding up of synchronization after time jump"), 1);
}

// The monitoring player's law.
TEST(AdaptiveResampler, AWallClockJumpRestartsTheHistories) {
  platform::FakeClock clock;
  clock.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond);
  Instance in(kRate, clock);
  auto r = MakeResampler(&in.config);
  r->fastGain = true;
  AdaptiveResampler control(*r, &in.config, clock);
  for (int i = 0; i < 1030; ++i) control.AdjustSpeed(2 * kRate, 2 * kRate, kChunk, -1.0, -1.0, true);
  EXPECT_TRUE(r->historyWrapped);
  for (double step : {10.0, -1.0}) {  // kept
    clock.SetSystemTicks(clock.SystemTicks() + static_cast<int64_t>(step * platform::kTicksPerSecond));
    control.AdjustSpeed(2 * kRate, 2 * kRate, kChunk, -1.0, -1.0, true);
    EXPECT_TRUE(r->historyWrapped) << step;
  }
  clock.SetSystemTicks(clock.SystemTicks() + 11 * platform::kTicksPerSecond);
  control.AdjustSpeed(2 * kRate, 2 * kRate, kChunk, -1.0, -1.0, true);
  EXPECT_FALSE(r->historyWrapped);
}

TEST(AdaptiveResampler, AnUnusableStepNeverReachesTheResampler) {
  Instance in;
  auto r = MakeResampler(&in.config);
  AdaptiveResampler control(*r, &in.config);
  in.config.settings.delay = NAN;
  const uint32_t need = control.AdjustSpeed(kRate, 2 * kRate, kChunk, NAN, 1.0, true);
  EXPECT_FALSE(std::isnan(r->resample.advance));
  EXPECT_GE(r->resample.advance, 0.5f);
  EXPECT_LE(need, AdaptiveResampler::kMaxFetch);
}

}  // namespace
