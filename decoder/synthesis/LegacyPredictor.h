#pragma once
// The predictor of the legacy stream format (version 0): for every sample, a
// Hamming-windowed autocorrelation of the channel's last N rebuilt samples,
// a Levinson-Durbin recursion up to order N - 1 and the order of least
// prediction error. N = 16 for channels 0 and 1, N = 6 for the quad channel.
//
// Also known as LpcPredictor (PredictNext) and, for N = 6, as the auxiliary
// or short predictor of the legacy decoder.
#include <cstdint>

#include "decoder/DecodingContext.h"
#include "dsp/Windows.h"

template <int N>
struct alignas(64) LegacyPredictor {
  static constexpr double kLimit = 1.5;
  // Smallest normal double, added to every error that divides.
  static constexpr double kErrorGuard = 2.2250738585072014e-308;

  alignas(64) double frame[N];           // scratch: windowed frame, oldest first
  alignas(64) double autocorrelation[N];  // scratch: scaled lags 0..N-1
  alignas(64) double error[N];            // error[p]: error power of order p
  // Row p: the order-p predictor in slots 1..p; slot 0 and row 0 stay 0.
  alignas(64) double coefficients[N][N];
  HammingWindowFilter<N> window;  // the window and its normaliser 1/N

  LegacyPredictor();

  // Prediction of the next sample from the N samples of the history ring
  // (slot `pos` holds the oldest), limited to [-1.5, 1.5]; a prediction that
  // is not a number comes out as -1.5. Leaves the history unchanged.
  double PredictNext(const SampleHistory& history);
};

extern template struct LegacyPredictor<16>;
extern template struct LegacyPredictor<6>;
