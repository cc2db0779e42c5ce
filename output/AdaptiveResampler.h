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
// Two laws turn the level into the speed. The monitoring player (its
// speed-up flag set) plays demodulated audio, where a speed off by parts in
// ten thousand goes unheard, and keeps the ratio law below. An output that
// feeds a transmitter carries the pilot, whose frequency is the speed times
// 19 kHz and must stay within 2 Hz of it: its speed is bounded by the pilot.
//
// The pilot-bound law (BoundedSpeed): the speed is the ratio of the
// stream's clock to the card's and a small correction of the level, both
// from the lines along the stream's earliest arrivals and the card's
// earliest callbacks on one steady clock (output::StreamClockLine; the
// owner keeps them and hands them in with SetStreamLine). The level is
// where the stream's line has come to when the chunk's first card frame is
// due, less the stream time stamp the buffer's reader hands out next.
// Neither depends on how the card's periods and the packets fall against
// each other, nor on lost, late or repeated packets. The level held is the
// one found when the lines were first there, or after the reader moved (a
// new stream, a jump of the buffer); after a skip of the card's found a
// little off, the level it then has, walked back to that one at kWalkBack;
// beyond half a millisecond from it the
// offset moves the speed by kLevelGain per second of offset (a millisecond:
// 0.08 Hz of the pilot), so that what the ratio is off by cannot make the
// buffer drift. The ratio is followed over kRatioSeconds from 1, taken nearer
// 1 where it lies within a few times its uncertainty of it (kShrink): a
// slope not yet sure leaves a stream in step at its speed, and never sends
// the speed to its bound. A
// ratio within kRatioBand of 1 is 1, so that a stream in step plays sample
// for sample. Without the lines (at the start, after a jump in the time
// stamps) the last ratio holds. The speed stays within 1.95/19000 of 1 (the
// pilot within 1.95 Hz of 19 kHz) and moves by at most 0.2 Hz of the pilot
// per second, so that a receiver's pilot loop follows it without a jolt.
// The measured speeds of the stream and the card take the better part of an
// hour to measure and are only watched.
//
// The ratio law (the monitoring player): the last 1024 fill levels (1.0 =
// one Delay buffered) are averaged; the mean's deviation from 1, less a band
// of 50 ms (at most a quarter of the Delay) that is left alone, gives a
// correction factor within 6/19000 of 1 (the proportional gain is
// Delay / 1000; the speed-up flag allows a ten times faster shaped term);
// the clock ratio times that factor, within 10/19000 of 1, is the speed. A
// fill prediction (half the change over the last 1024 steps, weighted by how
// much of the old correction still acts) damps the loop.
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
// resample.advance the step. The pilot-bound law keeps its own state here.
//
// Everything runs on the owner's sound-card callback thread (or with the
// callback stopped); nothing allocates or locks.
#include <cstdint>

#include "dsp/SyncResampler.h"
#include "output/PilotTolerance.h"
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
  // The pilot-bound law: the speed's bound (1.95 Hz of the pilot), the
  // gain on the level's offset in seconds, and how fast the speed may move.
  static constexpr double kPilotBound = output::kPilotBound;
  static constexpr double kLevelGain = 4e-3;               // per second
  static constexpr double kSlewPerSecond = 0.2 / 19000.0;  // per second
  static constexpr double kRatioSeconds = 6.0;
  // A measured ratio only this many times its uncertainty from 1 is taken
  // nearer 1 by the square of that share (1 - (k u / d)^2 of its distance
  // d, none of it within k u): over its first minute a line of arrivals
  // that each come up to 150 ms late reads a stream in step a few ppm off
  // and now and then over 10 ppm (0.2 Hz of the pilot), while a stream 50
  // or 100 ppm off lies many times its uncertainty away and is followed
  // all but fully. Such a line's error is about normal in its uncertainty
  // (one reading in a hundred beyond 2.9 times it): at 2.5 times, a stream
  // in step was followed over 10 ppm off in one draw of the jitter in six
  // hundred (at 2, in three), and one 50 ppm off at 60 s all but as
  // closely (0.2 ppm further off on the whole). Followed over
  // kRatioSeconds: its steps as the line's hull gains or loses a corner
  // stay small.
  static constexpr double kShrink = 2.5;
  // A level this close to the one held is left alone (seconds), and a
  // ratio this close to 1 is 1: a stream in step plays at exactly its
  // speed, sample for sample.
  static constexpr double kLevelBand = 0.0005;
  static constexpr double kRatioBand = 5e-8;
  // How fast the level held after a skip found a little off walks back to
  // the one held before (a share of the speed: the pilot 0.04 Hz off at
  // most). Each skip's error is a fraction of a millisecond, and they need
  // not cancel: held for good, they added up to 12 ms in ten minutes of
  // short stalls; walked back, those of a sound server that misses every
  // two minutes (a few milliseconds an hour) never add up.
  static constexpr double kWalkBack = 2e-6;

  AdaptiveResampler(SyncResampler& resampler, TravoxInstanceConfig* config,
                    const platform::Clock& clock = platform::DefaultClock());

  // One control step for a chunk of count output frames. fill: samples
  // buffered ahead of the reader; target: twice the Delay in samples;
  // packetSpeed, cardSpeed: measured speeds, negative while unknown (the
  // ratio law uses them, the pilot-bound law only watches them);
  // hasData: the last fetch came from the stream. Returns the input
  // frames to append (0 .. kMaxFetch).
  uint32_t AdjustSpeed(uint32_t fill, uint32_t target, uint32_t count, double packetSpeed, double cardSpeed,
                       bool hasData);
  // The ratio law (the monitoring player's): the new speed ratio.
  float UpdateRatio(float fillRatio, float speedRatio);
  // The pilot-bound law's measure for the next step: whether there is a
  // line, the stream's clock against the card's (stream samples per card
  // frame), the level (samples) and whether the buffer's reader moved.
  // uncertainty: how far the ratio may be off. levelShifted: the level
  // moved by a skip of the card's frames found a little off (the reader is
  // that much early or late): held where it is now, and walked back to the
  // one held before at kWalkBack, which the pilot does not see.
  // measureMoved: the level as measured moved by this while the buffer did
  // not (the line the ratio comes from changed, and the level is read at its
  // slope): the level held, and the one found at the start, move with it.
  // A measure that is not a number counts as no line.
  void SetStreamLine(bool valid, double ratio, double uncertainty, double level, bool readerMoved,
                     bool levelShifted = false, double measureMoved = 0.0);
  // The pilot-bound law: how much more the level held lies than the one
  // found when the reader last moved (samples; 0 before there is one): what
  // skips found a little short and stalls too short to find left, that the
  // walk back has yet to take out.
  double HeldLevel() const { return bounded.haveTarget ? bounded.target - bounded.home : 0.0; }
  // The pilot-bound law holds a level (it has seen the lines).
  bool HoldsLevel() const { return bounded.haveTarget; }
  // The pilot-bound law: the new speed for a step of count frames.
  double BoundedSpeed(uint32_t count);
  // The band around the target level, in Delays, within which the mean
  // level's offset is left alone, for a Delay in seconds.
  static float LevelBand(float delaySeconds);

  // The owner saw a time jump in what it read: the ratio law boosts its
  // correction (full for 10 s of audio, then decaying) and returns true:
  // only then does anything speed up.
  bool StartTimeJumpBoost();

  void Append(const float* frames, uint32_t count, int32_t channels);
  // Interpolates count frames at the current step; frames the history
  // cannot serve become 0. Returns the frames produced from the history.
  uint32_t Produce(float* out, uint32_t count, int32_t channels);
  // Append(samples, frames, channels), then Produce(samples, count,
  // channels) into the same samples, the same to the bit
  // (SyncResampler::Pass: at a step of one most frames never go through
  // the history).
  uint32_t Pass(float* samples, uint32_t frames, uint32_t count, int32_t channels);

  SyncResampler& resampler;

 private:
  struct BoundedState {
    double target = 0.0;  // the level held, samples
    double home = 0.0;    // the level found when the reader last moved
    bool haveTarget = false;
    double ratio = 1.0;  // the last ratio of the clocks
    double speed = 1.0;  // the last speed
  };
  struct Line {
    bool valid = false;
    double ratio = 1.0, uncertainty = 0.0, level = 0.0;
    bool readerMoved = false;
    bool levelShifted = false;
    double measureMoved = 0.0;  // summed until the law takes it
  };

  void CheckSpeeds(double packetSpeed, double cardSpeed);
  void DecayBoost(float seconds, float closeness);

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;

  float levelBand = kLevelBandSeconds;  // for the current Delay, set by AdjustSpeed
  BoundedState bounded;
  Line line;
};
