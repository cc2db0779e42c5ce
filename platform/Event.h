#pragma once
// Wake-ups between threads.
//
// Event: an auto-reset event. Set() wakes one waiter; a Set() with nobody
// waiting stays set until the next wait takes it. Waits are bounded in
// milliseconds of the clock the event was made with, so tests can drive the
// time-outs with a FakeClock instead of sleeping.
//
// RtSignal: the same hand-over for a real-time thread (the sound-card
// callback): Notify() never locks and never allocates.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Clock.h"

namespace platform {

class Event {
 public:
  explicit Event(const Clock& clock = DefaultClock());
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Clears a pending Set() without waiting.
  void Reset();
  // True when the event was set (the set is consumed); false when the time
  // ran out first. A time-out of 0 only looks.
  [[nodiscard]] bool Wait(int64_t timeoutMs);
  // Waits without a time limit; only for waits that another party is bound
  // to end (start-up hand-overs).
  void Wait();

 private:
  const Clock& clock_;
  const bool systemClock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

class RtSignal {
 public:
  explicit RtSignal(const Clock& clock = DefaultClock());
  RtSignal(const RtSignal&) = delete;
  RtSignal& operator=(const RtSignal&) = delete;

  // Real-time safe: one atomic exchange, and a wake-up call only when a
  // waiter sleeps.
  void Notify() noexcept;
  // Takes a pending notification without waiting.
  [[nodiscard]] bool TryTake() noexcept;
  // True when a notification was taken, false after the time-out.
  [[nodiscard]] bool Wait(int64_t timeoutMs);
  void Wait();

 private:
  // Sleeps while the flag is 0, at most timeoutNs (< 0: no limit).
  void Sleep(int64_t timeoutNs);

  const Clock& clock_;
  const bool systemClock_;
  std::atomic<int> flag_{0};
  std::atomic<int> waiters_{0};
};

}  // namespace platform
