/*
 * Fills the level tables of a quantiser and maps an effective rate to its class. The constructor
 * zeroes the levels, then calls BuildLevelTables, and only then writes the identity part, because
 * that loop reads the knee BuildLevelTables has stored.
 */
#include "decoder/codec/Quantizer.h"

#include <algorithm>
#include <iterator>

template <typename T>
void BuildLevelTables(LevelTable<T>* tables) {
  for (int k = 0; k < kRateClasses; ++k) {
    LevelTable<T>& table = tables[k];
    const LevelTableShape& shape = kLevelTableShapes[k];
    table.size = 32 << k;
    table.bits = RateClassBits(k);
    table.knee = shape.knee;
    // The running product stays in double for both precisions; a running
    // product in single precision gives other levels.
    double v = shape.knee;
    for (int i = shape.knee; i < table.size; ++i) {
      table.levels[i] = static_cast<T>(v);
      // Class 0 has knee 3 and ratio 1.42, so its levels 3, 4 and 5 are 3, 4.26 and 6.0492.
      v = v * shape.ratio;
    }
  }
}

template void BuildLevelTables<float>(LevelTable<float>*);
template void BuildLevelTables<double>(LevelTable<double>*);

int32_t RateClassForRate(uint32_t h) {
  static constexpr uint32_t kThresholds[kRateClasses - 1] = {200, 264, 328, 424, 528, 616, 712};
  // Counts the thresholds at or below h: 199 gives class 0, 200 gives 1, 423 gives 3.
  int32_t rateClass = 0;
  while (rateClass < kRateClasses - 1 && h >= kThresholds[rateClass]) ++rateClass;
  return rateClass;
}

template <typename T>
Quantizer<T, 1>::Quantizer(TravoxInstanceConfig* owner_)
    : owner(owner_), gainFloor(kInitialGainFloor), stepFloor(kInitialStepFloor) {
  for (LevelTable<T>& table : levelTables) std::fill(std::begin(table.levels), std::end(table.levels), T(0));
  BuildLevelTables(levelTables);
  for (LevelTable<T>& table : levelTables)
    for (int32_t i = 0; i < table.knee; ++i) table.levels[i] = static_cast<T>(i);
}

template struct Quantizer<float, 1>;
template struct Quantizer<double, 1>;
