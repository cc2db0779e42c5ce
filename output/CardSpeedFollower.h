#pragma once
// The sound card's real speed, measured from the times of its callbacks (the
// speed control watches it and says when it is out of tolerance), and the
// adaptive resampler's step: how many buffered samples a chunk of output
// needs so that the player's buffer holds the Delay, at the ratio of the
// stream's clock to the card's that the control learns from the buffer's
// level. The stream-synchronised output uses it always, the GPS-synchronised
// one while it has no lock.
//
//     follower.OnCallback(stream, frames);          // first, in every callback
//     uint32_t n = follower.FetchCount(player, chunk, lastFillFromStream);
//
// Audio thread only; it neither allocates nor locks after construction.
#include <cstdint>
#include <memory>

#include "composite/SpeedCounter.h"
#include "output/AdaptiveResampler.h"
#include "output/AudioCallbackProvider.h"
#include "output/TravoxPlayer.h"

class TravoxInstanceConfig;

class CardSpeedFollower {
 public:
  static constexpr uint32_t kWindow = 32768;

  CardSpeedFollower(TravoxInstanceConfig* config, AdaptiveResampler& speedControl);

  // Adds the callback's frames to the measurement; a fresh open or an under-
  // or overflow starts it again (and tells the speed control that the card
  // skipped periods).
  void OnCallback(AudioCallbackProvider& stream, uint32_t frames);
  // The buffered samples to fetch for chunk frames of output;
  // lastFillFromStream: the last fetch came from the stream.
  uint32_t FetchCount(TravoxPlayer& player, uint32_t chunk, bool lastFillFromStream);

 private:
  TravoxInstanceConfig* const config;
  AdaptiveResampler& speedControl;
  std::unique_ptr<SpeedCounter<kWindow>> counter;
  bool updated = false;  // a callback came since the estimate was taken
  double estimate = 0.0;
  // The buffer's write position at the previous step: when it moved, new
  // samples arrived.
  uint32_t lastWritePosition = 0;
  bool haveWritePosition = false;
};
