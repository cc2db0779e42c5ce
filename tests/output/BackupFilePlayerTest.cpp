// The backup-file player on real files: the endless loop, refused files and
// starts, the file watcher, the rewind rule, and no busy waiting when there
// is nothing to play. The test thread plays the sound-card callback.
#include "output/BackupFilePlayer.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/output/OutputTestSupport.h"
#include "tests/output/SoundFileFixture.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using output_test::Instance;
using output_test::SoundFileFolder;

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 4096;

// The player's threads are given real time, bounded.
bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, 30000); }

// Lets the file watcher look at least once after the clock moved on.
void WatchPass(BackupFilePlayer& backup) {
  const uint64_t target = backup.WatchPasses() + 2;
  ASSERT_TRUE(WaitUntil([&] {
    backup.WakeFileWatch();
    return backup.WatchPasses() >= target;
  }));
}

// The kind of the message ring's message holding the text, -1 for none.
int MessageKind(TravoxInstanceConfig& config, const std::string& text) {
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = config.messages.Slot(i);
    if (m.kind != kMessageEmptySlot && std::string(m.text).find(text) != std::string::npos) return m.kind;
  }
  return -1;
}

// One callback block mixed into silence, once the player has it ready.
std::vector<float> Mix(BackupFilePlayer& backup, uint32_t count = kBlock) {
  // After a failure the test only runs to its end: no more waiting.
  if (!::testing::Test::HasFailure()) {
    // A fade-in starts only with a block left beyond the skips that bring
    // the file's pilot in phase.
    EXPECT_TRUE(WaitUntil([&] { return backup.Buffered() >= count + BackupFilePlayer::kPilotSearchFrames; }));
  }
  std::vector<float> out(count, 0.0f);
  backup.MixInto(out.data(), count);
  return out;
}

TEST(BackupFilePlayer, LoopsTheFileWithoutAGapAndFadesIn) {
  platform::FakeClock clock;
  Instance in(kRate, clock);
  SoundFileFolder folder;
  in.config.settings.backupFile.Set(folder.WriteRamp("loop.wav", kRate, 1500));
  BackupFilePlayer backup(&in.config, clock);
  backup.RequestStart();
  EXPECT_TRUE(backup.Wanted());
  EXPECT_FALSE(backup.Active());

  // The reader fills the ring in blocks of 1024 frames, 1024 then 476 at the
  // end of the file and on from frame 0, until a block no longer fits.
  ASSERT_TRUE(WaitUntil([&] { return backup.Buffered() + BackupFilePlayer::kReadFrames > BackupFilePlayer::kRingSize; }));
  const uint32_t total = backup.Buffered();
  EXPECT_EQ(backup.FilePosition(), total % 1500);

  // A one-second fade from the stream (silence here) into the file, then the
  // file alone, its frames in order across many loops.
  int64_t played = 0;
  for (int b = 0; b < 30; ++b) {
    const std::vector<float> out = Mix(backup);
    for (uint32_t i = 0; i < kBlock; ++i, ++played) {
      const float file = SoundFileFolder::Ramp(played % 1500);
      const float expected = played < kRate ? file * (static_cast<float>(played) / static_cast<float>(kRate)) : file;
      ASSERT_EQ(out[i], expected) << played;
    }
  }
  EXPECT_TRUE(backup.Active());
  EXPECT_EQ(in.Count("Started backup file player"), 1);
  EXPECT_EQ(MessageKind(in.config, "Started backup file player"), kMessageInfo);
}

TEST(BackupFilePlayer, FilesOfAnotherShapeAreReportedAndNeverPlayed) {
  struct Case {
    int channels;
    int rate;
    const char* provided;
  };
  const Case cases[] = {{2, kRate, "(provided: 2 ch 48000 Hz)"}, {1, 44100, "(provided: 1 ch 44100 Hz)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provided);
    platform::FakeClock clock;
    Instance in(kRate, clock);
    SoundFileFolder folder;
    in.config.settings.switches[kSwitchBackupEnabled] = 1;
    std::vector<float> samples(static_cast<size_t>(4800 * c.channels), 0.5f);
    in.config.settings.backupFile.Set(folder.Write("bad.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, c.channels, c.rate, samples));
    {
      BackupFilePlayer backup(&in.config, clock);
      // Construction only reports the file; the first start finds out.
      EXPECT_FALSE(backup.InError());
      backup.RequestStart();
      ASSERT_TRUE(WaitUntil([&] { return backup.InError(); }));
      std::vector<float> out(kBlock, 0.25f);
      backup.MixInto(out.data(), kBlock);
      EXPECT_EQ(out, std::vector<float>(kBlock, 0.25f));

      // A refused start is reported once until the next stop path.
      backup.RequestStart();
      backup.RequestStop();
      backup.RequestStart();
      backup.RequestStart();
      backup.RequestStop();
      backup.RequestStart();
      EXPECT_FALSE(backup.Wanted());
    }
    EXPECT_EQ(MessageKind(in.config, "Unsupported format for backup file"), kMessageError);
    EXPECT_EQ(MessageKind(in.config, "Backup player start requested"), kMessageError);
    EXPECT_EQ(in.Count(std::string("Unsupported format for backup file, please provide a mono file at 48000 Hz "
                                   "samplerate ") + c.provided),
              1);
    EXPECT_EQ(in.Count(std::string("Unsupportd format for backup file, please provide a single-channel file at "
                                   "48000 Hz samplerate ") + c.provided),
              1);
    EXPECT_EQ(in.Count("Backup player start requested, but cannot start because player encountered an error "
                       "before (see log)"),
              2);
    EXPECT_EQ(in.Count("Started backup file player"), 1);
  }
}

TEST(BackupFilePlayer, AFileMissingAtStartPlaysOnceItAppears) {
  platform::FakeClock clock;
  Instance in(kRate, clock);
  SoundFileFolder folder;
  in.config.settings.switches[kSwitchBackupEnabled] = 1;
  in.config.settings.backupFile.Set(folder.Path("backup.wav"));
  BackupFilePlayer backup(&in.config, clock);
  EXPECT_EQ(MessageKind(in.config, "Failed to open backup file: No such file or directory"), kMessageSevere);
  EXPECT_FALSE(backup.InError());
  backup.RequestStart();
  ASSERT_TRUE(WaitUntil([&] { return backup.InError(); }));

  // The file is put in place: the watcher sees it at its next look and
  // examines it once it has stayed as it is for more than a second.
  folder.WriteRamp("backup.wav", kRate, 9600);
  WatchPass(backup);
  clock.AdvanceSeconds(1.0);
  WatchPass(backup);
  EXPECT_TRUE(backup.InError());
  clock.AdvanceSeconds(0.1);
  WatchPass(backup);
  EXPECT_FALSE(backup.InError());

  // Still wanted: the player opens it and the fade-in begins at its start.
  const std::vector<float> out = Mix(backup);
  EXPECT_EQ(out[100], SoundFileFolder::Ramp(100) * (100.0f / kRate));
  EXPECT_EQ(in.Count("Failed to open backup file"), 2);  // construction and the first start
}

TEST(BackupFilePlayer, TheWatcherExaminesAPathOrAReplacedFileOnceItStayed) {
  platform::FakeClock clock;
  Instance in(kRate, clock);
  SoundFileFolder folder;
  in.config.settings.switches[kSwitchBackupEnabled] = 1;
  BackupFilePlayer backup(&in.config, clock);
  WatchPass(backup);

  // Two paths within a second: only the second is examined, once.
  const std::string first = folder.WriteRamp("first.wav", kRate, 100);
  std::vector<float> stereo(200, 0.5f);
  const std::string second = folder.Write("second.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, stereo);
  // The watcher also looks on its own between passes: each change is seen
  // before the clock moves on, so the time it counts from is known.
  in.config.settings.backupFile.Set(first);
  WatchPass(backup);
  clock.AdvanceSeconds(0.4);
  in.config.settings.backupFile.Set(second);
  WatchPass(backup);
  clock.AdvanceSeconds(0.9);
  WatchPass(backup);
  EXPECT_FALSE(backup.InError());  // not stable long enough yet
  clock.AdvanceSeconds(0.2);
  WatchPass(backup);
  EXPECT_TRUE(backup.InError());
  clock.AdvanceSeconds(5.0);
  WatchPass(backup);

  // The same name, now a mono file at the output rate (moved over the old
  // one, as an upload would): examined again, playable.
  folder.WriteRamp("second.wav", kRate, 100);
  WatchPass(backup);
  clock.AdvanceSeconds(0.3);
  WatchPass(backup);
  EXPECT_TRUE(backup.InError());
  clock.AdvanceSeconds(1.1);
  WatchPass(backup);
  EXPECT_FALSE(backup.InError());

  EXPECT_EQ(in.Count("Opening backup file " + first), 0);
  EXPECT_EQ(in.Count("Opening backup file " + second), 2);
  EXPECT_EQ(in.Count("Unsupported format for backup file"), 1);
}

// Processor time the whole process used, in seconds.
double ProcessSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(BackupFilePlayer, WaitsInsteadOfSpinningWhenThereIsNothingToPlay) {
  SoundFileFolder folder;
  const std::string rejected = folder.Write("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, {0.1f, 0.1f});
  const std::string empty = folder.Write("empty.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, kRate, {});
  for (const std::string& path : {rejected, empty}) {
    SCOPED_TRACE(path);
    Instance in(kRate);
    in.config.settings.backupFile.Set(path);
    BackupFilePlayer backup(&in.config);
    backup.RequestStart();
    ASSERT_TRUE(WaitUntil([&] { return backup.InError() || backup.FileOpen(); }));
    EXPECT_EQ(backup.InError(), path == rejected);
    // A thread reading or opening in a loop would take a whole processor.
    const double before = ProcessSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(ProcessSeconds() - before, 0.15);
    EXPECT_EQ(backup.Buffered(), 0u);
  }
}

TEST(BackupFilePlayer, RewindsAfterTheConfiguredTimeOff) {
  struct Case {
    int32_t rewindSeconds;
    double offSeconds;
    bool fromFront;
  };
  const Case cases[] = {
      {0, 1.0, true},            // every start from the front
      {3600, 3599.0, false},     // resumes where it stopped
      {3600, 3601.0, true},
      {86400, 864000.0, false},  // a day or more: never
  };
  SoundFileFolder folder;
  const std::string path = folder.WriteRamp("long.wav", kRate, 10 * kRate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rewindSeconds);
    SCOPED_TRACE(c.offSeconds);
    platform::FakeClock clock;
    clock.AdvanceSeconds(1000.0);
    Instance in(kRate, clock);
    in.config.settings.backupFile.Set(path);
    in.config.settings.backupRewind = c.rewindSeconds;
    BackupFilePlayer backup(&in.config, clock);
    backup.RequestStart();
    for (int b = 0; b < 15; ++b) Mix(backup);  // the fade-in and a little more
    ASSERT_TRUE(backup.Active());
    backup.RequestStop();
    while (backup.Active() && !HasFailure()) Mix(backup, 1024);
    // Off: the player closes the file and notes when.
    ASSERT_TRUE(WaitUntil([&] { return !backup.FileOpen() && backup.LastStopTime() != 0; }));
    std::vector<float> idle(kBlock, 0.0f);
    backup.MixInto(idle.data(), kBlock);  // the callback goes on meanwhile
    EXPECT_EQ(idle, std::vector<float>(kBlock, 0.0f));
    const int64_t stoppedAt = backup.FilePosition();
    EXPECT_GT(stoppedAt, 15 * kBlock);

    clock.AdvanceSeconds(c.offSeconds);
    backup.RequestStart();
    const std::vector<float> out = Mix(backup);
    // Fading in from silence: the file's sample is the output over the gain.
    const uint32_t i = kBlock - 1;
    const int64_t frame = SoundFileFolder::FrameOf(out[i] / (static_cast<float>(i) / kRate));
    EXPECT_EQ(frame, (c.fromFront ? 0 : stoppedAt) + i);
  }
}

}  // namespace
