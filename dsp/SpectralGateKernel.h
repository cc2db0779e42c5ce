#pragma once
// The vector gate loop, written once over a lane type. Each build (SSE2 with
// 4 lanes, AVX2 with 8) supplies V in its own translation unit: Load, Store,
// Set, Zero, Add, Sub, Mul, Div, Min, Max, SwapPairs, Sqrt and kLanes.
// Square root and division are the exact IEEE operations, so every build and
// the plain per-bin routine (GateBin below) give the same bits.
#include <cmath>
#include <cstdint>

namespace spectral_gate_detail {

template <typename V>
void GateSteps(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize, int32_t pass,
               float* floorBuffer) {
  using T = typename V::T;
  const T minPower = V::Set(1e-10f);
  const T one = V::Set(1.0f);
  const T zero = V::Zero();
  const T p = V::Set(reduction);
  const T t = V::Set(threshold);
  const T s = V::Set(floorScale);
  const int32_t steps = fftSize / V::kLanes;
  for (int32_t step = 0; step <= steps; ++step) {
    float* spec = spectrum + V::kLanes * step;
    float* flo = floorBuffer + V::kLanes * step;
    const T x = V::Load(pass == 0 ? flo : spec);
    // The power of each bin in both of its lanes: squares plus pair-swapped squares.
    const T sq = V::Mul(x, x);
    const T power = V::Max(V::Add(sq, V::SwapPairs(sq)), minPower);
    const T m = V::Sqrt(power);
    const T r = V::Div(one, m);
    T floorValue;
    if (pass == 0) {
      const T g = V::Min(one, V::Mul(s, V::Max(zero, V::Mul(V::Sub(m, t), r))));
      floorValue = V::Mul(m, g);
      V::Store(flo, floorValue);
    } else {
      floorValue = V::Load(flo);
    }
    const T h = V::Min(one, V::Mul(V::Max(floorValue, V::Sub(m, p)), r));
    V::Store(spec, V::Mul(x, h));
  }
}

// The same computation for one bin, with the vector instructions' minimum and
// maximum (the second operand wins when either is not a number).
inline float MinLane(float a, float b) { return a < b ? a : b; }
inline float MaxLane(float a, float b) { return a > b ? a : b; }

// Gates bin (re, im) of pass 0 (floor formed from the bin itself) or of a
// later pass (floor given); returns the gain and, in pass 0, the floor.
inline float GateBin(float re, float im, float reduction, float threshold, float floorScale, bool firstPass,
                     float& floorValue) {
  const float power = MaxLane(re * re + im * im, 1e-10f);
  const float m = std::sqrt(power);
  const float r = 1.0f / m;
  if (firstPass) {
    const float g = MinLane(1.0f, floorScale * MaxLane(0.0f, (m - threshold) * r));
    floorValue = m * g;
  }
  return MinLane(1.0f, MaxLane(floorValue, m - reduction) * r);
}

}  // namespace spectral_gate_detail
