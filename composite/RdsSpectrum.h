#pragma once
// The lowest bins of the spectrum of one block of the RDS impulse train,
// zero-padded to M = 2N points, as the modulator's RDS shaping wants them
// (it keeps nothing above 2375 Hz). The train has few samples that are not
// zero: two impulses of two samples per RDS bit, about 25 in a block of
// 1024 at 192 kHz. Summed directly over those, the few bins cost far less
// than the M-point transform, and differ from it only in the rounding of
// the sums. A block with more such samples than pays (the long blocks'
// two hundred bins, a train that is not one) is left to the transform.
//
// SetUp once, off the real-time path; Forward allocates nothing.
#include <cmath>
#include <cstdint>

template <int N>
class RdsSpectrum {
 public:
  static constexpr int kPoints = 2 * N;

  void SetUp() {
    for (int j = 0; j < kPoints; ++j) {
      const double x = 2.0 * M_PI * static_cast<double>(j) / kPoints;
      twiddles[j][0] = std::cos(x);
      twiddles[j][1] = std::sin(x);
    }
    for (int32_t& t : nonzero) t = 0;  // its pages touched here, not on the real-time path
  }

  // block: N samples (the zeros beyond them are implied). On success writes
  // the floats [0, floats) of the forward transform (bins 0 .. floats/2 - 1
  // as re, im pairs, unscaled, as platform::FftForward lays them out) and
  // returns true; false, with nothing written, when the transform is the
  // cheaper way. floats: even, at most kPoints + 2.
  bool Forward(const float* block, int floats, float* spectrum) {
    const int bins = floats / 2;
    if (bins <= 0) return false;
    const int most = 4 * N / bins;  // a few multiply-adds per bin and sample against the transform's work
    int count = 0;
    for (int t = 0; t < N; ++t) {
      if (block[t] == 0.0f) continue;
      if (count == most) return false;
      nonzero[count++] = t;
    }
    for (int b = 0; b < bins; ++b) {
      double re = 0.0, im = 0.0;
      for (int m = 0; m < count; ++m) {
        const int t = nonzero[m];
        const double* w = twiddles[(static_cast<uint32_t>(b) * static_cast<uint32_t>(t)) & (kPoints - 1)];
        re += static_cast<double>(block[t]) * w[0];
        im -= static_cast<double>(block[t]) * w[1];
      }
      spectrum[2 * b] = static_cast<float>(re);
      spectrum[2 * b + 1] = static_cast<float>(im);
    }
    return true;
  }

 private:
  double twiddles[kPoints][2];  // cos, sin of 2 pi j / M
  int32_t nonzero[N];           // where the block is not zero
};
