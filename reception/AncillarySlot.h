#pragma once
// The decoder controller's slot for the stream's ancillary data: the
// auxiliary block that a reset packet may carry behind its stream header.
// The receiver hands each block on from the packet-processing thread as
// (value, bytes, count, context), the value being the packet's time stamp;
// the parameter tree fills the slot to show the last block, and empties it
// (null function) before it goes.
//
// Threads: a delivery and a change of the slot exclude each other, so once
// Set returns no delivery calls the function it replaced (a delivery under
// way finishes first).
#include <cstdint>
#include <mutex>

namespace reception {

class AncillarySlot {
 public:
  using Callback = void (*)(int64_t value, const uint8_t* data, int32_t length, void* context);

  void Set(Callback fn, void* context) {
    std::lock_guard lock(mutex_);
    fn_ = fn;
    context_ = context;
  }
  // Calls the function when there is one.
  void Deliver(int64_t value, const uint8_t* data, int32_t length) {
    std::lock_guard lock(mutex_);
    if (fn_ != nullptr) fn_(value, data, length, context_);
  }

 private:
  std::mutex mutex_;
  Callback fn_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace reception
