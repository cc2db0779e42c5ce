/*
 * Forwards sample blocks to the history, clamping counts that int32_t cannot hold.
 */
#include "dsp/InterfaceSampleHook.h"

#include <algorithm>
#include <cstdint>

void InterfaceSampleHook::Process(const float* samples, uint32_t count) {
  if (!history_) return;
  history_->Write(samples, static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX)));
}
