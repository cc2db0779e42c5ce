#include "decoder/synthesis/LegacyPredictor.h"

#include <algorithm>
#include <iterator>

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
  for (uint32_t k = 0; k < N; ++k) frame[k] = history.samples[(w + k) % N];
  window.Apply(frame);

  for (int k = 0; k < N; ++k) {
    double sum = 0.0;
    for (int i = 0; i < N - k; ++i) sum = sum + frame[i] * frame[i + k];
    autocorrelation[k] = sum;
  }
  for (int k = 0; k < N; ++k) autocorrelation[k] = autocorrelation[k] * window.inverseSize;
  const double* r = autocorrelation;

  error[0] = r[0];
  for (int i = 0; i < N - 1; ++i) {
    double acc = 0.0;
    for (int m = 1; m <= i; ++m) acc = acc + coefficients[i][m] * r[i + 1 - m];
    const double k = (r[i + 1] - acc) / (error[i] + kErrorGuard);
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
