#include "dsp/WindowTable.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace {

// p(k) = max(sin^2(x/2)^1.71, 1e-13) with x = (2k + 1) pi / (4Q), in the
// precisions the tables have always been made with.
float CrossfadePower(int q, int k) {
  const float c = static_cast<float>(M_PI / (4.0 * q));
  const float x = (static_cast<float>(k + 1) + static_cast<float>(k)) * c;
  const float s = static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(x)));
  return std::max(std::pow(s, 1.71f), 1e-13f);
}

}  // namespace

float WindowCrossfadeValue(int q, int k) {
  // The two halves of an edge meet without a step: f(Q - 1) + f(Q) = 1.
  const float d = CrossfadePower(q, q - 1) + CrossfadePower(q, q);
  return CrossfadePower(q, k) / d;
}

template <int N, int L>
void WindowTable<N, L>::Init() {
  constexpr int q = L / 2;
  std::fill(std::begin(analysis), std::end(analysis), 1.0f);
  std::fill(std::begin(synthesis), std::end(synthesis), 1.0f);

  const double step = M_PI / L;
  for (int i = 0; i < L; ++i) {
    const float w = static_cast<float>((1.0 - std::cos((i + 0.5) * step)) * 0.5);
    analysis[i] = w;
    analysis[N - 1 - i] = w;
  }

  // The overall window: a power-of-sin^2 curve up to the middle of each edge
  // and its point reflection after it.
  for (int k = 0; k < q; ++k) {
    synthesis[k] = WindowCrossfadeValue(q, k);
    synthesis[N - q + k] = WindowCrossfadeValue(q, 3 * q + k);
  }
  for (int k = 0; k < q; ++k) {
    synthesis[q + k] = 1.0f - synthesis[N - q + k];
    synthesis[N - 2 * q + k] = 1.0f - synthesis[k];
  }

  for (int i = 0; i < N; ++i) synthesis[i] /= analysis[i];
  for (int i = 0; i < N; ++i) inverseOverall[i] = 1.0f / std::max(synthesis[i] * analysis[i], 1e-5f);
}

template struct WindowTable<1024, 512>;
template struct WindowTable<8192, 512>;
template struct WindowTable<4096, 1024>;
template struct WindowTable<4096, 2048>;
template struct WindowTable<32768, 2048>;
