#include "decoder/synthesis/AdaptivePostFilter.h"

#include <cmath>

namespace {

// 20/11 and 1 - 0.99, both as the single-precision values the filter was
// designed with.
constexpr float kC1 = 1.8181817531585693f;
constexpr float kC2 = 0.0099999904632568359375f;
constexpr float kDecay = 0.99f;
constexpr float kEnvelopeFloor = 0.001f;

template <typename T>
T Sanitised(T v, bool& nonFinite) {
  if (!std::isfinite(v)) nonFinite = true;
  if (v > T(-4e27f) && v < T(4e27f)) return v > T(-3.9e27f) ? v : T(-3.9e27f);
  return 0;
}

float Envelope(float magnitude, float envelope) {
  const float e = magnitude * kC2 + envelope * kDecay;
  return e < 1.0f ? e : 1.0f;  // a non-number becomes 1 as well
}

}  // namespace

bool AdaptivePostFilter::Process(float* samples, uint32_t count) {
  bool nonFinite = false;
  previousInput = Sanitised(previousInput, nonFinite);
  highEnvelope = Sanitised(highEnvelope, nonFinite);
  bandEnvelope = Sanitised(bandEnvelope, nonFinite);
  highPassInput = Sanitised(highPassInput, nonFinite);
  highPassOutput = Sanitised(highPassOutput, nonFinite);
  for (int i = 0; i < 4; ++i) {
    bandInputs[i] = Sanitised(bandInputs[i], nonFinite);
    bandOutputs[i] = Sanitised(bandOutputs[i], nonFinite);
  }
  ringPosition &= 3;
  if (count == 0) return nonFinite;

  float P = previousInput;
  float A = highEnvelope;
  float B = bandEnvelope;
  double J = highPassInput;
  double I = highPassOutput;
  int32_t pos = ringPosition;
  float F = 1.0f / (B > kEnvelopeFloor ? B : kEnvelopeFloor);
  for (uint32_t n = 0; n < count; ++n) {
    const float x = samples[n];
    const float K = (F * kC1) * A;
    float g = 1.0f;
    if (!(K < 1.0f)) {
      const float Nf = ((18.0f + K) + K) / (K * 11.0f + 9.0f);
      g = Nf + (1.0f - Nf) * Nf;
    }
    const float y = (x - P) / g + P;
    P = x;
    samples[n] = y;

    const double Jn = static_cast<double>(y) / 1.644764842;
    I = I * 0.2159792992 + (Jn - J);
    J = Jn;
    A = Envelope(std::fabs(static_cast<float>(I)), A);

    const double X = static_cast<double>(y) / 28.70646992;
    const double Y = bandInputs[pos] - 2.0 * bandInputs[(pos + 2) & 3] + bandOutputs[pos] * -0.548193795 +
                     bandOutputs[(pos + 1) & 3] * 2.465807258 + bandOutputs[(pos + 2) & 3] * -4.2731170649 +
                     bandOutputs[(pos + 3) & 3] * 3.3547207868 + X;
    bandInputs[pos] = X;
    bandOutputs[pos] = Y;
    pos = (pos + 1) & 3;
    B = Envelope(std::fabs(static_cast<float>(Y)), B);
    F = 1.0f / (B > kEnvelopeFloor ? B : kEnvelopeFloor);
  }
  previousInput = P;
  highEnvelope = A;
  bandEnvelope = B;
  highPassInput = J;
  highPassOutput = I;
  ringPosition = pos;
  return nonFinite;
}
