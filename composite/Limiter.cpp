#include "composite/Limiter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "composite/LimiterReduction.h"
#include "dsp/WindowTable.h"
#include "platform/Fft.h"

namespace {

// The part of v beyond +-limit, with the sign of v (0 inside).
inline float Excess(float v, float limit) { return v - std::max(std::min(limit, v), -limit); }

// Spread weights (1 + cos(pi d / 4)) / 2 for d = -3 .. +4.
constexpr float kSpreadWeights[8] = {0.14644661f, 0.5f, 0.85355339f, 1.0f, 0.85355339f, 0.5f, 0.14644661f, 0.0f};

constexpr float kReleaseStep = 1.5625e-4f;

}  // namespace

template <int N>
void MPXLimiter<N>::SetUp(TravoxInstanceConfig* owner, uint32_t sampleRate) {
  constexpr int k = kOversampled;
  config = owner;
  const uint32_t rate4 = 4u * sampleRate;
  fullBandMask.Configure(0, 16500, 150);
  lowBandMask.Configure(0, 16500, 150);
  fullBandMask.Build(rate4);
  lowBandMask.Build(rate4);
  auto bandPass = std::make_unique<BandLimitResponse<k>>();
  bandPass->Configure(21500, 54500, 150);
  bandPass->Build(rate4);
  fullBandMask.Join(*bandPass);

  auto window = std::make_unique<WindowTable<k, 2048>>();
  window->Init();
  std::fill(clipEnvelope, clipEnvelope + k + 32, 1.0f);
  for (int i = 0; i < 2048; ++i) {
    clipEnvelope[i] *= window->analysis[i];
    clipEnvelope[k - 2048 + i] *= window->analysis[k - 2048 + i];
  }
  for (int j = 0; j < N; ++j) {
    const float e = clipEnvelope[4 * j + 2];
    releaseScale[j] = 1.0f / (e * e);
  }
  std::fill(releaseScale + N, releaseScale + N + 32, 1.0f);
  std::fill(gainReduction, gainReduction + N + 32, 0.0f);
}

// The N samples at the head of block to K at four times the rate, in place:
// the N-point spectrum zero-extended. The inverse's 1/K is taken on the
// floats the forward wrote, the rest are zeros again for the next use (the
// inverse overwrites its spectrum).
// keep, when given, receives the N + 2 floats of the spectrum as they are.
template <int N>
void MPXLimiter<N>::Interpolate(float* block, float* keep) {
  constexpr int shortOrder = platform::FftOrderOf(N);
  std::fill(paddedSpectrum + N + 2, paddedSpectrum + kOversampled + 2, 0.0f);
  platform::FftForward(shortOrder, block, paddedSpectrum);
  if (keep != nullptr) std::copy(paddedSpectrum, paddedSpectrum + N + 2, keep);
  for (int i = 0; i < N + 2; ++i) paddedSpectrum[i] *= kLongScale;
  platform::FftInverseOverwriting(shortOrder + 2, paddedSpectrum, block);
}

template <int N>
void MPXLimiter<N>::Process(float* composite, const float* pilotRds, float clipLevel, float gain, bool refine,
                            bool lowBand) {
  constexpr int k = kOversampled;
  constexpr int shortOrder = platform::FftOrderOf(N);
  constexpr int longOrder = shortOrder + 2;

  // Split and scale; the factor 4 is undone by the interpolation. The gain
  // scales the audio part only: the pilot and the RDS keep the levels they
  // were given (the composite is gain x audio + pilotRds, formed as
  // gain x composite + (1 - gain) x pilotRds, which is the composite itself
  // at gain 1).
  const float scale = 4.0f * gain;
  const float protectedScale = 4.0f - scale;
  for (int i = 0; i < N; ++i) {
    audioBlock[i] = composite[i] - pilotRds[i];
    oversampledMpx[i] = composite[i] * scale + pilotRds[i] * protectedScale;
    oversampledPilotRds[i] = pilotRds[i] * 4.0f;
  }

  // Interpolate by four: the N-point spectrum zero-extended to K points.
  Interpolate(oversampledMpx, outputSpectrum);

  // A block within the limit everywhere (a value that is no number counts
  // as beyond it) has nothing removed: no refinement, no correction and no
  // reduction would change it, and the way back to the output rate would
  // only give the block as it came, within float rounding. It is formed
  // from the samples as they came instead.
  if (takeClearBlocksShort) {
    int outside = 0;
    for (int n = 0; n < k; ++n) outside |= !(std::fabs(oversampledMpx[n]) <= clipLevel * clipEnvelope[n]) ? 1 : 0;
    if (outside == 0) {
      std::fill(spreadExcess, spreadExcess + k + 32, 0.0f);
      std::fill(gainReduction, gainReduction + N, 0.0f);
      for (int i = 0; i < N; ++i) {
        const float shaped = composite[i] * scale + pilotRds[i] * protectedScale;
        composite[i] = pilotRds[i] + (0.25f * shaped - pilotRds[i]);
      }
      return;
    }
  }
  Interpolate(oversampledPilotRds);

  if (refine) {
    platform::FftForward(shortOrder, audioBlock, paddedSpectrum);
    for (int b = 0; b < N / 2; ++b) {
      audioPower[b] = paddedSpectrum[2 * b] * paddedSpectrum[2 * b] + 1e-9f +
                      paddedSpectrum[2 * b + 1] * paddedSpectrum[2 * b + 1];
    }
    for (int pass = 0; pass < 3; ++pass) {
      for (int n = 0; n < k; ++n) spreadExcess[n] = Excess(oversampledMpx[n], clipLevel * clipEnvelope[n]);
      platform::FftForward(longOrder, spreadExcess, excessSpectrum);
      const float allowed = static_cast<float>(pass + 1);
      const float w = pass == 0 ? 1.0f : std::exp2f(0.5f * static_cast<float>(pass));
      for (int b = 0; b < N / 2; ++b) {
        const float re = excessSpectrum[2 * b];
        const float im = excessSpectrum[2 * b + 1];
        const float pw = re * re + im * im + 1e-9f;
        const float ratio = std::min(pw, allowed * audioPower[b]) / pw;
        const float g = ratio < FLT_MIN ? 0.0f : std::sqrt(ratio);
        const float gatedRe = re * g;
        const float gatedIm = im * g;
        excessSpectrum[2 * b] = gatedRe * kLongScale;
        excessSpectrum[2 * b + 1] = gatedIm * kLongScale;
        outputSpectrum[2 * b] -= w * gatedRe;
        outputSpectrum[2 * b + 1] -= w * gatedIm;
      }
      // The bins the short block cannot carry, its top bin included.
      std::fill(excessSpectrum + N, excessSpectrum + k + 2, 0.0f);
      platform::FftInverseOverwriting(longOrder, excessSpectrum, spreadExcess);
      for (int n = 0; n < k; ++n) {
        oversampledMpx[n] -= w * spreadExcess[n];
        oversampledPilotRds[n] -= w * spreadExcess[n];
      }
    }
  }

  for (int n = 0; n < k; ++n) {
    const float e = Excess(oversampledMpx[n], clipLevel * clipEnvelope[n]);
    clipExcess[n] = e;
    spreadExcess[n] = e;
  }
  spreadExcess[k] = 0.0f;
  // Peak hold: each excess raises (or lowers) its neighbours to its own
  // value times the raised-cosine weights.
  for (int n = 3; n <= k - 4; ++n) {
    const float e = clipExcess[n];
    float* target = spreadExcess + n - 3;
    if (e > 0.0f) {
      for (int m = 0; m < 8; ++m) target[m] = std::max(target[m], e * kSpreadWeights[m]);
    } else if (e < 0.0f) {
      for (int m = 0; m < 8; ++m) target[m] = std::min(target[m], e * kSpreadWeights[m]);
    }
  }

  platform::FftForward(longOrder, spreadExcess, excessSpectrum);
  (lowBand ? lowBandMask : fullBandMask).ApplyScaled(excessSpectrum, kLongScale);
  for (int i = 0; i < N + 2; ++i) outputSpectrum[i] -= excessSpectrum[i] * static_cast<float>(k);
  platform::FftInverseOverwriting(longOrder, excessSpectrum, spreadExcess);

  limiter_detail::Reduce(oversampledMpx, spreadExcess, oversampledPilotRds, clipEnvelope, clipLevel, gainReduction, N);

  // Back to the output rate: 4 x the corrected block. Its low bins are the
  // block's own spectrum less the corrections' (every step since the
  // interpolation subtracted a band-limited signal known by its spectrum),
  // which spares the transform of the block at 4x; only the rounding of
  // the sums differs (the reference runs that transform).
  float* back = outputSpectrum;
  if (!returnFromSpectra) {
    platform::FftForward(longOrder, oversampledMpx, excessSpectrum);
    back = excessSpectrum;
  }
  for (int i = 0; i < N + 2; ++i) back[i] *= 1.0f / static_cast<float>(N);
  platform::FftInverseOverwriting(shortOrder, back, composite);

  float c = 0.0f;
  for (int i = 0; i < N; ++i) {
    gainReduction[i] = std::max(gainReduction[i], c);
    c = gainReduction[i] - kReleaseStep * releaseScale[i];
  }
  c = 0.0f;
  for (int i = N - 1; i >= 0; --i) {
    gainReduction[i] = std::max(gainReduction[i], c);
    c = gainReduction[i] - kReleaseStep * releaseScale[i];
  }
  gainReduction[0] = gainReduction[1];
  gainReduction[N - 1] = gainReduction[N - 2];

  for (int i = 0; i < N; ++i)
    composite[i] = pilotRds[i] + (1.0f - gainReduction[i]) * (0.25f * composite[i] - pilotRds[i]);
}

template class MPXLimiter<1024>;
template class MPXLimiter<8192>;
