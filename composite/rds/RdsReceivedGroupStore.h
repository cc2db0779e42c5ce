#pragma once
// Received RDS groups to pass on: per group slot (group type x 2 + version),
// a ring of pending groups (each sent once) and a list of kept groups (sent
// again and again, in turn, while nothing new is pending). The pass-through
// encoder (kind 4) selects from it and sends the selected group with this
// station's PI, TP and PTY.
//
// Producer contract (a producer runs on a thread of its own): Push writes
// blocks B, C, D and the status into the entry at the slot's write position
// and only then sets the entry's pending flag (release); it never rewrites an
// entry that is still pending. The selector reads an entry after seeing its
// flag (acquire) and clears the flag after reading it.
#include <atomic>
#include <cstdint>

#include "dsp/AlignedNew.h"

enum ReceivedGroupStatus : int16_t {
  SendOnce = 0,     // sent once
  SendAndKeep = 2,  // sent, and kept for replay (up to 1024 per slot)
  ClearKept = 3,    // nothing sent; the slot's kept groups are forgotten
};

struct ReceivedGroupEntry {
  int32_t blockB = 0;  // the group's own bits 4..0 of block B
  int32_t blockC = 0;  // information word (version-B groups carry the PI instead)
  int32_t blockD = 0;
  int16_t status = 0;
  std::atomic<uint8_t> pending{0};
};

class RdsReceivedGroupStore : public AlignedNew<RdsReceivedGroupStore> {
 public:
  static constexpr int kSlots = 32;
  static constexpr int kRing = 1024;

  // Producer side: false (nothing written) when the entry at the write
  // position is still pending or the slot is out of range.
  bool Push(int32_t slot, int32_t blockB, int32_t blockC, int32_t blockD, int16_t status);

  // Selector and builder side: see RdsGroupEncoder::SelectReceivedGroup.
  bool Select(bool oneSlot, int32_t slot);

  ReceivedGroupEntry pendingRings[kSlots][kRing];
  ReceivedGroupEntry keptGroups[kSlots][kRing];
  int32_t readPositions[kSlots] = {};
  int32_t writePositions[kSlots] = {};  // the producer's alone
  int32_t keptCounts[kSlots] = {};
  int32_t replayPositions[kSlots] = {};
  int32_t selectedType = -1;
  int32_t selectedVersion = -1;
  int32_t selectedBlockB = -1;
  int32_t selectedBlockC = -1;
  int32_t selectedBlockD = -1;
  int32_t lastSlot = 0;

 private:
  void SelectEntry(int32_t slot, const ReceivedGroupEntry& entry);
};
