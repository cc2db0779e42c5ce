/*
 * Measures how many samples a signal takes from output channel 1 back to an input channel.
 * WriteReference and Measure advance separate positions from the same Reset, so the input position
 * at which the marker returns is itself the delay, provided both are given the same frames.
 * Measure collects the input in a ring, finds the marker for a coarse delay and calls FineEstimate
 * once the ring has wrapped; that narrows the delay by phase and decides on the lock.
 */
#include "output/gps/LoopbackDelay.h"

#include <algorithm>
#include <cmath>

#include "platform/Fft.h"

namespace {

// Entries of the two tables pair up: a period of 4096 / k samples falls exactly on bin k of the
// 4096-point transform, so no sine leaks into another's bin.
constexpr int32_t kPeriods[8] = {4096, 2048, 1024, 512, 256, 128, 64, 32};
constexpr int32_t kFineBins[8] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr int32_t kMarkerBin = 16;  // rate / 8 in a 128-point frame

}  // namespace

LoopbackDelayMeter::LoopbackDelayMeter(uint32_t sampleRate)
    : rate_(sampleRate), reference_(new float[kReferenceLength]) {
  // Each sine from its position within its own period, so that the signal
  // repeats exactly every 4096 samples after the marker.
  for (int32_t i = 0; i < kReferenceLength; ++i) {
    double sum = 0.0;
    for (int32_t p : kPeriods) sum += std::sin(2.0 * M_PI * static_cast<double>(i % p) / static_cast<double>(p));
    if (i < kFrame) sum += 2.0 * std::sin(M_PI * static_cast<double>(i) / 4.0);
    reference_[i] = static_cast<float>(sum / 32.0);
  }
  Reset();
}

void LoopbackDelayMeter::Reset() {
  ringPosition_ = 0;
  outputPosition_ = 0;
  inputPosition_ = 0;
  markerPeak_ = 0.0f;
  markerAverage_ = 0.0f;
  // -1 marks an empty slot; the coarse delay waits until no slot holds it.
  std::fill(markers_, markers_ + kMarkers, -1);
  markerPosition_ = 0;
  coarse_ = -1;
  average_ = 0.0;
  delay_ = 0.0;
  stableCount_ = 0;
}

void LoopbackDelayMeter::WriteReference(float* output, uint32_t frames, int32_t channels) {
  if (channels < 2) return;
  for (uint32_t k = 0; k < frames; ++k) {
    output[static_cast<size_t>(k) * channels + 1] = reference_[outputPosition_];
    outputPosition_ = (outputPosition_ + 1) & (kReferenceLength - 1);
  }
}

void LoopbackDelayMeter::Measure(const float* input, uint32_t frames, int32_t channels, int32_t inputChannel,
                                 GpsSyncStatus& status) {
  if (channels < 2 || inputChannel < 0 || inputChannel >= channels || input == nullptr) {
    stableCount_ = 0;
    average_ = 0.0;
    delay_ = 0.0;
    return;
  }
  const int32_t startPosition = ringPosition_;
  float best = -1.0f;
  int32_t bestPosition = -1;
  for (uint32_t i = 0; i < frames; ++i) {
    float v = input[static_cast<size_t>(i) * channels + inputChannel];
    if (!std::isfinite(v)) v = 0.0f;
    ring_[ringPosition_] = v;
    ringPosition_ = (ringPosition_ + 1) & (kRing - 1);
    inputPosition_ = (inputPosition_ + 1) & (kReferenceLength - 1);
    if ((ringPosition_ & (kFrame - 1)) != 0) continue;
    // A 128-sample frame is complete: look for the marker tone.
    const int32_t start = (ringPosition_ - kFrame) & (kRing - 1);
    platform::FftForward(7, ring_ + start, spectrum_);
    const float re = spectrum_[2 * kMarkerBin];
    const float im = spectrum_[2 * kMarkerBin + 1];
    const float m = std::sqrt(re * re + im * im);
    markerPeak_ = std::max(markerPeak_ * 0.9999f, m);
    markerAverage_ = 0.01f * m + 0.99f * markerAverage_;
    // The marker fills one frame in 2048, so it must stand far above the slow average as well as
    // near the decaying peak. Within a block the strongest such frame wins, the later one on a
    // tie.
    if (m > 0.5f * markerPeak_ && m > 12.0f * markerAverage_ && m >= best) {
      best = m;
      bestPosition = (inputPosition_ - kFrame) & (kReferenceLength - 1);
    }
  }

  const float r = static_cast<float>(rate_);
  if (bestPosition >= 0) {
    markers_[markerPosition_] = bestPosition;
    markerPosition_ = (markerPosition_ + 1) % kMarkers;
    const auto [lo, hi] = std::minmax_element(markers_, markers_ + kMarkers);
    if (*lo >= 0 && *hi - *lo <= kFrame) coarse_ = (*lo + *hi) / 2;
    status.loopbackEstimate = static_cast<float>(bestPosition) / r;
    status.loopbackAge = static_cast<float>(frames) / r;
  } else {
    status.loopbackAge += static_cast<float>(frames) / r;
  }

  // Ring index and input position stay equal modulo 4096 and the sines repeat with that period, so
  // a ring holding samples of two laps still has the right phases.
  if (frames >= static_cast<uint32_t>(kRing) || ringPosition_ < startPosition) FineEstimate(status);
}

void LoopbackDelayMeter::FineEstimate(GpsSyncStatus& status) {
  platform::FftForward(12, ring_, spectrum_);
  float t[8];
  for (int b = 0; b < 8; ++b) {
    const int32_t k = kFineBins[b];
    const float re = spectrum_[2 * k];
    const float im = spectrum_[2 * k + 1];
    // The phase of a quotient: known modulo pi, so the delay modulo 2048 / k.
    const float phi = std::fabs(re) < 1e-12f ? 0.0f : std::atan(re / im);
    // For a delay of 1500 samples, bin 1 gives -548 (1500 - 2048) and bin 2 gives 476 (1500 -
    // 1024).
    t[b] = phi / 6.2831855f * 4096.0f / static_cast<float>(k);
  }
  float offset = 0.0f;
  float e = t[0];
  for (int b = 1; b < 8; ++b) {
    const float step = 2048.0f / static_cast<float>(kFineBins[b]);
    const float d = (t[b] + offset) - e;
    // Neighbouring readings differ by at most 1.5 steps, so one shift is enough: 476 lies 1024
    // above -548, more than half the step of 1024, and becomes -548.
    if (d > step / 2.0f) {
      offset -= step;
    } else if (d < -step / 2.0f) {
      offset += step;
    }
    e = t[b] + offset;
  }
  // The coarse delay supplies the multiple of 2048: with coarse 1472 and e = -548, (1472 + 1024 +
  // 548) / 2048 truncates to 1, which gives 1500.
  const float estimate = e + 2048.0f * std::trunc((static_cast<float>(coarse_) + 1024.0f - e) / 2048.0f);

  if (coarse_ < 0 || std::fabs(static_cast<float>(coarse_) - estimate) > 128.0f) {
    stableCount_ = 0;
    status.loopbackLock = false;
    return;
  }
  average_ = 0.99 * average_ + 0.01 * static_cast<double>(estimate);
  if (std::fabs(estimate - static_cast<float>(average_)) < static_cast<float>(rate_) / 500000.0f) {
    ++stableCount_;
    if (stableCount_ < kLockCount) {
      status.loopbackLock = false;
      return;
    }
    // 0 stands for no delay yet, so the first lock starts at the estimate instead of creeping up
    // from 0. A later loss of lock leaves delay_ as it was.
    const double previous = delay_ == 0.0 ? static_cast<double>(estimate) : delay_;
    delay_ = 0.99 * previous + 0.01 * static_cast<double>(estimate);
    status.loopbackLock = true;
    status.loopbackDelay = static_cast<float>(delay_ / static_cast<double>(rate_));
  } else {
    stableCount_ = 0;
    status.loopbackLock = false;
  }
}
