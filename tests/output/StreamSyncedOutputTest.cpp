// The stream-synchronised output on a scripted sound card: its callback's
// chunks, the card-speed measurement's resets, the time-jump check, the
// direct mode of the test tone, and its start and stop.
#include "output/StreamSyncedSoundcardOutput.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/SampleHook.h"
#include "output/MpxOutputBuffer.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/support/ScriptedSoundcard.h"

namespace {

using output_test::Instance;
using testsupport::ScriptedSoundcard;

struct BlockHook final : SampleHook {
  void Process(const float*, uint32_t count) override { blocks.push_back(count); }
  std::vector<uint32_t> blocks;
};

struct Fixture {
  Fixture() {
    in.config.settings.delay = 0.05f;
    player = TravoxPlayer::Create(&in.config);
    player->SetLevelMonitor(false);
    output = std::make_unique<StreamSyncedSoundcardOutput>(&card, player, &in.config);
  }
  // Continuous blocks into the buffer from stream time `ts` on.
  void Write(uint32_t ts, uint32_t n) {
    std::vector<float> mpx(n, 0.1f), phase(n, 0.0f);
    player->WriteOutput(ts, mpx.data(), phase.data(), n);
  }
  Instance in;
  ScriptedSoundcard card{1, 192000};
  std::shared_ptr<TravoxPlayer> player;
  std::unique_ptr<StreamSyncedSoundcardOutput> output;
};

TEST(StreamSyncedOutput, ConstructionStartAndStop) {
  Fixture f;
  EXPECT_EQ(f.player.use_count(), 2);
  EXPECT_FALSE(f.output->Started());
  f.output->Stop();  // before any start: nothing
  EXPECT_FALSE(f.output->IsRunning());
  f.output->Start();
  EXPECT_TRUE(f.output->IsRunning());
  f.output->Stop();
  f.output->Stop();
  EXPECT_FALSE(f.output->IsRunning());
  // The level supervision of the buffer is the stream-synchronised output's.
  f.player->SetLevelMonitor(false);
  StreamSyncedSoundcardOutput second(&f.card, f.player, &f.in.config);
  EXPECT_TRUE(f.player->LevelMonitor());
  const double speed = f.output->GetSpeed(1024);
  EXPECT_EQ(speed, f.in.config.playbackSpeed.load());
}

TEST(StreamSyncedOutput, ACallbackIsWorkedInChunksOfAt4096Frames) {
  Fixture f;
  auto hook = std::make_shared<BlockHook>();
  f.in.config.sampleHooks.Set(4, hook);
  f.card.MarkOpened();
  const auto out = f.card.Pump(5000);
  EXPECT_EQ(out.size(), 5000u);
  EXPECT_EQ(hook->blocks, (std::vector<uint32_t>{2048, 2048, 904}));
  // Nothing in the buffer yet: the fetches were pilot, no stream position.
  EXPECT_EQ(f.output->LastStreamPosition(), -1);
  EXPECT_FALSE(f.output->Resampler().KernelNeedsBuild());
  EXPECT_EQ(f.in.Count("Resetting soundcard speed counter (isFirstCallback: true, hasHadHickup: false)"), 1);
}

TEST(StreamSyncedOutput, AHiccupRestartsTheCardSpeedMeasurement) {
  Fixture f;
  f.card.Pump(256);
  f.card.MarkHiccup();
  f.card.Pump(256);
  f.card.Pump(256);
  EXPECT_EQ(f.in.Count("Resetting soundcard speed counter (isFirstCallback: false, hasHadHickup: true)"), 1);
}

TEST(StreamSyncedOutput, TheTestTonePlaysDirectlyWithoutTheResampler) {
  Fixture f;
  f.in.config.settings.switches[kSwitchTestTone] = 1;
  const auto out = f.card.Pump(1024);
  EXPECT_TRUE(f.output->Resampler().KernelNeedsBuild());  // never touched
  bool sound = false;
  for (float v : out) sound |= v != 0.0f;
  EXPECT_TRUE(sound);
}

// The stream position of each fetch is followed; a step back, or forward by
// more than twice the callback plus 192,000 samples, is a time jump. Fetches
// that did not come from the stream move the position on by what they
// fetched. The output's speed is bounded by the pilot and has nothing to
// speed up at a jump: the level is taken afresh, and the log says that, not
// that synchronisation speeds up.
TEST(StreamSyncedOutput, ATimeJumpTakesTheLevelAfreshAndSaysSo) {
  Fixture f;
  const uint32_t n = f.player->OutputBuffer().CurrentSizes().target;
  f.Write(1000, 40000);
  for (uint32_t done = 0; done < n + 30000; done += 1024) f.card.Pump(1024);
  EXPECT_GE(f.output->LastStreamPosition(), 1000);

  // The receiver moves the stream far back in time.
  f.player->RequestMoveRead();
  f.Write(10, 40000);
  for (uint32_t done = 0; done < 2 * n; done += 1024) f.card.Pump(1024);
  EXPECT_EQ(f.output->Resampler().catchUpBoost, 0.0f);
  EXPECT_EQ(f.output->Resampler().catchUpCountdown, 0.0f);
  const std::string log = f.in.Log();
  EXPECT_NE(log.find("Time jump seen in sound card callback; the buffer level is taken afresh"), std::string::npos);
  EXPECT_EQ(log.find("speeding up"), std::string::npos);
}

// Where the stream starts is no jump in it, whatever its first time stamp:
// the writer placed it one Delay ahead, so nothing needs catching up.
TEST(StreamSyncedOutput, TheStartOfTheStreamIsNoTimeJump) {
  Fixture f;
  const uint32_t n = f.player->OutputBuffer().CurrentSizes().target;
  f.card.MarkOpened();
  f.card.Pump(1024);  // pilot first: no stream yet
  f.Write(3'000'000'000u, 40000);
  for (uint32_t done = 0; done < n + 30000; done += 1024) f.card.Pump(1024);
  EXPECT_GE(f.output->LastStreamPosition(), 3'000'000'000);
  EXPECT_EQ(f.output->Resampler().catchUpBoost, 0.0f);
  EXPECT_EQ(f.in.Count("Time jump seen in sound card callback"), 0);
}

// A card that starts again (opened afresh after its sound server stood
// still or went) comes out of silence: what the output hands it first fades
// in over about 5 ms, under a raised cosine, and plays whole after; the
// same at every opening.
TEST(StreamSyncedOutput, ACardOpenedAfreshFadesInFromSilence) {
  Fixture f;
  // Without the speed's law: the card's follower, on the machine's clock,
  // would drop what this card (pumped faster than real time) seems to miss.
  f.in.config.settings.switches[kSwitchSpeedAdjust] = 0;
  const uint32_t fade = 192000 / 200;
  auto expectFadeIn = [&](const std::vector<float>& first, double level) {
    for (uint32_t i = 0; i < fade; ++i) {
      const double w = 0.5 - 0.5 * std::cos(M_PI * (i + 1) / (fade + 1));
      ASSERT_LE(std::fabs(first[i]), w * level + 1e-6) << "at " << i;
    }
  };
  // The stream comes as the card plays it, a period at a time.
  uint32_t ts = 1000;
  auto period = [&] {
    f.Write(ts, 4096);
    ts += 4096;
    return f.card.Pump(4096);
  };
  // Opened: the pilot alone (no stream yet).
  f.card.MarkOpened();
  expectFadeIn(f.card.Pump(4096), 0.2);
  const uint32_t n = f.player->OutputBuffer().CurrentSizes().target;
  for (uint32_t done = 0; done < n + 8192; done += 4096) period();
  EXPECT_NEAR(period()[0], 0.1f, 1e-3f);
  // Opened afresh in the stream, twice.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(testing::Message() << "opened afresh " << opening);
    f.card.MarkOpened();
    const std::vector<float> first = period();
    expectFadeIn(first, 0.1);
    EXPECT_NEAR(first[fade + 10], 0.1f, 1e-3f);
    EXPECT_NEAR(period()[0], 0.1f, 1e-3f);
  }
}

}  // namespace

// On a host that keeps the card's two channels apart (the JACK host's
// ports), the output writes each channel's buffer itself, and the card gets
// the same samples to the bit as the interleaved block taken apart: the
// stream, the pilot through its gaps, the tilt and the level, in callbacks
// of every size (several chunks in one among them), also where the first
// chunk fetches more than it plays (the resampler's start) in a callback
// that has room for it.
TEST(StreamSyncedOutput, TheChannelsKeptApartGetTheInterleavedBlocksSamples) {
  struct Card {
    Card() {
      in.config.settings.delay = 0.05f;
      in.config.settings.switches[kSwitchTilt] = 1;
      in.config.settings.tiltRc = 0.001f;
      in.config.settings.outputLevel = 0.7f;
      player = TravoxPlayer::Create(&in.config);
      player->SetLevelMonitor(false);
      output = std::make_unique<StreamSyncedSoundcardOutput>(&card, player, &in.config);
    }
    Instance in;
    ScriptedSoundcard card{2, 192000};
    std::shared_ptr<TravoxPlayer> player;
    std::unique_ptr<StreamSyncedSoundcardOutput> output;
  };
  const std::vector<uint32_t> scripts[] = {{4096u, 4096u, 5000u, 1u, 333u, 4096u, 8192u, 4096u, 4096u},
                                          {5000u, 4096u, 4096u, 4096u, 4096u, 4096u, 4096u, 4096u}};
  for (const std::vector<uint32_t>& script : scripts) {
    Card interleaved, apart;
    uint32_t ts = 0;
    const auto write = [&](uint32_t n) {
      std::vector<float> mpx(n), phase(n);
      for (uint32_t i = 0; i < n; ++i) {
        mpx[i] = 0.5f * std::sin(0.01f * static_cast<float>(ts + i)) + 0.1f * std::sin(0.6f * static_cast<float>(i));
        phase[i] = std::fmod(static_cast<float>(ts + i) * (19000.0f / 192000.0f), 1.0f);
      }
      for (Card* c : {&interleaved, &apart}) c->player->WriteOutput(ts, mpx.data(), phase.data(), n);
      ts += n;
    };
    interleaved.player->SetOutputPilotAmplitude(0.09f);
    apart.player->SetOutputPilotAmplitude(0.09f);
    int round = 0;
    for (const uint32_t frames : script) {
      // The stream stops for the last callbacks: the pilot plays alone.
      if (round++ < 6) write(frames + 200);
      const auto block = interleaved.card.Pump(frames);
      // The ports hold what they played last; a card's ports are never cleared.
      std::vector<float> scratch(2 * frames), left(frames, 0.3f), right(frames, 0.3f);
      apart.card.PumpApart(scratch.data(), left.data(), right.data(), frames);
      EXPECT_TRUE(apart.card.ChannelsWereFilled());
      bool sound = false;
      for (uint32_t f = 0; f < frames; ++f) {
        ASSERT_EQ(std::bit_cast<uint32_t>(left[f]), std::bit_cast<uint32_t>(block[2 * f])) << frames << " " << f;
        ASSERT_EQ(std::bit_cast<uint32_t>(right[f]), std::bit_cast<uint32_t>(block[2 * f + 1])) << frames << " " << f;
        sound |= left[f] != 0.0f;
      }
      EXPECT_TRUE(sound) << frames;
    }
  }
}
