// Back on air after an outage, end to end on one test clock (OutageDriver.h):
// after a pause in the stream the programme returns within the Delay and two
// seconds, whatever the card's clock; the backup file stands in and hands
// back; the status says the stream is back when the programme is; in step
// with the stream the pilot stays on 19 kHz, and the speed follows a card
// off its rate or, beyond what it can follow, re-synchronises the output.
// What the card played is demodulated by the test.
//
// The sanitizer build runs three cases of the table (each costs it about
// half a minute); the optimised build runs all of it (about five seconds a
// case) and the long runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/output/OutageDriver.h"
#include "tests/output/PilotMeter.h"

namespace {

using namespace outage_test;

void Describe(const std::vector<Window>& w) {
  for (const Window& x : w) {
    std::printf("%7.2f  L %.3f  R %.3f  pilot %.4f  backup %.3f\n", x.time, x.left, x.right, x.pilot, x.backup);
  }
}

// TRAVOX_OUTAGE_DUMP=1 prints what a case played.
void DumpOnRequest(const std::vector<Window>& w) {
  if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) Describe(w);
}

struct Case {
  const char* name;
  double ppm;
  double pause;
  enum Resume { kRunning, kRestart, kHeld } resume;
  bool backup;
  bool sanitizerBuild;  // also run where each case is slow
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OutageTable : public testing::TestWithParam<Case> {};

// The programme (both tones, the pilot never interrupted nor out of its
// tolerance) is on air again within Delay + 2 s of the first packet after the
// pause, whatever the card's clock; a backup file that stood in hands back
// with its fade, to the programme; the status says the stream is back when
// the programme is.
TEST_P(OutageTable, ProgrammeIsBackWithinTheDelayAndTwoSeconds) {
  const Case& c = GetParam();
  if (!kOptimised && !c.sanitizerBuild) GTEST_SKIP() << "runs in the optimised build";
  RunPlan plan;
  plan.cardPpm = c.ppm;
  plan.pause = c.pause;
  plan.restart = c.resume == Case::kRestart;
  plan.held = c.resume == Case::kHeld;
  plan.backup = c.backup;
  // A Delay longer than the backup's fade: the stream's return must not
  // hand back to the pilot alone.
  if (c.backup) plan.delay = 3.0f;
  plan.before = 6.0;
  plan.after = plan.delay + 4.0;  // back within Delay + 2 s, then on air for good
  OutageRun run(plan);
  const Played p = run.Run();
  ASSERT_FALSE(p.card.empty());
  const std::vector<Window> w = Analyse(p);
  DumpOnRequest(w);

  // The last packet's programme is on air until here (a card off its rate
  // plays the buffer out a little earlier or later).
  const double onAir = p.last + plan.delay - 0.2 - 2e-6 * std::fabs(c.ppm) * (p.last + plan.delay);
  const double first = ProgrammeBackAt(w, 0.0, plan.before);
  EXPECT_GE(first, 0.0);
  EXPECT_LE(first, plan.delay + 1.5);
  const double back = ProgrammeBackAt(w, p.resume, onAir);
  EXPECT_GE(back, p.resume) << "the programme did not come back";
  EXPECT_LE(back, p.resume + plan.delay + 2.0);

  // The pilot is never interrupted, from the first stream header on, nor
  // does it dip while the backup file fades in or out.
  int dips = 0;
  for (const Window& x : w) {
    if (x.time > 0.5 && x.time < onAir && !x.Pilot()) ++dips;
  }
  EXPECT_EQ(dips, 0);
  // Nor does it leave its tolerance, as a receiver's meter reads it window
  // by window: the return is a jump or a bounded change of speed, and a card
  // beyond reach is followed no further than the bound.
  output_test::PilotMeter meter(kRateD);
  meter.Add(p.card.data(), p.card.size());
  for (const output_test::PilotMeter::Window& m : meter.Windows()) {
    const double t = p.TimeOf(m.firstSample);
    if (t > 0.5) {
      EXPECT_NEAR(m.hz, 19000.0, output_test::kPilotToleranceHz) << "at " << t << " s";
    }
  }

  if (c.backup) {
    // On air during the outage, gone once the programme is back, and
    // nothing but the pilot never between the two.
    bool onAirDuringOutage = false;
    for (const Window& x : w) {
      if (x.time > plan.before + plan.delay + 2.5 && x.time < p.resume && x.backup > 0.25) onAirDuringOutage = true;
      if (x.time > p.resume && x.time < back) {
        EXPECT_GT(x.backup, 0.02) << "neither backup nor programme at " << x.time;
      }
      if (x.time > back + 1.2 && x.time < onAir) {
        EXPECT_LT(x.backup, 0.01) << x.time;
      }
    }
    EXPECT_TRUE(onAirDuringOutage);
    EXPECT_TRUE(p.backupStarted);
    EXPECT_TRUE(p.backupStopped);
  }

  // "Stream is back" (after five seconds without packets) once the
  // programme is (with the backup on air: when it begins to hand back).
  double audible = -1.0;
  for (const Window& x : w) {
    const bool handingBack = c.backup && x.backup < 0.29;
    if (audible < 0.0 && x.time > p.resume && (x.left > 0.02 * kLeftAmp || handingBack)) audible = x.time;
  }
  EXPECT_EQ(p.streamBack.size(), c.pause >= 6.0 ? 1u : 0u);
  for (double t : p.streamBack) {
    EXPECT_GE(t, audible - 0.15) << "stream reported back before the programme";
    EXPECT_LE(t, audible + 0.3);
  }
  int said = 0;
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    said += std::string(run.config().messages.Slot(i).text).find("Stream is back") != std::string::npos;
  }
  EXPECT_EQ(said, c.pause >= 6.0 ? 1 : 0) << "in the message list";
}

constexpr Case kCases[] = {
    {"Nominal_Pause0_5s", 0.0, 0.5, Case::kRunning, false, false},
    {"Nominal_Pause3s", 0.0, 3.0, Case::kRunning, false, true},
    {"Nominal_Pause8s", 0.0, 8.0, Case::kRunning, false, false},
    {"Nominal_Pause20s", 0.0, 20.0, Case::kRunning, false, false},
    {"Nominal_Restart", 0.0, 8.0, Case::kRestart, false, false},
    {"Nominal_Held", 0.0, 3.0, Case::kHeld, false, false},
    {"Nominal_Backup", 0.0, 8.0, Case::kRunning, true, false},
    {"Fast100ppm_Pause0_5s", 100.0, 0.5, Case::kRunning, false, false},
    {"Fast100ppm_Pause3s", 100.0, 3.0, Case::kRunning, false, false},
    {"Fast100ppm_Pause8s", 100.0, 8.0, Case::kRunning, false, false},
    {"Fast100ppm_Pause20s", 100.0, 20.0, Case::kRunning, false, false},
    {"Fast100ppm_Restart", 100.0, 8.0, Case::kRestart, false, false},
    {"Fast100ppm_Backup", 100.0, 8.0, Case::kRunning, true, true},
    {"Slow100ppm_Pause0_5s", -100.0, 0.5, Case::kRunning, false, false},
    {"Slow100ppm_Pause3s", -100.0, 3.0, Case::kRunning, false, false},
    {"Slow100ppm_Pause8s", -100.0, 8.0, Case::kRunning, false, false},
    {"Slow100ppm_Pause20s", -100.0, 20.0, Case::kRunning, false, false},
    {"Slow100ppm_Restart", -100.0, 8.0, Case::kRestart, false, false},
    {"Slow100ppm_Backup", -100.0, 8.0, Case::kRunning, true, false},
    {"Slow1pc_Pause0_5s", -10000.0, 0.5, Case::kRunning, false, false},
    {"Slow1pc_Pause3s", -10000.0, 3.0, Case::kRunning, false, false},
    {"Slow1pc_Pause8s", -10000.0, 8.0, Case::kRunning, false, false},
    {"Slow1pc_Pause20s", -10000.0, 20.0, Case::kRunning, false, false},
    {"Slow1pc_Restart", -10000.0, 8.0, Case::kRestart, false, true},
    {"Slow1pc_Backup", -10000.0, 8.0, Case::kRunning, true, false},
    {"Fast1pc_Pause0_5s", 10000.0, 0.5, Case::kRunning, false, false},
    {"Fast1pc_Pause3s", 10000.0, 3.0, Case::kRunning, false, false},
    {"Fast1pc_Pause8s", 10000.0, 8.0, Case::kRunning, false, false},
    {"Fast1pc_Pause20s", 10000.0, 20.0, Case::kRunning, false, false},
    {"Fast1pc_Restart", 10000.0, 8.0, Case::kRestart, false, false},
    {"Fast1pc_Backup", 10000.0, 8.0, Case::kRunning, true, false},
};
INSTANTIATE_TEST_SUITE_P(Cards, OutageTable, testing::ValuesIn(kCases), CaseName);

// In step with the stream the speed settles at 1: over 60 s after a warm-up
// of 10 s the pilot measured in what the card played is 19 kHz within
// 0.04 Hz (2 ppm), with either modulator, whether the packets arrive one by
// one or a group at once, and whatever the stream's first time stamp.
TEST(StreamOutage, InStepWithTheStreamThePilotStaysOn19kHz) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  struct InStep {
    bool compact;
    bool bursts;
    uint32_t first;
  };
  for (const InStep& c : {InStep{false, true, 0}, InStep{true, false, 3'000'000'000u}}) {
    SCOPED_TRACE(testing::Message() << "compact " << c.compact << ", bursts " << c.bursts << ", first " << c.first);
    RunPlan plan;
    plan.before = 72.0;
    plan.after = 0.0;
    plan.compact = c.compact;
    plan.groupBursts = c.bursts;
    plan.firstTimestamp = c.first;
    const Played p = OutageRun(plan).Run();
    ASSERT_GT(p.card.size(), static_cast<size_t>(72 * kRateD));
    const std::vector<double> x(p.card.begin(), p.card.end());
    const std::vector<double> theta = composite_test::PilotLoopPhase(x, kPilotLevel, kRateD);
    const size_t from = static_cast<size_t>(11.0 * kRateD);
    EXPECT_NEAR(PilotFrequency(theta, from, from + static_cast<size_t>(60.0 * kRateD)), 19000.0, 0.04);
    EXPECT_EQ(p.log.find("Time jump seen"), std::string::npos);
  }
}

// A card too fast or too slow for the speed control to follow (1 %: the
// speed stays within 10/19000 of 1) lets the buffer drift until its level
// leaves the range; the output then re-synchronises with one jump, said
// once in the message list, and goes on with the programme; it never goes
// silent for longer than the jump.
TEST(StreamOutage, ACardBeyondReachReSynchronisesAndPlaysOn) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  for (double ppm : {10000.0, -10000.0}) {
    SCOPED_TRACE(ppm);
    RunPlan plan;
    plan.cardPpm = ppm;
    plan.delay = 0.5f;
    plan.before = 45.0;
    plan.after = 0.0;
    OutageRun run(plan);
    const Played p = run.Run();
    const std::vector<Window> w = Analyse(p);
    // Drifting about 1 % a second, the level leaves the range after about
    // half the Delay / 1 %, once in these 45 s.
    ASSERT_EQ(p.outOfRange.size(), 1u);
    int silent = 0;
    for (const Window& x : w) {
      if (x.time > plan.delay + 1.0 && x.time < p.last && !x.Programme()) ++silent;
      if (x.time > 0.5 && x.time < p.last) {
        EXPECT_TRUE(x.Pilot()) << x.time;
      }
    }
    // The jump itself: a quarter of a second of pilot (fast card: the level
    // is restored), or a quarter of a second of programme skipped (slow).
    EXPECT_LE(silent, ppm > 0 ? 5 : 2);
    int said = 0;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      said += std::string(run.config().messages.Slot(i).text).find("Buffer out of range") != std::string::npos;
    }
    EXPECT_EQ(said, 1);
  }
}

// A card 100 ppm fast, the stream at its nominal speed: the speed learns
// the ratio of the two clocks from how the level drifts (its measured
// speeds take many minutes and play no part) and follows the card within a
// minute; the pilot the card plays is then 19 kHz / 1.0001 in the card's
// samples, 19 kHz on air.
TEST(StreamOutage, TheSpeedFollowsACardOneHundredPpmOff) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  output_test::Instance in(kRate, clock);
  TravoxInstanceConfig* config = &in.config;
  auto player = TravoxPlayer::Create(config, clock);
  ASSERT_NE(player, nullptr);
  player->packetSpeed = 1.0;
  player->SetOutputPilotAmplitude(0.09f);
  testsupport::ScriptedSoundcard card(1, kRate, false, true, clock);
  StreamSyncedSoundcardOutput output(&card, player, config, clock);
  output.Start();
  card.MarkOpened();

  constexpr uint32_t kFrames = 1024;
  const double cardPeriod = kFrames / (kRateD * 1.0001);
  const double blockPeriod = kDuration / kRateD;
  std::vector<float> mpx(kDuration), phase(kDuration), buffer(kFrames), tail;
  uint32_t ts = 5000;
  double now = 0.0, nextBlock = 0.0, nextCard = 0.0;
  uint64_t callbacks = 0;
  const uint64_t total = static_cast<uint64_t>(70.0 / cardPeriod);
  double minSpeed = 2.0, maxSpeed = 0.0;
  while (callbacks < total) {
    const double next = std::min(nextBlock, nextCard);
    clock.AdvanceNs(static_cast<int64_t>(std::llround((next - now) * 1e9)));
    now = next;
    if (nextBlock == next) {
      for (uint32_t i = 0; i < kDuration; ++i) {
        const double cycles = std::fmod(19000.0 * (uint64_t{ts} + i) / kRateD, 1.0);
        phase[i] = static_cast<float>(cycles);
        mpx[i] = static_cast<float>(0.09 * std::sin(2.0 * M_PI * cycles));
      }
      // As the receiver does when the packet arrives.
      player->NoteReceivedUpTo(uint64_t{ts} + kDuration);
      player->WriteOutput(ts, mpx.data(), phase.data(), kDuration);
      ts += kDuration;
      nextBlock += blockPeriod;
    } else {
      card.Pump(nullptr, buffer.data(), kFrames);
      if (callbacks >= total - static_cast<uint64_t>(10.5 / cardPeriod)) tail.insert(tail.end(), buffer.begin(), buffer.end());
      const double speed = config->playbackSpeed.load();
      minSpeed = std::min(minSpeed, speed);
      maxSpeed = std::max(maxSpeed, speed);
      ++callbacks;
      nextCard += cardPeriod;
    }
  }
  output.Stop();
  EXPECT_NEAR(config->playbackSpeed.load(), 1.0 / 1.0001, 2e-6);
  // Within the limits of the speed control throughout, and the level never
  // out of range.
  EXPECT_GE(minSpeed, 1.0 / 1.0001 - 2e-6);
  EXPECT_LE(maxSpeed, 1.0);
  EXPECT_TRUE(in.status->OutOfRange().empty());
  const std::vector<double> x(tail.begin(), tail.end());
  const std::vector<double> theta = composite_test::PilotLoopPhase(x, 0.09, kRateD);
  EXPECT_NEAR(PilotFrequency(theta, static_cast<size_t>(0.4 * kRateD), static_cast<size_t>(10.4 * kRateD)),
              19000.0 / 1.0001, 0.04);
}

}  // namespace
