#pragma once
// A counting wake-up that hands units of work to one waiting thread and stops
// it: a mutex, a condition variable, a pending count, a waiting flag and a
// cancelled flag. Stopping a thread: clear its running flag, Cancel the
// signals it may wait on, join it. A cancelled signal never blocks again and
// never hands out a count.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WorkSignal {
 public:
  // Adds n units, then wakes every waiter (after the mutex is released).
  void Post(int32_t n) {
    {
      std::lock_guard lock(mutex_);
      count_ += n;
    }
    condition_.notify_all();
  }

  // Adds n units without waking the waiter: it takes them when it next looks
  // or when Wake() comes. The caller owes a Wake() within a bound of its own.
  void Add(int32_t n) {
    std::lock_guard lock(mutex_);
    count_ += n;
  }

  // Wakes a waiter for the units already added.
  void Wake() {
    {
      std::lock_guard lock(mutex_);
      if (!waiting_ || count_ <= 0) return;
    }
    condition_.notify_all();
  }

  // Waits until a unit is pending or the signal is cancelled; takes one unit
  // unless cancelled. The caller checks its own state afterwards.
  void Wait() {
    std::unique_lock lock(mutex_);
    while (count_ <= 0 && !cancelled_) {
      waiting_ = true;
      condition_.wait(lock);
    }
    waiting_ = false;
    if (!cancelled_) --count_;
  }

  // Waits at most the period (seconds) for work; takes every pending unit at
  // once when woken with work or cancelled; a time-out leaves the count alone.
  void WaitFor(double periodSeconds) {
    std::unique_lock lock(mutex_);
    if (count_ > 0) {
      waiting_ = false;
      count_ = 0;
      return;
    }
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(periodSeconds * 1e9));
    while (!cancelled_) {
      waiting_ = true;
      if (condition_.wait_until(lock, std::chrono::steady_clock::now() + period) == std::cv_status::timeout) {
        waiting_ = false;
        return;
      }
      if (count_ > 0) break;
    }
    waiting_ = false;
    count_ = 0;
  }

  // Permanent: wakes a waiter (while holding the mutex) and clears the count.
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (waiting_) condition_.notify_all();
    count_ = 0;
  }

  // Clears the count; a cancelled signal stays cancelled.
  void Reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
  }

  // Inspection (tests).
  int32_t Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  bool Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int32_t count_ = 0;
  bool waiting_ = false;
  bool cancelled_ = false;
};
