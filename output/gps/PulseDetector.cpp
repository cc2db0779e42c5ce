/*
 * Watches one interleaved input channel for pulse edges and places each detected edge between
 * samples. Scan() uses a cheap level test on a delayed sample to decide when to look, and only
 * then pays for the two transforms in EdgePosition(). The frame counter it advances belongs to
 * PulseAlignment, whose AlignPulse() zeroes it and so starts the half-second hold-off.
 */
#include "output/gps/PulseDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "output/gps/PulseAlignment.h"
#include "platform/Fft.h"

PulseEdgeDetector::PulseEdgeDetector(uint32_t sampleRate, TravoxInstanceConfig* config)
    : config_(config), rate_(sampleRate), decay_(1.0f - 1.0f / static_cast<float>(sampleRate)) {
  for (int i = 0; i < kWindow; ++i) {
    const float a = 2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / 31.0f;
    hann_[i] = (1.0f - std::cos(a)) / 2.0f;
  }
  hann_[0] = 0.0f;
  hann_[kWindow - 1] = 0.0f;
  // Mirroring entries 1 to 15 onto 30 to 16 makes the window exactly symmetric despite rounding in
  // the cosine.
  for (int i = 1; i < kWindow / 2; ++i) hann_[kWindow - 1 - i] = hann_[i];
}

double PulseEdgeDetector::EdgePosition(const float* window) {
  for (int j = 0; j < kWindow; ++j) interp_[j] = window[j] * hann_[j];
  // The 257 bins of the 512-point spectrum take 514 floats, so the padding runs two past
  // kInterpolated.
  std::fill(interp_ + kWindow, interp_ + kInterpolated + 2, 0.0f);
  // 32-point spectrum (bins 0..16), then read as the low bins of a 512-point
  // spectrum: the 32 samples interpolated 16-fold.
  platform::FftForward(5, interp_, interp_);
  platform::FftInverse(9, interp_, interp_);
  float m = 0.0f;
  for (int n = 0; n < kInterpolated; ++n) m = std::max(m, std::fabs(interp_[n]));
  // The threshold follows the largest magnitude, so neither pulse level nor transform scaling
  // moves the edge.
  const float h = 0.5f * m;
  for (int n = 1; n < kInterpolated; ++n) {
    const float a = std::fabs(interp_[n - 1]);
    const float b = std::fabs(interp_[n]);
    if (b > h && a < h) {
      const float rise = b - a;
      if (!(rise > 0.0f)) return -1.0;
      // With h = 0.5, a = 0.4 and b = 0.6 at n = 161, the edge lies at (160 + 0.5) / 16 = 10.03125
      // samples.
      return (static_cast<double>(n - 1) + static_cast<double>((h - a) / rise)) / 16.0;
    }
  }
  return 0.0;
}

void PulseEdgeDetector::Scan(const float* input, uint32_t frames, int32_t channels, int32_t channel,
                             int64_t firstFrame, PulseAlignment& pulses, GpsSyncStatus& status) {
  uint32_t& sinceLast = pulses.SamplesSincePulse();
  for (uint32_t i = 0; i < frames; ++i) {
    peak_ *= decay_;
    float v = input[static_cast<size_t>(i) * channels + channel];
    // A single NaN in the window would spread through the transform to the whole interpolated
    // view.
    if (!std::isfinite(v)) {
      if (!nonFiniteReported_) {
        CardEvents::Log(config_->logger, Penwick::kLogWarning,
                        "Pulse input sample is not a finite number; taken as silence");
        nonFiniteReported_ = true;
      }
      v = 0.0f;
    }
    ring_[ringPosition_] = v;
    ringPosition_ = (ringPosition_ + 1) & (kWindow - 1);
    // ringPosition_ now points at the oldest sample, so this one has 16 samples before it and 15
    // after, which puts the edge near the window's middle.
    const float x = ring_[(ringPosition_ + 16) & (kWindow - 1)];
    peak_ = std::max(peak_, std::fabs(x));
    ++sinceLast;
    if (peak_ >= kMinimumLevel && x > 0.0f && std::fabs(x) > 0.5f * peak_ &&
        (sinceLast > (rate_ >> 1) || pulses.PreviousMadeUp())) {
      for (int j = 0; j < kWindow; ++j) window_[j] = ring_[(ringPosition_ + j) & (kWindow - 1)];
      const double c = EdgePosition(window_);
      if (c < 0.0) {
        CardEvents::Log(config_->logger, Penwick::kLogWarning, "Failed to find pulse peak");
        pulses.ClearPulseState(false);
      } else {
        // With firstFrame 4800, i = 100 and c = 16.25, the edge is reported at frame 4884,
        // fraction 0.25.
        int64_t position = firstFrame + static_cast<int64_t>(i) - kWindow;
        const double whole = std::floor(c);
        position += static_cast<int64_t>(whole);
        pulses.AlignPulse(position, c - whole, false);
      }
    }
    status.pulseLevel = peak_ >= kMinimumLevel;
    // After a pulse of level 1.0 stops, the peak takes about 7 seconds to decay this far.
    if (!status.pulseLevel) pulses.ClearPulseState(true);
  }
}
