#pragma once
// The monitoring demodulator: takes the composite signal that goes on air
// apart again, so that a second sound card can play what the transmitter
// sends. Out of the composite it recovers left and right audio, the phase of
// the 19 kHz pilot as tracked, the RDS baseband and the 38 kHz quadrature
// channel, all sample-aligned with the composite itself.
//
// It works in the frequency domain on frames of 4096 samples taken every
// 3072 samples (1024 samples overlap). Each frame is weighted at its two
// 1024-sample edges with the analysis window, transformed, cut into bands by
// three band-limit responses and transformed back; every band signal is
// weighted with the synthesis window and overlap-added, so the frames join
// without seams (analysis x synthesis is a crossfade whose halves sum to 1).
// The pilot band feeds a second-order phase-locked loop sample by sample;
// the carriers at two and three times the pilot (38 and 57 kHz, in phase and
// in quadrature) come from tables indexed by the tracked phase. The stereo
// difference is the frame times 2 sin 2t, low-passed; left = sum + difference,
// right = sum - difference. Of the two RDS products (sin 3t, cos 3t) the one
// with more energy in the frame is output. An optional listening de-emphasis
// (50 or 75 us) is a real gain per bin, so it adds no delay.
//
// One thread (the playout thread) owns the object: it writes inputBuffer,
// calls ProcessAvailable and sets the de-emphasis between blocks. Nothing is
// allocated after construction and no lock is taken.
//
// Other names of the same members, for readers of older descriptions:
//   frame = inputFrame / analysisFrame / frameBuffer; sumFrame = monoBlock /
//   monoFrame / monoBandBuffer; differenceFrame = stereoFrame / stereoMixBuffer;
//   rdsSinFrame = rdsInPhaseBlock / rdsSineFrame / rdsSineMixBuffer;
//   rdsCosFrame = rdsQuadratureBlock / rdsCosineFrame / rdsCosineMixBuffer;
//   quadFrame = quadratureBlock / quadMixBuffer; rawInput = rawInputBlock /
//   compositeCopy / rawFrameStart / frameHead; windows.analysis and
//   windows.synthesis = inputWindow / outputWindow; audioBandFilter,
//   pilotBandFilter, rdsBandFilter = audioMask / audioBand ... (BandMask,
//   SpectralBandFilter and BandLimitResponse are one record);
//   pilotPhase = the loop phase (pilotTheta, PilotTracker.phase) - the
//   per-sample phases are pilotPhases (pilotPhaseCycles, and in one
//   description "pilotPhase"); pilotFrequency = pilotOmega / pilotIncrement;
//   quadratureGain = quadratureScale / differenceScale; pilotSampleBeforeLast
//   and pilotLastSample = previousPilotSamples / pilotHistory; pilotPower =
//   pilotLevel; carrierCos3Table = rdsCosineTable / rdsQuadratureTable;
//   rdsCosSelected = rdsUseQuadrature / rdsQuadratureSelected /
//   rdsCosineStronger / rdsQuadratureDominant; deemphasisWeights =
//   deemphasisGains / deemphasisTable; ProcessAvailable = Produce / TakeOutput.
#include <cstdint>
#include <memory>

#include "dsp/AlignedNew.h"
#include "composite/BandLimitResponse.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/WindowTable.h"
#include "reception/MonitoringFrameRead.h"

class TravoxInstanceConfig;

// One output sample of the demodulator, with its composite input sample.
using MonitoringRecord = reception::MonitoringFrame;

class MonitoringDecoder : public AlignedNew<MonitoringDecoder> {
 public:
  static constexpr uint32_t kFrame = 4096;
  static constexpr uint32_t kHop = 3072;
  static constexpr uint32_t kOverlap = kFrame - kHop;
  static constexpr uint32_t kArray = 4128;  // a frame, or its spectrum (4098 floats), rounded up
  static constexpr int kOrder = 12;
  static constexpr uint32_t kMaxRecords = 4096;
  static constexpr uint32_t kTableSteps = 4096;  // carrier table entries per pilot cycle
  static constexpr uint32_t kRingSize = 192000;
  static constexpr uint32_t kBins = kFrame / 2 + 1;

  // The decoder on a 64-byte boundary; null, with the reason logged or
  // printed, when the transforms are not available or memory cannot be had.
  static std::unique_ptr<MonitoringDecoder> Create(TravoxInstanceConfig* config);

  explicit MonitoringDecoder(TravoxInstanceConfig* config);
  MonitoringDecoder(const MonitoringDecoder&) = delete;
  MonitoringDecoder& operator=(const MonitoringDecoder&) = delete;

  // Set-up for the composite's sample rate (192,000 or 176,400 Hz), before
  // the first block: designs the band filters (once per rate) and sets the
  // loop's rate constants, the loop frequency back to 19 kHz.
  void InitRateTables(uint32_t rate);
  // Listening de-emphasis: 1 = 50 us, 2 = 75 us, anything else none. Builds
  // the per-bin gains for the decoder's rate.
  void SetDeemphasis(int32_t mode);

  // Runs one block when a whole frame waits, then hands out everything the
  // output rings hold (at most `capacity`, never more than 4096 records)
  // through the frame read (reception/MonitoringFrameRead.h); record i carries
  // element i of rawInput. Returns the number of records written: 3072 after
  // a block, else 0 (unless a caller left some behind).
  uint32_t ProcessAvailable(MonitoringRecord* records, uint32_t capacity);

  // The block step: one frame when at least 4096 input samples wait, else
  // nothing. Each block adds 3072 samples to each of the five output rings.
  void RunBlock();

  // Stages of the block step, in their order (public for the tests).
  void TrackPilotPhase();      // pilotFrame[0..3071] in, predicted phases out
  void FormCarrierProducts();  // the four products of the windowed frame
  void ApplyBandMask(float* spectrum, const BandLimitResponse<kFrame>& filter);

  TravoxInstanceConfig* instanceConfig;

  // Pilot phase-locked loop: gains and rate constants, then its state.
  float pilotPhaseGain = 0.01f;
  float pilotFrequencyGain = 0.00005f;
  float radiansToCycles = 0.15915494f;
  float pilotFrequencyMin = 0.0f;  // radians per sample (18,800 Hz)
  float pilotFrequencyMax = 0.0f;  // 19,200 Hz
  float pilotPhase = 0.0f;         // loop phase in radians, within [-pi, pi]
  float pilotFrequency = 0.0f;     // loop frequency, radians per sample
  float pilotFrequencyNominal = 0.0f;
  float quadratureGain = 0.0f;     // 1 / (2 sin w0)
  float pilotSampleBeforeLast = 0.0f;
  float pilotLastSample = 0.0f;

  // Carriers over one pilot cycle u = i / 4096 (two guard entries):
  // {sin 2pi u, sin 4pi u, sin 6pi u, cos 4pi u} and cos 6pi u.
  alignas(64) float carrierTable[kTableSteps + 2][4];
  alignas(64) float carrierCos3Table[kTableSteps + 2];
  uint32_t sampleRate = 0;

  SlidingSampleBuffer<kRingSize> inputBuffer;
  alignas(64) float frame[kArray];
  WindowTable<kFrame, kOverlap> windows;
  alignas(64) float sumFrame[kArray];
  alignas(64) float differenceFrame[kArray];
  alignas(64) float pilotFrame[kArray];
  alignas(64) float rdsSinFrame[kArray];
  alignas(64) float rdsCosFrame[kArray];
  alignas(64) float quadFrame[kArray];
  alignas(64) float leftFrame[kArray];
  alignas(64) float rightFrame[kArray];
  // The first kHop input samples of the last frame; the rest stays 0, so
  // that every record a call can hand out has an element here.
  alignas(64) float rawInput[kArray];
  alignas(64) float pilotPhases[kHop];
  SlidingSampleBuffer<kFrame> pilotReconstructionBuffer;
  SlidingSampleBuffer<kRingSize> leftReconstructionBuffer;
  SlidingSampleBuffer<kRingSize> rightReconstructionBuffer;
  SlidingSampleBuffer<kRingSize> pilotOutputBuffer;
  SlidingSampleBuffer<kRingSize> rdsReconstructionBuffer;
  SlidingSampleBuffer<kRingSize> quadReconstructionBuffer;
  BandLimitResponse<kFrame> audioBandFilter;  // 0 .. 16,500 Hz
  BandLimitResponse<kFrame> pilotBandFilter;  // 18,675 .. 19,325 Hz
  BandLimitResponse<kFrame> rdsBandFilter;    // 0 .. 2,375 Hz
  float pilotPower = 0.00405f;  // running mean square of the pilot band
  bool rdsCosSelected = false;
  alignas(64) float deemphasisWeights[kBins + 31];
  int32_t deemphasisMode = 0;

  // A non-finite sample was met and reported; cleared by the next clean block.
  bool nonFiniteReported = false;

 private:
  void ResetLoop();
  void ClearHeldTails();
  template <uint32_t N>
  void WriteOutputBlock(float* block, SlidingSampleBuffer<N>& ring);
};
