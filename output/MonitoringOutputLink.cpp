/*
 * Builds the monitoring player first, then the card stream whose callback pulls audio from it, and
 * takes them down in the opposite order.
 */
#include "output/MonitoringOutputLink.h"

#include <new>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"

std::unique_ptr<MonitoringOutputLink> MonitoringOutputLink::Create(TravoxInstanceConfig* config,
                                                                   PortaudioWrapper* wrapper) {
  const uint32_t rate = static_cast<uint32_t>(config->sampleRate);
  std::unique_ptr<MonitoringOutputLink> link(new (std::nothrow) MonitoringOutputLink);
  if (link) {
    link->player_ = MonitoringPlayer::Create(config, rate, 2);
  }
  if (!link || !link->player_) {
    config->logger.Log(Penwick::kLogError, "Demodulated output not available: its player cannot be built");
    return nullptr;
  }
  link->stream_ = std::make_unique<PortAudioSoundcardStream>(
      config, config->settings.demodulatedDevice.load(std::memory_order_relaxed), 2, rate, kDirectionOutput, wrapper);
  // The callback keeps this bare pointer, which stays good when the link's unique_ptr is handed
  // on, as the player itself does not move.
  MonitoringPlayer* p = link->player_.get();
  link->stream_->SetCallback(
      [p](const float* in, float* out, unsigned long frames) { return p->OnAudio(in, out, frames); });
  return link;
}

MonitoringOutputLink::~MonitoringOutputLink() {
  // stream_ is still null when Create gave up on a missing player.
  if (stream_ && stream_->IsRunning()) stream_->Stop();
  // Left to the implicit order, player_, declared last, would go first, under a stream still
  // holding its pointer.
  stream_.reset();
  player_.reset();
}
