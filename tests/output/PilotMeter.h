#pragma once
// The 19 kHz pilot of what a sound card played, measured as a receiver's
// frequency meter does: window by window, its frequency and its level.
//
// A quadrature detector at exactly 19 kHz (Hann-weighted steps of 10 ms)
// gives the pilot's phase at every step; the frequency of a window is the
// median of its steps' phase advances, so that one step of the phase (a
// stream that comes back with a pilot of its own phase) reads as the phase
// step it is and not as a frequency. The level is the detector's magnitude,
// 1.0 for a sine of amplitude 1. Samples go in as the card plays them, so
// that hours of output need no more memory than their windows.
//
//     PilotMeter meter(192000);
//     meter.Add(buffer, frames);              // after every card buffer
//     for (const PilotMeter::Window& w : meter.Windows()) ... w.hz, w.level
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace output_test {

// A pilot within 2 Hz of 19 kHz, less what the meter may be off by on a
// clean one.
inline constexpr double kPilotToleranceHz = 1.98;

class PilotMeter {
 public:
  struct Window {
    uint64_t firstSample;  // of the card's output
    double hz;
    double level;
  };

  explicit PilotMeter(double rate, double windowSeconds = 0.1)
      : rate_(rate),
        step_(static_cast<size_t>(std::lround(rate / 100.0))),
        stepsPerWindow_(std::max<size_t>(1, static_cast<size_t>(std::lround(windowSeconds * 100.0)))),
        reference_(step_) {
    double weights = 0.0;
    for (size_t i = 0; i < step_; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(step_));
      reference_[i] = std::polar(w, -2.0 * M_PI * kPilotHz * static_cast<double>(i) / rate_);
      weights += w;
    }
    levelScale_ = 2.0 / weights;
    const double cycles = kPilotHz * static_cast<double>(step_) / rate_;
    nominalAdvance_ = 2.0 * M_PI * (cycles - std::floor(cycles));
  }

  void Add(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      sum_ += static_cast<double>(x[i]) * reference_[position_];
      if (++position_ < step_) continue;
      position_ = 0;
      if (havePrevious_) {
        double advance = std::arg(sum_) - std::arg(previous_) - nominalAdvance_;
        advance -= 2.0 * M_PI * std::round(advance / (2.0 * M_PI));
        advances_.push_back(kPilotHz + advance * rate_ / (2.0 * M_PI * static_cast<double>(step_)));
      }
      levels_.push_back(std::abs(sum_) * levelScale_);
      previous_ = sum_;
      havePrevious_ = true;
      sum_ = 0.0;
      if (levels_.size() == stepsPerWindow_) Close();
    }
  }

  const std::vector<Window>& Windows() const { return windows_; }

 private:
  static constexpr double kPilotHz = 19000.0;

  void Close() {
    Window w;
    w.firstSample = static_cast<uint64_t>(windows_.size()) * stepsPerWindow_ * step_;
    double level = 0.0;
    for (double l : levels_) level += l;
    w.level = level / static_cast<double>(levels_.size());
    if (advances_.empty()) {
      w.hz = kPilotHz;
    } else {
      std::nth_element(advances_.begin(), advances_.begin() + advances_.size() / 2, advances_.end());
      w.hz = advances_[advances_.size() / 2];
    }
    windows_.push_back(w);
    levels_.clear();
    advances_.clear();
  }

  const double rate_;
  const size_t step_;
  const size_t stepsPerWindow_;
  std::vector<std::complex<double>> reference_;
  double levelScale_ = 1.0;
  double nominalAdvance_ = 0.0;
  size_t position_ = 0;
  std::complex<double> sum_ = 0.0;
  std::complex<double> previous_ = 0.0;
  bool havePrevious_ = false;
  std::vector<double> advances_;
  std::vector<double> levels_;
  std::vector<Window> windows_;
};

// The pilot's phase every millisecond of a 192 kHz signal (19 whole cycles,
// so a steady pilot reads the same phase at every step), each from a
// Hann-weighted quadrature detector over 2 ms: the largest change between
// neighbouring steps from x[from] to x[to], in degrees, and where it lies. A
// pilot within its tolerance moves less than a degree a millisecond; a step
// of its phase (a stream that joins out of phase, a jump) shows whole.
struct PhaseStep {
  double degrees = 0.0;
  size_t at = 0;
};
// Steps whose detectors span one of the `excluded` sample indices are left
// out (where the recording itself is not whole), and so are those where the
// pilot is below `minLevel` (its amplitude) on either side: a phase without
// a pilot is no phase. `acrossHoles`: the phase after a stretch without the
// pilot is judged against the last one before it (a steady pilot reads the
// same phase at every step, however many lie between), so that a pilot that
// comes back out of step after a hole shows.
template <typename Sample>
PhaseStep LargestPhaseStep(const std::vector<Sample>& x, size_t from, size_t to,
                           const std::vector<size_t>& excluded = {}, double minLevel = 0.0,
                           bool acrossHoles = false) {
  constexpr size_t kStep = 192;
  constexpr size_t kSpan = 2 * kStep;
  static const std::vector<std::complex<double>> reference = [] {
    std::vector<std::complex<double>> r(kSpan);
    for (size_t i = 0; i < kSpan; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / kSpan);
      r[i] = std::polar(w, -2.0 * M_PI * 19000.0 * static_cast<double>(i) / 192000.0);
    }
    return r;
  }();
  static const double scale = [] {
    double weights = 0.0;
    for (const auto& r : reference) weights += std::abs(r);
    return 2.0 / weights;
  }();
  PhaseStep worst;
  double previous = 0.0;
  bool have = false;
  for (size_t s = from; s + kSpan <= std::min(to, x.size()); s += kStep) {
    std::complex<double> z;
    for (size_t i = 0; i < kSpan; ++i) z += reference[i] * static_cast<double>(x[s + i]);
    const double phase = std::arg(z);
    const bool whole = std::none_of(excluded.begin(), excluded.end(),
                                    [&](size_t e) { return e + kSpan >= s && e <= s + 8 * kSpan; });
    const bool pilot = std::abs(z) * scale >= minLevel;
    if (!pilot) {
      have = have && acrossHoles;
      continue;
    }
    if (have && whole) {
      double d = phase - previous;
      d -= 2.0 * M_PI * std::round(d / (2.0 * M_PI));
      const double degrees = std::fabs(d) * 180.0 / M_PI;
      if (degrees > worst.degrees) worst = {degrees, s};
    }
    previous = phase;
    have = true;
  }
  return worst;
}

}  // namespace output_test
