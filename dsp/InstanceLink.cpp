/*
 * Copies settings out of the instance configuration with relaxed atomic loads, taking no lock
 * here; every function accepts a null owner.
 */
#include "dsp/InstanceLink.h"

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"

Penwick::Logger* InstanceLogger(TravoxInstanceConfig* owner) {
  return owner != nullptr ? &owner->logger : Penwick::DefaultLogger();
}

ToneSettings ReadToneSettings(const TravoxInstanceConfig* owner) {
  ToneSettings s;
  if (owner == nullptr) return s;
  const InstanceSettings& in = owner->settings;
  // These loads are independent, so a change made meanwhile can leave old and new values mixed in
  // one record.
  s.toneOn = in.switches[kSwitchTestTone].load(std::memory_order_relaxed) != 0;
  s.toneType = in.toneType.load(std::memory_order_relaxed);
  s.toneFrequency = in.toneFrequency.load(std::memory_order_relaxed);
  s.emphasisOn = in.switches[kSwitchEmphasis].load(std::memory_order_relaxed) != 0;
  s.emphasisTimeConstant = in.emphasisTimeConstant.load(std::memory_order_relaxed);
  s.sampleRate = owner->sampleRate;
  return s;
}

float ReadResamplerDelaySetting(const TravoxInstanceConfig* owner) {
  return owner != nullptr ? owner->settings.delay.load(std::memory_order_relaxed) : 1.0f;
}

void PostUserMessage(TravoxInstanceConfig* owner, int32_t kind, const char* text) {
  // Passed as an argument, so braces inside the text are not taken for placeholders.
  if (owner != nullptr) owner->messages.Log(kind, "{}", text);
}
