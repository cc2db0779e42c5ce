// The switch between the stream and the backup file: the dropout meter and
// its decision, and scripted losses through the player's read with the
// cross-faded samples checked one by one.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/AllocationCounter.h"
#include "core/SampleHook.h"
#include "core/TravoxStatus.h"
#include "output/BackupFilePlayer.h"
#include "output/TravoxPlayer.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/PilotMeter.h"
#include "tests/output/SoundFileFixture.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using output_test::Instance;
using output_test::SoundFileFolder;

constexpr int kRate = 192000;
constexpr uint32_t kBlock = 4096;
constexpr float kDt = static_cast<float>(kBlock) / static_cast<float>(kRate);
constexpr uint64_t kNone = TravoxPlayer::kNoTimestamp;

// The player's threads are given real time, bounded.
bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, 30000); }

int Blocks(double seconds) { return static_cast<int>(std::ceil(seconds / kDt)); }

// ------------------------------------------------------------ dropout meter

TEST(DropoutMeter, CountsEachDropoutAsItsLengthPlusTheMinimumLength) {
  DropoutRule rule;  // T 180 s, D 5 s
  DropoutMeter m;
  auto run = [&](bool complete, double seconds) {
    for (int i = 0; i < Blocks(seconds); ++i) m.Update(complete, kDt, rule);
  };
  // Health rises from 0 to 1 within D seconds of complete blocks.
  run(true, 4.9);
  EXPECT_LT(m.health, 1.0f);
  run(true, 0.2);
  EXPECT_EQ(m.health, 1.0f);
  EXPECT_EQ(m.loss, 0.0f);

  // Half a second of loss drains it and counts about D seconds more.
  run(false, 0.5);
  EXPECT_EQ(m.health, 0.0f);
  EXPECT_NEAR(m.Dropouts(rule), 1.0f, 0.05f);
  EXPECT_NEAR(m.loss, 5.5f, 0.1f);
  run(true, 5.0);
  run(false, 0.5);
  EXPECT_NEAR(m.Dropouts(rule), 2.0f, 0.1f);
  const float peak = m.loss;
  EXPECT_NEAR(peak, 11.0f, 0.3f);

  // The loss measure is back at 0 one measuring time after the last loss;
  // the dropout count halves over each measuring time.
  const float dropouts = m.Dropouts(rule);
  run(true, 170.0);
  EXPECT_GT(m.loss, 0.0f);
  EXPECT_LT(m.loss, peak * 0.1f);
  run(true, 10.0);
  EXPECT_EQ(m.loss, 0.0f);
  EXPECT_NEAR(m.Dropouts(rule), dropouts / 2, 0.05f);

  // A shorter measuring time scales what was measured.
  rule.measureTime = 90.0f;
  const float before = m.dropouts;
  m.Update(true, 0.0f, rule);
  EXPECT_FLOAT_EQ(m.dropouts, before / 2);
}

TEST(DropoutMeter, DecidesAgainstSharesOfTheMeasuringTime) {
  // T 100 s: on above 25 s of loss (a = 0.25), off allowed below 20 s (b =
  // 0.2); R 2.5, or 2.0 (R x b / a) to leave once above the off threshold.
  struct Case {
    float loss;
    float dropouts;
    bool enabled;
    float onShare;
    int decision;
  };
  const Case cases[] = {
      {30, 3.0f, true, 0.25f, DropoutMeter::kWantBackup},
      {30, 2.2f, true, 0.25f, DropoutMeter::kHold},
      {30, 1.5f, true, 0.25f, DropoutMeter::kAllowStop},
      {22, 3.0f, true, 0.25f, DropoutMeter::kHold},
      {22, 1.9f, true, 0.25f, DropoutMeter::kAllowStop},
      {15, 5.0f, true, 0.25f, DropoutMeter::kAllowStop},
      {30, 3.0f, false, 0.25f, DropoutMeter::kAllowStop},  // rule off
      {30, 3.0f, true, 0.0f, DropoutMeter::kAllowStop},    // a threshold of 0 is off
      // A share taken for seconds would put the threshold far beyond T.
      {99, 9.0f, true, 25.0f, DropoutMeter::kHold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    SCOPED_TRACE(c.dropouts);
    DropoutRule rule;
    rule.enabled = c.enabled;
    rule.measureTime = 100.0f;
    rule.minDropout = 5.0f;
    rule.onShare = c.onShare;
    rule.offShare = 0.2f;
    rule.minDropouts = 2.5f;
    DropoutMeter m;
    m.health = 1.0f;
    m.loss = c.loss;
    m.lossAtLastDrop = c.loss;
    m.dropouts = c.dropouts * rule.minDropout;
    m.previousT = rule.measureTime;
    m.previousD = rule.minDropout;
    EXPECT_EQ(m.Update(true, 1e-6f, rule), c.decision);
  }
}

// --------------------------------------------------------- through the read

// What the MPX output buffer handed out, before anything was mixed in.
class StreamTap final : public SampleHook {
 public:
  void Process(const float* samples, uint32_t count) override { block.assign(samples, samples + count); }
  std::vector<float> block;
};

// A player at 192 kHz whose buffer the test feeds block by block, with a
// half-second backup file whose frame i holds Ramp(i).
struct Road {
  static constexpr int kFileFrames = kRate / 2;

  Road() {
    in.config.settings.delay = 0.05f;
    in.config.settings.backupFile.Set(folder.WriteRamp("backup.wav", kRate, kFileFrames));
    in.config.settings.backupTimeout = 1;
    in.config.settings.switches[kSwitchBackupEnabled] = 1;
    in.config.sampleHooks.Set(3, tap);
    // Silence reports go nowhere (the recording status keeps them in a list).
    in.config.status = std::make_shared<TravoxStatus>(&in.config);
  }
  void Build() {
    player = TravoxPlayer::Create(&in.config, clock);
    ASSERT_NE(player, nullptr);
  }
  BackupFilePlayer& Backup() { return *player->backupPlayer; }

  // One sound-card block; the stream delivers its samples first when it is
  // up. The backup player's thread gets the time a real one would have.
  uint64_t Block(bool streamUp) {
    if (streamUp) player->WriteOutput(timestamp, mpx.data(), phase.data(), kBlock);
    timestamp += kBlock;
    BackupFilePlayer& b = Backup();
    // After a failure the test only runs to its end: no more waiting.
    // A fade-in starts only with a block left beyond the skips that bring
    // the file's pilot in phase: a block alone could be mixed as the stream.
    if (!::testing::Test::HasFailure()) {
      EXPECT_TRUE(WaitUntil([&] {
        return !(b.Wanted() || b.Active()) || b.Buffered() >= kBlock + BackupFilePlayer::kPilotSearchFrames;
      }));
    }
    const long before = ThreadAllocationCount();
    const uint64_t first = player->FillOutput(out.data(), kBlock);
    // The tap keeps its first block in storage of its own.
    if (tap->block.size() == kBlock && timestamp > kBlock) allocations += ThreadAllocationCount() - before;
    clock.AdvanceNs(int64_t{kBlock} * 1'000'000'000 / kRate);
    return first;
  }

  // Checks a block against the stream and the file: gain g of the file at
  // each sample (fading in: g rises from 0 over one second; fading out: it
  // falls), the file's frames in order from `frame`.
  enum Mix { kStream, kFadeIn, kOnAir, kFadeOut };
  void Expect(Mix mix) {
    const std::vector<float>& s = tap.get()->block;
    ASSERT_EQ(s.size(), kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) {
      float expected = s[i];
      if (mix != kStream) {
        const float file = SoundFileFolder::Ramp(frame % kFileFrames);
        const float g = static_cast<float>(fade) / static_cast<float>(kRate);
        if (mix == kFadeIn) expected = file * g + s[i] * (1.0f - g);
        if (mix == kOnAir) expected = file;
        if (mix == kFadeOut) expected = file * (1.0f - g) + s[i] * g;
        ++frame;
        if (mix != kOnAir) fade = std::min(fade + 1, kRate);
      }
      ASSERT_EQ(out[i], expected) << "sample " << i << " of a block mixed as " << mix;
    }
  }
  // Blocks of a fade (the first one starts at gain 0 or 1).
  void Fade(Mix mix, bool streamUp) {
    fade = 0;
    while (fade < kRate && !::testing::Test::HasFailure()) {
      Block(streamUp);
      Expect(mix);
    }
  }

  platform::FakeClock clock;
  Instance in{kRate, clock};
  SoundFileFolder folder;
  std::shared_ptr<StreamTap> tap = std::make_shared<StreamTap>();
  std::shared_ptr<TravoxPlayer> player;
  uint64_t timestamp = 0;
  std::vector<float> mpx = std::vector<float>(kBlock, 0.1f);
  std::vector<float> phase = std::vector<float>(kBlock, 0.0f);
  std::vector<float> out = std::vector<float>(kBlock);
  int64_t frame = 0;  // file frames mixed so far
  int fade = 0;       // samples of the current fade
  long allocations = 0;  // by the reads on the callback's thread
};

TEST(BackupSwitchOver, TheBackupTakesOverAfterTheTimeOutAndHandsBack) {
  Road r;
  r.Build();
  // The stream: complete blocks report where they are in it.
  uint64_t first = kNone;
  for (int b = 0; b < Blocks(2.0); ++b) first = r.Block(true);
  EXPECT_NE(first, kNone);
  r.Expect(Road::kStream);
  EXPECT_FALSE(r.Backup().LossTimerRunning());

  // Lost: the buffered stream plays out; from the first short block the
  // backup starts one time-out later.
  int shortBlocks = 0;
  while (!r.Backup().Wanted() && shortBlocks < Blocks(3.0)) {
    if (r.Block(false) == kNone) ++shortBlocks;
    r.Expect(Road::kStream);
  }
  EXPECT_EQ(shortBlocks, Blocks(1.0) + 1);  // the first one counts from 0 s
  // The measured loss is shown whether or not the short-drop rule acts on it.
  EXPECT_GT(r.in.config.packetTiming.measuredLoss.load(), 0.0f);

  // One second of cross-fade into the file (from its start), then the file.
  r.Fade(Road::kFadeIn, false);
  EXPECT_TRUE(r.Backup().Active());
  for (int b = 0; b < 10; ++b) {
    EXPECT_EQ(r.Block(false), kNone);
    r.Expect(Road::kOnAir);
  }

  // The stream returns: the first complete block is the stream's again and
  // the file fades out over one second.
  bool stopped = false;
  for (int b = 0; b < Blocks(1.0) && !stopped; ++b) {
    stopped = r.Block(true) != kNone;
    r.Expect(Road::kOnAir);
  }
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(r.Backup().Wanted());
  r.Fade(Road::kFadeOut, true);
  EXPECT_FALSE(r.Backup().Active());
  EXPECT_NE(r.Block(true), kNone);
  r.Expect(Road::kStream);
  EXPECT_EQ(r.allocations, 0);
  EXPECT_EQ(r.in.Count("Started backup file player"), 1);
  EXPECT_EQ(r.in.Count("Stopped backup file player"), 1);
}

// A stream that comes back with its time stamps running on is placed where
// it belongs in stream time, one Delay ahead of the reader: until the reader
// gets there it fills the gap with the pilot alone. The backup stays on air
// over that gap and hands back when the programme itself is read again.
TEST(BackupSwitchOver, HandsBackWhenTheProgrammeIsOnAirAgain) {
  Road r;
  r.in.config.settings.delay = 0.5f;
  r.Build();
  for (int b = 0; b < Blocks(2.0); ++b) r.Block(true);
  while (!r.Backup().Active() && !::testing::Test::HasFailure()) r.Block(false);
  for (int b = 0; b < 10; ++b) r.Block(false);

  int blocks = 0;
  bool stopped = false;
  while (!stopped && blocks < Blocks(2.0)) {
    stopped = r.Block(true) != kNone;
    ++blocks;
  }
  ASSERT_TRUE(stopped);
  EXPECT_GE(blocks, Blocks(0.5) - 1);
  EXPECT_EQ(r.tap->block, r.mpx) << "the backup handed back to something other than the programme";
}

// A backup file is a composite with a pilot of its own, at whatever phase
// it was made. The stream goes, the file fades in, the stream comes back
// with its time stamps running on, the file fades out: the pilot on air
// stays at its level through both fades, wherever the file's pilot stands
// against the stream's. So it does where the stream comes back as the file
// begins to fade in, from an encoder whose pilot stands half a cycle from
// the old one's, one Delay ahead of what plays: the pilot generated up to
// there must not drift from the file's during the fade.
TEST(BackupSwitchOver, TheFadesKeepThePilotAtItsLevel) {
  constexpr double kPilot = 0.09;
  const double step = 19000.0 / kRate;
  struct Case {
    double fileStart;  // the file's pilot phase at its start (cycles)
    bool backDuringFadeIn;
  };
  for (const Case c : {Case{0.0, false}, Case{0.25, false}, Case{0.5, false}, Case{0.75, false}, Case{0.0, true}}) {
    if (::testing::Test::HasFailure()) return;  // no more waiting on the player's thread
    SCOPED_TRACE(c.fileStart);
    SCOPED_TRACE(c.backDuringFadeIn);
    Road r;
    if (c.backDuringFadeIn) {
      r.in.config.settings.delay = 1.5f;
      r.in.config.settings.backupTimeout = 2;  // not yet while the first stream is on its way
    }
    // One second of the file: its pilot and a 500 Hz tone.
    std::vector<float> file(kRate);
    for (size_t i = 0; i < file.size(); ++i) {
      file[i] = static_cast<float>(kPilot * std::sin(2.0 * M_PI * (c.fileStart + step * static_cast<double>(i))) +
                                   0.2 * std::sin(2.0 * M_PI * 500.0 * static_cast<double>(i) / kRate));
    }
    r.in.config.settings.backupFile.Set(r.folder.Write("pilot.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, kRate, file));
    r.Build();
    r.player->SetOutputPilotAmplitude(static_cast<float>(kPilot));
    std::vector<float> played;
    // The stream: its pilot at the phase its time stamps give (shifted by
    // `encoder` cycles), and a 1 kHz tone.
    double encoder = 0.0;
    auto block = [&](bool up) {
      for (uint32_t i = 0; i < kBlock; ++i) {
        const double t = static_cast<double>(r.timestamp + i);
        const double phase = std::fmod(step * t + encoder, 1.0);
        r.phase[i] = static_cast<float>(phase);
        r.mpx[i] = static_cast<float>(kPilot * std::sin(2.0 * M_PI * phase) +
                                      0.2 * std::sin(2.0 * M_PI * 1000.0 * t / kRate));
      }
      r.Block(up);
      played.insert(played.end(), r.out.begin(), r.out.end());
    };
    for (int b = 0; b < Blocks(2.0); ++b) block(true);
    if (c.backDuringFadeIn) {
      while (!r.Backup().Wanted() && played.size() < 8u * kRate && !::testing::Test::HasFailure()) block(false);
      encoder = 0.5;
    } else {
      while (!r.Backup().Active() && played.size() < 8u * kRate && !::testing::Test::HasFailure()) block(false);
      for (int b = 0; b < Blocks(0.5); ++b) block(false);
    }
    bool handedBack = false;
    for (int b = 0; b < Blocks(6.0) && !handedBack && !::testing::Test::HasFailure(); ++b) {
      block(true);
      handedBack = !r.Backup().Wanted() && !r.Backup().Active();
    }
    ASSERT_TRUE(handedBack);
    for (int b = 0; b < Blocks(0.5); ++b) block(true);

    output_test::PilotMeter meter(kRate, 0.05);
    meter.Add(played.data(), played.size());
    double lowest = 1.0, highest = 0.0;
    for (const auto& w : meter.Windows()) {
      lowest = std::min(lowest, w.level / kPilot);
      highest = std::max(highest, w.level / kPilot);
    }
    EXPECT_GT(lowest, 0.95) << "the pilot dips during a fade";
    EXPECT_LT(highest, 1.05);
    EXPECT_EQ(r.in.Count("Started backup file player"), 1);
  }
}

TEST(BackupSwitchOver, ForcedPlaysWhateverTheStreamDoesButOnlyWhileEnabled) {
  Road r;
  r.in.config.settings.switches[kSwitchBackupForced] = 1;
  r.Build();
  r.Block(true);
  EXPECT_TRUE(r.Backup().Wanted());
  for (int b = 0; b < Blocks(2.0); ++b) EXPECT_EQ(r.Block(true), kNone);
  EXPECT_TRUE(r.Backup().Active());

  // Not forced any more: the next complete block is the stream's.
  r.in.config.settings.switches[kSwitchBackupForced] = 0;
  EXPECT_NE(r.Block(true), kNone);
  EXPECT_FALSE(r.Backup().Wanted());
  for (int b = 0; b < Blocks(1.5); ++b) r.Block(true);
  EXPECT_FALSE(r.Backup().Active());

  // Forced while disabled does nothing; disabling stops a forced backup.
  r.in.config.settings.switches[kSwitchBackupEnabled] = 0;
  r.in.config.settings.switches[kSwitchBackupForced] = 1;
  for (int b = 0; b < 20; ++b) EXPECT_NE(r.Block(true), kNone);
  EXPECT_FALSE(r.Backup().Wanted());
  r.in.config.settings.switches[kSwitchBackupEnabled] = 1;
  r.Block(true);
  EXPECT_TRUE(r.Backup().Wanted());
  r.in.config.settings.switches[kSwitchBackupEnabled] = 0;
  EXPECT_NE(r.Block(true), kNone);
  EXPECT_FALSE(r.Backup().Wanted());
  EXPECT_EQ(r.in.Count("Started backup file player"), 2);
  EXPECT_EQ(r.in.Count("Stopped backup file player"), 2);
}

TEST(BackupSwitchOver, ManyShortDropsStartTheBackupLongBeforeTheTimeOut) {
  Road r;
  InstanceSettings& s = r.in.config.settings;
  s.switches[kSwitchShortDropRule] = 1;
  s.backupTimeout = 600;
  s.dropoutPeriod = 60.0f;  // on above 15 s of loss, off allowed below 12 s
  r.Build();
  for (int b = 0; b < Blocks(6.0); ++b) r.Block(true);

  // One-second drops five seconds apart: each counts about six seconds of
  // loss and one dropout; the third one crosses both thresholds.
  int drops = 0;
  while (!r.Backup().Wanted() && drops < 6) {
    ++drops;
    for (int b = 0; b < Blocks(1.0) && !r.Backup().Wanted(); ++b) r.Block(false);
    for (int b = 0; b < Blocks(5.0) && !r.Backup().Wanted(); ++b) r.Block(true);
  }
  EXPECT_TRUE(r.Backup().Wanted());
  EXPECT_EQ(drops, 3);
  const float loss = r.Backup().Meter().loss;
  EXPECT_GT(loss, 15.0f);
  EXPECT_FLOAT_EQ(r.in.config.packetTiming.measuredLoss.load(), loss / 60.0f);

  // With the stream back for good the backup holds while the loss stays
  // above the off threshold, and then hands back.
  for (int b = 0; b < Blocks(3.0); ++b) EXPECT_EQ(r.Block(true), kNone);
  EXPECT_TRUE(r.Backup().Wanted());
  bool stopped = false;
  for (int b = 0; b < Blocks(30.0) && !stopped; ++b) stopped = r.Block(true) != kNone;
  EXPECT_TRUE(stopped);
  EXPECT_LE(r.Backup().Meter().loss, 12.0f);
  EXPECT_EQ(r.in.Count("Started backup file player"), 1);
  EXPECT_EQ(r.in.Count("Stopped backup file player"), 1);
}

}  // namespace
