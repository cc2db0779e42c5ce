#include "composite/Limiter.h"

#include <xmmintrin.h>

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

// Peak hold of one excess: it raises (or lowers) the `count` samples from
// `target` on (its own the fourth) to its value times the raised-cosine
// weights.
inline void HoldPeak(float* target, float excess, int count) {
  if (excess > 0.0f) {
    for (int m = 0; m < count; ++m) target[m] = std::max(target[m], excess * kSpreadWeights[m]);
  } else if (excess < 0.0f) {
    for (int m = 0; m < count; ++m) target[m] = std::min(target[m], excess * kSpreadWeights[m]);
  }
}

constexpr float kReleaseStep = 1.5625e-4f;

}  // namespace

template <int N>
void MPXLimiter<N>::SetUp(TravoxInstanceConfig* owner, uint32_t sampleRate) {
  constexpr int k = kOversampled;
  constexpr int longOrder = platform::FftOrderOf(N) + 2;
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

  // The edge correction: a reduction at the first (last) output sample
  // releases to nothing by the next (the one before), and the envelope at
  // the ends is all but zero.
  edgesShort = kReleaseStep * releaseScale[0] >= 1.0f && kReleaseStep * releaseScale[N - 1] >= 1.0f;
  for (int n = 0; n < 4; ++n) {
    if (!(clipEnvelope[n] <= 1e-5f && clipEnvelope[k - 1 - n] <= 1e-5f)) edgesShort = false;
  }
  const auto peak = [](const BandLimitResponse<k>& mask) {
    double sum = mask.gains[0];
    for (int b = 1; 2 * b < static_cast<int>(mask.rollEnd) && b <= k / 2; ++b) sum += 2.0 * std::fabs(mask.gains[2 * b]);
    return static_cast<float>(sum / k * (1.0 + 1e-5));
  };
  fullBandPeak = peak(fullBandMask);
  lowBandPeak = peak(lowBandMask);
  // The masks must keep nothing the short block cannot carry.
  if (fullBandMask.rollEnd > static_cast<uint32_t>(N) || lowBandMask.rollEnd > static_cast<uint32_t>(N)) {
    edgesShort = false;
  }
  for (int j = 0; j < kEdgeSpan; ++j) {
    for (int b = 0; b < kEdgeBins + 15; ++b) {
      const double x = 2.0 * M_PI * static_cast<double>(b) * static_cast<double>(j + 1) / k;
      edgeCos[j][b] = static_cast<float>(std::cos(x));
      edgeSin[j][b] = static_cast<float>(std::sin(x));
    }
  }
  std::fill(&edgeSpectrum[0][0], &edgeSpectrum[0][0] + 2 * (kEdgeBins + 15), 0.0f);
  for (int r = 1; r < 4; ++r) {
    for (int b = 0; b < N / 2 + 16; ++b) {
      const double x = 2.0 * M_PI * static_cast<double>(b) * static_cast<double>(r) / k;
      phaseCos[r - 1][b] = static_cast<float>(std::cos(x)) * kLongScale;
      phaseSin[r - 1][b] = static_cast<float>(std::sin(x)) * kLongScale;
    }
  }
  std::fill(gainReduction, gainReduction + N + 32, 0.0f);

  // The edge correction's impulse responses: the inverse of each mask's
  // gains over the bins the short block carries (the inverse's 1/K is h's),
  // made in the scratch the block's work overwrites.
  edgeKernelsMade = edgesShort;
  const BandLimitResponse<k>* masks[2] = {&fullBandMask, &lowBandMask};
  for (int mask = 0; mask < 2 && edgeKernelsMade; ++mask) {
    const BandLimitResponse<k>& m = *masks[mask];
    const int kept = static_cast<int>(std::min<uint32_t>(m.rollEnd, N + 2));
    std::fill(paddedSpectrum, paddedSpectrum + k + 2, 0.0f);
    for (int b = 0; 2 * b < kept; ++b) {
      if (2 * b + 1 < kept && m.gains[2 * b + 1] != m.gains[2 * b]) edgeKernelsMade = false;
      paddedSpectrum[2 * b] = m.gains[2 * b];
    }
    platform::FftInverse(longOrder, paddedSpectrum, spreadExcess);
    for (int r = 0; r < 4; ++r) {
      for (int i = -2; i < N + 14; ++i) edgeKernel[mask][r][i + 2] = spreadExcess[((4 * i + r) % k + k) % k];
    }
  }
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

// The same interpolation phase by phase. Phase r of the K points holds
// s (X0 + 2 Re sum_b X_b w^(b r) e^(2 pi i b m / N)), w = e^(2 pi i / K),
// s = 1/K, b = 1 .. N/2: the N-point inverse of C_r, C_r[b] = s X_b w^(b r)
// and its mirror C_r[N - b] the conjugate, its top bin N/2, which the K
// points hold twice, 2 s Re(X_{N/2} w^(r N/2)). Two real phases p and q go
// through one complex inverse of C_p + i C_q (real part phase p, imaginary
// part phase q): bin b takes (P.re - Q.im, P.im + Q.re), its mirror
// (P.re + Q.im, Q.re - P.im). Bins 4 .. N/2 - 1 four at a time in SSE2
// lanes, the rest one at a time by the same steps.
namespace {

struct Turned {
  float re[4], im[4];  // phases 0 .. 3
};

inline Turned TurnBin(float xr, float xi, float s, const float* cosines, const float* sines, int stride, int b) {
  Turned t;
  t.re[0] = xr * s;
  t.im[0] = xi * s;
  for (int r = 1; r < 4; ++r) {
    const float c = cosines[(r - 1) * stride + b];
    const float sn = sines[(r - 1) * stride + b];
    t.re[r] = xr * c - xi * sn;
    t.im[r] = xr * sn + xi * c;
  }
  return t;
}

}  // namespace

template <int N>
void MPXLimiter<N>::InterpolateByPhases(float* block, float* keep) {
  constexpr int shortOrder = platform::FftOrderOf(N);
  constexpr int stride = N / 2 + 16;
  float* spectrum = keep != nullptr ? keep : paddedSpectrum;
  platform::FftForward(shortOrder, block, spectrum);
  // The two complex spectra (phases 0 and 2, then 1 and 3), and their
  // inverses: scratch the whole way writes before it reads.
  float* even = excessSpectrum;
  float* odd = excessSpectrum + 2 * N;
  float* evenOut = clipExcess;
  float* oddOut = clipExcess + 2 * N;
  const float s = kLongScale;
  const float* cosines = &phaseCos[0][0];
  const float* sines = &phaseSin[0][0];
  const auto put = [&](int b, const Turned& t) {
    even[2 * b] = t.re[0] - t.im[2];
    even[2 * b + 1] = t.im[0] + t.re[2];
    odd[2 * b] = t.re[1] - t.im[3];
    odd[2 * b + 1] = t.im[1] + t.re[3];
    even[2 * (N - b)] = t.re[0] + t.im[2];
    even[2 * (N - b) + 1] = t.re[2] - t.im[0];
    odd[2 * (N - b)] = t.re[1] + t.im[3];
    odd[2 * (N - b) + 1] = t.re[3] - t.im[1];
  };
  // DC: real in every phase.
  const float dc = spectrum[0] * s;
  even[0] = dc;
  even[1] = dc;
  odd[0] = dc;
  odd[1] = dc;
  for (int b = 1; b < 4; ++b) put(b, TurnBin(spectrum[2 * b], spectrum[2 * b + 1], s, cosines, sines, stride, b));
  const __m128 scale = _mm_set1_ps(s);
  for (int b = 4; b < N / 2; b += 4) {
    const __m128 x0 = _mm_loadu_ps(spectrum + 2 * b);
    const __m128 x1 = _mm_loadu_ps(spectrum + 2 * b + 4);
    const __m128 xr = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 xi = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 re[4], im[4];
    re[0] = _mm_mul_ps(xr, scale);
    im[0] = _mm_mul_ps(xi, scale);
    for (int r = 1; r < 4; ++r) {
      const __m128 c = _mm_loadu_ps(cosines + (r - 1) * stride + b);
      const __m128 sn = _mm_loadu_ps(sines + (r - 1) * stride + b);
      re[r] = _mm_sub_ps(_mm_mul_ps(xr, c), _mm_mul_ps(xi, sn));
      im[r] = _mm_add_ps(_mm_mul_ps(xr, sn), _mm_mul_ps(xi, c));
    }
    const auto store = [&](float* z, const __m128 ar, const __m128 ai, const __m128 br, const __m128 bi) {
      // Bins b .. b + 3 and, lanes reversed, their mirrors N - b - 3 .. N - b.
      const __m128 lr = _mm_sub_ps(ar, bi);
      const __m128 li = _mm_add_ps(ai, br);
      _mm_storeu_ps(z + 2 * b, _mm_unpacklo_ps(lr, li));
      _mm_storeu_ps(z + 2 * b + 4, _mm_unpackhi_ps(lr, li));
      const __m128 mr = _mm_shuffle_ps(_mm_add_ps(ar, bi), _mm_add_ps(ar, bi), _MM_SHUFFLE(0, 1, 2, 3));
      const __m128 mi = _mm_shuffle_ps(_mm_sub_ps(br, ai), _mm_sub_ps(br, ai), _MM_SHUFFLE(0, 1, 2, 3));
      _mm_storeu_ps(z + 2 * (N - b - 3), _mm_unpacklo_ps(mr, mi));
      _mm_storeu_ps(z + 2 * (N - b - 3) + 4, _mm_unpackhi_ps(mr, mi));
    };
    store(even, re[0], im[0], re[2], im[2]);
    store(odd, re[1], im[1], re[3], im[3]);
  }
  // The top bin, held twice by the K points: twice its real part, turned.
  const Turned top = TurnBin(spectrum[N], spectrum[N + 1], s, cosines, sines, stride, N / 2);
  even[N] = 2.0f * top.re[0];
  even[N + 1] = 2.0f * top.re[2];
  odd[N] = 2.0f * top.re[1];
  odd[N + 1] = 2.0f * top.re[3];
  platform::FftComplexOverwriting(shortOrder, true, even, evenOut);
  platform::FftComplexOverwriting(shortOrder, true, odd, oddOut);
  // Sub-samples 4m .. 4m + 3: phase 0, 1, 2, 3 of sample m.
  for (int m = 0; m < N; m += 2) {
    const __m128 e = _mm_load_ps(evenOut + 2 * m);  // phases 0 and 2 of m and m + 1
    const __m128 o = _mm_load_ps(oddOut + 2 * m);   // phases 1 and 3
    _mm_store_ps(block + 4 * m, _mm_unpacklo_ps(e, o));
    _mm_store_ps(block + 4 * m + 4, _mm_unpackhi_ps(e, o));
  }
}

template <int N>
float MPXLimiter<N>::HoldEdgeExcess(float clipLevel, bool lowBand) {
  constexpr int k = kOversampled;
  constexpr int e = kEdgeSpan;
  // As the whole way makes them: edgeHead[j] is sub-sample j, edgeTail[j]
  // sub-sample k - e + j; of the excess sub-samples only 3 and k - 4 lie
  // where the peak hold reaches out.
  float* head = edgeHead;
  float* tail = edgeTail;
  for (int j = 0; j < e; ++j) {
    head[j] = j < 4 ? Excess(oversampledMpx[j], clipLevel * clipEnvelope[j]) : 0.0f;
    tail[j] = j >= e - 4 ? Excess(oversampledMpx[k - e + j], clipLevel * clipEnvelope[k - e + j]) : 0.0f;
  }
  const float first = head[3];
  const float last = tail[e - 4];
  HoldPeak(head, first, 8);
  HoldPeak(tail + e - 7, last, 7);
  float total = 0.0f;
  for (int j = 0; j < e; ++j) total += std::fabs(head[j]) + std::fabs(tail[j]);
  return (lowBand ? lowBandPeak : fullBandPeak) * total;
}

template <int N>
void MPXLimiter<N>::CorrectEdges(float* composite, const float* pilotRds, bool lowBand) {
  constexpr int e = kEdgeSpan;
  const float* head = edgeHead;
  const float* tail = edgeTail;
  // The bins of the held excess: sub-samples j and K - j pair up, as
  // (a + b) cos and (b - a) sin of 2 pi b j / K.
  // Only the bins the mask keeps are used below.
  const BandLimitResponse<kOversampled>& mask = lowBand ? lowBandMask : fullBandMask;
  const int kept = static_cast<int>(std::min<uint32_t>(mask.rollEnd, N + 2));
  const int bins = spareShortWork ? std::min(kEdgeBins, (kept + 1) / 2) : kEdgeBins;
  float* re = edgeSpectrum[0];
  float* im = edgeSpectrum[1];
  for (int b = 0; b < bins; ++b) {
    re[b] = head[0];
    im[b] = 0.0f;
  }
  for (int j = 1; j <= e; ++j) {
    const float a = j < e ? head[j] : 0.0f;
    const float t = tail[e - j];
    const float sum = a + t;
    const float difference = t - a;
    if (sum == 0.0f && difference == 0.0f) continue;
    const float* c = edgeCos[j - 1];
    const float* s = edgeSin[j - 1];
    for (int b = 0; b < bins; ++b) {
      re[b] += sum * c[b];
      im[b] += difference * s[b];
    }
  }
  // Less the band-limited excess, as the whole way subtracts it (the
  // mask's 1/K and the factor K cancel), and back to the output rate.
  for (int b = 0; 2 * b < kept; ++b) {
    outputSpectrum[2 * b] -= re[b] * mask.gains[2 * b];
    if (2 * b + 1 < kept) outputSpectrum[2 * b + 1] -= im[b] * mask.gains[2 * b + 1];
  }
  for (int i = 0; i < N + 2; ++i) outputSpectrum[i] *= 1.0f / static_cast<float>(N);
  platform::FftInverseOverwriting(platform::FftOrderOf(N), outputSpectrum, composite);
  ClearCorrection();
  for (int i = 0; i < N; ++i) composite[i] = pilotRds[i] + (0.25f * composite[i] - pilotRds[i]);
}

// The held excess d band-limited is the circular sum of d(t) h(n - t); at
// the output samples n = 4m, head sub-sample j lies at h(4 (m - q) + r) and
// tail sub-sample j (K - 8 + j) at h(4 (m + 2 - q) + r), q = ceil(j / 4),
// r = 4q - j: one row of a phase's table each, read at m, four outputs at
// a time.
template <int N>
void MPXLimiter<N>::EdgeCorrection(const float* head, const float* tail, bool lowBand, float* out) const {
  const float(*kernel)[N + 16] = edgeKernel[lowBand ? 1 : 0];
  float weights[2 * kEdgeSpan];
  const float* rows[2 * kEdgeSpan];
  int terms = 0;
  for (int j = 0; j < kEdgeSpan; ++j) {
    const int q = (j + 3) / 4;
    const float* row = kernel[4 * q - j] + 2 - q;
    if (head[j] != 0.0f) {
      weights[terms] = head[j];
      rows[terms++] = row;
    }
    if (tail[j] != 0.0f) {
      weights[terms] = tail[j];
      rows[terms++] = row + 2;
    }
  }
  for (int m = 0; m < N; m += 4) {
    __m128 sum = _mm_setzero_ps();
    for (int t = 0; t < terms; ++t) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weights[t]), _mm_loadu_ps(rows[t] + m)));
    _mm_storeu_ps(out + m, sum);
  }
}

// The block less its band-limited edge excess, as the short way of a clear
// block forms it from the samples as they came.
template <int N>
void MPXLimiter<N>::CorrectEdgesInTime(float* composite, const float* pilotRds, float scale, float protectedScale,
                                       bool lowBand) {
  float* correction = audioBlock;  // the audio part serves refinement only
  EdgeCorrection(edgeHead, edgeTail, lowBand, correction);
  for (int i = 0; i < N; ++i) {
    const float shaped = composite[i] * scale + pilotRds[i] * protectedScale;
    composite[i] = pilotRds[i] + ((0.25f * shaped - correction[i]) - pilotRds[i]);
  }
  ClearCorrection();
}

// A run of short blocks (the steady case of a quiet stream) clears the 16 kB
// at 4x and the reduction once, not on every block.
template <int N>
void MPXLimiter<N>::ClearCorrection() {
  if (correctionCleared && spareShortWork) return;
  std::fill(spreadExcess, spreadExcess + kOversampled + 32, 0.0f);
  std::fill(gainReduction, gainReduction + N, 0.0f);
  correctionCleared = true;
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
  const bool byPhases = interpolateByPhases && !refine;
  if (byPhases) {
    InterpolateByPhases(oversampledMpx, outputSpectrum);
  } else {
    Interpolate(oversampledMpx, outputSpectrum);
  }

  // A block within the limit everywhere (a value that is no number counts
  // as beyond it) has nothing removed: no refinement, no correction and no
  // reduction would change it, and the way back to the output rate would
  // only give the block as it came, within float rounding. It is formed
  // from the samples as they came instead.
  if (takeClearBlocksShort) {
    // What a correction of the ends alone can move the other sub-samples
    // by: 0 where it does not apply or the ends lie within the limit, and
    // no number where they hold a value that is none.
    const float margin = correctEdgesShort && edgesShort && !refine ? HoldEdgeExcess(clipLevel, lowBand) : 0.0f;
    int ends = 0;
    for (int n = 0; n < 4; ++n) {
      ends |= !(std::fabs(oversampledMpx[n]) <= clipLevel * clipEnvelope[n]) ? 1 : 0;
      ends |= !(std::fabs(oversampledMpx[k - 1 - n]) <= clipLevel * clipEnvelope[k - 1 - n]) ? 1 : 0;
    }
    int inner = 0;
    for (int n = 4; n < k - 4; ++n) {
      inner |= !(std::fabs(oversampledMpx[n]) <= clipLevel * clipEnvelope[n] - margin) ? 1 : 0;
    }
    if (inner == 0 && margin > 0.0f) {
      // Beyond the limit at the ends only, and the rest stays within it
      // past the correction: the whole way would reduce nothing.
      if (edgesInTime && edgeKernelsMade) {
        CorrectEdgesInTime(composite, pilotRds, scale, protectedScale, lowBand);
      } else {
        CorrectEdges(composite, pilotRds, lowBand);
      }
      return;
    }
    if ((ends | inner) == 0) {
      ClearCorrection();
      for (int i = 0; i < N; ++i) {
        const float shaped = composite[i] * scale + pilotRds[i] * protectedScale;
        composite[i] = pilotRds[i] + (0.25f * shaped - pilotRds[i]);
      }
      return;
    }
  }
  correctionCleared = false;
  if (byPhases) {
    InterpolateByPhases(oversampledPilotRds);
  } else {
    Interpolate(oversampledPilotRds);
  }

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
    HoldPeak(spreadExcess + n - 3, clipExcess[n], 8);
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
