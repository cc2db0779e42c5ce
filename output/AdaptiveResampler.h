#pragma once
// The speed control of the synchronised outputs and the monitoring player:
// once per chunk of output (at most 4096 frames) it turns the fill of the
// buffer the owner reads from and the ratio of the stream's speed to the
// sound card's into the resampler's step, so that the buffer stays at the
// configured Delay, and it tells the owner how many input frames to append
// before it interpolates the chunk.
//
//     SyncResampler& r = ...;                      // the owner's interpolator
//     AdaptiveResampler control(r, config);
//     uint32_t need = control.AdjustSpeed(fill, 2 * delaySamples, chunk, packetSpeed, cardSpeed, hadData);
//     ...fetch `need` frames into scratch...
//     control.Append(scratch, need, 1);
//     control.Produce(out, chunk, 1);              // unproduced frames become 0
//
// The ratio law: the last 1024 fill levels (1.0 = one Delay buffered) are
// averaged; the mean's deviation from 1, less a band of 50 ms (at most a
// quarter of the Delay) that is left alone, gives a correction factor within
// 6/19000 of 1 (the proportional gain is Delay / 1000; the speed-up flag of
// the monitoring player allows a ten times faster shaped term); the clock
// ratio times that factor, within 10/19000 of 1, is the speed. The band:
// blocks and bursts of packets arrive whole, so the mean level settles above
// the Delay by half of what arrives at once (milliseconds to tens of them);
// a correction chasing that offset would hold a stream that is in step with
// the card off speed by parts per million, moving the pilot by tenths of a
// hertz, for the best part of an hour (the loop's time constant is about
// 1000 s). A fill prediction (half the change over the last 1024 steps,
// weighted by how much of the old correction still acts) damps the loop. A time jump seen by the
// stream-synchronised output boosts the deviation for a while, up to 2/19000.
// Speeds are told as offsets of the 19 kHz pilot: 1/19000 moves it by 1 Hz.
//
// The control's state lives in the SyncResampler it steers (so each owner's
// resampler carries its own history): gain1 = gain, gain2 = fast gain,
// fastGain = the speed-up flag, outputRatio = the last speed ratio,
// lastControlTime = the wall-clock second of the last update,
// ratioHistory1 / fillHistory / resultHistory = the deviation, fill and
// correction histories with historyIndex, historyWrapped (filled) and
// historyFilling (warm-up), catchUpBoost / catchUpCountdown = the time-jump
// boost level and its hold time (seconds), speedMargin = the outer margin,
// speedLimit = the boost's reach. resample.tapStep is the kernel cut-off and
// resample.advance the step.
//
// Everything runs on the owner's sound-card callback thread (or with the
// callback stopped); nothing allocates or locks.
#include <cstdint>

#include "dsp/SyncResampler.h"
#include "platform/Clock.h"

class TravoxInstanceConfig;

class AdaptiveResampler {
 public:
  static constexpr float kTolerance = 6.0f / 19000.0f;
  static constexpr uint32_t kMaxFetch = 8192;  // the owners' scratch size
  static constexpr float kBoostHoldSeconds = 10.0f;
  // A steady offset of the buffer's mean level this close to the Delay is
  // left alone (seconds; at most a quarter of the Delay).
  static constexpr float kLevelBandSeconds = 0.05f;
  static constexpr float kMaxLevelBand = 0.25f;

  AdaptiveResampler(SyncResampler& resampler, TravoxInstanceConfig* config,
                    const platform::Clock& clock = platform::DefaultClock());

  // One control step for a chunk of count output frames. fill: samples
  // buffered ahead of the reader; target: twice the Delay in samples;
  // packetSpeed, cardSpeed: measured speeds, negative while unknown;
  // hasData: the last fetch came from the stream. Returns the input frames
  // to append (0 .. kMaxFetch).
  uint32_t AdjustSpeed(uint32_t fill, uint32_t target, uint32_t count, double packetSpeed, double cardSpeed,
                       bool hasData);
  // The ratio law (AdjustSpeed's step 7): the new speed ratio.
  float UpdateRatio(float fillRatio, float speedRatio);
  // The band around the target level, in Delays, within which the mean
  // level's offset is left alone, for a Delay in seconds.
  static float LevelBand(float delaySeconds);

  // The stream-synchronised output saw a time jump: full boost for 10 s of
  // audio, then it decays.
  void StartTimeJumpBoost();

  void Append(const float* frames, uint32_t count, int32_t channels);
  // Interpolates count frames at the current step; frames the history
  // cannot serve become 0. Returns the frames produced from the history.
  uint32_t Produce(float* out, uint32_t count, int32_t channels);

  SyncResampler& resampler;

 private:
  void CheckSpeeds(double packetSpeed, double cardSpeed);

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;
  float levelBand = kLevelBandSeconds;  // for the current Delay, set by AdjustSpeed
};
