#pragma once
// One sample of the MPX output buffer's ring (output/MpxOutputBuffer.h),
// shared by the writer and the reader: every field read and written
// atomically, relaxed. The time stamp is kept plus one, so that a slot of
// zeros holds no stream sample: the ring lies in zero pages, committed when
// they are had, and emptying it all writes zeros over them in one call.
#include <atomic>
#include <cstdint>

#include "output/RingPositions.h"

namespace output {

class RingSlot {
 public:
  float Sample() const { return Load(sample_); }
  void SetSample(float v) { Store(sample_, v); }
  float Phase() const { return Load(phase_); }
  void SetPhase(float v) { Store(phase_, v); }
  uint64_t Timestamp() const {
    const uint64_t stamp = Load(stamp_);
    return stamp == 0 ? kNoStamp : stamp - 1;
  }
  void SetTimestamp(uint64_t t) { Store(stamp_, t == kNoStamp ? 0 : t + 1); }
  // The writer's copy: whether the slot holds a sample, and a slot filled
  // at once with a stamp that is never kNoStamp (low 32 bits).
  bool Filled() const { return Load(stamp_) != 0; }
  void Fill(float sample, float phase, uint32_t stamp) {
    Store(sample_, sample);
    Store(phase_, phase);
    Store(stamp_, uint64_t{stamp} + 1);
  }

 private:
  template <typename T>
  static T Load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
  }
  template <typename T>
  static void Store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
  }
  alignas(8) float sample_;
  float phase_;
  uint64_t stamp_;
};
static_assert(sizeof(RingSlot) == 16);

}  // namespace output
