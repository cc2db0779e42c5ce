// The speed of the output that feeds the transmitter, measured as a
// receiver's pilot meter reads it in what the card played, second by second
// (OutageDriver.h: the whole road on one test clock): with the card and the
// stream on one clock the pilot stays on 19 kHz through losses and pauses,
// whether the stream's time stamps run on through a pause or hold, at every
// Delay; a stream whose clock is 50 ppm off the card's is followed to its
// own pilot within a minute, with the buffer at the Delay.
//
// Windows in which the output played pilot of its own making (a gap, a
// return) carry that pilot's bend onto the returning stream's phase, which
// is not the speed: there the speed itself is held to the same limit, and
// the pilot is printed.
//
// On the output side alone (ClockedPlayout.h), a table runs the card as a
// real one runs (whole periods, late callbacks) against the network as it is
// (datagrams spread or a group at once, late, lost, twice; losses without
// recovery packets given up late): the pilot, the latency and the buffer
// hold.
//
// The optimised build runs every case (a few seconds each); the sanitizer
// build a few, shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/output/ClockedPlayout.h"
#include "tests/output/OutageDriver.h"

namespace {

using namespace outage_test;

constexpr double kPilotHz = 19000.0;
constexpr double kInStepHz = 0.2;  // a window's pilot off the stream's own, at most
constexpr double kGroupSeconds = kGroup * kDuration / kRateD;

// The worst of the windows from `from` seconds on (from the first stream
// header on: before it there is no pilot), against the stream's own pilot.
struct Worst {
  double pilot = 0.0, pilotAt = 0.0;        // programme windows
  double speed = 0.0, speedAt = 0.0;        // the output's speed, every window
  double generated = 0.0, generatedAt = 0.0;  // windows with pilot of the output's making
  double lowFill = 2.0, highFill = 0.0;
  int windows = 0;

  static void Keep(double off, double at, double* worst, double* when) {
    if (std::fabs(off) > std::fabs(*worst)) {
      *worst = off;
      *when = at;
    }
  }
  std::string Text() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d windows: pilot %+.3f Hz at %.0f s, speed %+.3f Hz at %.0f s, own-made pilot %+.3f Hz at %.0f s, "
                  "buffer %.4f-%.4f Delays",
                  windows, pilot, pilotAt, speed, speedAt, generated, generatedAt, lowFill, highFill);
    return text;
  }
};

Worst WorstOf(const Played& p, double ownHz, double from, double to = 1e9) {
  Worst w;
  for (const Metered& m : p.metered) {
    if (m.time < from || m.time + 1.0 > to || m.pilot < 0.5 * kPilotLevel) continue;
    ++w.windows;
    const double speed = std::fabs(m.lowSpeed * kPilotHz - ownHz) > std::fabs(m.highSpeed * kPilotHz - ownHz)
                             ? m.lowSpeed * kPilotHz - ownHz
                             : m.highSpeed * kPilotHz - ownHz;
    Worst::Keep(speed, m.time, &w.speed, &w.speedAt);
    if (m.programme) {
      Worst::Keep(m.hz - ownHz, m.time, &w.pilot, &w.pilotAt);
      w.lowFill = std::min(w.lowFill, m.fill);
      w.highFill = std::max(w.highFill, m.fill);
    } else {
      Worst::Keep(m.hz - ownHz, m.time, &w.generated, &w.generatedAt);
    }
  }
  return w;
}

struct InStep {
  const char* name;
  float delay;
  bool held;  // the time stamps hold through the pause
  bool sanitizerBuild;
};
void PrintTo(const InStep& c, std::ostream* os) { *os << c.name; }
class SpeedLawInStep : public testing::TestWithParam<InStep> {};

// One lost group, then two adjacent ones, a pause of half a minute (three
// seconds in the sanitizer build), and a lost group after it: the card's pilot never leaves 19 kHz by more than
// 0.2 Hz, nor does the output's speed.
TEST_P(SpeedLawInStep, ThePilotHoldsThroughLossesAndPauses) {
  const InStep& c = GetParam();
  if (!kOptimised && !c.sanitizerBuild) GTEST_SKIP() << "runs in the optimised build";
  // The sanitizer build decodes about half a second of stream a second: a
  // shorter run there.
  const double scale = kOptimised ? 1.0 : 0.5;
  RunPlan plan;
  plan.delay = c.delay;
  plan.before = 16.0 * scale;
  plan.pause = kOptimised ? 30.0 : 3.0;
  plan.held = c.held;
  plan.after = 10.0 * scale + c.delay;
  // Stream time: with the time stamps held, the stream after the pause
  // goes on where it stopped.
  plan.losses = {{6.0 * scale, 1, -1.0},
                 {11.0 * scale, 2, -1.0},
                 {(c.held ? plan.before : plan.before + plan.pause) + 4.0 * scale, 1, -1.0}};
  plan.meterSeconds = 1.0;
  const Played p = OutageRun(plan).Run();
  ASSERT_FALSE(p.metered.empty());
  const Worst w = WorstOf(p, kPilotHz, 0.5);
  std::printf("[ figures  ] Delay %.1f s, time stamps %s: %s\n", c.delay, c.held ? "held" : "running on",
              w.Text().c_str());
  EXPECT_GT(w.windows, kOptimised ? 40 : 12);
  EXPECT_LE(std::fabs(w.pilot), kInStepHz) << w.Text();
  EXPECT_LE(std::fabs(w.speed), kInStepHz) << w.Text();
}

// Every Delay; the time stamps held through the pause at some, running on
// at others (and both at 1 s).
constexpr InStep kInStepCases[] = {
    {"Delay0_5s_Held", 0.5f, true, false},   {"Delay1s_RunningOn", 1.0f, false, true},
    {"Delay1s_Held", 1.0f, true, false},     {"Delay3s_RunningOn", 3.0f, false, false},
    {"Delay6s_Held", 6.0f, true, false},     {"Delay14s_RunningOn", 14.0f, false, false},
};
INSTANTIATE_TEST_SUITE_P(Delays, SpeedLawInStep, testing::ValuesIn(kInStepCases),
                         [](const testing::TestParamInfo<InStep>& info) { return std::string(info.param.name); });

// A stream whose clock runs 50 ppm fast or slow against the card's, with a
// lost group now and then: within a minute every second of the pilot lies
// within 0.2 Hz of the stream's own (19 kHz x (1 +- 50 ppm)) and stays
// there, and the buffer holds the Delay within 2 %. Before, the speed left
// a stream off by that much alone until the level had drifted out of its
// band, and then crept after it for many minutes.
TEST(SpeedLaw, AStreamFiftyPpmOffIsFollowedWithinAMinute) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  for (double ppm : {50.0, -50.0}) {
    SCOPED_TRACE(ppm);
    RunPlan plan;
    plan.streamPpm = ppm;
    plan.before = 80.0;
    plan.after = 0.0;
    plan.losses = {{40.0, 1, -1.0}, {65.0, 1, -1.0}};
    plan.meterSeconds = 1.0;
    const Played p = OutageRun(plan).Run();
    ASSERT_FALSE(p.metered.empty());
    const double own = kPilotHz * (1.0 + ppm * 1e-6);
    // From when on every window is within 0.2 Hz of the stream's pilot.
    double followed = 0.0;
    for (const Metered& m : p.metered) {
      if (m.time > p.last) break;
      if ((m.programme && std::fabs(m.hz - own) > kInStepHz) || std::fabs(m.highSpeed * kPilotHz - own) > kInStepHz ||
          std::fabs(m.lowSpeed * kPilotHz - own) > kInStepHz) {
        followed = m.time + 1.0;
      }
    }
    const Worst w = WorstOf(p, own, 60.0, p.last);
    std::printf("[ figures  ] stream %+.0f ppm: followed to within 0.2 Hz from %.0f s on; from 60 s %s\n", ppm,
                followed, w.Text().c_str());
    EXPECT_LE(followed, 60.0);
    EXPECT_GT(w.windows, 15);
    EXPECT_LE(std::fabs(w.pilot), kInStepHz) << w.Text();
    EXPECT_LE(std::fabs(w.speed), kInStepHz) << w.Text();
    EXPECT_NEAR(w.lowFill, 1.0, 0.02);
    EXPECT_NEAR(w.highFill, 1.0, 0.02);
  }
}

// A stream whose clock is off the card's plays at a speed off 1, which the
// output's resampler takes between the stream's samples: that costs nothing
// above 70 kHz, no more than 1.5 times the clean decode's largest sample
// there (a stream in step, played sample for sample; a click is four
// times). Before, the resampler's fraction of a frame was only 1/512 sure
// where it read high in its ring, and its place in the kernel's table only
// 1/32 of a table step, and the output jumped as the speed carried them
// across those grids: sparse clicks 80 dB down, 11 times the clean
// decode's, for as long as the speed was off 1 (3.3 times at 50 ppm with
// the table's place alone).
TEST(SpeedLaw, AStreamOffTheCardsClockIsAsCleanAboveSeventyKilohertzAsOneInStep) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  for (double ppm : {50.0, -3.0}) {
    SCOPED_TRACE(ppm);
    RunPlan plan;
    plan.levelSteps = true;
    plan.streamPpm = ppm;
    plan.before = 45.0;
    plan.after = 0.0;
    plan.meterSeconds = 1.0;
    const Played p = OutageRun(plan).Run();
    ASSERT_FALSE(p.metered.empty());
    const double end = p.last + plan.delay - 0.3;
    // Where the speed is off 1: from when the law takes the stream's clock
    // (about 30 s in).
    double from = end;
    for (const Metered& m : p.metered) {
      if (m.time > 3.0 && std::fabs(m.lowSpeed - 1.0) > 1e-7 && std::fabs(m.highSpeed - 1.0) > 1e-7) {
        from = std::min(from, m.time);
      }
    }
    ASSERT_LT(from, end - 5.0) << "the speed never left 1";
    double high = 0.0, at = 0.0;
    for (const StepWindow& w : AnalyseSteps(p)) {
      if (w.time >= from && w.time < end && w.highPeak > high) {
        high = w.highPeak;
        at = w.time;
      }
    }
    const double clean = CleanHighPeak();
    std::printf("[ figures  ] stream %+.0f ppm, the speed off 1 from %.1f s: above 70 kHz %.2f times the clean "
                "decode's (at %.1f s)\n",
                ppm, from, high / clean, at);
    EXPECT_LE(high, 1.5 * clean);
  }
}

// A switch to another encoder on another clock (a backup of other time
// stamps, after the main's buffer played out): the law measures the new
// stream afresh, holding the ratio meanwhile, and within a minute of the
// switch every second of the pilot lies within 0.2 Hz of the new stream's
// own, the speed never at its bound on the way. Before, the level held
// from the old stream was steered to on the new one's line: the pilot ran
// to its bound once that line was there, and followed only 50-55 s after.
struct Switch {
  const char* name;
  double fromPpm, toPpm;
};
void PrintTo(const Switch& c, std::ostream* os) { *os << c.name; }
class SpeedLawAcrossASwitch : public testing::TestWithParam<Switch> {};

TEST_P(SpeedLawAcrossASwitch, TheNewStreamIsFollowedWithinAMinute) {
  const Switch& c = GetParam();
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  RunPlan plan;
  plan.streamPpm = c.fromPpm;
  plan.before = 45.0;
  plan.pause = 2.0;
  plan.restart = true;
  plan.restartPpm = c.toPpm;
  plan.after = 70.0;
  plan.meterSeconds = 1.0;
  const Played p = OutageRun(plan).Run();
  ASSERT_FALSE(p.metered.empty());
  const double own = kPilotHz * (1.0 + c.toPpm * 1e-6);
  const double bound = kPilotHz * AdaptiveResampler::kPilotBound;
  double followed = p.resume, nearestBound = 0.0;
  for (const Metered& m : p.metered) {
    if (m.time < p.resume || m.time > p.last) continue;
    if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) {
      std::printf("%.0f s: pilot %+.3f Hz, speed %+.3f..%+.3f Hz\n", m.time - p.resume, m.hz - own,
                  m.lowSpeed * kPilotHz - own, m.highSpeed * kPilotHz - own);
    }
    nearestBound = std::max({nearestBound, std::fabs(m.lowSpeed - 1.0) * kPilotHz,
                             std::fabs(m.highSpeed - 1.0) * kPilotHz});
    if ((m.programme && std::fabs(m.hz - own) > kInStepHz) || std::fabs(m.highSpeed * kPilotHz - own) > kInStepHz ||
        std::fabs(m.lowSpeed * kPilotHz - own) > kInStepHz) {
      followed = m.time + 1.0;
    }
  }
  const Worst w = WorstOf(p, own, p.resume + 60.0, p.last);
  std::printf("[ figures  ] %s: followed to within 0.2 Hz %.0f s after the switch; speed at most %.3f Hz off; "
              "from 60 s after it %s\n",
              c.name, followed - p.resume, nearestBound, w.Text().c_str());
  EXPECT_LE(followed - p.resume, 60.0);
  EXPECT_LT(nearestBound, bound - 0.01) << "at the bound";
  EXPECT_GT(w.windows, 5);
  EXPECT_LE(std::fabs(w.pilot), kInStepHz) << w.Text();
}

constexpr Switch kSwitches[] = {
    {"Plus50_ToMinus50", 50.0, -50.0},
    {"InStep_ToPlus100", 0.0, 100.0},
};
INSTANTIATE_TEST_SUITE_P(Switches, SpeedLawAcrossASwitch, testing::ValuesIn(kSwitches),
                         [](const testing::TestParamInfo<Switch>& info) { return std::string(info.param.name); });

// A backup of another encoder in step with the main, on a clock of its own
// (100 ppm fast or slow), on air while the main is away for 80 s, then the
// main again: within a minute of each switch every second of the pilot lies
// within 0.2 Hz of the own of the stream on air, the speed never at its
// bound. The two streams' time stamps go on from one to the other: no move,
// so nothing told the law that its arrivals now came on another clock.
class SpeedLawAcrossAnInStepSwitch : public testing::TestWithParam<double> {};

TEST_P(SpeedLawAcrossAnInStepSwitch, EachStreamIsFollowedWithinAMinute) {
  const double ppm = GetParam();
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  RunPlan plan;
  plan.before = 40.0;
  plan.pause = 80.0;
  plan.after = 80.0;
  plan.secondPort = RunPlan::SecondPort::kOtherEncoder;
  plan.secondPortPpm = ppm;
  plan.meterSeconds = 1.0;
  const Played p = OutageRun(plan).Run();
  ASSERT_FALSE(p.metered.empty());
  const double bound = kPilotHz * AdaptiveResampler::kPilotBound;
  // From a switch (on the card, a Delay after the arrivals) to the next:
  // how long after it every window is within 0.2 Hz of `own`, and the
  // nearest the speed came to its bound.
  auto follow = [&](double from, double to, double own, const char* name) {
    double followed = from, nearestBound = 0.0;
    for (const Metered& m : p.metered) {
      if (m.time < from || m.time + 1.0 > to) continue;
      nearestBound = std::max({nearestBound, std::fabs(m.lowSpeed - 1.0) * kPilotHz,
                               std::fabs(m.highSpeed - 1.0) * kPilotHz});
      if ((m.programme && std::fabs(m.hz - own) > kInStepHz) || std::fabs(m.highSpeed * kPilotHz - own) > kInStepHz ||
          std::fabs(m.lowSpeed * kPilotHz - own) > kInStepHz) {
        followed = m.time + 1.0;
      }
    }
    const Worst w = WorstOf(p, own, from + 60.0, to);
    std::printf("[ figures  ] backup %+.0f ppm, %s: followed to within 0.2 Hz %.0f s after the switch (%.0f s on "
                "air); speed at most %.3f Hz off; from 60 s after it %s\n",
                ppm, name, followed - from, to - from, nearestBound, w.Text().c_str());
    EXPECT_LE(followed - from, 60.0) << name;
    EXPECT_LT(nearestBound, bound - 0.01) << name << ": at the bound";
    EXPECT_GT(w.windows, 5) << name;
  };
  const double delay = plan.delay;
  follow(p.pauseFrom + delay, p.resume + delay, kPilotHz * (1.0 + ppm * 1e-6), "the backup");
  follow(p.resume + delay, p.last, kPilotHz, "the main back");
}

INSTANTIATE_TEST_SUITE_P(Clocks, SpeedLawAcrossAnInStepSwitch, testing::Values(100.0, -100.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::string(info.param > 0.0 ? "BackupPlus100" : "BackupMinus100");
                         });

namespace card_as_it_is {

// The card as a real one runs and the network as it is: the card takes a
// whole period at a time (256 to 4,096 frames) with its callbacks up to a
// few milliseconds late, and the stream's datagrams come spread or a group
// at once, up to 150 ms late, lost, twice (ClockedPlayout.h). How periods
// and arrivals fall against each other and what is lost must not move the
// speed: from 30 s on (60 s for a stream whose clock is off the card's)
// every second of the pilot lies within 0.2 Hz of the stream's own, the
// speed never reaches its bound, the latency holds within 1 % of the
// Delay, and the buffer is never reset nor overrun.
struct Case {
  const char* name;
  float delay;
  double ppm;
  uint32_t frames;
  bool bursts;        // a group's datagrams at once
  double jitter;      // seconds
  double loss;
  bool duplicates;
  bool recovery;
  bool sanitizerBuild;  // also in the sanitizer build
  // The sound server now and then (every 15 s) misses: kMissedPeriods, the
  // card going on without one or two periods (told of by the audio library
  // or not); kLateCallbacks, one callback a period and a half late, the
  // card's clock going on; kStalls, the card's clock standing still for
  // most of a period and going on from there (the card plays silence
  // meanwhile and its periods keep the new phase); kShortStalls, stalls of
  // 0.3 and 0.4 periods, under the half period a late callback may lie
  // behind; kEarlyStall, one stall of 1.3 periods 0.6 s after the start,
  // before the card's clock is known; kTinyStalls, stalls of a twentieth
  // of a period (a millisecond at 4096 frames) every two minutes from 20 s,
  // less than a callback's lateness tells; kStallsPastWholePeriods, stalls
  // of 1.2 and 2.22 periods every 10 s, a little more than whole ones (a
  // server that wakes late and takes up its periods from then stands still
  // for any length); kTinyStallsBetweenMisses, from 37.5 s stalls of 0.085
  // periods (1.8 ms at 4096 frames, under what a callback's lateness tells)
  // every 15 s, and in every third place a missed period instead;
  // kStallBurst, from 6 s after the settling for 20 s, on average every
  // half second, stalls of 0.02-0.45 periods or now and then a missed period;
  // kSmallEarlyStall, one stall of 0.12 periods (0.64 ms at 1024 frames)
  // 2.7 s after the start, too short to start the card's line afresh and
  // before its first fit; kStallStorm, from 40 s for five minutes, on
  // average every 4 s, stalls of 0.02-0.42 periods (a sound server on a
  // busy machine that cannot keep time for minutes on end); kEarlyStallBurst,
  // from 3 s for 6 s, a quarter of a second every 1.2 s in which every third
  // callback comes two periods late, one counted by the card's host and
  // the other its clock standing still (a new sound server on a busy
  // machine, before the card's line is there).
  int misses = 0;
  // The draw of the network and the card.
  uint32_t seed = 1;
};
constexpr int kMissedPeriods = 1, kLateCallbacks = 2, kStalls = 3, kEarlyStall = 4, kShortStalls = 5, kTinyStalls = 6,
              kStallsPastWholePeriods = 7, kTinyStallsBetweenMisses = 8, kStallBurst = 9,
              kSmallEarlyStall = 10, kStallStorm = 11, kEarlyStallBurst = 12, kMissesFromTheStart = 13,
              kFrequentMissesFromTheStart = 14;
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
class SpeedLawOnACard : public testing::TestWithParam<Case> {};

TEST_P(SpeedLawOnACard, ThePilotAndTheLatencyHold) {
  const Case& c = GetParam();
  if (!kOptimised && !c.sanitizerBuild) GTEST_SKIP() << "runs in the optimised build";
  playout_test::Script script;
  script.delay = c.delay;
  script.streamPpm = c.ppm;
  script.cardFrames = c.frames;
  script.burst = c.bursts ? 8 : 1;
  script.cardJitter = std::min(0.003, 0.3 * c.frames / kRateD);
  script.packetJitter = c.jitter;
  script.loss = c.loss;
  script.duplicates = c.duplicates;
  script.recovery = c.recovery;
  script.meterSeconds = 1.0;
  script.seed = c.seed;
  // By hand, other draws of the network and the card: TRAVOX_SEED=n.
  if (const char* seed = std::getenv("TRAVOX_SEED")) script.seed = static_cast<uint32_t>(std::atoi(seed));
  const double settled = (c.ppm == 0.0 ? 30.0 : 60.0) + c.delay;
  script.seconds = settled + (kOptimised ? 60.0 : 20.0);
  // Long enough for what each stall leaves to add up.
  if (c.misses == kTinyStallsBetweenMisses || c.misses == kStallBurst) script.seconds += 60.0;
  const double stormFrom = 40.0, stormTo = stormFrom + 300.0;
  if (c.misses == kStallStorm) script.seconds = stormTo + 60.0;
  // By hand, a longer run: TRAVOX_SECONDS=n.
  if (const char* seconds = std::getenv("TRAVOX_SECONDS")) script.seconds = std::atof(seconds);
  if (c.misses == kEarlyStall) script.skips.push_back({0.6, 0, false, 0.0, 1.3});
  if (c.misses == kSmallEarlyStall) script.skips.push_back({2.7, 0, false, 0.0, 0.12});
  for (double at = 7.5; c.misses != 0 && c.misses != kEarlyStall && c.misses != kSmallEarlyStall &&
                       c.misses != kEarlyStallBurst && at < script.seconds;
       at += 15.0) {
    const int k = static_cast<int>(at / 15.0);
    if (c.misses == kMissedPeriods) script.skips.push_back({at, 1 + k % 2, k % 3 != 2});
    if (c.misses == kLateCallbacks) script.skips.push_back({at, 0, true, 1.5});
    if (c.misses == kStalls) script.skips.push_back({at, 0, k % 2 == 0, 0.0, k % 3 == 0 ? 0.78 : 1.6});
    if (c.misses == kShortStalls) script.skips.push_back({at, 0, false, 0.0, k % 2 == 0 ? 0.4 : 0.3});
  }
  if (c.misses == kTinyStalls) {
    for (double at = 20.0; at < script.seconds; at += 120.0) script.skips.push_back({at, 0, false, 0.0, 0.05});
  }
  // From when the stream's line is there (32 s).
  for (int k = 0; c.misses == kTinyStallsBetweenMisses && 37.5 + 15.0 * k < script.seconds; ++k) {
    const double at = 37.5 + 15.0 * k;
    script.skips.push_back(k % 3 == 2 ? playout_test::SkippedPeriods{at, 1, false}
                                      : playout_test::SkippedPeriods{at, 0, false, 0.0, 0.085});
  }
  const double burstFrom = settled + 6.0, burstTo = burstFrom + 20.0;
  if (c.misses == kStallBurst) {
    std::mt19937 draw(script.seed);
    auto uniform = [&] { return static_cast<double>(draw()) / 4294967296.0; };
    for (double at = burstFrom; (at -= 0.5 * std::log(1.0 - uniform())) < burstTo;) {
      if (uniform() < 0.1) {
        script.skips.push_back({at, 1, false});
      } else {
        script.skips.push_back({at, 0, false, 0.0, 0.02 + 0.43 * uniform()});
      }
    }
  }
  if (c.misses == kEarlyStallBurst) {
    // Runs of a quarter of a second: every third period a callback two
    // periods late, one of them counted by the card's host, the other the
    // card's clock standing still; a run every 1.2 s.
    const double period = c.frames / kRateD;
    for (double run = 3.0; run < 9.0; run += 1.2) {
      for (int k = 0; k < 12; ++k) script.skips.push_back({run + 3.0 * k * period, 1, false, 0.0, 1.0, true});
    }
  }
  if (c.misses == kStallStorm) {
    std::mt19937 draw(script.seed);
    auto uniform = [&] { return static_cast<double>(draw()) / 4294967296.0; };
    for (double at = stormFrom; (at -= 4.0 * std::log(1.0 - uniform())) < stormTo;) {
      script.skips.push_back({at, 0, false, 0.0, 0.02 + 0.4 * uniform()});
    }
  }
  if (c.misses == kMissesFromTheStart || c.misses == kFrequentMissesFromTheStart) {
    std::mt19937 draw(script.seed);
    auto uniform = [&] { return static_cast<double>(draw()) / 4294967296.0; };
    const double every = c.misses == kMissesFromTheStart ? 1.0 : 0.5;
    for (double at = 1.0; (at -= every * std::log(1.0 - uniform())) < script.seconds;) {
      script.skips.push_back({at, 1, false});
    }
  }
  for (int k = 0; c.misses == kStallsPastWholePeriods && 5.0 + 10.0 * k < script.seconds; ++k) {
    script.skips.push_back({5.0 + 10.0 * k, 0, k % 2 == 0, 0.0, k % 2 == 0 ? 1.2 : 2.22});
  }
  // A window across a miss holds the card's silence: a receiver's meter
  // reads nothing there.
  auto acrossAMiss = [&](double t) {
    for (const playout_test::SkippedPeriods& s : script.skips) {
      if ((s.periods > 0 || s.stallPeriods > 0.0) && t <= s.at + 0.05 && t + 1.05 >= s.at) return true;
    }
    return false;
  };
  const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
  if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) std::printf("%s\n", r.log.c_str());
  ASSERT_FALSE(r.pilot.empty());
  const double own = kPilotHz * (1.0 + c.ppm * 1e-6);
  double worst = 0.0, worstAt = 0.0;
  int windows = 0;
  for (size_t i = 0; i + 1 < r.pilot.size(); ++i) {
    if (r.pilotTime[i] < settled || acrossAMiss(r.pilotTime[i])) continue;
    ++windows;
    if (std::fabs(r.pilot[i].hz - own) > std::fabs(worst)) {
      worst = r.pilot[i].hz - own;
      worstAt = r.pilotTime[i];
    }
  }
  // Each stall moves the latency until it is found: after a burst or a
  // storm of them, from when the last has been taken out.
  const double latencyFrom =
      c.misses == kStallBurst ? burstTo + 5.0 : (c.misses == kStallStorm ? stormTo + 5.0 : settled);
  const auto [low, high] = r.LatencyRange(latencyFrom, script.seconds);
  ASSERT_FALSE(r.latency.empty());
  // The first three seconds of programme.
  const auto [startLow, startHigh] = r.LatencyRange(0.0, r.latency.front().time + 3.0);
  int overwritten = 0;
  for (size_t at = r.log.find("output stream overwritten"); at != std::string::npos;
       at = r.log.find("output stream overwritten", at + 1)) {
    ++overwritten;
  }
  const double bound = kPilotHz * AdaptiveResampler::kPilotBound;
  const double speedHz = std::max(std::fabs(r.maxSpeed - 1.0), std::fabs(r.minSpeed - 1.0)) * kPilotHz;
  std::printf("[ figures  ] %s: %d windows from %.0f s, worst %+.3f Hz at %.0f s; speed at most %.3f Hz off; "
              "latency %.4f-%.4f s from %.0f s (at the start %.4f s); %zu resets, %d overwritten; largest second "
              "difference %.3f at %.1f s\n",
              c.name, windows, settled, worst, worstAt, speedHz, low, high, latencyFrom, startLow, r.outOfRange,
              overwritten, r.jolt, r.joltAt);
  const bool missesThroughout = c.misses == kMissesFromTheStart || c.misses == kFrequentMissesFromTheStart;
  // Misses throughout leave few whole windows between them: there the
  // speed tells where the pilot went.
  EXPECT_GT(windows, missesThroughout ? 0 : (kOptimised ? 50 : 15));
  EXPECT_LE(std::fabs(worst), kInStepHz) << "at " << worstAt << " s";
  if (missesThroughout) {
    EXPECT_LE(speedHz, kInStepHz);
  }
  // A stream 100 ppm off has its own pilot 1.9 Hz off, within 0.05 Hz of
  // the bound: there the level's correction may touch it.
  if (std::fabs(c.ppm) < 100.0) {
    EXPECT_LT(speedHz, bound - 0.01) << "at the bound";
  }
  EXPECT_LE(high - low, 0.01 * c.delay) << "latency " << low << "-" << high << " s";
  EXPECT_NEAR(0.5 * (low + high), 0.5 * (startLow + startHigh), 0.01 * c.delay) << "the latency moved";
  EXPECT_EQ(r.outOfRange, 0u);
  EXPECT_EQ(overwritten, 0);
  // No click anywhere: not where a loss the stream goes on from, nor where
  // the reader dropped what the card missed (a clean pilot's is 0.034).
  EXPECT_LT(r.jolt, 0.05) << "at " << r.joltAt << " s";
}

constexpr double kJitter = 0.150;
constexpr Case kCases[] = {
    // name, Delay, ppm, frames, bursts, jitter, loss, duplicates, recovery, sanitizer build
    {"InStep_Delay1s_4096_Spread", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, true},
    {"InStep_Delay0_5s_4096_Bursts", 0.5f, 0.0, 4096, true, 0.0, 0.0, false, true, false},
    {"InStep_Delay3s_1024_Jitter", 3.0f, 0.0, 1024, false, kJitter, 0.0, false, true, false},
    {"InStep_Delay14s_4096_Spread", 14.0f, 0.0, 4096, false, 0.0, 0.0, false, true, false},
    {"InStep_Delay0_5s_1024_AllTogether", 0.5f, 0.0, 1024, false, kJitter, 0.02, true, true, false},
    {"InStep_Delay1s_4096_BurstsLossJitterDuplicates", 1.0f, 0.0, 4096, true, kJitter, 0.02, true, true, false},
    // Draws in which the early slope of the stream's arrivals lay furthest
    // off (the pilot was 0.47 and 0.38 Hz off at 31-32 s).
    {"InStep_Delay1s_4096_BurstsLossJitterDuplicates_Draw3", 1.0f, 0.0, 4096, true, kJitter, 0.02, true, true, false,
     0, 3},
    {"InStep_Delay1s_4096_BurstsLossJitterDuplicates_Draw5", 1.0f, 0.0, 4096, true, kJitter, 0.02, true, true, false,
     0, 5},
    // Draws in which the line held itself far surer of an early slope off
    // than it was (the pilot 0.28 and 0.24 Hz off at 40 and 37 s, followed
    // fully).
    {"InStep_Delay1s_4096_BurstsLossJitterDuplicates_Draw22", 1.0f, 0.0, 4096, true, kJitter, 0.02, true, true,
     false, 0, 22},
    {"InStep_Delay1s_4096_BurstsLossJitterDuplicates_Draw30", 1.0f, 0.0, 4096, true, kJitter, 0.02, true, true,
     false, 0, 30},
    // A draw whose line, at its first fits over 24 s, read the stream 33 ppm
    // off where it held itself sure to 8 (the pilot 0.22 Hz off at 32 s).
    {"InStep_Delay1s_4096_BurstsLossJitterDuplicates_Draw45", 1.0f, 0.0, 4096, true, kJitter, 0.02, true, true,
     false, 0, 45},
    {"Plus50_Delay1s_4096_Bursts", 1.0f, 50.0, 4096, true, 0.0, 0.0, false, true, false},
    {"Minus50_Delay1s_4096_Spread", 1.0f, -50.0, 4096, false, 0.0, 0.0, false, true, true},
    {"Plus100_Delay0_5s_256_Jitter", 0.5f, 100.0, 256, false, kJitter, 0.0, false, true, false},
    {"Minus100_Delay3s_4096_Bursts", 3.0f, -100.0, 4096, true, 0.0, 0.0, false, true, false},
    {"Plus100_Delay14s_1024_Loss", 14.0f, 100.0, 1024, false, 0.0, 0.02, false, true, false},
    {"Minus50_Delay0_5s_4096_BurstsAllTogether", 0.5f, -50.0, 4096, true, kJitter, 0.02, true, true, false},
    {"Plus50_Delay3s_2048_AllTogether", 3.0f, 50.0, 2048, false, kJitter, 0.02, true, true, false},
    {"Minus100_Delay1s_4096_AllTogether", 1.0f, -100.0, 4096, false, kJitter, 0.02, true, true, false},
    // Losses that nothing rebuilds: the stream goes on at its next header.
    {"NoRecovery1pc_Delay1s_4096", 1.0f, 0.0, 4096, false, 0.0, 0.01, false, false, false},
    {"NoRecovery2pc_Delay1s_4096", 1.0f, 0.0, 4096, false, 0.0, 0.02, false, false, true},
    {"NoRecovery5pc_Delay0_5s_4096", 0.5f, 0.0, 4096, false, 0.0, 0.05, false, false, false},
    {"NoRecovery2pc_Plus50_Delay3s_1024", 3.0f, 50.0, 1024, true, 0.0, 0.02, false, false, false},
    // A group's datagrams at once and each up to 150 ms late, with nothing
    // that marks the groups: the arrivals' own line has only each group's
    // last datagram on its edge and learnt the rate so slowly that the pilot
    // followed these streams only after 90-110 s (here 0.69 and 1.17 Hz off
    // from 60 s).
    {"NoRecovery_Minus100_Delay0_5s_4096_BurstsJitter", 0.5f, -100.0, 4096, true, kJitter, 0.0, false, false, false},
    {"NoRecovery2pc_Minus100_Delay3s_4096_BurstsJitterDuplicates", 3.0f, -100.0, 4096, true, kJitter, 0.02, true,
     false, false},
    // The same in step: the first line of the rate was the arrivals' own, a
    // surer one came a moment later, and the level read at its slope lay
    // 6.6 ms off the one held: the pilot went 0.46 Hz off to take it back.
    {"NoRecovery_InStep_Delay0_5s_4096_BurstsJitter_Draw19", 0.5f, 0.0, 4096, true, kJitter, 0.0, false, false, false,
     0, 19},
    // The sound server missing now and then.
    {"InStep_Delay1s_4096_ServerMisses", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, true, kMissedPeriods},
    {"Minus100_Delay3s_1024_ServerMisses", 3.0f, -100.0, 1024, true, 0.0, 0.0, false, true, false,
     kMissedPeriods},
    {"Plus50_Delay0_5s_4096_ServerMissesAndLoss", 0.5f, 50.0, 4096, false, kJitter, 0.02, true, true, false,
     kMissedPeriods},
    {"InStep_Delay1s_4096_LateCallbacks", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, false,
     kLateCallbacks},
    {"Minus50_Delay14s_2048_LateCallbacks", 14.0f, -50.0, 2048, true, 0.0, 0.0, false, true, false,
     kLateCallbacks},
    {"InStep_Delay1s_4096_Stalls", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, true, kStalls},
    {"Plus50_Delay3s_1024_Stalls", 3.0f, 50.0, 1024, true, 0.0, 0.0, false, true, false, kStalls},
    {"InStep_Delay0_5s_4096_ShortStalls", 0.5f, 0.0, 4096, false, 0.0, 0.0, false, true, false, kShortStalls},
    // A draw in which the skips were found furthest off (up to 2.5 ms).
    {"InStep_Delay0_5s_4096_ShortStalls_Draw5", 0.5f, 0.0, 4096, false, 0.0, 0.0, false, true, false, kShortStalls,
     5},
    // Found on the real card: a sound server that stood still for a
    // millisecond put the pilot 0.25 Hz off a minute later (here 0.6 Hz).
    {"InStep_Delay1s_4096_TinyStalls", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, false, kTinyStalls},
    {"Plus50_Delay1s_4096_EarlyStall", 1.0f, 50.0, 4096, false, 0.0, 0.0, false, true, true, kEarlyStall},
    // Found on the real card: a stall of the sound server under a millisecond
    // in the card line's first seconds stayed among its points, tilting it
    // for two minutes (the pilot 0.13 Hz off at a minute).
    {"InStep_Delay3s_1024_SmallEarlyStall", 3.0f, 0.0, 1024, false, 0.0, 0.0, false, true, false, kSmallEarlyStall},
    {"Minus100_Delay0_5s_4096_SmallEarlyStall", 0.5f, -100.0, 4096, false, 0.0, 0.0, false, true, false,
     kSmallEarlyStall},
    // Counted as whole periods, each such stall left what lay past them in
    // the latency (here 1.1 ms a stall), far more than the walk back takes
    // out between them.
    {"InStep_Delay1s_4096_StallsPastWholePeriods", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, false,
     kStallsPastWholePeriods},
    {"Minus50_Delay0_5s_1024_StallsPastWholePeriods", 0.5f, -50.0, 1024, true, 0.0, 0.0, false, true, false,
     kStallsPastWholePeriods},
    // Found on the real card: a sound server standing still for a
    // millisecond or so, too little to tell from a callback's lateness, every
    // minute or two besides its misses. Each stays in the latency until the
    // walk back takes it out (a millisecond in eight minutes).
    {"InStep_Delay0_5s_4096_TinyStallsBetweenMisses", 0.5f, 0.0, 4096, false, 0.0, 0.0, false, true, false,
     kTinyStallsBetweenMisses},
    // Found on the real card: the sound server stalling and missing again
    // and again for seconds on end. Each stall and each skip found a little
    // off left a step of its own among the card's points (the line took out
    // only the last before the next came): a minute later the card's line
    // tilted (the pilot 0.39-0.81 Hz off in these draws), and a line
    // lying off its callbacks found misses where there were none.
    {"Minus100_Delay14s_1024_StallBurst", 14.0f, -100.0, 1024, false, 0.0, 0.0, false, true, false, kStallBurst, 12},
    {"InStep_Delay0_5s_4096_StallBurst", 0.5f, 0.0, 4096, false, 0.0, 0.0, false, true, false, kStallBurst},
    {"Plus50_Delay3s_2048_AllTogether_StallBurst", 3.0f, 50.0, 2048, false, kJitter, 0.02, true, true, false,
     kStallBurst},
    // A sound server on a busy machine stalling every few seconds for minutes
    // (on the real card, 570-1,290 misses in half an hour). A stall found a
    // little off, with the blocks just before it on a step of another not
    // yet taken out, was measured against them, and the card's line tilted
    // further with every such step: the pilot 0.29-0.57 Hz off in these
    // draws, and over 1 Hz with such stalls every two to five seconds for
    // ten minutes.
    {"InStep_Delay1s_4096_StallStorm", 1.0f, 0.0, 4096, false, 0.0, 0.0, false, true, false, kStallStorm},
    // A new sound server on a busy machine stalling again and again from its
    // first seconds on: before the card's line is there nothing finds a
    // stall, and each one kept the line from being there.
    {"InStep_Delay0_5s_1024_EarlyStallBurst", 0.5f, 0.0, 1024, false, 0.0, 0.0, false, true, false, kEarlyStallBurst},
    {"Minus100_Delay3s_1024_StallStorm", 3.0f, -100.0, 1024, false, 0.0, 0.0, false, true, false, kStallStorm, 4},
    {"Plus50_Delay0_5s_4096_AllTogether_StallStorm", 0.5f, 50.0, 4096, false, kJitter, 0.02, true, true, false,
     kStallStorm},
    // A sound server on a busy machine missing a period every second or
    // half second, uncounted, from its first cycles on (on the real card at
    // 256 frames, 20-60 a second at times): before the card's line is there
    // nothing finds such a miss. Kept among its points as a staircase, they
    // put its first fit 600-800 ppm off, sure of it to a few, and the speed
    // went to its bound for minutes (1.95 Hz in three draws of six); every
    // half second, the line never came, nor the watches, and the latency
    // grew by every miss to a quarter of a second over the Delay.
    {"InStep_Delay1s_256_MissesFromTheStart", 1.0f, 0.0, 256, false, 0.0, 0.0, false, true, false,
     kMissesFromTheStart, 2},
    {"InStep_Delay1s_256_FrequentMissesFromTheStart", 1.0f, 0.0, 256, false, 0.0, 0.0, false, true, false,
     kFrequentMissesFromTheStart},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpeedLawOnACard, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// One period the sound server missed (the card played silence in its
// time): the output skips what the card missed once. The programme plays
// at the latency it had before, period by period over the two seconds
// that follow, and the pilot's phase on the card's clock goes on across
// the gap as if the card had played it. A miss the audio library told of
// is taken at the first callback after it, one whose frames the card's
// host counted at the one after that; one it kept quiet about only
// once the callbacks after it show it was no late callback (a twentieth
// of a second), and from then on. What the card played goes on without a
// step of its pilot from the gap's end (its first period after the gap
// and any it ran at once after that one): where the miss is found only
// there (`late`), the periods in between have played late, and the skip
// keeps the pilot on what the card plays instead of on the card's clock,
// the programme within half a millisecond of its latency.
struct Miss {
  const char* name;
  bool hiccup;        // the audio library told of it
  double cardJitter;  // seconds
  // Before the missed period, the card's clock stood still this long (its
  // server stopped): the callback after the gap lies behind by the period
  // and the stall, and those after it as far.
  double stallPeriods = 0.0;
  // The card's host counted the missed period (a JACK server's frame time
  // went on by it).
  bool counted = false;
  // The server started its clock afresh after the stall: the callback
  // after the gap comes a period late and plays before the library's word,
  // which comes with the one at once after it (judged from there).
  bool restarted = false;
  // The library's word comes with the late callback, none with the owed one.
  bool toldWithTheLate = false;
  // When (seconds from the card's first callback): a miss before the
  // card's clock is known (its line spans five seconds first), as a new
  // sound server's first cycles on a busy machine miss.
  double at = 40.0;
  // The host counts a period with the late callback, and the server owes
  // nothing: its clock goes on a period after the late one, which lies
  // behind by all the card stood still (the stall and a period).
  bool wentOn = false;
  // The miss is found only at a callback after the gap's end.
  bool late = false;
  // Periods in a row the card went on without.
  int periods = 1;
  float delay = 1.0f;  // seconds
};
void PrintTo(const Miss& c, std::ostream* os) { *os << c.name; }
class SpeedLawAcrossAMiss : public testing::TestWithParam<Miss> {};

TEST_P(SpeedLawAcrossAMiss, TheMissedPeriodIsTakenOnce) {
  const Miss& c = GetParam();
  playout_test::Script script;
  script.delay = c.delay;
  script.cardFrames = 4096;
  script.cardJitter = c.cardJitter;
  const double at = c.at;
  // Three seconds past the periods the card went on without.
  script.seconds = at + 3.0 + (c.periods - 1) * script.cardFrames / playout_test::kRateD;
  script.skips.push_back({at, c.restarted || c.wentOn ? 0 : c.periods, c.hiccup, 0.0, c.stallPeriods, c.counted,
                          c.restarted, c.toldWithTheLate, c.wentOn});
  const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
  // Before: the last half second ahead of the miss.
  double latency = 0.0, phase = 0.0;
  int before = 0;
  for (const auto& p : r.periods) {
    if (p.time < at - 0.5 || p.time >= at) continue;
    latency = p.latency;
    phase = p.phase;
    ++before;
  }
  ASSERT_GT(before, 10);
  // A late callback nothing in which tells what the card missed (one its
  // clock restarted after, or one its host counted frames at) plays before
  // the skip: judged from the one after it.
  const bool lateJudgedOut = c.restarted || c.counted;
  const double periodsToFirst = c.restarted ? 0.0 : c.periods;
  // Untold, a miss is known once the watch after the gap ends: the gap's
  // periods and 0.1 s after its first.
  const double from = (c.hiccup || c.counted ? at : at + 0.1 + (c.periods - 1) * script.cardFrames / playout_test::kRateD) +
                      (c.stallPeriods + (lateJudgedOut ? periodsToFirst + 1.0 : 0.0)) * script.cardFrames /
                          playout_test::kRateD;
  // Two seconds after the miss, and the periods beyond the first the card
  // went on without.
  const double to = at + 2.0 + (c.periods - 1) * script.cardFrames / playout_test::kRateD;
  double worstLatency = 0.0, worstLatencyAt = 0.0, worstPhase = 0.0, worstPhaseAt = 0.0;
  int after = 0;
  for (const auto& p : r.periods) {
    if (p.time < from || p.time > to) continue;
    ++after;
    if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) {
      std::printf("%.4f %+.3f ms %+.1f deg\n", p.time, 1000.0 * (p.latency - latency), p.phase - phase);
    }
    const double moved = p.latency - latency;
    if (std::fabs(moved) > std::fabs(worstLatency)) {
      worstLatency = moved;
      worstLatencyAt = p.time;
    }
    const double turned = std::remainder(p.phase - phase, 360.0);
    if (std::fabs(turned) > std::fabs(worstPhase)) {
      worstPhase = turned;
      worstPhaseAt = p.time;
    }
  }
  std::printf("[ figures  ] %s: from %.2f s after the miss to 2 s the programme moved at most %+.3f ms (at %.2f s), the pilot "
              "turned at most %+.1f degrees (at %.2f s)\n",
              c.name, from - at, 1000.0 * worstLatency, worstLatencyAt, worstPhase, worstPhaseAt);
  // The pilot on what the card played, period to period, from the gap's
  // end to 2 s after the miss: the gap ends with the first period after it
  // and any the card ran at once after that one.
  const double cardPeriod = script.cardFrames / playout_test::kRateD;
  size_t k = 0;
  while (k < r.periods.size() && r.periods[k].calledAt < at) ++k;
  while (k + 1 < r.periods.size() && r.periods[k + 1].calledAt - r.periods[k].calledAt < 0.5 * cardPeriod) ++k;
  double worstStep = 0.0, worstStepAt = 0.0;
  for (; k + 1 < r.periods.size() && r.periods[k + 1].time <= to; ++k) {
    const auto &a = r.periods[k], &b = r.periods[k + 1];
    const double step = std::remainder(b.phase - a.phase + 360.0 * kPilotHz * (b.time - a.time - cardPeriod), 360.0);
    if (std::fabs(step) > std::fabs(worstStep)) {
      worstStep = step;
      worstStepAt = b.time;
    }
  }
  std::printf("[ figures  ] %s: on what the card played from the gap's end, the pilot stepped at most %+.1f degrees "
              "(at %.2f s)\n",
              c.name, worstStep, worstStepAt);
  EXPECT_GT(after, 75);
  EXPECT_LE(std::fabs(worstStep), 5.0);
  if (c.late) {
    // The periods before the skip played late, and the pilot goes on from
    // them: on the card's clock the programme lies off by no more than the
    // rest of the whole milliseconds skipped, and the pilot by what that
    // rest and the late periods turn it (the step across the gap).
    EXPECT_LE(std::fabs(worstLatency), 0.5e-3 + 1.5 / playout_test::kRateD);
    return;
  }
  // Within a sample and a half of the card's own; 5 degrees of pilot.
  EXPECT_LE(std::fabs(worstLatency), 1.5 / playout_test::kRateD);
  EXPECT_LE(std::fabs(worstPhase), 5.0);
}

constexpr Miss kMisses[] = {
    {"Told", true, 0.0},
    {"Untold", false, 0.0, 0.0, false, false, false, 40.0, false, true},
    {"Told_LateCallbacks", true, 0.003},
    {"Untold_LateCallbacks", false, 0.003, 0.0, false, false, false, 40.0, false, true},
    // A sound server stopped for 60 ms of 4096-frame periods that went on
    // by one period and from where it then was, with its callbacks on time
    // (late ones place a stall only to within their lateness's spread).
    {"Untold_StalledPastThePeriod", false, 0.0, 1.8, false, false, false, 40.0, false, true},
    // The same on a host that counts the period it skipped, with the first
    // callback after the gap (the audio library's flag comes with the one
    // after it): that callback lies behind by the period and the stall, no
    // whole number of periods, as a callback a period and a half late that
    // catches up does; the count tells it was a miss, taken with the next
    // callback, as far behind (the first one plays late).
    {"Counted_StalledPastThePeriod", false, 0.0, 1.8, true, false, false, 40.0, false, true},
    // A JACK server stopped 40 ms that ran the cycle it owed a period late
    // and the next at once, its clock 0.84 periods on from the old one's,
    // the xrun's notice with that next cycle, as the dummy card's server
    // does after most stops; and one stopped 30 ms whose clock went on by
    // 0.19 periods (4 ms), under the half period a late callback may lie
    // behind.
    {"ToldAfter_ARestartedClock", true, 0.0, 0.84, false, true},
    {"ToldAfter_ARestartedClockShortStall", true, 0.0, 0.19, false, true},
    // The same with the server's frame time on by the period its first
    // callback came late, which the host counts and tells of with it: the
    // callback lies behind by that period and the stall (0.96 periods, 20.5
    // ms), the one it owes comes at once after it and by the stall alone.
    {"CountedAfter_ARestartedClock", true, 0.0, 0.96, true, true},
    // The restarted clocks with the word of the xrun with the late callback
    // (a JACK server's notice can come before it), the owed one at once
    // after it told nothing: the watch ran to its end, and the owed one and
    // the next played the programme as if the card had missed nothing.
    {"ToldWithTheLate_ARestartedClock", true, 0.0, 0.84, false, true, true},
    {"ToldWithTheLate_ARestartedClockShortStall", true, 0.0, 0.19, false, true, true},
    // A period the card's host counted 3 s after the card's first callback,
    // before its line is there to measure a miss against: only the count
    // tells it, and the output drops as much at once.
    {"Counted_BeforeTheCardsClockIsKnown", true, 0.0, 0.0, true, false, false, 3.0},
    // A JACK server stopped 40 ms whose frame time went on by a period at
    // its late cycle and that went on a period from there (no cycle owed at
    // once): how much the card missed is known at the next callback.
    {"CountedWentOn_ARestartedClock", true, 0.0, 0.83, true, false, false, 40.0, true, true},
    // A sound server that did not run its cycles for almost half a second
    // (a busy machine) and counted all it went on by: the callback after
    // the gap lies further behind the card's line than any late callback
    // can, as a card whose clock moved does.
    {"Counted_HalfASecond", true, 0.0, 0.0, true, false, false, 40.0, false, false, 20},
    // The same for 0.3 s, within a late callback's reach: waited for, the
    // count was taken at the callback after the late one, which played a
    // period late (the pilot 120 degrees off), and at Delay 0.5 s the
    // reader's return from away took the gap once more (322 ms early).
    {"Counted_ThreeTenths", true, 0.0, 0.0, true, false, false, 40.0, false, false, 14},
    {"Counted_ThreeTenths_Delay0_5s", true, 0.0, 0.0, true, false, false, 40.0, false, false, 14, 0.5f},
    // The same gap told by nobody (no word of the library, no count): only
    // the card's line shows it, once the watch after it ends. At Delay 0.5 s
    // the late callback came after longer than the level monitor lets a
    // card be away: the reader's return took the gap there, and the watch
    // took it again (322 ms early, the pilot stepped 124 degrees).
    {"Untold_ThreeTenths", false, 0.0, 0.0, false, false, false, 40.0, false, true, 14},
    {"Untold_ThreeTenths_Delay0_5s", false, 0.0, 0.0, false, false, false, 40.0, false, true, 14, 0.5f},
    // A sound server that stood still for ten minutes, the stream going on
    // meanwhile, and counted all it went on by: the programme goes on at
    // once from where the card's clock has it, as after a short miss (the
    // reads of a period each passed what lay ahead of the reader, rounds
    // of the ring the writer made meanwhile, and played a Delay of pilot).
    {"Counted_TenMinutes", true, 0.0, 0.0, true, false, false, 40.0, false, false, 28125},
    {"Counted_TenMinutes_Delay5s", true, 0.0, 0.0, true, false, false, 40.0, false, false, 28125, 5.0f},
    {"Counted_TenMinutes_Delay14s", true, 0.0, 0.0, true, false, false, 40.0, false, false, 28125, 14.0f},
};
INSTANTIATE_TEST_SUITE_P(Misses, SpeedLawAcrossAMiss, testing::ValuesIn(kMisses),
                         [](const testing::TestParamInfo<Miss>& info) { return std::string(info.param.name); });

}  // namespace card_as_it_is

namespace two_paths {

// The main out 20 s from 20 s, 8 s from 60 s and 2 s from 85 s, its backup
// on air meanwhile over a path `lag` behind, both up to 0.2 s jittery (a
// group's datagrams sent at once), the backup's arrivals told only while
// it is on air, as a path of their own (named by lag + off; once they were
// set back by a lag measured `off` from the true one, and the names keep
// those cases): from 30 s every second of the pilot lies within 0.2 Hz of
// 19 kHz. Before, the backup's arrivals were on one edge with the main's,
// stepped down by what the lag was measured short: the stream's line,
// there from 34 s, leaned over that step between the two paths (-76 ppm at
// 39 s), and the pilot was 0.5-0.8 Hz low at 39-42 s.
struct Case {
  const char* name;
  double lag, off;  // seconds
  uint32_t seed;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
class SpeedLawOverTwoPaths : public testing::TestWithParam<Case> {};

TEST_P(SpeedLawOverTwoPaths, ThePilotHoldsThroughEachFailoverAndSwitchBack) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  const Case& c = GetParam();
  playout_test::Script script;
  script.delay = 1.0f;
  script.cardFrames = 4096;
  script.burst = 8;
  script.cardJitter = 0.003;
  script.packetJitter = 0.2;
  script.meterSeconds = 1.0;
  script.seed = c.seed;
  script.seconds = 100.0;
  for (const auto& [from, to] : {std::pair{20.0, 40.0}, {60.0, 68.0}, {85.0, 87.0}}) {
    script.paths.push_back({from, to, c.lag, c.lag + c.off});
  }
  const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
  ASSERT_FALSE(r.pilot.empty());
  const auto [windows, beyond, worst, worstAt] = r.PilotAgainst(kPilotHz, 30.0, kInStepHz);
  std::printf("[ figures  ] %s: %d of %d seconds from 30 s beyond %.1f Hz, worst %+.3f Hz at %.0f s\n", c.name, beyond,
              windows, kInStepHz, worst, worstAt);
  EXPECT_GT(windows, 60);
  EXPECT_EQ(beyond, 0) << "worst " << worst << " Hz at " << worstAt << " s";
}

constexpr Case kCases[] = {
    // name, behind, measured off, draw
    {"Behind8ms_Measured1_3msShort_Draw1", 0.008, -0.0013, 1},
    {"Behind8ms_Measured1_3msShort_Draw2", 0.008, -0.0013, 2},
    {"Behind8ms_Measured1_3msShort_Draw3", 0.008, -0.0013, 3},
    {"Behind2ms_Measured1_3msShort_Draw1", 0.002, -0.0013, 1},
    {"Behind50ms_Measured1_3msShort_Draw2", 0.05, -0.0013, 2},
    {"Behind8ms_Measured0_5msLong_Draw1", 0.008, 0.0005, 1},
    {"Behind8ms_MeasuredRight_Draw1", 0.008, 0.0, 1},
    {"Behind8ms_MeasuredRight_Draw2", 0.008, 0.0, 2},
};
INSTANTIATE_TEST_SUITE_P(Paths, SpeedLawOverTwoPaths, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace two_paths
}  // namespace
