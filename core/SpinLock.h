#pragma once
// A short-held lock for state that real-time threads share (sound-card
// callback, playout, packet processing). Holders only copy a few records or
// format a short text, so a waiter spins briefly instead of sleeping on a
// mutex that a lower-priority thread might hold for long.
#include <atomic>
#include <thread>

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

}  // namespace Penwick
