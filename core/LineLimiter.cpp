/*
 * Holds back floods of similar log lines: the first few of a kind pass, the rest are counted and
 * later told of in a summary line. KindOf reduces a line to a 64-bit kind, Admit finds that kind's
 * slot and spends its budget or raises its count, and SweepSlot turns the counts into summaries
 * and restores the budget after a quiet spell. Budget and count share one atomic word, so a
 * producer and a sweep can change them together without a lock.
 */
#include "core/LineLimiter.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "core/TextShape.h"
#include "platform/Clock.h"

namespace Penwick {

LineLimits DefaultLineLimits() { return LineLimits{10, 60 * platform::kTicksPerSecond, 10 * platform::kTicksPerSecond}; }

namespace {

constexpr uint64_t kShapeKind = uint64_t{1} << 63;
constexpr uint64_t kOverflowKind = ~uint64_t{0};

// The text of a line without its newline.
std::string_view LineText(const LogMessage& message) {
  std::string_view text(message.text);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

}  // namespace

LineLimiter::LineLimiter(const LineLimits& limits) { SetLimits(limits); }

// Every slot, the overflow one included, gets a full budget again, and lines counted but not yet
// summarised are forgotten. A linesInFull of 70000 is cut to 65535.
void LineLimiter::SetLimits(const LineLimits& limits) {
  linesInFull_.store(std::min<uint32_t>(limits.linesInFull, 0xFFFF), std::memory_order_relaxed);
  summaryTicks_.store(limits.summaryTicks, std::memory_order_relaxed);
  quietTicks_.store(limits.quietTicks, std::memory_order_relaxed);
  for (Slot& slot : slots_) slot.word.store(FullBudget(), std::memory_order_relaxed);
  slots_[kSlots].kind.store(kOverflowKind, std::memory_order_release);
}

uint64_t LineLimiter::KindOf(std::string_view format, const LogMessage& message) {
  const uint64_t level = static_cast<uint64_t>(message.level) & 15;
  // A bare "{}" format says nothing about the line, so the shape of the text decides here. The top
  // bit keeps these kinds apart from those made from a format string's address, which have it
  // cleared.
  if (format == "{}") return (TextShapeHash(message.text, kLogTextSize) ^ level) | kShapeKind;
  const uint64_t site = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(format.data()));
  return ((site << 4) | level) & ~kShapeKind;
}

LineLimiter::Slot* LineLimiter::Find(uint64_t kind) {
  // 0 marks a free slot, so no kind may be 0.
  if (kind == 0) kind = 1;
  uint64_t i = (kind * 0x9E3779B97F4A7C15ull) >> (64 - 9);
  static_assert(kSlots == 512, "the hash takes 9 bits");
  for (int probe = 0; probe < kProbes; ++probe, i = (i + 1) & (kSlots - 1)) {
    Slot& slot = slots_[i];
    uint64_t held = slot.kind.load(std::memory_order_acquire);
    if (held == kind) return &slot;
    if (held == 0) {
      if (slot.kind.compare_exchange_strong(held, kind, std::memory_order_acq_rel)) return &slot;
      if (held == kind) return &slot;
    }
  }
  // The probed slots all belong to other kinds: this one shares the last slot, and its budget,
  // with the other kinds that found no room.
  return &slots_[kSlots];
}

bool LineLimiter::Admit(uint64_t kind, const LogMessage& message) {
  Slot* slot = Find(kind);
  slot->lastTicks.store(message.time, std::memory_order_relaxed);
  uint64_t word = slot->word.load(std::memory_order_relaxed);
  for (;;) {
    const bool inFull = (word >> kBudgetShift) != 0;
    uint64_t next = word;
    if (inFull) {
      next -= uint64_t{1} << kBudgetShift;
    } else if ((word & kCountMask) != kCountMask) {
      // At its maximum the count stays put; one more would carry into the budget bits above it and
      // let lines through again.
      ++next;
    }
    if (slot->word.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      if (inFull) return true;
      break;
    }
  }
  // The latest line left out stands for the others in the summary; a thread
  // that finds another one copying in leaves it to that one.
  if (!slot->textBusy.test_and_set(std::memory_order_acquire)) {
    slot->last = message;
    slot->textBusy.clear(std::memory_order_release);
  }
  return false;
}

bool LineLimiter::SweepSlot(Slot& slot, int64_t now, bool final, LogMessage& summary) {
  const uint64_t word = slot.word.load(std::memory_order_acquire);
  const uint64_t left = word & kCountMask;
  if (word == FullBudget() && slot.toldInFlood == 0) {
    slot.summaryDue = 0;
    return false;
  }
  const int64_t quiet = now - slot.lastTicks.load(std::memory_order_relaxed);
  const bool over = final || quiet >= quietTicks_.load(std::memory_order_relaxed);
  if (!over) {
    if (left == 0) return false;
    // The first sweep that finds left-out lines only starts the clock; the summary follows
    // summaryTicks_ later, unless the flood ends before that.
    if (slot.summaryDue == 0) {
      slot.summaryDue = now + summaryTicks_.load(std::memory_order_relaxed);
      slot.countedSince = now;
      return false;
    }
    if (now < slot.summaryDue) return false;
  }

  // The latest line left out; a producer copying it in holds it only for the
  // copy.
  while (slot.textBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  const LogMessage last = slot.last;
  slot.textBusy.clear(std::memory_order_release);
  summary = LogMessage(last.level >= kLogDebug && last.level <= kLogCritical ? last.level : kLogInfo, now);
  const std::string_view text = LineText(last);
  const auto seconds = [](int64_t ticks) { return ticks / platform::kTicksPerSecond; };

  if (over) {
    // Everything counted goes with this line; the kind starts afresh.
    const uint64_t taken = slot.word.exchange(FullBudget(), std::memory_order_acq_rel) & kCountMask;
    // With 100 told in earlier summaries and 7 taken now, the line says 107 in all, 7 since the
    // last count. The exchange also takes lines counted after word was loaded, so they are not
    // lost.
    const uint64_t total = slot.toldInFlood + taken;
    slot.toldInFlood = 0;
    slot.summaryDue = 0;
    if (total == 0) return false;
    const auto r = final ? fmt::format_to_n(summary.text, kLogFormatLimit,
                                            "{} lines like this left out in all, {} since the last count: {}", total,
                                            taken, text)
                         : fmt::format_to_n(summary.text, kLogFormatLimit,
                                            "{} lines like this left out in all, {} since the last count; none for "
                                            "{} s now: {}",
                                            total, taken, seconds(quiet), text);
    summary.FinishText(r.size);
    return true;
  }
  // Only what was counted so far goes: the producers go on counting.
  slot.word.fetch_sub(left, std::memory_order_acq_rel);
  // If left is 40 and 3 more lines were counted meanwhile, the subtraction leaves those 3 for the
  // next summary.
  slot.toldInFlood += left;
  const auto r = fmt::format_to_n(summary.text, kLogFormatLimit, "{} more lines like this left out in the last {} s: {}",
                                  left, seconds(now - slot.countedSince), text);
  summary.FinishText(r.size);
  slot.countedSince = now;
  slot.summaryDue = now + summaryTicks_.load(std::memory_order_relaxed);
  return true;
}

}  // namespace Penwick
