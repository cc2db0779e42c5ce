#pragma once
// Filter stage of the composite modulator: one plane of N samples (a frame
// of the modulator's windowed input) filtered in place.
//
// Band-limiting (no tolerance plane): forward transform, the band-limit
// response (gain 1 to 16.5 kHz, a geometric roll-off above), inverse.
//
// Noise-reducing (with a tolerance plane that says per sample how far the
// result may stray): both planes are decimated by four by keeping the lowest
// quarter of their spectra (levels are then 4x, undone on the way back), the
// decimated plane is tapered between 17/48 and 18/48 of the quarter rate,
// and five passes alternate the per-bin spectral gate (threshold from the
// tolerance RMS and the balance of the upper and lower audio bands, halving
// each pass) with a projection of the time signal into the band of
// +-0.4 * toleranceScale * tolerance around the decimated input. The result
// is interpolated back to N samples and band-limited as above.
//
// Other names: MPXModulator::FilterStage / FilterState / audioGate.
// Everything lies inline; Process allocates nothing and keeps nothing from
// one call to the next.
#include <cstdint>

#include "composite/BandLimitResponse.h"
#include "dsp/SpectralGate.h"

class TravoxInstanceConfig;

template <int N>
class MPXInputFilter {
 public:
  static constexpr int kQuarter = N / 4;

  // The response is 0 .. 16500 Hz with a 500 Hz skirt, built for the
  // configuration's sample rate.
  void SetUp(TravoxInstanceConfig* owner, uint32_t sampleRate);

  // signal: N samples, filtered in place. tolerance: null for band-limiting;
  // otherwise N samples whose first N/4 receive the decimated tolerance with
  // negative values replaced by 0. The three numbers are read only when
  // noise-reducing. Both planes 64-byte aligned.
  void Process(float* signal, float* tolerance, float thresholdScale, float toleranceScale, float kneeSlope);
  // Band-limits two planes of N samples in place, as Process does each:
  // the response is real and even, so the complex transform of a + i b,
  // shaped and inverted, gives both band-limited planes in its real and
  // imaginary parts (one complex transform each way, about the cost of one
  // real one, in place of two). A plane of zeros is left as it is, and the
  // other takes Process.
  void BandLimitPair(float* a, float* b);

  // Two planes to band-limit go through the complex transforms together;
  // false: each through Process (the reference, the same within float
  // rounding).
  bool pairPlanes = true;

  // A plane of zeros to band-limit is left as it is (it would come out as
  // zeros); false: it takes the transforms (the reference).
  bool skipSilentPlanes = true;
  TravoxInstanceConfig* config = nullptr;
  BandLimitResponse<N> response;
  morebits1ch_filter gate;

 private:
  alignas(64) float spectrum[N + 32];
  alignas(64) float gateSpectrum[kQuarter + 16];
  alignas(64) float decimatedSpectrum[kQuarter + 16];
  alignas(64) float projected[kQuarter + 32];
  alignas(64) float toleranceSpectrum[N + 32];
  // The pair a + i b in time and in frequency, N complex values each.
  alignas(64) float pairTime[2 * N + 32];
  alignas(64) float pairSpectrum[2 * N + 32];
};

extern template class MPXInputFilter<1024>;
extern template class MPXInputFilter<8192>;
