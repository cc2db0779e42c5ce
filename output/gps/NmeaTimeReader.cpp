/*
 * Turns NMEA sentences, or the system clock in their place, into pairs of UTC second of day and
 * smoothed steady-clock time. One thread opens the source, reads it and reopens it when the
 * settings change; its bytes pass through ProcessBytes to SentenceBoundary, which checks a
 * sentence, updates the clock estimate and publishes the second. The system clock path joins at
 * the estimate and publishes the same way. Stamps cross to the consumer through a ring whose slots
 * carry sequence counters, so TakeStamp needs no lock; the parser and estimator state belongs to
 * the thread while it runs.
 */
#include "output/gps/NmeaTimeReader.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "core/ErrorText.h"
#include "core/TravoxInstanceConfig.h"
#include "platform/CrashGuard.h"

namespace {

// The position in this table identifies a head in currentHead_ and lockedHead_. GGA, RMC and ZDA
// sentences all carry the time as their first field, so one parser serves the whole table.
constexpr const char* kHeads[GpsNmeaTimeReader::kHeadCount] = {"$GNGGA", "$GNRMC", "$GNZDA", "$GPGGA",
                                                                "$GPRMC", "$GPZDA", "$GLGGA", "$GLRMC",
                                                                "$GLZDA", "$GAGGA", "$GARMC", "$GAZDA"};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Negative selections name a device by text, except the one value reserved for the system clock.
bool NamedDevice(int32_t selection) {
  return selection < 0 && selection != GpsNmeaTimeReader::kSelectionSystemClock;
}

}  // namespace

GpsNmeaTimeReader::GpsNmeaTimeReader(TravoxInstanceConfig* config, const platform::Clock& clock)
    : config_(config), clock_(clock) {}

GpsNmeaTimeReader::~GpsNmeaTimeReader() {
  Stop();
  // Stop returns early when running_ is already false, and destroying a std::thread that is still
  // joinable would end the process.
  if (thread_.joinable()) thread_.join();
}

// Runs before the thread starts and again on the thread at each OpenDevice, so the estimate of one
// source does not carry over to the next. With resync_ set and previousSecond_ at 0, the first
// reading of the new source raises no warning about its interval or its order. A secondLength_ of
// 0 means that no second has been measured yet.
void GpsNmeaTimeReader::ResetClockEstimator() {
  burstPeriod_.weight = 1.0;
  burstPeriod_.sum = 1.0;
  burstPeriod_.skip = 5;
  periodSmoothing_.weight = 0.0;
  periodSmoothing_.sum = 0.0;
  periodSmoothing_.skip = 5;
  stampOffset_.weight = 1.0;
  stampOffset_.sum = 0.0;
  stampOffset_.skip = 10;
  resync_ = true;
  previousSecond_ = 0;
  secondLength_.store(0.0, std::memory_order_relaxed);
}

void GpsNmeaTimeReader::Start() {
  if (thread_.joinable()) Stop();
  ResetClockEstimator();
  // Must be set before the thread exists, since Run leaves its loop as soon as it reads false.
  running_.exchange(true);
  thread_ = std::thread([this] {
    platform::ThreadActivity activity("NMEA reader");
    Run();
  });
}

void GpsNmeaTimeReader::Stop() {
  // The exchange lets one caller through to the join; a second Stop finds false and returns.
  if (!running_.exchange(false)) return;
  thread_.join();  // from the thread itself this raises, as joining oneself does
  // The port is closed after the join because the thread may still be reading from it until then.
  Close();
}

// ------------------------------------------------------------------ thread

bool GpsNmeaTimeReader::Pause(int ms) {
  // Sleeps in slices of 10 ms so that Stop does not have to wait out a whole retry interval. A
  // false result tells the caller to give up.
  for (int waited = 0; waited < ms && running_.load(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return running_.load();
}

void GpsNmeaTimeReader::Run() {
  config_->ApplyThreadSettings(ThreadGroup::kAboveNormal);
  ResetRunState();
  OpenDevice();
  char chunk[kChunkBytes];
  while (running_.load()) {
    if (mode_.load(std::memory_order_relaxed) == kSystemClock) {
      PollSystemClock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      std::size_t got = 0;
      const platform::SerialPort::ReadResult result = port_.Read(chunk, sizeof chunk, got);
      // One time serves the whole chunk, so sentences that arrive in the same read get the same
      // arrival time.
      const int64_t now = clock_.SteadyNs();
      if (result == platform::SerialPort::ReadResult::Data) {
        ProcessBytes(chunk, got, now);
      } else if (result == platform::SerialPort::ReadResult::EndOfFile ||
                 result == platform::SerialPort::ReadResult::Error) {
        if (result == platform::SerialPort::ReadResult::EndOfFile) {
          config_->messages.Log(kMessageError, "Unexpected EOF for NMEA device {}", deviceLabel_);
          config_->logger.Log(Penwick::kLogError, "Unexpected EOF for NMEA device {}", deviceLabel_);
        } else {
          const int e = port_.LastError();
          config_->messages.Log(kMessageError, "Error reading NMEA device {}: #{} ({})", deviceLabel_, e,
                                ErrnoText(e));
          config_->logger.Log(Penwick::kLogError, "Error reading NMEA device {}: #{} ({})", deviceLabel_, e,
                              ErrnoText(e));
        }
        // A device that keeps failing is tried again once a second, so that
        // its reports do not flood the log and the message list.
        port_.Close();
        if (!Pause(kRetryMs)) break;
        OpenDevice();
        continue;
      }
    }
    // Reached after a read without data too, so a silent device can still be replaced through the
    // settings.
    if (running_.load() && SettingsChanged()) OpenDevice();
  }
}

bool GpsNmeaTimeReader::SettingsChanged() const {
  const InstanceSettings& s = config_->settings;
  const int32_t selection = s.nmeaDeviceSelection.load(std::memory_order_relaxed);
  if (selection != openSelection_ || s.nmeaBaudRate.load(std::memory_order_relaxed) != openBaudRate_ ||
      !(s.systemClockOffset.load(std::memory_order_relaxed) == openOffset_)) {
    return true;
  }
  if (!NamedDevice(selection)) return false;
  const std::shared_ptr<const std::string> name = s.nmeaDeviceName.Get();
  // The pointers are compared first and the text only if they differ, so storing the same name
  // again does not reopen the port.
  return name != openName_ && (openName_ == nullptr || *name != *openName_);
}

// Keeps trying until a source opens; false means that the reader is being stopped. The settings
// are loaded anew in each round, so a corrected name or port takes effect at the next retry. The
// values are remembered before the attempt, which is what SettingsChanged later compares with.
bool GpsNmeaTimeReader::OpenDevice() {
  Close();
  ResetClockEstimator();
  openFailureReported_ = false;
  for (;;) {
    const InstanceSettings& s = config_->settings;
    openSelection_ = s.nmeaDeviceSelection.load(std::memory_order_relaxed);
    openBaudRate_ = s.nmeaBaudRate.load(std::memory_order_relaxed);
    openOffset_ = s.systemClockOffset.load(std::memory_order_relaxed);
    openName_ = s.nmeaDeviceName.Get();
    clockOffset_ = openOffset_;
    if (openSelection_ == kSelectionSystemClock) {
      deviceLabel_ = "(system clock)";
      mode_.store(kSystemClock, std::memory_order_relaxed);
      return true;
    }
    mode_.store(kSerialDevice, std::memory_order_relaxed);
    // Selection 3 opens "COM3:", a negative one the configured name.
    const std::string name = openSelection_ < 0 ? *openName_ : fmt::format("COM{}:", openSelection_);
    // Only numbered ports get the configured line settings; a named device
    // and port 0 keep their own.
    if (port_.Open(name, openSelection_ >= 1 ? openBaudRate_ : 0)) {
      deviceLabel_ = port_.DevicePath() == name ? name : fmt::format("{} ({})", name, port_.DevicePath());
      config_->logger.Log(Penwick::kLogInfo, "Successfully opened NMEA device {}", deviceLabel_);
      return true;
    }
    deviceLabel_ = name;
    if (!running_.load()) return false;
    if (!openFailureReported_) {
      const int e = port_.LastError();
      config_->messages.Log(kMessageError, "Failed to open NMEA device {}: error #{} ({})", name, e, ErrnoText(e));
      config_->logger.Log(Penwick::kLogError, "Failed to open NMEA device {}: error #{} ({})", name, e,
                          ErrnoText(e));
      // One report for each call of OpenDevice, however many retries follow.
      openFailureReported_ = true;
    }
    if (!Pause(kRetryMs)) return false;
  }
}

void GpsNmeaTimeReader::Close() { port_.Close(); }

// ------------------------------------------------------------------ parsing

void GpsNmeaTimeReader::ResetRunState() {
  collectingHead_ = false;
  headLength_ = 0;
  currentHead_ = -1;
  lockedHead_ = -1;
  bodyLength_ = 0;
  sawDollar_ = false;
  lastDollar_ = 0;
  writePosition_ = 0;
  lastSystemReading_ = -1;
  clockSecondSet_ = false;
  checksum_ = 0;
  starSeen_ = false;
  hexDigits_ = 0;
  hexValue_ = 0;
  hexBad_ = false;
}

// A byte-wise state machine, so a sentence may be split across reads at any point. After a '$' six
// characters form the head; for a head that is accepted, the rest goes to the body and the
// checksum. Nothing is evaluated at the line end: a sentence waits for the next '$'.
void GpsNmeaTimeReader::ProcessBytes(const char* data, std::size_t n, int64_t nowNs) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (collectingHead_) {
      head_[headLength_++] = c;
      if (headLength_ == 6) {
        collectingHead_ = false;
        for (int h = 0; h < kHeadCount; ++h) {
          // The first known head locks the others out for the burst. GGA and RMC for the same
          // second thus give one reading, not two, of which SuccessorCheck would report the second
          // as out of order.
          if (std::memcmp(head_, kHeads[h], 6) == 0 && (lockedHead_ < 0 || lockedHead_ == h)) {
            currentHead_ = h;
            lockedHead_ = h;
            // The NMEA checksum covers the characters between '$' and '*', so the '$' at index 0
            // is left out.
            for (int k = 1; k < 6; ++k) checksum_ ^= static_cast<uint8_t>(head_[k]);
            break;
          }
        }
      }
      continue;
    }
    if (c == '$') {
      SentenceBoundary(nowNs);
      continue;
    }
    if (currentHead_ < 0) continue;
    // Characters beyond the buffer are dropped, but they still count for the checksum below, so a
    // long sentence can pass; its time field stands at the front.
    if (bodyLength_ < kBodySize - 1) body_[bodyLength_++] = c;
    if (!starSeen_) {
      if (c == '*') {
        starSeen_ = true;
      } else {
        checksum_ ^= static_cast<uint8_t>(c);
      }
    } else if (hexDigits_ < 2) {
      const int v = HexValue(c);
      if (v < 0) {
        hexBad_ = true;
        hexDigits_ = 2;
      } else {
        hexValue_ = hexValue_ * 16 + static_cast<uint32_t>(v);
        ++hexDigits_;
      }
    }
  }
}

// A sentence without '*', cut off before two hex digits or with a bad digit fails just like one
// with a wrong sum.
bool GpsNmeaTimeReader::ChecksumOk() const {
  return starSeen_ && hexDigits_ == 2 && !hexBad_ && hexValue_ == checksum_;
}

void GpsNmeaTimeReader::SentenceBoundary(int64_t nowNs) {
  // A '$' after a pause starts the next burst; the head lock lasts one burst.
  if (!sawDollar_ || nowNs - lastDollar_ > kBurstGapNs) {
    burstStamp_ = nowNs;
    lockedHead_ = -1;
  }
  sawDollar_ = true;
  lastDollar_ = nowNs;

  if (currentHead_ >= 0 && bodyLength_ > 0) {
    if (!ChecksumOk()) {
      const uint64_t n = rejected_.fetch_add(1, std::memory_order_relaxed) + 1;
      config_->logger.Log(Penwick::kLogTrace, "NMEA sentence {} ignored: checksum wrong or missing ({} so far)",
                          kHeads[currentHead_], n);
    } else {
      // Comes before Publish, which stores the smoothedStamp_ computed here. A sentence that
      // failed its checksum does not touch the estimate.
      UpdateClockEstimate(nowNs);
      uint32_t second = 0;
      if (ParseSerialTime(second)) Publish(second);
    }
  }

  collectingHead_ = true;
  head_[0] = '$';
  headLength_ = 1;
  currentHead_ = -1;
  bodyLength_ = 0;
  checksum_ = 0;
  starSeen_ = false;
  hexDigits_ = 0;
  hexValue_ = 0;
  hexBad_ = false;
}

bool GpsNmeaTimeReader::ParseSerialTime(uint32_t& second) {
  if (currentHead_ < 0) return false;
  // The time field follows the comma after the head: hhmmss, fraction
  // digits ignored, an empty field reads as 0.
  uint64_t value = 0;
  // body_[0] is the comma, so the digits start at 1. The limit of 12 digits keeps the value well
  // within 64 bits.
  for (int i = 1, digits = 0; i < bodyLength_ && body_[i] >= '0' && body_[i] <= '9' && digits < 12; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(body_[i] - '0');
  }
  // 123519 gives 12 x 3600 + 35 x 60 + 19 = 45319. The leap second 235960 gives 86400, which wraps
  // to 0.
  second = static_cast<uint32_t>(((value / 10000) * 3600 + ((value / 100) % 100) * 60 + value % 100) % kSecondsPerDay);
  SuccessorCheck(second, false);
  return true;
}

// Reports a jump but does not reject the reading: the caller publishes it anyway, and resync_
// makes the next estimate start its prediction afresh.
void GpsNmeaTimeReader::SuccessorCheck(uint32_t second, bool systemClock) {
  // 0 doubles as "no previous second", so the step from midnight to second 1 goes unchecked.
  if (previousSecond_ != 0 && second != (previousSecond_ + 1) % kSecondsPerDay) {
    if (systemClock) {
      config_->logger.Log(Penwick::kLogWarning, "Unexpected system lock timestamp received, previous {}, new {}",
                          previousSecond_, second);
    } else {
      config_->logger.Log(Penwick::kLogWarning, "Unexpected GPS timestamp received, previous {}, new {}",
                          previousSecond_, second);
    }
    resync_ = true;
  }
  previousSecond_ = second;
}

// Called about once a millisecond; publishes when the derived second changes and otherwise returns
// false.
bool GpsNmeaTimeReader::PollSystemClock() {
  const int64_t now = clock_.SteadyNs();
  int64_t seconds = clock_.SystemTicks() / platform::kTicksPerSecond;
  const uint32_t d = static_cast<uint32_t>(((seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay);
  // A step of one second back is ignored.
  if (!clockSecondSet_ || (d != clockSecond_ && d != (clockSecond_ + kSecondsPerDay - 1) % kSecondsPerDay)) {
    clockSecond_ = d;
    clockSecondStamp_ = now;
    clockSecondSet_ = true;
  }
  // When the clock turns to 100 with an offset of 0, v starts at 99.5 and reaches 100 half a
  // second later, so second 100 is published midway through. An offset of 0.2 moves that to 0.7 s.
  const float v = (static_cast<float>(clockSecond_) - 0.5f) +
                  static_cast<float>(static_cast<double>(now - clockSecondStamp_) / 1e9) - clockOffset_;
  const int64_t whole = static_cast<int64_t>(std::trunc(v));
  const uint32_t candidate =
      static_cast<uint32_t>(((whole + kSecondsPerDay) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay);
  if (static_cast<int64_t>(candidate) == lastSystemReading_) return false;
  lastSystemReading_ = candidate;
  SuccessorCheck(candidate, true);
  // Plays the part of a burst's first '$', so that the estimator treats both sources alike.
  burstStamp_ = now;
  UpdateClockEstimate(now);
  Publish(candidate);
  return true;
}

// Tracks two things: the length of a second on the steady clock, from the intervals between
// bursts, and a prediction that advances by that length at each reading. The smoothed difference
// between real and predicted burst times corrects the prediction, so jitter in a single arrival
// hardly moves the published stamp.
void GpsNmeaTimeReader::UpdateClockEstimate(int64_t nowNs) {
  const double a = static_cast<double>(burstStamp_ - previousBurstStamp_) / 1e9;
  // Intervals far from one second, such as after a missed burst, stay out of the average.
  if (a > 0.5 && a < 1.5) {
    burstPeriod_.Add(a);
    periodSmoothing_.Add(burstPeriod_.Value());
  } else if (!resync_) {
    config_->logger.Log(Penwick::kLogWarning, "System time offset detected, time difference is {} in NMEA time reader",
                        a);
  }
  previousBurstStamp_ = burstStamp_;
  const double p = periodSmoothing_.Value();
  secondLength_.store(p, std::memory_order_relaxed);
  // Without a usable period there is no prediction, and smoothedStamp_ keeps its former value.
  if (p <= 0.0) return;
  if (resync_) {
    resync_ = false;
    // Set one period back because the addition below follows at once: at 500 s with p = 1, 499
    // becomes 500.
    predictedStamp_ = (static_cast<double>(nowNs) - p * 1e9) / 1e9;
  }
  predictedStamp_ += p;
  // Uses the offset as it stood before this burst; the new difference is added afterwards and
  // counts from the next reading on.
  smoothedStamp_ = stampOffset_.Value() + predictedStamp_;
  stampOffset_.Add((static_cast<double>(burstStamp_) - 1e9 * predictedStamp_) / 1e9);
}

// For a single writer, the reader thread. The slots are overwritten in turn, whether or not the
// consumer has taken them.
void GpsNmeaTimeReader::Publish(uint32_t second) {
  StampEntry& e = stamps_[writePosition_];
  const uint32_t seq = e.sequence.load(std::memory_order_relaxed);
  // An odd sequence marks the slot as being written. The release stores that follow ensure that a
  // consumer who sees a new field also sees the changed sequence.
  e.sequence.store(seq + 1, std::memory_order_relaxed);
  e.second.store(second, std::memory_order_release);
  e.stamp.store(smoothedStamp_, std::memory_order_release);
  e.valid.store(true, std::memory_order_release);
  e.sequence.store(seq + 2, std::memory_order_release);
  writePosition_ = (writePosition_ + 1) % kStamps;
  latestSecond_.exchange(second, std::memory_order_acq_rel);
  readings_.fetch_add(1, std::memory_order_relaxed);
}

// ------------------------------------------------------------------ consumer

bool GpsNmeaTimeReader::TakeStamp(uint32_t second, NmeaTimeStamp& out) {
  // Starts at the slot of the last hit, near which the next second is usually found.
  for (int k = 0; k < kStamps; ++k) {
    const int i = (consumerIndex_ + k) % kStamps;
    StampEntry& e = stamps_[i];
    const uint32_t before = e.sequence.load(std::memory_order_acquire);
    // A slot in the middle of a write is passed over, not waited for, so the search ends after one
    // round at most.
    if ((before & 1u) != 0) continue;
    const uint32_t s = e.second.load(std::memory_order_acquire);
    const double t = e.stamp.load(std::memory_order_acquire);
    // The acquire loads above keep this second look at the sequence behind them; a changed value
    // means that the second and the stamp may come from different writes.
    if (e.sequence.load(std::memory_order_relaxed) != before || s != second) continue;
    e.valid.store(false, std::memory_order_relaxed);
    consumerIndex_ = i;
    out = {true, s, t};
    return true;
  }
  return false;
}

NmeaTimeStamp GpsNmeaTimeReader::StampAt(int i) const {
  // The double modulo accepts negative indices: -1 is the last slot.
  const StampEntry& e = stamps_[((i % kStamps) + kStamps) % kStamps];
  return {e.valid.load(std::memory_order_relaxed), e.second.load(std::memory_order_relaxed),
          e.stamp.load(std::memory_order_relaxed)};
}
