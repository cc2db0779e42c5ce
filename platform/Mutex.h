#pragma once
// Mutexes with bounded waits. A wait that times out never goes on to touch
// the state the mutex guards: the caller gives up the operation and logs it.
//
// TimedMutex and RecursiveTimedMutex have the interface of std::timed_mutex
// and std::recursive_timed_mutex (they work with std::unique_lock and
// std::lock_guard). They are built on std::mutex and a condition variable so
// that their waits use the monotonic clock and ThreadSanitizer sees them:
// the C library's timed lock on the monotonic clock is invisible to it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// One design for both: the recursive form also lets its owner in again.
template <bool Recursive>
class BasicTimedMutex {
 public:
  BasicTimedMutex() = default;
  BasicTimedMutex(const BasicTimedMutex&) = delete;
  BasicTimedMutex& operator=(const BasicTimedMutex&) = delete;

  void lock() {
    std::unique_lock g(state_);
    free_.wait(g, [this] { return Available(); });
    Take();
  }
  bool try_lock() {
    std::lock_guard g(state_);
    if (!Available()) return false;
    Take();
    return true;
  }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_until(std::chrono::steady_clock::now() + timeout);
  }
  template <typename C, typename D>
  bool try_lock_until(const std::chrono::time_point<C, D>& deadline) {
    std::unique_lock g(state_);
    if (!free_.wait_until(g, deadline, [this] { return Available(); })) return false;
    Take();
    return true;
  }
  void unlock() {
    {
      std::lock_guard g(state_);
      if (--depth_ > 0) return;
      owner_ = std::thread::id();
    }
    free_.notify_one();
  }
  // The owner lets go of every level it holds at once (the recursive form
  // may hold several) and gets the count, with which Resume takes it again,
  // waiting as long as it takes.
  unsigned Suspend() {
    unsigned depth = 0;
    {
      std::lock_guard g(state_);
      depth = std::exchange(depth_, 0u);
      owner_ = std::thread::id();
    }
    free_.notify_one();
    return depth;
  }
  void Resume(unsigned depth) {
    if (depth == 0) return;
    std::unique_lock g(state_);
    free_.wait(g, [this] { return depth_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = depth;
  }

 private:
  bool Available() const {
    if constexpr (Recursive) {
      return depth_ == 0 || owner_ == std::this_thread::get_id();
    } else {
      return depth_ == 0;
    }
  }
  void Take() {
    owner_ = std::this_thread::get_id();
    ++depth_;
  }

  std::mutex state_;
  std::condition_variable free_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

using TimedMutex = BasicTimedMutex<false>;
using RecursiveTimedMutex = BasicTimedMutex<true>;

// Shared by any number of readers or held by one writer, whose wait is
// bounded (the interface of std::shared_timed_mutex, for std::shared_lock
// and std::unique_lock). Readers are not held back by a waiting writer, so a
// writer may have to wait for a moment without readers. A thread never takes
// it twice.
class SharedTimedMutex {
 public:
  SharedTimedMutex() = default;
  SharedTimedMutex(const SharedTimedMutex&) = delete;
  SharedTimedMutex& operator=(const SharedTimedMutex&) = delete;

  void lock_shared() {
    std::unique_lock g(state_);
    free_.wait(g, [this] { return !writer_; });
    ++readers_;
  }
  void unlock_shared() {
    {
      std::lock_guard g(state_);
      if (--readers_ > 0) return;
    }
    free_.notify_all();
  }
  void lock() {
    std::unique_lock g(state_);
    free_.wait(g, [this] { return !writer_ && readers_ == 0; });
    writer_ = true;
  }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_until(std::chrono::steady_clock::now() + timeout);
  }
  template <typename C, typename D>
  bool try_lock_until(const std::chrono::time_point<C, D>& deadline) {
    std::unique_lock g(state_);
    if (!free_.wait_until(g, deadline, [this] { return !writer_ && readers_ == 0; })) return false;
    writer_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard g(state_);
      writer_ = false;
    }
    free_.notify_all();
  }

 private:
  std::mutex state_;
  std::condition_variable free_;
  unsigned readers_ = 0;
  bool writer_ = false;
};

// Tries to lock for at most timeoutMs; the lock owns the mutex only when the
// wait succeeded (check owns_lock()).
template <typename M>
[[nodiscard]] std::unique_lock<M> LockFor(M& mutex, int64_t timeoutMs) {
  return std::unique_lock<M>(mutex, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
}

// Runs fn while holding the mutex. When the mutex cannot be had within the
// time-out, fn does not run and the result is false, so the guarded state is
// never reached without the lock.
template <typename M, typename Fn>
[[nodiscard]] bool WithLock(M& mutex, int64_t timeoutMs, Fn&& fn) {
  std::unique_lock<M> lock = LockFor(mutex, timeoutMs);
  if (!lock.owns_lock()) return false;
  std::forward<Fn>(fn)();
  return true;
}

}  // namespace platform
