#include "core/SampleHook.h"

void SampleHookSlots::Set(int slot, std::shared_ptr<SampleHook> hook) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard lock(installing_);
  live_[slot].Replace(hook.get(), [this] {
    if (insideSet != nullptr) insideSet(insideSetContext);
  });
  // No call of the old hook is under way: it may go (after the lock, where
  // this was its last reference and its destructor takes long).
  owned_[slot].swap(hook);
}

std::shared_ptr<SampleHook> SampleHookSlots::Get(int slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  std::lock_guard lock(installing_);
  return owned_[slot];
}
