#pragma once
// Window tables of the overlap-add frame processing.
//
// A frame of N samples is windowed with `analysis`, processed, windowed again
// with `synthesis` and overlap-added with a hop of N - L. The product of the
// two windows rises over the first L samples and falls over the last L, and
// two frames overlapping by L samples add up to exactly one. `inverseOverall`
// undoes the product where it is above 1e-5. Built once by Init, read-only
// afterwards.
#include <cstdint>

template <int N, int L>
struct WindowTable {
  static_assert(N % 16 == 0 && L % 2 == 0 && 2 * L <= N);
  static constexpr int kFrame = N;
  static constexpr int kTaper = L;

  void Init();

  alignas(64) float analysis[N];
  alignas(64) float synthesis[N];
  alignas(64) float inverseOverall[N];
};

// The crossfade shape over one edge of Q = L/2 points per half (the first 2Q
// values of the overall window), shared with the tests.
float WindowCrossfadeValue(int q, int k);

extern template struct WindowTable<1024, 512>;
extern template struct WindowTable<8192, 512>;
extern template struct WindowTable<4096, 1024>;
extern template struct WindowTable<4096, 2048>;
extern template struct WindowTable<32768, 2048>;
