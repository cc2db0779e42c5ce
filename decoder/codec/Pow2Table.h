#pragma once
// 2^(j/64) for j = 0..65, for 2^x by linear interpolation between entries;
// shared by the bitrate set-up and the per-block rate control.
struct Pow2Table {
  static constexpr int kSize = 66;
  static const double kDouble[kSize];
  static const float kFloat[kSize];

  template <typename T>
  static const T* Values();
};

template <>
inline const double* Pow2Table::Values<double>() {
  return kDouble;
}
template <>
inline const float* Pow2Table::Values<float>() {
  return kFloat;
}
