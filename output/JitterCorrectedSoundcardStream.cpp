/*
 * Passes each buffer on through Invoke first, then times it. One routine turns the time stamp of
 * each side present into a smoothed rate and a predicted buffer time, and publishes both through
 * atomics. Output deviation is only flagged; a change in the input's state is logged too.
 */
#include "output/JitterCorrectedSoundcardStream.h"

#include <algorithm>
#include <cmath>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"

double JitterCorrectedSoundcardStream::Measure(Side& side, double t, unsigned long frames, bool firstCallback) {
  const double f = static_cast<double>(frames);
  const double nominal = static_cast<double>(sampleRate());
  double r;
  if (firstCallback) {
    // Each open re-bases the prediction on the nominal rate; the averages
    // keep their history.
    r = nominal;
    side.baseTime = t - f / nominal;
  } else {
    // The floor keeps a repeated time stamp from dividing by zero: 480 frames then give 4.8e8 Hz.
    r = f / std::max(t - side.previousBufferTime, 1e-6);
  }
  if (frames > 0) {
    side.rate.Add(r);
    side.previousBufferTime = t;
  }
  const double m = side.rate.Value();
  side.measuredRate.store(m, std::memory_order_relaxed);
  if (m > 1.0) {
    // With 480 frames at 48000 Hz and a base of 10.000 s this predicts 10.010; a stamp of 10.012
    // leaves an error of 0.002.
    const double predicted = f / m + side.baseTime;
    const double error = t - predicted;
    // Uses the mean error from before this buffer, so its own jitter does not move its corrected
    // time.
    side.correctedTime.store(side.timeError.Value() + predicted, std::memory_order_relaxed);
    side.timeError.Add(error);
    // Carries the prediction forward, not the stamp, so jitter does not build up in the base.
    side.baseTime = predicted;
  }
  return m;
}

int JitterCorrectedSoundcardStream::OnAudio(const float* input, float* output, unsigned long frames,
                                            const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status) {
  const bool first = FirstCallback();
  NoteGap(status);
  Invoke(input, output, frames);
  ReportStatus(time, status);
  // Without time stamps the audio has still been handled; the published results keep their last
  // values.
  if (time == nullptr) return paContinue;
  const double nominal = static_cast<double>(sampleRate());

  if (output != nullptr) {
    const double m = Measure(output_, time->outputBufferDacTime, frames, first);
    if (m > 1.0) {
      output_.deviation.store(std::fabs(m - nominal) > kRateTolerance && output_.rate.weight > 0.1,
                              std::memory_order_relaxed);
    }
  }
  if (input != nullptr) {
    const double m = Measure(input_, time->inputBufferAdcTime, frames, first);
    if (m > 1.0) {
      if (std::fabs(m - nominal) <= kRateTolerance) {
        // The flag still holds the previous state, so a message appears only when the rate crosses
        // the band.
        if (input_.deviation.load(std::memory_order_relaxed)) {
          CardEvents::Log(config_->logger, Penwick::kLogInfo, "Measured sample rate is now {}Hz, this is OK", m);
        }
        input_.deviation.store(false, std::memory_order_relaxed);
      } else if (!input_.deviation.load(std::memory_order_relaxed)) {
        CardEvents::Log(config_->logger, Penwick::kLogCritical,
                        "Input sample rate deviates too much, measured rate is {}Hz instead of {}Hz", m, nominal);
        input_.deviation.store(true, std::memory_order_relaxed);
      }
    }
  }
  return paContinue;
}
