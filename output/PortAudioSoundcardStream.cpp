#include "output/PortAudioSoundcardStream.h"

#include <system_error>
#include <vector>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "output/JackHost.h"
#include "output/PortaudioWrapper.h"
#include "platform/CrashGuard.h"

namespace {

// A line of the card's while it is lost (its stream ended by the library, or
// the card said away): a warning or worse then has no replay of the trace
// after it. The trace holds the decoder's work, which says nothing of a
// sound server that went, and its replay at every loss was 512 lines.
template <typename... Args>
void CardLog(Penwick::Logger& log, bool lost, int32_t level, fmt::format_string<Args...> format, Args&&... args) {
  if (lost) {
    log.LogWithoutReplay(level, format, std::forward<Args>(args)...);
  } else {
    log.Log(level, format, std::forward<Args>(args)...);
  }
}

}  // namespace

AudioCallbackProvider::AudioCallbackProvider(int32_t channelCount, uint32_t sampleRate, const platform::Clock& clock)
    : clock_(clock), lastCallbackTime_(clock.SteadyNs()), channelCount_(channelCount), sampleRate_(sampleRate) {}

PortAudioSoundcardStream::PortAudioSoundcardStream(TravoxInstanceConfig* config, int32_t deviceIndex,
                                                   int32_t channelCount, uint32_t sampleRate, int32_t direction,
                                                   PortaudioWrapper* wrapper, const platform::Clock& clock)
    : AudioCallbackProvider(channelCount, sampleRate, clock),
      config_(config),
      wrapper_(wrapper != nullptr ? wrapper : &PortaudioWrapper::Instance()),
      deviceIndex_(deviceIndex),
      direction_(direction),
      events_(std::make_unique<CardEvents>(config)),
      gate_(new CallbackGate{}) {
  gate_->target.store(this);
}

PortAudioSoundcardStream::~PortAudioSoundcardStream() {
  {
    std::lock_guard guard(control_);
    if (IsRunning() || thread_) StopThread();
  }
  // No callback may reach this object from now on; one already inside is
  // waited for (a callback is short and never blocks).
  gate_->target.store(nullptr);
  while (gate_->inFlight.load() != 0) std::this_thread::yield();
  // A stream the owner thread still has to close may call the gate later:
  // such gates are kept for the rest of the run.
  if (handedOver_.load()) {
    static std::mutex keptMutex;
    static std::vector<std::unique_ptr<CallbackGate>> kept;
    std::lock_guard keptGuard(keptMutex);
    kept.emplace_back(gate_);
  } else {
    delete gate_;
  }
}

void PortAudioSoundcardStream::SetDeviceIndex(int32_t index) { SetDevice(index, std::string()); }

void PortAudioSoundcardStream::SetDevice(int32_t index, const std::string& key) {
  std::lock_guard guard(deviceMutex_);
  deviceIndex_.store(index);
  deviceKey_ = key;
}

bool PortAudioSoundcardStream::ChooseDevice(int32_t index, const std::string& key) {
  {
    std::lock_guard guard(deviceMutex_);
    const bool same = !key.empty() && key == openKey_ && HasOpenDevice();
    deviceIndex_.store(index);
    deviceKey_ = key;
    if (same) return false;
  }
  Reopen();
  return true;
}

std::string PortAudioSoundcardStream::deviceKey() const {
  std::lock_guard guard(deviceMutex_);
  return deviceKey_;
}

bool PortAudioSoundcardStream::HasThread() const {
  std::lock_guard guard(control_);
  return thread_ != nullptr;
}

void PortAudioSoundcardStream::Start() {
  std::lock_guard guard(control_);
  if (IsRunning()) StopThread();
  StartThread();
}

void PortAudioSoundcardStream::StartThread() {
  openAttempts_.exchange(0);
  lostByItself_.store(false);
  alive_.exchange(true);
  SetRunning(true);
  thread_ = std::make_unique<std::thread>([this] {
    platform::ThreadActivity activity("Sound card");
    config_->ApplyThreadSettings(ThreadGroup::kNormal);
    Run();
  });
}

void PortAudioSoundcardStream::Stop() {
  std::lock_guard guard(control_);
  StopThread();
}

void PortAudioSoundcardStream::StopThread() {
  SetRunning(false);
  alive_.exchange(false);
  wake_.Post(1);
  if (!thread_) return;
  try {
    thread_->join();
  } catch (const std::system_error& e) {
    config_->logger.Log(Penwick::kLogWarning, "Failed to join thread: {}", e.what());
    if (thread_->joinable()) thread_->detach();
  }
  thread_.reset();
  // The card's device is closed: what its callbacks told is handled once
  // this returns (its messages and the silence it played are out, and the
  // output that the events name may go).
  events_->Sync();
}

void PortAudioSoundcardStream::Reopen() {
  std::lock_guard guard(control_);
  reopenCalls_.fetch_add(1);
  openAttempts_.exchange(0);
  reopenRequested_.exchange(true);
  wake_.Post(1);
  if (!IsRunning() || alive_.load()) return;
  // Started, but the thread gave up on the device: a fresh one.
  StopThread();
  StartThread();
}

int PortAudioSoundcardStream::StreamCallback(const void* input, void* output, unsigned long frames,
                                             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                                             void* gate) {
  // The audio library's thread: a fault in it is reported as the card's.
  platform::AdoptLibraryThread("Sound card callback");
  auto* g = static_cast<CallbackGate*>(gate);
  g->inFlight.fetch_add(1);
  int result = paAbort;
  if (PortAudioSoundcardStream* self = g->target.load()) {
    // What the callback has for other threads goes by the card's events.
    CardEvents::OnThisThread card(*self->events_);
    result = self->OnAudio(static_cast<const float*>(input), static_cast<float*>(output), frames, time, status);
  }
  g->inFlight.fetch_sub(1);
  return result;
}

void PortAudioSoundcardStream::ForwardStreamFinished(void* gate) {
  auto* g = static_cast<CallbackGate*>(gate);
  g->inFlight.fetch_add(1);
  if (PortAudioSoundcardStream* self = g->target.load()) self->OnFinished();
  g->inFlight.fetch_sub(1);
}

void PortAudioSoundcardStream::ReportStatus(const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status) {
  if (status == 0) return;
  if (settling_.load(std::memory_order_relaxed)) {
    // A new server's first cycles come late, a few of them at once: each a
    // warning, and the first one's replay of the trace history (the
    // decoder's work while the card was away), they filled the log at every
    // restart of the server. Counted, they are one line when the card is
    // said back.
    settlingFlags_.fetch_add(1, std::memory_order_relaxed);
    settlingFlaggedNs_.store(clock().SteadyNs(), std::memory_order_relaxed);
    return;
  }
  // The server's or the machine's doing: the trace history, the decoder's
  // work meanwhile, cannot show why a cycle came late.
  const double now = time != nullptr ? time->currentTime : 0.0;
  auto& log = config_->logger;
  if (status & paInputOverflow) {
    CardEvents::LogWithoutReplay(log, Penwick::kLogWarning, "Soundcard input overflow detected @ {}", now);
  }
  if (status & paInputUnderflow) {
    CardEvents::LogWithoutReplay(log, Penwick::kLogWarning, "Soundcard input underflow detected @ {}", now);
  }
  if (status & paOutputOverflow) {
    CardEvents::LogWithoutReplay(log, Penwick::kLogWarning, "Soundcard output overflow detected @ {}", now);
  }
  if (status & paOutputUnderflow) {
    CardEvents::LogWithoutReplay(log, Penwick::kLogWarning, "Soundcard output underflow detected @ {}", now);
  }
}

void PortAudioSoundcardStream::NoteGap(PaStreamCallbackFlags status) {
  constexpr PaStreamCallbackFlags kGap = paInputOverflow | paInputUnderflow | paOutputOverflow | paOutputUnderflow;
  if ((status & kGap) == 0 && !(status != 0 && settling_.load(std::memory_order_relaxed))) return;
  MarkHiccup();
  MarkSkipped(JackHost::CycleSkippedFrames());
}

float* const* PortAudioSoundcardStream::ChannelBuffers() const { return JackHost::CycleChannels(); }

void PortAudioSoundcardStream::ChannelsFilled() { JackHost::NoteCycleChannelsFilled(); }

int PortAudioSoundcardStream::OnAudio(const float* input, float* output, unsigned long frames,
                                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status) {
  NoteGap(status);
  Invoke(input, output, frames);
  ReportStatus(time, status);
  return alive_.load(std::memory_order_relaxed) ? paContinue : paComplete;
}

void PortAudioSoundcardStream::OnFinished() {
  // Asked for or not, the stop is the library's doing: nothing in the trace
  // tells why.
  config_->logger.LogWithoutReplay(Penwick::kLogWarning, "Soundcard callback stopped");
  lostByItself_.store(true);
  reopenRequested_.exchange(true);
}

bool PortAudioSoundcardStream::LetGoIfWrapperAnswered(PaError result) {
  if (result != kPortaudioNotRunning && result != kPortaudioTimedOut) return false;
  // The owner thread closes it (or ends the library) when it can.
  stream_.store(nullptr);
  handedOver_.store(true);
  return true;
}

void PortAudioSoundcardStream::Run() {
  auto& log = config_->logger;
  auto& messages = config_->messages;
  if (alive_.load()) wake_.Reset();
  while (alive_.load()) {
    // Open step.
    if (!reopenRequested_.load()) {
      const int32_t attempts = openAttempts_.load();
      if (attempts >= 1) {
        // The count is over before the line that says so: whoever reads
        // the line and then the count finds it reset.
        openAttempts_.exchange(0);
        if (attempts == 1) {
          log.Log(Penwick::kLogInfo, "Successfully opened sound card");
        } else {
          log.Log(Penwick::kLogInfo, "Successfully opened sound card in {} attempts", attempts);
        }
        SayCardBack();
        settlingSaidNs_ = clock().SteadyNs();
      }
      EndSettlingOnceSteady();
    } else if (openAttempts_.load() < (awayCard_.empty() ? kAttemptsPerSeries : kAttemptsWhileAway)) {
      const uint64_t reopens = reopenCalls_.load();
      Close();
      const int32_t attempt = openAttempts_.fetch_add(1) + 1;
      if (Open()) {
        // A card chosen while the library opened the one before is opened
        // next: its request is not the one this open answers. The request
        // is cleared first and the count looked at after, never the other
        // way: a Reopen counts before it asks, so one that comes between
        // the two is either seen in the count or asks after the clear.
        // Looked at first, one that came just after the look was cleared:
        // the card chosen then was never opened.
        reopenRequested_.exchange(false);
        if (afterOpenForTest_) afterOpenForTest_();
        if (reopenCalls_.load() != reopens) reopenRequested_.exchange(true);
        played_ = true;
      } else {
        CardLog(log, Lost(), WhileAway(Penwick::kLogWarning), "Failed to open soundcard - attempt #{}", attempt);
        SayCardAway();
      }
    } else {
      const int32_t attempts = openAttempts_.load();
      // The message list says the card is away already.
      if (awayCard_.empty()) {
        messages.LogReplace(kKeySoundcardGaveUp, kMessageSevere, kKeySoundcardGaveUp,
                            "Failed to open soundcard after {} attempts", attempts);
      }
      log.Log(WhileAway(Penwick::kLogCritical), "Failed to open soundcard after {} attempts", attempts);
      if (!exitOnOpenFailure_.load()) {
        if (awayCard_.empty()) {
          messages.LogReplace(kKeySoundcardReinitialised, kMessageInfo, kKeySoundcardReinitialised,
                              "Attempting to re-initialize soundcards");
        }
        log.Log(WhileAway(Penwick::kLogInfo), "Attempting to re-initialize soundcards");
        wrapper_->Reinitialize(mayInterruptOthers_.load());
        openAttempts_.exchange(0);
      } else {
        log.Log(Penwick::kLogCritical, "Exiting Travox because soundcard failed to open...");
        if (SoundcardControllerLink* link = controllerLink_.load()) link->EndWorkerForSoundcardFailure();
        alive_.exchange(false);
        break;
      }
    }
    if (!alive_.load()) break;

    wake_.WaitFor(static_cast<double>(config_->settings.streamWaitPeriod.load()));
    if (!alive_.load()) break;

    // Watchdog: the callback time is not reset, so while no callback comes
    // the report repeats after every wait.
    const double elapsed = static_cast<double>(clock().SteadyNs() - LastCallbackTime()) / 1e9;
    if (elapsed > static_cast<double>(config_->settings.callbackWatchdogTimeout.load())) {
      messages.LogReplace(kKeySoundcardWatchdog, kMessageSevere, kKeySoundcardWatchdog,
                          "Audio callback watchdog timeout. No data flow detected for {} seconds.", elapsed);
      log.Log(WhileAway(Penwick::kLogCritical), "Audio callback watchdog timeout. No data flow detected for {} seconds.",
              elapsed);
      reopenRequested_.exchange(true);
    }
    // The audio library was started again meanwhile, which closed the stream.
    if (stream_.load() != nullptr && wrapper_->Generation() != openGeneration_ && !reopenRequested_.load()) {
      log.Log(Penwick::kLogWarning, "The audio library was started again, which closed the sound card; opening it again");
      reopenRequested_.exchange(true);
    }
  }

  // End sequence.
  if (PaStream* handle = stream_.load()) {
    const PaError e = wrapper_->StopStream(handle, openGeneration_);
    if (e != paNoError) {
      log.Log(Penwick::kLogWarning, "Failed to stop portaudio stream: {}", PortaudioErrorText(e));
      LetGoIfWrapperAnswered(e);
    }
  }
  Close();
  alive_.exchange(false);
  // The device is closed now, so the next start must open it again, also
  // when the library never reported the stream finished.
  reopenRequested_.exchange(true);
  log.Log(Penwick::kLogInfo, "Soundcard callback loop stopped");
}

void PortAudioSoundcardStream::Close() {
  PaStream* handle = stream_.load();
  if (handle == nullptr) return;
  EndSettling();
  // The library says a stream it closes on request finished too: that is
  // no loss of the card.
  const bool lost = lostByItself_.load();
  config_->logger.Log(Penwick::kLogInfo, "Closing soundcard stream...");
  {
    std::lock_guard guard(deviceMutex_);
    openKey_.clear();
  }
  const PaError e = wrapper_->CloseStream(handle, openGeneration_);
  if (e != paNoError) {
    config_->logger.Log(Penwick::kLogError, "Failed to close soundcard output stream: {}", PortaudioErrorText(e));
    LetGoIfWrapperAnswered(e);
  }
  stream_.store(nullptr);
  lostByItself_.store(lost);
}

PortAudioSoundcardStream::SideParameters PortAudioSoundcardStream::BuildStreamParameters(int32_t deviceIndex,
                                                                                         int32_t side) {
  (void)side;
  SideParameters result;
  auto& log = config_->logger;
  auto& messages = config_->messages;
  result.device = wrapper_->GetDeviceInfo(deviceIndex);
  if (result.device == nullptr) {
    ReportDeviceNotFound(deviceIndex);
    return result;
  }
  result.hostApi = wrapper_->GetHostApiInfo(result.device->hostApi);
  if (result.hostApi == nullptr) {
    messages.LogReplace(kKeySoundcardNoHostApi, kMessageError, kKeySoundcardNoHostApi,
                        "Invalid sound device requested - unknown host API");
    log.Log(Penwick::kLogError, "Invalid sound device requested - unknown host API");
    log.Log(Penwick::kLogCritical, "Invalid host api for device #{}", deviceIndex);
    return result;
  }
  PaStreamParameters& p = result.parameters;
  p.device = deviceIndex;
  p.channelCount = channelCount();
  p.sampleFormat = paFloat32;
  p.hostApiSpecificStreamInfo = nullptr;
  if (IsLegacyHostApi(result.hostApi->type)) {
    messages.Log(kMessageWarning,
                 "Using {} soundcard - This is NOT recommended and may lead to unexpected results! Make sure the "
                 "sample rate in the driver userSettings is correct.",
                 result.hostApi->name);
    log.Log(Penwick::kLogWarning,
            "Using {} soundcard - This is NOT recommended and may lead to unexpected results! Make sure the sample "
            "rate in the driver userSettings is correct.",
            result.hostApi->name);
  }
  // A two-way stream takes the input latency for both sides.
  const double suggested = latency_.load();
  if (suggested > 0.0) {
    p.suggestedLatency = suggested;
  } else {
    p.suggestedLatency = direction_ == kDirectionOutput ? result.device->defaultHighOutputLatency
                                                        : result.device->defaultHighInputLatency;
  }
  if (result.hostApi->type == kHostWasapi) p.hostApiSpecificStreamInfo = &wasapiInfo_;
  result.ok = true;
  return result;
}

namespace {

// A key of its own for each card's line: two cards away at once are two lines.
int32_t SoundcardAwayKey(const std::string& card) {
  uint32_t h = 2166136261u;
  for (const unsigned char c : card) h = (h ^ c) * 16777619u;
  return kKeySoundcardAwayBase + static_cast<int32_t>(h % kSoundcardAwayKeyCount);
}

}  // namespace

std::string PortAudioSoundcardStream::CardName() const {
  std::lock_guard guard(deviceMutex_);
  return deviceKey_.empty() ? "#" + std::to_string(deviceIndex_.load()) : deviceKey_;
}

bool PortAudioSoundcardStream::Lost() const { return lostByItself_.load() || !awayCard_.empty(); }

int32_t PortAudioSoundcardStream::WhileAway(int32_t level) const {
  // A card that went away (its sound server ended) is looked for every
  // second, and each look fails in several lines: as warnings and worse
  // they filled the log, and each had the log replay its trace history
  // (some 500 lines, three or four times for every end of the server).
  // Once the card is said away, the looks are kept with the trace lines.
  return awayCard_.empty() ? level : Penwick::kLogTrace;
}

void PortAudioSoundcardStream::SayCardAway() {
  if (!played_ || !awayCard_.empty()) return;
  const std::string card = CardName();
  awayCard_ = card;
  const int32_t key = SoundcardAwayKey(card);
  config_->messages.LogReplace(key, kMessageSevere, key,
                               "Sound card \"{}\" is away: nothing plays on it until it is back (it is looked for "
                               "every few seconds)",
                               card);
  config_->logger.LogWithoutReplay(Penwick::kLogCritical, "Sound card \"{}\" is away", card);
}

void PortAudioSoundcardStream::SayCardBack() {
  if (awayCard_.empty()) return;
  // The line of the card that was away (another may have been chosen since).
  const std::string card = awayCard_;
  awayCard_.clear();
  const int32_t key = SoundcardAwayKey(card);
  config_->messages.LogReplace(key, kMessageInfo, key, "Sound card \"{}\" is back", card);
  config_->logger.Log(Penwick::kLogInfo, "Sound card \"{}\" is back", card);
}

void PortAudioSoundcardStream::EndSettlingOnceSteady() {
  if (!settling_.load()) return;
  // A new server on a busy machine can go on missing cycles for a second or
  // two after the card is back: those are its first cycles still, counted
  // into the one line, until its cycles have come on time a while after
  // the card is said back. The time its stream took to start (a second
  // under load, the cycles on time meanwhile) is not that while: the
  // program's own catching up after the time away comes as it ends.
  const int64_t now = clock().SteadyNs();
  const int64_t flagged = std::max(settlingSaidNs_, settlingFlaggedNs_.load(std::memory_order_relaxed));
  if (now - flagged < kSettledAfterNs && now - settlingSaidNs_ < kSettlingAtMostNs) return;
  EndSettling();
}

void PortAudioSoundcardStream::EndSettling() {
  if (!settling_.exchange(false)) return;
  const uint32_t flagged = settlingFlags_.exchange(0);
  if (flagged == 0) return;
  config_->logger.Log(Penwick::kLogInfo,
                      "Sound card \"{}\" had {} cycles with under- or overflows in its first {:.1f} s back (a new "
                      "sound server's first cycles)",
                      CardName(), flagged, static_cast<double>(clock().SteadyNs() - settlingSinceNs_) / 1e9);
}

void PortAudioSoundcardStream::ReportDeviceNotFound(int32_t index) {
  config_->messages.LogReplace(kKeySoundcardNoDevice, kMessageError, kKeySoundcardNoDevice,
                               "Invalid sound device requested - device not found");
  CardLog(config_->logger, Lost(), WhileAway(Penwick::kLogError), "Invalid sound device requested - device not found");
  CardLog(config_->logger, Lost(), WhileAway(Penwick::kLogCritical), "Invalid device index for {}: {}",
                      direction_ == kDirectionInput ? "input" : "output", index);
}

int32_t PortAudioSoundcardStream::ResolveDevice() {
  std::string key;
  int32_t index;
  {
    std::lock_guard guard(deviceMutex_);
    key = deviceKey_;
    index = deviceIndex_.load();
  }
  if (key.empty()) return index;
  const PaDeviceIndex found = wrapper_->FindDevice(key, index);
  if (found == paNoDevice) {
    ReportDeviceNotFound(index);
    CardLog(config_->logger, Lost(), WhileAway(Penwick::kLogCritical), "No sound device is \"{}\"", key);
    return paNoDevice;
  }
  if (found != index) {
    config_->logger.Log(Penwick::kLogInfo, "Sound card \"{}\" found as device #{}", key, found);
    std::lock_guard guard(deviceMutex_);
    if (deviceKey_ == key) deviceIndex_.store(found);
  }
  return found;
}

bool PortAudioSoundcardStream::Open() {
  auto& log = config_->logger;
  auto& messages = config_->messages;
  // The library's records (names, latencies) stay valid while the device is
  // opened: no re-initialisation meanwhile.
  const auto lease = wrapper_->LeaseDeviceRecords();
  const int32_t index = ResolveDevice();
  if (index == paNoDevice) return false;
  const bool hasInput = direction_ == kDirectionInput || direction_ == kDirectionDuplex;
  const bool hasOutput = direction_ == kDirectionOutput || direction_ == kDirectionDuplex;

  SideParameters in;
  SideParameters out;
  if (hasInput) {
    in = BuildStreamParameters(index, kDirectionInput);
    if (!in.ok) return false;
    log.Log(Penwick::kLogInfo, "Opening input device #{} (\"{}\" @ {})", index, in.device->name, in.hostApi->name);
  }
  if (hasOutput) {
    out = BuildStreamParameters(index, kDirectionOutput);
    if (!out.ok) return false;
    log.Log(Penwick::kLogInfo, "Opening output device #{} (\"{}\" @ {})", index, out.device->name,
            out.hostApi->name);
  }
  const auto sideIs = [&](int type) {
    return (hasInput && in.hostApi->type == type) || (hasOutput && out.hostApi->type == type);
  };
  const unsigned long frames = sideIs(kHostAlsa) ? kAlsaFramesPerBuffer : paFramesPerBufferUnspecified;
  const bool wasapi = sideIs(kHostWasapi);
  if (wasapi) FillWasapiInfo(wasapiInfo_, true);

  const PaStreamParameters* inputParameters = hasInput ? &in.parameters : nullptr;
  const PaStreamParameters* outputParameters = hasOutput ? &out.parameters : nullptr;
  const double rate = static_cast<double>(sampleRate());
  PaStream* handle = nullptr;
  uint64_t generation = 0;
  PaError e = wrapper_->OpenStream(&handle, inputParameters, outputParameters, rate, frames, paNoFlag,
                                   &StreamCallback, gate_, &generation);
  if (e != paNoError && wasapi && e != kPortaudioNotRunning && e != kPortaudioTimedOut) {
    log.Log(Penwick::kLogWarning,
            "Failed to open WASAPI soundcard in exclusive mode, retrying in non-exclusive mode...");
    FillWasapiInfo(wasapiInfo_, false);
    handle = nullptr;
    e = wrapper_->OpenStream(&handle, inputParameters, outputParameters, rate, frames, paNoFlag, &StreamCallback,
                             gate_, &generation);
  }
  if (e != paNoError) {
    messages.LogReplace(kKeySoundcardOpenFailed, kMessageSevere, kKeySoundcardOpenFailed, "Failed to open soundcard stream: {}",
                        PortaudioErrorText(e));
    CardLog(log, Lost(), WhileAway(Penwick::kLogCritical), "Failed to open soundcard stream: {}", PortaudioErrorText(e));
    stream_.store(nullptr);
    return false;
  }
  stream_.store(handle);
  openGeneration_ = generation;
  {
    // The card's key, by which it is found again after a rebuild of the list.
    const SideParameters& side = hasOutput ? out : in;
    std::lock_guard guard(deviceMutex_);
    openKey_ = SoundDeviceKey(*side.device, *side.hostApi);
    if (deviceKey_.empty() && deviceIndex_.load() == index) deviceKey_ = openKey_;
  }

  const auto warnRate = [&](const SideParameters& side) {
    if (!IsLegacyHostApi(side.hostApi->type) || !(side.device->defaultSampleRate < rate)) return;
    messages.Log(kMessageWarning,
                 "Incorrect samplerate! Using {}Hz, default samplerate is set to {}Hz.     Windows will resample "
                 "using a low-quality resampler which will damage the FM MPX signal!     Please set the default "
                 "samplerate of your soundcard to {}Hz.",
                 rate, side.device->defaultSampleRate, rate);
    log.Log(Penwick::kLogWarning,
            "Incorrect samplerate! Using {}Hz, default samplerate is set to {}Hz.     Windows will resample using a "
            "low-quality resampler which will damage the FM MPX signal!     Please set the default samplerate of "
            "your soundcard to {}Hz.",
            rate, side.device->defaultSampleRate, rate);
  };
  if (hasInput) warnRate(in);
  if (hasOutput) warnRate(out);

  e = wrapper_->SetStreamFinishedCallback(handle, &ForwardStreamFinished, openGeneration_);
  if (e != paNoError) {
    if (LetGoIfWrapperAnswered(e)) return false;
    messages.LogReplace(kKeySoundcardSetupFailed, kMessageWarning, kKeySoundcardSetupFailed,
                        "Failed to correctly setup soundcard connection, soundcard handling may not work as expected");
    log.Log(Penwick::kLogWarning,
            "Failed to correctly setup soundcard connection, soundcard handling may not work as expected");
    log.Log(Penwick::kLogWarning, "Failed to register stream finished callback: {}", PortaudioErrorText(e));
  }

  MarkFirstCallback();
  // A card back after it was lost: its first cycles are counted, not said.
  // A stream opened on a steady server (the first, another card chosen)
  // says each of its flags, as later ones do.
  settlingFlags_.store(0);
  settlingSinceNs_ = clock().SteadyNs();
  settlingSaidNs_ = settlingSinceNs_;
  settlingFlaggedNs_.store(settlingSinceNs_);
  settling_.store(lostByItself_.exchange(false) || !awayCard_.empty());
  e = wrapper_->StartStream(handle, openGeneration_);
  if (e != paNoError) {
    messages.LogReplace(kKeySoundcardStartFailed, kMessageError, kKeySoundcardStartFailed, "Failed to start soundcard stream: {}",
                        PortaudioErrorText(e));
    log.Log(Penwick::kLogError, "Failed to start soundcard stream: {}", PortaudioErrorText(e));
    LetGoIfWrapperAnswered(e);
    return false;
  }
  return true;
}
