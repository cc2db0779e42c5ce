/*
 * Creates the encoder for one group kind and runs the steps its groups share. BuildGroup first
 * checks text kinds for a changed segment, then calls the kind's builder; the PS, radiotext, PTYN
 * and EON builders pass their words to Emit, which codes the blocks and counts the group in the
 * shared statistics. A successful build also raises the caller's group counter. RdsStatusText
 * carries the text on air to the settings threads through a sequence lock.
 */
#include "composite/rds/RdsGroupEncoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsReceivedGroupStore.h"

void RdsStatusText::Store(const char* text) {
  char bytes[kLength] = {};
  std::strncpy(bytes, text, kLength - 1);
  // The lock holds 8-byte words, so kLength must stay a multiple of 8 or the copy would lose the
  // tail.
  uint64_t words[kLength / 8];
  std::memcpy(words, bytes, sizeof words);
  block_.Store(words);
}

void RdsStatusText::Load(char (&out)[kLength]) const {
  uint64_t words[kLength / 8];
  block_.Load(words);
  std::memcpy(out, words, sizeof words);
  out[kLength - 1] = '\0';
}

RdsGroupEncoder::RdsGroupEncoder(RdsGroupKind kind_, RdsTextSource* textSource_, int32_t* groupCounter_,
                                 RdsGroupStatistics* statistics_, const platform::Clock& clock_)
    : groupCounter(groupCounter_), textSource(textSource_), kind(kind_), statistics(statistics_), clock(&clock_) {
  for (auto& e : afEntries) e = -1;
  for (auto& t : afTuningFrequencies) t = -1;
  for (auto& p : afPairs) p[0] = p[1] = 205;
}

RdsGroupEncoder* RdsGroupEncoder::Create(RdsGroupKind kind, RdsTextSource* textSource, int32_t* groupCounter,
                                         RdsGroupStatistics* statistics, const platform::Clock& clock) {
  RdsGroupEncoder* e = new RdsGroupEncoder(kind, textSource, groupCounter, statistics, clock);
  if (e == nullptr) return nullptr;
  if (kind == RdsGroupKind::PassThrough) {
    e->receivedGroups = new RdsReceivedGroupStore();
    if (e->receivedGroups == nullptr) {
      // The destructor may run on a half-built encoder because both store pointers start as null.
      delete e;
      return nullptr;
    }
  } else if (kind == RdsGroupKind::Eon) {
    e->eon = new RdsEonData();
    if (e->eon == nullptr) {
      delete e;
      return nullptr;
    }
  }
  return e;
}

RdsGroupEncoder::~RdsGroupEncoder() {
  delete receivedGroups;
  delete eon;
}

const char* RdsGroupEncoder::CurrentText() const {
  return textSource != nullptr ? textSource->SegmentOrEmpty(selectedSegment) : RdsTextSource::kEmptyText;
}

// The mask keeps a PTY outside 0..31 from reaching the TP bit. TP with PTY 10 gives 0x540.
uint32_t RdsGroupEncoder::StationBits() const {
  return (tp != 0 ? 0x400u : 0u) | ((static_cast<uint32_t>(pty.Get()) & 31u) << 5);
}

void RdsGroupEncoder::Count(uint32_t blockB) {
  (*statistics)[RdsGroupCode(blockB)].fetch_add(1, std::memory_order_relaxed);
}

void RdsGroupEncoder::Emit(uint32_t out[4], uint32_t blockB, uint32_t blockC, uint32_t blockD, uint32_t offsetC) {
  out[0] = EncodeRdsBlock(static_cast<uint32_t>(pi.Get()), kRdsOffsetA);
  out[1] = EncodeRdsBlock(blockB, kRdsOffsetB);
  out[2] = EncodeRdsBlock(blockC, offsetC);
  out[3] = EncodeRdsBlock(blockD, kRdsOffsetD);
  Count(blockB & 0xFFFFu);
}

bool RdsGroupEncoder::BuildGroup(uint32_t out[4], int32_t /*textState*/) {
  for (int i = 0; i < 4; ++i) out[i] = 0xFFFFFFFFu;
  if (kind == RdsGroupKind::Ps || kind == RdsGroupKind::RadioText || kind == RdsGroupKind::PtyName) {
    const char* text = CurrentText();
    const int32_t n = textSource != nullptr ? std::min(textSource->width, RdsTextSource::kMaxWidth) : 0;
    // BuildPs has no end check of its own, so it is made here; kNotStarted also stops at this
    // test. Radiotext must still reach its builder at the end of a segment, since the 3A and 12A
    // groups follow the last characters.
    if (kind == RdsGroupKind::Ps && characterPosition >= n) return false;
    // A changed text restarts the count of its complete sends; what is sent
    // is always read from the source itself.
    if (std::strncmp(text, textCopy, static_cast<size_t>(n)) != 0) {
      RdsCopyPadded(textCopy, text, static_cast<size_t>(n));
      // The limit on n by kMaxWidth keeps this NUL inside textCopy.
      textCopy[n] = '\0';
      sendCounter = 0;
      if (kind != RdsGroupKind::PtyName) statusText.Store(textCopy);
    }
  }
  bool built = true;
  switch (kind) {
    case RdsGroupKind::Ps: built = BuildPs(out); break;
    case RdsGroupKind::RadioText: built = BuildRadioText(out); break;
    case RdsGroupKind::ClockTime: BuildClockTime(out); break;
    case RdsGroupKind::PtyName: built = BuildPtyName(out); break;
    case RdsGroupKind::PassThrough: BuildPassThrough(out); break;
    case RdsGroupKind::Eon: BuildEon(out); break;
    case RdsGroupKind::SlowLabelling: BuildSlowLabelling(out); break;
    case RdsGroupKind::FastTuning: BuildFastTuning(out); break;
  }
  if (!built) {
    for (int i = 0; i < 4; ++i) out[i] = 0xFFFFFFFFu;
    return false;
  }
  ++*groupCounter;
  return true;
}
