#pragma once
// The display feed: the sample hook that the sound-card output calls with
// every block it produces (on the callback thread) and that stores the block
// into its display sample history. It keeps the history alive; the instance
// configuration's hook slots hold the hooks.
//
//     auto history = OldSamples::Create(config.sampleRate, true);
//     config.sampleHooks.Set(3, std::make_shared<InterfaceSampleHook>(history));
#include <memory>

#include "core/SampleHook.h"
#include "dsp/OldSamples.h"

class InterfaceSampleHook : public SampleHook {
 public:
  explicit InterfaceSampleHook(std::shared_ptr<OldSamples> history) : history_(std::move(history)) {}

  // Never locks, waits or allocates (OldSamples::Write).
  void Process(const float* samples, uint32_t count) override;

  const std::shared_ptr<OldSamples>& history() const { return history_; }

 private:
  std::shared_ptr<OldSamples> history_;
};
