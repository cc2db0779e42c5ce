#pragma once
// Test support of the monitoring tests: a composite signal made from its
// definition (sum, 38 kHz difference, 19 kHz pilot, 57 kHz RDS) in double
// precision, a run of the demodulator over it, and tone measurement.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "output/monitoring/MonitoringDecoder.h"

namespace monitoring_test {

using Signal = std::function<double(double seconds)>;

inline Signal Tone(double hz, double amplitude, double phase = 0.0) {
  return [=](double t) { return amplitude * std::sin(2 * M_PI * hz * t + phase); };
}
inline Signal Silence() {
  return [](double) { return 0.0; };
}

// mpx = (L + R) / 2 + (L - R) / 2 sin 2p + pilot sin p + rds(t) sin 3p (or
// cos 3p), with p the pilot's phase: the standard stereo multiplex, so that a
// receiver gives back L and R.
struct Composite {
  double rate = 192000.0;
  Signal left = Silence();
  Signal right = Silence();
  Signal quadrature = Silence();  // carried on cos 2p
  double pilotAmplitude = 0.09;
  double pilotHz = 19000.0;
  double pilotStart = 0.7;        // radians
  Signal rds = Silence();
  bool rdsOnCosine = false;

  double PilotPhase(int64_t n) const { return 2 * M_PI * pilotHz * (n / rate) + pilotStart; }
  std::vector<float> Make(int64_t count) const {
    std::vector<float> out(count);
    for (int64_t n = 0; n < count; ++n) {
      const double t = n / rate;
      const double p = PilotPhase(n);
      const double l = left(t), r = right(t);
      const double v = (l + r) / 2 + (l - r) / 2 * std::sin(2 * p) + quadrature(t) * std::cos(2 * p) +
                       pilotAmplitude * std::sin(p) + rds(t) * (rdsOnCosine ? std::cos(3 * p) : std::sin(3 * p));
      out[n] = static_cast<float>(v);
    }
    return out;
  }
};

struct Outputs {
  std::vector<float> left, right, quadrature, pilot, rds, composite;
};

// Feeds the input in blocks as the playout thread does and collects every
// record, so that output index n belongs to input sample n.
inline Outputs Demodulate(MonitoringDecoder& decoder, const std::vector<float>& input, uint32_t block = 2040) {
  Outputs out;
  std::vector<MonitoringRecord> records(MonitoringDecoder::kMaxRecords);
  for (std::size_t at = 0; at < input.size(); at += block) {
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(block, input.size() - at));
    decoder.inputBuffer.Write(input.data() + at, n);
    while (uint32_t got = decoder.ProcessAvailable(records.data(), MonitoringDecoder::kMaxRecords)) {
      for (uint32_t i = 0; i < got; ++i) {
        out.left.push_back(records[i].left);
        out.right.push_back(records[i].right);
        out.quadrature.push_back(records[i].quadrature);
        out.pilot.push_back(records[i].pilot);
        out.rds.push_back(records[i].rds);
        out.composite.push_back(records[i].composite);
      }
    }
  }
  return out;
}

// Amplitude of the component at `hz` in x[from, from + count) (a whole
// number of cycles gives the exact amplitude of a steady tone).
// Not a number when the signal is shorter than asked, so that the check fails.
inline double Amplitude(const std::vector<float>& x, double hz, double rate, std::size_t from, std::size_t count) {
  if (from + count > x.size()) return std::nan("");
  double a = 0, b = 0;
  for (std::size_t n = from; n < from + count; ++n) {
    const double w = 2 * M_PI * hz * (n / rate);
    a += x[n] * std::cos(w);
    b += x[n] * std::sin(w);
  }
  return 2 * std::hypot(a, b) / count;
}

inline double Decibels(double ratio) { return 20 * std::log10(ratio); }

}  // namespace monitoring_test
