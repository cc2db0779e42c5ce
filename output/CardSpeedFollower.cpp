#include "output/CardSpeedFollower.h"

#include <algorithm>
#include <cmath>

#include "core/TravoxInstanceConfig.h"
#include "output/MpxOutputBuffer.h"

CardSpeedFollower::CardSpeedFollower(TravoxInstanceConfig* config_, AdaptiveResampler& speedControl_)
    : config(config_),
      speedControl(speedControl_),
      counter(std::make_unique<SpeedCounter<kWindow>>()),
      rate(static_cast<double>(std::max<uint32_t>(speedControl_.resampler.outputRate, 1))),
      cardLine(rate, 5.0, 0.005, 4),
      line(rate, 12.0, 0.04, 8) {}

void CardSpeedFollower::OnCallback(AudioCallbackProvider& stream, uint32_t frames) {
  if (stream.FirstCallback() || stream.HadHiccup()) {
    config->logger.Log(Penwick::kLogDebug, "Resetting soundcard speed counter (isFirstCallback: {}, hasHadHickup: {})",
                       stream.FirstCallback(), stream.HadHiccup());
    counter->Reset();
    updated = false;
    estimate = 0.0;
    haveCard = false;
    // Frames the card skipped are not in its count: its line starts afresh.
    cardLine.Restart();
  }
  counter->AddBlock(frames, stream.sampleRate(), stream.LastCallbackTime(), false);
  updated = true;

  callbackNs = stream.LastCallbackTime();
  if (haveCard) cardFrames += callbackFrames;
  haveCard = true;
  // The card's frames on the steady clock: a callback comes late, never
  // early, so the line along the earliest is when each frame was due.
  cardLine.Arrival(static_cast<double>(callbackNs) * 1e-9 * rate, cardFrames);
  callbackFrames = frames;
  done = 0.0;
  arrivalsPending = true;
}

void CardSpeedFollower::TakeArrivals(MpxOutputBuffer& buffer) {
  bool restarted = false;
  buffer.TakeArrivals(callbackNs, &restarted, [&](int64_t atNs, uint64_t end) {
    const uint32_t stamp = static_cast<uint32_t>(end);
    if (!haveCount) {
      lastStamp = stamp;
      lastCount = 0.0;
      haveCount = true;
    }
    lastCount += static_cast<double>(static_cast<int32_t>(stamp - lastStamp));
    lastStamp = stamp;
    line.Arrival(static_cast<double>(atNs) * 1e-9 * rate, lastCount);
  });
  if (restarted) {
    // The receiver forgot the stream: what comes is a stream of its own.
    line.Restart();
    haveCount = false;
  }
}

uint32_t CardSpeedFollower::FetchCount(TravoxPlayer& player, uint32_t chunk, bool lastFillFromStream) {
  MpxOutputBuffer& buffer = *player.outputBuffer;
  if (arrivalsPending) {
    arrivalsPending = false;
    TakeArrivals(buffer);
  }
  const double packetSpeed = player.GetPacketSpeed();
  if (updated) {
    updated = false;
    estimate = counter->Update();
  }
  const uint32_t fill = player.GetBufferFill();
  const uint32_t delay =
      MpxOutputBuffer::SizesFor(player.OutputSampleRate(), config->settings.delay.load(std::memory_order_relaxed))
          .target;

  // The level: where the stream's line has come to when this chunk's first
  // card frame is due, less the time stamp the reader hands out next,
  // counted alike; the ratio: the stream's samples per card frame.
  const uint32_t next = static_cast<uint32_t>(buffer.NextReadTimestamp());
  const double read = lastCount + static_cast<double>(static_cast<int32_t>(next - lastStamp));
  const bool moved = haveRead && std::fabs(read - expectedRead) > 64.0;
  const bool valid = haveCount && line.Valid() && cardLine.Valid();
  const double due = cardLine.When(cardFrames + done);
  const double level = line.At(due) - read;
  speedControl.SetStreamLine(valid, line.Ratio() / cardLine.Ratio(),
                             std::hypot(line.Uncertainty(), cardLine.Uncertainty()), level, moved || !haveRead);
  const uint32_t fetch = speedControl.AdjustSpeed(fill, 2 * delay, chunk, packetSpeed, estimate, lastFillFromStream);
  expectedRead = read + fetch;
  haveRead = haveCount;
  done += chunk;
  return fetch;
}
