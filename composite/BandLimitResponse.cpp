#include "composite/BandLimitResponse.h"

#include <algorithm>
#include <cmath>

namespace {

// 2^-19: the first skirt gain below it is kept, every later one is 0.
constexpr float kSkirtFloor = 1.9073486e-06f;

uint32_t RoundDown8(uint32_t v) { return v & ~7u; }

}  // namespace

template <uint32_t N>
void BandLimitResponse<N>::Configure(int32_t lowEdgeHz, int32_t highEdgeHz, int32_t skirtHz) {
  lowHz = lowEdgeHz;
  highHz = highEdgeHz;
  slopeHz = skirtHz;
  rate = 0;
  std::fill(gains, gains + N + 1, 0.0f);
  passEnd = rollStart = rollEnd = 0;
}

template <uint32_t N>
void BandLimitResponse<N>::Build(uint32_t sampleRate) {
  if (sampleRate == rate) return;
  rate = sampleRate;
  std::fill(gains, gains + N + 1, 1.0f);

  const float binWidth = static_cast<float>(sampleRate) * (1.0f / static_cast<float>(N));
  const int64_t kLow = static_cast<int64_t>(std::floor(static_cast<float>(lowHz) / binWidth));
  const int64_t kHigh = static_cast<int64_t>(std::ceil(static_cast<float>(highHz) / binWidth));
  passEnd = RoundDown8(static_cast<uint32_t>(std::max<int64_t>(0, 2 * kLow + 7)));
  rollStart = RoundDown8(static_cast<uint32_t>(std::max<int64_t>(0, 2 * kHigh + 2)));

  // Geometric skirt: a slope narrower than one bin gives the steepest, 0.25.
  const float w = std::max(static_cast<float>(slopeHz), binWidth);
  const float r = 1.0f - 1.0f / (w / binWidth);
  const double rd = r;
  const float factor = std::max(0.25f, static_cast<float>(std::sqrt(rd) * rd * rd));

  uint32_t end = N;
  if (2 * kHigh <= static_cast<int64_t>(N)) {
    float v = 1.0f;
    for (uint32_t b = static_cast<uint32_t>(std::max<int64_t>(0, kHigh)); b <= N / 2; ++b) {
      gains[2 * b] = gains[2 * b + 1] = v;
      if (v < kSkirtFloor) {
        v = 0.0f;
        end = std::min(end, 2 * b);
      }
      v *= factor;
    }
  }
  rollEnd = RoundDown8(end + 7);

  if (kLow >= 2) {
    float v = 1.0f;
    for (int64_t b = std::min<int64_t>(kLow, N / 2); b >= 0; --b) {
      gains[2 * b] = gains[2 * b + 1] = v;
      if (v < kSkirtFloor) v = 0.0f;
      v *= factor;
    }
  }
}

template <uint32_t N>
void BandLimitResponse<N>::Join(const BandLimitResponse& other) {
  for (uint32_t i = 0; i <= N; ++i) gains[i] = std::max(gains[i], other.gains[i]);
  passEnd = std::min(passEnd, other.passEnd);
  rollStart = std::max(std::min(rollStart, other.rollStart), passEnd);
  rollEnd = std::max(rollEnd, other.rollEnd);
}

template <uint32_t N>
void BandLimitResponse<N>::Apply(float* spectrum) const {
  const uint32_t head = std::min(passEnd, N);
  for (uint32_t i = 0; i <= head; ++i) spectrum[i] *= gains[i];
  if (rollStart <= rollEnd) {
    const uint32_t last = std::min(rollEnd, N);
    for (uint32_t i = rollStart; i <= last; ++i) spectrum[i] *= gains[i];
  }
  if (rollEnd <= N) std::fill(spectrum + rollEnd, spectrum + N + 1, 0.0f);
}

template <uint32_t N>
void BandLimitResponse<N>::ApplyScaled(float* spectrum, float scale) const {
  Apply(spectrum);
  const uint32_t end = std::min(rollEnd, N + 2);
  for (uint32_t i = 0; i < end; ++i) spectrum[i] *= scale;
  if (end <= N + 1) spectrum[N + 1] *= scale;
}

template struct BandLimitResponse<1024>;
template struct BandLimitResponse<8192>;
template struct BandLimitResponse<4096>;
template struct BandLimitResponse<32768>;
