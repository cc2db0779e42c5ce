#include "app/Application.h"

#include <portaudio.h>

#include <charconv>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "app/DecoderInstance.h"
#include "core/CrashReport.h"
#include "core/Logger.h"
#include "core/MessageRing.h"
#include "core/TravoxInstanceConfig.h"
#include "idnames/ParamIdName.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardEnumerator.h"
#include "params/PVarkelKoekError.h"
#include "params/ParamHooks.h"
#include "platform/CommandRunner.h"
#include "platform/CrashGuard.h"
#include "platform/FaultRestart.h"
#include "platform/Thread.h"

namespace {

constexpr char kBanner[] = "This is Travox 4.2.010.11 BETA013/build d5dc9622.";

// A web or stream port typed by a user: digits only, 1..65535.
bool ReadPort(std::string_view text, int& port) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 1 || value > 65535) {
    return false;
  }
  port = value;
  return true;
}

}  // namespace

Application::Application(ApplicationOptions options)
    : options_(std::move(options)),
      shell_(queue_, *this, [this](const std::string& text) { Log(Penwick::kLogInfo, text); }) {}

Application::~Application() {
  if (applicationThread_.joinable() || model_) {
    RequestStop();
    TearDown();
  }
}

int Application::Run() {
  if (!StartUp()) {
    TearDown();
    return 1;
  }
  RunMessageLoop();
  TearDown();
  return 0;
}

void Application::Log(int level, const std::string& text) {
  std::lock_guard lock(consoleMutex_);
  if (consoleLogger_ != nullptr) consoleLogger_->Log(level, "{}", text);
}

DecoderInstance* Application::decoder() const {
  return common_ != nullptr ? dynamic_cast<DecoderInstance*>(common_->decoder.get()) : nullptr;
}

bool Application::hasWebServer() {
  std::lock_guard lock(webMutex_);
  return webServer_ != nullptr;
}

void Application::RequestStop() {
  // A fault from now on ends the program: starting it again would undo the stop.
  platform::CancelRestartAfterFault();
  stopRequested_.store(true, std::memory_order_release);
  stopEvent_.Set();
  queue_.PostWake();
}

void Application::OnConsoleEvent() {
  {
    std::lock_guard lock(consoleMutex_);
    if (consoleLogger_ != nullptr) {
      consoleLogger_->Log(Penwick::kLogInfo, "Received interrupt signal, shutting down");
    } else {
      consoleStopPending_ = true;
    }
  }
  RequestStop();
}

bool Application::StartUp() {
  // Diagnostics of the parameter classes name parameters by their
  // identifiers; installed before any other thread runs.
  SetParamIdNameFunction(ParamIdName);
  SetPopupParamIdNameFunction(PopupParamIdName);
  if (options_.printBanner) {
    std::printf("%s\n", kBanner);
    std::printf("%s\n\n", Pa_GetVersionText());
    std::fflush(stdout);
  }
  // Before the audio library starts: its back ends print nothing of their own.
  SilenceSoundLibraryDiagnostics();
  model_ = std::make_unique<Model>();
  SetTheModel(model_.get());

  DecoderStartUp startUp;
  startUp.soundOwner = options_.soundOwner;
  startUp.configure = options_.configure;
  const ApplicationOptions& o = options_;
  startUp.makeDecoder = [&o](DecoderSettings& settings, const SettingsPaths& paths,
                             std::shared_ptr<TravoxInstanceConfig> config) -> std::unique_ptr<RunningDecoder> {
    DecoderInstance::Options instanceOptions;
    instanceOptions.soundOwner = o.soundOwner;
    instanceOptions.setUpLogSinks = o.setUpLogSinks;
    return std::make_unique<DecoderInstance>(settings, paths, std::move(config), std::move(instanceOptions));
  };
  platform::CommandRunner& runner = options_.runner ? *options_.runner : platform::DefaultCommandRunner();
  std::unique_ptr<ModelCommon> common;
  try {
    common = std::make_unique<ModelCommon>(*model_, runner, startUp);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "The parameter model could not be made: the decoder cannot start.\n");
    return false;
  }
  SayWhyTheRunStarted(*common->config);
  SoundcardEnumerator enumerator(common->config.get(), options_.soundOwner);
  // The default sound card is the FM output's device until the settings
  // file names another: the tree's device setting starts from it, so the
  // first copy of the parameters does not replace it.
  const int32_t device = enumerator.FindDefaultOutputDevice();
  common->decoderSettings->fmDevice = device;
  if (device < 0) {
    common->config->messages.Log(kMessageError, "Cannot retrieve default soundcard");
    common->config->logger.Log(Penwick::kLogError, "Cannot retrieve default soundcard");
  }
  auto tree = std::make_unique<DecoderParamTree>(*model_, *common, SoundcardChoices(enumerator, kDirectionOutput));
  common_ = common.get();
  tree_ = tree.get();
  model_->Start(std::move(common), std::move(tree));

  {
    std::lock_guard lock(consoleMutex_);
    consoleLogger_ = &common_->config->logger;
    if (consoleStopPending_) consoleLogger_->Log(Penwick::kLogInfo, "Received interrupt signal, shutting down");
  }
  platform::SetCurrentThreadPriority(platform::kPriorityNormal);
  applicationThread_ = std::thread([this] {
    platform::SetCurrentThreadName("Application");
    // A fault is reported and ends the thread; the main thread is released
    // all the same and the program stops at the next stop request.
    platform::RunGuarded("ApplicationThread", [this] { ApplicationThread(); });
    readyEvent_.Set();
  });
  readyEvent_.Wait();
  return true;
}

void Application::RunMessageLoop() { queue_.Run(stopRequested_); }

void Application::TearDown() {
  if (applicationThread_.joinable()) applicationThread_.join();
  // From here the console handler and the shell's reports log nothing: the
  // logger goes with the parameter model.
  {
    std::lock_guard lock(consoleMutex_);
    consoleLogger_ = nullptr;
  }
  if (common_ != nullptr && common_->config) common_->config->messages.DetachErrorList();
  if (model_) model_->Stop();
  common_ = nullptr;
  tree_ = nullptr;
  if (TheModel() == model_.get()) SetTheModel(nullptr);
  model_.reset();
}

void Application::ApplicationThread() {
  platform::SetCurrentThreadPriority(platform::kPriorityLowest);
  TravoxInstanceConfig& config = *common_->config;

  // The messages held so far, oldest first, then every new one.
  if (auto* errors = dynamic_cast<PVarkelKoekError*>(tree_->GetParam(kErrorListId))) {
    config.messages.AttachErrorList(errors);
  }

  tree_->LoadSettings(common_->settingsFile());
  common_->saveEnabled = true;

  tree_->ApplyToDecoder();
  tree_->ApplyToParSetForWebAll();

  {
    std::lock_guard lock(webMutex_);
    BuildWebServerLocked();
  }
  readyEvent_.Set();

  shell_.AddTrayIcon(platform::TrayState::DecoderOff);
  trayStop_.store(false, std::memory_order_release);
  trayThread_ = std::thread([this] {
    platform::ThreadActivity activity("Tray icon");
    TrayThread();
  });

  PortaudioWrapper& soundOwner = options_.soundOwner != nullptr ? *options_.soundOwner : PortaudioWrapper::Instance();
  uint64_t deviceList = soundOwner.Generation();
  while (!stopEvent_.Wait(kStopWaitSliceMs)) {
    // The audio library rebuilt its device list (a re-initialisation after
    // failed opens): the sound-card choices follow it.
    if (const uint64_t now = soundOwner.Generation(); now != deviceList) {
      deviceList = now;
      RefreshSoundcardChoices(soundOwner);
    }
  }

  trayStop_.store(true, std::memory_order_release);
  config.packetTiming.stateChanged.Notify();
  if (trayThread_.joinable()) trayThread_.join();
  shell_.RemoveTrayIcon();
  const bool dirty = model_->dirty.load(std::memory_order_acquire);
  {
    std::lock_guard lock(webMutex_);
    webShutDown_ = true;
    webServer_.reset();
  }
  if (dirty) model_->SaveSettings();
  config.logger.Log(Penwick::kLogInfo, "Travox stopping.");
}

void Application::SayWhyTheRunStarted(TravoxInstanceConfig& config) {
  const platform::RestartNote& note = options_.restartNote;
  if (!note.restarted && note.lastWords.empty() && note.because.empty()) return;
  if (!note.restarted && !note.because.empty()) {
    // Only the reasons this program gives: the variable comes with the
    // environment, which anybody starting the program sets.
    if (note.because != platform::kRestartBecauseSoundServerCall) {
      config.logger.Log(Penwick::kLogWarning, "{} holds no reason of this program: it is ignored",
                        platform::kRestartBecauseVariable);
      return;
    }
    std::string text = kRestartedForASoundServerCall;
    if (note.lastWords == kSavedBeforeRestart || note.lastWords == kLostBeforeRestart) text += " " + note.lastWords;
    config.messages.Log(kMessageWarning, "{}", text);
    config.logger.Log(Penwick::kLogWarning, "{}", text);
    return;
  }
  // Only what this program wrote: the variables come with the environment,
  // which anybody starting the program sets.
  // No report file: the report faulted itself, or had no folder to go to.
  const bool unreported = note.restarted && note.reportFile.empty();
  if (!unreported && (!note.restarted || !IsOwnCrashReport(note.reportFile))) {
    config.logger.Log(Penwick::kLogWarning, "{} names no crash report this program wrote into its log folder: it is "
                                            "ignored, and so is {}",
                      platform::kRestartReportVariable, platform::kRestartNoteVariable);
    return;
  }
  std::string text = unreported ? std::string("Travox started again after a processor fault; no report of it could be "
                                              "written.")
                                : "Travox started again after a processor fault; the report is in " + note.reportFile + ".";
  if (note.lastWords == kSavedBeforeRestart || note.lastWords == kLostBeforeRestart) {
    text += " " + note.lastWords;
  } else if (!note.lastWords.empty()) {
    config.logger.Log(Penwick::kLogWarning, "{} holds no text of this program: it is ignored",
                      platform::kRestartNoteVariable);
  }
  config.messages.Log(kMessageError, "{}", text);
  config.logger.Log(Penwick::kLogWarning, "{}", text);
}

const char* Application::SaveBeforeRestart() {
  static constexpr const char* kSaved = kSavedBeforeRestart;
  static constexpr const char* kLost = kLostBeforeRestart;
  // The parameter model lives while the console handler's logger is set
  // (the teardown clears it first, under this lock).
  std::unique_lock life(consoleMutex_, std::defer_lock);
  if (!life.try_lock_for(std::chrono::milliseconds(kLastSaveLockMs))) return nullptr;
  if (consoleLogger_ == nullptr || !model_ || common_ == nullptr) return nullptr;
  // Before the settings file was loaded, a save would replace it with the defaults.
  if (!common_->saveEnabled || !model_->dirty.load(std::memory_order_acquire)) return nullptr;
  Penwick::Logger& logger = *consoleLogger_;
  bool saved = false;
  {
    auto tree = model_->LockTree(kLastSaveLockMs);
    if (tree.owns_lock()) saved = model_->SaveSettings();
  }
  logger.Log(saved ? Penwick::kLogWarning : Penwick::kLogError, "{}", saved ? kSaved : kLost);
  logger.FlushForCrash(kCrashFlushWaitMs);
  return saved ? kSaved : kLost;
}

void Application::RefreshSoundcardChoices(PortaudioWrapper& soundOwner) {
  auto* tree = dynamic_cast<DecoderParamTree*>(tree_);
  if (tree == nullptr) return;
  SoundcardEnumerator enumerator(common_->config.get(), &soundOwner);
  if (!tree->RefreshSoundcardChoices(enumerator, soundOwner)) return;
  common_->config->logger.Log(Penwick::kLogInfo, "Sound-card list renewed from the audio library's devices");
  // A chosen card's index may have moved with the list: the output follows
  // (a card that plays on under its new index is not reopened).
  tree_->ApplyToDecoder();
  tree_->ApplyToParSetForWebAll();
}

void Application::BuildWebServerLocked() {
  if (webShutDown_ || !options_.makeWebServer) return;
  if (!common_->webEnabled) {
    common_->config->logger.Log(Penwick::kLogInfo,
                                "Web interface switched off in the settings (\"Enable web interface\"): no web server");
    return;
  }
  const int32_t port = common_->webPort;
  if (port < 1 || port > 65535) {
    common_->config->logger.Log(Penwick::kLogError,
                                "Web server port {} is not a port number (1 to 65535): no web interface", port);
    return;
  }
  webServer_ = options_.makeWebServer(*model_, static_cast<uint16_t>(port));
  webBuilds_.fetch_add(1, std::memory_order_acq_rel);
}

void Application::TrayThread() {
  platform::SetCurrentThreadPriority(platform::kPriorityLowest);
  PacketTimingHistory& timing = common_->config->packetTiming;
  const DecoderInstance* instance = decoder();
  // The states are read after the notification that woke the loop was
  // taken, so a change meanwhile leaves the next notification pending.
  while (!trayStop_.load(std::memory_order_acquire)) {
    const bool on = instance != nullptr && instance->runStateApplied();
    const int streamState = timing.streamState.load(std::memory_order_relaxed);
    const int packetsSeen = timing.outputState.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    shell_.SetTrayState(platform::ComputeTrayState(on, streamState, packetsSeen));
    timing.stateChanged.Wait();
  }
}

void Application::OnShellCommand(platform::ShellCommand command) {
  using platform::ShellCommand;
  const int port = common_ != nullptr ? common_->webPort : 0;
  switch (command) {
    case ShellCommand::OpenWebInterface:
      shell_.OpenUrl(platform::WebInterfaceUrl(port));
      break;
    case ShellCommand::Exit:
      // On the main thread: the loop sees the flag when this returns.
      platform::CancelRestartAfterFault();
      stopRequested_.store(true, std::memory_order_release);
      stopEvent_.Set();
      break;
    case ShellCommand::ConfigureWebInterface: {
      if (tree_ == nullptr) break;
      platform::WebDialogFields fields;
      std::unique_lock guard(tree_->lock(), std::defer_lock);
      if (!guard.try_lock_for(std::chrono::milliseconds(ParamTree::kLockWaitMs))) break;
      if (Param* p = tree_->GetParam(kWebPortId)) fields.port = p->GetValueText(0);
      if (Param* p = tree_->GetParam(kWhiteListId)) fields.whiteList = p->GetValueText(0);
      guard.unlock();
      shell_.ShowWebDialog(fields);
      break;
    }
    case ShellCommand::AboutTravox:
      shell_.OpenUrl(platform::WebInterfaceUrl(port, "/files/AboutTravoxDecoder.html"));
      break;
    case ShellCommand::ViewLogFiles:
      shell_.OpenUrl(platform::WebInterfaceUrl(port, "/log/"));
      break;
  }
}

void Application::OnWebDialogOk(const platform::WebDialogFields& fields) {
  if (tree_ == nullptr || common_ == nullptr) return;
  {
    std::unique_lock guard(tree_->lock(), std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(ParamTree::kLockWaitMs))) {
      Log(Penwick::kLogError, "Web interface settings not applied: the parameter tree stayed busy");
      return;
    }
    int port = 0;
    if (!ReadPort(fields.port, port)) {
      Log(Penwick::kLogError, "Web interface port \"" + fields.port + "\" refused: a port is a number from 1 to 65535");
    } else if (Param* p = tree_->GetParam(kWebPortId)) {
      p->SetFromText(0, std::to_string(port).c_str());
    }
    if (Param* p = tree_->GetParam(kWhiteListId)) p->SetFromText(0, fields.whiteList.c_str());
  }
  tree_->ApplyToDecoder();
  {
    std::lock_guard lock(webMutex_);
    if (webShutDown_) return;  // the program is stopping: nothing more to build or save
    webServer_.reset();
    BuildWebServerLocked();
  }
  model_->SaveSettings();
}
