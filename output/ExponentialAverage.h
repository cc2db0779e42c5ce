#pragma once
// A bias-correcting exponential average: every addition decays the running
// weight and sum and adds the new sample with the gain, so that the value is
// a true average from the first sample on. The harmonic form averages 1/x.
//
//     ExponentialAverage rate{.decay = 0.999, .gain = 0.001};
//     rate.Add(measured);
//     double r = rate.Value();     // 0 until something was added
#include <cstdint>

struct ExponentialAverage {
  bool harmonic = false;
  double decay = 0.0;
  double gain = 0.0;
  double weight = 0.0;
  double sum = 0.0;
  int32_t skip = 0;  // further additions to ignore

  void Add(double x) {
    if (skip > 0) {
      --skip;
      return;
    }
    if (harmonic) {
      if (x == 0.0) return;
      x = 1.0 / x;
    }
    weight = weight * decay + gain;
    sum = sum * decay + x * gain;
  }

  double Value() const {
    if (weight <= 0.0) return 0.0;
    if (harmonic) return sum == 0.0 ? 0.0 : weight / sum;
    return sum / weight;
  }
};
