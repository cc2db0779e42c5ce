#pragma once
// The order-15 predictor analysis of stream versions 1 and 2 (channels 0 and
// 1): before every sample, the predictor is estimated again, in double
// precision, from the last 128 reconstructed samples of the channel, with a
// taper that follows the number of samples present. Nothing is kept from one
// call to the next.
//
// Also known as LpcPredictor<15,128> and as the channel predictor of the
// version 1-2 codec (`work` = workArea, `coefficients` = rows, `clampLimit` =
// limit, `seedScale` = byteScale, `taperRows` = taperWindows).
#include <cstdint>

#include "decoder/DecodingContext.h"
#include "decoder/synthesis/LpcKernels.h"
#include "decoder/synthesis/TaperTable.h"

struct alignas(64) DoubleLpcAnalyzer {
  static constexpr int kWindow = 128;
  static constexpr int kOrder = 15;
  static constexpr int kLead = 16;  // zero doubles before and after the window
  static constexpr int kTapered = 16;
  static constexpr double kEnergyFloor = 0x1p-1022;

  // 16 leading zeros, the window x[0..127] (oldest first), 16 trailing zeros.
  alignas(64) double work[kLead + kWindow + kLead];
  // Row m (1..15): the order-m predictor in cells 1..m; row 15 is applied.
  alignas(64) double coefficients[kOrder + 1][kOrder + 1];
  double clampLimit;
  int32_t seedScale;
  alignas(64) double taperRows[kTaperRows][kTaperWidth];

  DoubleLpcAnalyzer();
  // The stream reset: work and coefficients cleared.
  void Clear();

  // Recomputes rows 1..15 of `coefficients` from the newest samples of the
  // history; reads the history only.
  void Update(const SampleHistory& history) { Update(history, ActiveLpcKernels()); }
  void Update(const SampleHistory& history, const LpcKernels& kernels);

  // The taper row for c samples present: 8 + floor(min(c - 16, 16) / 2) with
  // c - 16 taken unsigned, so a short history (c < 16) takes row 16.
  static int TaperRowFor(uint32_t c);

  double* Window() { return work + kLead; }
};
