#pragma once
// The NMEA time reader of the GPS-synchronised output: tells which UTC second
// of the day each GPS second is, and when it was announced on the steady
// clock.
//
// On a thread of its own it reads the GPS receiver's sentences from a serial
// device (64 bytes at a time, a read waits at most 250 ms), cuts the byte
// stream into once-a-second bursts (a '$' more than 0.15 s after the previous
// one starts a burst), takes the time of day from the first recognised
// sentence of each burst (GGA, RMC or ZDA of GPS, GLONASS, Galileo or a mixed
// fix), smooths the burst starts into a regular one-second clock and
// publishes each reading in a ring of four stamps. With the device selection
// "System clock" the readings come from the computer's clock instead, one per
// second, 0.5 s after the second begins, less the configured offset.
//
//     GpsNmeaTimeReader reader(config);
//     reader.Start();                     // thread on; opens per the settings
//     uint32_t s = reader.LatestSecond(); // sound-card thread
//     NmeaTimeStamp t;
//     if (reader.TakeStamp(s, t)) ... t.stamp (steady seconds) ...
//     reader.Stop();                      // joins, restores the port, closes
//
// Sentences whose checksum is wrong or missing are not used; they are counted
// (RejectedSentences) and logged at trace level. The device named in the
// settings is opened as given, without blocking and only when it is a
// terminal (platform::SerialPort); a settings change (selection, rate,
// offset, or the name of a named device) re-opens it, and the reader keeps
// its own immutable copy of the name it opened.
//
// The stamps pass to the sound-card thread without a lock: each ring entry
// carries a sequence count (odd while written) and the latest second is
// exchanged after the entry, so the consumer never takes a half-written
// stamp and never waits.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "output/ExponentialAverage.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

class TravoxInstanceConfig;

// One published reading.
struct NmeaTimeStamp {
  bool valid = false;
  uint32_t secondOfDay = 0;  // 0 .. 86399
  double stamp = 0.0;        // smoothed start of the burst, steady-clock seconds
};

// What the pulse pairing needs of an NMEA source.
class NmeaSecondSource {
 public:
  virtual ~NmeaSecondSource() = default;
  // The second of the day of the last reading (0 before the first).
  virtual uint32_t LatestSecond() const = 0;
  // Looks through the ring, from where the last take was, for the first
  // stamp of that second (whether or not it was taken before), marks it
  // taken and remembers its place. False when none holds the second.
  virtual bool TakeStamp(uint32_t second, NmeaTimeStamp& out) = 0;
};

class GpsNmeaTimeReader final : public NmeaSecondSource {
 public:
  static constexpr int kStamps = 4;
  static constexpr int kHeadCount = 12;
  static constexpr int kChunkBytes = 64;
  static constexpr int kBodySize = 64;  // 63 characters kept
  static constexpr int64_t kBurstGapNs = 150'000'000;
  static constexpr int kRetryMs = 1000;
  static constexpr int32_t kSelectionSystemClock = -2;
  static constexpr uint32_t kSecondsPerDay = 86400;
  enum ReaderMode : int32_t { kNotOpened = 0, kSerialDevice = 1, kSystemClock = 2 };

  explicit GpsNmeaTimeReader(TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock());
  ~GpsNmeaTimeReader() override;
  GpsNmeaTimeReader(const GpsNmeaTimeReader&) = delete;
  GpsNmeaTimeReader& operator=(const GpsNmeaTimeReader&) = delete;

  // The three averages back to their working start values, resync on.
  void ResetClockEstimator();
  // Starts the thread (stopping a running one first); it takes the
  // above-normal priority and the affinity mask of the configuration.
  void Start();
  // Joins the thread (within one read time-out or poll), restores the port's
  // settings and closes it. Does nothing when not running.
  void Stop();
  bool Running() const { return running_.load(); }

  // NmeaSecondSource; the sound-card thread.
  uint32_t LatestSecond() const override { return latestSecond_.load(std::memory_order_acquire); }
  bool TakeStamp(uint32_t second, NmeaTimeStamp& out) override;

  // The thread's steps, callable without the thread (tests): the parse state
  // back to a thread's start; opening per the settings (one attempt while
  // the thread is not running); the bytes of one read that returned at
  // nowNs; one poll of the system clock (true when it published a reading).
  void ResetRunState();
  bool OpenDevice();
  void ProcessBytes(const char* data, std::size_t n, int64_t nowNs);
  bool PollSystemClock();

  // Inspection.
  NmeaTimeStamp StampAt(int i) const;
  int32_t Mode() const { return mode_.load(std::memory_order_relaxed); }
  uint64_t RejectedSentences() const { return rejected_.load(std::memory_order_relaxed); }
  uint64_t Readings() const { return readings_.load(std::memory_order_relaxed); }
  // The smoothed length of one GPS second in steady-clock seconds (0 until
  // six plausible intervals were seen since the last reset).
  double SecondLength() const { return secondLength_.load(std::memory_order_relaxed); }

 private:
  struct StampEntry {
    std::atomic<uint32_t> sequence{0};
    std::atomic<bool> valid{false};
    std::atomic<uint32_t> second{0};
    std::atomic<double> stamp{0.0};
  };

  void Run();
  void Close();
  bool SettingsChanged() const;
  bool Pause(int ms);
  void ReportDeviceError(const char* what, int error);
  void SentenceBoundary(int64_t nowNs);
  bool ChecksumOk() const;
  bool ParseSerialTime(uint32_t& second);
  void SuccessorCheck(uint32_t second, bool systemClock);
  void UpdateClockEstimate(int64_t nowNs);
  void Publish(uint32_t second);

  TravoxInstanceConfig* const config_;
  const platform::Clock& clock_;
  std::atomic<bool> running_{false};
  ExponentialAverage burstPeriod_{.decay = 0.999, .gain = 0.001};
  ExponentialAverage periodSmoothing_{.decay = 0.9999, .gain = 0.0001};
  ExponentialAverage stampOffset_{.decay = 0.999, .gain = 0.001};
  platform::SerialPort port_;
  bool resync_ = true;
  std::atomic<uint32_t> latestSecond_{0};
  int64_t burstStamp_ = 0;
  int64_t previousBurstStamp_ = 0;
  double smoothedStamp_ = 0.0;
  double predictedStamp_ = 0.0;
  StampEntry stamps_[kStamps];
  int32_t consumerIndex_ = 0;  // the consumer's alone
  std::thread thread_;
  bool openFailureReported_ = false;
  uint32_t previousSecond_ = 0;
  std::atomic<int32_t> mode_{kNotOpened};
  uint32_t clockSecond_ = 0;
  int64_t clockSecondStamp_ = 0;
  float clockOffset_ = 0.0f;
  std::atomic<uint64_t> rejected_{0};
  std::atomic<uint64_t> readings_{0};
  std::atomic<double> secondLength_{0.0};  // the period smoothing's value, for inspection

  // The settings the device was opened with (the name as the snapshot the
  // settings held then).
  int32_t openSelection_ = -1;
  int32_t openBaudRate_ = 0;
  float openOffset_ = 0.0f;
  std::shared_ptr<const std::string> openName_;
  std::string deviceLabel_;

  // Run-local parse state.
  char head_[8] = {};
  int headLength_ = 0;
  bool collectingHead_ = false;
  int currentHead_ = -1;
  int lockedHead_ = -1;
  char body_[kBodySize] = {};
  int bodyLength_ = 0;
  bool sawDollar_ = false;
  int64_t lastDollar_ = 0;
  uint32_t writePosition_ = 0;
  int64_t lastSystemReading_ = -1;
  bool clockSecondSet_ = false;
  uint8_t checksum_ = 0;
  bool starSeen_ = false;
  int hexDigits_ = 0;
  uint32_t hexValue_ = 0;
  bool hexBad_ = false;
};
