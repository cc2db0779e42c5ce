#pragma once
// Shared helpers of the signal-processing tests.
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "core/Logger.h"
#include "platform/Aligned.h"

namespace dsp_test {

struct AlignedFloats {
  explicit AlignedFloats(std::size_t n) : size(n), p(platform::AlignedArray<float>(n)) {
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0f;
  }
  ~AlignedFloats() { platform::AlignedFree(p); }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  float& operator[](std::size_t i) { return p[i]; }
  std::size_t size;
  float* p;
};

// A logger of the test's own that the blocks without an owner log to.
class CapturedLog {
 public:
  CapturedLog() : capture_(std::make_shared<Penwick::LogCapture>()) {
    logger_.AddSink(capture_);
    logger_.Enable();
    Penwick::SetDefaultLogger(&logger_);
  }
  ~CapturedLog() {
    Penwick::SetDefaultLogger(nullptr);
    logger_.Stop();
  }
  // Everything logged so far (stops the logger).
  std::vector<std::string> Lines() {
    Penwick::SetDefaultLogger(nullptr);
    logger_.Stop();
    return capture_->Lines();
  }
  Penwick::Logger& logger() { return logger_; }

 private:
  Penwick::Logger logger_;
  std::shared_ptr<Penwick::LogCapture> capture_;
};

// Single-bin DFT of a real signal at an arbitrary frequency (cycles/sample).
inline std::complex<double> Dft(const float* x, std::size_t n, double cyclesPerSample) {
  std::complex<double> acc = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const double angle = -2.0 * M_PI * cyclesPerSample * static_cast<double>(t);
    acc += static_cast<double>(x[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return acc;
}

// Frequency from the upward zero crossings, interpolated between samples.
inline double ZeroCrossingFrequency(const std::vector<float>& x, double fs) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * fs / (last - first);
}

}  // namespace dsp_test
