#pragma once
// The monitoring output as the player drives it: a second sound card (two
// channels, output only, at the instance's rate) that plays the composite
// demodulated to stereo by the monitoring player, one Delay after it went on
// air. The output step of the player starts, moves and stops the card by the
// "Demodulate output" and "Device ID" settings and feeds every block.
//
//     auto monitoring = std::make_unique<MonitoringOutputLink>(config);
//     player->SetMonitoringOutput(monitoring.get());   // before the playout runs
//
// The monitoring player's speed step is the adaptive resampler's ratio law,
// with both speeds taken as nominal and the fast gain of its resampler on.
#include <cstdint>
#include <memory>

#include "output/AdaptiveResampler.h"
#include "output/PortAudioSoundcardStream.h"
#include "output/TravoxPlayer.h"
#include "output/monitoring/MonitoringPlayer.h"

class MonitoringAdaptiveSpeed final : public MonitoringSpeedControl {
 public:
  MonitoringAdaptiveSpeed(TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock())
      : config_(config), clock_(clock) {}
  uint32_t AdjustSpeed(SyncResampler& resampler, uint64_t fill, uint32_t span, uint32_t count) override;

 private:
  TravoxInstanceConfig* config_;
  const platform::Clock& clock_;
};

class MonitoringOutputLink final : public MonitoringOutput {
 public:
  // Throws std::bad_alloc or std::runtime_error when a part cannot be built.
  explicit MonitoringOutputLink(TravoxInstanceConfig* config, PortaudioWrapper* wrapper = nullptr);
  // Stops the card before the monitoring player goes.
  ~MonitoringOutputLink() override;

  void Feed(const float* samples, uint32_t count, bool restart) override { player_->Feed(samples, count, restart); }
  bool StreamRunning() const override { return stream_->IsRunning(); }
  int32_t StreamDevice() const override { return stream_->deviceIndex(); }
  void StartStream() override { stream_->Start(); }
  void StopStream() override { stream_->Stop(); }
  void MoveStream(int32_t device) override {
    stream_->SetDeviceIndex(device);
    stream_->Reopen();
  }

  PortAudioSoundcardStream& stream() { return *stream_; }
  MonitoringPlayer& player() { return *player_; }

 private:
  std::unique_ptr<PortAudioSoundcardStream> stream_;
  std::unique_ptr<MonitoringPlayer> player_;
  MonitoringAdaptiveSpeed speed_;
};
