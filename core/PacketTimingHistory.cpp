/*
 * Keeps a ring of block-long slots whose newest end moves forward as positions arrive, and files
 * each packet's margin against the read position into the slot it falls in. SlotFor and
 * MarkSilencePlayed take the lock and go through SlotForHeld, which finds the slot, rejects the
 * position or advances the ring.
 */
#include "core/PacketTimingHistory.h"

#include <algorithm>
#include <mutex>

PacketTimingHistory::PacketTimingHistory(int32_t sampleRate, int32_t blockLength_)
    : blockLength(blockLength_), window(sampleRate * 30), slotLength(blockLength_) {}

int PacketTimingHistory::SlotFor(uint64_t position) {
  std::lock_guard advance(advance_);
  return SlotForHeld(position);
}

void PacketTimingHistory::MarkSilencePlayed(uint64_t position) {
  // One hold of the lock covers lookup and mark, so the ring cannot advance and reuse the slot
  // between them.
  std::lock_guard advance(advance_);
  const int slot = SlotForHeld(position);
  if (slot >= 0 && !slots[slot].played.load(std::memory_order_relaxed)) {
    slots[slot].played.store(true, std::memory_order_relaxed);
    changed.store(true, std::memory_order_release);
  }
}

int PacketTimingHistory::SlotForHeld(uint64_t position) {
  if (insideAdvance != nullptr) insideAdvance(insideAdvanceContext);
  const uint32_t p = static_cast<uint32_t>(position);
  const uint32_t end = static_cast<uint32_t>(newestEnd.load(std::memory_order_acquire));
  const uint32_t d = p - end;
  const uint32_t length = static_cast<uint32_t>(slotLength);
  const int32_t h = head.load(std::memory_order_relaxed);
  // True when the position lies 1 to window behind the end, wrap included. A slot includes its end
  // but not its start: with length 192 and end 1920, position 1729 is in the newest slot, 1728 in
  // the one before.
  if (d > UINT32_MAX - static_cast<uint32_t>(window)) {
    const uint32_t back = (end - p) / length;
    if (back < static_cast<uint32_t>(kSlots)) return static_cast<int>((h - static_cast<int32_t>(back)) & (kSlots - 1));
    return -1;
  }
  // Rounded up to whole slots: with that end, 2000 gives d = 80, n = 1 and a new end of 2112,
  // while 1920 itself gives n = 0 and the current head.
  const uint64_t n = (static_cast<uint64_t>(d) + length - 1) / length;
  newestEnd.store(static_cast<uint32_t>(end + static_cast<uint32_t>(n * length)), std::memory_order_release);
  const int k = static_cast<int>(std::min<uint64_t>(n, kSlots));
  for (int i = 1; i <= k; ++i) {
    TimingSlot& slot = slots[(h + i) & (kSlots - 1)];
    // The minimums keep their old values; a false flag makes Fold overwrite them with the next
    // margin.
    slot.hasReset.store(false, std::memory_order_relaxed);
    slot.hasNormal.store(false, std::memory_order_relaxed);
    slot.hasRecovery.store(false, std::memory_order_relaxed);
    slot.played.store(false, std::memory_order_relaxed);
    slot.redundancyPackets.store(0, std::memory_order_relaxed);
  }
  const int32_t newHead = (h + k) & (kSlots - 1);
  head.store(newHead, std::memory_order_release);
  changed.store(true, std::memory_order_release);
  return newHead;
}

namespace {
void Fold(std::atomic<bool>& has, std::atomic<int32_t>& minimum, int32_t margin) {
  if (!has.load(std::memory_order_relaxed)) {
    minimum.store(margin, std::memory_order_relaxed);
    has.store(true, std::memory_order_relaxed);
  } else if (margin < minimum.load(std::memory_order_relaxed)) {
    minimum.store(margin, std::memory_order_relaxed);
  }
}
}  // namespace

void PacketTimingHistory::RecordPacket(uint64_t position, bool recovered, bool reset) {
  const int i = SlotFor(position);
  if (i >= 0) {
    // The subtraction wraps: position 100 with read position 4294967196 gives 200.
    const int32_t margin = static_cast<int32_t>(static_cast<uint32_t>(position) -
                                                static_cast<uint32_t>(readPosition.load(std::memory_order_acquire)));
    TimingSlot& slot = slots[i];
    if (!recovered) {
      Fold(slot.hasNormal, slot.minNormalMargin, margin);
    } else {
      Fold(slot.hasRecovery, slot.minRecoveryMargin, margin);
    }
    if (reset) Fold(slot.hasReset, slot.minResetMargin, margin);
    changed.store(true, std::memory_order_release);
  }
  // Also reached by a packet too old for a slot.
  SetStreamState(1);
  SetOutputState(1);
}
