#include "composite/InputFilter.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Fft.h"

namespace {

// trunc(q * fraction + 0.5) in single precision: the band edges of the
// decimated spectrum.
int QuarterBin(int q, float fraction) {
  return static_cast<int>(static_cast<float>(q) * fraction + 0.5f);
}

float BinMagnitude(const float* s, int k) { return std::sqrt(s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]); }

// Whether all N samples are zeros of either sign, looked at 16 at a time
// and left at the first group that holds anything else (a number or not).
template <int N>
bool IsSilent(const float* signal) {
  static_assert(N % 16 == 0);
  for (int i = 0; i < N; i += 16) {
    uint32_t bits[16];
    std::memcpy(bits, signal + i, sizeof bits);
    uint32_t any = 0;
    for (uint32_t b : bits) any |= b & 0x7fffffffu;
    if (any != 0) return false;
  }
  return true;
}

}  // namespace

template <int N>
void MPXInputFilter<N>::SetUp(TravoxInstanceConfig* owner, uint32_t sampleRate) {
  config = owner;
  response.Configure(0, 16500, 500);
  response.Build(sampleRate);
}

template <int N>
void MPXInputFilter<N>::Process(float* signal, float* tolerance, float thresholdScale, float toleranceScale,
                                float kneeSlope) {
  constexpr int order = platform::FftOrderOf(N);
  constexpr int q = kQuarter;
  constexpr int quarterOrder = order - 2;

  if (tolerance == nullptr && skipSilentPlanes) {
    // A plane of zeros (the quadrature plane of a stream that has none)
    // band-limits to zeros: its transforms would change nothing but the
    // signs of some zeros.
    if (IsSilent<N>(signal)) return;
  }
  platform::FftForward(order, signal, spectrum);
  if (tolerance != nullptr) {
    platform::FftForward(order, tolerance, toleranceSpectrum);
    // Decimate by four: bins 0 .. q/2 of the long spectra, inverted at q
    // points (4x the level).
    platform::FftInverse(quarterOrder, spectrum, signal);
    platform::FftInverse(quarterOrder, toleranceSpectrum, tolerance);
    platform::FftForward(quarterOrder, signal, decimatedSpectrum);

    // Taper from 17/48 to 18/48 of the quarter rate, nothing above.
    const int kA = QuarterBin(q, 0.354166657f);
    const int kB = QuarterBin(q, 0.375f);
    if (kA < kB) {
      const float step = 1.0f / static_cast<float>(kB - kA + 1);
      for (int j = 0; j < kB - kA; ++j) {
        const float g = 1.0f - static_cast<float>(j + 1) * step;
        decimatedSpectrum[2 * (kA + j)] *= g;
        decimatedSpectrum[2 * (kA + j) + 1] *= g;
      }
    }
    if (2 * kB <= q) std::fill(decimatedSpectrum + 2 * kB, decimatedSpectrum + q + 1, 0.0f);
    // x: the band-limited decimated plane.
    platform::FftInverse(quarterOrder, decimatedSpectrum, signal);
    const float* x = signal;

    // Balance of the upper against the lower audio band.
    const int b1 = QuarterBin(q, 1.0f / 120.0f);
    const int b2 = QuarterBin(q, 1.0f / 12.0f);
    const int b3 = QuarterBin(q, 1.0f / 8.0f);
    const int b4 = QuarterBin(q, 1.0f / 3.0f);
    float low = 1.0f;
    for (int k = b1; k < b2; ++k) low += BinMagnitude(decimatedSpectrum, k);
    float high = 1.0f;
    if (b3 < b4) {
      const int m = b4 - b3;
      for (int j = 0; j < m; ++j)
        high += BinMagnitude(decimatedSpectrum, b3 + j) * (static_cast<float>(j + 1) / static_cast<float>(m));
    }

    float power = 0.0f;
    for (int i = 0; i < q; ++i) {
      tolerance[i] = std::max(0.0f, tolerance[i]);
      power += tolerance[i] * tolerance[i];
    }
    const float c = std::min(1.0f, std::max(0.0f, 1.1f * high / low - 1.0f) / 3.0f);
    const float threshold =
        thresholdScale * 12.0f * (1.0f + 0.25f * c) * std::sqrt(power / static_cast<float>(q));
    const float slope = 1.0f + kneeSlope;
    const float knee = (2.0f * threshold * slope - threshold) / slope;
    const float halfWidth = 0.4f * toleranceScale;

    for (int pass = 0; pass < 5; ++pass) {
      const float t = threshold * std::ldexp(1.0f, -pass);
      gate.Run(t, knee, slope, gateSpectrum, q, pass, decimatedSpectrum, config);
      platform::FftInverse(quarterOrder, gateSpectrum, gateSpectrum);
      for (int i = 0; i < q; ++i) {
        const float e = halfWidth * tolerance[i];
        projected[i] = std::max(x[i] - e, std::min(x[i] + e, gateSpectrum[i]));
      }
      if (pass < 4) platform::FftForward(quarterOrder, projected, gateSpectrum);
    }
    // Interpolate back: the length-q spectrum in the low floats, nothing
    // above it (the response clears that region anyway at the usual rates).
    platform::FftForward(quarterOrder, projected, spectrum);
    std::fill(spectrum + q + 2, spectrum + N + 2, 0.0f);
  }
  response.ApplyScaled(spectrum, 1.0f / static_cast<float>(N));
  platform::FftInverseOverwriting(order, spectrum, signal);
}

template <int N>
void MPXInputFilter<N>::BandLimitPair(float* a, float* b) {
  const bool aSilent = skipSilentPlanes && IsSilent<N>(a);
  const bool bSilent = skipSilentPlanes && IsSilent<N>(b);
  if (!pairPlanes || aSilent || bSilent) {
    if (!aSilent) Process(a, nullptr, 0.0f, 0.0f, 0.0f);
    if (!bSilent) Process(b, nullptr, 0.0f, 0.0f, 0.0f);
    return;
  }
  constexpr int order = platform::FftOrderOf(N);
  static_assert(N % 4 == 0);
  for (int i = 0; i < N; i += 4) {
    const __m128 x = _mm_load_ps(a + i);
    const __m128 y = _mm_load_ps(b + i);
    _mm_store_ps(pairTime + 2 * i, _mm_unpacklo_ps(x, y));
    _mm_store_ps(pairTime + 2 * i + 4, _mm_unpackhi_ps(x, y));
  }
  platform::FftComplexOverwriting(order, false, pairTime, pairSpectrum);
  // Bin k and its mirror N - k take the gain of bin k, as the real
  // spectrum's bin k does (none from the response's cleared top on), then
  // the inverse's 1/N.
  const float scale = 1.0f / static_cast<float>(N);
  float* z = pairSpectrum;
  const int kept = static_cast<int>(std::min<uint32_t>(response.rollEnd, N + 1)) / 2;  // bins 0 .. kept - 1
  const auto shape = [&](int k, float g) {
    z[2 * k] = (z[2 * k] * g) * scale;
    z[2 * k + 1] = (z[2 * k + 1] * g) * scale;
  };
  for (int k = 0; k < kept && k <= N / 2; ++k) {
    const float g = response.gains[2 * k];
    shape(k, g);
    if (k != 0 && k != N / 2) shape(N - k, g);
  }
  if (kept <= N / 2) std::fill(z + 2 * kept, z + 2 * (N - kept + 1), 0.0f);
  platform::FftComplexOverwriting(order, true, pairSpectrum, pairTime);
  for (int i = 0; i < N; i += 4) {
    const __m128 lo = _mm_load_ps(pairTime + 2 * i);
    const __m128 hi = _mm_load_ps(pairTime + 2 * i + 4);
    _mm_store_ps(a + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_ps(b + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
}

template class MPXInputFilter<1024>;
template class MPXInputFilter<8192>;
