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
// stream's clock to the card's, learnt from the buffer's level
// (output::ClockRatio: the drift of what the card's reads leave, fitted over
// up to two minutes), times a small correction of the level, and it stays
// within 1.95/19000 of 1 (the pilot within 1.95 Hz of 19 kHz in what the
// card plays) whatever is asked of it. The measured speeds of the stream and
// the card take the better part of an hour to measure, count a lost packet
// as a slow stream and a pause as a stopped one; they are only watched.
//
// The level corrected is the trough: what the buffer had fallen to when new
// samples arrived (a step sees an arrival when the buffer's write position
// moved since the step before), smoothed over 4 s. The trough does not
// depend on how many packets arrive at once, where the mean level does (it
// lies above the trough by half of what arrives at once). In step it lies
// within the last chunk below the Delay, give or take where the writer
// placed the stream and how the blocks fall; a band of 0.5 % of the Delay
// (at least 5 ms) beyond that is left alone, so that a stream in step plays
// at exactly its speed. Beyond the band the speed moves by 0.001 per second
// of offset (10 ms: 0.19 Hz of the pilot; a tenth of a second or more: the
// whole bound), only once the trough has stayed where it is for 10 s (a
// level that has just moved is the writer's and the buffer supervision's
// to settle) and only within the range the supervision keeps (half to one
// and a half Delays: beyond it the buffer jumps). A trough far off the
// smoothed one twice running is where the level now is (skipped card
// periods, a move of the buffer); once, it is a packet that came late.
// While nothing arrives for half a second (a pause) the speed holds the
// learnt ratio and the trough is taken afresh from the second arrival
// after it; so it is after a time jump. The speed moves by at most 0.2 Hz
// of the pilot per second, so that a receiver's pilot loop follows it
// without a jolt. Caught up at the bound, a level 10 % off a Delay of 1 s
// takes about a quarter of an hour.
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
#include "output/ClockRatio.h"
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
  // gain on the trough's offset in seconds, how fast the speed may move,
  // how long the trough is smoothed, the gap in arrivals that counts as a
  // pause, how long a trough must stay put before it is corrected, and the
  // least of the band around the Delay.
  static constexpr double kPilotBound = output::kPilotBound;
  static constexpr double kProportionalGain = 1e-3;        // per second
  static constexpr double kSlewPerSecond = 0.2 / 19000.0;  // per second
  static constexpr double kTroughSeconds = 4.0;
  static constexpr double kPauseSeconds = 0.5;
  static constexpr double kSettleSeconds = 10.0;
  static constexpr double kSlackSeconds = 0.005;

  AdaptiveResampler(SyncResampler& resampler, TravoxInstanceConfig* config,
                    const platform::Clock& clock = platform::DefaultClock());

  // One control step for a chunk of count output frames. fill: samples
  // buffered ahead of the reader; target: twice the Delay in samples;
  // packetSpeed, cardSpeed: measured speeds, negative while unknown (the
  // ratio law uses them, the pilot-bound law only watches them);
  // hasData: the last fetch came from the stream; arrived: samples were
  // written into the buffer since the previous step. Returns the input
  // frames to append (0 .. kMaxFetch).
  uint32_t AdjustSpeed(uint32_t fill, uint32_t target, uint32_t count, double packetSpeed, double cardSpeed,
                       bool hasData, bool arrived = true);
  // The ratio law (the monitoring player's): the new speed ratio.
  float UpdateRatio(float fillRatio, float speedRatio);
  // The pilot-bound law: the new speed for a step of count frames.
  double BoundedSpeed(uint32_t target, uint32_t count, bool arrived);
  // The band around the target level, in Delays, within which the mean
  // level's offset is left alone, for a Delay in seconds.
  static float LevelBand(float delaySeconds);

  // The owner saw a time jump in what it read: the pilot-bound law takes
  // the level and the line of its clock fit afresh; the ratio law also
  // boosts its correction (full for 10 s of audio, then decaying) and
  // returns true: only then does anything speed up.
  bool StartTimeJumpBoost();
  // The card skipped periods (the audio library said so): what the reads
  // left is no longer on the line of the clock fit.
  void CardSkipped();

  void Append(const float* frames, uint32_t count, int32_t channels);
  // Interpolates count frames at the current step; frames the history
  // cannot serve become 0. Returns the frames produced from the history.
  uint32_t Produce(float* out, uint32_t count, int32_t channels);

  SyncResampler& resampler;

 private:
  struct BoundedState {
    // The level the card's reads leave before new samples arrive (the
    // trough), for the level's correction.
    double trough = 0.0;           // smoothed, samples
    bool haveTrough = false;
    double troughSeconds = 0.0;    // since the trough was taken or moved
    double jump = 0.0;             // a trough far off the smoothed one, to be confirmed
    bool haveJump = false;
    double levelAfterFetch = 0.0;  // what the last step left buffered, samples
    bool haveLevelAfter = false;
    double sinceArrival = 0.0;     // seconds since a step last saw an arrival
    double sinceArrivalFrames = 0.0;
    double typicalGap = 0.0;       // card frames between arrivals, smoothed
    double lastSeconds = 0.0;      // the last step's length
    double taken = 0.0;            // what the reads took beyond the card's frames, samples
    double speed = 1.0;            // the last speed
  };

  void CheckSpeeds(double packetSpeed, double cardSpeed);
  void DecayBoost(float seconds, float closeness);

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;

  float levelBand = kLevelBandSeconds;  // for the current Delay, set by AdjustSpeed
  BoundedState bounded;
  output::ClockRatio clockRatio;
};
