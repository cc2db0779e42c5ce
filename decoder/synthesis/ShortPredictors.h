#pragma once
// The short predictors of coded channel 2 (the quad channel): before every
// sample the coefficients are estimated again from the channel's newest
// samples, by a tapered autocorrelation and a Levinson-Durbin recursion.
//
//   ShortPredictor       stream version 3: order 3 over the last 32 samples,
//                        single precision (also known as the quad predictor).
//   LpcPredictor<5,64>   stream versions 1 and 2: order 5 over the last 64
//                        samples, double precision.
#include <cstdint>

#include "decoder/DecodingContext.h"
#include "decoder/synthesis/TaperTable.h"

struct alignas(64) ShortPredictor {
  static constexpr int kWindow = 32;
  static constexpr int kOrder = 3;
  static constexpr int kLead = 3;      // zero floats directly before the window
  static constexpr int kTaperRow = 4;  // ramps of 4 samples at both ends
  static constexpr float kEnergyFloor = 0x1p-114f;

  // Three zero floats (the samples before the first slot), then the window.
  float window[kLead + kWindow];
  // The predictors of orders 1, 2 and 3; b1..b3 = coefficients[3][1..3].
  float coefficients[kOrder + 1][kOrder + 1];
  float limit;
  alignas(64) float taper[kTaperRows][kTaperWidth];

  ShortPredictor();
  // The decoder-state reset: leading zeros, window and coefficients cleared.
  void Clear();
  // Recomputes the coefficients from channel 2's history (ring of 32).
  void Update(const ChannelHistory& history);
  // The tapered window's lags R[0..3], the first part of Update; the
  // version-3 synthesis runs the recursion on them beside the main channels'
  // (FloatLpcAnalyzer::UpdatePair), with the same steps.
  void Correlate(const ChannelHistory& history, float* R);

  const float* Order3() const { return coefficients[3]; }
};

template <int Order, int Window>
struct LpcPredictor;

template <>
struct alignas(64) LpcPredictor<5, 64> {
  static constexpr int kOrder = 5;
  static constexpr int kWindow = 64;
  static constexpr double kEnergyFloor = 0x1p-1022;

  // Five zero doubles (the lag context), then the window W[0..63].
  double window[kOrder + kWindow];
  // a(m, k) = coefficients[m][k]; a(5, k) multiplies the sample k back.
  double coefficients[kOrder + 1][kOrder + 1];
  double limit;
  alignas(64) double taper[kTaperRows][kTaperWidth];

  LpcPredictor();
  // The stream reset: window and coefficients cleared.
  void Clear();
  // Recomputes the coefficients from channel 2's history (ring of 64).
  void Update(const SampleHistory& history);

  // Taper row for d samples present: floor(d / 2) from 6 to 21, else 11.
  static int TaperRowFor(uint32_t d) { return d >= 6 && d <= 21 ? 3 + static_cast<int>((d - 6) / 2) : 11; }
  const double* Order5() const { return coefficients[5]; }
};
