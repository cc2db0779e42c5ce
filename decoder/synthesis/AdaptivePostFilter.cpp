/*
 * Runs every sample through a feedback loop: two envelopes of the earlier output set the gain, the
 * gain stretches the sample's step from the previous input, and the result drives both detector
 * filters, which set the gain of the next sample. Process does this for one filter in plain
 * arithmetic, ProcessPair for two in SSE2 lanes. A change to a formula, or just to its order of
 * operations, has to be made in both to keep their results equal. Each call sanitises the stored
 * state, works on local copies and writes them back at the end.
 */
#include "decoder/synthesis/AdaptivePostFilter.h"

#include <emmintrin.h>

#include <cmath>

namespace {

// 20/11 and 1 - 0.99, both as the single-precision values the filter was
// designed with.
constexpr float kC1 = 1.8181817531585693f;
constexpr float kC2 = 0.0099999904632568359375f;
// An envelope remembers about 100 samples: 0.5 falls to 0.495 after one silent sample.
constexpr float kDecay = 0.99f;
// Limits the reciprocal of the band envelope to about 1000, so that silence does not divide by
// zero.
constexpr float kEnvelopeFloor = 0.001f;

// A non-number fails both comparisons and ends as 0. The flag reports only infinities and
// non-numbers: 5e27 becomes 0 without setting it. It is never cleared here, so one flag can
// collect a whole series of calls.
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

bool AdaptivePostFilter::Sanitise() {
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
  // Brings any stored index back to 0..3 before it addresses the rings.
  ringPosition &= 3;
  return nonFinite;
}

bool AdaptivePostFilter::Process(float* samples, uint32_t count) {
  const bool nonFinite = Sanitise();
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
    // K reaches 1 once the high-pass envelope is 11/20 of the floored band-pass envelope; below
    // that the sample passes with gain 1.
    const float K = (F * kC1) * A;
    float g = 1.0f;
    if (!(K < 1.0f)) {
      // At K = 1 the quotient is 20/20, so g joins the unstretched case without a jump. K = 9
      // gives Nf = 36/108 = 1/3 and g = 5/9, a step 1.8 times as large. For huge K, Nf nears 2/11
      // and g about 0.33, hence the limit of about 3.
      const float Nf = ((18.0f + K) + K) / (K * 11.0f + 9.0f);
      g = Nf + (1.0f - Nf) * Nf;
    }
    const float y = (x - P) / g + P;
    // Keeps the raw input, not y. A non-number in the block therefore spoils its own output and
    // the next one, but does not stay in P.
    P = x;
    samples[n] = y;

    const double Jn = static_cast<double>(y) / 1.644764842;
    // Only the change of the scaled output enters, so a constant level dies away.
    I = I * 0.2159792992 + (Jn - J);
    J = Jn;
    A = Envelope(std::fabs(static_cast<float>(I)), A);

    const double X = static_cast<double>(y) / 28.70646992;
    // pos is the oldest slot, four samples back, and pos + 3 the latest. The input part is X[n] -
    // 2 X[n-2] + X[n-4], which is zero for a constant level. A non-number stays in the outputs
    // until the next call's Sanitise, with the envelope held at 1 meanwhile.
    const double Y = bandInputs[pos] - 2.0 * bandInputs[(pos + 2) & 3] + bandOutputs[pos] * -0.548193795 +
                     bandOutputs[(pos + 1) & 3] * 2.465807258 + bandOutputs[(pos + 2) & 3] * -4.2731170649 +
                     bandOutputs[(pos + 3) & 3] * 3.3547207868 + X;
    bandInputs[pos] = X;
    bandOutputs[pos] = Y;
    // The oldest slot has just been overwritten, so the next one is now the oldest.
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

// The two filters and their blocks must be distinct: both states are loaded before either is
// written back, and each sample is stored for a first, then for b.
bool AdaptivePostFilter::ProcessPair(AdaptivePostFilter& a, float* samplesA, AdaptivePostFilter& b, float* samplesB,
                                     uint32_t count) {
  const bool nonFiniteA = a.Sanitise();
  const bool nonFiniteB = b.Sanitise();
  if (count == 0) return nonFiniteA || nonFiniteB;

  // Lane 0 filter a, lane 1 filter b; the upper float lanes run on zeros. The
  // band-pass rings are taken oldest first, so that one position serves both.
  __m128 P = _mm_setr_ps(a.previousInput, b.previousInput, 0.0f, 0.0f);
  __m128 A = _mm_setr_ps(a.highEnvelope, b.highEnvelope, 0.0f, 0.0f);
  __m128 B = _mm_setr_ps(a.bandEnvelope, b.bandEnvelope, 0.0f, 0.0f);
  __m128d J = _mm_setr_pd(a.highPassInput, b.highPassInput);
  __m128d I = _mm_setr_pd(a.highPassOutput, b.highPassOutput);
  __m128d inputs[4], outputs[4];
  for (int k = 0; k < 4; ++k) {
    inputs[k] = _mm_setr_pd(a.bandInputs[(a.ringPosition + k) & 3], b.bandInputs[(b.ringPosition + k) & 3]);
    outputs[k] = _mm_setr_pd(a.bandOutputs[(a.ringPosition + k) & 3], b.bandOutputs[(b.ringPosition + k) & 3]);
  }
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 floor = _mm_set1_ps(kEnvelopeFloor);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  // max(B, floor) is B when B > floor, else the floor; min(e, 1) is e when
  // e < 1, else 1: as the plain tests, non-numbers included.
  const auto envelope = [&](__m128d v, __m128 e) {
    const __m128 m = _mm_and_ps(_mm_cvtpd_ps(v), magnitude);
    return _mm_min_ps(_mm_add_ps(_mm_mul_ps(m, _mm_set1_ps(kC2)), _mm_mul_ps(e, _mm_set1_ps(kDecay))), one);
  };
  __m128 F = _mm_div_ps(one, _mm_max_ps(B, floor));
  uint32_t pos = 0;
  for (uint32_t n = 0; n < count; ++n) {
    // The single loads clear their upper lanes, so lanes 2 and 3 stay at 0 with gain 1 throughout.
    const __m128 x = _mm_unpacklo_ps(_mm_load_ss(samplesA + n), _mm_load_ss(samplesB + n));
    const __m128 K = _mm_mul_ps(_mm_mul_ps(F, _mm_set1_ps(kC1)), A);
    // The gain where K reaches 1, else 1. Mostly both are below: the branch
    // keeps the stretched gain off the chain of dependent steps then.
    const __m128 below = _mm_cmplt_ps(K, one);
    __m128 g = one;
    // Only the two low mask bits belong to filters. If just one lane needs stretching, the blend
    // below gives the other exactly 1.
    if ((_mm_movemask_ps(below) & 3) != 3) {
      const __m128 Nf = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps(18.0f), K), K),
                                   _mm_add_ps(_mm_mul_ps(K, _mm_set1_ps(11.0f)), _mm_set1_ps(9.0f)));
      const __m128 stretched = _mm_add_ps(Nf, _mm_mul_ps(_mm_sub_ps(one, Nf), Nf));
      g = _mm_or_ps(_mm_and_ps(below, one), _mm_andnot_ps(below, stretched));
    }
    const __m128 y = _mm_add_ps(_mm_div_ps(_mm_sub_ps(x, P), g), P);
    P = x;
    _mm_store_ss(samplesA + n, y);
    _mm_store_ss(samplesB + n, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));

    const __m128d wide = _mm_cvtps_pd(y);
    const __m128d Jn = _mm_div_pd(wide, _mm_set1_pd(1.644764842));
    I = _mm_add_pd(_mm_mul_pd(I, _mm_set1_pd(0.2159792992)), _mm_sub_pd(Jn, J));
    J = Jn;
    A = envelope(I, A);

    const __m128d X = _mm_div_pd(wide, _mm_set1_pd(28.70646992));
    // The terms are added in the order in which Process evaluates its expression; regrouping them
    // could change the rounding and break the equality to the bit.
    __m128d Y = _mm_sub_pd(inputs[pos], _mm_mul_pd(_mm_set1_pd(2.0), inputs[(pos + 2) & 3]));
    Y = _mm_add_pd(Y, _mm_mul_pd(outputs[pos], _mm_set1_pd(-0.548193795)));
    Y = _mm_add_pd(Y, _mm_mul_pd(outputs[(pos + 1) & 3], _mm_set1_pd(2.465807258)));
    Y = _mm_add_pd(Y, _mm_mul_pd(outputs[(pos + 2) & 3], _mm_set1_pd(-4.2731170649)));
    Y = _mm_add_pd(Y, _mm_mul_pd(outputs[(pos + 3) & 3], _mm_set1_pd(3.3547207868)));
    Y = _mm_add_pd(Y, X);
    inputs[pos] = X;
    outputs[pos] = Y;
    pos = (pos + 1) & 3;
    B = envelope(Y, B);
    F = _mm_div_ps(one, _mm_max_ps(B, floor));
  }

  alignas(16) float p[4], e[4], f[4];
  alignas(16) double j[2], i[2];
  _mm_store_ps(p, P);
  _mm_store_ps(e, A);
  _mm_store_ps(f, B);
  _mm_store_pd(j, J);
  _mm_store_pd(i, I);
  AdaptivePostFilter* filters[2] = {&a, &b};
  for (int c = 0; c < 2; ++c) {
    AdaptivePostFilter& filter = *filters[c];
    filter.previousInput = p[c];
    filter.highEnvelope = e[c];
    filter.bandEnvelope = f[c];
    filter.highPassInput = j[c];
    filter.highPassOutput = i[c];
    // Back into each ring from its own slot: the oldest now `pos` places on.
    for (int k = 0; k < 4; ++k) {
      alignas(16) double in[2], out[2];
      _mm_store_pd(in, inputs[(pos + k) & 3]);
      _mm_store_pd(out, outputs[(pos + k) & 3]);
      // `pos` started at 0 here but at ringPosition in the filter, so the slots are shifted back.
      // With ringPosition 3 and count 5, pos ends at 1 and the oldest entry, inputs[1], goes to
      // slot (3 + 5) & 3 = 0.
      const int slot = (filter.ringPosition + static_cast<int>(count) + k) & 3;
      filter.bandInputs[slot] = in[c];
      filter.bandOutputs[slot] = out[c];
    }
    // Moved only after the copy, because the slots above are computed from the old position.
    filter.ringPosition = (filter.ringPosition + static_cast<int>(count)) & 3;
  }
  return nonFiniteA || nonFiniteB;
}
