#include "params/WaveCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Aligned.h"

WaveCanvas::WaveCanvas() {
  // The bilinear share of each of the four pixels, lifted so that the
  // strongest one reaches the top level and weak shares fade out.
  for (int fy = 0; fy < 8; ++fy) {
    for (int fx = 0; fx < 8; ++fx) {
      const double x = fx / 8.0;
      const double y = fy / 8.0;
      const double w[4] = {(1 - x) * (1 - y), x * (1 - y), (1 - x) * y, x * y};
      const double top = std::pow(*std::max_element(w, w + 4), 0.75);
      for (int i = 0; i < 4; ++i) {
        const int lifted = std::min(static_cast<int>(w[i] * 224.0 / top), 207);
        coverage[fy][fx][i] = static_cast<uint8_t>(lifted / 64);
      }
    }
  }
  for (int32_t l = 0; l < kLevels; ++l) {
    std::fill(std::begin(layerMin[l]), std::end(layerMin[l]), kEmptyMin);
    std::fill(std::begin(layerMax[l]), std::end(layerMax[l]), kEmptyMax);
  }
  std::fill(std::begin(markerLow), std::end(markerLow), kEmptyMin);
  std::fill(std::begin(markerHigh), std::end(markerHigh), kEmptyMax);
  window.reset(new BlackmanHarris);  // null (after the message) when memory is short
}

WaveCanvas::~WaveCanvas() { platform::AlignedFree(scratch); }

bool WaveCanvas::EnsureScratch(int32_t n) {
  if (n < 0 || n > kMaxScratch) return false;
  if (scratch != nullptr && scratchCapacity >= n + 2) return true;
  platform::AlignedFree(scratch);
  scratch = nullptr;
  scratchCapacity = 0;
  // Two floats beyond the window for the transform's last bin.
  const int32_t capacity = std::min(n + std::max(n / 8, 32768), kMaxScratch + 2);
  scratch = platform::AlignedArray<float>(static_cast<size_t>(capacity));  // message on failure
  if (scratch == nullptr) return false;
  std::fill(scratch, scratch + capacity, 0.0f);
  scratchCapacity = capacity;
  return true;
}

void WaveCanvas::ClearColumns(int32_t end, bool markers) {
  end = std::clamp(end, 0, kColumns);
  for (int32_t l = 1; l < kLevels; ++l) {
    std::fill(layerMin[l], layerMin[l] + end, kEmptyMin);
    std::fill(layerMax[l], layerMax[l] + end, kEmptyMax);
  }
  if (markers) {
    std::fill(markerLow, markerLow + end, kEmptyMin);
    std::fill(markerHigh, markerHigh + end, kEmptyMax);
  }
}

namespace {

// Nested spans of levels 1 (faintest) to 3 (strongest): the gaps of levels
// that drew nothing are filled from their neighbours, so the client always
// gets three spans nested inside one another.
void FillSpans(int32_t m[4], int32_t x[4]) {
  if (m[2] == WaveCanvas::kEmptyMin) m[2] = m[1];
  if (m[3] == WaveCanvas::kEmptyMin) m[3] = m[2];
  if (x[3] == 0) x[3] = m[3];
  if (x[2] == 0) x[2] = x[3];
  if (x[1] == 0) x[1] = x[2];
  if (x[2] == 0) x[2] = x[1];
  if (x[3] == 0) x[3] = x[2];
  if (m[3] == 0) m[3] = x[3];
  if (m[2] == 0) m[2] = m[3];
  if (m[1] == 0) m[1] = m[2];
}

}  // namespace

void WaveCanvas::SpanWords(int32_t column, uint16_t out[6]) const {
  int32_t m[4] = {0, layerMin[1][column], layerMin[2][column], layerMin[3][column]};
  int32_t x[4] = {0, layerMax[1][column], layerMax[2][column], layerMax[3][column]};
  FillSpans(m, x);
  const int32_t words[6] = {m[1], m[2], m[3], x[3] + 1, x[2] + 1, x[1] + 1};
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint16_t>(words[i]);
}

void WaveCanvas::ColumnWords(int32_t column, uint16_t out[8]) const {
  int32_t m[4] = {0};
  int32_t x[4] = {0};
  for (int32_t l = 1; l < kLevels; ++l) {
    m[l] = std::clamp(layerMin[l][column], 0, 32767);
    x[l] = std::clamp(layerMax[l][column], 0, 32767);
  }
  FillSpans(m, x);
  const int32_t before = column > 0 ? column - 1 : column;
  const int32_t words[8] = {m[1], m[2], m[3], x[3] + 1, x[2] + 1, x[1] + 1,
                            std::max(markerHigh[before], markerHigh[column]),
                            std::min(markerLow[before], markerLow[column])};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint16_t>(words[i]);
}
