#pragma once
// The player: the one object between decoding and the sound cards. It holds
// the two composite modulators (B for normal, A for compact streams), the MPX
// output buffer that the synchronised outputs read, the backup-file player,
// the test-tone generators and the links to the local RDS signal and the
// monitoring output.
//
// The receiver's playout thread hands it every decoded block in stream order
// (PlayBlock): the player measures how fast the stream arrives, works out the
// composite gain of the RDS mode, drives the active modulator and the RDS
// signal, and moves what the modulator finished into the MPX output buffer
// (DrainModulatorOutput), fading in from a generated pilot after every
// modulator restart and feeding the monitoring output. The sound-card
// output's callback reads it back through FillOutput, which also mixes in the
// backup file and switches it on and off (output/BackupFilePlayer.h).
//
//     auto player = TravoxPlayer::Create(config);           // once, ~100 MB
//     TravoxReceiver receiver(player, binding.config(), ...);
//     StreamSyncedSoundcardOutput output(stream, player, config);
//
// Threads: PlayBlock and DrainModulatorOutput run on the playout thread;
// FillOutput on the sound-card callback thread; ApplyStreamParameters on the
// packet-processing thread. They share the MPX output buffer (lock-free),
// packetSpeed and useModulatorA (atomics) and the modulators' pilot level (an
// atomic). Nothing allocates after construction.
//
// Other names: DrainModulatorOutput = the player's output step; FillOutput =
// MpxOutputBuffer::Fill; the output-progress slot = outputReadCallback / the
// play-position hook; compactMode = the block's compact bit (its stream
// header's form, DecodedAudioMetadata::compact).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "composite/MPXModulator.h"
#include "composite/SpeedCounter.h"
#include "composite/rds/RdsSignalGenerator.h"
#include "core/PublishedPointer.h"
#include "decoder/DecodedAudio.h"
#include "dsp/AlignedNew.h"
#include "dsp/ToneGenerator.h"
#include "output/BackupFilePlayer.h"
#include "platform/Clock.h"
#include "reception/ReceiverLinks.h"

class MpxOutputBuffer;
class TravoxInstanceConfig;

// The local RDS signal as the playout drives it, once per block: Generate
// appends the block's RDS impulse train (from the block's own RDS bits or the
// local encoder, by the RDS source setting) to a ring; Take hands out up to
// max samples with the stream position of the first.
class PlayoutRdsSignal {
 public:
  virtual ~PlayoutRdsSignal() = default;
  virtual void Generate(const RdsBlockData& rds, float rdsLevel, uint64_t timestamp, uint32_t count,
                        float sampleRate) = 0;
  virtual uint32_t Take(float* out, uint32_t max, uint64_t* position) = 0;
};

// The monitoring output (a second sound card playing the composite
// demodulated to stereo) as the output step drives it.
class MonitoringOutput {
 public:
  virtual ~MonitoringOutput() = default;
  // The monitoring player's feed (playout thread).
  virtual void Feed(const float* samples, uint32_t count, bool restart) = 0;
  // Its sound-card stream.
  virtual bool StreamRunning() const = 0;
  virtual int32_t StreamDevice() const = 0;
  // Starts its stream on this device.
  virtual void StartStream(int32_t device) = 0;
  virtual void StopStream() = 0;
  // Points the stream at another device and reopens it.
  virtual void MoveStream(int32_t device) = 0;
};

class TravoxPlayer final : public reception::PlayerLink, public AlignedNew<TravoxPlayer> {
 public:
  static constexpr uint32_t kMaxBlock = 8192;
  static constexpr uint32_t kStreamSpeedWindow = 65536;
  static constexpr uint64_t kNoTimestamp = ~uint64_t{0};

  // The player with its members; null (with the reason on standard error or
  // in the log) when any of them cannot be built.
  static std::shared_ptr<TravoxPlayer> Create(TravoxInstanceConfig* config,
                                              const platform::Clock& clock = platform::DefaultClock());
  TravoxPlayer(TravoxInstanceConfig* config, const platform::Clock& clock);
  // Stops the monitoring stream first, then releases the members in reverse
  // order of construction.
  ~TravoxPlayer() override;
  TravoxPlayer(const TravoxPlayer&) = delete;
  TravoxPlayer& operator=(const TravoxPlayer&) = delete;

  // reception::PlayerLink
  void ApplyStreamParameters(float pilotGain, bool streamFlag) override;
  uint32_t BufferedOutputSamples() const override;
  uint32_t OutputNeedsAhead() const override;
  uint32_t OutputRoom() const override;
  uint32_t OutputWritePosition() const;
  int32_t OutputSampleRate() const;
  void RequestMoveRead() override;
  void ResetTimestampTable() override;
  void SetOutputProgressSlot(std::function<void(uint64_t, uint32_t, bool)> slot) override;
  uint64_t LastProgrammeTimestamp() const override;
  void PlayBlock(const reception::PlayoutBlock& block) override;
  void NoteReceivedUpTo(uint64_t end, int64_t arrivalNs = 0, uint64_t arrivedEnd = kNoProgramme,
                        int64_t path = 0) override;
  void NoteArrival(uint64_t end, int64_t arrivalNs, int64_t path = 0) override;
  void NotePathArrival(uint64_t end, int64_t arrivalNs, int64_t path) override { NoteArrival(end, arrivalNs, path); }
  void NoteGroupArrival(uint64_t end, int64_t arrivalNs, int64_t path = 0) override;
  void NoteArrivalsOnAnotherClock() override;
  void FadeOutBeforeGap() override;
  void NoteStreamSwitchInStep() override { streamSwitched.store(true, std::memory_order_release); }

  // The output step (playout thread).
  void DrainModulatorOutput();

  // The synchronised outputs' one read (sound-card thread): always fills
  // count samples, with the backup file mixed in while it plays. Returns the
  // stream time stamp of the first sample when the whole block was the
  // stream's programme and the backup is not wanted, else kNoTimestamp.
  uint64_t FillOutput(float* out, uint32_t count);

  // The output buffer as the outputs and the card-speed follower reach it.
  // The level monitor, the stream-synchronised output's (the GPS output,
  // tests and benches turn it off).
  void SetLevelMonitor(bool on);
  bool LevelMonitor() const;
  // Sound-card thread: samples the card went on without, read off the
  // buffer alone (no backup, hooks or progress: nothing of them was played),
  // in reads of at most `room` samples into scratch, the first headCount
  // samples that would have followed into head (MpxOutputBuffer::Drop).
  void SkipOutput(float* scratch, uint32_t room, uint32_t count, float* head, uint32_t headCount);
  // Sound-card thread, before the callback's reads: its callback is under
  // the card's follower's watch (CardSpeedFollower::Watched), whose verdict
  // takes the time the card was away.
  void CardUnderWatch(bool watched);
  // The stream time stamp in the slot the reader takes next
  // (output::kNoStamp: none there).
  uint64_t TimestampAtReader() const;
  // Sound-card thread: the stream time stamp of the next sample the reader
  // hands out; and the arrivals for the speed law
  // (MpxOutputBuffer::TakeArrivals), on the card's thread or on the stream
  // lines' own (output::StreamLineFits), one of them only: f(context, ...)
  // for each, or f(...) for a callable. Nothing is copied or allocated: the callable is called
  // where it lies.
  uint64_t NextReadTimestamp() const;
  using ArrivalFunction = void (*)(void* context, int64_t atNs, uint64_t end, bool groupFirst, int64_t path);
  void TakeArrivals(int64_t nowNs, bool* restarted, ArrivalFunction f, void* context);
  template <typename F>
  void TakeArrivals(int64_t nowNs, bool* restarted, F&& f) {
    using Callable = std::remove_reference_t<F>;
    TakeArrivals(
        nowNs, restarted,
        [](void* context, int64_t atNs, uint64_t end, bool groupFirst, int64_t path) {
          (*static_cast<Callable*>(context))(atNs, end, groupFirst, path);
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(f))));
  }
  // Tests, benches and tools: composite blocks straight into the buffer
  // (the modulators left out), the stream handed on up to `end`, the
  // pilot's amplitude there, and the buffer itself to look at.
  void WriteOutput(uint64_t ts, const float* composite, const float* phase, uint32_t count);
  void NotePlayedUpTo(uint64_t end);
  void SetOutputPilotAmplitude(float amplitude);
  const MpxOutputBuffer& OutputBuffer() const { return *outputBuffer; }
  // Tests: called inside SetOutputProgressSlot, the new slot out and a call
  // of the old one not yet waited for (a test holds the setter there).
  void (*insideProgressSet)(void*) = nullptr;
  void* insideProgressSetContext = nullptr;

  // The measured stream speed (1.0: real time), negative while unknown.
  double GetPacketSpeed() const { return packetSpeed.load(); }
  // Samples ahead of the buffer's reader in stream time: what it holds and
  // what the playout holds back behind a gap.
  uint32_t GetBufferFill() const;
  // The Delay in samples the ring is laid out for.
  uint32_t OutputTarget() const;
  // The composite gain for the RDS mode, the setting's RDS level and the
  // block's (rdsBits: the block carries RDS bits).
  static float CompositeGain(int32_t rdsMode, float settingLevel, float blockLevel, bool rdsBits);

  // Links, set before the playout runs. The RDS signal is the player's own
  // generator (the stream's RDS, or the local encoder's once it is given to
  // rdsGenerator) unless another is set; null: silence on the RDS intake.
  void SetRdsSignal(PlayoutRdsSignal* rds) { rdsSignal = rds; }
  void SetMonitoringOutput(MonitoringOutput* monitoring) { monitoringOutput = monitoring; }

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;
  MPXModulatorB::Pointer modulatorB;
  MPXModulatorA::Pointer modulatorA;
  std::unique_ptr<BackupFilePlayer> backupPlayer;
  std::unique_ptr<ToneGenerator<1024>> toneGeneratorB;
  std::unique_ptr<ToneGenerator<8192>> toneGeneratorA;
  std::unique_ptr<RdsSignalGenerator> rdsGenerator;
  std::atomic<double> packetSpeed{-1.0};
  std::atomic<bool> useModulatorA{true};
  // The receiver moved to another time line (packet thread); the playout
  // tells the modulators at its next block.
  std::atomic<bool> timeLineMoved{false};
  bool moveUnplaced = false;  // playout thread: moved, and its jump has not come yet
  // The receiver took up another stream in step (told right before its
  // first block); the playout carries the pilot into that block.
  std::atomic<bool> streamSwitched{false};
  // Playout thread: the pilot phase right after the last sample written to
  // the output buffer (cycles), and that sample's successor's time stamp,
  // once one was.
  double nextWrittenPhase = 0.0;
  uint64_t nextWrittenTimestamp = 0;
  bool haveWritten = false;
  std::atomic<uint64_t> blocksPlayed{0};  // decoded blocks taken (progress for tests and tools)
  int32_t quietPasses = 0;
  // The levels the last block was fed with (Finish runs the blocks of the
  // stream's last samples with them).
  float lastClipLevel = 1.0f;
  float lastGain = 1.0f;

 private:
  template <typename Modulator>
  void Feed(Modulator& modulator, const reception::PlayoutBlock& block, float gain);
  template <typename Modulator>
  void Drain(Modulator& modulator, uint32_t fadeLength, uint32_t maxCount = kMaxBlock);
  template <typename Modulator>
  void Finish(Modulator& modulator);
  uint32_t CardLead(uint64_t ts) const;

  class OwnRdsSignal final : public PlayoutRdsSignal {
   public:
    explicit OwnRdsSignal(RdsSignalGenerator& g) : generator(g) {}
    void Generate(const RdsBlockData& rds, float level, uint64_t ts, uint32_t count, float rate) override {
      generator.Generate(rds, level, ts, count, rate);
    }
    uint32_t Take(float* out, uint32_t, uint64_t* position) override { return generator.Take(out, position); }
    RdsSignalGenerator& generator;
  };
  // Only the player reaches it: the outputs, the receiver, tests and tools
  // go through the player's methods above.
  std::unique_ptr<MpxOutputBuffer> outputBuffer;
  std::unique_ptr<OwnRdsSignal> ownRds;
  PlayoutRdsSignal* rdsSignal = nullptr;
  MonitoringOutput* monitoringOutput = nullptr;
  // The receiver's slot, called by the reader through a published pointer:
  // a new slot is published, and the old one goes once a call of it the
  // reader had begun has returned (core/PublishedPointer.h). The reader
  // never waits for the thread that sets it (under a lock the two shared,
  // the card's thread spun on a setter preempted inside it on their
  // processor). Setters that can meet take progressSetters.
  // The reader's calls of it go by its card's events (core/CardEvents.h),
  // each with the read's last sample of programme, which the slot asks for
  // (LastProgrammeTimestamp) on the thread that calls it.
  using ProgressSlot = std::function<void(uint64_t, uint32_t, bool)>;
  std::mutex progressSetters;
  PublishedPointer<ProgressSlot> outputProgress;
  struct Progress {
    uint64_t first;
    uint32_t count;
    bool complete;
    uint64_t programme;
  };
  static void TellProgress(TravoxPlayer& player, const Progress& progress, int64_t ticks);
  std::atomic<uint64_t> progressProgramme{kNoProgramme};

  // Playout thread.
  std::unique_ptr<SpeedCounter<kStreamSpeedWindow>> streamSpeed;
  alignas(64) float rdsBlock[kMaxBlock] = {};
  // The modulator's output is copied into these only across its rings'
  // end or for the fade after a restart (the pilot's block only then):
  // cleared here so that their pages are touched before the playout thread
  // runs.
  alignas(64) float phaseBlock[kMaxBlock] = {};
  alignas(64) float mpxBlock[kMaxBlock] = {};
  alignas(64) float pilotBlock[kMaxBlock] = {};
};
