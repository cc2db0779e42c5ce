/*
 * Turns the RDS settings and texts into a stream of bits, one per ScheduleGroup call. While the
 * current group has bits left they come from groupWords. After that Decide picks a group kind and
 * BuildChosen lets that kind's encoder fill groupWords again. The text kinds are fed in a chain:
 * TryLoad asks the expander for a message, TakeResult copies it out, Refill splits it into
 * segments in the text source, and the encoder sends those segments. Create runs Init before the
 * start values, because the setters write straight into the encoders. Setters and scheduling share
 * the encoder fields, with TA guarded by taLock_ and the templates by each expander's handOver.
 */
#include "composite/rds/RDS.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "composite/rds/RdsCharacterSet.h"
#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsReceivedGroupStore.h"
#include "core/Logger.h"

namespace {

constexpr int kPs = static_cast<int>(RdsGroupKind::Ps);
constexpr int kRt = static_cast<int>(RdsGroupKind::RadioText);
constexpr int kCt = static_cast<int>(RdsGroupKind::ClockTime);
constexpr int kPtyn = static_cast<int>(RdsGroupKind::PtyName);
constexpr int kPassThrough = static_cast<int>(RdsGroupKind::PassThrough);
constexpr int kEon = static_cast<int>(RdsGroupKind::Eon);
constexpr int kSlowLabelling = static_cast<int>(RdsGroupKind::SlowLabelling);
constexpr int kFastTuning = static_cast<int>(RdsGroupKind::FastTuning);
// Negative, so it can never be mistaken for an index into encoders.
constexpr int kNoKind = -1;

// A part of at most 8191 characters gives at most this many segments.
constexpr int32_t kMaxSegments = 8192;
constexpr int64_t kStallReportNs = 5'000'000'000;

bool IsTextKind(int kind) { return kind == kPs || kind == kRt || kind == kPtyn; }

const char* TextName(int kind) { return kind == kPs ? "PS" : kind == kRt ? "RadioText" : "PTYN"; }

// Keeps at most capacity - 1 characters and terminates the copy: 300 characters into a buffer of
// 256 leave the first 255 and a NUL.
void CopyBounded(char* destination, const CharBuffer& from, int32_t capacity) {
  const int32_t n = std::min(from.length, capacity - 1);
  std::memcpy(destination, from.data, static_cast<size_t>(n));
  destination[n] = '\0';
}

}  // namespace

RDS::RDS(const RdsOptions& options) : options_(options) {}

RDS::~RDS() {
  // The expanders stop and join first; then the encoders go.
  for (auto& d : dynamicTexts) d.reset();
  for (RdsGroupEncoder*& e : encoders) {
    delete e;
    e = nullptr;
  }
}

// The order matters: the encoders are given pointers to the text sources, so those come first, and
// the threads start last, once everything else exists. The first failure ends it with false.
bool RDS::Init() {
  try {
    textSources[kPs] = std::make_unique<RdsTextSource>(8, true);
    textSources[kRt] = std::make_unique<RdsTextSource>(64, false);
    textSources[kPtyn] = std::make_unique<RdsTextSource>(8, false);
    for (int k : {kPs, kRt, kPtyn}) textSources[k]->Reserve(kMaxSegments);
    DynamicText::Options textOptions{options_.clock, options_.logger, options_.settingsFile};
    for (int k : {kPs, kRt, kPtyn}) dynamicTexts[k] = std::make_unique<DynamicText>(k == kRt, textOptions);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(sizeof(DynamicText)));
    return false;
  }
  // For the kinds without text the source pointer handed over is null.
  for (int k = 0; k < kRdsGroupKinds; ++k) {
    encoders[k] = RdsGroupEncoder::Create(static_cast<RdsGroupKind>(k), textSources[k].get(), &groupCounter,
                                          &statistics, *options_.clock);
    if (encoders[k] == nullptr) return false;
  }
  // A negative code ends the walk in WalkSequence, so entries that were never set cannot be sent
  // as group 0A.
  for (auto& code : groupSequence) code = -1;
  for (auto& row : fallThrough) {
    for (auto& code : row) code = -1;
  }
  if (options_.textThreads) {
    for (int k : {kPs, kRt, kPtyn}) {
      if (!dynamicTexts[k]->StartThread()) {
        std::fprintf(stderr, "RDS text thread could not be started\n");
        return false;
      }
    }
  }
  return true;
}

// When Init fails, the unique_ptr destroys the partly built object, which also joins the threads
// already started.
std::unique_ptr<RDS> RDS::Create(const RdsOptions& options) {
  std::unique_ptr<RDS> rds(new RDS(options));
  if (!rds || !rds->Init()) return nullptr;
  rds->ApplyStartValues();
  return rds;
}

// The RDS settings' start values, which are also their defaults.
void RDS::ApplyStartValues() {
  SetRadioTextEnabled(true);
  SetClockTimeEnabled(true);
  SetPtynEnabled(false);
  SetProgrammeItemNumber(-1);
  SetPi(0xFFFF);
  for (RdsGroupEncoder* e : encoders) e->stereo = 1;
  SetArtificialHead(false);
  SetCompressed(true);
  SetDynamicPty(false);
  SetTa(false);
  SetTp(false);
  SetMusic(true);
  SetPty(0);
  SetTaTimeout(120.0f);
  SetAfMethod(0);
  for (int list = 0; list < RdsGroupEncoder::kAfLists; ++list) {
    SetAfTuningFrequency(list, -1);
    for (int code = 0; code < RdsGroupEncoder::kAfCodes; ++code) {
      SetAfListFlag(list, 0, code, false);
      SetAfListFlag(list, 1, code, false);
    }
  }
  // With a count of 0 the null pointer is never read.
  SetGroupSequence(nullptr, 0);
  ClearFallThrough();
  SetGroupSequenceEnabled(false);
  for (int i = 0; i < RdsGroupEncoder::kAfEntries; ++i) SetAfEntry(i, -1);
  SetEonEnabled(false);
  RdsEonData& eon = Eon();
  eon.SetPsnFilter(0);
  for (int item = 0; item < RdsEonData::kItems; ++item) {
    eon.SetItemSwitch(item, 0);
    eon.SetItemPsn(item, -1);
  }
}

// ---------------------------------------------------------------- settings

void RDS::SetPi(int32_t pi) {
  // Each encoder keeps its own copy of the values common to the groups, so a setter for one of
  // them has to write to all encoders or the groups on air would contradict each other.
  for (RdsGroupEncoder* e : encoders) e->pi = pi;
}

void RDS::SetPty(int32_t pty) {
  for (RdsGroupEncoder* e : encoders) e->pty = pty;
}

void RDS::SetMusic(bool on) {
  for (RdsGroupEncoder* e : encoders) e->music = on ? 1 : 0;
}

void RDS::SetArtificialHead(bool on) {
  for (RdsGroupEncoder* e : encoders) e->artificialHead = on ? 1 : 0;
}

void RDS::SetCompressed(bool on) {
  for (RdsGroupEncoder* e : encoders) e->compressed = on ? 1 : 0;
}

void RDS::SetDynamicPty(bool on) {
  for (RdsGroupEncoder* e : encoders) e->dynamicPty = on ? 1 : 0;
}

// An index out of range is ignored; the code itself is stored unchecked.
void RDS::SetAfEntry(int32_t index, int32_t code) {
  if (index < 0 || index >= RdsGroupEncoder::kAfEntries) return;
  for (RdsGroupEncoder* e : encoders) e->afEntries[index] = code;
}

// PTYN is left out because its characters are converted whatever this switch says. EON has the
// encoder flag only, as it has no expander.
void RDS::SetCharacterMapping(bool convert) {
  for (const RdsGroupKind kind : {RdsGroupKind::Ps, RdsGroupKind::RadioText, RdsGroupKind::Eon}) {
    Encoder(kind).characterMapping = convert ? 1 : 0;
  }
  // The texts on air were expanded the other way: they are taken up anew
  // as soon as their segments on air are complete.
  for (const int k : {kPs, kRt}) {
    // SetConversion returns true only on a real change, so setting the same value again does not
    // restart the texts on air.
    if (dynamicTexts[k]->SetConversion(convert)) textChanged[k] = 1;
  }
}

void RDS::SetAfMethod(int32_t method) { Encoder(RdsGroupKind::Ps).afMethod = method; }

void RDS::SetAfTuningFrequency(int32_t list, int32_t code) {
  if (list >= 0 && list < RdsGroupEncoder::kAfLists) Encoder(RdsGroupKind::Ps).afTuningFrequencies[list] = code;
}

void RDS::SetAfListFlag(int32_t list, int32_t row, int32_t code, bool on) {
  if (list < 0 || list >= RdsGroupEncoder::kAfLists || row < 0 || row > 1 || code < 0 ||
      code >= RdsGroupEncoder::kAfCodes) {
    return;
  }
  Encoder(RdsGroupKind::Ps).afListFlags[list][row][code] = on ? 1 : 0;
}

void RDS::SetProgrammeItemNumber(int32_t pin) { Encoder(RdsGroupKind::SlowLabelling).SetProgrammeItemNumber(pin); }

void RDS::SetSlowLabellingValue(int32_t variant, int32_t value) {
  if (variant >= 0 && variant < RdsGroupEncoder::kSlowLabellingVariants) {
    Encoder(RdsGroupKind::SlowLabelling).variantValues[variant] = value;
  }
}

void RDS::SetEonEnabled(bool on) { Encoder(RdsGroupKind::Eon).eonSwitch = on ? 1 : 0; }

// The codes are stored before the length. Entries beyond the new length keep their old codes,
// which the walk does not reach since it wraps at the length.
void RDS::SetGroupSequence(const int32_t* codes, int32_t count) {
  count = std::clamp(count, 0, kSequenceLength);
  for (int32_t i = 0; i < count; ++i) groupSequence[i] = codes[i];
  groupSequenceLength = count;
}

// Only the counts are cleared; the codes stay in the rows but are not tried, because WalkSequence
// checks the row's count before it steps into it.
void RDS::ClearFallThrough() {
  for (auto& count : fallThroughCount) count = 0;
}

// Row `code` lists the codes to try, in order, when a sequence entry with that code has nothing to
// send.
void RDS::SetFallThrough(int32_t code, const int32_t* codes, int32_t count) {
  if (code < 0 || code >= kRdsGroupCodes) return;
  count = std::clamp(count, 0, kRdsGroupCodes);
  for (int32_t i = 0; i < count; ++i) fallThrough[code][i] = codes[i];
  fallThroughCount[code] = count;
}

void RDS::ResetStatistics() {
  for (auto& s : statistics) s.store(0, std::memory_order_relaxed);
}

void RDS::ClockTimeStatus(char (&out)[RdsStatusText::kLength]) const {
  encoders[kCt]->statusText.Load(out);
}

std::string RDS::SegmentOnAir(RdsGroupKind kind) const {
  if (kind != RdsGroupKind::Ps && kind != RdsGroupKind::RadioText) return {};
  char codes[RdsStatusText::kLength];
  encoders[static_cast<int>(kind)]->statusText.Load(codes);
  return RdsTextToUtf8(codes);
}

// TP takes the TA lock because the effective TA depends on both. Switching TP off takes TA off the
// air but keeps taSetting_, so switching TP on again brings TA back with a full countdown.
void RDS::SetTp(bool on) {
  std::lock_guard lock(taLock_);
  for (RdsGroupEncoder* e : encoders) e->tp = on ? 1 : 0;
  ApplyTa();
}

void RDS::SetTa(bool on) {
  std::lock_guard lock(taLock_);
  taSetting_ = on ? 1 : 0;
  ApplyTa();
}

// The effective TA is the TA setting while TP is set. Every change of it asks
// for a burst of 15B groups carrying the new value.
void RDS::ApplyTa() {
  // Any encoder would do here, since SetTp gives all of them the same value.
  const uint8_t effective = taSetting_ != 0 && encoders[0]->tp != 0 ? 1 : 0;
  RdsGroupEncoder& fast = *encoders[kFastTuning];
  // Compared before the loop below, which overwrites fast.ta as well.
  const bool changed = fast.ta != effective;
  // The countdown is in bits at 1187.5 bits a second, rounded: 120 s gives 142500. It restarts on
  // every call, even when TA was already on. A timeout of 0 gives 0, which RunTaTimeOut reads as
  // no countdown, so TA then stays on until it is switched off.
  taCountdown.store(effective != 0 ? static_cast<int32_t>(taTimeout.Get() * 1187.5f + 0.5f) : 0,
                    std::memory_order_relaxed);
  for (RdsGroupEncoder* e : encoders) e->ta = effective;
  if (changed) fast.RequestFastSwitching();
}

void RDS::SetText(RdsGroupKind kind, const char* text) {
  DynamicText* d = Text(kind);
  if (d == nullptr) return;
  d->SetSourceText(text);
  if (kind != RdsGroupKind::RadioText) return;
  // A single-segment radiotext that is not part of a longer template is
  // replaced as soon as the transmission on air is complete.
  std::lock_guard lock(d->handOver);
  // requestOutstanding is tested first because templateText belongs to the expander while a
  // request is out and must not be read then. In the other cases the new text waits until the
  // template is used up.
  if (!d->requestOutstanding && std::strncmp(d->templateText, d->sourceText, DynamicText::kTextSize) != 0 &&
      rtSegments_ == 1 && !d->endedAtSlash) {
    textChanged[kRt] = 1;
  }
}

// ---------------------------------------------------------------- bits

bool RDS::NextBit(int32_t* bit) {
  // All bits of the group are out: *bit stays untouched and the caller has to build the next
  // group. Within a block the highest bit goes first, so bitIndex 0 reads bit 25 and bitIndex 25
  // reads bit 0.
  if (blockIndex >= kBlocksPerGroup || blockIndex < 0) return false;
  *bit = static_cast<int32_t>(groupWords[blockIndex] >> (25 - bitIndex) & 1u);
  if (++bitIndex == kBitsPerBlock) {
    bitIndex = 0;
    ++blockIndex;
  }
  return true;
}

// Must run exactly once per bit, as the countdown is in bits. The compare-exchange keeps a
// countdown the settings side stores in between from being overwritten by an old value less one; a
// failed exchange reloads c and the loop looks again.
void RDS::RunTaTimeOut() {
  int32_t c = taCountdown.load(std::memory_order_relaxed);
  while (c > 1) {
    if (taCountdown.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return;
  }
  if (c <= 0) return;
  // The last bit: TA goes off, unless the settings side is changing it right
  // now (then look again at the next bit).
  if (!taLock_.try_lock()) return;
  std::lock_guard lock(taLock_, std::adopt_lock);
  // Fails when the settings side stored a new countdown between the first load and the lock; TA
  // then stays as just set.
  if (!taCountdown.compare_exchange_strong(c, 0, std::memory_order_relaxed)) return;
  RdsGroupEncoder& fast = *encoders[kFastTuning];
  // Asked for before the loop clears fast.ta, which this test needs. Both are done before Decide
  // runs for this bit.
  if (fast.ta != 0) fast.RequestFastSwitching();
  // Without this, the next SetTp would bring the expired TA back.
  taSetting_ = 0;
  for (RdsGroupEncoder* e : encoders) e->ta = 0;
}

// Gives a bit on every call. It runs on the playout thread, so nothing below may wait long for the
// settings side or an expander.
bool RDS::ScheduleGroup(int32_t* bit) {
  RunTaTimeOut();
  if (NextBit(bit)) return true;
  bool built = false;
  // Decide moves its counters on at each call, so the second attempt can land on a different kind.
  for (int attempt = 0; attempt < 2 && !built; ++attempt) built = BuildChosen(Decide());
  if (!built) {
    // Neither attempt gave a group: a 0A group rather than 104 one-bits.
    RdsGroupEncoder& ps = *encoders[kPs];
    // The position can be the "not started" mark or past the end after the failed attempts; the
    // fallback needs one inside the segment.
    if (ps.characterPosition < 0 || ps.characterPosition >= textSources[kPs]->width) ps.characterPosition = 0;
    ps.BuildGroup(groupWords, 0);
  }
  StartGroup();
  NextBit(bit);
  return true;
}

// ---------------------------------------------------------------- decision

int RDS::Decide() {
  if (ctEnabled != 0) {
    // IEC 62106 wants the minute edge within 0.1 s of the end of the
    // clock-time group as receivers get it: the group goes out at the
    // boundary whose group end, as it leaves the card, lies within half a
    // group of the edge (groups start every 104 bits, so exactly one does).
    const int64_t end = options_.clock->SystemTicks() + airDelayTicks + kGroupTicks;
    // Adding half a group makes the division round to the edge. A group lasts about 88 ms, half of
    // it 44 ms: an end at 59.96 s counts as second 60 and is taken, one at 59.95 s still counts as
    // 59 and is not.
    const int64_t seconds = (end + kGroupTicks / 2) / platform::kTicksPerSecond;
    const std::tm local = options_.clock->LocalTime(seconds);
    // About eleven groups end within second 0; remembering the minute lets only the first of them
    // be a clock-time group.
    if (local.tm_sec == 0 && local.tm_min != lastCtMinute) {
      lastCtMinute = local.tm_min;
      encoders[kCt]->clockTimeMoment = end;
      return kCt;
    }
  }
  if (encoders[kFastTuning]->FastSwitchingRequested()) return kFastTuning;
  RdsGroupEncoder& eonEncoder = *encoders[kEon];
  RdsEonData& eon = *eonEncoder.eon;
  // Right after a 14B the burst goes on (or an ordinary EON group follows).
  if (eon.fourteenB != 0 && eonEncoder.eonSwitch != 0 && eon.ChooseNextGroup()) return kEon;
  // When the sequence offers nothing, the decision falls through to the built-in mix below.
  if (groupSequenceEnabled != 0) {
    const int kind = WalkSequence();
    if (kind != kNoKind) return kind;
  }
  RdsGroupEncoder& slow = *encoders[kSlowLabelling];
  // One decision in four that gets here while repeats of the programme item number are pending,
  // else one in nine. A counter left at 7 by the slower rate becomes 8 % 4 = 0, so the faster rate
  // can begin at once.
  const int32_t modulus = slow.pinRepeatCount.load(std::memory_order_relaxed) > 0 ? 4 : 9;
  slowLabellingTurnCounter = (slowLabellingTurnCounter + 1) % modulus;
  if (slowLabellingTurnCounter == 0) {
    slow.TakePinRepeat();
    if (slow.ChooseSlowLabellingVariant()) return kSlowLabelling;
  }
  passThroughCounter = (passThroughCounter + 1) % 3;
  if (passThroughCounter == 0) {
    if (encoders[kPassThrough]->SelectReceivedGroup(false, -1)) return kPassThrough;
    passThroughCounter = -1;  // ask again at the next decision
  }
  // Unlike the pass-through turn, an EON turn with nothing to send is lost, and the next comes
  // five decisions later.
  eonTurnCounter = (eonTurnCounter + 1) % 5;
  if (eonTurnCounter == 0 && eonEncoder.eonSwitch != 0 && eon.ChooseNextGroup()) return kEon;
  // The counter stops at 9 while PTYN is off: it behaves the same and never
  // overflows.
  const int32_t ptyn = std::min(ptynCounter + 1, 9);
  // Counting from 0, the first eight decisions pass on and the ninth sends PTYN.
  if (ptynEnabled != 0 && ptyn > 8) {
    ptynCounter = 0;
    return kPtyn;
  }
  ptynCounter = ptyn;
  const int32_t passes = encoders[kPs]->sendCounter;
  // A new PS segment gets more of the air until it has been sent a few times. With limit 8 there
  // are seven PS groups to one radiotext group, with 4 three to one, with 2 they alternate.
  const int32_t limit = passes < 3 ? 8 : passes < 6 ? 4 : 2;
  const int32_t next = psRtCounter + 1;
  if (next < limit) {
    psRtCounter = next;
    return kPs;
  }
  psRtCounter = 0;
  return rtEnabled != 0 ? kRt : kPs;
}

// Tries each entry, then its fall-through row, for at most one round; sequencePosition carries
// over to the next call. fallThroughIndex -1 stands for the entry itself. Example: sequence 4, 0
// with radiotext and PTYN off and row 20, 0 for code 4: 4 and 20 fail, the row's 0 gives a PS
// group, and the next call starts at the second entry.
int RDS::WalkSequence() {
  sequenceScanCount = 0;
  for (;;) {
    // Read anew on each turn because the settings side can change it; a position beyond a
    // shortened sequence goes back to 0. The test for 0 also keeps the modulo below from dividing
    // by zero.
    const int32_t length = std::clamp(groupSequenceLength.Get(), 0, kSequenceLength);
    if (sequencePosition >= length) sequencePosition = 0;
    if (length == 0) return kNoKind;
    const int32_t entry = groupSequence[sequencePosition];
    const int32_t candidate =
        fallThroughIndex < 0 ? entry
                             : (entry >= 0 && entry < kRdsGroupCodes ? fallThrough[entry][fallThroughIndex].Get() : -1);
    // A negative code stops the walk without moving on, so the same entry is met again at the next
    // decision.
    if (candidate < 0) {
      fallThroughIndex = -1;
      return kNoKind;
    }
    // A whole round found nothing to send; without this stop the loop would not end.
    if (sequenceScanCount >= length) return kNoKind;
    const int kind = TryCode(candidate);
    if (kind != kNoKind) {
      sequencePosition = (sequencePosition + 1) % length;
      fallThroughIndex = -1;
      ++sequenceScanCount;
      return kind;
    }
    // The entry's own fall-through row, code after code; never a row of a
    // code taken from a row.
    const int32_t rowLength = entry >= 0 && entry < kRdsGroupCodes ? fallThroughCount[entry].Get() : 0;
    if (fallThroughIndex + 1 < std::min(rowLength, kRdsGroupCodes)) {
      ++fallThroughIndex;
      continue;
    }
    fallThroughIndex = -1;
    sequencePosition = (sequencePosition + 1) % length;
    ++sequenceScanCount;
  }
}

// A code is the group type times two, plus one for version B: 4 is 2A, 20 is 10A, 28 is 14A.
int RDS::TryCode(int32_t code) {
  switch (code) {
    case 0: return kPs;
    case 2: return encoders[kSlowLabelling]->ChooseSlowLabellingVariant() ? kSlowLabelling : kNoKind;
    case 4: return rtEnabled != 0 ? kRt : kNoKind;
    case 20: return ptynEnabled != 0 ? kPtyn : kNoKind;
    case 6: case 10: case 12: case 14: case 16: case 18: case 22: case 24: case 26:
      return encoders[kPassThrough]->SelectReceivedGroup(true, code) ? kPassThrough : kNoKind;
    case 28:
      return encoders[kEon]->eonSwitch != 0 && encoders[kEon]->eon->ChooseNextGroup() ? kEon : kNoKind;
    default: return kNoKind;  // 4A comes by the minute rule only; 15A and B versions never
  }
}

// ---------------------------------------------------------------- texts

bool RDS::BuildChosen(int kind) {
  RdsGroupEncoder& e = *encoders[kind];
  if (!IsTextKind(kind)) return e.BuildGroup(groupWords, 0);
  const RdsTextSource& t = *textSources[kind];
  DynamicText& d = *dynamicTexts[kind];
  // try_lock stands last, so the lock is taken only when all other conditions hold and is never
  // left locked by a failed one.
  if (textChanged[kind] != 0 && (e.characterPosition == 0 || e.characterPosition >= t.width) &&
      !e.RtPlusPairPending() && d.handOver.try_lock()) {
    // A changed text is taken up between two sends, never inside one, and
    // not before the RadioText Plus pair of the send just completed: its
    // tags are read against the text a receiver holds until the new text's
    // first group.
    {
      std::lock_guard lock(d.handOver, std::adopt_lock);
      textChanged[kind] = 0;
      if (d.requestOutstanding) {
        // The expander may still be reading templateText, so the copy is left to TryLoad once the
        // outstanding result has been collected.
        d.reloadPending = true;
      } else {
        std::memcpy(d.templateText, d.sourceText, sizeof d.templateText);
        d.restartPending = true;
        d.endedAtSlash = false;
      }
    }
    // Reached with handOver released, which it must be: LoadNextMessage locks the same mutex. With
    // -1 selected, EndOfSend goes on to segment 0.
    e.characterPosition = RdsGroupEncoder::kNotStarted;
    e.selectedSegment = -1;
    LoadNextMessage(kind);
    if (e.BuildGroup(groupWords, 0)) return true;
    return EndOfSend(kind, false);
  }
  if (e.BuildGroup(groupWords, 0)) return true;
  return EndOfSend(kind, true);
}

// The segment has been sent completely: send it again while it has not been
// on air long enough or often enough, else move to the next; after the last,
// refill the text source (at most once per call).
bool RDS::EndOfSend(int kind, bool mayLoad) {
  RdsGroupEncoder& e = *encoders[kind];
  const RdsTextSource& t = *textSources[kind];
  ++e.sendCounter;
  e.characterPosition = 0;
  const int32_t s = e.selectedSegment;
  if (s >= 0 && s < t.segmentCount) {
    // Counts the group about to go out as well: at about 88 ms a group, 3 s are reached with 35
    // groups. A start count ahead of the group counter is taken as no time passed.
    const float onAir = static_cast<float>(std::max(groupCounter - e.segmentStartCount, 0) + 1) * kGroupSeconds;
    // Both limits have to be met before the text moves on; a limit of -1 is always met.
    if (e.sendCounter < t.minimumTransmissions[s] || t.minimumTime[s] > onAir) return e.BuildGroup(groupWords, 0);
  }
  e.segmentStartCount = groupCounter;
  if (s + 1 >= 0 && s + 1 < t.segmentCount) {
    e.selectedSegment = s + 1;
    return e.BuildGroup(groupWords, 0);
  }
  e.selectedSegment = 0;
  // Ends the recursion: a call after a load may step through segments but not load again, so an
  // empty text returns false instead of looping.
  if (!mayLoad) return false;
  LoadNextMessage(kind);
  if (e.BuildGroup(groupWords, 0)) return true;
  return EndOfSend(kind, false);
}

// Fills the text source with the next message. When neither attempt gives a message or a segment
// to hold, the source stays as it was.
void RDS::LoadNextMessage(int kind) {
  RdsTextSource& t = *textSources[kind];
  for (int attempt = 0; attempt < 2; ++attempt) {
    loadPrefix_[0] = '\0';
    loadMessage_[0] = '\0';
    const LoadResult r = TryLoad(kind);
    if (r == LoadResult::kMessage) {
      // One empty message, as between two '/' in a row, is skipped; a second one is accepted, so a
      // template of empty messages cannot keep the loop busy.
      if (loadMessage_[0] == '\0' && attempt == 0) continue;
      Refill(kind, loadPrefix_, loadAngle_, loadBar_, loadStatic_);
      // Comes after Refill, since it compares the tags with the origins of the new segments.
      if (kind == kRt) MarkWholeTags(t);
      return;
    }
    if (r == LoadResult::kHold && t.segmentText.length >= t.width) {
      // The expansion is still running: the segment sent last goes out once
      // more, its tags still counted where it came from.
      const RdsSegmentOrigin held = t.Origin(t.segmentCount - 1);
      // Segments lie one after another, each `width` characters long, so the last `width`
      // characters are the last segment. They and the origin have to be saved before Refill clears
      // the source.
      std::memcpy(loadMessage_, t.segmentText.data + t.segmentText.length - t.width, static_cast<size_t>(t.width));
      loadMessage_[t.width] = '\0';
      Refill(kind, "1t", 0, 0, false);
      t.SetOrigin(0, held);
      return;
    }
  }
}

RDS::LoadResult RDS::TryLoad(int kind) {
  DynamicText& d = *dynamicTexts[kind];
  if (!d.handOver.try_lock()) return LoadResult::kHold;  // the settings side is handing over a text
  std::lock_guard lock(d.handOver, std::adopt_lock);
  // Until this result is collected, the template must not be changed or a new request made.
  if (d.requestOutstanding) {
    if (d.Busy()) {
      ReportExpander(kind, true);
      return LoadResult::kHold;
    }
    // A restart was asked for while the pass ran. Its result is still used, but the next message
    // starts at the beginning of the template.
    if (d.restartPending) {
      d.position.store(0, std::memory_order_relaxed);
      d.restartPending = false;
    }
    TakeResult(kind, d);
    return LoadResult::kMessage;
  }
  if (d.reloadPending) {
    // A reload includes the restart, so both flags are cleared.
    d.reloadPending = false;
    std::memcpy(d.templateText, d.sourceText, sizeof d.templateText);
    d.endedAtSlash = false;
    d.position.store(0, std::memory_order_relaxed);
    d.restartPending = false;
  } else if (d.restartPending) {
    d.position.store(0, std::memory_order_relaxed);
    d.restartPending = false;
  }
  const int32_t templateLength = static_cast<int32_t>(::strnlen(d.templateText, DynamicText::kTextSize));
  if (d.position.load(std::memory_order_relaxed) >= templateLength) {
    // The template is used up: it starts over from the settings' text, so
    // its date codes and files are read anew.
    std::memcpy(d.templateText, d.sourceText, sizeof d.templateText);
    d.endedAtSlash = false;
    d.reloadPending = false;
    d.position.store(0, std::memory_order_relaxed);
    if (d.templateText[0] == '\0') return LoadResult::kNothing;
    if (!d.Request(options_.textWaitMs)) {
      ReportExpander(kind, true);
      // Not a hold yet: LoadNextMessage asks a second time, finds the request outstanding, and
      // then either takes the result that has just arrived or holds the last segment.
      return LoadResult::kNothing;
    }
    TakeResult(kind, d);
    return LoadResult::kMessage;
  }
  if (!d.Request(options_.textWaitMs)) {
    ReportExpander(kind, true);
    return LoadResult::kHold;
  }
  TakeResult(kind, d);
  return LoadResult::kMessage;
}

// Needs handOver held and the pass finished. It copies everything out, because the next request
// overwrites the expander's buffers.
void RDS::TakeResult(int kind, DynamicText& d) {
  ReportExpander(kind, false);
  CopyBounded(loadPrefix_, d.prefix, sizeof loadPrefix_);
  d.requestOutstanding = false;
  loadAngle_ = d.angleCount;
  loadBar_ = d.barCount;
  CopyBounded(loadMessage_, d.message, sizeof loadMessage_);
  const int32_t templateLength = static_cast<int32_t>(::strnlen(d.templateText, DynamicText::kTextSize));
  // Static only when no message of the template is left. For "A/B", A is not static even if both
  // are plain text, so it gets a minimum time and B gets its turn.
  loadStatic_ = d.isStatic && d.position.load(std::memory_order_relaxed) >= templateLength;
  if (kind != kRt) return;
  // The encoder works on its own copy of the tags; a change it has not sent
  // yet stays marked.
  RdsTextSource& t = *textSources[kind];
  for (int type = 0; type < kRtPlusContentTypes; ++type) {
    RtPlusTag& live = d.liveTags[type];
    // Merged before the copy overwrites the old mark: 1 in the copy and 0 in the live tag stays 1.
    // The live mark is then cleared so that one change is not reported again with the next
    // message.
    const uint8_t changed = t.tagCopies[type].changed != 0 || live.changed != 0 ? 1 : 0;
    t.tagCopies[type] = live;
    t.tagCopies[type].changed = changed;
    live.changed = 0;
  }
  t.rtPlusTags = d.tagsClosed ? t.tagCopies : nullptr;
}

void RDS::Refill(int kind, const char* timing, int32_t scrollStep, int32_t pipeCount, bool isStatic) {
  RdsTextSource& t = *textSources[kind];
  formatter.target = &t;
  t.ClearSegments();
  try {
    formatter.Split(loadMessage_, scrollStep, pipeCount, kind == kPs);
  } catch (const std::bad_alloc&) {
    // A split that ran out of memory may have left some segments; they are dropped so that half a
    // text is not sent.
    t.ClearSegments();
    if (options_.logger != nullptr) {
      options_.logger->Log(Penwick::kLogError, "RDS {} text: out of memory, the text is left out", TextName(kind));
    }
  }
  for (int32_t i = 0; i < t.segmentCount; ++i) {
    if (t.scrollPositions.data[i] > 0) {
      // Steps of a scrolling text are counted, not timed: two sends each and no minimum time.
      t.minimumTime[i] = -1.0f;
      t.minimumTransmissions[i] = 2;
    } else {
      // A lone static segment has nothing to make way for and needs no minimum time. Otherwise
      // radiotext stays 30 s and the shorter texts 3 s.
      t.minimumTime[i] = isStatic && t.segmentCount == 1 ? 0.0f : kind == kRt ? 30.0f : 3.0f;
      t.minimumTransmissions[i] = -1;
    }
  }
  // A scroll and its steps get their timing as one range. Positions 0, 1, 2, 3, 1, 2 give the
  // ranges 0 to 0, 1 to 3 and 4 to 5.
  for (int32_t first = 0; first < t.segmentCount;) {
    int32_t last = first;
    if (t.scrollPositions.data[first] != 0) {
      while (last + 1 < t.segmentCount && t.scrollPositions.data[last + 1] > 1) ++last;
    }
    // Runs after the defaults above, so that timing given in the prefix has the last word.
    formatter.ApplyTiming(timing, first, last);
    first = last + 1;
  }
  formatter.target = nullptr;
  // SetText uses this count to tell whether a single-segment radiotext can be replaced early.
  if (kind == kRt) rtSegments_ = t.segmentCount;
}

void RDS::MarkWholeTags(RdsTextSource& t) {
  if (t.rtPlusTags == nullptr) return;
  for (RtPlusTag& tag : t.tagCopies) {
    tag.wholeInASegment = 0;
    if (tag.active == 0 || tag.start < 0 || tag.length <= 0) continue;
    for (int32_t i = 0; i < t.segmentCount && tag.wholeInASegment == 0; ++i) {
      const RdsSegmentOrigin o = t.Origin(i);
      // Added in 64 bits so that a large start and length cannot overflow. With segments covering
      // 0 to 63 and 64 to 127, a tag at 70 of length 10 is whole, while one at 60 of length 10 is
      // cut in two and stays unmarked.
      if (o.textStart <= tag.start && int64_t{tag.start} + tag.length <= int64_t{o.textStart} + o.count) {
        tag.wholeInASegment = 1;
      }
    }
  }
}

// Logs each stall at most once, and its end only if the stall itself was logged, so short delays
// leave no trace.
void RDS::ReportExpander(int kind, bool stalled) {
  const int64_t now = options_.clock->SteadyNs();
  if (!stalled) {
    if (stallReported_[kind] && options_.logger != nullptr) {
      options_.logger->Log(Penwick::kLogInfo, "RDS {} text: the text expansion is running again", TextName(kind));
    }
    stalledSince_[kind] = 0;
    stallReported_[kind] = false;
    return;
  }
  // 0 means no stall is running; later calls keep the first time, so the five seconds count from
  // the start of the stall.
  if (stalledSince_[kind] == 0) stalledSince_[kind] = now;
  if (!stallReported_[kind] && now - stalledSince_[kind] >= kStallReportNs) {
    stallReported_[kind] = true;
    if (options_.logger != nullptr) {
      options_.logger->Log(Penwick::kLogWarning,
                           "RDS {} text: the text expansion does not finish; the last text stays on air",
                           TextName(kind));
    }
  }
}
