#pragma once
// The composite output that plays the MPX output buffer at the pace of the
// stream (and free-running when speed adjustment is off or the test tone is
// on). In every sound-card callback it records how fast the card really takes
// samples, and then, in chunks of at most 4096 frames, lets the adaptive
// resampler decide how many buffered samples the chunk needs (from the
// ratio of the stream's clock to the card's and the buffer's level, both
// read off when the stream's packets arrived and the card's callbacks came:
// CardSpeedFollower), reads them through the player, watches the stream
// position for time jumps ("Time jump seen in sound card callback; the
// buffer level is taken afresh"), resamples them to exactly the chunk's
// frames and runs the common output stage (tilt, level, display feed).
//
//     auto output = std::unique_ptr<MPXSoundcardOutput>(
//         new StreamSyncedSoundcardOutput(stream, player, config));   // stream stopped
//
// The callback runs on the audio library's thread and neither allocates nor
// locks; GetSpeed runs the same speed step and must not run while the
// callback does. Building the output turns on the MPX output buffer's level
// supervision.
#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/SyncResampler.h"
#include "output/AdaptiveResampler.h"
#include "output/CardSpeedFollower.h"
#include "output/MPXSoundcardOutput.h"
#include "output/TravoxPlayer.h"

class StreamSyncedSoundcardOutput final : public MPXSoundcardOutput {
 public:
  static constexpr uint32_t kChunk = 4096;
  static constexpr uint32_t kScratch = AdaptiveResampler::kMaxFetch;
  static constexpr int64_t kJumpMargin = 192000;
  // The most frames the card went on without dropped in one call (93
  // minutes at 192 kHz; a longer stall takes a call more for each).
  static constexpr uint32_t kLongestDrop = 1u << 30;

  // Throws std::bad_alloc when its resampler cannot be had.
  StreamSyncedSoundcardOutput(AudioCallbackProvider* stream, std::shared_ptr<TravoxPlayer> player,
                              TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock());
  ~StreamSyncedSoundcardOutput() override;

  void Start() override;
  void Stop() override;
  // One speed step for a stretch of count frames; the speed it stored.
  double GetSpeed(int32_t count) override;
  // Tests and benches: the card's speed follower.
  CardSpeedFollower& CardSpeed() { return cardSpeed; }
  int64_t OnAudio(const float* input, float* output, unsigned long frames) override;

  // Inspection.
  bool Started() const { return started.load(); }
  const std::shared_ptr<TravoxPlayer>& Player() const { return player; }
  const SyncResampler& Resampler() const { return *resampler; }
  int64_t LastStreamPosition() const { return lastStreamPosition; }

 private:
  std::shared_ptr<TravoxPlayer> player;
  std::atomic<bool> started{false};
  std::unique_ptr<SyncResampler> resampler;
  AdaptiveResampler speedControl;
  bool lastFillFromStream = false;
  CardSpeedFollower cardSpeed;
  int64_t lastStreamPosition = -1;
  // Where the reader dropped frames the card went on without: what would
  // have followed, faded into what follows now over kCrossFade samples, so
  // that the splice makes no click.
  static constexpr uint32_t kCrossFade = 96;
  float dropped[kCrossFade] = {};
  uint32_t crossFaded = kCrossFade;
  alignas(64) float scratch[kScratch];
};
