// The one-pulse-per-second side: edges found to a fraction of a sample,
// paired with NMEA seconds, judged for regularity and averaged into the
// card's frames per GPS second.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/gps/NmeaTimeReader.h"
#include "output/gps/PulseAlignment.h"
#include "output/gps/PulseDetector.h"
#include "platform/Clock.h"
#include "tests/output/OutputTestSupport.h"

namespace {

constexpr uint32_t kRate = 192000;

class FakeNmea final : public NmeaSecondSource {
 public:
  uint32_t LatestSecond() const override { return latest; }
  bool TakeStamp(uint32_t second, NmeaTimeStamp& out) override {
    for (NmeaTimeStamp& s : stamps) {
      if (s.secondOfDay == second) {
        out = s;
        s.valid = false;
        return true;
      }
    }
    return false;
  }
  // A reading of `second` announced at steady time `at` (seconds).
  void Publish(uint32_t second, double at) {
    latest = second;
    stamps.push_back({true, second, at});
    if (stamps.size() > 4) stamps.erase(stamps.begin());
  }
  uint32_t latest = 0;
  std::vector<NmeaTimeStamp> stamps;
};

struct AlignmentFixture {
  AlignmentFixture() : instance(kRate, clock), pulses(kRate, nmea, status, &instance.config, clock) {}
  double Now() const { return static_cast<double>(clock.SteadyNs()) / 1e9; }
  // A found pulse at an exact frame position; returns the second it was given.
  uint32_t Pulse(double at, bool madeUp = false) {
    const double whole = std::floor(at);
    pulses.AlignPulse(static_cast<int64_t>(whole), at - whole, madeUp);
    return pulses.RecordAt((pulses.WriteIndex() + PulseAlignment::kPulses - 1) % PulseAlignment::kPulses).second;
  }
  platform::FakeClock clock;
  output_test::Instance instance;
  FakeNmea nmea;
  GpsSyncStatus status;
  PulseAlignment pulses;
};

TEST(PulseAlignment, EightIntervalsWithinToleranceMakeThePulsesRegular) {
  AlignmentFixture f;
  f.pulses.Reset();
  // From the start of the run: the interval history still holds the zeros
  // of construction, so regularity needs eight new intervals; the average
  // then skips five regular intervals and takes the sixth exactly.
  double at = 0.0;
  for (int k = 1; k <= 13; ++k) {
    at += kRate;
    f.Pulse(at);
    EXPECT_EQ(f.status.pulsesRegular, k >= 8) << k;
    EXPECT_EQ(f.pulses.FramesPerSecond(), k >= 13 ? static_cast<double>(kRate) : 0.0) << k;
  }
  const double t = kRate * PulseAlignment::kTolerance;
  struct Case {
    double interval;
    bool regular;
  } cases[] = {{kRate + t, true}, {kRate - t, true}, {kRate + t + 1.0, false}, {kRate, false}};
  for (const Case& c : cases) {
    at += c.interval;
    f.Pulse(at);
    EXPECT_EQ(f.status.pulsesRegular, c.regular) << c.interval;
    EXPECT_FLOAT_EQ(f.status.pulseInterval, static_cast<float>(c.interval));
  }
  // An interval outside the window stays in the history for eight pulses.
  for (int k = 0; k < 6; ++k) {
    at += kRate;
    f.Pulse(at);
    EXPECT_FALSE(f.status.pulsesRegular);
  }
  at += kRate;
  f.Pulse(at);
  EXPECT_TRUE(f.status.pulsesRegular);
  EXPECT_TRUE(f.status.pulseLock);
}

TEST(PulseAlignment, PulsesArePairedWithTheNmeaSeconds) {
  AlignmentFixture f;
  // A silent receiver: the pulses count seconds up from 0.
  EXPECT_EQ(f.Pulse(kRate), 0u);
  EXPECT_EQ(f.Pulse(2.0 * kRate), 1u);
  EXPECT_FALSE(f.status.nmeaLock);

  // The receiver names each second 0.3 s after its pulse: at the first pulse
  // after that the latest reading is 0.7 s old and named the pulse before.
  double at = 2.0 * kRate;
  f.nmea.Publish(43199, f.Now() - 0.7);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 43200u);
  EXPECT_TRUE(f.status.nmeaLock);
  f.clock.AdvanceSeconds(1.0);
  f.nmea.Publish(43200, f.Now() - 0.7);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 43201u);

  // The turn of the day: 86399 is followed by 0 without a lookup.
  f.nmea.Publish(86398, f.Now() - 0.7);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 86399u);
  f.nmea.Publish(86399, f.Now() - 0.7);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 0u);
  f.nmea.Publish(0, f.Now() - 0.7);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 1u);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 2u);  // no new reading: the count goes on
  EXPECT_FALSE(f.status.nmeaLock);

  // A reading that arrived just before its pulse names that pulse.
  f.nmea.Publish(500, f.Now() - 0.05);
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 500u);
  // A second that is not in the ring counts as outdated.
  f.nmea.latest = 900;
  at += kRate;
  EXPECT_EQ(f.Pulse(at), 901u);

  EXPECT_EQ(f.instance.Count("Synced-to NMEA stamp is outdated - moving from 2 to 43200"), 1);
  EXPECT_EQ(f.instance.Count("Synced-to NMEA stamp is outdated - moving from 43202 to 86399"), 1);
  EXPECT_EQ(f.instance.Count("NMEA stamp out of sync - moving from 3 to 500"), 1);
  EXPECT_EQ(f.instance.Count("Synced-to NMEA stamp is outdated - moving from 501 to 901"), 1);
  EXPECT_EQ(f.instance.Count("moving from"), 4);
}

TEST(PulseAlignment, AFoundPulseSoonAfterAMadeUpOneOnlyMovesIt) {
  AlignmentFixture f;
  f.Pulse(kRate);
  f.Pulse(2.0 * kRate, true);
  EXPECT_FALSE(f.status.pulseLock);
  EXPECT_TRUE(f.pulses.IntervalAt(0).madeUp);
  // Within half a second of scanned input: the made-up record moves.
  f.pulses.SamplesSincePulse() = kRate / 2;
  const int written = f.pulses.WriteIndex();
  f.Pulse(2.0 * kRate + 100.25);
  EXPECT_EQ(f.pulses.WriteIndex(), written);
  const PulseRecord& moved = f.pulses.RecordAt(written - 1);
  EXPECT_EQ(moved.position, 2 * static_cast<int64_t>(kRate) + 100);
  EXPECT_DOUBLE_EQ(moved.fraction, 0.25);
  EXPECT_TRUE(moved.madeUp);
  EXPECT_FALSE(f.status.pulseLock);
  // After more than half a second it is a pulse of its own.
  f.Pulse(3.0 * kRate, true);
  f.pulses.SamplesSincePulse() = kRate / 2 + 1;
  f.Pulse(3.0 * kRate + 50.0);
  EXPECT_EQ(f.pulses.WriteIndex(), written + 2);
  EXPECT_TRUE(f.status.pulseLock);
  EXPECT_EQ(f.instance.Count("Replacing previous pulse position (sample since fake pulse 96000)"), 1);
}

// The detector on a pulse train: 1 PPS edges (error-function rise, about two
// samples from 10 % to 90 %) at known fractional positions.
struct PulseTrain {
  std::vector<double> edges;
  float level = 0.5f;
  bool inverted = false;
  double width = 19200.0;
  float At(int64_t n) const {
    double v = 0.0;
    for (double e : edges) {
      const double x = static_cast<double>(n) - e;
      if (x < -20.0 || x > width + 20.0) continue;
      v += 0.5 * (std::erf(x) - std::erf(x - width));
    }
    return static_cast<float>((inverted ? -level : level) * v);
  }
};

struct DetectorFixture : AlignmentFixture {
  DetectorFixture() : detector(kRate, &instance.config) {}
  // Scans frames [0, end) in blocks of `block`, the pulse on channel 0 of two.
  void Scan(const PulseTrain& train, int64_t end, uint32_t block) {
    std::vector<float> in(2 * block);
    for (int64_t start = 0; start < end; start += block) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(block, end - start));
      for (uint32_t i = 0; i < n; ++i) {
        in[2 * i] = train.At(start + i);
        in[2 * i + 1] = 0.25f;  // the other channel is not looked at
      }
      detector.Scan(in.data(), n, 2, 0, start, pulses, status);
    }
  }
  std::vector<double> Found() const {
    std::vector<double> out;
    for (int i = 0; i < pulses.WriteIndex(); ++i) {
      const PulseRecord& p = pulses.RecordAt(i);
      out.push_back(static_cast<double>(p.position) + p.fraction);
    }
    return out;
  }
  PulseEdgeDetector detector;
};

TEST(PulseDetector, EdgesAreFoundToASixteenthOfASample) {
  for (const double fraction : {0.0, 0.1, 0.25, 0.5, 0.73, 0.9}) {
    for (const uint32_t block : {1024u, 4096u}) {
      DetectorFixture f;
      PulseTrain train;
      for (int k = 0; k < 4; ++k) train.edges.push_back(100000.0 + k * 192017.0 + 0.37 * k + fraction);
      f.Scan(train, 700000, block);
      const std::vector<double> found = f.Found();
      ASSERT_EQ(found.size(), 4u) << fraction;
      // The first edge comes with no level known yet; from the second on the
      // position is the edge's half-way point, counted one frame early.
      for (int k = 1; k < 4; ++k) {
        EXPECT_NEAR(found[k], train.edges[k] - 1.0, 1.0 / 16.0) << fraction << " block " << block << " pulse " << k;
      }
      EXPECT_TRUE(f.status.pulseLevel);
    }
  }
}

TEST(PulseDetector, HoldsOffHalfASecondAndIgnoresFallingEdges) {
  // A second edge 90000 frames after a pulse is ignored, one 96100 after it
  // is a pulse.
  for (const double gap : {90000.0, 96100.0}) {
    DetectorFixture f;
    PulseTrain train;
    train.width = 2000.0;
    train.edges = {150000.0, 150000.0 + gap};  // none can come in the first half second
    f.Scan(train, 300000, 4096);
    EXPECT_EQ(f.Found().size(), gap < 96000.0 ? 1u : 2u) << gap;
  }
  {
    DetectorFixture f;
    PulseTrain train;
    train.inverted = true;
    for (int k = 0; k < 3; ++k) train.edges.push_back(150000.0 + k * 192000.0);
    f.Scan(train, 700000, 4096);
    EXPECT_TRUE(f.Found().empty());
    EXPECT_TRUE(f.status.pulseLevel);
  }
}

TEST(PulseDetector, ASilentPulseInputClearsThePulseState) {
  DetectorFixture f;
  PulseTrain train;
  train.level = 0.004f;
  for (int k = 0; k < 10; ++k) train.edges.push_back(20000.0 + k * 192000.0);
  f.Scan(train, 10 * 192000, 4096);
  EXPECT_TRUE(f.status.pulseLock);
  EXPECT_TRUE(f.status.pulsesRegular);
  // The receiver falls silent: the level decays below 0.001 within
  // ln(4) seconds of the last pulse and everything is cleared.
  PulseTrain silent;
  f.Scan(silent, 2 * 192000, 4096);
  EXPECT_FALSE(f.status.pulseLevel);
  EXPECT_FALSE(f.status.pulseLock);
  EXPECT_FALSE(f.status.pulsesMatchNmea);
  for (int i = 0; i < PulseAlignment::kIntervals; ++i) {
    EXPECT_EQ(f.pulses.IntervalAt(i).interval, 0.0);
    EXPECT_TRUE(f.pulses.IntervalAt(i).madeUp);
  }
  EXPECT_EQ(f.pulses.IntervalAverage().skip, 1);
}

}  // namespace
