#pragma once
// The monitoring output as the player drives it: a second sound card (two
// channels, output only, at the instance's rate) that plays the composite
// demodulated to stereo by the monitoring player, one Delay after it went on
// air. The output step of the player starts, moves and stops the card by the
// "Demodulate output" and "Device ID" settings and feeds every block.
//
//     auto monitoring = MonitoringOutputLink::Create(config);   // null: logged
//     player->SetMonitoringOutput(monitoring.get());            // before the playout runs
#include <cstdint>
#include <memory>

#include "output/PortAudioSoundcardStream.h"
#include "output/TravoxPlayer.h"
#include "output/monitoring/MonitoringPlayer.h"

class MonitoringOutputLink final : public MonitoringOutput {
 public:
  // Null, with a log line, when a part cannot be built.
  static std::unique_ptr<MonitoringOutputLink> Create(TravoxInstanceConfig* config, PortaudioWrapper* wrapper = nullptr);
  // Stops the card before the monitoring player goes.
  ~MonitoringOutputLink() override;

  void Feed(const float* samples, uint32_t count, bool restart) override { player_->Feed(samples, count, restart); }
  bool StreamRunning() const override { return stream_->IsRunning(); }
  int32_t StreamDevice() const override { return stream_->deviceIndex(); }
  void StartStream(int32_t device) override {
    stream_->SetDeviceIndex(device);
    stream_->Start();
  }
  void StopStream() override { stream_->Stop(); }
  void MoveStream(int32_t device) override {
    stream_->SetDeviceIndex(device);
    stream_->Reopen();
  }

  PortAudioSoundcardStream& stream() { return *stream_; }
  MonitoringPlayer& player() { return *player_; }

 private:
  MonitoringOutputLink() = default;

  std::unique_ptr<PortAudioSoundcardStream> stream_;
  std::unique_ptr<MonitoringPlayer> player_;
};
