#pragma once
// Composite peak limiter (the synthesis stage of the modulator).
//
// Works on one block of N samples of the assembled composite and, apart, the
// part of it made of pilot and RDS (which must pass untouched). Both are
// interpolated to K = 4N samples so that peaks between samples count; the
// limit there is clipLevel times an envelope that is 1 with half-Hann tapers
// over the first and last 2048 oversampled samples (the blocks overlap by
// 512 output samples). Then:
//  - refinement (refine set): three passes subtract the excess, each first
//    cut bin by bin to (pass + 1) times the audio part's own power;
//  - correction: the excess left is widened with an 8-point raised-cosine
//    peak hold, confined to 0..16.5 kHz and 21.5..54.5 kHz (or 0..16.5 kHz
//    with lowBand) so nothing lands near the 19 kHz pilot or the 57 kHz RDS
//    carrier, and subtracted;
//  - reduction: where the result still exceeds the limit, only the audio
//    part (composite minus pilot and RDS) is scaled down, along a curve held
//    at its peaks and released linearly both ways.
// The block comes back at the output rate in place; the pilot-and-RDS part
// is never scaled, not even by gain: gain scales the audio part, so that
// the RDS source modes that make room for their RDS leave the pilot at the
// stream's level and the RDS at the level it was generated with.
//
// Other names: MPXModulator::SynthesisStage / SynthesisState / outputFilter;
// thresholdShape / limitShape = clipEnvelope, holdDecay / releaseWeights =
// releaseScale, bandFull / wideCompensation = fullBandMask, bandLow /
// narrowCompensation = lowBandMask.
#include <cstdint>

#include "composite/BandLimitResponse.h"

class TravoxInstanceConfig;

template <int N>
class MPXLimiter {
 public:
  static constexpr int kOversampled = 4 * N;

  // Builds the envelope, release scale and masks for the sample rate.
  void SetUp(TravoxInstanceConfig* owner, uint32_t sampleRate);

  // composite, pilotRds: N samples each, 64-byte aligned, separate arrays.
  void Process(float* composite, const float* pilotRds, float clipLevel, float gain, bool refine, bool lowBand);

  // A block that lies within the limit everywhere at 4x is given back as it
  // came (gain applied to the audio part) without the transforms that would
  // change nothing in it; false: every block takes them (the reference the
  // short way is held against, within float rounding).
  bool takeClearBlocksShort = true;
  // A block (without refinement) beyond its limit only in the sub-samples
  // of its first and last output samples, where the envelope is all but
  // zero and the block's own taper is not yet (blocks of clean tones or
  // quiet programme often exceed there and nowhere else; content near the
  // band's edge rings further in and takes the whole way), has that excess
  // corrected, from its few samples' bins summed directly at the output
  // rate: no transform at 4x, and no reduction, which those two samples
  // take from their neighbours; its other sub-samples lie within the limit
  // by more than the correction can move them. false: such a block takes
  // the whole way (the reference, the same within float rounding).
  bool correctEdgesShort = true;
  // The corrected block comes back to the output rate from its spectrum
  // (the block's less the corrections'); false: from the transform of the
  // corrected block at 4x (the reference, the same within float rounding).
  bool returnFromSpectra = true;
  // Without refinement the block goes to four times the rate phase by
  // phase: sub-samples 4m + r of the K-point inverse are the N-point
  // inverse of the spectrum turned by 2 pi b r / K, and the real phases
  // 0 and 2, 1 and 3 go together through one complex N-point inverse each
  // (two transforms of a quarter the length in place of one of K points,
  // each of them about as costly as a real one of its length). false: the
  // K-point inverse (the reference, the same within float rounding;
  // refinement keeps it, as it carries the rounding of the audio part's
  // bins onto the air).
  bool interpolateByPhases = true;
  // The short ways (a block within its limit, or corrected at its ends
  // only) clear the correction at 4x and the reduction only where the block
  // before wrote them, and the edge correction sums only the bins its mask
  // keeps; false: both cleared and every bin summed on each such block (the
  // reference, the same bits).
  bool spareShortWork = true;
  // The edge correction is made at the output rate straight from the held
  // excess: each output sample takes the band-limit's impulse response at
  // its distance from each of the sixteen held sub-samples (tables made at
  // start), in place of the excess's bins, their band-limit and an N-point
  // inverse of the block's spectrum. false: that way (the reference, the
  // same within float rounding).
  bool edgesInTime = true;
  TravoxInstanceConfig* config = nullptr;
  alignas(64) float clipEnvelope[kOversampled + 32];
  alignas(64) float releaseScale[N + 32];
  BandLimitResponse<kOversampled> fullBandMask;
  BandLimitResponse<kOversampled> lowBandMask;
  // Of the last block, for inspection: 0 (nothing removed) to 1 (all of the
  // audio part removed) per output sample.
  alignas(64) float gainReduction[N + 32];
  // The band-limited correction subtracted from the last block, at 4x
  // (zeros for a block taken short: within its limit, or corrected at its
  // ends only).
  const float* Correction() const { return spreadExcess; }
  // The edge correction's sum (edgesInTime): an excess held at sub-samples
  // 0 .. 7 (head) and K - 8 .. K - 1 (tail) of the block at 4x, band-limited
  // by the mask, at the output samples (sub-samples 4m) into out[0 .. N).
  // Only where SetUp made the tables (EdgesInTimeReady).
  void EdgeCorrection(const float* head, const float* tail, bool lowBand, float* out) const;
  bool EdgesInTimeReady() const { return edgeKernelsMade; }

 private:
  // The inverse transform's 1/K at four times the rate, folded into the
  // spectra it runs from.
  static constexpr float kLongScale = 1.0f / static_cast<float>(kOversampled);
  void Interpolate(float* block, float* keep = nullptr);
  void InterpolateByPhases(float* block, float* keep = nullptr);
  // The edge correction (correctEdgesShort): the excess of the ends of the
  // block at 4x in oversampledMpx, held as the whole way holds it (into
  // edgeHead and edgeTail), and what its band-limit can move any other
  // sub-sample by; then the block corrected by it, back at the output rate.
  float HoldEdgeExcess(float clipLevel, bool lowBand);
  void CorrectEdges(float* composite, const float* pilotRds, bool lowBand);
  void CorrectEdgesInTime(float* composite, const float* pilotRds, float scale, float protectedScale, bool lowBand);
  // A short way's clear of the correction and the reduction.
  void ClearCorrection();

  // The sub-samples at each end whose excess the edge correction takes: the
  // first and last output samples' four, and the peak hold's reach.
  static constexpr int kEdgeSpan = 8;
  static constexpr int kEdgeBins = N / 2 + 1;
  // Whether the release and the envelope at the block's ends let an excess
  // there be corrected short (SetUp).
  bool edgesShort = false;
  // The largest value the band-limit of the correction can make of a unit
  // impulse, per mask: the bound of what it moves the other sub-samples.
  float fullBandPeak = 0.0f;
  float lowBandPeak = 0.0f;
  // cos and sin of 2 pi b j / K, bin b, j = 1 .. kEdgeSpan.
  alignas(64) float edgeCos[kEdgeSpan][kEdgeBins + 15];
  alignas(64) float edgeSin[kEdgeSpan][kEdgeBins + 15];
  alignas(64) float edgeSpectrum[2][kEdgeBins + 15];
  // cos and sin of 2 pi b r / K, times the inverse's 1/K (a power of two:
  // the same bits as scaling the spectrum first), bin b = 0 .. N/2, phase
  // r = 1 .. 3.
  alignas(64) float phaseCos[3][N / 2 + 16];
  alignas(64) float phaseSin[3][N / 2 + 16];
  // The band-limit's impulse response at 4x, h (periodic in K), per mask
  // (full band, low band) and phase r: edgeKernel[mask][r][i + 2] =
  // h(4 i + r), i = -2 .. N + 13. Made only where each kept bin has one gain
  // (edgeKernelsMade); otherwise the correction takes the bins' way.
  alignas(64) float edgeKernel[2][4][N + 16];
  bool edgeKernelsMade = false;
  float edgeHead[kEdgeSpan] = {};
  // spreadExcess and gainReduction[0 .. N) hold zeros: the last block was
  // taken short (the whole way writes both).
  bool correctionCleared = false;
  float edgeTail[kEdgeSpan] = {};

  alignas(64) float spreadExcess[kOversampled + 32];
  alignas(64) float excessSpectrum[kOversampled + 32];
  alignas(64) float clipExcess[kOversampled + 32];
  alignas(64) float oversampledMpx[kOversampled + 32];
  alignas(64) float oversampledPilotRds[kOversampled + 32];
  alignas(64) float paddedSpectrum[kOversampled + 32];
  alignas(64) float outputSpectrum[N + 32];  // the short spectrum of the corrected block, 4x
  alignas(64) float audioBlock[N + 32];
  alignas(64) float audioPower[N / 2 + 32];
};

extern template class MPXLimiter<1024>;
extern template class MPXLimiter<8192>;
