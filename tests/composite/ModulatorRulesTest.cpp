// Rules of the modulator's intakes: time stamps, RDS positions, resets, the
// block process's availability test, full rings, pilot tracking, and the
// speed counter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "composite/MPXModulator.h"
#include "composite/SpeedCounter.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "tests/support/LoggedInstance.h"

namespace {

// The instance with its log lines readable, and the clock the modulator
// runs by.
struct Instance : testsupport::LoggedInstance {
  using LoggedInstance::LoggedInstance;
  platform::FakeClock clock;
};

class ModulatorRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::InitFftTable()); }
  std::vector<float> silence = std::vector<float>(40000, 0.0f);
  const float* planes[5] = {silence.data(), silence.data(), silence.data(), silence.data(), silence.data()};
};

constexpr uint64_t kWrap = 4294967296ULL;

TEST_F(ModulatorRulesTest, TimeStampsGapsWrapAndRepeats) {
  Instance inst;
  auto m = MPXModulatorB::Create(&inst.config, inst.clock);
  EXPECT_TRUE(m->fadePending);
  EXPECT_TRUE(m->pilotQuiet);
  // A new modulator expects 0: the first frame at 5000 is a jump. After a
  // jump the pilot starts at the stream's phase, not bent toward it at up
  // to 2 Hz off 19 kHz.
  m->AddFrame(5000, planes, 0, 0.25, 5000, 1.0f, 1.0f);
  EXPECT_NEAR(m->pilotPhaseOffset, 0.25, 1e-9);
  EXPECT_EQ(m->expectedTimestamp, 5000u);
  EXPECT_EQ(m->outputPosition, 5000u);
  EXPECT_EQ(m->expectedRdsPosition, 5000u);
  // A frame 100 samples early counts as a jump forward across the wrap; the
  // stream's phase is taken at the end of what the frame covers.
  m->AddFrame(4900, planes, 0, 0.6, 4900 + 96, 1.0f, 1.0f);
  EXPECT_NEAR(m->pilotPhaseOffset, 0.1, 1e-9);  // 0.6 less 96 samples of 19 kHz (9.5 cycles)
  // Frames across the 2^32 wrap follow on without a message.
  m->AddFrame(kWrap - 1000, planes, 2040, 0.0, kWrap - 1000 + 2040, 1.0f, 1.0f);
  EXPECT_EQ(m->expectedTimestamp, 1040u);
  m->AddFrame(1040, planes, 2040, 0.0, 3080, 1.0f, 1.0f);
  EXPECT_EQ(m->expectedTimestamp, 3080u);
  // A repeated frame is a jump too.
  m->AddFrame(1040, planes, 2040, 0.0, 3080, 1.0f, 1.0f);
  EXPECT_EQ(m->outputPosition, 1040u);
  EXPECT_EQ(inst.Count("Received unexpected timestamp"), 4);
}

TEST_F(ModulatorRulesTest, ResetEmptiesTheRingsAndTheOverlapTail) {
  Instance inst;
  auto m = MPXModulatorB::Create(&inst.config, inst.clock);
  std::vector<float> ones(2048, 1.0f);
  m->mpxOutputBuffer.WriteOverlapped(ones.data(), 1024, 512);
  m->rdsInputBuffer.Write(ones.data(), 700);
  m->TakeResetFlag();
  inst.clock.AdvanceSeconds(3.0);
  m->Reset(123456);
  EXPECT_EQ(m->mpxOutputBuffer.Available(), 0u);
  EXPECT_EQ(m->rdsInputBuffer.Available(), 0u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(m->mpxOutputBuffer.samples[i], 0.0f) << i;
  EXPECT_TRUE(m->TakeResetFlag());
  EXPECT_FALSE(m->TakeResetFlag());
  EXPECT_TRUE(m->pilotQuiet);
  EXPECT_EQ(m->resetTime, inst.clock.SteadyNs());
  EXPECT_EQ(m->outputPosition, 123456u);
  EXPECT_EQ(m->expectedRdsPosition, 123456u);
}

TEST_F(ModulatorRulesTest, RdsChunksAreOrderedOnTheStreamClock) {
  struct Case {
    const char* label;
    uint64_t expected, position;
    uint32_t count;
    bool quiet;
    uint64_t written;  // samples that reach the RDS ring
    const char* message;
  };
  const Case cases[] = {
      {"in place", 1000, 1000, 300, false, 300, nullptr},
      {"one early", 1000, 999, 300, false, 0, "Skipping RDS block 999, expected 1000"},
      {"gap", 1000, 21000, 300, false, 20300, "Priming RDS block 21000, expected 1000, priming 20000 samples"},
      {"gap across the wrap", kWrap - 1000, 500, 300, false, 1800, "priming 1500 samples"},
      {"early across the wrap", 1000, kWrap - 500, 300, false, 0, "Skipping RDS block"},
      {"far apart", 3000000, 10, 300, false, 0, "Skipping RDS block 10, expected 3000000"},
      {"quiet", 1000, 999, 300, true, 0, nullptr},
      {"empty chunk", 1000, 1000, 0, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    Instance inst;
    auto m = MPXModulatorA::Create(&inst.config, inst.clock);
    m->Reset(c.expected);
    m->logQuiet = c.quiet;
    const uint64_t write0 = m->rdsInputBuffer.writeCount;
    m->CatchUp(silence.data(), c.count, c.position, 1.0f, 1.0f);
    EXPECT_EQ(m->rdsInputBuffer.writeCount - write0, c.written) << c.label;
    const uint64_t end = c.written > 0 ? (c.position + c.count) % kWrap : c.expected;
    EXPECT_EQ(m->expectedRdsPosition, c.count == 0 ? c.expected : end) << c.label;
    const int warnings = inst.Count("RDS block");
    EXPECT_EQ(warnings, c.message ? 1 : 0) << c.label;
    if (c.message) {
      EXPECT_TRUE(inst.capture->Contains(c.message)) << c.label;
    }
  }
}

TEST_F(ModulatorRulesTest, AFullRdsRingResetsTheModulator) {
  Instance inst;
  auto m = MPXModulatorB::Create(&inst.config, inst.clock);
  m->AddFrame(0, planes, 2040, 0.0, 2040, 1.0f, 1.0f);
  std::vector<float> chunk(32768, 0.0f);
  m->rdsInputBuffer.Write(chunk.data(), 32768);
  m->TakeResetFlag();
  m->CatchUp(chunk.data(), 100, m->expectedRdsPosition, 1.0f, 1.0f);
  EXPECT_TRUE(m->TakeResetFlag());
  EXPECT_EQ(m->rdsInputBuffer.Available(), 0u);
  EXPECT_EQ(m->outputPosition, 2040u);
  EXPECT_EQ(m->expectedRdsPosition, 2040u);
  EXPECT_EQ(inst.Count("One or more modulator buffers too full... resetting state"), 1);
}

TEST_F(ModulatorRulesTest, ABlockRunsOnlyWhenBothTestedRingsHoldOne) {
  Instance inst;
  auto m = MPXModulatorA::Create(&inst.config, inst.clock);
  auto fill = [&](uint32_t rds, uint32_t others) {
    m->rdsInputBuffer.Write(silence.data(), rds);
    m->pilot19Buffer.Write(silence.data(), others);
    m->pilot38Buffer.Write(silence.data(), others);
    m->pilot57Buffer.Write(silence.data(), others);
    m->pilot38ShiftedBuffer.Write(silence.data(), others);
    m->pilotPhaseBuffer.Write(silence.data(), others);
    m->mpxAudioFrameInputBuffer.Write(planes, others);
  };
  fill(8191, 9000);
  EXPECT_FALSE(m->ProcessBlock(1.0f, 1.0f));
  EXPECT_EQ(m->pilot19Buffer.Available(), 9000u);  // nothing moved
  fill(1, 0);
  EXPECT_TRUE(m->ProcessBlock(1.0f, 1.0f));
  EXPECT_FALSE(m->ProcessBlock(1.0f, 1.0f));
  EXPECT_EQ(m->rdsInputBuffer.Available(), 512u);
  // 2 x 7680 + 512 in every ring: exactly two blocks.
  auto b = MPXModulatorA::Create(&inst.config, inst.clock);
  m.swap(b);
  fill(2 * 7680 + 512, 2 * 7680 + 512);
  int blocks = 0;
  while (m->ProcessBlock(1.0f, 1.0f)) ++blocks;
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(m->mpxOutputBuffer.Available(), 2u * 7680u);
  EXPECT_EQ(m->phaseOutputBuffer.Available(), 2u * 7680u);
}

// The compact stream's cleaning reads the tolerance planes that came with
// its frames. Frames that came while the stream was not compact leave them
// out: when the stream's flag turns while they wait, their blocks are
// processed as before the turn, not cleaned against planes never written.
TEST_F(ModulatorRulesTest, TheCleaningReadsOnlyTolerancesThatCameWithTheFrames) {
  constexpr uint32_t n = 4080;
  std::vector<float> tone(n), tolerance(n), otherTolerance(n, 0.001f);
  for (uint32_t i = 0; i < n; ++i) {
    tone[i] = i % 4 == 0 ? static_cast<float>(0.3 * std::sin(0.05 * i) + 0.05 * std::sin(2.9 * i)) : 0.0f;
    tolerance[i] = i % 4 == 0 ? 0.2f : 0.0f;
  }
  const float* frame[5] = {tone.data(), tone.data(), silence.data(), tolerance.data(), tolerance.data()};
  const float* otherFrame[5] = {tone.data(), tone.data(), silence.data(), otherTolerance.data(),
                                otherTolerance.data()};
  // The composite of one frame taken in with the stream's flag as given,
  // its blocks processed with the flag as given then.
  const auto composite = [&](const float* const* planes, bool compactIn, bool compactProcessed) {
    Instance inst;
    inst.config.streamCompact = compactIn;
    auto m = MPXModulatorB::Create(&inst.config, inst.clock);
    m->AddFrame(0, planes, n, 0.0, n, 1.0f, 1.0f);  // no RDS yet: no block runs
    EXPECT_EQ(m->mpxOutputBuffer.Available(), 0u);
    inst.config.streamCompact = compactProcessed;
    m->CatchUp(silence.data(), n, 0, 1.0f, 1.0f);
    std::vector<float> mpx(n), phase(n);
    uint64_t at = 0;
    mpx.resize(m->ReadOutput(mpx.data(), phase.data(), &at, n));
    EXPECT_GT(mpx.size(), 2048u);
    return mpx;
  };
  const std::vector<float> plain = composite(frame, false, false);
  const std::vector<float> cleaned = composite(frame, true, true);
  EXPECT_NE(cleaned, plain);
  EXPECT_NE(composite(otherFrame, true, true), cleaned);  // the tolerances that came are the ones read
  EXPECT_EQ(composite(otherFrame, false, true), plain);
  EXPECT_EQ(composite(frame, false, true), plain);
  EXPECT_EQ(composite(frame, true, false), plain);
}

TEST_F(ModulatorRulesTest, AFullOutputRingDropsTheFrameAndItsPhasesTogether) {
  Instance inst;
  auto m = MPXModulatorB::Create(&inst.config, inst.clock);
  m->mpxOutputBuffer.Write(silence.data(), 32768 - 1023);
  m->phaseOutputBuffer.Write(silence.data(), 32768 - 1023);
  m->AddFrame(0, planes, 2040, 0.0, 2040, 1.0f, 1.0f);
  m->CatchUp(silence.data(), 2040, 0, 1.0f, 1.0f);
  EXPECT_EQ(m->mpxOutputBuffer.Available(), 32768u - 1023u);
  EXPECT_EQ(m->phaseOutputBuffer.Available(), 32768u - 1023u);
  EXPECT_GE(inst.Count("Buffer too full: cannot write 1024 samples in sliding window @ MPXModulator.mpxOutputBuffer"), 1);
}

TEST_F(ModulatorRulesTest, OversizedFramesAreRefused) {
  Instance inst;
  auto m = MPXModulatorB::Create(&inst.config, inst.clock);
  m->AddFrame(0, planes, 8193, 0.0, 8193, 1.0f, 1.0f);
  EXPECT_EQ(m->mpxAudioFrameInputBuffer.Available(), 0u);
  EXPECT_EQ(m->pilot19Buffer.Available(), 0u);
  EXPECT_EQ(inst.Count("longer than the modulator takes"), 1);
}

TEST_F(ModulatorRulesTest, TheFirstReadAfterARestartUndoesTheOverlapEdge) {
  Instance inst;
  std::vector<float> tone(2040);
  for (int i = 0; i < 2040; ++i) tone[i] = 0.05f * std::sin(0.01f * i);
  const float* frame[5] = {tone.data(), tone.data(), silence.data(), silence.data(), silence.data()};
  auto a = MPXModulatorB::Create(&inst.config, inst.clock);
  auto b = MPXModulatorB::Create(&inst.config, inst.clock);
  b->TakeResetFlag();
  for (auto* m : {a.get(), b.get()}) {
    m->AddFrame(0, frame, 2040, 0.0, 2040, 1.0f, 1.0f);
    m->CatchUp(silence.data(), 2040, 0, 1.0f, 1.0f);
  }
  std::vector<float> mpxA(4096), mpxB(4096), phase(4096);
  uint64_t at = 99;
  const uint32_t n = a->ReadOutput(mpxA.data(), phase.data(), &at, 4096);
  EXPECT_EQ(at, 0u);
  ASSERT_EQ(b->ReadOutput(mpxB.data(), phase.data(), &at, 4096), n);
  ASSERT_GE(n, 512u);
  for (uint32_t i = 0; i < n; ++i) {
    if (i < 512) {
      const float want = std::max(-1.0f, std::min(1.0f, mpxB[i] * a->blockWindow.inverseOverall[i]));
      ASSERT_FLOAT_EQ(mpxA[i], want) << i;
    } else {
      ASSERT_EQ(mpxA[i], mpxB[i]) << i;
    }
  }
  EXPECT_EQ(a->outputPosition, n);
}

// A jump of the time stamps to another stream's time line: told that the
// output places it right after what it plays, and the pilot's phase there,
// the modulator carries its pilot on from it and bends it toward the new
// stream's within what the output's speed leaves of the 1.95 Hz; not told
// (a loss in the same stream), it takes the stream's phase at once, as
// before.
TEST_F(ModulatorRulesTest, AJumpToAnotherTimeLineCarriesThePilotOnAndBendsItWithinTheTolerance) {
  struct Case {
    bool carry;
    double speedHz;  // the output's speed off 1, as a pilot offset
  };
  constexpr double kStep = 19000.0 / 192000.0;
  constexpr uint32_t kFrame = 2040;
  for (const Case c : {Case{false, 0.0}, Case{true, 0.0}, Case{true, 1.0}}) {
    SCOPED_TRACE(std::to_string(c.carry) + " " + std::to_string(c.speedHz));
    Instance inst;
    inst.config.playbackSpeed.store(static_cast<float>(1.0 + c.speedHz / 19000.0));
    auto m = MPXModulatorB::Create(&inst.config, inst.clock);
    std::vector<float> mpx(8192), phase(8192), phases;
    std::vector<uint64_t> stamps;
    // The old stream's pilot at 0.3 cycle at time stamp 0, the new one's at
    // 0.8 (and 5,000,000 samples on): half a cycle from the old one's line.
    auto feed = [&](uint64_t first, int frames, double at0) {
      for (int f = 0; f < frames; ++f) {
        const uint64_t ts = first + static_cast<uint64_t>(f) * kFrame;
        const double p = at0 + static_cast<double>(ts + kFrame) * kStep;
        m->AddFrame(ts, planes, kFrame, p - std::floor(p), ts + kFrame, 1.0f, 1.0f);
        m->CatchUp(silence.data(), kFrame, ts, 1.0f, 1.0f);
        uint64_t at = 0;
        const uint32_t n = m->ReadOutput(mpx.data(), phase.data(), &at, 8192);
        for (uint32_t i = 0; i < n; ++i) {
          phases.push_back(phase[i]);
          stamps.push_back(at + i);
        }
      }
    };
    feed(0, 20, 0.3);
    const size_t before = phases.size();
    ASSERT_GT(before, 0u);
    // On from right after the last sample put out, as the output is told.
    m->CarryPilotAcrossNextJump(c.carry, static_cast<double>(phases.back()) + kStep);
    constexpr uint64_t kOther = 5'000'000;
    feed(kOther, 60, 0.8);
    ASSERT_GT(phases.size(), before + 96000);
    ASSERT_EQ(stamps[before], kOther);
    auto wrapped = [](double d) { return d - std::round(d); };
    const double first = wrapped(phases[before] - phases[before - 1] - kStep);
    const double toStream = wrapped(phases[before] - (0.8 + static_cast<double>(kOther) * kStep));
    if (!c.carry) {
      EXPECT_NEAR(toStream, 0.0, 1e-4);
      continue;
    }
    // On from the last sample put out (the ramp's phases are floats of
    // the running phase, good to some 1e-5 cycle), then, over every 5 ms,
    // never faster or slower than the tolerance leaves.
    EXPECT_NEAR(first, 0.0, 1e-4);
    constexpr size_t kSpan = 960;
    double mostHz = 0.0;
    for (size_t i = before; i + kSpan < phases.size(); i += 96) {
      const double off = wrapped(phases[i + kSpan] - phases[i] - static_cast<double>(kSpan) * kStep);
      mostHz = std::max(mostHz, std::fabs(off) * 192000.0 / static_cast<double>(kSpan));
    }
    EXPECT_LT(mostHz, 1.95 - c.speedHz + 0.02);
    EXPECT_GT(mostHz, 1.95 - c.speedHz - 0.1);  // it bends as far as it may
    // At the new stream's phase within half a second (half a cycle at
    // 0.95 Hz and more).
    const size_t late = before + 96000;
    EXPECT_NEAR(wrapped(phases[late] - (0.8 + static_cast<double>(stamps[late]) * kStep)), 0.0, 1e-3);
  }
}

// Pilot tracking against a stream pilot off 19 kHz by offsetHz.
struct TrackerRun {
  int phaseShiftLines, compensationLines, giveUpLines;
  PilotTracker state;
};

TrackerRun Track(double offsetHz, int blocks) {
  Instance inst;
  auto m = MPXModulatorB::Create(&inst.config, inst.clock);
  std::vector<float> ramp(2040);
  const uint32_t n = 2040;
  for (int j = 0; j < blocks; ++j) {
    const uint64_t ts = static_cast<uint64_t>(j) * n;
    double phase = 0.3 + static_cast<double>(ts + n) * (19000.0 + offsetHz) / 192000.0;
    phase -= std::floor(phase);
    if (j > 0) m->expectedTimestamp = ts;  // as frame intake keeps it
    m->TrackPilot(ts, ramp.data(), n, phase, ts + n);
    inst.clock.AdvanceNs(static_cast<int64_t>(n * 1e9 / 192000.0));
  }
  TrackerRun r;
  r.state = m->pilotTracker;
  // The log may drop lines when thousands of phase shifts fill its queue;
  // the user's message ring keeps the reports that go there.
  auto posted = [&](const std::string& text) {
    int n = 0;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      const StatusMessage msg = inst.config.messages.Slot(i);
      n += std::string(msg.text).find(text) != std::string::npos;
    }
    return n;
  };
  r.compensationLines = posted("Compensating for a");
  r.giveUpLines = posted("Pilot frequency is too far off from 19 kHz to compensate.");
  r.phaseShiftLines = inst.Count("Pilot phase shift detected");
  return r;
}

TEST_F(ModulatorRulesTest, PilotTrackingFollowsTheStreamWithinTheAllowance) {
  // On frequency (with a start error of 0.3 cycle) and 1.9 Hz off: locked,
  // every block good, nothing reported.
  for (double offset : {0.0, 1.9}) {
    const TrackerRun r = Track(offset, 3000);
    EXPECT_EQ(r.phaseShiftLines, 0) << offset;
    EXPECT_EQ(r.state.badBlocks, 0) << offset;
    EXPECT_EQ(r.state.extraAllowance, 0.0f) << offset;
    EXPECT_GT(r.state.goodBlocks, 2500) << offset;
  }
  // 3 Hz off: the allowance grows in 0.5 Hz steps until it covers the
  // offset and is confirmed once, with one report.
  const TrackerRun three = Track(3.0, 16000);
  EXPECT_EQ(three.compensationLines, 1);
  EXPECT_FALSE(three.state.raisePending);
  EXPECT_GE(three.state.extraAllowance + 2.0f, 3.0f);
  EXPECT_LE(three.state.extraAllowance + 2.0f, 4.0f);
  EXPECT_EQ(three.giveUpLines, 0);
  // 12 Hz off: the allowance stops at 8 Hz extra and the give-up report is
  // made once.
  const TrackerRun twelve = Track(12.0, 20500);
  EXPECT_EQ(twelve.state.extraAllowance, 8.0f);
  EXPECT_TRUE(twelve.state.gaveUp);
  EXPECT_EQ(twelve.giveUpLines, 1);
  EXPECT_GT(twelve.phaseShiftLines, 0);
}

TEST_F(ModulatorRulesTest, SpeedCounterMeasuresTheStreamAgainstTheClock) {
  constexpr int kWindow = 64;
  for (double speed : {1.0, 1.01}) {
    auto counter = std::make_unique<SpeedCounter<kWindow>>();
    const double audio = 2040.0 / 192000.0;
    int64_t now = 5'000'000'000;
    const int firstResult = 128 + 2 * kWindow - 1;
    double result = 0.0;
    for (int call = 1; call <= firstResult + 50; ++call) {
      now += static_cast<int64_t>(std::llround(audio / speed * 1e9));
      counter->AddBlock(2040, 192000, now, false);
      result = counter->Update();
      if (call < firstResult) {
        ASSERT_EQ(result, -1.0) << call;
      }
    }
    EXPECT_NEAR(result, speed, 1e-6) << speed;
    counter->Reset();
    counter->AddBlock(2040, 192000, now, false);
    EXPECT_EQ(counter->Update(), -1.0);
  }
  // Blocks whose arrival does not count are taken as on time.
  auto counter = std::make_unique<SpeedCounter<kWindow>>();
  double result = 0.0;
  for (int call = 0; call < 128 + 2 * kWindow + 10; ++call) {
    counter->AddBlock(2040, 192000, 0, true);
    result = counter->Update();
  }
  EXPECT_NEAR(result, 1.0, 1e-6);
}

}  // namespace
