#pragma once
// A sound-card stream that also measures the card's real input and output
// sample rates from the library's buffer time stamps, derives
// jitter-corrected buffer times from them and reports when the input rate
// leaves the nominal rate. Unlike the plain stream its callback always asks
// the library to go on.
#include <atomic>

#include "output/ExponentialAverage.h"
#include "output/PortAudioSoundcardStream.h"

class JitterCorrectedSoundcardStream : public PortAudioSoundcardStream {
 public:
  // Band around the nominal rate (Hz) inside which a measured rate counts as nominal.
  static constexpr double kRateTolerance = 1e-4;

  using PortAudioSoundcardStream::PortAudioSoundcardStream;

  int OnAudio(const float* input, float* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
              PaStreamCallbackFlags status) override;

  // Latest results (any thread).
  double CorrectedOutputTime() const { return output_.correctedTime.load(std::memory_order_relaxed); }
  double CorrectedInputTime() const { return input_.correctedTime.load(std::memory_order_relaxed); }
  double MeasuredOutputRate() const { return output_.measuredRate.load(std::memory_order_relaxed); }
  double MeasuredInputRate() const { return input_.measuredRate.load(std::memory_order_relaxed); }
  bool OutputDeviates() const { return output_.deviation.load(std::memory_order_relaxed); }
  bool InputDeviates() const { return input_.deviation.load(std::memory_order_relaxed); }

 private:
  // The measurement of one side; touched by the callback thread only, the
  // atomics are its published results.
  struct Side {
    ExponentialAverage timeError{false, 0.99, 0.01};
    // Harmonic: the mean of frame intervals, so a late buffer followed by an
    // early one (the same time stamp twice) does not swamp the estimate.
    ExponentialAverage rate{true, 0.999, 0.001};
    double previousBufferTime = 0.0;
    double baseTime = 0.0;
    std::atomic<double> correctedTime{0.0};
    std::atomic<double> measuredRate{0.0};
    std::atomic<bool> deviation{false};
  };

  // Steps 1 to 4 of a side; returns the measured rate (<= 1: nothing yet).
  double Measure(Side& side, double bufferTime, unsigned long frames, bool firstCallback);

  Side output_;
  Side input_;
};
