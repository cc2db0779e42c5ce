#pragma once
// Reconstruction-level tables of the current decoders. A level table maps a
// code magnitude to a reconstruction magnitude: the magnitude itself up to a
// knee, geometric above it; one table per rate class 0..7 with 32 << class
// levels. Quantizer<float,1> (stream version 3) holds each level rounded to
// single precision, Quantizer<double,1> (versions 1 and 2) in double.
//
// Also known as: levelTables = tables, levels = values, knee = threshold /
// linearCount, size = levelCount, stepFloor = noiseFloor / minStep,
// gainFloor = minStepFactor.
#include <cstdint>

class TravoxInstanceConfig;

inline constexpr int kRateClasses = 8;
inline constexpr int kMaxLevels = 4096;

template <typename T>
struct alignas(64) LevelTable {
  T levels[kMaxLevels];  // entries 0 .. size-1 defined
  int32_t size;          // 32 << class
  int32_t bits;          // 5 + class: the escape bit count of the class
  int32_t knee;          // first index of the geometric part
};

// Knee m and ratio r of every class: levels[i] = i below m, m * r^(i - m)
// from m on, formed as a running product in double precision.
struct LevelTableShape {
  int32_t knee;
  double ratio;
};
inline constexpr LevelTableShape kLevelTableShapes[kRateClasses] = {
    {3, 1.42},    {6, 1.175},     {13, 1.0775},    {29, 1.03475},
    {65, 1.0156}, {144, 1.00698}, {325, 1.003085}, {748, 1.00133725},
};

// Writes size, bits, knee and levels[knee .. size-1] of all eight tables;
// leaves the identity part below the knee to the caller.
template <typename T>
void BuildLevelTables(LevelTable<T>* tables);

// Escape bit count and the level count of a rate class.
inline constexpr int32_t RateClassBits(int32_t rateClass) { return 5 + rateClass; }

// Rate class of an effective rate h in kbit/s: thresholds 200, 264, 328,
// 424, 528, 616 and 712.
int32_t RateClassForRate(uint32_t h);

template <typename T, int Channels>
struct Quantizer;

template <typename T>
struct alignas(64) Quantizer<T, 1> {
  static constexpr T kInitialGainFloor = T(100000.0);
  static constexpr T kInitialStepFloor = T(0x1p-15);

  TravoxInstanceConfig* owner;
  T gainFloor;  // lower bound of the channel gain (version 3 only)
  LevelTable<T> levelTables[kRateClasses];
  T stepFloor;  // lower bound of the quantiser step

  // Construction: owner, both floors, the eight tables with their identity
  // part. Entries at and above a table's size are zero and never read.
  explicit Quantizer(TravoxInstanceConfig* owner);
};

extern template struct Quantizer<float, 1>;
extern template struct Quantizer<double, 1>;
