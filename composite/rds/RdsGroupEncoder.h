#pragma once
// The RDS group encoders: one per group kind, each building the four blocks
// of its next group (IEC 62106) from the station data, the texts and its own
// state. The scheduler of the RDS state (composite/rds/RDS.h) chooses the
// kind, has its encoder build a group and hands out the group's bits.
//
// Threads: BuildGroup and every other operation of the group side run on the
// thread that drives the RDS generator (the playout thread), one call at a
// time. The settings threads write the station fields (PI, TP, TA, PTY, the
// flags, AF settings, PIN and slow-labelling values, EON switch) at any time:
// those fields are RdsShared (one relaxed store each), and the few values
// both sides change (PIN repeat count, fast-switching burst) are single
// atomics changed by read-modify-write, so no store is lost.
#include <atomic>
#include <cstdint>

#include "composite/rds/RdsShared.h"
#include "composite/rds/RdsTextSource.h"
#include "core/SeqLockBlock.h"
#include "dsp/AlignedNew.h"
#include "platform/Clock.h"

class RdsReceivedGroupStore;
class RdsEonData;

enum class RdsGroupKind : int32_t {
  Ps = 0,             // 0A: programme service name with the AF list
  RadioText = 1,      // 2A, with RadioText Plus 3A and 12A
  ClockTime = 2,      // 4A
  PtyName = 3,        // 10A
  PassThrough = 4,    // received groups passed on
  Eon = 5,            // 14A, 14B
  SlowLabelling = 6,  // 1A
  FastTuning = 7,     // 15B
};
inline constexpr int kRdsGroupKinds = 8;
inline constexpr int kRdsGroupCodes = 32;  // group type x 2 + version

// The group statistics: one count per group code, added to by the encoders,
// read and reset by the settings side.
using RdsGroupStatistics = std::atomic<int64_t>[kRdsGroupCodes];

// A short text written by the playout thread and read by settings threads:
// a sequence lock over 64 characters, so a reader never sees a torn text.
class RdsStatusText {
 public:
  // Room for a whole RadioText segment (64 characters) and its NUL.
  static constexpr int kLength = 72;
  void Store(const char* text);
  // Copies the text (at most kLength - 1 characters and a NUL) into
  // out[kLength].
  void Load(char (&out)[kLength]) const;

 private:
  SeqLockBlock<uint64_t, kLength / 8> block_;
};

struct RdsGroupEncoder : AlignedNew<RdsGroupEncoder> {
  static constexpr int kAfEntries = 25;
  static constexpr int kAfLists = 21;
  static constexpr int kAfCodes = 206;
  static constexpr int kAfPairs = 1024;
  static constexpr int32_t kNotStarted = 99999;
  static constexpr int kSlowLabellingVariants = 8;

  // Null when the encoder or its store (kinds 4 and 5) cannot be allocated;
  // the message goes to standard error and nothing half-built is left.
  static RdsGroupEncoder* Create(RdsGroupKind kind, RdsTextSource* textSource, int32_t* groupCounter,
                                 RdsGroupStatistics* statistics, const platform::Clock& clock);
  ~RdsGroupEncoder();
  RdsGroupEncoder(const RdsGroupEncoder&) = delete;
  RdsGroupEncoder& operator=(const RdsGroupEncoder&) = delete;

  // Builds the next group of this kind into out[0..3] (blocks A..D). False:
  // nothing to send now (a text kind's segment is sent completely or not yet
  // taken up); the words are then all ones and nothing is counted. The
  // text-state argument is read by no kind beyond the default (0).
  bool BuildGroup(uint32_t out[4], int32_t textState = 0);

  // Kind 0: rebuilds the AF pairs from the AF settings (at each cycle start).
  void BuildAfList();
  // Kind 4: parks the next received group to pass on; see RdsReceivedGroupStore.
  bool SelectReceivedGroup(bool oneSlot, int32_t slot);
  // Kind 6: chooses the variant of the next 1A group; false when neither a
  // PIN nor a variant value is there to send.
  bool ChooseSlowLabellingVariant();
  // Kind 6, settings side: stores a changed PIN and asks for four quick 1A
  // repetitions.
  void SetProgrammeItemNumber(int32_t pin);
  // Kind 6, scheduler side: lowers the PIN repeat count (not below 0) and
  // returns its value before.
  int32_t TakePinRepeat();
  // Kind 7: asks for a burst of four 15B groups (a burst in progress starts
  // again). The request and its count are one atomic value.
  void RequestFastSwitching() { fastSwitching.store(4, std::memory_order_relaxed); }
  bool FastSwitchingRequested() const { return fastSwitching.load(std::memory_order_relaxed) > 0; }
  int32_t FastSwitchingCount() const { return fastSwitching.load(std::memory_order_relaxed); }

  // Kind 2: the last clock-time group in words. Kinds 0 and 1: the segment
  // on air, as sent (padded to the source's width).
  RdsStatusText statusText;
  int32_t sendCounter = 0;   // complete sends of the selected segment

  // Station data, written by the settings side into all eight encoders.
  RdsShared<int32_t> pi{0xFFFF};
  RdsShared<uint8_t> tp{0};
  RdsShared<uint8_t> ta{0};  // already the effective TA: set only while TP is set
  RdsShared<int32_t> pty{0};
  RdsShared<int32_t> afEntries[kAfEntries];
  RdsShared<uint8_t> stereo{1};
  RdsShared<uint8_t> music{1};
  RdsShared<uint8_t> artificialHead{0};
  RdsShared<uint8_t> compressed{1};
  RdsShared<uint8_t> dynamicPty{0};
  // The "Windows-1252 input" switch: the texts are converted to the RDS
  // character set. The PS, radiotext and PTYN are converted as they are
  // expanded (DynamicText), so their segments already hold RDS codes; the
  // EON encoder converts the other networks' names as it sends them.
  RdsShared<uint8_t> characterMapping{1};

  RdsReceivedGroupStore* receivedGroups = nullptr;  // kind 4, owned
  RdsShared<uint8_t> eonSwitch{0};                  // kind 5
  RdsEonData* eon = nullptr;                        // kind 5, owned

  // Kind 6.
  uint8_t linkageActuator = 0;
  RdsShared<int32_t> programmeItemNumber{-1};  // day x 2048 + hour x 64 + minute; -1 = none
  std::atomic<int32_t> pinRepeatCount{0};
  RdsShared<int32_t> variantValues[kSlowLabellingVariants];  // -1 = off; chosen only above 0
  int32_t currentVariant = -1;

  // Kind 7: fast-switching request and count in one value (0 = idle).
  std::atomic<int32_t> fastSwitching{0};

  // AF settings (kind 0) and the AF pair list built from them.
  RdsShared<int32_t> afMethod{0};  // 0 method A, 1 method B one list, other: method B several lists
  RdsShared<int32_t> afTuningFrequencies[kAfLists];
  RdsShared<uint8_t> afListFlags[kAfLists][2][kAfCodes];  // [list][0 same programme, 1 regional][code]
  int32_t lastMultipleList = 0;
  int32_t afPairCount = 0;
  int32_t afPairIndex = 0;
  uint8_t afPairs[kAfPairs][2];

  int32_t* const groupCounter;
  RdsTextSource* const textSource;
  const RdsGroupKind kind;
  int32_t selectedSegment = -1;
  int32_t characterPosition = kNotStarted;

  // Kind 1.
  int32_t rtAbFlag = 1;
  char lastRtText[64] = {};
  int32_t rtPlusPhase = 0;  // 0 radiotext, -2 the 3A group next, -1 the 12A group next
  uint8_t rtPlusAnnounced = 0;
  int32_t itemToggle = 0;
  // Kind 1: the 3A/12A pair of the transmission just completed has still to
  // go out (its tags describe the text on air, so no other text may follow
  // before it).
  bool RtPlusPairPending() const {
    return rtPlusPhase < 0 && (textSource->rtPlusTags != nullptr || rtPlusAnnounced != 0);
  }

  char textCopy[RdsTextSource::kMaxWidth + 1] = {};
  int32_t segmentStartCount = 0;

  // Kind 2: the moment the next group stands for, in 100 ns ticks since
  // 1970 (the scheduler gives the group's end as it leaves the card); below
  // 0: the clock's time when the group is built. Used by one group.
  int64_t clockTimeMoment = -1;

  // Kind 3.
  char ptynCopy[8] = {};
  int32_t ptynAbFlag = 0;

  RdsGroupStatistics* const statistics;
  const platform::Clock* const clock;

 private:
  RdsGroupEncoder(RdsGroupKind kind, RdsTextSource* textSource, int32_t* groupCounter,
                  RdsGroupStatistics* statistics, const platform::Clock& clock);

  // The text the text kinds read: the selected segment, or the empty text.
  const char* CurrentText() const;
  void Count(uint32_t blockB);
  // Codes the four blocks (block A the station's PI) and counts the group.
  void Emit(uint32_t out[4], uint32_t blockB, uint32_t blockC, uint32_t blockD, uint32_t offsetC);
  // Block B's common part: TP in bit 10, PTY in bits 9..5 (masked to 5 bits).
  uint32_t StationBits() const;

  bool BuildPs(uint32_t out[4]);
  bool BuildRadioText(uint32_t out[4]);
  void BuildRtPlusAnnouncement(uint32_t out[4]);
  void BuildRtPlusTags(uint32_t out[4]);
  void BuildClockTime(uint32_t out[4]);
  bool BuildPtyName(uint32_t out[4]);
  void BuildPassThrough(uint32_t out[4]);
  void BuildEon(uint32_t out[4]);
  void BuildSlowLabelling(uint32_t out[4]);
  void BuildFastTuning(uint32_t out[4]);
  void BuildMethodBList(int32_t list);
};
