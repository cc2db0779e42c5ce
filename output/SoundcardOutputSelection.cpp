/*
 * Owns a sound-card stream and the composite output built on it, and keeps the two matched to the
 * GPS switch. RecreateSoundcardOutput builds the pair, replaces it when the switch has changed, or
 * else moves the running stream to another card. An output exists only together with a stream,
 * while a stream may stand without an output. Every method locks the same non-recursive mutex, so
 * none may call another.
 */
#include "output/SoundcardOutputSelection.h"

#include "core/TravoxInstanceConfig.h"

SoundcardOutputSelection::SoundcardOutputSelection(TravoxInstanceConfig* config, CompositeOutputBuilders builders,
                                                   PortaudioWrapper* wrapper)
    : config_(config), builders_(std::move(builders)), wrapper_(wrapper) {}

// The output's Stop and destructor run after the stream it was built on is gone, so they must not
// use that stream.
SoundcardOutputSelection::~SoundcardOutputSelection() {
  std::lock_guard guard(mutex_);
  if (sink_) sink_->Stop();
  sink_.reset();
  if (output_) output_->Stop();
  output_.reset();
}

void SoundcardOutputSelection::RecreateSoundcardOutput(int32_t soundcardIndex, const std::string& soundcardKey,
                                                       bool runRequested) {
  std::lock_guard guard(mutex_);
  // Read once, so that the stream, the output and gpsSyncApplied_ all go by the same value even if
  // the switch changes meanwhile.
  const bool gps = config_->settings.switches[kSwitchGpsSyncOutput].load() != 0;

  // On this path runRequested is not looked at: the stream stays started or stopped as it was.
  if (sink_ && gps == gpsSyncApplied_) {
    auto* stream = dynamic_cast<PortAudioSoundcardStream*>(sink_.get());
    if (stream == nullptr) {
      config_->logger.Log(Penwick::kLogCritical, "Attempt to change soundcard index when not using a soundcard!");
      return;
    }
    // The same card under a new index (its list was rebuilt) plays on.
    if (stream->ChooseDevice(soundcardIndex, soundcardKey)) {
      stream->config()->logger.Log(Penwick::kLogInfo, "Changing soundcard to index {}", soundcardIndex);
    }
    return;
  }

  // The stream refers to the output: it goes first.
  if (sink_) {
    sink_->Stop();
    sink_.reset();
    if (output_) output_->Stop();
    output_.reset();
  }

  const uint32_t rate = static_cast<uint32_t>(config_->sampleRate);
  std::unique_ptr<PortAudioSoundcardStream> stream =
      gps ? std::make_unique<PortAudioSoundcardStream>(config_, soundcardIndex, 2, rate, kDirectionDuplex, wrapper_)
          : std::make_unique<PortAudioSoundcardStream>(config_, soundcardIndex, 1, rate, kDirectionOutput, wrapper_);
  // The constructor takes only the index; the key has to follow before the stream is started.
  stream->SetDevice(soundcardIndex, soundcardKey);
  stream->SetMayInterruptOthers(true);
  stream->SetControllerLink(link_);
  // From here on stream is empty, and the object is reached through sink_.
  sink_ = std::move(stream);

  const CompositeOutputBuilder& build = gps ? builders_.gpsSynced : builders_.streamSynced;
  if (build) {
    // The builder gets a plain pointer; ownership stays with sink_.
    output_ = build(sink_.get(), config_);
  } else {
    config_->logger.Log(Penwick::kLogCritical, "No {} output is available; the sound card plays nothing",
                        gps ? "GPS-synchronised" : "stream-synchronised");
  }

  if (runRequested) {
    sink_->Start();
    if (output_) output_->Start();
  }
  // Recorded even when no output was built: the next call under the same switch setting then only
  // changes the card and does not try the builder again.
  gpsSyncApplied_ = gps;
}

bool SoundcardOutputSelection::StartOutput() {
  std::lock_guard guard(mutex_);
  // Both are needed here, whereas RecreateSoundcardOutput starts a stream that has no output.
  if (!sink_ || !output_) {
    config_->logger.Log(Penwick::kLogCritical, "Attempt to enable Travox without setting sink mode!");
    return false;
  }
  sink_->Start();
  output_->Start();
  return true;
}

bool SoundcardOutputSelection::StopOutput() {
  std::lock_guard guard(mutex_);
  if (!sink_ || !output_) {
    config_->logger.Log(Penwick::kLogCritical, "Attempt to disable Travox without setting sink mode!");
    return false;
  }
  sink_->Stop();
  output_->Stop();
  return true;
}

void SoundcardOutputSelection::SetSoundcardFailureMode(bool exitOnFailure) {
  std::lock_guard guard(mutex_);
  if (!sink_) {
    config_->logger.Log(Penwick::kLogCritical, "Attempt to change soundcard failure mode without setting sink mode!");
    return;
  }
  auto* stream = dynamic_cast<PortAudioSoundcardStream*>(sink_.get());
  if (stream == nullptr) {
    config_->logger.Log(Penwick::kLogCritical, "Attempt to set soundcard mode when not using a soundcard!");
    return;
  }
  // The mode is not remembered in the selection, unlike the controller link, so it must be set
  // again after the stream is replaced.
  stream->SetExitOnOpenFailure(exitOnFailure);
}

void SoundcardOutputSelection::SetControllerLink(SoundcardControllerLink* link) {
  std::lock_guard guard(mutex_);
  link_ = link;
  // With no stream yet the cast yields null, and link_ alone carries the link to the next one
  // built.
  if (auto* stream = dynamic_cast<PortAudioSoundcardStream*>(sink_.get())) stream->SetControllerLink(link);
}

AudioCallbackProvider* SoundcardOutputSelection::sink() {
  // The lock covers only the reading of the pointer. The object can be destroyed by a later
  // RecreateSoundcardOutput, so callers should not hold on to it.
  std::lock_guard guard(mutex_);
  return sink_.get();
}

MPXSoundcardOutput* SoundcardOutputSelection::output() {
  std::lock_guard guard(mutex_);
  return output_.get();
}

bool SoundcardOutputSelection::gpsSyncApplied() {
  std::lock_guard guard(mutex_);
  return gpsSyncApplied_;
}
