#include "output/MonitoringOutputLink.h"

#include <new>
#include <stdexcept>

#include "core/TravoxInstanceConfig.h"

MonitoringOutputLink::MonitoringOutputLink(TravoxInstanceConfig* config, PortaudioWrapper* wrapper) {
  const uint32_t rate = static_cast<uint32_t>(config->sampleRate);
  stream_ = std::make_unique<PortAudioSoundcardStream>(
      config, config->settings.demodulatedDevice.load(std::memory_order_relaxed), 2, rate, kDirectionOutput, wrapper);
  player_ = MonitoringPlayer::Create(config, rate, 2);
  if (!player_) throw std::runtime_error("the monitoring player cannot be built");
  MonitoringPlayer* p = player_.get();
  stream_->SetCallback([p](const float* in, float* out, unsigned long frames) { return p->OnAudio(in, out, frames); });
}

MonitoringOutputLink::~MonitoringOutputLink() {
  if (stream_->IsRunning()) stream_->Stop();
  stream_.reset();
  player_.reset();
}
