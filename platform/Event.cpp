#include "platform/Event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

// With a test clock the waits look at the clock in short real-time slices:
// time moves only when the test moves it, and a slice is short enough that a
// waiter notices within a millisecond or two.
constexpr int64_t kFakeClockSliceNs = 1'000'000;

int64_t MsToNs(int64_t ms) { return std::max<int64_t>(ms, 0) * 1'000'000; }

}  // namespace

Event::Event(const Clock& clock) : clock_(clock), systemClock_(IsSystemClock(clock)) {}

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::Wait(int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (systemClock_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(MsToNs(timeoutMs));
    if (!cv_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
  } else {
    const int64_t deadline = clock_.SteadyNs() + MsToNs(timeoutMs);
    while (!signalled_) {
      if (clock_.SteadyNs() >= deadline) return false;
      cv_.wait_for(lock, std::chrono::nanoseconds(kFakeClockSliceNs));
    }
  }
  signalled_ = false;
  return true;
}

void Event::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

// RtSignal sleeps on the flag's futex, as atomic::wait does, but keeps its
// own waiter count so that the waiting side can have a time-out.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

RtSignal::RtSignal(const Clock& clock) : clock_(clock), systemClock_(IsSystemClock(clock)) {}

void RtSignal::Notify() noexcept {
  // Sequentially consistent against the waiter's count-then-check: either the
  // waiter sees the flag or this side sees the waiter.
  if (flag_.exchange(1) != 0) return;
  if (waiters_.load() > 0) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&flag_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }
}

bool RtSignal::TryTake() noexcept { return flag_.exchange(0, std::memory_order_acquire) != 0; }

void RtSignal::Sleep(int64_t timeoutNs) {
  waiters_.fetch_add(1);
  if (flag_.load() == 0) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
    // Returns at once when the flag is no longer 0; spurious returns are
    // handled by the callers' loops.
    ::syscall(SYS_futex, reinterpret_cast<int*>(&flag_), FUTEX_WAIT_PRIVATE, 0, timeoutNs < 0 ? nullptr : &ts,
              nullptr, 0);
  }
  waiters_.fetch_sub(1);
}

bool RtSignal::Wait(int64_t timeoutMs) {
  const int64_t deadline = clock_.SteadyNs() + MsToNs(timeoutMs);
  for (;;) {
    if (TryTake()) return true;
    const int64_t left = deadline - clock_.SteadyNs();
    if (left <= 0) return false;
    Sleep(systemClock_ ? left : std::min(left, kFakeClockSliceNs));
  }
}

void RtSignal::Wait() {
  while (!TryTake()) Sleep(-1);
}

}  // namespace platform
