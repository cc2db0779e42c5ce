// Received groups passed on by the pass-through encoder (kind 4).
#include "composite/rds/RdsReceivedGroupStore.h"

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsGroupEncoder.h"

bool RdsReceivedGroupStore::Push(int32_t slot, int32_t blockB, int32_t blockC, int32_t blockD, int16_t status) {
  if (slot < 0 || slot >= kSlots) return false;
  ReceivedGroupEntry& e = pendingRings[slot][writePositions[slot]];
  if (e.pending.load(std::memory_order_acquire) != 0) return false;
  e.blockB = blockB & 31;
  e.blockC = blockC;
  e.blockD = blockD;
  e.status = status;
  e.pending.store(1, std::memory_order_release);
  writePositions[slot] = (writePositions[slot] + 1) % kRing;
  return true;
}

void RdsReceivedGroupStore::SelectEntry(int32_t slot, const ReceivedGroupEntry& entry) {
  selectedType = slot / 2;
  selectedVersion = slot % 2;
  selectedBlockB = entry.blockB;
  selectedBlockC = entry.blockC;
  selectedBlockD = entry.blockD;
  lastSlot = slot;
}

bool RdsReceivedGroupStore::Select(bool oneSlot, int32_t slot) {
  if (oneSlot && (slot < 0 || slot >= kSlots)) return false;
  const int visits = oneSlot ? 1 : kSlots;
  // New groups first: one pending entry per slot at most, sent or not.
  for (int i = 0; i < visits; ++i) {
    const int32_t s = oneSlot ? slot : (lastSlot + 1 + i) % kSlots;
    ReceivedGroupEntry& e = pendingRings[s][readPositions[s]];
    if (e.pending.load(std::memory_order_acquire) == 0) continue;
    const int16_t status = e.status;
    ReceivedGroupEntry taken;
    taken.blockB = e.blockB;
    taken.blockC = e.blockC;
    taken.blockD = e.blockD;
    taken.status = status;
    // Cleared only after reading: the producer may rewrite it from here on.
    e.pending.store(0, std::memory_order_release);
    readPositions[s] = (readPositions[s] + 1) % kRing;
    if (status == ClearKept) {
      keptCounts[s] = 0;
      continue;
    }
    if (status != SendOnce && status != SendAndKeep) continue;
    if (status == SendAndKeep && keptCounts[s] < kRing) {
      ReceivedGroupEntry& kept = keptGroups[s][keptCounts[s]++];
      kept.blockB = taken.blockB;
      kept.blockC = taken.blockC;
      kept.blockD = taken.blockD;
      kept.status = taken.status;
    }
    SelectEntry(s, taken);
    return true;
  }
  // Then the kept groups, in the order they were kept, round and round.
  for (int i = 0; i < visits; ++i) {
    const int32_t s = oneSlot ? slot : (lastSlot + 1 + i) % kSlots;
    const int32_t n = keptCounts[s];
    if (n <= 0) continue;
    const int32_t k = replayPositions[s] < n ? replayPositions[s] : 0;
    SelectEntry(s, keptGroups[s][k]);
    replayPositions[s] = k + 1;
    return true;
  }
  return false;
}

bool RdsGroupEncoder::SelectReceivedGroup(bool oneSlot, int32_t slot) {
  return receivedGroups != nullptr && receivedGroups->Select(oneSlot, slot);
}

void RdsGroupEncoder::BuildPassThrough(uint32_t out[4]) {
  RdsReceivedGroupStore& store = *receivedGroups;
  const uint32_t type = static_cast<uint32_t>(store.selectedType) & 15u;
  const uint32_t version = static_cast<uint32_t>(store.selectedVersion) & 1u;
  const uint32_t blockB =
      (type << 12 | version << 11 | StationBits() | (static_cast<uint32_t>(store.selectedBlockB) & 31u)) & 0xFFFFu;
  // A version-B group carries this station's PI in block C.
  const uint32_t blockC = version == 0 ? static_cast<uint32_t>(store.selectedBlockC) : static_cast<uint32_t>(pi.Get());
  const uint32_t blockD = static_cast<uint32_t>(store.selectedBlockD);
  Emit(out, blockB, blockC, blockD, version == 0 ? kRdsOffsetC : kRdsOffsetCPrime);
  store.selectedType = -1;
}
