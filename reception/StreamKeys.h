#pragma once
// The stream-protection key texts and switch, shared between the control side
// (settings, the key buttons) and the packet-processing thread.
//
// Every newly set key goes into the alternative slot; the packet check
// promotes it to the stream key when a packet passes with it. Each change bumps
// a generation counter, so the decryptor reloads its ciphers at the next
// packet instead of waiting for a promotion. Reads on the packet path take the
// mutex briefly and never allocate.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace reception {

class StreamKeyTexts {
 public:
  void SetStreamKey(const std::string& text) { Set(stream_, text); }
  void SetAlternativeKey(const std::string& text) { Set(alternative_, text); }
  std::string StreamKey() const;
  std::string AlternativeKey() const;

  // The user's "Password protect stream" switch AND a key text present.
  void SetProtectionActive(bool on) { protectionActive_.store(on, std::memory_order_relaxed); }
  bool ProtectionActive() const { return protectionActive_.load(std::memory_order_relaxed); }
  // Whether either text is set (the settings apply needs it for the switch).
  bool AnyKeyText() const;

  bool HasAlternativeKey() const { return hasAlternative_.load(std::memory_order_acquire); }
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Calls f(streamText, alternativeText) under the lock and returns the
  // generation those texts belong to.
  template <typename F>
  uint64_t Read(F&& f) const {
    std::lock_guard lock(mutex_);
    f(stream_, alternative_);
    return generation_.load(std::memory_order_relaxed);
  }

  // The alternative text becomes the stream text and the alternative slot is
  // emptied, as one step. False when there is no alternative text, or when the
  // texts changed since the given generation (the packet passed with a key
  // that is no longer the one set).
  bool PromoteAlternative(uint64_t expectedGeneration);

 private:
  void Set(std::string& slot, const std::string& text);

  mutable std::mutex mutex_;
  std::string stream_;
  std::string alternative_;
  std::atomic<bool> hasAlternative_{false};
  std::atomic<bool> protectionActive_{false};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace reception
