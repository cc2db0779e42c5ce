#pragma once
// The local RDS encoder's state: the text formatter, the text sources of the
// PS, RT and PTYN, the eight group encoders, the group counter and
// statistics, and the group on air with its bit cursor.
//
// Also known as: RdsSource = RdsGroupEncoder, RdsText = RdsTextSource,
// TextBuffer = CharBuffer, SplitMessage = RdsTextFormatter::Split, the ODA
// group store (RdsGroupStore) = RdsReceivedGroupStore, NextGroupBit = NextBit.
#include <cstdint>
#include <memory>

#include "composite/rds/RdsGroupEncoder.h"
#include "composite/rds/RdsTextFormatter.h"
#include "composite/rds/RdsTextSource.h"
#include "dsp/AlignedNew.h"
#include "platform/Clock.h"

class RDS : public AlignedNew<RDS> {
 public:
  static constexpr int32_t kNoGroupYet = 9999;
  static constexpr int kBitsPerBlock = 26;
  static constexpr int kBlocksPerGroup = 4;

  // Null when any part cannot be allocated (the message goes to standard
  // error); nothing half-built is returned.
  static std::unique_ptr<RDS> Create(const platform::Clock& clock = platform::DefaultClock());
  ~RDS();
  RDS(const RDS&) = delete;
  RDS& operator=(const RDS&) = delete;

  RdsGroupEncoder& Encoder(RdsGroupKind kind) { return *encoders[static_cast<int>(kind)]; }
  RdsTextSource* TextSource(RdsGroupKind kind) { return textSources[static_cast<int>(kind)].get(); }

  // Hands out the next bit of the group on air (block A first, each block
  // from bit 25 down). False, touching nothing, when the group is used up or
  // none has been built yet.
  bool NextBit(int32_t* bit);
  // Puts a built group on air: its first bit is handed out next.
  void StartGroup() {
    blockIndex = 0;
    bitIndex = 0;
  }

  RdsTextFormatter formatter;
  std::unique_ptr<RdsTextSource> textSources[kRdsGroupKinds];  // PS, RT and PTYN only
  RdsGroupEncoder* encoders[kRdsGroupKinds] = {};
  int32_t groupCounter = 0;
  RdsGroupStatistics statistics = {};
  uint32_t groupWords[kBlocksPerGroup] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  int32_t blockIndex = kNoGroupYet;
  int32_t bitIndex = 0;

 protected:
  explicit RDS(const platform::Clock& clock);
  bool Init();

  const platform::Clock& clock_;
};
