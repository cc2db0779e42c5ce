// The loopback delay measurement against the reference signal played back
// through a known delay of whole and fractional samples.
#include "output/gps/LoopbackDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/Fft.h"

namespace {

constexpr uint32_t kRate = 192000;

// The reference as its definition gives it, evaluated at a fractional
// position (independent of the meter's table): eight sines of periods 4096
// down to 32 samples, 1/32 each, and the marker tone of period 8 (1/16)
// during the first 128 samples of every 262144.
double Reference(double t) {
  double v = 0.0;
  for (double p = 4096.0; p >= 32.0; p /= 2.0) v += std::sin(2.0 * M_PI * t / p);
  v /= 32.0;
  const double u = std::fmod(t, 262144.0);
  if (u >= 0.0 && u < 128.0) v += std::sin(M_PI * u / 4.0) / 16.0;
  return v;
}

// Feeds the input of a card whose channel 1 returns the reference after
// `delay` samples, in blocks; returns the frames fed.
struct Loop {
  LoopbackDelayMeter meter{kRate};
  GpsSyncStatus status;
  int64_t fed = 0;
  void Feed(double delay, int64_t frames, uint32_t block = 1024) {
    std::vector<float> in(2 * block);
    for (int64_t end = fed + frames; fed < end;) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(block, end - fed));
      for (uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(fed + i) - delay;
        in[2 * i] = 0.3f;
        in[2 * i + 1] = t < 0.0 ? 0.0f : static_cast<float>(Reference(t));
      }
      meter.Measure(in.data(), n, 2, 1, status);
      fed += n;
    }
  }
  // Feeds until the delay is locked, at most `limit` frames.
  bool FeedUntilLocked(double delay, int64_t limit) {
    for (int64_t k = 0; k < limit && !status.loopbackLock; k += 4096) Feed(delay, 4096);
    return status.loopbackLock;
  }
};

TEST(LoopbackDelay, TheReferenceIsTheDefinedSignal) {
  platform::InitFftTable();
  LoopbackDelayMeter meter(kRate);
  std::vector<float> out(2 * 300000, 7.0f);
  meter.WriteReference(out.data(), 300000, 2);
  for (int i : {0, 1, 2, 100, 127, 128, 4095, 9000, 262143, 262144, 262150, 299999}) {
    EXPECT_NEAR(out[2 * i + 1], Reference(i % 262144), 2e-7) << i;
    EXPECT_EQ(out[2 * i], 7.0f);  // channel 0 is not touched
  }
}

TEST(LoopbackDelay, AKnownDelayIsMeasuredToAFractionOfASample) {
  platform::InitFftTable();
  for (const double delay : {777.0, 2500.3, 4321.75, 20000.5}) {
    Loop loop;
    // The coarse delay needs 16 markers (one per 262144 samples), the fine
    // one 256 consecutive stable estimates once the average has settled.
    ASSERT_TRUE(loop.FeedUntilLocked(delay, 14'000'000)) << delay;
    EXPECT_LE(std::abs(loop.meter.CoarseDelay() - delay), 64.0) << delay;
    EXPECT_NEAR(loop.meter.Delay(), delay, 0.05) << delay;
    EXPECT_NEAR(loop.status.loopbackDelay, delay / kRate, 0.05 / kRate);
    EXPECT_LT(loop.status.loopbackAge, 262144.0 / kRate + 0.01);
    EXPECT_GE(loop.meter.StableCount(), LoopbackDelayMeter::kLockCount);

    // The delay follows the estimates while locked.
    loop.Feed(delay, 40 * 4096);
    EXPECT_TRUE(loop.status.loopbackLock);
    // One sample more: the next fine estimate strays from the average and
    // drops the lock; the delay keeps its last value.
    const double locked = loop.meter.Delay();
    loop.Feed(delay + 1.0, 2 * 4096);
    EXPECT_FALSE(loop.status.loopbackLock) << delay;
    EXPECT_EQ(loop.meter.StableCount(), 0);
    EXPECT_DOUBLE_EQ(loop.meter.Delay(), locked);
  }
}

TEST(LoopbackDelay, SwitchedOffOrSilentItMeasuresNothing) {
  platform::InitFftTable();
  Loop loop;
  loop.Feed(3000.0, 20 * 262144);
  ASSERT_GE(loop.meter.CoarseDelay(), 0);
  // Channel off: count, average and delay go to 0, the lock flag stays.
  std::vector<float> in(2 * 1024, 0.1f);
  loop.meter.Measure(in.data(), 1024, 2, -1, loop.status);
  EXPECT_EQ(loop.meter.StableCount(), 0);
  EXPECT_EQ(loop.meter.Average(), 0.0);
  loop.meter.Measure(in.data(), 1024, 1, 1, loop.status);  // one-channel stream
  EXPECT_EQ(loop.meter.Delay(), 0.0);

  // Nothing returns: no marker, the age grows, no coarse delay after a start.
  Loop silent;
  silent.Feed(1e12, 2'000'000);
  EXPECT_EQ(silent.meter.CoarseDelay(), -1);
  EXPECT_FALSE(silent.status.loopbackLock);
  EXPECT_NEAR(silent.status.loopbackAge, 3600.0f + 2'000'000.0f / kRate, 0.1);
}

}  // namespace
