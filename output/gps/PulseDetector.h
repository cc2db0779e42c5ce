#pragma once
// Finds the rising edge of the GPS receiver's one-pulse-per-second signal on
// a sound-card input channel, to a fraction of a sample.
//
// Per input frame the detector keeps the last 32 samples and a peak level
// that decays by 1 - 1/rate per frame (about 1/e per second). A pulse is the
// first frame whose sample 15 frames back is positive and above half the
// peak (peak at least 0.001), at most once per half second after a found
// pulse (at once after a made-up one). Its position is where the 16-fold
// interpolated, Hann-windowed view of the 32 samples first rises through half
// of its largest magnitude, handed to PulseAlignment::AlignPulse as the frame
// (counted from the output's start) and the fraction after it. The frame is
// counted from one sample before the window's oldest sample, so an edge at
// input frame f + c is reported at f - 1 + c.
//
//     PulseEdgeDetector detector(rate, config);
//     detector.Scan(input, frames, channels, channel, firstFrame, pulses, status);
//
// While the peak stays below 0.001 (no pulse signal) the pulse flags and the
// interval history are cleared on every frame. Samples that are not finite
// are taken as 0 (logged once). Sound-card callback thread only; nothing is
// allocated.
#include <cstdint>

#include "output/gps/GpsSyncStatus.h"

class TravoxInstanceConfig;
class PulseAlignment;

class PulseEdgeDetector {
 public:
  static constexpr int kWindow = 32;
  static constexpr int kInterpolated = 512;
  static constexpr float kMinimumLevel = 0.001f;

  PulseEdgeDetector(uint32_t sampleRate, TravoxInstanceConfig* config);

  // The output's start: the window position back to 0 (samples and peak stay).
  void Reset() { ringPosition_ = 0; }

  // input: frames x channels interleaved; channel: the pulse input.
  void Scan(const float* input, uint32_t frames, int32_t channels, int32_t channel, int64_t firstFrame,
            PulseAlignment& pulses, GpsSyncStatus& status);

  // Where, in samples after window[0], the windowed view of 32 samples
  // (oldest first) first rises through half its largest magnitude; 0 when it
  // never does, -1 when the rise cannot be placed.
  double EdgePosition(const float* window);

  float Peak() const { return peak_; }
  const float* HannWindow() const { return hann_; }

 private:
  TravoxInstanceConfig* const config_;
  const uint32_t rate_;
  const float decay_;
  float peak_ = 0.0f;
  int32_t ringPosition_ = 0;
  bool nonFiniteReported_ = false;
  alignas(64) float ring_[kWindow] = {};
  alignas(64) float hann_[kWindow];
  alignas(64) float window_[kWindow];
  alignas(64) float interp_[kInterpolated + 32] = {};
};
