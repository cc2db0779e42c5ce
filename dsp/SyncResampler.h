#pragma once
// Speed-controlled interpolating resampler of the synchronised sound-card
// outputs and the monitoring player.
//
// Input frames go into a ring of 32768 frames (WriteFrames); output frames are
// taken at a fractional read position that moves on by the advance a per frame
// (Interpolate). Each output frame is the normalised sum of 2H + 1 ring frames
// weighted by a windowed sinc: the sinc comes from a table sampled 256 times
// per unit by linear interpolation, the window depends on the tap only.
//
// The sinc table is built at construction, never on the audio thread; a kernel
// build (BuildKernel, run by the speed control on its first step) only sets the
// half-width, the window and the positions.
#include <cstddef>
#include <cstdint>

#include "dsp/AlignedNew.h"

class TravoxInstanceConfig;

// The kernel arrays: a window of up to 1023 taps followed directly by the sinc
// table, so that one pointer reaches both.
struct ResampleKernel {
  static constexpr int kWindowSize = 1024;
  static constexpr int kTableSize = 528384;  // 256 entries per unit, x = -1032 .. 1032
  static constexpr int kTableCentre = 264192;

  // Fills the table with sin(pi x) / (pi x), exactly 1.0 at x = 0.
  void BuildSincTable();
  // W[k + h] = 0.5 - 0.5 cos(pi (1 - |k| / (h + 1))) for k = -h .. h.
  void BuildWindow(int32_t h);

  alignas(64) float window[kWindowSize];
  float table[kTableSize];
};
static_assert(offsetof(ResampleKernel, table) == sizeof(float) * ResampleKernel::kWindowSize);

// Ring and positions of the interpolation, N floats per frame.
template <int N>
class Resample : public AlignedNew<Resample<N>> {
 public:
  static constexpr int32_t kRingFrames = 32768;
  static constexpr int32_t kRingMask = kRingFrames - 1;

  Resample() = default;
  virtual ~Resample() = default;

  // Stores m frames (channels floats each; channels <= N) from w on and moves w
  // on by m. A negative m stores nothing and moves w back. At most one ring's
  // worth is stored.
  void WriteFrames(const float* frames, int32_t m, int32_t channels);
  // Produces up to count output frames into out and moves p on by a for each.
  // Guarded: only frames whose last tap lies before w. Unguarded: all count.
  // Frames not produced leave out as it was. Returns the count produced.
  // At a = s = 1 from a whole p (a card in step with the stream, or with
  // none: the pilot or the silence it plays alone) the output frames are
  // the ring's frames, copied.
  int32_t Interpolate(float* out, int32_t count, int32_t channels, bool guarded = true);
  // WriteFrames(samples, m, channels), then Interpolate(samples, count,
  // channels) into the same samples: the same frames out, the same
  // positions, and the same frames wherever a later read reaches. At a step
  // of one from a whole frame, one channel, the frames go out from where
  // they lie (the ring's older ones, then the new ones moved along), and of
  // the new ones only those a later read reaches go into the ring: the ones
  // the call hands out again at once stay out of it.
  int32_t Pass(float* samples, int32_t m, int32_t count, int32_t channels);

  // At a step of exactly one from a whole frame, every tap but the centre
  // lies on a zero of the sinc and the kernel hands out the centre frame:
  // the frames are copied instead (within rounding of the kernel's sums,
  // see Interpolate). Off only to measure the kernel against the copy.
  bool copyWholeSteps = true;
  uint8_t leadingState[1024] = {};
  alignas(64) float ring[kRingFrames * N] = {};
  int32_t halfWidth = 0;   // H, taps -H .. H
  float tapStep = 0.0f;    // s, kernel argument per tap (0 < s <= 1)
  float advance = 0.0f;    // a, input frames per output frame
  int32_t writePosition = 0;
  double readPosition = 0.0;
  const float* kernel = nullptr;  // window, then the table
};

extern template class Resample<2>;

class SyncResampler : public AlignedNew<SyncResampler> {
 public:
  SyncResampler(uint32_t rate, TravoxInstanceConfig* owner);

  // The kernel-building part of the speed control's step: keeps L = max(2,
  // kernelHalfLength), sets s = a = 1, the read position to 0.0 and the write
  // position to 0 (the ring's samples stay), H = min(511, L) and the window,
  // and clears the rebuild flag.
  void BuildKernel();
  bool KernelNeedsBuild() const { return kernelRebuild || kernelHalfLength != builtHalfLength; }

  void WriteFrames(const float* frames, int32_t m, int32_t channels) { resample.WriteFrames(frames, m, channels); }
  int32_t Interpolate(float* out, int32_t count, int32_t channels) {
    return resample.Interpolate(out, count, channels, true);
  }
  int32_t Pass(float* samples, int32_t m, int32_t count, int32_t channels) {
    return resample.Pass(samples, m, count, channels);
  }

  TravoxInstanceConfig* owner;
  // Controller block.
  alignas(64) int32_t controlValue = 0;
  float gain1;
  int32_t kernelHalfLength = 6;
  float adaptationWeight = 1.0f;
  float gain2;
  float speedLimit = 1.0f / 9500.0f;
  float speedMargin = 1.0f / 4750.0f;
  float setPoint = 0.0f;
  float ratios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  bool controlFlag = false;
  float outputRatio = 0.0f;
  ResampleKernel kernelArrays;
  Resample<2> resample;
  int64_t lastControlTime = 0;
  float controlValueF = 0.0f;
  int32_t stepCounter = 0;
  float adaptationPeak = 2.0f;
  float lastSetPoint = 0.0f;
  bool historyWrapped = false;
  bool historyFilling = true;
  int32_t historyIndex = 0;
  float ratioHistory1[1024] = {};
  float ratioHistory2[2048] = {};
  float fillHistory[1024] = {};
  float resultHistory[1024] = {};
  int32_t spareValue = 0;
  int32_t builtHalfLength = 0;
  bool kernelRebuild = true;
  bool directMeasurement = true;
  float lastRate = 0.0f;
  uint32_t outputRate;
  int32_t logCounter = 0;
  bool fastGain = false;
  bool streamSpeedWarning = false;
  float lastStreamSpeed = 1.0f;
  bool cardSpeedWarning = false;
  float catchUpBoost = 0.0f;
  float catchUpCountdown = 0.0f;
};
