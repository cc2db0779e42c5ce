#include "output/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/SampleHook.h"
#include "core/TravoxInstanceConfig.h"
#include "platform/System.h"

namespace output {
namespace {

constexpr float kInputLimit = 4e9f;

bool Usable(float x) { return x >= -kInputLimit && x <= kInputLimit; }

void ReportBadInput() { platform::SetUserMessage("TILT: GOT NAN INPUT.", platform::kUserMessageNanWarning); }

// One first-order section y = x + a s, s = a s + b x (double state).
inline float Pass(double& state, double a, double b, float x) {
  const double t = a * state;
  state = b * static_cast<double>(x) + t;
  return x + static_cast<float>(t);
}

// Runs the filter (channel, sample) over every sample in place; a sample
// out of range becomes 0, is reported and leaves the filter's state alone.
template <typename Filter>
void FilterUsable(int32_t channels, float* samples, uint32_t frames, Filter filter) {
  for (uint32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      float& x = samples[f * channels + c];
      if (!Usable(x)) {
        x = 0.0f;
        ReportBadInput();
        continue;
      }
      x = filter(c, x);
    }
  }
}

void CorrectTilt(Tilt& tilt, int32_t channels, float* samples, uint32_t frames) {
  if (tilt.singleSection) {
    const float a = tilt.a2f;
    const float b = tilt.b2f;
    FilterUsable(channels, samples, frames, [&](int32_t c, float x) {
      const float t = a * tilt.stateF[c];
      const float y = x + t;
      tilt.stateF[c] = b * x + t;
      return y;
    });
    return;
  }
  const bool twice = static_cast<double>(tilt.shape) > 0.99;
  double* a1State = tilt.state;
  double* a2State = tilt.state + 2;
  double* b1State = tilt.state + 4;
  double* b2State = tilt.state + 6;
  FilterUsable(channels, samples, frames, [&](int32_t c, float x) {
    float y = Pass(a1State[c], tilt.a1, tilt.b1, x);
    if (twice) y = Pass(a2State[c], tilt.a1, tilt.b1, y);
    y = Pass(b1State[c], tilt.a2, tilt.b2, y);
    if (twice) y = Pass(b2State[c], tilt.a2, tilt.b2, y);
    return y;
  });
}

}  // namespace

void ProcessOutputStage(TravoxInstanceConfig* config, int32_t channels, Tilt& tilt, float* hookBuffer, float* samples,
                        uint32_t frames) {
  const InstanceSettings& settings = config->settings;
  channels = std::clamp(channels, 1, 2);
  if (settings.switches[kSwitchTilt].load(std::memory_order_relaxed) != 0) {
    const float rc = settings.tiltRc.load(std::memory_order_relaxed);
    if (!(rc == tilt.timeConstant1)) {
      tilt.timeConstant1 = rc;
      tilt.Update();
    }
    CorrectTilt(tilt, channels, samples, frames);
    // A state that has left the finite range would poison every later
    // sample: put it back to rest.
    tilt.GuardState();
  }

  // A level that is not a number silences the output, like a negative one.
  const float level = settings.outputLevel.load(std::memory_order_relaxed);
  const float gain = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  const uint32_t total = frames * static_cast<uint32_t>(channels);
  for (uint32_t i = 0; i < total; ++i) {
    const float y = samples[i] * gain;
    samples[i] = std::isfinite(y) ? y : 0.0f;
  }

  for (uint32_t k = 0; k < frames; k += kHookBlock) {
    const uint32_t n = std::min(kHookBlock, frames - k);
    // One channel's samples go to the hook as they lie.
    const float* feed = samples + k;
    if (channels != 1) {
      for (uint32_t f = 0; f < n; ++f) hookBuffer[f] = samples[(k + f) * channels];
      feed = hookBuffer;
    }
    config->sampleHooks.Process(kHookSlot, feed, n);
  }
}

bool ProcessOutputStageAlike(TravoxInstanceConfig* config, int32_t channels, Tilt& tilt, float* samples,
                             uint32_t frames) {
  if (channels < 1 || channels > 2) return false;
  // Each section's state is a pair (channel 0, channel 1).
  if (channels == 2) {
    for (int k = 0; k < 8; k += 2) {
      if (std::memcmp(&tilt.state[k], &tilt.state[k + 1], sizeof(double)) != 0) return false;
    }
    if (std::memcmp(&tilt.stateF[0], &tilt.stateF[1], sizeof(float)) != 0) return false;
  }
  // The hook's copy is not needed for one channel.
  ProcessOutputStage(config, 1, tilt, nullptr, samples, frames);
  if (channels == 2) {
    for (int k = 0; k < 8; k += 2) tilt.state[k + 1] = tilt.state[k];
    tilt.stateF[1] = tilt.stateF[0];
  }
  return true;
}

void FanOut(const float* samples, int32_t channels, float* interleaved, uint32_t frames) {
  if (channels == 1) {
    std::copy(samples, samples + frames, interleaved);
  } else if (channels == 2) {
    for (uint32_t i = 0; i < frames; ++i) {
      interleaved[2 * i] = samples[i];
      interleaved[2 * i + 1] = samples[i];
    }
  } else {
    for (uint32_t i = 0; i < frames; ++i) {
      for (int32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = samples[i];
    }
  }
}

void SplitPair(const float* interleaved, float* left, float* right, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f) {
    left[f] = interleaved[2 * f];
    right[f] = interleaved[2 * f + 1];
  }
}

}  // namespace output
