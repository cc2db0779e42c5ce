#pragma once
// How the stream has been arriving during the last 1024 blocks: for every
// block-long stretch of stream positions, how early its packets came
// (separately for normal, recovered and reset packets), how many redundancy
// packets arrived for it and whether the output played it. Beside the slots
// it carries the two state numbers that the tray icon and the web interface
// show.
//
// The same record is known to other parts of the program as the reception
// history or the playout history: `SlotFor` is their SlotForTime, a slot's
// has-flags are "key frame / packet / recovered packet received", `played` is
// "silence played / marked" and `redundancyPackets` the recovery count.
//
// Positions are stream sample positions taken modulo 2^32.
//
// The ring's advance (the newest end, the slots it clears, the head) is one
// step under a short lock that the packet threads take for every packet.
// The output's sound-card thread, which must never wait for them (on a
// processor they share, a packet thread held inside the advance would not
// get to finish it while the card's thread spins), takes no part in it: its
// dropout marks reach the history through the card's events
// (core/CardEvents.h), whose drainer sets them.
#include <atomic>
#include <cstdint>

#include "core/SpinLock.h"
#include "platform/Event.h"

struct TimingSlot {
  std::atomic<bool> hasReset{false};
  std::atomic<int32_t> minResetMargin{0};
  std::atomic<bool> hasNormal{false};
  std::atomic<int32_t> minNormalMargin{0};
  std::atomic<bool> hasRecovery{false};
  std::atomic<int32_t> minRecoveryMargin{0};
  std::atomic<bool> played{false};
  std::atomic<int32_t> redundancyPackets{0};
};

class PacketTimingHistory {
 public:
  static constexpr int kSlots = 1024;

  PacketTimingHistory(int32_t sampleRate, int32_t blockLength);
  PacketTimingHistory(const PacketTimingHistory&) = delete;
  PacketTimingHistory& operator=(const PacketTimingHistory&) = delete;

  // The slot that holds the position, or -1 when the position is older than
  // the oldest slot. A position beyond the newest slot (or more than the
  // window behind it, which counts as a jump) first advances the ring and
  // clears the slots it enters.
  int SlotFor(uint64_t position);

  // Files one received packet: its margin (position minus the read position,
  // signed on 32 bits) into the slot's groups; sets both state numbers to 1.
  void RecordPacket(uint64_t position, bool recovered, bool reset);

  // The slot that holds the position is marked played as silence (the
  // output played the pilot there). Not on the card's thread: its marks
  // come through its events.
  void MarkSilencePlayed(uint64_t position);

  // The output's read position, stored by the MPX output buffer.
  std::atomic<uint64_t> readPosition{0};
  // End position of the newest slot (upper half always zero).
  std::atomic<uint64_t> newestEnd{0};
  // Set by every writer that changes a slot; readers take and clear it.
  std::atomic<bool> changed{false};
  // 0 at start, 1 packets arrive, 2 no packets (watchdog).
  std::atomic<int32_t> streamState{0};
  // 0 at start, 1 for every recorded packet, 2 set by the output buffer.
  std::atomic<int32_t> outputState{0};
  // The two set through these: a new value notifies stateChanged, on which
  // the tray waits (real-time safe: a wake-up call only when it changed and
  // the tray sleeps).
  void SetStreamState(int32_t state) noexcept {
    if (streamState.exchange(state, std::memory_order_relaxed) != state) stateChanged.Notify();
  }
  void SetOutputState(int32_t state) noexcept {
    if (outputState.exchange(state, std::memory_order_relaxed) != state) stateChanged.Notify();
  }
  // Also notified where the decoder is switched on or off, and to end the
  // tray's wait.
  platform::RtSignal stateChanged;
  // Share of the backup player's measuring window that was silent.
  std::atomic<float> measuredLoss{0.0f};
  const int32_t blockLength;
  TimingSlot slots[kSlots];
  // Index of the newest slot.
  std::atomic<int32_t> head{0};
  const int32_t window;      // 30 seconds of positions
  const int32_t slotLength;  // positions per slot (the block length)

  // Tests: called inside the advance, with it held (a test holds a packet
  // thread there).
  void (*insideAdvance)(void*) = nullptr;
  void* insideAdvanceContext = nullptr;

 private:
  // With the advance held.
  int SlotForHeld(uint64_t position);
  Penwick::SpinLock advance_;  // the advance (newestEnd, cleared slots, head) is one step
};
