#pragma once
// The parameter model's handle on the running decoder: the instance's log
// sinks, the decoder controller with its worker, the two display sample
// histories with their hooks, and the record of the settings last pushed
// into the running objects.
//
//     startUp.makeDecoder = [](DecoderSettings& s, const SettingsPaths& p,
//                              std::shared_ptr<TravoxInstanceConfig> c) {
//       return std::make_unique<DecoderInstance>(s, p, std::move(c));
//     };
//
// ApplySettings compares the settings block with AppliedSettings and pushes
// only the differences: into the instance configuration's running values,
// the receiver's listening sources (port, priority, multicast), the
// sound-card output (device, GPS mode) and the controller's wanted run
// state. It is cheap when nothing changed, so callers run it after anything
// that may have changed a setting; one pass runs at a time.
//
// The stream ports' listening sources follow the receiver: stopping the
// decoder releases them, and the next pass while the decoder is on makes a
// source again for every port in use; right after each start the worker
// makes them again itself with the values last pushed, so switching the
// decoder off and on listens again.
//
// The settings block belongs to the parameter tree's walks: a pass runs
// under the tree's lock (its callers hold it), never on the worker, which
// touches only what the instance keeps itself. The port state and the
// record are guarded by RunningDecoder::portsLock(), which a pass and the
// worker's start and stop hold.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/DecoderController.h"
#include "model/RunningDecoder.h"

class OldSamples;
class ParSet;
class TravoxInstanceConfig;
struct SettingsPaths;

// The values last pushed. Every field starts at the value that forces or
// skips the first push as described per field; the ports' part lives in
// RunningDecoder::ports.
struct AppliedSettings {
  bool runState = false;
  int32_t portsHandled = 0;
  float delay = -1.0f;
  float gpsPreciseDelay = -1.0f;
  float outputLevel = -1.0f;
  float backupTimeout = -1.0f;
  bool backupOn = false;  // on, with a time-out above 0 and a file named
  bool backupForced = false;
  bool backupShortDrops = false;
  float dropoutPeriod = 180.0f;
  // The two silence shares start unknown, so the first pass gives the
  // running values the shares the settings hold.
  float forceBackupAbove = -1.0f;
  float allowBackupOffBelow = -1.0f;
  float minDropoutLength = 5.0f;
  float minDropouts = 2.5f;
  bool tiltOn = false;
  float tiltRc = 5.0f;
  bool highTiltOn = false;
  float highTiltRc = -1.0f;
  char backupFile[261] = {};
  bool testToneOn = false;
  int32_t testSignal = -1;
  float testToneFrequency = -1.0f;
  bool protection = false;  // the switch and a key present
  int32_t fmDevice = -2;
  char fmDeviceKey[129] = {};
  bool demodOn = false;
  int32_t deemphasis = -1;
  int32_t demodDevice = -2;
  float demodVolume = 1.0f;
  float backupRewindHours = 0.0f;
  bool notifyNoStream = false;
  bool notifyStreamOk = false;
  bool gpsEnabled = false;
  int32_t nmeaDevice = -1;
  int32_t nmeaBaudRate = -1;
  char nmeaDeviceName[257] = {};
  bool loopbackMeasure = false;
  float systemClockOffset = 0.0f;
  int32_t rdsOverride = 0;  // the source while the override is on, else 0
  float rdsVolume = 4.5f;   // percent
};

class DecoderInstance final : public RunningDecoder {
 public:
  struct Options {
    // The audio library's owner; null: the process-wide one.
    PortaudioWrapper* soundOwner = nullptr;
    // False: the caller has given the logger its sinks (tests).
    bool setUpLogSinks = true;
    CompositeOutputBuilder gpsSynced;
  };

  // In this order: the log sinks, the controller and its worker, the two
  // histories and their hooks (display hooks 3 and 4 of the configuration).
  DecoderInstance(DecoderSettings& settings, const SettingsPaths& paths, std::shared_ptr<TravoxInstanceConfig> config,
                  Options options);
  DecoderInstance(DecoderSettings& settings, const SettingsPaths& paths, std::shared_ptr<TravoxInstanceConfig> config)
      : DecoderInstance(settings, paths, std::move(config), Options()) {}
  // The controller first (decoding stopped, worker joined) while the logger
  // still runs, then the logger stops, then the histories go.
  ~DecoderInstance() override;

  // RunningDecoder
  int32_t AddPortSource() override;
  void RemovePortSource(int32_t id) override;
  void SetStreamKeyText(const char* key) override;
  float LossMeasurement() const override;
  void ApplySettings() override;
  std::string DeriveStreamKey(const std::string& password) override;
  std::shared_ptr<OldSamples> DisplayHistory(int which) override;
  void UseParSet(ParSet* set) override;
  // The controller's ancillary-data slot.
  void SetAncillaryCallback(AncillaryCallback fn, void* context) override;

  TravoxStandaloneDecoderController* controller() const { return controller_.get(); }
  // The decoder's run state as last pushed (any thread).
  bool runStateApplied() const { return runStateApplied_.load(std::memory_order_acquire); }
  // A copy of the record (tests).
  AppliedSettings applied() {
    std::lock_guard lock(portsLock());
    return applied_;
  }

 private:
  class LoggingGuard {
   public:
    LoggingGuard(TravoxInstanceConfig& config, const std::string& logFolder, bool setUp);
    ~LoggingGuard();
    LoggingGuard(const LoggingGuard&) = delete;
    LoggingGuard& operator=(const LoggingGuard&) = delete;

   private:
    TravoxInstanceConfig& config_;
  };

  void ApplyLocked();
  void ApplyPorts(int handled);
  // The receiver stopped: every listening source it had is gone.
  void ForgetPortSources();
  // The receiver started: every port in use gets a listening source again,
  // with the port, group and priority last pushed to it.
  void RestorePortSources(TravoxStandaloneDecoderController& controller);

  std::shared_ptr<TravoxInstanceConfig> config_;
  DecoderSettings& settings_;
  LoggingGuard logging_;
  std::shared_ptr<OldSamples> history_[2];
  AppliedSettings applied_;  // under portsLock()
  std::atomic<bool> runStateApplied_{false};
  std::unique_ptr<TravoxStandaloneDecoderController> controller_;
};
