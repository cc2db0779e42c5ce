#pragma once
// Helpers of the composite-signal tests: a plain double-precision DFT to check
// the FFT-based stages against, aligned blocks, tone measurement.
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "tests/dsp/DspTestSupport.h"

namespace composite_test {

using Floats = dsp_test::AlignedFloats;

// Bins 0 .. n/2 of the unscaled DFT of n real samples.
inline std::vector<std::complex<double>> Dft(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> c(n), s(n);
  for (std::size_t i = 0; i < n; ++i) {
    c[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    s[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
  }
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    std::size_t idx = 0;
    for (std::size_t i = 0; i < n; ++i) {
      re += x[i] * c[idx];
      im -= x[i] * s[idx];
      idx += k;
      if (idx >= n) idx -= n;
    }
    out[k] = {re, im};
  }
  return out;
}

// n real samples from bins 0 .. n/2 (divided by n; the imaginary parts of
// DC and Nyquist ignored).
inline std::vector<double> InverseDft(const std::vector<std::complex<double>>& bins, std::size_t n) {
  std::vector<double> c(n), s(n);
  for (std::size_t i = 0; i < n; ++i) {
    c[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    s[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
  }
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = bins[0].real() + bins[n / 2].real() * ((i % 2) ? -1.0 : 1.0);
    std::size_t idx = i;
    for (std::size_t k = 1; k < n / 2; ++k) {
      v += 2.0 * (bins[k].real() * c[idx] - bins[k].imag() * s[idx]);
      idx += i;
      if (idx >= n) idx -= n;
    }
    x[i] = v / static_cast<double>(n);
  }
  return x;
}

// Amplitude and phase (of a sine, radians) of a tone of frequency f in x
// sampled at rate, least-squares over the whole span.
struct Tone {
  double amplitude;
  double phase;
};
inline Tone MeasureTone(const double* x, std::size_t n, double f, double rate) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 2.0 * M_PI * f * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;  // sine part
  const double b = (xc * ss - xs * sc) / det;  // cosine part
  return {std::hypot(a, b), std::atan2(b, a)};
}

// The phase (radians) of a reference pilot PLL per sample: a second-order
// loop of 30 Hz on the 19 kHz pilot of a composite signal whose pilot level
// is about `pilotLevel`, with a 300 Hz loop filter.
inline std::vector<double> PilotLoopPhase(const std::vector<double>& mpx, double pilotLevel, double rate) {
  std::vector<double> theta(mpx.size());
  const double k = pilotLevel / 2.0;  // detector gain
  const double wn = 2.0 * M_PI * 30.0, zeta = 0.7;
  const double kp = 2.0 * zeta * wn / (k * rate), ki = wn * wn / (k * rate * rate);
  const double alpha = 1.0 - std::exp(-2.0 * M_PI * 300.0 / rate);
  double phase = 0.0, freq = 0.0, e = 0.0;
  for (size_t i = 0; i < mpx.size(); ++i) {
    theta[i] = phase;
    e += alpha * (mpx[i] * std::cos(phase) - e);
    freq += ki * e;
    phase += 2.0 * M_PI * 19000.0 / rate + kp * e + freq;
  }
  return theta;
}

// A low-pass of `taps` (odd) taps: a Blackman-windowed sinc with its edge at
// `cutoff` (a fraction of the sample rate).
inline std::vector<double> BlackmanLowPass(int taps, double cutoff) {
  const int half = taps / 2;
  std::vector<double> h(taps);
  for (int t = 0; t < taps; ++t) {
    const double x = t - half;
    const double sinc = x == 0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * x) / (M_PI * x);
    const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * t / (taps - 1)) + 0.08 * std::cos(4.0 * M_PI * t / (taps - 1));
    h[t] = sinc * w;
  }
  return h;
}

// The energy above 70 kHz of a composite at 192 kHz (clicks): a
// Blackman-windowed sinc high-pass of 95 taps with its edge at 72 kHz (below
// 66 kHz it takes out 74 dB, which leaves the composite's own band, up to
// 60 kHz, out of the measure).
inline std::vector<double> HighBand(const double* x, std::size_t n) {
  constexpr int kTaps = 95;
  constexpr int kMiddle = kTaps / 2;
  static const std::vector<double> taps = [] {
    std::vector<double> h = BlackmanLowPass(kTaps, 72000.0 / 192000.0);
    for (double& x : h) x = -x;
    h[kMiddle] += 1.0;
    return h;
  }();
  std::vector<double> y(n, 0.0);
  for (std::size_t i = kTaps; i < n; ++i) {
    double a = 0.0;
    for (int j = 0; j < kTaps; ++j) a += taps[j] * x[i - j];
    y[i] = a;
  }
  return y;
}

// The RDS base band of a composite: its product with 2 sin(3 theta) (theta
// the pilot loop's phase), low-passed at 2.4 kHz by a Blackman-windowed sinc
// of 801 taps; samples within 400 of either end (or before `from`) stay 0.
inline std::vector<double> RdsBaseBand(const std::vector<double>& mpx, const std::vector<double>& theta, double rate,
                                       size_t from = 0) {
  const size_t n = mpx.size();
  std::vector<double> product(n);
  for (size_t i = 0; i < n; ++i) product[i] = 2.0 * mpx[i] * std::sin(3.0 * theta[i]);
  const int taps = 801, half = taps / 2;
  const std::vector<double> h = BlackmanLowPass(taps, 2400.0 / rate);
  std::vector<double> out(n, 0.0);
  for (size_t i = std::max<size_t>(from, half); i + half < n; ++i) {
    double v = 0.0;
    for (int t = 0; t < taps; ++t) v += h[t] * product[i + half - t];
    out[i] = v;
  }
  return out;
}

}  // namespace composite_test
