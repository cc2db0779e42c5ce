#include "dsp/BandLimitResponse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kSkirtFloor = 1.9073486e-06f;  // 2^-19: the last gain kept before the skirt ends

constexpr uint32_t RoundUpTo8(uint32_t v) { return (v + 7u) & ~7u; }
constexpr uint32_t RoundDownTo8(uint32_t v) { return v & ~7u; }

}  // namespace

template <int N>
void BandLimitResponse<N>::SetBand(int32_t low, int32_t high, int32_t slope) {
  lowHz = low;
  highHz = high;
  slopeHz = slope;
  rate = 0;
  std::fill(gains, gains + N + 1, 0.0f);
  passEnd = rollStart = rollEnd = 0;
}

template <int N>
void BandLimitResponse<N>::Build(uint32_t frameRate) {
  if (frameRate == rate || frameRate == 0) return;
  rate = frameRate;
  std::fill(gains, gains + N + 1, 1.0f);

  constexpr int32_t kTop = N / 2;  // the Nyquist bin
  const float binWidth = static_cast<float>(frameRate) * (1.0f / static_cast<float>(N));
  // Edges beyond the spectrum are held at its ends, so no index can leave
  // the arrays whatever the edges are.
  const float lowBins = std::clamp(std::floor(static_cast<float>(lowHz) / binWidth), 0.0f, static_cast<float>(kTop));
  const float highBins = std::clamp(std::ceil(static_cast<float>(highHz) / binWidth), 0.0f, static_cast<float>(N));
  const int32_t kLow = static_cast<int32_t>(lowBins);
  const int32_t kHigh = static_cast<int32_t>(highBins);
  passEnd = RoundUpTo8(static_cast<uint32_t>(2 * kLow));
  rollStart = RoundDownTo8(static_cast<uint32_t>(2 * kHigh + 2));

  // Decay per bin: steeper for narrower skirts, never below a quarter.
  const float width = std::max(static_cast<float>(slopeHz), binWidth);
  const float r = 1.0f - 1.0f / (width / binWidth);
  const double rd = r;
  const float factor = std::max(0.25f, static_cast<float>(std::sqrt(rd) * rd * rd));

  uint32_t end = N;
  if (2 * kHigh <= N) {
    float v = 1.0f;
    for (int32_t b = kHigh; b <= kTop; ++b) {
      gains[2 * b] = v;
      gains[2 * b + 1] = v;
      if (v < kSkirtFloor) {
        v = 0.0f;
        end = std::min(end, static_cast<uint32_t>(2 * b));
      }
      v = v * factor;
    }
  }
  rollEnd = RoundUpTo8(end);

  if (kLow >= 2) {
    float v = 1.0f;
    for (int32_t b = kLow; b >= 0; --b) {
      gains[2 * b] = v;
      gains[2 * b + 1] = v;
      if (v < kSkirtFloor) v = 0.0f;
      v = v * factor;
    }
  }
}

template <int N>
void BandLimitResponse<N>::Apply(float* spectrum) const {
  for (uint32_t i = 0; i <= passEnd; ++i) spectrum[i] *= gains[i];
  if (rollStart <= rollEnd) {
    for (uint32_t i = rollStart; i <= rollEnd; ++i) spectrum[i] *= gains[i];
  }
  if (rollEnd <= static_cast<uint32_t>(N)) {
    std::memset(spectrum + rollEnd, 0, sizeof(float) * (N + 1 - rollEnd));
  }
}

template struct BandLimitResponse<1024>;
template struct BandLimitResponse<4096>;
template struct BandLimitResponse<8192>;
template struct BandLimitResponse<32768>;
