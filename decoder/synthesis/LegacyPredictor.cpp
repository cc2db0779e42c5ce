#include "decoder/synthesis/LegacyPredictor.h"

#include <algorithm>
#include <iterator>

#include "decoder/synthesis/LpcKernels.h"

template <int N>
LegacyPredictor<N>::LegacyPredictor() {
  std::fill(std::begin(frame), std::end(frame), 0.0);
  std::fill(std::begin(autocorrelation), std::end(autocorrelation), 0.0);
  std::fill(std::begin(error), std::end(error), 0.0);
  std::fill(&coefficients[0][0], &coefficients[0][0] + N * N, 0.0);
}

template <int N>
double LegacyPredictor<N>::PredictNext(const SampleHistory& history) {
  const uint32_t w = history.pos % N;
  CopyFromRing(history.samples, N, w, N, frame);
  window.Apply(frame);

  // Lag k sums frame[i] frame[i + k] in increasing i; the lags run side by
  // side, each still one chain of additions in that order, unrolled whole so
  // that the sums stay in registers.
  double sums[N] = {};
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const double f = frame[i];
#pragma GCC unroll 16
    for (int k = 0; k < N - i; ++k) sums[k] = sums[k] + f * frame[i + k];
  }
  for (int k = 0; k < N; ++k) autocorrelation[k] = sums[k] * window.inverseSize;
  const double* r = autocorrelation;

  error[0] = r[0];
  // Unrolled whole, so that the rows pass from one order to the next in
  // registers instead of through memory on the chain of dependent steps.
#pragma GCC unroll 16
  for (int i = 0; i < N - 1; ++i) {
    double acc = 0.0;
#pragma GCC unroll 16
    for (int m = 1; m <= i; ++m) acc = acc + coefficients[i][m] * r[i + 1 - m];
    const double k = (r[i + 1] - acc) / (error[i] + kErrorGuard);
#pragma GCC unroll 16
    for (int m = 1; m <= i; ++m) coefficients[i + 1][m] = coefficients[i][m] - k * coefficients[i][i + 1 - m];
    coefficients[i + 1][i + 1] = k;
    error[i + 1] = (1.0 - k * k) * error[i];
  }

  // Least error, strict comparisons: ties go to the lower order and a value
  // that is not a number never becomes the minimum.
  int p = 0;
  for (int q = 1; q < N; ++q)
    if (error[p] > error[q]) p = q;

  double s = 0.0;
  for (int m = 1; m <= p; ++m) s = s + coefficients[p][m] * history.samples[(w + N - m) % N];
  const double t = s > kLimit ? kLimit : s;
  return t > -kLimit ? t : -kLimit;
}

template struct LegacyPredictor<16>;
template struct LegacyPredictor<6>;
