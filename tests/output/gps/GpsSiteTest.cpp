// A simulated transmitter site: the GPS receiver's NMEA sentences arrive on a
// pseudo-terminal, its one-pulse-per-second edges on input channel 0 of a
// scripted sound card whose clock may run off nominal, and the stream (a
// ramp through zero at every GPS second) with its GPS stamps reaches the MPX
// output buffer as it would arrive. The output must lock and play each
// stamped sample one Delay after its pulse.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/TravoxPlayer.h"
#include "output/gps/GpsSyncedSoundcardOutput.h"
#include "platform/Clock.h"
#include "reception/StreamGpsStamps.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/gps/GpsTestSupport.h"
#include "tests/support/ScriptedSoundcard.h"

namespace {

constexpr uint32_t kRate = 192000;
constexpr uint32_t kBlock = 4096;
constexpr double kDelay = 1.2;
constexpr double kFirstSecond = 0.75;  // card time at which GPS second 0 begins
constexpr int64_t kStreamStart = 1'000'000;  // stream time stamp of GPS second 0

struct SiteOptions {
  double ppm = 0.0;
  uint32_t firstSecondOfDay = 43200;
  std::set<int> lostPulses;           // seconds whose pulse never comes
  std::set<int> badChecksums;         // seconds whose sentence is corrupted
};

class Site {
 public:
  explicit Site(const SiteOptions& o)
      : options(o),
        cardRate(kRate * (1.0 + o.ppm * 1e-6)),
        instance(kRate, clock),
        card(2, kRate, true, true, clock) {
    TravoxInstanceConfig& config = instance.config;
    config.settings.delay.store(static_cast<float>(kDelay));
    config.settings.nmeaDeviceSelection.store(-1);
    config.settings.nmeaDeviceName.Set(pty.Path());
    player = TravoxPlayer::Create(&config, clock);
    output.reset(new GpsSyncedSoundcardOutput(&card, player, &stamps, &config, clock));
    card.MarkOpened();
    output->Start();
  }
  ~Site() { output->Stop(); }

  double Edge(int second) const { return (kFirstSecond + second) * cardRate; }
  uint32_t SecondOfDay(int second) const { return (options.firstSecondOfDay + second) % 86400; }

  // Runs the site until card time `seconds`.
  void RunUntil(double seconds) {
    std::vector<float> in(2 * kBlock), out(2 * kBlock);
    while (static_cast<double>(frame) / cardRate < seconds) {
      const double now = static_cast<double>(frame) / cardRate;
      clock.AdvanceNs(static_cast<int64_t>(std::llround(now * 1e9)) - (clock.SteadyNs() - startNs));
      SendDueSentences(now);
      WriteStreamUpTo(now);
      for (uint32_t i = 0; i < kBlock; ++i) {
        in[2 * i] = PulseInput(frame + i);
        in[2 * i + 1] = 0.0f;
      }
      card.Pump(in.data(), out.data(), kBlock);
      for (uint32_t i = 0; i < kBlock; ++i) played.push_back(out[2 * i]);
      states.push_back(output->Status().lockState);
      frame += kBlock;
    }
  }

  // Where the sample stamped with a GPS second came out (fractional frame),
  // or NaN when no crossing of zero is near the expected place.
  double PlayedAt(int second) const {
    const int64_t expected = static_cast<int64_t>(Expected(second));
    for (int64_t i = expected - 200; i < expected + 200; ++i) {
      if (i < 1 || i >= static_cast<int64_t>(played.size())) continue;
      const float a = played[i - 1];
      const float b = played[i];
      if (a < 0.0f && b >= 0.0f && b - a < 0.01f) return static_cast<double>(i - 1) + (-a) / (b - a);
    }
    return std::nan("");
  }
  // The target: one Delay of card frames after the pulse, whose position is
  // counted one frame early; the stamped sample comes out the resampler's
  // half-width after it, as at every other site of the network.
  double Expected(int second) const { return Edge(second) - 1.0 + kDelay * cardRate + output->HalfWidth(); }

  // The lock state in the callback that played a card time.
  int StateAt(double seconds) const {
    const size_t k = static_cast<size_t>(seconds * cardRate / kBlock);
    return k < states.size() ? states[k] : -1;
  }

  SiteOptions options;
  double cardRate;
  platform::FakeClock clock;
  const int64_t startNs = clock.SteadyNs();
  output_test::Instance instance;
  gps_test::NmeaPty pty;
  testsupport::ScriptedSoundcard card;
  std::shared_ptr<TravoxPlayer> player;
  reception::StreamGpsStampRing stamps;
  std::unique_ptr<GpsSyncedSoundcardOutput> output;
  std::vector<float> played;
  std::vector<int> states;
  int64_t frame = 0;

 private:
  float PulseInput(int64_t n) const {
    const int second = static_cast<int>(std::floor((static_cast<double>(n) + 100.0) / cardRate - kFirstSecond));
    if (second < 0 || options.lostPulses.count(second) != 0) return 0.0f;
    const double x = static_cast<double>(n) - Edge(second);
    const double width = 0.1 * cardRate;
    return static_cast<float>(0.5 * 0.5 * (std::erf(x) - std::erf(x - width)));
  }

  // The receiver names each second 0.3 s after its pulse; the test waits
  // until the reader has taken it in, with the clock standing still.
  void SendDueSentences(double now) {
    while (kFirstSecond + nextSentence + 0.3 <= now) {
      const uint32_t s = SecondOfDay(nextSentence);
      GpsNmeaTimeReader& reader = output->Reader();
      if (options.badChecksums.count(nextSentence) != 0) {
        std::string bad = gps_test::Gga(s);
        bad[bad.size() - 3] = bad[bad.size() - 3] == 'A' ? 'B' : 'A';
        const uint64_t rejected = reader.RejectedSentences();
        ASSERT_TRUE(pty.Write(bad + gps_test::Gsv()));
        ASSERT_TRUE(WaitFor([&] { return reader.RejectedSentences() > rejected; }));
      } else {
        ASSERT_TRUE(pty.Write(gps_test::Gga(s) + gps_test::Gsv()));
        ASSERT_TRUE(WaitFor([&] { return reader.LatestSecond() == s; })) << nextSentence;
      }
      ++nextSentence;
    }
  }

  // The stream arrives in real time: every sample up to the present. The
  // first one, written before the first callback, lands one Delay ahead of
  // the buffer's reader, which is where it belongs.
  void WriteStreamUpTo(double now) {
    const int64_t until = kStreamStart + static_cast<int64_t>(std::floor((now - kFirstSecond) * kRate)) + 1;
    float mpx[8192];
    float phase[8192] = {};
    while (written < until) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(8192, until - written));
      for (uint32_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(written + i - kStreamStart) / kRate + 0.5;
        mpx[i] = static_cast<float>(u - std::floor(u) - 0.5);  // 0 at each stamped sample, rising
      }
      player->WriteOutput(static_cast<uint64_t>(written), mpx, phase, n);
      written += n;
      while (kStreamStart + static_cast<int64_t>(nextStamp) * kRate < written) {
        stamps.Add(SecondOfDay(nextStamp), kStreamStart + static_cast<int64_t>(nextStamp) * kRate, 0.0);
        ++nextStamp;
      }
    }
  }

  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  int nextSentence = 0;
  int nextStamp = 0;
  int64_t written = kStreamStart - static_cast<int64_t>(kFirstSecond * kRate);  // the sample due now
};

void ExpectStampsOnTarget(const Site& site, int from, int to) {
  for (int s = from; s <= to; ++s) {
    const double at = site.PlayedAt(s);
    EXPECT_NEAR(at, site.Expected(s), 1.0) << "second " << s << " (ppm " << site.options.ppm << ")";
  }
}

int CountMessages(TravoxInstanceConfig& config, const std::string& text) {
  int n = 0;
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = config.messages.Slot(i);
    n += m.kind != kMessageEmptySlot && std::string(m.text).find(text) != std::string::npos;
  }
  return n;
}

TEST(GpsSite, LocksAndPlaysEachStampedSampleOnItsTargetAcrossMidnight) {
  SiteOptions o;
  o.firstSecondOfDay = 86400 - 17;  // GPS second 17 is midnight
  Site site(o);
  ASSERT_TRUE(site.pty.Ok());
  site.RunUntil(23.0);
  // Lock needs eight regular intervals, five more to measure the second and
  // two seconds of usable stamps.
  EXPECT_EQ(site.StateAt(5.0), kGpsNoLock);
  int firstLocked = -1;
  for (int s = 8; s <= 20 && firstLocked < 0; ++s) {
    if (site.StateAt(kFirstSecond + s) == kGpsLocked) firstLocked = s;
  }
  ASSERT_GE(firstLocked, 0);
  EXPECT_LE(firstLocked, 16);
  for (double t = kFirstSecond + firstLocked + 1.0; t < 22.9; t += 0.25) EXPECT_EQ(site.StateAt(t), kGpsLocked) << t;
  ExpectStampsOnTarget(site, firstLocked + 2, 21);

  const GpsSyncStatus& s = site.output->Status();
  EXPECT_TRUE(s.nmeaLock && s.pulseLock && s.pulsesMatchNmea && s.pulsesRegular && s.pulseLevel && s.streamHasGps);
  EXPECT_EQ(s.latestNmeaSecond, site.SecondOfDay(21));  // the sentence of 22 is due at 23.05 s
  EXPECT_NEAR(s.pulseInterval, kRate, 0.1);
  EXPECT_NEAR(s.resampleFactor, 1.0, 1e-5);
  EXPECT_NEAR(s.bufferFilling, kDelay, 0.05);
  // What the status display sees is the record of the last callback.
  const GpsSyncStatus shown = site.instance.config.gpsStatus.Load<GpsSyncStatus>();
  EXPECT_EQ(shown.lockState, kGpsLocked);
  EXPECT_EQ(shown.latestNmeaSecond, s.latestNmeaSecond);
  EXPECT_EQ(shown.streamSecond, s.streamSecond);

  // One loss reported at the start, one lock; the message list holds the
  // lock under key 10 in place of the warning.
  EXPECT_EQ(CountMessages(site.instance.config, "Acquired GPS lock"), 1);
  EXPECT_EQ(CountMessages(site.instance.config, "No GPS lock"), 0);
  EXPECT_EQ(site.instance.Count("No GPS lock. NMEA: "), 1);
  EXPECT_EQ(site.instance.Count("Acquired GPS lock"), 1);
}

// Locked and playing, the card opened afresh (its sound server stood still
// or went): what the output hands it first fades in out of silence over
// about 5 ms, under a raised cosine, where the stream's sample there lies
// far from nought.
TEST(GpsSite, ACardOpenedAfreshFadesInFromSilence) {
  Site site(SiteOptions{});
  ASSERT_TRUE(site.pty.Ok());
  site.RunUntil(kFirstSecond + 19.4);
  ASSERT_EQ(site.StateAt(kFirstSecond + 19.3), kGpsLocked);
  const size_t from = site.played.size();
  site.card.MarkOpened();
  site.RunUntil(kFirstSecond + 19.5);
  ASSERT_GT(site.played.size(), from + 2 * kBlock);
  const uint32_t fade = static_cast<uint32_t>(kRate / 200);
  for (uint32_t i = 0; i < fade; ++i) {
    const double w = 0.5 - 0.5 * std::cos(M_PI * (i + 1) / (fade + 1));
    ASSERT_LE(std::fabs(site.played[from + i]), w * 0.5 + 1e-6) << "at " << i;
  }
  // And whole after: the stream's sawtooth, far from nought there.
  EXPECT_GT(std::fabs(site.played[from + fade + 10]), 0.1f);
}

TEST(GpsSite, CardsFiftyPpmFastOrSlowLockAsWell) {
  for (const double ppm : {50.0, -50.0}) {
    SiteOptions o;
    o.ppm = ppm;
    o.badChecksums = {18};  // one sentence lost to line noise changes nothing
    Site site(o);
    ASSERT_TRUE(site.pty.Ok());
    site.RunUntil(23.0);
    EXPECT_EQ(site.output->Reader().RejectedSentences(), 1u);
    for (double t = 17.0; t < 22.9; t += 0.25) EXPECT_EQ(site.StateAt(t), kGpsLocked) << ppm << " at " << t;
    ExpectStampsOnTarget(site, 17, 21);
    EXPECT_NEAR(site.output->Status().resampleFactor, 1.0 + ppm * 1e-6, 2e-6);
    EXPECT_NEAR(site.output->Pulses().FramesPerSecond(), site.cardRate, 0.1);
  }
}

TEST(GpsSite, ALostPulseIsMadeUpAndTheLockComesBack) {
  SiteOptions o;
  o.ppm = 20.0;
  o.lostPulses = {19};
  Site site(o);
  ASSERT_TRUE(site.pty.Ok());
  site.RunUntil(35.0);
  EXPECT_EQ(site.StateAt(18.5), kGpsLocked);
  // The missing pulse is made up: the pulses are not reliable for the next
  // eight, the fallback plays meanwhile, then the lock returns.
  EXPECT_EQ(site.StateAt(kFirstSecond + 21.0), kGpsNoLock);
  EXPECT_EQ(site.StateAt(kFirstSecond + 25.0), kGpsNoLock);
  EXPECT_EQ(site.StateAt(34.5), kGpsLocked);
  ExpectStampsOnTarget(site, 31, 33);
  EXPECT_EQ(site.instance.Count("Made up a pulse"), 1);
  EXPECT_EQ(site.instance.Count("No GPS lock. NMEA: "), 2);
  EXPECT_EQ(site.instance.Count("Acquired GPS lock"), 2);
}

// The marker channel's impulses: runs of non-zero samples, each with its
// weight and weighted position.
struct Marker {
  double at;
  double weight;
};
std::vector<Marker> Markers(const std::vector<float>& channel, size_t from) {
  std::vector<Marker> found;
  for (size_t i = from; i < channel.size(); ++i) {
    if (channel[i] == 0.0f) continue;
    Marker m{0.0, 0.0};
    for (; i < channel.size() && channel[i] != 0.0f; ++i) {
      m.at += static_cast<double>(i) * channel[i];
      m.weight += channel[i];
    }
    m.at /= m.weight;
    found.push_back(m);
  }
  return found;
}

// With the pulse marker on, channel 0 carries one unit impulse per pulse,
// split between the two frames around the pulse's target. A pulse whose
// target has already been played is dropped: no marker, nothing written
// before the block. Here the delay is cut for one callback so that the pulse
// due next is two frames late; the next callback, finding no pulse, makes one
// up a measured second after the last one played, in the dropped one's place.
TEST(GpsSite, PulseMarkerOnTargetAndNoneForALatePulse) {
  Site site(SiteOptions{});
  ASSERT_TRUE(site.pty.Ok());
  site.instance.config.settings.switches[kSwitchPulseMarker].store(1);
  const auto expectOnTarget = [&](int64_t from, int firstSecond, size_t count) {
    const std::vector<Marker> found = Markers(site.played, static_cast<size_t>(from));
    ASSERT_EQ(found.size(), count) << "from second " << firstSecond;
    for (size_t k = 0; k < count; ++k) {
      const int second = firstSecond + static_cast<int>(k);
      EXPECT_NEAR(found[k].weight, 1.0, 1e-6) << second;
      EXPECT_NEAR(found[k].at, site.Edge(second) - 1.0 + kDelay * site.cardRate, 1.0) << second;
    }
  };
  site.RunUntil(12.0);
  expectOnTarget(static_cast<int64_t>(site.Edge(9)), 9, 2);

  const int64_t next = site.frame;  // the next callback's first frame
  const PulseRecord& due = site.output->Pulses().Current();
  ASSERT_TRUE(due.valid);
  ASSERT_EQ(due.second, site.SecondOfDay(11));
  const double shortDelay =
      (static_cast<double>(next - 2 - due.position) + 0.5) / site.output->Pulses().FramesPerSecond();
  site.instance.config.settings.delay.store(static_cast<float>(shortDelay));
  site.RunUntil(static_cast<double>(next + 1) / site.cardRate);
  EXPECT_TRUE(Markers(site.played, static_cast<size_t>(next - 8)).empty());
  site.instance.config.settings.delay.store(static_cast<float>(kDelay));
  site.RunUntil(16.2);
  expectOnTarget(next - 8, 11, 4);
  EXPECT_EQ(site.instance.Count("Made up a pulse"), 1);
}

}  // namespace
