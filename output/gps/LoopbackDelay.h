#pragma once
// The sound card's delay from output to input, measured with a reference
// signal that output channel 1 plays and an input channel receives back.
//
// The reference repeats every 262144 samples: eight sines at k x rate / 4096
// (k = 1, 2, 4 .. 128, amplitude 1/32 each), whose phases tell the position
// within a 4096-sample period, and during its first 128 samples a marker
// tone at rate / 8 (amplitude 1/16). The measurement finds the marker in
// 128-sample frames of the returning signal (16 sightings within 128 samples
// of each other give the coarse delay), and every 4096 samples refines it
// from the eight phases, unwrapped from the coarsest to the finest and put
// next to the coarse delay. Fine estimates that stay within rate / 500000
// samples of their running average for 256 estimates in a row lock the
// delay; from then on it follows the estimates with weight 0.01.
//
//     LoopbackDelayMeter meter(rate);
//     meter.WriteReference(out, frames, channels);           // channel 1
//     meter.Measure(in, frames, channels, inputChannel, status);
//     double d = meter.Delay();                               // samples, 0 until locked
//
// Sound-card callback thread only; the tables are built at construction.
#include <cstdint>
#include <memory>

#include "output/gps/GpsSyncStatus.h"

class LoopbackDelayMeter {
 public:
  static constexpr int32_t kReferenceLength = 262144;
  static constexpr int32_t kRing = 4096;
  static constexpr int32_t kFrame = 128;
  static constexpr int32_t kMarkers = 16;
  static constexpr int32_t kLockCount = 256;

  explicit LoopbackDelayMeter(uint32_t sampleRate);

  // The output's start: positions, marker history and estimates cleared.
  void Reset();
  // One input block; inputChannel < 0 or fewer than two channels: the
  // measurement is off (count, average and delay 0).
  void Measure(const float* input, uint32_t frames, int32_t channels, int32_t inputChannel, GpsSyncStatus& status);
  // Channel 1 of each interleaved output frame takes the next reference sample.
  void WriteReference(float* output, uint32_t frames, int32_t channels);

  double Delay() const { return delay_; }
  double Average() const { return average_; }
  int32_t CoarseDelay() const { return coarse_; }
  int32_t StableCount() const { return stableCount_; }
  const float* Reference() const { return reference_.get(); }

 private:
  void FineEstimate(GpsSyncStatus& status);

  const uint32_t rate_;
  std::unique_ptr<float[]> reference_;
  alignas(64) float ring_[kRing] = {};
  alignas(64) float spectrum_[kRing + 32] = {};
  int32_t ringPosition_ = 0;
  int32_t outputPosition_ = 0;
  int32_t inputPosition_ = 0;
  float markerPeak_ = 0.0f;
  float markerAverage_ = 0.0f;
  int32_t markers_[kMarkers];
  int32_t markerPosition_ = 0;
  int32_t coarse_ = -1;
  double average_ = 0.0;
  double delay_ = 0.0;
  int32_t stableCount_ = 0;
};
