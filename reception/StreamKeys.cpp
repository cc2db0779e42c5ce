/*
 * Guards both key texts with one mutex and mirrors their state in atomics, so that the flag and
 * the generation can be read without the lock.
 */
#include "reception/StreamKeys.h"

namespace reception {

std::string StreamKeyTexts::StreamKey() const {
  std::lock_guard lock(mutex_);
  return stream_;
}

std::string StreamKeyTexts::AlternativeKey() const {
  std::lock_guard lock(mutex_);
  return alternative_;
}

bool StreamKeyTexts::AnyKeyText() const {
  std::lock_guard lock(mutex_);
  return !stream_.empty() || !alternative_.empty();
}

void StreamKeyTexts::Set(std::string& slot, const std::string& text) {
  std::lock_guard lock(mutex_);
  slot = text;
  // Derived anew whichever slot was written, so setting the stream key leaves the flag true to the
  // alternative text.
  hasAlternative_.store(!alternative_.empty(), std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

bool StreamKeyTexts::PromoteAlternative(uint64_t expectedGeneration) {
  std::lock_guard lock(mutex_);
  if (alternative_.empty() || generation_.load(std::memory_order_relaxed) != expectedGeneration) return false;
  // After the swap the old stream text sits in the alternative slot, and the clear drops it.
  stream_.swap(alternative_);
  alternative_.clear();
  hasAlternative_.store(false, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

}  // namespace reception
