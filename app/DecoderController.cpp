#include "app/DecoderController.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "output/MonitoringOutputLink.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/gps/GpsSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/CrashGuard.h"
#include "platform/Fft.h"
#include "platform/System.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/StreamProtection.h"
#include "reception/TravoxReceiver.h"

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

}  // namespace

void SilenceSoundLibraryDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&QuietAlsa);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
  });
}

// ---- The run state and its worker ----

TravoxStandaloneController::TravoxStandaloneController(TravoxInstanceConfig* config) : TravoxController(config) {
  config_->controller.store(this, std::memory_order_release);
}

TravoxStandaloneController::~TravoxStandaloneController() {
  EndWorker();
  // Nothing reaches a controller that is gone through the configuration.
  TravoxStandaloneController* self = this;
  config_->controller.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void TravoxStandaloneController::StartWorker() {
  if (worker_.joinable()) return;
  alive_.store(true, std::memory_order_release);
  worker_ = std::thread([this] {
    platform::ThreadActivity activity("Decoder controller");
    config_->ApplyThreadSettings(ThreadGroup::kNormal);
    // A fault ends the worker after its report; decoding stays as it was.
    platform::RunGuarded("Decoder controller", [this] { RunWorker(); });
  });
}

void TravoxStandaloneController::RequestRunState(bool on) {
  requested_.store(on, std::memory_order_release);
  signal_.Post(1);
}

void TravoxStandaloneController::StopWorker() {
  if (!alive_.exchange(false, std::memory_order_acq_rel)) return;
  signal_.Post(1);
}

void TravoxStandaloneController::EndWorker() {
  StopWorker();
  if (!worker_.joinable()) return;
  try {
    worker_.join();
  } catch (const std::system_error& e) {
    config_->logger.Log(Penwick::kLogWarning, "Failed to join thread: {}", e.what());
    // A worker that cannot be joined is left to end on its own.
    if (worker_.joinable()) worker_.detach();
  }
}

void TravoxStandaloneController::RunWorker() {
  if (!alive_.load(std::memory_order_acquire)) return;
  bool applied = false;
  for (;;) {
    signal_.Wait();
    if (!alive_.load(std::memory_order_acquire)) return;
    const bool wanted = requested_.load(std::memory_order_acquire);
    if (wanted != applied) {
      {
        std::unique_lock<std::mutex> lock;
        if (runStateLock_ != nullptr) lock = std::unique_lock(*runStateLock_);
        if (wanted) {
          Start();
          starts_.fetch_add(1, std::memory_order_acq_rel);
        } else {
          Stop();
          stops_.fetch_add(1, std::memory_order_acq_rel);
          if (listener_) listener_(false);
        }
      }
      if (wanted && listener_) listener_(true);
      applied = wanted;
    }
    taken_.fetch_add(1, std::memory_order_acq_rel);
  }
}

// ---- The decoding chain ----

TravoxStandaloneDecoderController::TravoxStandaloneDecoderController(TravoxInstanceConfig* config, Options options)
    : TravoxStandaloneController(config) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  config_->logger.Log(Penwick::kLogInfo, "Starting Travox {} / build {}, sample rate {} Hz", kControllerVersion,
                      kControllerBuild, config_->sampleRate);
  // The plans are made once per process and kept for its life; a failure
  // is in the user-message slot and on standard error.
  platform::InitFftTable();
  platform::DetectSystem();
  SilenceSoundLibraryDiagnostics();

  player_ = TravoxPlayer::Create(config_);
  if (player_) {
    // The demodulated output on its second card: started, moved and fed by
    // the player's output step from the settings.
    monitoring_ = MonitoringOutputLink::Create(config_, options.soundOwner);
    player_->SetMonitoringOutput(monitoring_.get());
    binding_ = std::make_unique<reception::InstanceBinding>(config_, &ancillary_);
    receiver_ = std::make_unique<reception::TravoxReceiver>(player_, binding_->config(),
                                                            reception::StreamBlockDecoderFactory(config_));
  }
  CompositeOutputBuilders builders;
  if (player_) {
    std::shared_ptr<TravoxPlayer> player = player_;
    builders.streamSynced = [player](AudioCallbackProvider* stream, TravoxInstanceConfig* c) {
      return std::unique_ptr<MPXSoundcardOutput>(new StreamSyncedSoundcardOutput(stream, player, c));
    };
  }
  builders.gpsSynced = std::move(options.gpsSynced);
  if (!builders.gpsSynced && player_ && receiver_) {
    builders.gpsSynced = GpsSyncedOutputBuilder(player_, &receiver_->GpsStamps());
  }
  selection_ = std::make_unique<SoundcardOutputSelection>(config_, std::move(builders), options.soundOwner);
  selection_->SetControllerLink(this);
}

TravoxStandaloneDecoderController::~TravoxStandaloneDecoderController() {
  EndWorker();
  Stop();
  selection_.reset();
  receiver_.reset();
  // The playout that fed the demodulated output has ended with the receiver.
  if (player_) player_->SetMonitoringOutput(nullptr);
  monitoring_.reset();
  binding_.reset();
  player_.reset();
}

void TravoxStandaloneDecoderController::SetSoundcardFailureMode(bool giveUp) {
  selection_->SetSoundcardFailureMode(giveUp);
}

void TravoxStandaloneDecoderController::Start() {
  if (!selection_->StartOutput()) return;
  if (receiver_) receiver_->Start();
}

void TravoxStandaloneDecoderController::Stop() {
  // The receiver stops even when the output pair went missing meanwhile (a
  // rebuild without an output), so it never runs on unwatched.
  selection_->StopOutput();
  if (receiver_) receiver_->Stop();
}

void TravoxStandaloneDecoderController::RecreateSoundcardOutput(int32_t deviceIndex, const std::string& deviceKey) {
  selection_->RecreateSoundcardOutput(deviceIndex, deviceKey, requestedRunState());
}

std::string TravoxStandaloneDecoderController::DeriveStreamKey(const std::string& password) {
  if (!receiver_) return {};
  return reception::CreateStreamKeyFromPassword(password, receiver_->keys(), binding_->config()->report);
}
