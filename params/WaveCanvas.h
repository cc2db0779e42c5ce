#pragma once
// The drawing workspace of the display parameters. The web server owns one
// and lends it with every display update (one worker at a time, under its
// request lock). A drawing stamps anti-aliased points into per-column pixel
// spans of three intensity levels; each column then goes to the client as
// eight 16-bit words.
#include <cstdint>
#include <memory>

#include "dsp/Windows.h"

class UpdateWords;

class WaveCanvas {
 public:
  static constexpr int32_t kColumns = 4096;
  static constexpr int32_t kLevels = 4;
  static constexpr int32_t kEmptyMin = 9999;
  static constexpr int32_t kEmptyMax = 0;
  // Scratch windows never grow beyond this many samples.
  static constexpr int32_t kMaxScratch = 7'680'000;

  WaveCanvas();
  ~WaveCanvas();
  WaveCanvas(const WaveCanvas&) = delete;
  WaveCanvas& operator=(const WaveCanvas&) = delete;

  // Makes the scratch buffer hold at least n samples (plus room for an
  // in-place transform of n points): a new one gets n + max(n / 8, 32768)
  // samples, at most 7,680,000. False, with the message on standard error and
  // no buffer, when that memory cannot be had or n is beyond the limit.
  bool EnsureScratch(int32_t n);

  // Empties columns [0, end) of the three drawn levels, and of the two
  // marker arrays when asked.
  void ClearColumns(int32_t end, bool markers);
  // Widens the four pixels around the point (px, py) in the levels that its
  // sub-pixel position gives them. Points outside the columns are dropped.
  // (Inline: a long trace stamps tens of millions of points.)
  void Stamp(float px, float py) {
    if (!(px >= 0.0f && px < static_cast<float>(kColumns - 1) && py >= 0.0f && py < 32767.0f)) return;
    const auto ix = static_cast<int32_t>(px);
    const auto iy = static_cast<int32_t>(py);
    const int32_t fx = static_cast<int32_t>((px - static_cast<float>(ix)) * 8.0f) & 7;
    const int32_t fy = static_cast<int32_t>((py - static_cast<float>(iy)) * 8.0f) & 7;
    const uint8_t* levels = coverage[fy][fx];
    Widen(levels[0], ix, iy);
    Widen(levels[1], ix + 1, iy);
    Widen(levels[2], ix, iy + 1);
    Widen(levels[3], ix + 1, iy + 1);
  }
  // The eight words of a column: the three nested spans, then the marker
  // extent of the column and the one before it.
  void ColumnWords(int32_t column, uint16_t out[8]) const;
  // The first six, without first bringing the rows into 0..32767 (the
  // spectrum's form).
  void SpanWords(int32_t column, uint16_t out[6]) const;

  // coverage[y eighth][x eighth] = levels of the pixels (x, y), (x + 1, y),
  // (x, y + 1), (x + 1, y + 1); level 0 is not drawn.
  uint8_t coverage[8][8][4];
  int32_t scratchCapacity = 0;
  int32_t scratchUsers = 0;
  float* scratch = nullptr;  // 64-byte aligned
  int32_t scroll = 0;        // results of the last trace drawing
  int32_t firstColumn = 0;
  int32_t layerMin[kLevels][kColumns];
  int32_t layerMax[kLevels][kColumns];
  int32_t markerLow[kColumns];
  int32_t markerHigh[kColumns];
  // The spectrum window (null when its memory could not be had).
  std::unique_ptr<BlackmanHarris> window;

 private:
  void Widen(int32_t level, int32_t column, int32_t row) {
    int32_t& low = layerMin[level][column];
    int32_t& high = layerMax[level][column];
    if (row < low) low = row;
    if (row > high) high = row;
  }
};
