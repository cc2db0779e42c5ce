#pragma once
// Test support: a sound-card provider that calls the bound sample callback
// only when the test says so, with the input the test gives, so that outputs,
// players and monitoring can be checked sample by sample.
//
//     ScriptedSoundcard card(1, 192000);          // channels, rate
//     MyOutput output(&card, config);             // binds its callback
//     card.MarkOpened();                          // next buffer is the first one
//     std::vector<float> out = card.Pump(4096);   // one buffer of 4096 frames
//     card.MarkHiccup();                          // next buffer follows a hiccup
//     out = card.Pump(1024, input);               // with interleaved input
//
// Pump stamps the callback time from the provider's clock (pass a FakeClock
// to control it) and clears the two flags after the callback, like a real
// stream.
#include <cstdint>
#include <vector>

#include "output/AudioCallbackProvider.h"

namespace testsupport {

class ScriptedSoundcard final : public AudioCallbackProvider {
 public:
  ScriptedSoundcard(int32_t channelCount, uint32_t sampleRate, bool hasInput = false, bool hasOutput = true,
                    const platform::Clock& clock = platform::DefaultClock())
      : AudioCallbackProvider(channelCount, sampleRate, clock), hasInput_(hasInput), hasOutput_(hasOutput) {}

  void MarkOpened() { MarkFirstCallback(); }
  void MarkHiccup() { AudioCallbackProvider::MarkHiccup(); }
  // The next buffer follows a gap the card's host counted these frames of.
  void MarkSkipped(uint32_t frames) { AudioCallbackProvider::MarkSkipped(frames); }

  // One buffer. The input is interleaved (frames x channels; shorter input is
  // padded with zeros); the output comes back interleaved, or empty for a
  // provider without output.
  std::vector<float> Pump(unsigned long frames, const std::vector<float>& input = {}) {
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channelCount());
    std::vector<float> in;
    if (hasInput_) {
      in = input;
      in.resize(n, 0.0f);
    }
    std::vector<float> out(hasOutput_ ? n : 0, 0.0f);
    Invoke(hasInput_ ? in.data() : nullptr, hasOutput_ ? out.data() : nullptr, frames);
    ++callbacks_;
    return out;
  }
  // Without copies: the caller's buffers (either may be null).
  void Pump(const float* input, float* output, unsigned long frames) {
    Invoke(input, output, frames);
    ++callbacks_;
  }

  // One buffer of two channels as a host that keeps them apart plays it
  // (the JACK host): the callback may write the channels' buffers itself,
  // else its interleaved output is taken apart into them.
  void PumpApart(float* interleaved, float* left, float* right, unsigned long frames) {
    float* const channels[2] = {left, right};
    apart_ = channels;
    filled_ = false;
    Invoke(nullptr, interleaved, frames);
    apart_ = nullptr;
    if (!filled_) {
      for (unsigned long f = 0; f < frames; ++f) {
        left[f] = interleaved[2 * f];
        right[f] = interleaved[2 * f + 1];
      }
    }
    ++callbacks_;
  }
  float* const* ChannelBuffers() const override { return apart_; }
  void ChannelsFilled() override { filled_ = true; }
  // Whether the last PumpApart's callback wrote the channels itself.
  bool ChannelsWereFilled() const { return filled_; }

  uint64_t Callbacks() const { return callbacks_; }

 private:
  const bool hasInput_;
  const bool hasOutput_;
  uint64_t callbacks_ = 0;
  float* const* apart_ = nullptr;
  bool filled_ = false;
};

}  // namespace testsupport
