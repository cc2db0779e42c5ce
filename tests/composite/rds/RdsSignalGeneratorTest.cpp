// The RDS signal generator on its own (positions, delays, levels, impulse
// pairs) and in the composite signal of the modulator, read back by a
// demodulator and receiver written from the standard.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "composite/MPXModulator.h"
#include "composite/RdsCarrierTables.h"
#include "composite/rds/RDS.h"
#include "composite/rds/RdsSignalGenerator.h"
#include "core/TravoxInstanceConfig.h"
#include "platform/Fft.h"
#include "tests/composite/rds/RdsCompositeRun.h"
#include "tests/composite/rds/RdsTestHelpers.h"
#include "tests/support/LoggedInstance.h"
#include "tests/support/RdsTestDecoder.h"
#include "tests/support/RdsTestSignal.h"

namespace {

using K = RdsGroupKind;

using Instance = testsupport::LoggedInstance;

std::vector<float> TakeAll(RdsSignalGenerator& g, uint64_t* position) {
  std::vector<float> out(RdsSignalGenerator::kMaxTake);
  out.resize(g.Take(out.data(), position));
  return out;
}

TEST(RdsSignalGenerator, PositionsResetsAndTheWrap) {
  Instance inst;
  RdsSignalGenerator g(&inst.config);
  inst.config.settings.rdsMode = 4;
  RdsBlockData none;
  g.Generate(none, 0.0f, 5000, 2040, 192000.0f);
  uint64_t at = 0;
  EXPECT_EQ(TakeAll(g, &at).size(), 2040u);
  EXPECT_EQ(at, 5000u);
  g.Generate(none, 0.0f, 7040, 2040, 192000.0f);
  EXPECT_EQ(TakeAll(g, &at).size(), 2040u);
  EXPECT_EQ(at, 7040u);
  // Across the 32-bit wrap the block still continues the previous one.
  g.Generate(none, 0.0f, 0xFFFFFFFFull - 1000, 2040, 192000.0f);
  g.Generate(none, 0.0f, 1039, 2040, 192000.0f);
  TakeAll(g, &at);
  EXPECT_EQ(at, 0xFFFFFFFFull - 1000);
  EXPECT_EQ(inst.Count("Resetting RDS generator, received 5000, expected 0"), 1);
  EXPECT_EQ(inst.Count("Resetting RDS generator"), 2);
}

TEST(RdsSignalGenerator, StreamDelayAndIntervalMeasurement) {
  struct Case {
    float phase;
    bool bit6, bit7;
    uint32_t handedOut;  // block length less the rounded delay
  } cases[] = {{0.25f, false, false, 2040 - 40}, {0.75f, true, true, 2040 - 202}, {0.75f, false, false, 2040 - 40}};
  for (const auto& c : cases) {
    Instance inst;
    RdsSignalGenerator g(&inst.config);
    RdsBlockData block;
    block.phase = c.phase;
    block.headerBit6 = c.bit6;
    block.headerBit7 = c.bit7;
    block.bitCount = 12;
    g.Generate(block, 0.045f, 1000, 2040, 192000.0f);
    uint64_t at = 0;
    EXPECT_EQ(TakeAll(g, &at).size(), c.handedOut);
    EXPECT_EQ(g.intervalErrors, 0);  // the first measurement after a reset is the nominal half bit
  }
  // Blocks without symbols: silence, an interval error, no warning, anchor kept.
  Instance inst;
  RdsSignalGenerator g(&inst.config);
  RdsBlockData empty;
  g.Generate(empty, 0.045f, 0, 2040, 192000.0f);
  g.anchor = 123.0f;
  for (int i = 1; i < 30; ++i) g.Generate(empty, 0.045f, 2040u * i, 2040, 192000.0f);
  uint64_t at = 0;
  const std::vector<float> out = TakeAll(g, &at);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(g.anchor, 123.0f);
  EXPECT_EQ(g.intervalErrors, 30);
  EXPECT_EQ(g.intervalHistory[1], 0.0f);
  EXPECT_EQ(inst.Count("interval out of range"), 0);
}

// Impulse centres (weighted by the two cells an impulse is split over).
std::vector<double> ImpulseCentres(const std::vector<float>& x) {
  std::vector<double> centres;
  for (size_t i = 0; i + 1 < x.size();) {
    if (x[i] == 0.0f) {
      ++i;
      continue;
    }
    const double a = std::fabs(x[i]), b = std::fabs(x[i + 1]);
    centres.push_back(static_cast<double>(i) + b / (a + b));
    i += 2;
  }
  return centres;
}

TEST(RdsSignalGenerator, AfterAResetTheSpacingStartsFromTheNewBlock) {
  Instance inst;
  RdsSignalGenerator g(&inst.config);
  RdsBlockData block;
  block.phase = 0.25f;
  block.bitCount = 12;
  for (int i = 0; i < 12; i += 2) block.rdsBits[static_cast<size_t>(i)] = true;
  uint64_t at = 0;
  g.Generate(block, 0.045f, 1000, 2040, 192000.0f);
  TakeAll(g, &at);
  g.Generate(block, 0.045f, 3040, 2040, 192000.0f);
  TakeAll(g, &at);
  // A jump: the anchor of the earlier blocks says nothing about this one.
  g.Generate(block, 0.045f, 700000, 2040, 192000.0f);
  const std::vector<double> centres = ImpulseCentres(TakeAll(g, &at));
  ASSERT_GE(centres.size(), 20u);
  for (size_t i = 1; i < centres.size(); ++i) EXPECT_NEAR(centres[i] - centres[i - 1], 192000.0 / 2375.0, 0.5) << i;
}

TEST(RdsSignalGenerator, ImpulsesJustBeforeTheRingStartAreKept) {
  Instance inst;
  RdsSignalGenerator g(&inst.config);
  RdsBlockData block;
  block.phase = 0.25f;  // a delay of 40 samples
  block.bitCount = 12;
  // The block ends 10 cells into the ring: its last impulses lie before the
  // ring start and wrap round to its end.
  const uint64_t position = 5 * RdsSignalGenerator::kRingSize + 10 - 2000;
  g.Generate(block, 0.045f, position, 2040, 192000.0f);
  uint64_t at = 0;
  const std::vector<float> out = TakeAll(g, &at);
  EXPECT_EQ(ImpulseCentres(out).size(), 24u);
}

TEST(RdsSignalGenerator, FreeRunningLevelsAndUnlinkedBits) {
  Instance inst;
  inst.config.settings.rdsMode = 4;
  inst.config.settings.rdsLevel = 0.01f;  // raised to the lowest injection
  RdsSignalGenerator g(&inst.config);
  RdsBlockData none;
  g.Generate(none, 0.0f, 0, 2040, 192000.0f);
  uint64_t at = 0;
  const std::vector<float> out = TakeAll(g, &at);
  // Without a linked state every bit is 0: pairs -, + at the half-bit rate.
  const float h = 192000.0f / 1187.5f * 0.5f;
  const float weight = 0.025f * h;
  for (int i = 0; i < 24; ++i) {
    const double p = i * static_cast<double>(h);
    const size_t j = static_cast<size_t>(p);
    EXPECT_NEAR(out[j] + out[j + 1], i % 2 == 0 ? -weight : weight, 1e-4) << i;
  }
  // Mode 2 at the block's level 0: only zeros, and no bit is taken.
  platform::FakeClock clock;
  auto rds = RDS::Create(rdstest::Options(clock));
  Instance silent;
  silent.config.settings.rdsMode = 2;
  RdsSignalGenerator quiet(&silent.config);
  quiet.SetEncoder(rds.get());
  quiet.Generate(none, 0.0f, 0, 2040, 192000.0f);
  const std::vector<float> zeros = TakeAll(quiet, &at);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(rds->groupCounter, 0);
}

TEST(RdsSignalGenerator, LocalBitsSetTheCarrierTablesUpForTheOutputRate) {
  // The tables start built for 192 kHz; the first local bit at 176.4 kHz
  // sets them up for that rate (no bit, no set-up: before the link, or at
  // a level of 0).
  auto carriers = std::make_unique<RdsCarrierTables>();
  carriers->InitCarrierTables();
  platform::FakeClock clock;
  auto rds = RDS::Create(rdstest::Options(clock));
  Instance inst(176400, 1911);
  inst.config.settings.rdsMode = 2;
  RdsSignalGenerator g(&inst.config);
  RdsBlockData none;
  g.Generate(none, 0.045f, 0, 1911, 176400.0f);
  EXPECT_EQ(carriers->builtRate, 192000.0f);
  g.SetEncoder(rds.get(), carriers.get());
  g.Generate(none, 0.0f, 1911, 1911, 176400.0f);
  EXPECT_EQ(carriers->builtRate, 192000.0f);
  g.Generate(none, 0.045f, 3822, 1911, 176400.0f);
  EXPECT_EQ(carriers->rate, 176400.0f);
  EXPECT_EQ(carriers->builtRate, 176400.0f);
  EXPECT_EQ(carriers->period, 882);  // 176400 / gcd(176400, 19000)
  EXPECT_EQ(carriers->samplesPerBit, 149);
}

// ---- The composite with RDS, read back by the test's demodulator.

using rdstest::CompositeRun;

// The modulator's pilot has settled on the stream's after half a second.
constexpr size_t kSettled = 96000;

class RdsCompositeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::InitFftTable()); }
};

// Every RDS source mode: the stream carries RDS of its own (PI 0xE123, PS
// "STREAM"), the local state sends PI 0xC201 and "LOCAL FM". The receiver
// must read back the source the mode chooses, with no block error.
struct SourceModeCase {
  int32_t mode;
  bool streamHasRds;
  bool local;
};
const SourceModeCase kSourceModeCases[] = {
    {0, true, false},  // the stream's own RDS on its symbol clock
    {2, true, true},   // local bits, free-running, at the block's level
    {3, true, true},   // local bits on the stream's symbol clock
    {4, false, true},  // local bits at the configured level: RDS added where there was none
    {5, true, true},   // as 3 at the configured level
    {5, false, true},  // ... free-running while the stream has no RDS
};

// One case a test: each makes four seconds of composite and reads it back,
// seconds of a core's work in a sanitizer build; the whole table in one test
// outlasted the test's time limit on a loaded machine.
class RdsSourceModeTest : public RdsCompositeTest, public ::testing::WithParamInterface<SourceModeCase> {};

TEST_P(RdsSourceModeTest, EveryRdsSourceModeReachesTheAir) {
  const SourceModeCase& c = GetParam();
  CompositeRun run(c.mode);
  platform::FakeClock localClock;
  localClock.SetSystemTicks(1705326298LL * platform::kTicksPerSecond + 9'000'000);  // 13:44:58.9 UTC
  auto local = RDS::Create(rdstest::Options(localClock));
  local->SetPi(0xC201);
  local->SetPty(5);
  local->SetText(K::Ps, "LOCAL FM");
  local->SetText(K::RadioText, "LOCAL RADIOTEXT");
  const int32_t sequence[] = {0, 4};
  local->SetGroupSequence(sequence, 2);
  local->SetGroupSequenceEnabled(true);
  run.generator.SetEncoder(local.get());

  platform::FakeClock streamClock;
  streamClock.SetSystemTicks(1705326310LL * platform::kTicksPerSecond);
  auto source = RDS::Create(rdstest::Options(streamClock));
  source->SetPi(0xE123);
  source->SetClockTimeEnabled(false);
  source->SetText(K::Ps, "STREAM");
  source->SetText(K::RadioText, "FROM THE STUDIO");
  source->SetGroupSequence(sequence, 2);
  source->SetGroupSequenceEnabled(true);
  testsupport::RdsBitDecoder sent;
  testsupport::RdsStreamSymbols symbols(192000.0, CompositeRun::kBase + 37.25);
  auto nextBit = [&] {
    int32_t bit = 0;
    source->ScheduleGroup(&bit);
    sent.PushBit(bit);
    return bit;
  };
  RdsBlockData none;
  const std::vector<double> mpx = run.Run(
      380, [&](uint64_t ts, uint32_t n) { return c.streamHasRds ? symbols.Next(ts, n, nextBit) : none; },
      &localClock);

  const testsupport::RdsDemodulation d = testsupport::DemodulateRdsBits(mpx, 192000.0, kSettled);
  EXPECT_NEAR(d.pilotAmplitude, 0.09, 0.001);
  testsupport::RdsBitDecoder decoder;
  decoder.PushBits(d.bits);
  EXPECT_EQ(decoder.syncs, 1);
  EXPECT_EQ(decoder.blockErrors, 0);
  testsupport::RdsStation station;
  station.AddAll(decoder.groups);
  ASSERT_GT(decoder.groups.size(), 30u);
  auto has = [&](const char* ps) {
    return std::find(station.psHistory.begin(), station.psHistory.end(), ps) != station.psHistory.end();
  };
  if (c.local) {
    EXPECT_EQ(station.pi, 0xC201);
    EXPECT_EQ(station.pty, 5);
    EXPECT_TRUE(has("LOCAL FM"));
    EXPECT_EQ(station.rt.substr(0, 16), "LOCAL RADIOTEXT ");
    EXPECT_EQ(station.ctGroups, 1);
    EXPECT_EQ(station.mjd, 60324);
    EXPECT_EQ(station.hour, 13);
    EXPECT_EQ(station.minute, 45);
  } else {
    EXPECT_EQ(station.pi, 0xE123);
    EXPECT_TRUE(has(" STREAM "));
    EXPECT_EQ(station.rt.substr(0, 16), "FROM THE STUDIO ");
    // Every group received is one the stream carried, in the same order.
    auto same = [](const testsupport::RdsGroup& a, const testsupport::RdsGroup& b) {
      return std::equal(a.blocks, a.blocks + 4, b.blocks);
    };
    EXPECT_NE(std::search(sent.groups.begin(), sent.groups.end(), decoder.groups.begin(), decoder.groups.end(), same),
              sent.groups.end());
  }
}

INSTANTIATE_TEST_SUITE_P(RdsCompositeTest, RdsSourceModeTest, ::testing::ValuesIn(kSourceModeCases),
                         [](const ::testing::TestParamInfo<SourceModeCase>& info) {
                           return "Mode" + std::to_string(info.param.mode) +
                                  (info.param.streamHasRds ? "WithStreamRds" : "WithoutStreamRds");
                         });

// The local encoder's clock-time group is timed by when its bits leave the
// card: with the card a lead behind the block being generated, the group still
// ends on the minute edge as it leaves, on the free-running bit clock and on
// the stream's symbol clock alike.
TEST_F(RdsCompositeTest, ClockTimeGroupEndsOnTheMinuteEdgeBehindTheCardLead) {
  constexpr int64_t kStartTicks = 1705326297LL * platform::kTicksPerSecond + 9'000'000;  // 13:44:57.9 UTC
  for (const int32_t mode : {4, 5}) {
    for (const uint32_t lead : {0u, 192000u}) {  // at once, and one second later
      SCOPED_TRACE("mode " + std::to_string(mode) + ", lead " + std::to_string(lead));
      CompositeRun run(mode);
      platform::FakeClock clock;
      clock.SetSystemTicks(kStartTicks);
      auto local = RDS::Create(rdstest::Options(clock));
      run.generator.SetEncoder(local.get());
      run.generator.SetCardLead(lead);
      testsupport::RdsStreamSymbols symbols(192000.0, CompositeRun::kBase + 37.25);
      const auto noBits = [] { return 0; };
      const std::vector<double> mpx = run.Run(
          300, [&](uint64_t ts, uint32_t n) { return mode == 5 ? symbols.Next(ts, n, noBits) : RdsBlockData{}; },
          &clock);
      const testsupport::RdsDemodulation d = testsupport::DemodulateRdsBits(mpx, 192000.0, kSettled);
      testsupport::RdsBitDecoder decoder;
      int ct = 0;
      for (const testsupport::RdsGroupHeard& g : testsupport::ReceiveGroups(d, 192000.0, decoder)) {
        if (g.group.Code() != 8) continue;
        ++ct;
        // The clock ran with the stream: stream position P was generated at
        // kStartTicks + (P - kBase) / rate and leaves the card lead later.
        const double position = static_cast<double>(run.firstOut) + g.endsAt;
        const double onAir = static_cast<double>(kStartTicks) / platform::kTicksPerSecond +
                             (position - static_cast<double>(CompositeRun::kBase) + lead) / 192000.0;
        EXPECT_NEAR(onAir, 1705326300.0, 0.1);  // 13:45:00
        EXPECT_EQ(g.group.blocks[3] >> 6 & 63, 45);
      }
      EXPECT_EQ(decoder.blockErrors, 0);
      EXPECT_EQ(ct, 1);
    }
  }
}

}  // namespace
