#pragma once
// Per-bin band-limit response for the spectrum of an N-point real transform
// (platform/Fft.h layout: bin k at floats 2k and 2k + 1, k = 0 .. N/2).
//
// A response passes lowHz .. highHz with gain 1 and falls geometrically per
// bin on both sides, down to 0 after the first gain below 2^-19. Three float
// indices, multiples of 8, confine the work to the shaped regions:
//
//   [0, passEnd]            lower skirt (only index 0 with lowHz below 2 bins)
//   (passEnd, rollStart)    gain exactly 1.0: not touched
//   [rollStart, rollEnd]    upper skirt
//   [rollEnd, N]            cleared (the skirt's last tiny gain included)
//
// Both floats of a bin carry the same gain, so a response changes magnitudes
// only and adds no delay. Built once for a rate, read-only afterwards.
#include <cstdint>

template <int N>
struct BandLimitResponse {
  static_assert(N >= 16 && N % 16 == 0);
  static constexpr int kSize = N;

  // Edges and skirt width; gains and bounds stay unbuilt (rate 0) until Build.
  void SetBand(int32_t low, int32_t high, int32_t slope);
  // Designs gains and bounds for frames sampled at `frameRate` Hz; nothing
  // happens when the response is already built for that rate.
  void Build(uint32_t frameRate);
  // Multiplies a spectrum (N + 2 floats) by the response in place: the two
  // skirts are multiplied, the unit region is left alone and everything from
  // rollEnd to the real part of the top bin is cleared. Float N + 1 is left.
  void Apply(float* spectrum) const;

  int32_t lowHz = 0;
  int32_t highHz = 0;
  int32_t slopeHz = 0;
  uint32_t rate = 0;
  alignas(64) float gains[N + 32] = {};
  uint32_t passEnd = 0;
  uint32_t rollStart = 0;
  uint32_t rollEnd = 0;
};

extern template struct BandLimitResponse<1024>;
extern template struct BandLimitResponse<4096>;
extern template struct BandLimitResponse<8192>;
extern template struct BandLimitResponse<32768>;
