#include "output/CardSpeedFollower.h"

#include "core/TravoxInstanceConfig.h"
#include "output/MpxOutputBuffer.h"

CardSpeedFollower::CardSpeedFollower(TravoxInstanceConfig* config_, AdaptiveResampler& speedControl_)
    : config(config_), speedControl(speedControl_), counter(std::make_unique<SpeedCounter<kWindow>>()) {}

void CardSpeedFollower::OnCallback(AudioCallbackProvider& stream, uint32_t frames) {
  if (stream.FirstCallback() || stream.HadHiccup()) {
    config->logger.Log(Penwick::kLogDebug, "Resetting soundcard speed counter (isFirstCallback: {}, hasHadHickup: {})",
                       stream.FirstCallback(), stream.HadHiccup());
    counter->Reset();
    updated = false;
    estimate = 0.0;
    if (stream.HadHiccup()) speedControl.CardSkipped();
  }
  counter->AddBlock(frames, stream.sampleRate(), stream.LastCallbackTime(), false);
  updated = true;
}

uint32_t CardSpeedFollower::FetchCount(TravoxPlayer& player, uint32_t chunk, bool lastFillFromStream) {
  const double packetSpeed = player.GetPacketSpeed();
  if (updated) {
    updated = false;
    estimate = counter->Update();
  }
  const uint32_t fill = player.GetBufferFill();
  const uint32_t delay =
      MpxOutputBuffer::SizesFor(player.OutputSampleRate(), config->settings.delay.load(std::memory_order_relaxed))
          .target;
  const uint32_t written = player.OutputWritePosition();
  const bool arrived = haveWritePosition && written != lastWritePosition;
  lastWritePosition = written;
  haveWritePosition = true;
  return speedControl.AdjustSpeed(fill, 2 * delay, chunk, packetSpeed, estimate, lastFillFromStream, arrived);
}
