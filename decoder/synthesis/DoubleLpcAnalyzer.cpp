#include "decoder/synthesis/DoubleLpcAnalyzer.h"

#include <algorithm>
#include <iterator>
#include <cstring>

namespace {
constexpr int kWindow = DoubleLpcAnalyzer::kWindow;
constexpr int kOrder = DoubleLpcAnalyzer::kOrder;
constexpr int kLags = kOrder + 1;
constexpr uint32_t kRingMask = kWindow - 1;
}  // namespace

DoubleLpcAnalyzer::DoubleLpcAnalyzer() : clampLimit(1.5), seedScale(128) {
  Clear();
  std::memcpy(taperRows, kDoubleTaperTable, sizeof(taperRows));
}

void DoubleLpcAnalyzer::Clear() {
  std::fill(std::begin(work), std::end(work), 0.0);
  std::fill(&coefficients[0][0], &coefficients[0][0] + kLags * kLags, 0.0);
}

int DoubleLpcAnalyzer::TaperRowFor(uint32_t c) { return 8 + static_cast<int>(std::min<uint32_t>(c - 16u, 16u) / 2); }

void DoubleLpcAnalyzer::Update(const SampleHistory& history, const LpcKernels& kernels) {
  const uint32_t c = std::min<uint32_t>(history.fill, kWindow);
  const uint32_t s = kWindow - c;
  double* x = Window();
  std::fill(x, x + s, 0.0);
  CopyFromRing(history.samples, kWindow, (history.pos - c) & kRingMask, c, x + s);

  // Oldest edge from the oldest filled position (for a short history it runs
  // on into the trailing zeros), then the newest edge; a position in both
  // takes both factors.
  const double* taper = taperRows[TaperRowFor(c)];
  for (int k = 0; k < kTapered; ++k) x[s + k] = x[s + k] * taper[k];
  for (int k = 0; k < kTapered; ++k) x[kWindow - kTapered + k] = x[kWindow - kTapered + k] * taper[kTapered + k];

  double r[kLags];
  kernels.lagSumsDouble(x, 0, kWindow, kLags, r);

  // Levinson-Durbin to order 15; the energy is floored only where it divides.
  double energy = r[0];
  // Unrolled whole, so that the rows pass from one order to the next in
  // registers instead of through memory on the chain of dependent steps.
#pragma GCC unroll 16
  for (int m = 1; m <= kOrder; ++m) {
    const double inverse = 1.0 / (energy > kEnergyFloor ? energy : kEnergyFloor);
    double sum = 0.0;
#pragma GCC unroll 16
    for (int j = 1; j < m; ++j) sum = sum + coefficients[m - 1][j] * r[m - j];
    const double k = (r[m] - sum) * inverse;
#pragma GCC unroll 16
    for (int j = 1; j < m; ++j) coefficients[m][j] = coefficients[m - 1][j] - k * coefficients[m - 1][m - j];
    coefficients[m][m] = k;
    energy = energy * (1.0 - k * k);
  }
}
