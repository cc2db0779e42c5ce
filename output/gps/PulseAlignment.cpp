/*
 * Turns pulse edges into queue records that carry a UTC second, and judges from their spacing
 * whether the pulses are steady enough to measure the frame rate. AlignPulse() takes an edge, has
 * PairSecond() weigh the newest NMEA reading against the running expectation, then updates the
 * status flags and the interval average. Records leave in order through the read index, which
 * Retire() advances.
 */
#include "output/gps/PulseAlignment.h"

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "output/gps/NmeaTimeReader.h"

PulseAlignment::PulseAlignment(uint32_t sampleRate, NmeaSecondSource& nmea, GpsSyncStatus& status,
                               TravoxInstanceConfig* config, const platform::Clock& clock)
    : rate_(sampleRate),
      nmea_(nmea),
      status_(status),
      config_(config),
      clock_(clock),
      intervalAverage_{.decay = 0.99, .gain = 0.01, .weight = 1.0, .sum = static_cast<double>(sampleRate), .skip = 5} {}

// The interval history, previousPosition_ and lastPulse_ keep their values here.
void PulseAlignment::Reset() {
  expectedSecond_ = 0;
  lastTakenSecond_ = 0;
  // Pulses queued in the previous run are numbered in its frames: drop them.
  for (PulseRecord& p : pulses_) p = PulseRecord{};
  readIndex_ = 0;
  writeIndex_ = 0;
  samplesSincePulse_ = 0;
  previousMadeUp_ = false;
  intervalAverage_.weight = 0.0;
  intervalAverage_.sum = 0.0;
  intervalAverage_.skip = 5;
}

void PulseAlignment::ClearPulseState(bool silentInput) {
  status_.pulseLock = false;
  status_.pulsesMatchNmea = false;
  // A length of 0 fails the tolerance test in AlignPulse(), so the pulses count as regular again
  // only once all eight entries hold good intervals.
  for (PulseInterval& i : intervals_) i = {0.0, true};
  if (silentInput) intervalAverage_.skip = 1;
}

bool PulseAlignment::AnyPending() const {
  // Equal read and write indices can mean an empty or a full queue, so the valid flags decide.
  for (const PulseRecord& p : pulses_) {
    if (p.valid) return true;
  }
  return false;
}

void PulseAlignment::Retire() {
  pulses_[readIndex_] = PulseRecord{};
  readIndex_ = (readIndex_ + 1) % kPulses;
}

// With 100 expected, a latest reading of 99 confirms 100. A new reading of 105 gives 105 when its
// stamp is 0.05 s old, but 106 when it is 0.6 s old.
uint32_t PulseAlignment::PairSecond(uint32_t latest) {
  uint32_t chosen = expectedSecond_;
  // A reading that neither repeats the last one taken nor names the second
  // before the expected one decides by its age: young, it names this pulse;
  // 0.2 s old or more (or not in the ring), it named the pulse before.
  if (latest != lastTakenSecond_ && expectedSecond_ != (latest + 1) % GpsNmeaTimeReader::kSecondsPerDay) {
    NmeaTimeStamp taken;
    // A stamp of 0 makes the age the whole steady-clock time, so a reading gone from the ring
    // counts as stale.
    const double stamp = nmea_.TakeStamp(latest, taken) ? taken.stamp : 0.0;
    const double now = static_cast<double>(clock_.SteadyNs()) / 1e9;
    if (now - stamp >= kStaleStampSeconds) {
      CardEvents::Log(config_->logger, Penwick::kLogWarning, "Synced-to NMEA stamp is outdated - moving from {} to {}",
                      expectedSecond_, latest + 1);
      chosen = (latest + 1) % GpsNmeaTimeReader::kSecondsPerDay;
    } else if (expectedSecond_ != latest) {
      CardEvents::Log(config_->logger, Penwick::kLogWarning, "NMEA stamp out of sync - moving from {} to {}",
                      expectedSecond_, latest);
      chosen = latest;
    }
  }
  return chosen;
}

void PulseAlignment::AlignPulse(int64_t position, double fraction, bool madeUp) {
  if (previousMadeUp_ && !madeUp && samplesSincePulse_ <= (rate_ >> 1)) {
    CardEvents::Log(config_->logger, Penwick::kLogDebug,
                    "Replacing previous pulse position (sample since fake pulse {})", samplesSincePulse_);
    // Adding kPulses keeps the index from going negative: write index 0 leads to entry 15. The
    // record keeps the second it was paired with.
    PulseRecord& last = pulses_[(writeIndex_ + kPulses - 1) % kPulses];
    last.position = position;
    last.fraction = fraction;
    previousMadeUp_ = false;
    samplesSincePulse_ = 0;
    return;
  }
  samplesSincePulse_ = 0;

  const uint32_t latest = nmea_.LatestSecond();
  // Locked means that the reading has changed since the previous queued pulse.
  status_.nmeaLock = latest != status_.pulseSecond;
  status_.pulseSecond = latest;
  const uint32_t chosen = PairSecond(latest);

  pulses_[writeIndex_] = {position, fraction, chosen, true, madeUp};
  writeIndex_ = (writeIndex_ + 1) % kPulses;
  lastTakenSecond_ = latest;
  expectedSecond_ = (chosen + 1) % GpsNmeaTimeReader::kSecondsPerDay;

  // Whole frames are subtracted as integers first, which keeps the fraction precise in long runs:
  // 48000 + 0.75 to 96001 + 0.25 gives 48000.5.
  const double interval = static_cast<double>(position - previousPosition_) + (fraction - previousFraction_);
  intervals_[intervalIndex_] = {interval, madeUp};
  intervalIndex_ = (intervalIndex_ + 1) % kIntervals;
  const double rate = static_cast<double>(rate_);
  // At 48000 Hz this allows about 50.5 frames either way.
  const double t = rate * kTolerance;
  bool regular = true;
  for (const PulseInterval& i : intervals_) regular = regular && i.interval >= rate - t && i.interval <= rate + t;

  if (!madeUp) {
    status_.pulseLock = true;
    status_.pulsesMatchNmea = status_.pulsesMatchNmea || status_.nmeaLock;
  } else {
    status_.pulseLock = false;
    status_.pulsesMatchNmea = false;
    for (PulseInterval& i : intervals_) i = {0.0, true};
    regular = false;
  }
  status_.pulsesRegular = regular;
  status_.pulseInterval = static_cast<float>(interval);
  if (regular) intervalAverage_.Add(interval);

  previousMadeUp_ = madeUp;
  previousPosition_ = position;
  previousFraction_ = fraction;
}
