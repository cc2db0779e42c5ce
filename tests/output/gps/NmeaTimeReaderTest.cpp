// The NMEA time reader: sentence selection per burst, checksums, the
// midnight wrap, the smoothed one-second clock, the system-clock mode, and the
// real serial path on a pseudo-terminal.
#include "output/gps/NmeaTimeReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "platform/Clock.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/gps/GpsTestSupport.h"

namespace {

using gps_test::Gga;
using gps_test::Gsv;
using gps_test::Rmc;
using gps_test::Sentence;

constexpr int64_t kSecond = 1'000'000'000;

struct ReaderFixture {
  ReaderFixture() : instance(192000, clock), reader(&instance.config, clock) { reader.ResetClockEstimator(); }
  // One burst of bytes read at the current time; the clock then moves on.
  void Burst(const std::string& bytes, int64_t advanceNs = kSecond) {
    reader.ProcessBytes(bytes.data(), bytes.size(), clock.SteadyNs());
    clock.AdvanceNs(advanceNs);
  }
  platform::FakeClock clock;
  output_test::Instance instance;
  GpsNmeaTimeReader reader;
};

std::vector<uint32_t> PublishedSeconds(const GpsNmeaTimeReader& reader) {
  std::vector<uint32_t> s;
  const uint64_t n = reader.Readings();
  for (uint64_t k = n > 4 ? n - 4 : 0; k < n; ++k) s.push_back(reader.StampAt(static_cast<int>(k % 4)).secondOfDay);
  return s;
}

TEST(NmeaTimeReader, TakesTheFirstRecognisedSentenceOfEachBurst) {
  ReaderFixture f;
  // Noise before the first '$', a sentence of another kind, then RMC before
  // GGA: the RMC is used (it is processed at the GGA's '$').
  f.Burst("garbage\r\n" + Gsv() + Rmc(100) + Gga(100));
  EXPECT_EQ(f.reader.Readings(), 1u);
  EXPECT_EQ(f.reader.LatestSecond(), 100u);
  // The next burst begins with GGA: the lock on RMC has ended with the
  // burst, so GGA is used; its trailing RMC is not of the locked head.
  f.Burst(Gga(101) + Rmc(101) + Gsv());
  EXPECT_EQ(f.reader.Readings(), 2u);
  EXPECT_EQ(f.reader.LatestSecond(), 101u);
  // Every accepted head kind and talker.
  f.Burst("$GLZDA,102000.00,23,03,1994,00,00*" + std::string("XX\r\n"));  // bad checksum: not used
  f.Burst(Sentence("GAZDA,000143.00,23,03,1994,00,00") + Gsv());
  EXPECT_EQ(f.reader.LatestSecond(), 103u);
  f.Burst(Sentence("GNGGA,000144.00,,,,,1,08,0.9,545.4,M,46.9,M,,") + Gsv());
  EXPECT_EQ(f.reader.LatestSecond(), 104u);
  EXPECT_EQ(f.reader.Readings(), 4u);
}

TEST(NmeaTimeReader, SentencesWithWrongOrMissingChecksumsAreNotUsed) {
  ReaderFixture f;
  const std::string good = Gga(200);
  std::string wrong = good;
  wrong[good.size() - 3] = good[good.size() - 3] == '0' ? '1' : '0';  // one checksum digit changed
  std::string corrupt = good;
  corrupt[10] = corrupt[10] == '1' ? '2' : '1';  // one time digit changed, checksum kept
  const std::string missing = "$GPGGA,000321.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n";
  const std::string badHex = good.substr(0, good.size() - 4) + "*G1\r\n";
  for (const std::string& s : {wrong, corrupt, missing, badHex}) f.Burst(s + Gsv());
  EXPECT_EQ(f.reader.Readings(), 0u);
  EXPECT_EQ(f.reader.RejectedSentences(), 4u);
  // A bad sentence does not stop a good one of the same head in its burst.
  f.Burst(wrong + good + Gsv());
  EXPECT_EQ(f.reader.Readings(), 1u);
  EXPECT_EQ(f.reader.LatestSecond(), 200u);
  EXPECT_EQ(f.instance.Count("checksum wrong or missing"), 5);
}

TEST(NmeaTimeReader, SecondsFollowOnAcrossMidnightAndGapsAreReported) {
  ReaderFixture f;
  for (uint32_t s : {86398u, 86399u, 0u, 1u}) f.Burst(Gga(s) + Gsv());
  EXPECT_EQ((std::vector<uint32_t>{86398, 86399, 0, 1}), PublishedSeconds(f.reader));
  f.Burst(Gga(3) + Gsv());  // second 2 skipped
  f.Burst(Gga(3) + Gsv());  // repeated
  EXPECT_EQ(f.instance.Count("Unexpected GPS timestamp received, previous 1, new 3"), 1);
  EXPECT_EQ(f.instance.Count("Unexpected GPS timestamp received, previous 3, new 3"), 1);
  EXPECT_EQ(f.instance.Count("Unexpected GPS timestamp received"), 2);
}

TEST(NmeaTimeReader, DollarsWithinThreeTwentiethsOfASecondShareABurst) {
  ReaderFixture f;
  // GGA, then 0.15 s later RMC (same burst: the GGA is used), then 0.16 s
  // later GGA again (a new burst, used as well).
  f.Burst(Gga(10), 150'000'000);
  f.Burst(Rmc(10), 160'000'000);
  f.Burst(Gga(11), 100'000'000);
  f.Burst(Gsv());
  EXPECT_EQ((std::vector<uint32_t>{10, 11}), PublishedSeconds(f.reader));
}

TEST(NmeaTimeReader, BurstStartsBecomeARegularSecondClock) {
  ReaderFixture f;
  // Bursts exactly one second apart, the sentence read 0.2 s into each
  // burst: the stamps settle on the burst starts.
  std::vector<int64_t> starts;
  for (uint32_t s = 0; s < 30; ++s) {
    starts.push_back(f.clock.SteadyNs());
    f.Burst(Gga(1000 + s) + Gsv(), kSecond);
  }
  // The first five plausible intervals after a reset move nothing, the
  // sixth gives the first length of a second.
  EXPECT_NEAR(f.reader.SecondLength(), 1.0, 1e-9);
  for (int k = 0; k < 4; ++k) {
    const NmeaTimeStamp t = f.reader.StampAt(k);
    const int64_t start = starts[t.secondOfDay - 1000];
    EXPECT_NEAR(t.stamp, static_cast<double>(start) / 1e9, 1e-6) << t.secondOfDay;
  }
  // A missing burst keeps the prediction going and is reported.
  f.clock.AdvanceNs(kSecond);
  f.Burst(Gga(1031) + Gsv());
  EXPECT_EQ(f.instance.Count("System time offset detected, time difference is 2"), 1);
}

TEST(NmeaTimeReader, TheConsumerTakesTheStampOfTheSecondItWants) {
  ReaderFixture f;
  for (uint32_t s = 500; s < 506; ++s) f.Burst(Gga(s) + Gsv());
  NmeaTimeStamp t;
  EXPECT_FALSE(f.reader.TakeStamp(501, t));  // overwritten: the ring holds the last four
  ASSERT_TRUE(f.reader.TakeStamp(503, t));
  EXPECT_EQ(t.secondOfDay, 503u);
  EXPECT_FALSE(f.reader.StampAt(3).valid);  // taken
  ASSERT_TRUE(f.reader.TakeStamp(503, t));  // found again, whatever its valid flag says
  ASSERT_TRUE(f.reader.TakeStamp(505, t));
}

TEST(NmeaTimeReader, SystemClockReadingsComeHalfASecondIntoEachSecondLessTheOffset) {
  for (const float offset : {0.0f, 0.25f}) {
    ReaderFixture f;
    f.instance.config.settings.systemClockOffset.store(offset);
    f.instance.config.settings.nmeaDeviceSelection.store(GpsNmeaTimeReader::kSelectionSystemClock);
    f.clock.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond);  // 22:13:20 UTC
    const uint32_t first = 1'700'000'000 % 86400;
    f.reader.ResetRunState();
    ASSERT_TRUE(f.reader.OpenDevice());
    EXPECT_EQ(f.reader.Mode(), GpsNmeaTimeReader::kSystemClock);
    // The first poll sees second `first` begin; readings follow every second.
    std::vector<std::pair<uint32_t, int64_t>> readings;
    const int64_t start = f.clock.SteadyNs();
    for (int ms = 0; ms < 3500; ++ms) {
      if (f.reader.PollSystemClock()) readings.emplace_back(f.reader.LatestSecond(), f.clock.SteadyNs() - start);
      f.clock.AdvanceNs(1'000'000);
    }
    ASSERT_GE(readings.size(), 4u) << offset;
    // The first poll publishes the second before (v = first - 0.5); then
    // second L comes 0.5 s + offset after it began.
    EXPECT_EQ(readings[0].first, first - 1);
    for (size_t k = 1; k < 4; ++k) {
      EXPECT_EQ(readings[k].first, first + k - 1);
      const double at = static_cast<double>(readings[k].second) / 1e9;
      EXPECT_NEAR(at, static_cast<double>(k - 1) + 0.5 + offset, 0.01) << offset;  // single precision
    }
  }
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(NmeaTimeReader, ReadsBurstsFromASerialDeviceAndReopensOnChanges) {
  gps_test::NmeaPty pty;
  ASSERT_TRUE(pty.Ok());
  platform::FakeClock clock;
  output_test::Instance instance(192000, clock);
  instance.config.settings.nmeaDeviceSelection.store(-1);
  instance.config.settings.nmeaDeviceName.Set(pty.Path());
  GpsNmeaTimeReader reader(&instance.config, clock);
  reader.Start();
  ASSERT_TRUE(WaitFor([&] { return reader.Mode() == GpsNmeaTimeReader::kSerialDevice; }));
  for (uint32_t s = 86395; s < 86395 + 10; ++s) {
    const uint32_t second = s % 86400;
    ASSERT_TRUE(pty.Write(Gga(second) + Gsv()));
    ASSERT_TRUE(WaitFor([&] { return reader.LatestSecond() == second && reader.Readings() == s - 86394; })) << s;
    clock.AdvanceNs(kSecond);
  }
  EXPECT_EQ(reader.RejectedSentences(), 0u);
  EXPECT_NEAR(reader.SecondLength(), 1.0, 1e-9);

  // A change of the offset re-opens the device (and restarts the estimate).
  instance.config.settings.systemClockOffset.store(0.5f);
  ASSERT_TRUE(pty.Write(Gga(100) + Gsv()));
  ASSERT_TRUE(WaitFor([&] { return reader.LatestSecond() == 100u || reader.SecondLength() == 0.0; }));
  reader.Stop();
  EXPECT_FALSE(reader.Running());
  EXPECT_EQ(instance.Count("Successfully opened NMEA device " + pty.Path()), 2);
  EXPECT_EQ(instance.Count("Unexpected GPS timestamp"), 0);
}

TEST(NmeaTimeReader, DevicesThatCannotServeAreReportedOnceAndTriedAgain) {
  // Not a terminal, does not exist: one report each, no busy retrying.
  for (const std::string& name : {std::string("/dev/null"), std::string("/nonexistent/gps0")}) {
    output_test::Instance instance;
    instance.config.settings.nmeaDeviceName.Set(name);
    GpsNmeaTimeReader reader(&instance.config);
    reader.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    reader.Stop();
    EXPECT_EQ(instance.Count("Failed to open NMEA device " + name), 1) << name;
    bool posted = false;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      const StatusMessage m = instance.config.messages.Slot(i);
      posted |= m.kind == kMessageError && std::string(m.text).find("Failed to open NMEA device") != std::string::npos;
    }
    EXPECT_TRUE(posted) << name;
  }
}

TEST(NmeaTimeReader, AReceiverThatHangsUpIsReportedAndReopened) {
  gps_test::NmeaPty pty;
  ASSERT_TRUE(pty.Ok());
  output_test::Instance instance;
  instance.config.settings.nmeaDeviceName.Set(pty.Path());
  GpsNmeaTimeReader reader(&instance.config);
  reader.Start();
  ASSERT_TRUE(WaitFor([&] { return reader.Mode() == GpsNmeaTimeReader::kSerialDevice; }));
  ASSERT_TRUE(pty.Write(Gga(7) + Gsv()));
  ASSERT_TRUE(WaitFor([&] { return reader.LatestSecond() == 7u; }));
  pty.CloseMaster();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  reader.Stop();
  EXPECT_GE(instance.Count("Unexpected EOF for NMEA device " + pty.Path()), 1);
  EXPECT_LE(instance.Count("Unexpected EOF for NMEA device"), 2);
}

}  // namespace
