#pragma once
// The local RDS encoder's state and its group scheduler.
//
// It holds the text formatter, the text sources of the PS, RT and PTYN, the
// eight group encoders, the three dynamic-text expanders with their threads,
// the switches and counters of the scheduler, the user's group sequence with
// its fall-through rows, the TA countdown, the group counter and statistics,
// and the group on air with its bit cursor.
//
// Threads:
// - The playout thread (through the RDS signal generator) is the only caller
//   of ScheduleGroup, NextBit and everything that builds groups or refills
//   texts. It never waits without a bound: a request to an expander waits at
//   most textWaitMs, and the locks it shares with the settings side are only
//   tried.
// - The settings threads call the Set... operations at any time: each field
//   is one atomic store, the TA step runs under a lock the playout thread
//   only tries, and texts are handed over under each expander's handOver.
// - Each expander thread works on its own DynamicText between a wake-up and
//   its done signal.
//
// Also known as: RdsSource = RdsGroupEncoder, RdsText = RdsTextSource,
// TextBuffer = CharBuffer, SplitMessage = RdsTextFormatter::Split,
// ApplyMessagePrefix = RdsTextFormatter::ApplyTiming, the ODA group store
// (RdsGroupStore) = RdsReceivedGroupStore, NextGroupBit = NextBit,
// RDS::BuildChosenGroup = BuildChosen; entry = display segment, passes = send
// counter, frame number = scroll position.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "composite/rds/DynamicText.h"
#include "composite/rds/RdsGroupEncoder.h"
#include "composite/rds/RdsShared.h"
#include "composite/rds/RdsTextFormatter.h"
#include "composite/rds/RdsTextSource.h"
#include "dsp/AlignedNew.h"
#include "platform/Clock.h"

namespace Penwick {
class Logger;
}

class RdsEonData;

struct RdsOptions {
  const platform::Clock* clock = &platform::DefaultClock();
  Penwick::Logger* logger = nullptr;
  // The program's settings file: never read as a text include, nor its
  // .NEW and .bak copies.
  std::string settingsFile;
  // False: expansions run on the caller's thread (deterministic tests).
  bool textThreads = true;
  // The longest the playout thread waits for an expansion.
  int32_t textWaitMs = 20;
};

class RDS : public AlignedNew<RDS> {
 public:
  static constexpr int32_t kNoGroupYet = 9999;
  static constexpr int kBitsPerBlock = 26;
  static constexpr int kBlocksPerGroup = 4;
  static constexpr int kSequenceLength = 1024;
  static constexpr float kGroupSeconds = 0.087578945f;  // 104 bits at 1187.5 bit/s
  static constexpr int64_t kGroupTicks = 875789;         // the same in 100 ns ticks

  // Creates the state with its encoders and expander threads and gives the
  // RDS settings their start values. Null when any part cannot be allocated
  // or started (reported on standard error); nothing half-built is returned.
  static std::unique_ptr<RDS> Create(const RdsOptions& options = {});
  ~RDS();
  RDS(const RDS&) = delete;
  RDS& operator=(const RDS&) = delete;

  RdsGroupEncoder& Encoder(RdsGroupKind kind) { return *encoders[static_cast<int>(kind)]; }
  RdsTextSource* TextSource(RdsGroupKind kind) { return textSources[static_cast<int>(kind)].get(); }
  DynamicText* Text(RdsGroupKind kind) { return dynamicTexts[static_cast<int>(kind)].get(); }
  RdsEonData& Eon() { return *Encoder(RdsGroupKind::Eon).eon; }

  // ---- Playout thread ----
  // Hands out the next RDS bit (0 or 1) through `bit`; when the group on air
  // is used up, decides the next group and builds it. Always true.
  bool ScheduleGroup(int32_t* bit);
  // The next bit of the group on air; false when it is used up.
  bool NextBit(int32_t* bit);
  void StartGroup() {
    blockIndex = 0;
    bitIndex = 0;
  }
  // How long from now until the next bit handed out leaves the sound card,
  // in 100 ns ticks: the RDS signal generator says so before every bit (0
  // until it does). The clock-time group is timed and filled for the moment
  // it goes on air, not for the moment it is built.
  void SetAirDelay(int64_t ticks) { airDelayTicks = ticks; }

  // ---- Settings side (any thread) ----
  void SetPi(int32_t pi);
  void SetTp(bool on);  // re-applies TA: TA goes out only together with TP
  void SetTa(bool on);
  void SetPty(int32_t pty);
  void SetMusic(bool on);
  void SetArtificialHead(bool on);
  void SetCompressed(bool on);
  void SetDynamicPty(bool on);
  void SetAfEntry(int32_t index, int32_t code);  // 0..24; -1 none, 0..204 VHF, 205+ LF/MF
  // The "Windows-1252 input" switch: the PS, the radiotext and the other
  // networks' names are converted to the RDS character set (the PTYN
  // always is); off, each character goes out as its own code (RdsCodeOnAir).
  void SetCharacterMapping(bool convert);
  void SetAfMethod(int32_t method);
  void SetAfTuningFrequency(int32_t list, int32_t code);
  void SetAfListFlag(int32_t list, int32_t row, int32_t code, bool on);  // row 0 same programme, 1 regional
  void SetRadioTextEnabled(bool on) { rtEnabled = on ? 1 : 0; }
  void SetClockTimeEnabled(bool on) { ctEnabled = on ? 1 : 0; }
  void SetPtynEnabled(bool on) { ptynEnabled = on ? 1 : 0; }
  void SetTaTimeout(float seconds) { taTimeout = seconds; }
  void SetProgrammeItemNumber(int32_t pin);               // -1 none
  void SetSlowLabellingValue(int32_t variant, int32_t value);  // ECC 0, language 3, EWS 7; -1 off
  void SetEonEnabled(bool on);
  void SetGroupSequenceEnabled(bool on) { groupSequenceEnabled = on ? 1 : 0; }
  // Group codes (type x 2 + version); a count of 0 empties the sequence.
  void SetGroupSequence(const int32_t* codes, int32_t count);
  void ClearFallThrough();
  void SetFallThrough(int32_t code, const int32_t* codes, int32_t count);
  // The PS, RT or PTYN template.
  void SetText(RdsGroupKind kind, const char* text);
  void ResetStatistics();
  // The latest clock-time group in words (empty before the first).
  void ClockTimeStatus(char (&out)[RdsStatusText::kLength]) const;
  // The PS or RadioText segment on air as a receiver shows it, in UTF-8
  // (empty before the first group of its kind; empty for the other kinds).
  std::string SegmentOnAir(RdsGroupKind kind) const;
  int32_t TaCountdown() const { return taCountdown.load(std::memory_order_relaxed); }

  // ---- State ----
  RdsTextFormatter formatter;
  std::unique_ptr<RdsTextSource> textSources[kRdsGroupKinds];  // PS, RT and PTYN only
  RdsGroupEncoder* encoders[kRdsGroupKinds] = {};
  std::unique_ptr<DynamicText> dynamicTexts[kRdsGroupKinds];   // PS, RT and PTYN only
  int32_t groupCounter = 0;
  RdsGroupStatistics statistics = {};
  uint32_t groupWords[kBlocksPerGroup] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  int32_t blockIndex = kNoGroupYet;
  int32_t bitIndex = 0;

  RdsShared<uint8_t> ctEnabled{1};
  RdsShared<uint8_t> rtEnabled{1};
  RdsShared<uint8_t> ptynEnabled{0};
  RdsShared<float> taTimeout{120.0f};
  std::atomic<int32_t> taCountdown{0};
  RdsShared<uint8_t> textChanged[kRdsGroupKinds];

  RdsShared<int32_t> groupSequence[kSequenceLength];
  RdsShared<int32_t> groupSequenceLength{0};
  RdsShared<int32_t> fallThrough[kRdsGroupCodes][kRdsGroupCodes];
  RdsShared<int32_t> fallThroughCount[kRdsGroupCodes];
  RdsShared<uint8_t> groupSequenceEnabled{0};

  // The scheduler's own (playout thread).
  int64_t airDelayTicks = 0;
  int32_t lastCtMinute = -1;
  int32_t ptynCounter = 0;
  int32_t psRtCounter = 0;
  int32_t passThroughCounter = 0;
  int32_t eonTurnCounter = 0;
  int32_t slowLabellingTurnCounter = 0;
  int32_t sequencePosition = 0;
  int32_t sequenceScanCount = -1;
  int32_t fallThroughIndex = -1;

 private:
  explicit RDS(const RdsOptions& options);
  bool Init();
  void ApplyStartValues();

  void RunTaTimeOut();
  int Decide();
  int WalkSequence();
  int TryCode(int32_t code);
  bool BuildChosen(int kind);
  bool EndOfSend(int kind, bool mayLoad);
  void LoadNextMessage(int kind);
  enum class LoadResult { kNothing, kHold, kMessage };
  LoadResult TryLoad(int kind);
  void TakeResult(int kind, DynamicText& d);
  void Refill(int kind, const char* timing, int32_t scrollStep, int32_t pipeCount, bool isStatic);
  // Notes which RadioText Plus items some segment of the text shows whole.
  void MarkWholeTags(RdsTextSource& t);
  void ReportExpander(int kind, bool stalled);
  void ApplyTa();  // with taLock_ held

  const RdsOptions options_;
  std::mutex taLock_;
  RdsShared<uint8_t> taSetting_{0};
  // Published for the settings side: the RT source's segment count.
  RdsShared<int32_t> rtSegments_{0};
  // The load's own buffers: prefix and message of the expansion taken.
  char loadPrefix_[DynamicText::kPrefixStorage] = {};
  char loadMessage_[DynamicText::kTextSize] = {};
  int32_t loadAngle_ = 0;
  int32_t loadBar_ = 0;
  bool loadStatic_ = false;
  int64_t stalledSince_[kRdsGroupKinds] = {};
  bool stallReported_[kRdsGroupKinds] = {};
};
