#pragma once
// The vector gate loop, written once over a lane type. Each build (SSE2 with
// 4 lanes, AVX2 with 8) supplies V in its own translation unit: Load, Store,
// Set, Zero, Add, Sub, Mul, Min, Max, SwapPairs, Rsqrt, Rcp and kLanes.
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
    const T m = V::Rcp(V::Rsqrt(power));
    const T r = V::Rcp(m);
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

}  // namespace spectral_gate_detail
