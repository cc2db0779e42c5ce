#pragma once
// A display feed: takes blocks of mono samples from a real-time thread (the
// sound-card output stage, the MPX output buffer's reader). An implementation
// must not lock, wait or allocate in Process; callers hold a shared reference
// to the hook for the duration of each call, so replacing the instance
// configuration's hook elsewhere cannot destroy it meanwhile.
#include <cstdint>

class SampleHook {
 public:
  virtual ~SampleHook() = default;
  virtual void Process(const float* samples, uint32_t count) = 0;
};
