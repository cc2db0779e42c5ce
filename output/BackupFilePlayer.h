#pragma once
// The backup-file player: when the incoming stream fails, a prepared file of
// composite samples (one channel at exactly the output sample rate) goes on
// air instead of silence.
//
//     BackupFilePlayer backup(config, clock);      // starts its two threads
//     // sound-card callback, after the block was read from the MPX buffer:
//     backup.MixInto(out, count);
//     uint64_t first = backup.SwitchOver(complete, firstTimestamp, count);
//
// Threads:
// - the player thread (above-normal priority) opens the file when playback
//   is wanted, reads it in blocks of 1024 frames into a lock-free ring of
//   102,400 samples and loops it without a gap; it closes the file once the
//   backup is off again and remembers when (for the rewind rule);
// - the file watcher (lowest priority) looks at the path setting and at the
//   file itself once a second; a new path, or a file that was replaced or
//   rewritten, is examined once it has stayed unchanged for more than a
//   second, which clears or sets the error state and starts the file again
//   from its beginning at the next open;
// - the sound-card callback decides from the stream's recent completeness
//   whether the backup is wanted (SwitchOver), asks for it (RequestStart),
//   withdraws it (RequestStop) and mixes its samples in (MixInto) with
//   one-second cross-fades both ways. A composite file carries a pilot of
//   its own: as a fade starts, the file is taken up a few samples later
//   (at most 192, 1 ms at 192 kHz) where its pilot is in phase with the one
//   on air, so that the two add up instead of cancelling during the fade.
//
// The callback never locks, waits or allocates: the flags are atomics, the
// ring is single-producer single-consumer, and the player thread is woken
// through a real-time signal. The ring is emptied only by its reader; when a
// start rewinds the file, the player thread seeks and marks where the new
// samples begin, and the reader skips everything written before the mark.
//
// Other names: the switch-over state (health, loss measure, dropout measure)
// is the dropout meter; the loss timer lives here, with the other state of
// the output side.
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <sys/types.h>

#include "core/TW_Thread.h"
#include "dsp/SlidingSampleBuffer.h"
#include "output/SoundFile.h"
#include "platform/Clock.h"
#include "platform/Event.h"

class TravoxInstanceConfig;

// The settings of the short-drop rule, as the instance configuration holds
// them: the on and off thresholds are shares of the measuring time.
struct DropoutRule {
  bool enabled = false;
  float measureTime = 180.0f;    // T, seconds
  float minDropout = 5.0f;       // D, seconds counted per dropout at least
  float onShare = 0.25f;         // a: backup wanted above a x T seconds of loss
  float offShare = 0.2f;         // b: backup may stop below b x T seconds
  float minDropouts = 2.5f;      // R
};

// How complete the stream has been recently. Health H rises to 1 within D
// seconds of complete blocks and drains during a loss, so that each dropout
// adds about D seconds to the dropout measure Q (which halves every T
// seconds) on top of its own length in the loss measure M (which falls back
// to 0 within T seconds of the last loss).
struct DropoutMeter {
  enum Decision : int { kAllowStop = -1, kHold = 0, kWantBackup = 1 };

  // One block of dt seconds; the decision for it.
  int Update(bool complete, float dt, const DropoutRule& rule);
  // Recent dropouts: Q / max(1, D).
  float Dropouts(const DropoutRule& rule) const;

  float health = 0.0f;        // H, 0 .. 1
  float loss = 0.0f;          // M, seconds, 0 .. T
  float dropouts = 0.0f;      // Q, seconds, 0 .. T
  float previousT = 0.0f;
  float previousD = 0.0f;
  float lossAtLastDrop = 0.0f;  // P
};

class BackupFilePlayer {
 public:
  static constexpr uint32_t kRingSize = 102400;
  static constexpr uint32_t kReadFrames = 1024;
  static constexpr uint32_t kMixFrames = 4128;
  static constexpr uint32_t kPilotFitFrames = 2048;    // samples the file's pilot phase is taken from
  static constexpr uint32_t kPilotSearchFrames = 192;  // skips tried to bring it in phase
  static constexpr double kPilotHz = 19000.0;
  // Rewind times from here on never rewind.
  static constexpr int32_t kNeverRewind = 86399;
  static constexpr double kUnknownPhase = std::numeric_limits<double>::quiet_NaN();
  // A file whose pilot is weaker than this has none to bring in step.
  static constexpr float kLeastPilot = 0.005f;

  // soundFileLibrary: the library's name (tests name a missing one).
  explicit BackupFilePlayer(TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock(),
                            std::string soundFileLibrary = kSoundFileLibrary);
  // Ends both threads; each closes its own file.
  ~BackupFilePlayer();
  BackupFilePlayer(const BackupFilePlayer&) = delete;
  BackupFilePlayer& operator=(const BackupFilePlayer&) = delete;

  // ------------------------------------------- sound-card callback thread
  // The switch-over for one block read from the MPX output buffer (complete:
  // every sample came from the stream): updates the dropout meter, starts or
  // stops the backup and returns the stream time stamp of the block's first
  // sample when the block is the stream's alone (the stop path), else
  // all ones.
  uint64_t SwitchOver(bool complete, uint64_t firstTimestamp, uint32_t count);
  // Asks for the backup; refused (and reported once) while the file is in
  // error.
  void RequestStart();
  // The stop path: withdraws the backup (fading out) and re-arms the report
  // of a refused start.
  void RequestStop();
  // Mixes the backup into a block (cross-fading over one second).
  // pilotPhase: the phase (cycles) of the 19 kHz pilot in out[0], which a
  // fade brings the file's own pilot in step with; NaN: unknown.
  void MixInto(float* out, uint32_t count, double pilotPhase = kUnknownPhase);

  // --------------------------------------------------------- any thread
  // Opens the file at the path setting with a fresh SoundFile, reports a
  // failure or a wrong format, and closes it again. True when it is playable.
  bool ProbeFile();

  // Inspection (the flags are what the output side and the threads use).
  bool Wanted() const { return wanted.load(); }
  bool Active() const { return active.load(); }
  // A fade in or out is asked for or under way: the file's pilot and the
  // one on air are both heard.
  bool Fading() const { return wanted.load() != active.load(); }
  bool InError() const { return error.load(); }
  bool ErrorReported() const { return errorReported.load(); }
  int64_t FilePosition() const { return filePosition.load(); }
  int64_t LastStopTime() const { return lastStopTime.load(); }
  bool LossTimerRunning() const { return lossTimerRunning; }
  const DropoutMeter& Meter() const { return meter; }
  // Samples the reader can take now (reader's thread).
  uint32_t Buffered() const;
  // Passes the file watcher has made; a wake makes it look once more now.
  uint64_t WatchPasses() const { return watchPasses.load(); }
  void WakeFileWatch() { watchWake.Set(); }
  // Whether the player thread holds the file open.
  bool FileOpen() const { return fileOpen.load(); }

 private:
  // The identity of the file at a path, to notice a replaced or rewritten
  // file under the same name.
  struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  static FileIdentity IdentityOf(const std::string& path);

  void RunPlayer();
  void RunFileWatch();
  // Player thread: one block from the file into the ring, looping at its end.
  void Feed(SoundFile& file);
  // Player thread: a start asked for the file from its beginning.
  void TakeRewind(SoundFile& file);
  void SeekToFront(SoundFile& file);
  bool OpenFile(SoundFile& file);
  // The format rule (one channel at the output rate); a refusal is reported
  // with the player thread's text or the file check's.
  bool AcceptFormat(const SoundFile& file, bool playing);
  void CloseFile(SoundFile& file);
  // Reader side: drops what the ring holds.
  void DropRing();
  // Reader side, as a fade starts: how many of the file's next samples to
  // leave out so that its pilot meets the one on air (phase of the first
  // sample, cycles) in phase, keeping a block of `block` samples at hand; 0
  // when the file carries no pilot.
  uint32_t SkipToPilotPhase(double pilotPhase, uint32_t block);

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;
  const std::string soundFileLibrary;

  std::atomic<bool> running{true};
  std::atomic<bool> wanted{false};
  std::atomic<bool> errorReported{false};
  std::atomic<bool> active{false};
  const uint32_t fadeLength;
  uint32_t fadePosition = 0;  // callback thread
  std::atomic<bool> error{false};
  // Wakes the player thread: a request, a finished fade, room in the ring,
  // a file check, the end.
  platform::RtSignal wake;
  std::atomic<int64_t> filePosition{0};  // frames
  // Wakes the file watcher early at the end.
  platform::Event watchWake;
  std::atomic<bool> rewindRequested{false};
  std::atomic<uint64_t> rewindMark{0};  // ring write count where rewound samples begin
  alignas(64) float mixBuffer[kMixFrames] = {};
  alignas(64) float readBuffer[kReadFrames] = {};
  SlidingSampleBuffer<kRingSize> ring;
  std::string probedPath;          // watcher
  FileIdentity probedIdentity;     // watcher
  std::atomic<int64_t> lastStopTime{0};  // system ticks
  std::atomic<uint64_t> watchPasses{0};
  std::atomic<bool> fileOpen{false};
  int64_t framesSinceFront = 0;  // player thread

  // Output side, callback thread only.
  DropoutMeter meter;
  bool lossTimerRunning = false;
  int64_t lossTimerStart = 0;  // steady ns

  TW_Thread playerThread;
  TW_Thread watchThread;
};
