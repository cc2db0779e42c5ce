#include "dsp/Calibrate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFullScale = 32767.0f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

// Sum of the tapered odd harmonics 3, 5, 7 ... of the band-limited square.
// Four running sums (harmonics j, j + 4, ...) added at the end, then the
// remaining harmonics one by one: one summation order on every processor.
float HarmonicSum(float theta, int n, int h) {
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int j = 1;
  const bool squareTaper = h <= 50;
  const float hf = static_cast<float>(h);
  auto term = [&](int jj) {
    float g = 1.0f - (2.0f * static_cast<float>(jj)) / hf;
    if (squareTaper) g = g * g;
    const float k = static_cast<float>(2 * jj + 1);
    return g * std::sin(theta * k) / k;
  };
  for (; j + 3 <= n; j += 4) {
    for (int lane = 0; lane < 4; ++lane) lanes[lane] += term(j + lane);
  }
  float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; j <= n; ++j) sum += term(j);
  return sum;
}

}  // namespace

Calibrate::Calibrate(const ToneParams* toneParams) : params(toneParams) {
  Attach(AttachRecord{});
  mode = 0;
  SetFftOrder(13);
  Calibrate::Reset();
}

void Calibrate::Reset() {
  Audio::Reset();
  spareDouble = 0.0;
  spareValue = 0;
  sweepFrequency = 400.0f;
  sweepFactor = 1.0f;
}

float Calibrate::NextSample(float fs) {
  const int32_t type = params != nullptr ? params->signalType : 0;
  const float field = params != nullptr ? params->frequency : 0.0f;

  float f;
  if (type == kToneSweep30To60k || type == kToneSweep10To80k) {
    const bool wide = type == kToneSweep10To80k;
    const float offset = wide ? 64.0f : 512.0f;
    const float lower = wide ? 10.0f : 30.0f;
    const float upper = wide ? 80000.0f : 60000.0f;
    const float m = sweepFactor;
    float s = offset * (m - 1.0f) + sweepFrequency * m;
    if (!std::isfinite(s) || !std::isfinite(m)) {  // never let the sweep stick
      s = 400.0f;
      ++nonFiniteRestarts;
    }
    sweepFrequency = s;
    if (s < lower || m == 1.0f || !std::isfinite(m)) {
      sweepFactor = 1.0f + 0.5f / fs;
    } else if (s > upper) {
      sweepFactor = 1.0f / (1.0f + 0.5f / fs);
    }
    f = s;
  } else {
    switch (type) {
      case kTone400Hz: f = 400.0f; break;
      case kToneBessel5023: f = 5023.11f; break;
      case kToneBessel6360: f = 6360.78f; break;
      case kToneBessel8665: f = 8665.62f; break;
      case kToneBessel13587: f = 13587.0f; break;
      case kToneBessel31189: f = 31189.4f; break;
      default: f = field; break;
    }
  }

  const float increment = f / fs;
  float p = phase + increment;
  if (p > 1.0f) p -= 1.0f;
  if (!std::isfinite(p)) {
    // A frequency or rate that is not a number would keep the phase there for
    // good; restart from 0 and give silence for this sample.
    phase = 0.0f;
    ++nonFiniteRestarts;
    return 0.0f;
  }
  phase = p;

  if ((type == kToneSquare || type == kToneHardSquare) && increment < 0.025f) {
    return Square(type, p, increment, field, fs);
  }
  if (type == kToneSawtoothPause || type == kToneSawtoothFlat) return Sawtooth(type, p);
  return std::sin(kTwoPi * p) * kFullScale;
}

float Calibrate::Square(int32_t type, float p, float increment, float frequency, float fs) const {
  if (type == kToneSquare && increment < 0.002f) {
    // Soft edges: quarter-sine ramps 0.025 cycles wide around 0 and 0.5.
    auto ramp = [](float x) { return std::sin(kHalfPi * x / 0.025f); };
    if (p < 0.025f) return ramp(p) * kFullScale;
    if (p > 0.475f && p < 0.525f) return ramp(0.5f - p) * kFullScale;
    if (p > 0.975f) return ramp(p - 1.0f) * kFullScale;
    return p < 0.5f ? kFullScale : -32768.0f;
  }

  const float theta = kTwoPi * p;
  const float s1 = std::sin(theta);
  const int harmonics = std::min(5000, static_cast<int>(fs / std::max(0.01f, frequency)) / 2);
  float y;
  if (increment < 1.0f / 17640.0f) {
    y = s1 >= 0.0f ? 1.0f : -1.0f;
  } else {
    const double log2h = std::log(static_cast<double>(harmonics)) / std::log(2.0);
    const float threshold = std::clamp(static_cast<float>(2.0 * (1.0 - log2h / 10.0)), 0.025f, 1.0f);
    if (s1 < -threshold) {
      y = -1.0f;
    } else if (s1 > threshold) {
      y = 1.0f;
    } else {
      const int n = (harmonics - 2) / 2;
      y = s1 + (n >= 1 ? HarmonicSum(theta, n, harmonics) : 0.0f);
    }
  }
  return std::clamp(y * 1.2732395f, -1.0f, 1.0f) * kFullScale;
}

float Calibrate::Sawtooth(int32_t type, float p) const {
  const float a = positivePeak;
  const float b = negativePeak;
  const float u = std::max(0.0f, (p - 0.1f) / 0.9f);
  float d;
  float span;
  if (type == kToneSawtoothPause) {
    d = a / (a + b);
    span = a + b;
  } else {
    d = 0.5f;
    span = 2.0f * std::max(a, b);
  }
  const float v = u > d ? u - 1.0f : u;
  constexpr float kWidth = 0.0333333f;
  float y;
  if (v > d - kWidth) {
    const float r = 1.0f - (d - v) / kWidth;
    const float w = r * r;
    y = v * (1.0f - w) + d * std::cos(kHalfPi * w) * w;
  } else if (v < (d - 1.0f) + kWidth) {
    const float r = ((d - 0.9666667f) - v) / kWidth;
    const float w = r * r;
    y = v * (1.0f - w) + (d - 1.0f) * std::cos(kHalfPi * w) * w;
  } else {
    y = v;
  }
  return std::clamp(1.0280299f * kFullScale * span * y, -kFullScale * b, kFullScale * a);
}
