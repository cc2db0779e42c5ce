#pragma once
// An independent reference for the predictor tests: autocorrelations and the
// Levinson solve of their normal equations, in long double.
#include <vector>

namespace levinson_reference {

// The predictor a[1..order] of a lag vector r[0..order], with the next sample
// predicted as the sum of a[k] times the sample k steps back.
inline std::vector<long double> Solve(const std::vector<long double>& r, int order) {
  std::vector<long double> a(order + 1, 0.0L), prev(order + 1, 0.0L);
  long double e = r[0];
  for (int m = 1; m <= order; ++m) {
    long double acc = r[m];
    for (int j = 1; j < m; ++j) acc -= prev[j] * r[m - j];
    const long double k = acc / e;
    a[m] = k;
    for (int j = 1; j < m; ++j) a[j] = prev[j] - k * prev[m - j];
    e *= 1.0L - k * k;
    prev = a;
  }
  return a;
}

// Lags 0..lags-1 of w[0..length-1].
template <typename T>
std::vector<long double> Lags(const T* w, int length, int lags) {
  std::vector<long double> r(lags, 0.0L);
  for (int L = 0; L < lags; ++L)
    for (int n = L; n < length; ++n) r[L] += static_cast<long double>(w[n]) * w[n - L];
  return r;
}

}  // namespace levinson_reference
