#include "output/MonitoringOutputLink.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/TravoxInstanceConfig.h"

uint32_t MonitoringAdaptiveSpeed::AdjustSpeed(SyncResampler& resampler, uint64_t fill, uint32_t span, uint32_t count) {
  resampler.fastGain = true;
  AdaptiveResampler control(resampler, config_, clock_);
  const uint32_t f = static_cast<uint32_t>(std::min<uint64_t>(fill, UINT32_MAX));
  return control.AdjustSpeed(f, span, count, 1.0, 1.0, true);
}

MonitoringOutputLink::MonitoringOutputLink(TravoxInstanceConfig* config, PortaudioWrapper* wrapper)
    : speed_(config) {
  const uint32_t rate = static_cast<uint32_t>(config->sampleRate);
  stream_ = std::make_unique<PortAudioSoundcardStream>(
      config, config->settings.demodulatedDevice.load(std::memory_order_relaxed), 2, rate, kDirectionOutput, wrapper);
  player_ = MonitoringPlayer::Create(config, rate, 2);
  if (!player_) throw std::runtime_error("the monitoring player cannot be built");
  player_->SetSpeedControl(&speed_);
  MonitoringPlayer* p = player_.get();
  stream_->SetCallback([p](const float* in, float* out, unsigned long frames) { return p->OnAudio(in, out, frames); });
}

MonitoringOutputLink::~MonitoringOutputLink() {
  if (stream_->IsRunning()) stream_->Stop();
  stream_.reset();
  player_.reset();
}
