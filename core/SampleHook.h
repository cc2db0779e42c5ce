#pragma once
// A display feed: takes blocks of mono samples from a real-time thread (the
// sound-card output stage, the MPX output buffer's reader). An implementation
// must not lock, wait or allocate in Process.
//
// The instance's hooks (SampleHookSlots), one per slot, are called through
// by the real-time threads without a lock and without copying a shared
// pointer: installing a hook while a card plays neither makes the card's
// thread wait for the installing thread nor destroys the old hook under a
// call of it (core/PublishedPointer.h).
//
//     config.sampleHooks.Set(3, std::make_shared<InterfaceSampleHook>(history));   // any thread
//     config.sampleHooks.Process(3, samples, count);                               // the card's
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/PublishedPointer.h"

class SampleHook {
 public:
  virtual ~SampleHook() = default;
  virtual void Process(const float* samples, uint32_t count) = 0;
};

class SampleHookSlots {
 public:
  static constexpr int kSlots = 6;

  SampleHookSlots() = default;
  SampleHookSlots(const SampleHookSlots&) = delete;
  SampleHookSlots& operator=(const SampleHookSlots&) = delete;

  // Any thread but the callers': the slot's hook from now on (null: none).
  // Returns once no call of the one before can be under way; that one is
  // let go here, unless held elsewhere.
  void Set(int slot, std::shared_ptr<SampleHook> hook);
  // A shared reference to the slot's hook (null: none), for a thread that
  // keeps it a while (a display waiting for its samples). Not for a
  // real-time thread: it takes the installing threads' lock.
  std::shared_ptr<SampleHook> Get(int slot) const;
  // Real-time threads: hands the block to the slot's hook, where one is
  // installed. Never waits, never allocates.
  void Process(int slot, const float* samples, uint32_t count) const {
    if (slot < 0 || slot >= kSlots) return;
    live_[slot].Call([&](SampleHook& hook) { hook.Process(samples, count); });
  }

  // Tests: called inside Set on the installing thread, the new hook out and
  // the callers of the old one not yet waited for (a test holds it there).
  void (*insideSet)(void*) = nullptr;
  void* insideSetContext = nullptr;

 private:
  mutable std::mutex installing_;     // the installing threads' (and Get's)
  std::shared_ptr<SampleHook> owned_[kSlots];  // under installing_
  PublishedPointer<SampleHook> live_[kSlots];
};
