#pragma once
// The status interface through which reception, decoding and output report
// what happens to the stream. Callers reach it through the instance
// configuration:
//
//     if (auto status = config->GetStatus()) status->ReportVersionMismatch(version);
//
// The base class keeps the bookkeeping every implementation shares (a ring of
// ten loss records, a table of ten packet senders); StandaloneTravoxStatus
// turns the events into dated user messages in the message ring and into the
// stream state of the packet timing history. Every operation may be called
// from a real-time thread: nothing allocates and nothing waits for long.
//
// Stream positions are handled modulo 2^32.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "core/Logger.h"
#include "core/SpinLock.h"
#include "platform/Clock.h"

class TravoxInstanceConfig;

// One stretch of stream positions over which the output lost audio.
struct LossRecord {
  int32_t number = 0;      // the loss count when it was opened
  int64_t openedAt = 0;    // 100 ns ticks since 1970
  uint64_t start = 0;
  uint64_t end = 0;
  int32_t tooLate = 0;
  int32_t restoredTooLate = 0;
  int32_t missing = 0;
  bool cpuSuspect = false;
  float silenceMs = 0.0f;
};

// One source address from which datagrams arrived.
struct SenderRecord {
  sockaddr_storage address{};  // family 0: empty
  int64_t lastSeen = 0;        // steady clock, ns
  bool active = false;
};
static_assert(sizeof(sockaddr_storage) == 128);

// Message keys of the status reports. Loss reports have a range of their own
// so that they never take the place of the fixed keys below.
//
// The audio library and the sound-card stream repeat their reports while a
// card stays missing or silent (every open attempt, series and watchdog
// round): each such report has a key, so it shows as one line updated in
// place and never crowds the other messages out of the list.
enum StatusMessageKey : int32_t {
  kKeyNoPackets = 1,
  kKeyStreamBack = 2,
  kKeyInputLevel = 6,
  kKeyStreamTooFast = 7,
  kKeyStreamSpeedOk = 8,
  kKeyVersionMismatch = 9,
  kKeyGpsLock = 10,
  kKeySoundcardNoDevice = 11,
  kKeySoundcardNoHostApi = 12,
  kKeySoundcardOpenFailed = 13,
  kKeySoundcardSetupFailed = 14,
  kKeySoundcardStartFailed = 15,
  kKeySoundcardGaveUp = 16,
  kKeySoundcardReinitialised = 17,
  kKeySoundcardWatchdog = 18,
  kKeyAudioLibraryFailed = 19,
  kKeyAudioDevicesUnlisted = 20,
  kKeyLossReportBase = 1000,
  // One line per card that is away, by its name (SoundcardAwayKey).
  kKeySoundcardAwayBase = 2'000'000,
};
inline constexpr int32_t kLossReportKeyCount = 1'000'000;
inline int32_t LossReportKey(int32_t number) { return kKeyLossReportBase + number % kLossReportKeyCount; }
inline constexpr int32_t kSoundcardAwayKeyCount = 1'000'000;

class TravoxStatus : private Penwick::NonCopyable {
 public:
  static constexpr int kLossRecords = 10;
  static constexpr int kSenders = 10;
  static constexpr int64_t kSenderTimeoutNs = 5'000'000'000;

  explicit TravoxStatus(TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock());
  virtual ~TravoxStatus();

  // Keeps the sender table (UDP receive thread only).
  virtual void RegisterSender(const sockaddr_storage& address, uint32_t unused = 0);
  virtual void RecordPacketTiming(uint64_t position, uint32_t duration, bool recovered, bool reset);
  virtual void ReportNoPackets(int64_t seconds);
  virtual void ReportStreamBack(int64_t seconds, int32_t undecodable);
  // Packets arrive, but none could be decoded for `seconds`: the stream
  // waits for its next stream header.
  virtual void ReportStreamUndecodable(int64_t seconds);
  // Packets arrive, but for `seconds` none could be decrypted with the
  // stream key set.
  virtual void ReportStreamUndecryptable(int64_t seconds);
  virtual void ReportVersionMismatch(int32_t version);
  virtual void ReportSwitchingStream();
  virtual void ReportOutputBufferFull();
  virtual void ReportBufferOutOfRange(float fillMs, float capacityMs);
  // Adds played silence to the loss record that covers the position, else
  // reports packets that came too late. Not on the sound card's thread: its
  // silence comes through its events (core/CardEvents.h), whose drainer
  // waits for the loss records where another thread changes them.
  virtual void AddSilence(float milliseconds, uint64_t position, uint32_t unused = 0);
  // Opens the next loss record (the oldest of ten is overwritten).
  virtual void BeginLossRecord(uint64_t start, uint64_t end);
  virtual void ReportPacketsTooLate(float milliseconds);
  // Counts the (to - from) / block length packets of a gap, each at its own
  // position from + k x block length, into every loss record covering it.
  virtual void CountMissingPackets(uint64_t from, uint64_t to);
  // Moves one packet of the first covering record from missing to too late.
  virtual void CountLatePacket(uint64_t position, float lateMs, bool restored);
  virtual void ReportLossRecord(const LossRecord& record);
  virtual void OnSenderAdded(const char* address);
  virtual void OnSenderTimedOut(const char* address);
  virtual void OnSenderActiveAgain(const char* address);
  virtual void OnSenderTableFull();
  virtual void SetCpuLoadHigh(bool high);
  virtual void ReportInputLevel(bool outOfRange, float level);
  // Copies the GPS-synchronised output's 68-byte status record into the
  // instance configuration (known to the output as SetGpsStatus).
  virtual void SetStreamInfo(const void* record68);

  // Copies for tests and displays.
  LossRecord LossRecordAt(int index) const;
  SenderRecord SenderAt(int index) const { return senders_[index]; }
  int32_t LossCount() const;
  bool InputLevelOutOfRange() const { return inputLevelOutOfRange_.load(std::memory_order_relaxed); }

  // The host address without port ("IP Family invalid" for other families).
  static void AddressText(const sockaddr_storage& address, char (&text)[65]);
  // Whether a record covers a position, modulo 2^32 (a stretch with start
  // after end wraps).
  static bool Covers(uint64_t start, uint64_t end, uint64_t position);

 protected:
  TravoxInstanceConfig* config_;
  const platform::Clock& clock_;

 private:
  template <typename Visit>
  void ForEachInSearchOrder(Visit visit);

  LossRecord lossRecords_[kLossRecords];
  int32_t lossWriteIndex_ = 0;
  int32_t lossCount_ = 0;
  SenderRecord senders_[kSenders];
  std::atomic<bool> cpuLoadHigh_{false};
  std::atomic<bool> inputLevelOutOfRange_{false};
  // Opening, counting and adding silence are each one step, reports
  // included, so that no report is built from a half-updated record.
  mutable Penwick::SpinLock lossLock_;
};

class StandaloneTravoxStatus : public TravoxStatus {
 public:
  using TravoxStatus::TravoxStatus;

  void RecordPacketTiming(uint64_t position, uint32_t duration, bool recovered, bool reset) override;
  void ReportNoPackets(int64_t seconds) override;
  void ReportStreamBack(int64_t seconds, int32_t undecodable) override;
  void ReportStreamUndecodable(int64_t seconds) override;
  void ReportStreamUndecryptable(int64_t seconds) override;
  void ReportVersionMismatch(int32_t version) override;
  void ReportSwitchingStream() override;
  void ReportOutputBufferFull() override;
  void ReportBufferOutOfRange(float fillMs, float capacityMs) override;
  void ReportPacketsTooLate(float milliseconds) override;
  void ReportLossRecord(const LossRecord& record) override;
  void ReportInputLevel(bool outOfRange, float level) override;

  bool StreamSwitched() const { return streamSwitched_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> streamSwitched_{false};
};
