#pragma once
// The pulses of the GPS-synchronised output: every one-pulse-per-second edge,
// found on the sound-card input or made up when one is missing, becomes a
// pending PulseRecord with the UTC second it starts (paired with the NMEA
// readings), the intervals between pulses decide whether the pulses are
// regular, and the average interval of regular pulses is the measured number
// of sound-card frames per GPS second (r).
//
//     PulseAlignment pulses(sampleRate, reader, status, config, clock);
//     pulses.AlignPulse(position, fraction, false);   // an edge found at input frame position + fraction
//     PulseRecord& next = pulses.Current();           // the sync step consumes them in order
//     double r = pulses.FramesPerSecond();
//
// Positions count frames since the output was started (input and output
// blocks are the same length, so they number both). Everything runs on the
// sound-card callback thread; the NMEA source is read without a lock.
#include <cstdint>

#include "output/ExponentialAverage.h"
#include "output/gps/GpsSyncStatus.h"
#include "platform/Clock.h"

class TravoxInstanceConfig;
class NmeaSecondSource;

struct PulseRecord {
  int64_t position = 0;  // frame of the edge
  double fraction = 0.0; // part of a frame after it, 0 <= fraction < 1
  uint32_t second = 0;   // UTC second of the day the edge starts
  bool valid = false;
  bool madeUp = false;   // extrapolated, not found on the input
};

struct PulseInterval {
  double interval = 0.0;  // frames between two consecutive pulses
  bool madeUp = false;
};

class PulseAlignment {
 public:
  static constexpr int kPulses = 16;
  static constexpr int kIntervals = 8;
  static constexpr double kTolerance = 0.0010526315789473684;  // 1/950 of the rate
  static constexpr double kStaleStampSeconds = 0.2;

  PulseAlignment(uint32_t sampleRate, NmeaSecondSource& nmea, GpsSyncStatus& status, TravoxInstanceConfig* config,
                 const platform::Clock& clock);

  // A pulse edge. Found edges that follow a made-up pulse within half a
  // second of scanned input only move it; otherwise the pulse is paired with
  // its second and queued.
  void AlignPulse(int64_t position, double fraction, bool madeUp);

  // The output's start: pairing and queue positions back to 0, the interval
  // average emptied (weight and sum 0, five regular intervals skipped). The
  // queued records, the last pulse and the interval history stay.
  void Reset();
  // The pulse input carries nothing usable (silent: also the average skips
  // one more interval before it is fed again).
  void ClearPulseState(bool silentInput);

  // The sync step's side of the queue.
  PulseRecord& Current() { return pulses_[readIndex_]; }
  bool AnyPending() const;
  // Clears the record at the read index and moves on.
  void Retire();
  void SetLastPulse(const PulseRecord& p) { lastPulse_ = p; }
  const PulseRecord& LastPulse() const { return lastPulse_; }

  double FramesPerSecond() const { return intervalAverage_.Value(); }
  uint32_t& SamplesSincePulse() { return samplesSincePulse_; }
  bool PreviousMadeUp() const { return previousMadeUp_; }

  // Inspection.
  const PulseRecord& RecordAt(int i) const { return pulses_[i]; }
  const PulseInterval& IntervalAt(int i) const { return intervals_[i]; }
  int ReadIndex() const { return readIndex_; }
  int WriteIndex() const { return writeIndex_; }
  uint32_t ExpectedSecond() const { return expectedSecond_; }
  const ExponentialAverage& IntervalAverage() const { return intervalAverage_; }

 private:
  uint32_t PairSecond(uint32_t latest);

  const uint32_t rate_;
  NmeaSecondSource& nmea_;
  GpsSyncStatus& status_;
  TravoxInstanceConfig* const config_;
  const platform::Clock& clock_;

  uint32_t expectedSecond_ = 0;
  uint32_t lastTakenSecond_ = 0;
  PulseRecord pulses_[kPulses];
  int readIndex_ = 0;
  int writeIndex_ = 0;
  PulseRecord lastPulse_;
  uint32_t samplesSincePulse_ = 0;
  bool previousMadeUp_ = false;
  int64_t previousPosition_ = 0;
  double previousFraction_ = 0.0;
  ExponentialAverage intervalAverage_;
  PulseInterval intervals_[kIntervals];
  int intervalIndex_ = 0;
};
