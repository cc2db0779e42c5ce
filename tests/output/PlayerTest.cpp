// The player: the output step (fade-in from a generated pilot after a
// modulator restart, the monitoring output's stream and feed, the write into
// the MPX output buffer), the choice of modulator, the composite gain of the
// RDS modes and the synchronised outputs' read.
#include "output/TravoxPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/SampleHook.h"
#include "output/MpxOutputBuffer.h"
#include "tests/output/OutputTestSupport.h"

namespace {

using output_test::Instance;

class FakeMonitoring final : public MonitoringOutput {
 public:
  void Feed(const float*, uint32_t count, bool restart) override {
    calls += "feed(" + std::to_string(count) + (restart ? ",restart) " : ") ");
  }
  bool StreamRunning() const override { return running; }
  int32_t StreamDevice() const override { return device; }
  void StartStream(int32_t d) override {
    calls += "start(" + std::to_string(d) + ") ";
    running = true;
    device = d;
  }
  void StopStream() override {
    calls += "stop ";
    running = false;
  }
  void MoveStream(int32_t d) override {
    calls += "move(" + std::to_string(d) + ") ";
    device = d;
  }
  std::string Take() {
    std::string c = calls;
    calls.clear();
    return c;
  }
  bool running = false;
  int32_t device = -1;
  std::string calls;
};

class CountingHook final : public SampleHook {
 public:
  void Process(const float*, uint32_t count) override { samples += count; }
  uint32_t samples = 0;
};

struct PlayerFixture {
  PlayerFixture() {
    in.config.settings.delay = 0.05f;
    player = TravoxPlayer::Create(&in.config);
  }
  // Puts n finished samples (value 0, pilot phase `phase`) into a
  // modulator's output rings, as its block process would.
  template <typename Modulator>
  static void Finish(Modulator& m, uint32_t n, float phase) {
    std::vector<float> zeros(n, 0.0f), phases(n, phase);
    m.mpxOutputBuffer.Write(zeros.data(), n);
    m.phaseOutputBuffer.Write(phases.data(), n);
  }
  // What the buffer holds from its first block on (the first write lands
  // one Delay after the read position).
  std::vector<float> Written(uint32_t n) {
    const uint32_t at = player->OutputBuffer().CurrentSizes().target;
    std::vector<float> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = player->OutputBuffer().SlotAt(at + i).Sample();
    return out;
  }
  Instance in;
  std::shared_ptr<TravoxPlayer> player;
};

TEST(Player, AfterARestartTheOutputStepFadesInFromTheGeneratedPilot) {
  struct Case {
    bool modulatorA;
    uint32_t block;
    uint32_t fade;
  };
  for (const Case& c : {Case{false, 3000, 1024}, Case{false, 300, 300}, Case{true, 2040, 2040}}) {
    SCOPED_TRACE(c.block);
    PlayerFixture f;
    ASSERT_NE(f.player, nullptr);
    TravoxPlayer& p = *f.player;
    p.useModulatorA = c.modulatorA;
    p.modulatorA->pilotLevel = 0.09f;
    p.modulatorB->pilotLevel = 0.09f;
    if (c.modulatorA) {
      PlayerFixture::Finish(*p.modulatorA, c.block, 0.25f);
    } else {
      PlayerFixture::Finish(*p.modulatorB, c.block, 0.25f);
    }
    p.DrainModulatorOutput();
    // Phase 0.25: the generated pilot is the level itself; the composite is 0.
    const std::vector<float> out = f.Written(c.block);
    for (uint32_t i = 0; i < c.block; ++i) {
      const float t = static_cast<float>(i) * (1.0f / static_cast<float>(c.fade));
      const float want = i < c.fade ? (1.0f - t) * 0.09f : 0.0f;
      ASSERT_NEAR(out[i], want, 1e-6f) << i;
    }
    // The next block is not faded.
    if (c.modulatorA) {
      PlayerFixture::Finish(*p.modulatorA, 100, 0.25f);
    } else {
      PlayerFixture::Finish(*p.modulatorB, 100, 0.25f);
    }
    p.DrainModulatorOutput();
    const std::vector<float> next = f.Written(c.block + 100);
    EXPECT_EQ(next[c.block], 0.0f);
    EXPECT_EQ(f.in.Count("Stream reset - Resuming playback"), 1);
  }
}

TEST(Player, AnEmptyModulatorLeavesEverythingAlone) {
  PlayerFixture f;
  FakeMonitoring monitoring;
  f.player->SetMonitoringOutput(&monitoring);
  f.in.config.settings.switches[kSwitchDemodulate] = 1;
  f.in.config.settings.demodulatedDevice = 2;
  f.player->DrainModulatorOutput();
  EXPECT_EQ(monitoring.Take(), "");
  EXPECT_EQ(f.player->OutputWritePosition(), 0u);
  EXPECT_TRUE(f.player->modulatorA->fadePending.load());
  f.player->SetMonitoringOutput(nullptr);
}

TEST(Player, TheMonitoringStreamFollowsItsSettings) {
  PlayerFixture f;
  FakeMonitoring monitoring;
  TravoxPlayer& p = *f.player;
  p.SetMonitoringOutput(&monitoring);
  auto block = [&] {
    PlayerFixture::Finish(*p.modulatorA, 10, 0.0f);
    p.DrainModulatorOutput();
    return monitoring.Take();
  };
  InstanceSettings& s = f.in.config.settings;
  s.switches[kSwitchDemodulate] = 1;
  s.demodulatedDevice = -1;
  EXPECT_EQ(block(), "feed(10,restart) ");  // no device: not started, still fed
  monitoring.device = 3;
  s.demodulatedDevice = 3;
  EXPECT_EQ(block(), "start(3) feed(10) ");
  s.demodulatedDevice = 5;
  EXPECT_EQ(block(), "move(5) feed(10) ");
  s.switches[kSwitchDemodulate] = 0;
  EXPECT_EQ(block(), "stop ");
  EXPECT_EQ(block(), "");
  s.switches[kSwitchDemodulate] = 1;
  s.demodulatedDevice = 7;
  EXPECT_EQ(block(), "start(7) feed(10) ");  // straight onto the chosen card
  EXPECT_EQ(f.in.Count("Changing soundcard to index"), 2);
  // The player stops the stream before it goes.
  f.player.reset();
  EXPECT_EQ(monitoring.Take(), "stop ");
}

TEST(Player, CompositeGainOfTheRdsModes) {
  struct Case {
    int32_t mode;
    float setting;
    float block;
    bool bits;
    float gain;
  };
  const Case cases[] = {
      {0, 0.04f, 0.09f, true, 1.0f},
      {1, 0.04f, 0.09f, true, 1.0f},  // offered by no setting
      {2, 0.04f, 0.09f, true, 1.0f},
      {3, 0.04f, 0.09f, true, 1.0f / (1.0f + 0.09f * 0.7875f)},
      {3, 0.04f, 0.09f, false, 1.0f / 1.09f},
      {4, 0.04f, 0.09f, true, 1.0f / (1.0f - 0.05f)},
      {5, 0.04f, 0.09f, true, 1.0f / 1.0511875f},
      {5, 0.01f, 0.0f, false, 1.0f / 1.025f},
      // Below 0.025 the generator sends 0.025: the gain makes room for that.
      {4, 0.01f, 0.045f, true, 1.0f / (1.0f + 0.025f - 0.045f)},
      {4, std::nanf(""), 0.045f, true, 1.0f / (1.0f + 0.025f - 0.045f)},
      {5, std::nanf(""), 0.0f, false, 1.0f / 1.025f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(TravoxPlayer::CompositeGain(c.mode, c.setting, c.block, c.bits), c.gain, 1e-6f) << c.mode;
  }
  // The generator's level in the same modes is the one the gain assumed.
  EXPECT_EQ(RdsSignalGenerator::InjectionLevel(4, 0.01f, 0.045f), 0.025f);
  EXPECT_EQ(RdsSignalGenerator::InjectionLevel(5, 0.04f, 0.09f), 0.04f);
  EXPECT_EQ(RdsSignalGenerator::InjectionLevel(2, 0.04f, 0.09f), 0.09f);
}

TEST(Player, TheBlocksCompactBitChoosesTheModulatorQuietlyForTwoBlocks) {
  PlayerFixture f;
  TravoxPlayer& p = *f.player;
  std::vector<float> plane(2040, 0.0f);
  const float* planes[5] = {plane.data(), plane.data(), plane.data(), plane.data(), plane.data()};
  DecodedAudioMetadata record;
  record.sampleCount = 2040;
  reception::PlayoutBlock block{&record, planes, 2040, 1.0f, false};
  auto play = [&](bool compact) {
    record.compact = compact;
    p.PlayBlock(block);
    record.timestamp += 2040;
    record.endTimestamp = record.timestamp + 2040;
  };
  play(true);
  EXPECT_TRUE(p.useModulatorA.load());
  EXPECT_FALSE(p.modulatorA->logQuiet.load());
  play(false);
  EXPECT_FALSE(p.useModulatorA.load());
  EXPECT_TRUE(p.modulatorB->logQuiet.load());
  play(false);
  EXPECT_TRUE(p.modulatorB->logQuiet.load());
  play(false);
  EXPECT_FALSE(p.modulatorB->logQuiet.load());
  EXPECT_FALSE(p.modulatorA->logQuiet.load());
  // Far too few blocks for a speed measurement.
  EXPECT_EQ(p.GetPacketSpeed(), -1.0);
}

TEST(Player, TheOutputReadReportsProgressAndTheFirstTimestamp) {
  PlayerFixture f;
  TravoxPlayer& p = *f.player;
  auto hook = std::make_shared<CountingHook>();
  f.in.config.sampleHooks.Set(3, hook);
  std::vector<std::string> progress;
  p.SetOutputProgressSlot([&](uint64_t ts, uint32_t count, bool complete) {
    progress.push_back(std::to_string(ts) + "/" + std::to_string(count) + (complete ? "/all" : "/short"));
  });
  const uint32_t n = p.OutputBuffer().CurrentSizes().target;
  std::vector<float> mpx(2000, 0.1f), phase(2000, 0.0f);
  p.WriteOutput(5000, mpx.data(), phase.data(), 2000);
  std::vector<float> out(1024);
  // The Delay's worth of empty slots ahead of the stream (pilot), then the
  // stream. A read that found every sample in the buffer reports the time
  // stamp of its first one; the stream's own from its second read on.
  for (uint32_t done = 0; done < n; done += 1000) p.FillOutput(out.data(), std::min(1000u, n - done));
  p.FillOutput(out.data(), 1000);
  EXPECT_EQ(p.FillOutput(out.data(), 1000), 6000u);
  EXPECT_EQ(p.FillOutput(out.data(), 10), TravoxPlayer::kNoTimestamp);  // ran empty
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2], "6000/1000/all");
  EXPECT_EQ(progress.back(), "7000/10/short");
  EXPECT_EQ(hook->samples, n + 2010);
  // The test tone stands in for the stream.
  f.in.config.settings.switches[kSwitchTestTone] = 1;
  p.WriteOutput(6000, mpx.data(), phase.data(), 1000);
  EXPECT_EQ(p.FillOutput(out.data(), 10), TravoxPlayer::kNoTimestamp);
  p.SetOutputProgressSlot({});
}

// The card's read calls the receiver's slot after the player's lock: a slot
// replaced meanwhile (the receiver going) goes only once that call has
// returned, and so does the call that replaced it.
TEST(Player, ASlotReplacedDuringItsCallGoesOnlyAfterTheCall) {
  PlayerFixture f;
  TravoxPlayer& p = *f.player;
  std::atomic<bool> inCall{false}, release{false}, replaced{false};
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> slotAlive = held;
  p.SetOutputProgressSlot([&inCall, &release, held](uint64_t, uint32_t, bool) {
    inCall = true;
    while (!release) std::this_thread::yield();
  });
  held.reset();
  std::vector<float> out(64);
  std::thread card([&] { p.FillOutput(out.data(), 64); });
  while (!inCall) std::this_thread::yield();
  std::thread receiver([&] {
    p.SetOutputProgressSlot({});
    replaced = true;
  });
  // Nothing to wait for: a while in which the replacement must not return.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced.load());
  EXPECT_FALSE(slotAlive.expired());
  release = true;
  card.join();
  receiver.join();
  EXPECT_TRUE(slotAlive.expired());
  inCall = false;
  p.FillOutput(out.data(), 64);
  EXPECT_FALSE(inCall.load());
}

TEST(Player, StreamParametersReachBothModulatorsAndTheBuffer) {
  PlayerFixture f;
  f.player->ApplyStreamParameters(0.08f, true);
  EXPECT_EQ(f.player->modulatorA->pilotLevel.load(), 0.08f);
  EXPECT_EQ(f.player->modulatorB->pilotLevel.load(), 0.08f);
  EXPECT_EQ(f.player->OutputBuffer().pilotAmplitude.load(), 0.08f);
}

}  // namespace
