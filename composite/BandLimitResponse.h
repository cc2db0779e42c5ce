#pragma once
// Band-limit gain table of a packed real-FFT spectrum (bin k at floats 2k and
// 2k + 1, bins 0 .. N/2 of an N-point transform), one gain per float with the
// same gain for both floats of a bin.
//
// Gain 1 inside the band, a geometric skirt of a few bins beyond each edge
// and 0 above the upper skirt. Three float indices, each a multiple of 8,
// let Apply touch only what needs touching:
//   [0, passEnd]           the lower skirt (all 1 when there is none),
//   (passEnd, rollStart)   exactly 1.0, not visited,
//   [rollStart, rollEnd]   the upper skirt, multiplied,
//   [rollEnd, N]           cleared (gains there are 0 or below 2^-19).
// Other names for the same record: BandTable / BandLimitTable, with
// Design = Build, Join = Join, lowEdgeEnd / headEnd = passEnd,
// highEdgeStart / bandStart = rollStart, highEdgeEnd / bandEnd = rollEnd,
// designedRate / cachedRate = rate, bandWidthHz / transitionHz = slopeHz.
#include <cstdint>

template <uint32_t N>
struct BandLimitResponse {
  static_assert(N % 8 == 0 && N >= 16);
  static constexpr uint32_t kSize = N;

  // Sets the band and forgets any earlier build (rate 0, gains cleared).
  void Configure(int32_t lowEdgeHz, int32_t highEdgeHz, int32_t skirtHz);
  // Rebuilds the gains and region indices for frames sampled at sampleRate
  // Hz; nothing happens when the table is already built for that rate.
  void Build(uint32_t sampleRate);
  // Widens this table to the union of both bands (both built for one rate).
  void Join(const BandLimitResponse& other);
  // Applies the table to a packed spectrum of N + 2 floats; float N + 1 is
  // left alone (the inverse transform ignores it).
  void Apply(float* spectrum) const;
  // Apply, and then the scale on every float it did not clear: the inverse
  // transform's 1/n taken here, where the spectrum is touched anyway, and
  // not over the whole spectrum in a copy (the same operations, the same
  // bits). Float N + 1 is scaled too.
  void ApplyScaled(float* spectrum, float scale) const;

  int32_t lowHz = 0;
  int32_t highHz = 0;
  int32_t slopeHz = 0;
  uint32_t rate = 0;  // 0: not built
  alignas(64) float gains[N + 32] = {};
  uint32_t passEnd = 0;
  uint32_t rollStart = 0;
  uint32_t rollEnd = 0;
};

extern template struct BandLimitResponse<1024>;
extern template struct BandLimitResponse<8192>;
extern template struct BandLimitResponse<4096>;
extern template struct BandLimitResponse<32768>;
