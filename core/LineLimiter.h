#pragma once
// The logger's limit per kind of line. Anyone who can send a datagram or a
// request can make the decoder log a line, and a line per datagram at a
// thousand datagrams a second would fill the disk within a day. So every kind
// of line (one log call in the code, or for a text formatted elsewhere one
// shape of text) goes out in full only for the first few lines of a flood;
// the rest are counted, and the worker writes one summary line per interval
// with their number and the last of them, and a last one when the flood is
// over (no line of the kind for a while) or the logger stops. After a quiet
// spell the kind starts again with lines in full.
//
// Admit() runs on the thread that logs, possibly a real-time one: it takes no
// lock, never waits and never allocates (a fixed table of kinds; a kind that
// finds no room shares one last entry with the others that found none).
// Sweep() runs on the logger's worker only.
#include <atomic>
#include <cstdint>

#include "core/Logger.h"

namespace Penwick {

class LineLimiter {
 public:
  static constexpr int kSlots = 512;
  static constexpr int kProbes = 32;

  explicit LineLimiter(const LineLimits& limits = DefaultLineLimits());
  LineLimiter(const LineLimiter&) = delete;
  LineLimiter& operator=(const LineLimiter&) = delete;

  // Before any line is admitted (the worker may be sweeping meanwhile).
  void SetLimits(const LineLimits& limits);
  LineLimits limits() const {
    return {linesInFull_.load(std::memory_order_relaxed), summaryTicks_.load(std::memory_order_relaxed),
            quietTicks_.load(std::memory_order_relaxed)};
  }

  // The kind of a line: its log call (the format's address) and level, or,
  // for a text formatted elsewhere and passed as "{}", the text's shape.
  static uint64_t KindOf(std::string_view format, const LogMessage& message);

  // True when the line goes out in full; false when it is counted instead
  // (and kept as the kind's latest, for its summary).
  bool Admit(uint64_t kind, const LogMessage& message);

  // Hands the summary lines due at `now` (100 ns ticks) to `emit`, in slot
  // order. With `final` (the logger stops) every count not yet told is told.
  template <typename Emit>
  void Sweep(int64_t now, bool final, Emit&& emit) {
    for (Slot& slot : slots_) {
      if (slot.kind.load(std::memory_order_acquire) == 0) continue;
      LogMessage summary;
      if (SweepSlot(slot, now, final, summary)) emit(static_cast<const LogMessage&>(summary));
    }
  }

 private:
  struct Slot {
    std::atomic<uint64_t> kind{0};  // 0: free
    // High 16 bits: lines the flood may still write in full; low 48 bits:
    // lines left out since the last summary. One word, so that taking a line
    // and counting one are a single step for any number of threads.
    std::atomic<uint64_t> word{0};
    std::atomic<int64_t> lastTicks{0};  // stamp of the kind's last line
    std::atomic_flag textBusy = ATOMIC_FLAG_INIT;
    LogMessage last;  // the latest line left out (under textBusy)
    // The worker's own.
    uint64_t toldInFlood = 0;  // left out and already told in this flood
    int64_t summaryDue = 0;    // 0: no summary pending
    int64_t countedSince = 0;  // start of the interval the next summary covers
  };
  static constexpr int kBudgetShift = 48;
  static constexpr uint64_t kCountMask = (uint64_t{1} << kBudgetShift) - 1;

  Slot* Find(uint64_t kind);
  uint64_t FullBudget() const { return uint64_t{linesInFull_.load(std::memory_order_relaxed)} << kBudgetShift; }
  // Builds the summary due for a slot, if any; true when there is one.
  bool SweepSlot(Slot& slot, int64_t now, bool final, LogMessage& summary);

  std::atomic<uint32_t> linesInFull_{0};
  std::atomic<int64_t> summaryTicks_{0};
  std::atomic<int64_t> quietTicks_{0};
  Slot slots_[kSlots + 1];  // the last one: kinds that found no room
};

}  // namespace Penwick
