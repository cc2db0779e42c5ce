#pragma once
// A short-held lock for state that real-time threads share (sound-card
// callback, playout, packet processing). Holders only copy a few records or
// format a short text, so a waiter spins briefly instead of sleeping on a
// mutex that a lower-priority thread might hold for long.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Penwick {

class SpinLock {
 public:
  void lock() {
    for (int spins = 0; flag_.test_and_set(std::memory_order_acquire); ++spins) {
      if (spins >= 64) {
        std::this_thread::yield();
        spins = 0;
      } else {
        __builtin_ia32_pause();
      }
    }
  }
  bool try_lock() { return !flag_.test_and_set(std::memory_order_acquire); }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// A shared pointer that one thread replaces while others take copies of it.
// The standard library's atomic shared pointer of this toolchain keeps its
// lock in a bit of the pointer, which the thread checker cannot follow; a
// spin lock around the copy is as cheap and plainly correct. The object a
// replaced pointer held is released outside the lock.
template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}

  std::shared_ptr<T> load() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void store(std::shared_ptr<T> next) {
    {
      std::lock_guard guard(lock_);
      value_.swap(next);
    }
  }

 private:
  mutable SpinLock lock_;
  std::shared_ptr<T> value_;
};

}  // namespace Penwick
