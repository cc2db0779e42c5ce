#pragma once
// The per-instance bundle of services and settings that every running part
// of the decoder reaches through one pointer (never owned by the parts):
//
//     config->sampleRate, config->blockLength
//     config->logger.Log(Penwick::kLogInfo, "...", ...)         (core/Logger.h)
//     config->messages.Log(kMessageWarning, "...", ...)          (core/MessageRing.h)
//     if (auto status = config->GetStatus()) status->ReportNoPackets(s);
//     config->notifier.Post(0);                                  (switch checked inside)
//     config->packetTiming.SlotFor(position)                     (core/PacketTimingHistory.h)
//     config->settings.toneFrequency, config->settings.switches[kSwitchTestTone]
//     config->ApplyThreadSettings(ThreadGroup::kHighest);        (on the new thread, first thing)
//
// Other names for the same fields: the stream state and the packets-seen /
// playing-now state are packetTiming.streamState and .outputState, the
// measured-loss fraction packetTiming.measuredLoss (together with the slots,
// the "receiver status block"); the playout / reception / time-bucket history
// is packetTiming; protectionActive is the receiver's StreamKeyTexts switch;
// compactStream / compactMode / longFrameMode is streamCompact (flag bit 6),
// lowBandStream / narrowBandMode is streamSingleChannel (flag bit 3);
// streamBaseRate is signal.codecRate; the GPS status record is gpsStatus.
//
// Fields written by one thread and read by others are atomics (read them as
// plain values; write them with single stores). Texts are immutable
// snapshots (SharedText). The parameter model creates the configuration
// (192000 Hz / 2040 samples, or 176400 / 1911) and holds it in a shared
// pointer; its constructor starts the logger's and the notifier's threads.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/FileEventNotifier.h"
#include "core/Logger.h"
#include "core/MessageRing.h"
#include "core/PacketTimingHistory.h"
#include "core/SampleHook.h"
#include "core/SeqLockBlock.h"
#include "core/SpinLock.h"
#include "platform/Clock.h"

class TravoxStatus;
class TravoxStandaloneController;  // the decoder controller (application control)

// A text setting that one thread replaces while others read it: readers get
// an immutable snapshot, writers publish a new one. The hand-over is a short
// spin lock around the pointer copy: this library's atomic shared_ptr
// releases its internal lock without ordering the reader's pointer read
// before the next writer's store (a data race ThreadSanitizer reports).
class SharedText {
 public:
  SharedText() : text_(std::make_shared<const std::string>()) {}
  std::shared_ptr<const std::string> Get() const { return text_.load(); }
  std::string Value() const { return *Get(); }
  bool Empty() const { return Get()->empty(); }
  void Set(std::string text) { text_.store(std::make_shared<const std::string>(std::move(text))); }

 private:
  Penwick::SharedSlot<const std::string> text_;
};

// Indices into InstanceSettings::switches.
enum InstanceSwitch : int {
  kSwitchSpeedAdjust = 0,       // on from the start; no setting changes it
  kSwitchBackupEnabled = 1,     // backup-file player on
  kSwitchPulseMarker = 2,       // pulse-marker output; no setting changes it
  kSwitchTilt = 3,              // tilt correction on (output stage)
  kSwitchEmphasis = 4,          // pre-emphasis (high-frequency drop-off) on
  kSwitchTestTone = 5,          // generate test tone
  kSwitchProtection = 6,        // stream protection on
  kSwitchDemodulate = 7,        // demodulated monitoring output on
  kSwitchGpsSyncOutput = 8,     // GPS-synchronised sound-card output chosen
  kSwitchGpsSync = 9,           // GPS synchronisation on
  kSwitchNotifyNoStream = 10,   // create a file on stream drop
  kSwitchNotifyStreamOk = 11,   // create a file on stream ok
  kSwitchBackupForced = 12,     // play the backup file now
  kSwitchOutputFilter = 15,     // on from the start
  kSwitchShortDropRule = 18,    // backup after many short drops
  kSwitchCount = 21,
};

// The values the decoder controller copies from the user's settings each
// time it applies them, and the fixed thread priorities.
struct InstanceSettings {
  std::atomic<int32_t> backupTimeout{20};           // whole seconds
  std::atomic<int32_t> toneType{0};                 // test-tone signal type
  std::atomic<int32_t> deemphasis{0};               // monitoring: 0 none, 1 50 us, 2 75 us
  std::atomic<int32_t> demodulatedDevice{-1};       // sound-card index of the monitoring output
  std::atomic<int32_t> backupRewind{0};             // whole seconds (hours x 3600 + 0.5)
  std::atomic<int32_t> nmeaDeviceSelection{-1};     // -2 system clock, <0 named device, >=0 serial port
  std::atomic<int32_t> pulseChannel{0};             // no setting changes it
  std::atomic<int32_t> loopbackInputChannel{-1};    // 1 while "Measure I/O reference delay" is on
  std::atomic<int32_t> loopbackOutputChannel{-1};
  // Priorities of the four thread groups (-2 lowest .. 2 highest); fixed.
  int32_t lowestPriority = -2;
  int32_t normalPriority = 0;
  int32_t aboveNormalPriority = 1;
  int32_t highestPriority = 2;
  std::atomic<int32_t> nmeaBaudRate{9600};
  std::atomic<int32_t> rdsMode{0};                  // 0 no override, else the RDS source 2..5
  std::atomic<uint8_t> switches[kSwitchCount] = {};  // see InstanceSwitch
  std::atomic<float> tiltRc{5.0f};                  // seconds
  std::atomic<float> emphasisTimeConstant{0.0f};    // microseconds
  std::atomic<float> outputLevel{1.0f};             // linear factor
  std::atomic<float> delay{1.0f};                   // decoder delay, seconds
  std::atomic<float> toneFrequency{400.0f};         // Hz
  std::atomic<float> callbackWatchdogTimeout{5.0f};  // seconds; no setting changes it
  std::atomic<float> streamWaitPeriod{1.0f};        // sound-card stream thread's wake-up period, seconds
  std::atomic<float> demodulatedVolume{1.0f};       // monitoring gain, 0..1
  std::atomic<float> gpsDelayOffset{0.0f};          // GPS precise delay, seconds
  std::atomic<float> graceTime{0.0f};               // added to the delay for the buffer reset
  std::atomic<float> dropoutPeriod{180.0f};         // seconds
  // Shares of the dropout period (the settings' own values), not seconds.
  std::atomic<float> forceBackupAbove{0.25f};
  std::atomic<float> allowBackupOffBelow{0.2f};
  std::atomic<float> minDropoutLength{5.0f};        // seconds
  std::atomic<float> minDropouts{2.5f};
  std::atomic<float> systemClockOffset{0.0f};       // seconds against GPS
  std::atomic<float> rdsLevel{0.045f};              // RDS injection as a fraction
  SharedText backupFile;
  SharedText nmeaDeviceName;
  // The stream key texts live with the receiver (reception's StreamKeyTexts),
  // which needs their promotion to be one step: one store, not two.

  InstanceSettings();
};

// Values fixed at construction that several subsystems read.
struct SignalParameters {
  int32_t sampleRate = 0;          // the same as the configuration's
  int32_t codecRate = 38400;       // base rate of the decoded planes
  int32_t resamplerHalfWidth = 6;  // kernel half-width setting of the GPS output
  int32_t logSizeLimitMiB = 4096;  // the log folder is pruned above this
  std::atomic<uint8_t> monitoringDifference{0};
  std::atomic<uint8_t> playoutFlag{0};
  float pilotLevel = 0.09f;
  float levelSetting = 1.0f;
};

// The 68-byte status record of the GPS-synchronised output, handed over
// without a lock (SeqLockBlock): one writer (the output's sound-card thread),
// readers get a consistent copy.
class GpsStatusExchange {
 public:
  static constexpr int kWords = 17;
  // The word of the delay measurement figure, 3600.0 in a new record.
  static constexpr int kDelayFigureWord = 6;
  GpsStatusExchange();
  void Store(const void* record68);
  void Load(void* out68) const;
  template <typename T>
  void Store(const T& record) {
    static_assert(sizeof(T) == 4 * kWords && std::is_trivially_copyable_v<T>);
    Store(static_cast<const void*>(&record));
  }
  template <typename T>
  T Load() const {
    static_assert(sizeof(T) == 4 * kWords && std::is_trivially_copyable_v<T>);
    T out;
    Load(static_cast<void*>(&out));
    return out;
  }

 private:
  SeqLockBlock<uint32_t, kWords> block_;
};

enum class ThreadGroup { kLowest, kNormal, kAboveNormal, kHighest };

class TravoxInstanceConfig {
 public:
  TravoxInstanceConfig(int32_t sampleRate, int32_t blockLength,
                       const platform::Clock& clock = platform::DefaultClock(),
                       FileEventNotifier::Resolver resolveNotifierPaths = {});
  ~TravoxInstanceConfig();
  TravoxInstanceConfig(const TravoxInstanceConfig&) = delete;
  TravoxInstanceConfig& operator=(const TravoxInstanceConfig&) = delete;

  const int32_t sampleRate;
  const int32_t blockLength;
  InstanceSettings settings;
  SignalParameters signal;
  Penwick::Logger logger;
  MessageRing messages;
  // Slot 3 and 4: the two display hooks; slot 5: the sound-card input tap
  // (display and input taps of the web interface). Called through by the
  // card's thread, installed by any other while it runs.
  SampleHookSlots sampleHooks;
  std::atomic<TravoxStandaloneController*> controller{nullptr};
  // Set by the parameter model right after building both, before any
  // reporting thread runs.
  std::shared_ptr<TravoxStatus> status;
  const int32_t notifySwitch[2] = {kSwitchNotifyNoStream, kSwitchNotifyStreamOk};
  FileEventNotifier notifier;
  uint64_t affinityMask = 0;  // 0: threads keep the system's affinity; set before threads start
  PacketTimingHistory packetTiming;
  GpsStatusExchange gpsStatus;       // written through TravoxStatus::SetStreamInfo
  std::atomic<float> playbackSpeed{0.0f};  // relative speed of the stream-synced output

  // Current stream, written by the stream-header handling.
  std::atomic<int32_t> streamVersion{0};
  std::atomic<float> streamPilotGain{0.0f};
  std::atomic<float> streamRdsGain{0.0f};
  std::atomic<uint32_t> streamBitrate{0};      // kbit/s; 0 until a stream gave one
  std::atomic<bool> streamCompact{false};      // flag byte bit 6 (compact / long-frame stream)
  std::atomic<bool> streamSingleChannel{false};  // flag byte bit 3 (low-band / narrow-band stream)

  // A copy of the status pointer for the duration of one report.
  std::shared_ptr<TravoxStatus> GetStatus() const { return status; }

  int32_t PriorityOf(ThreadGroup group) const;
  // The thread-start rule, run by a new worker thread on itself: affinity
  // first (when the mask is not 0), then the priority. A refused priority
  // prints "Setting thread priority to %d failed\n" and the thread runs on.
  void ApplyThreadSettings(ThreadGroup group) const;
  void ApplyThreadSettings(int32_t priority) const;
};
