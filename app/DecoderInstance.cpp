#include "app/DecoderInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/CrashReport.h"
#include "core/LogSinks.h"
#include "core/SettingsPaths.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "model/ParSet.h"
#include "output/OutputStage.h"
#include "output/TravoxPlayer.h"
#include "reception/TravoxReceiver.h"

namespace {

// Display hooks: 3 is read with the MPX output buffer (the composite as it
// leaves the player), 4 by the output stage (what the card gets).
constexpr int kCompositeHookSlot = 3;
static_assert(output::kHookSlot == 4, "the output stage's display hook is the second history's");

// Whether the setting differs from what was pushed; on a difference the
// record takes it. A NaN on either side always differs.
template <typename T>
bool Changed(T& applied, T value) {
  if (applied == value) return false;
  applied = value;
  return true;
}

// The same for a text field of N characters and its NUL.
template <size_t N>
bool ChangedText(char (&applied)[N], const char* value) {
  if (std::strncmp(applied, value, N - 1) == 0) return false;
  const size_t n = strnlen(value, N - 1);
  std::memcpy(applied, value, n);
  applied[n] = '\0';
  return true;
}

// A whole number of seconds (or other units) that fits the running value:
// the fraction dropped, NaN as 0, the ends of the range held.
int32_t WholeNumber(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void SetSwitch(TravoxInstanceConfig& c, int index, bool on) {
  c.settings.switches[index].store(on ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace

DecoderInstance::LoggingGuard::LoggingGuard(TravoxInstanceConfig& config, const std::string& logFolder, bool setUp)
    : config_(config) {
  if (!setUp) return;
  // A processor fault's report goes beside the log files as well, and into
  // them also when the logger's own thread is the one that faulted: both
  // ready before the first line is written.
  SetCrashReportFolder(logFolder);
  config_.logger.KeepCrashStandIn();
  SetUpLogSinks(config_, logFolder);
}

DecoderInstance::LoggingGuard::~LoggingGuard() { config_.logger.Stop(); }

DecoderInstance::DecoderInstance(DecoderSettings& settings, const SettingsPaths& paths,
                                 std::shared_ptr<TravoxInstanceConfig> config, Options options)
    : config_(std::move(config)), settings_(settings), logging_(*config_, paths.logFolder, options.setUpLogSinks) {
  TravoxStandaloneDecoderController::Options controllerOptions;
  controllerOptions.soundOwner = options.soundOwner;
  controllerOptions.gpsSynced = std::move(options.gpsSynced);
  try {
    controller_ = std::make_unique<TravoxStandaloneDecoderController>(config_.get(), std::move(controllerOptions));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n",
                 static_cast<int>(sizeof(TravoxStandaloneDecoderController)));
  }
  if (controller_) {
    controller_->SetRunStateLock(&portsLock());
    // The worker is handed its controller: the instance's owning pointer is
    // reset by the destructor while the worker may still be finishing.
    controller_->SetRunStateListener([this, controller = controller_.get()](bool running) {
      if (running) {
        RestorePortSources(*controller);  // the sources the stop released are made again
      } else {
        ForgetPortSources();  // under the lock: the worker holds it
      }
    });
    controller_->StartWorker();
  }
  history_[0] = OldSamples::Create(config_->sampleRate, true);
  history_[1] = OldSamples::Create(config_->sampleRate, false);
  config_->sampleHooks.Set(kCompositeHookSlot, std::make_shared<InterfaceSampleHook>(history_[0]));
  config_->sampleHooks.Set(output::kHookSlot, std::make_shared<InterfaceSampleHook>(history_[1]));
}

DecoderInstance::~DecoderInstance() {
  // Decoding stopped and the worker joined while the logger still writes;
  // the logging guard stops the logger afterwards. The hooks stay with the
  // configuration and keep their histories.
  controller_.reset();
}

int32_t DecoderInstance::AddPortSource() {
  reception::TravoxReceiver* rx = controller_ ? controller_->receiver() : nullptr;
  return rx != nullptr ? rx->AddDestination() : -1;
}

void DecoderInstance::RemovePortSource(int32_t id) {
  if (reception::TravoxReceiver* rx = controller_ ? controller_->receiver() : nullptr) rx->RemoveDestination(id);
}

void DecoderInstance::SetStreamKeyText(const char* key) {
  if (reception::TravoxReceiver* rx = controller_ ? controller_->receiver() : nullptr) {
    rx->keys().SetAlternativeKey(key != nullptr ? key : "");
  }
  ApplySettings();
}

float DecoderInstance::LossMeasurement() const {
  return config_->packetTiming.measuredLoss.load(std::memory_order_relaxed);
}

std::string DecoderInstance::DeriveStreamKey(const std::string& password) {
  return controller_ ? controller_->DeriveStreamKey(password) : std::string();
}

std::shared_ptr<OldSamples> DecoderInstance::DisplayHistory(int which) {
  if (which < 0 || which > 1) return nullptr;
  return history_[which];
}

void DecoderInstance::UseParSet(ParSet* set) {
  if (set == nullptr || set->rds() == nullptr || !controller_) return;
  if (TravoxPlayer* player = controller_->player()) {
    if (player->rdsGenerator) player->rdsGenerator->SetEncoder(set->rds(), set->carrierTables());
  }
}

void DecoderInstance::SetAncillaryCallback(AncillaryCallback fn, void* context) {
  if (controller_) controller_->SetAncillaryCallback(fn, context);
}

void DecoderInstance::ForgetPortSources() {
  for (PortSourceState& p : ports) p.sourceId = -1;
}

void DecoderInstance::RestorePortSources(TravoxStandaloneDecoderController& controller) {
  std::lock_guard lock(portsLock());
  reception::TravoxReceiver* rx = controller.receiver();
  if (rx == nullptr || !applied_.runState) return;
  for (int k = 0; k < applied_.portsHandled; ++k) {
    PortSourceState& p = ports[k];
    if (p.sourceId >= 0) continue;
    p.sourceId = rx->AddDestination();
    if (p.sourceId < 0) continue;
    if (p.cachedGroup[0] != '\0' || p.cachedInterface[0] != '\0') {
      rx->SetMulticast(p.sourceId, p.cachedGroup, p.cachedInterface);
    }
    if (p.cachedPort >= 0 && p.cachedPort <= 65535) rx->SetPort(p.sourceId, std::to_string(p.cachedPort));
    if (p.cachedPriority >= 0) rx->SetPriority(p.sourceId, p.cachedPriority);
  }
}

void DecoderInstance::ApplySettings() {
  std::lock_guard lock(portsLock());
  ApplyLocked();
}

void DecoderInstance::ApplyLocked() {
  TravoxInstanceConfig& c = *config_;
  InstanceSettings& run = c.settings;
  const DecoderSettings& s = settings_;
  AppliedSettings& a = applied_;
  TravoxStandaloneDecoderController* controller = controller_.get();

  // Demodulated (monitoring) output and notify files.
  if (Changed(a.demodOn, s.demodOn)) SetSwitch(c, kSwitchDemodulate, a.demodOn);
  if (Changed(a.deemphasis, s.demodDeemphasis)) run.deemphasis = a.deemphasis;
  if (Changed(a.demodDevice, s.demodDevice)) run.demodulatedDevice = a.demodDevice;
  if (Changed(a.demodVolume, s.demodVolume)) run.demodulatedVolume = a.demodVolume;
  if (Changed(a.backupRewindHours, s.backupRewindHours)) {
    run.backupRewind = WholeNumber(static_cast<double>(a.backupRewindHours) * 3600.0 + 0.5);
  }
  if (Changed(a.notifyNoStream, s.notifyNoStream)) SetSwitch(c, kSwitchNotifyNoStream, a.notifyNoStream);
  if (Changed(a.notifyStreamOk, s.notifyStreamOk)) SetSwitch(c, kSwitchNotifyStreamOk, a.notifyStreamOk);

  // GPS synchronisation: the output kind follows the switch, on the card in
  // use (a card not chosen yet is built by the device step below).
  if (Changed(a.gpsEnabled, s.gpsEnabled)) {
    SetSwitch(c, kSwitchGpsSync, a.gpsEnabled);
    SetSwitch(c, kSwitchGpsSyncOutput, a.gpsEnabled);
    if (controller != nullptr && a.fmDevice != -2) controller->RecreateSoundcardOutput(a.fmDevice, a.fmDeviceKey);
  }
  if (ChangedText(a.nmeaDeviceName, s.nmeaDeviceName)) run.nmeaDeviceName.Set(a.nmeaDeviceName);
  if (Changed(a.nmeaDevice, s.nmeaDevice)) run.nmeaDeviceSelection = a.nmeaDevice;
  if (Changed(a.nmeaBaudRate, s.nmeaBaudRate)) run.nmeaBaudRate = a.nmeaBaudRate;
  if (Changed(a.loopbackMeasure, s.measureLoopbackDelay)) {
    run.loopbackInputChannel = a.loopbackMeasure ? 1 : -1;
    run.loopbackOutputChannel = a.loopbackMeasure ? 1 : -1;
  }
  if (Changed(a.systemClockOffset, s.systemClockOffset)) run.systemClockOffset = a.systemClockOffset;

  // The composite output's card: its index, and its key, which stays when a
  // rebuilt device list moves the index.
  const bool deviceMoved = Changed(a.fmDevice, s.fmDevice);
  const bool deviceRenamed = ChangedText(a.fmDeviceKey, s.fmDeviceKey);
  if ((deviceMoved || deviceRenamed) && controller != nullptr) {
    controller->RecreateSoundcardOutput(a.fmDevice, a.fmDeviceKey);
  }

  if (Changed(a.delay, s.streamDelay)) run.delay = a.delay;
  if (Changed(a.gpsPreciseDelay, s.gpsPreciseDelay)) run.gpsDelayOffset = a.gpsPreciseDelay;
  if (Changed(a.tiltOn, s.tiltOn)) SetSwitch(c, kSwitchTilt, a.tiltOn);
  if (Changed(a.tiltRc, s.tiltRc)) run.tiltRc = a.tiltRc;
  if (Changed(a.highTiltOn, s.highTiltOn)) SetSwitch(c, kSwitchEmphasis, a.highTiltOn);
  if (Changed(a.highTiltRc, s.highTiltRc)) run.emphasisTimeConstant = a.highTiltRc;
  if (Changed(a.outputLevel, s.fmVolume)) run.outputLevel = a.outputLevel;
  if (Changed(a.backupTimeout, s.backupTimeout)) run.backupTimeout = WholeNumber(a.backupTimeout);
  if (ChangedText(a.backupFile, s.backupFile)) run.backupFile.Set(a.backupFile);
  if (Changed(a.rdsOverride, s.rdsOverrideOn ? s.rdsOverrideSource : 0)) run.rdsMode = a.rdsOverride;
  if (Changed(a.rdsVolume, s.rdsVolume)) run.rdsLevel = a.rdsVolume / 100.0f;

  const int handled = std::clamp<int32_t>(s.activePortCount, 0, kStreamPorts);
  a.portsHandled = handled;
  ApplyPorts(handled);

  // The backup player: on only with a time-out above 0 and a file named.
  const bool backupOn = s.backupOn && a.backupTimeout > 0.0f && a.backupFile[0] != '\0';
  if (Changed(a.backupOn, backupOn)) SetSwitch(c, kSwitchBackupEnabled, a.backupOn);
  if (Changed(a.backupForced, s.backupForced)) SetSwitch(c, kSwitchBackupForced, a.backupForced);
  if (Changed(a.backupShortDrops, s.backupSilenceOn)) SetSwitch(c, kSwitchShortDropRule, a.backupShortDrops);
  if (Changed(a.dropoutPeriod, s.backupMeasureTime)) run.dropoutPeriod = a.dropoutPeriod;
  if (Changed(a.forceBackupAbove, s.backupOnAbove)) run.forceBackupAbove = a.forceBackupAbove;
  if (Changed(a.allowBackupOffBelow, s.backupOffBelow)) run.allowBackupOffBelow = a.allowBackupOffBelow;
  if (Changed(a.minDropoutLength, s.backupAddSeconds)) run.minDropoutLength = a.minDropoutLength;
  if (Changed(a.minDropouts, s.backupMinDropouts)) run.minDropouts = a.minDropouts;

  // Test tone: its choice and frequency only while it is on.
  if (Changed(a.testToneOn, s.testToneOn)) SetSwitch(c, kSwitchTestTone, a.testToneOn);
  if (a.testToneOn) {
    if (Changed(a.testSignal, s.testSignal)) run.toneType = a.testSignal;
    if (Changed(a.testToneFrequency, s.testToneFrequency)) run.toneFrequency = a.testToneFrequency;
  }

  // Stream protection: on only while a key is held.
  reception::TravoxReceiver* rx = controller != nullptr ? controller->receiver() : nullptr;
  const bool keyPresent = rx != nullptr && rx->keys().AnyKeyText();
  settings_.streamKeyPresent = keyPresent;
  if (Changed(a.protection, s.protectStream && keyPresent)) {
    SetSwitch(c, kSwitchProtection, a.protection);
    if (rx != nullptr) rx->keys().SetProtectionActive(a.protection);
  }

  // The run state last: every setting above is in force before a start.
  if (Changed(a.runState, s.inputEnabled)) {
    runStateApplied_.store(a.runState, std::memory_order_release);
    if (config_) config_->packetTiming.stateChanged.Notify();  // the tray shows it
    if (controller != nullptr) controller->RequestRunState(a.runState);
    if (!a.runState) {
      // Everything is pushed again when the decoder comes back on. The
      // sound-card pair outlives the stop, so its card and kind are kept;
      // the stream ports follow the receiver's own sources.
      AppliedSettings fresh;
      fresh.fmDevice = a.fmDevice;
      std::memcpy(fresh.fmDeviceKey, a.fmDeviceKey, sizeof fresh.fmDeviceKey);
      fresh.gpsEnabled = a.gpsEnabled;
      a = fresh;
    }
  }
}

void DecoderInstance::ApplyPorts(int handled) {
  TravoxStandaloneDecoderController* controller = controller_.get();
  reception::TravoxReceiver* rx = controller != nullptr ? controller->receiver() : nullptr;
  if (rx == nullptr) return;
  const DecoderSettings& s = settings_;

  // While the decoder is wanted on, every port in use has a listening
  // source; one the receiver released at a stop is made again.
  if (s.inputEnabled) {
    for (int k = 0; k < handled; ++k) {
      PortSourceState& p = ports[k];
      if (p.sourceId >= 0) continue;
      p.sourceId = rx->AddDestination();
      p.cachedPort = -1;
      p.cachedPriority = -1;
      p.cachedGroup[0] = '\0';
      p.cachedInterface[0] = '\0';
    }
  }

  for (int k = 0; k < handled; ++k) {
    PortSourceState& p = ports[k];
    if (p.sourceId < 0) continue;  // pushed once the port has its source
    if (std::strncmp(p.cachedGroup, s.multicastGroup[k], 64) != 0 ||
        std::strncmp(p.cachedInterface, s.multicastInterface[k], 64) != 0) {
      ChangedText(p.cachedGroup, s.multicastGroup[k]);
      ChangedText(p.cachedInterface, s.multicastInterface[k]);
      rx->SetMulticast(p.sourceId, p.cachedGroup, p.cachedInterface);
    }
  }
  for (int k = 0; k < handled; ++k) {
    PortSourceState& p = ports[k];
    if (p.sourceId < 0) continue;
    if (Changed(p.cachedPort, s.ports[k]) && p.cachedPort >= 0 && p.cachedPort <= 65535) {
      rx->SetPort(p.sourceId, std::to_string(p.cachedPort));
    }
    if (Changed(p.cachedPriority, s.portPriority[k])) rx->SetPriority(p.sourceId, p.cachedPriority);
  }
}
