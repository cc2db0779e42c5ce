#pragma once
// The monitoring player: lets an operator listen on a second sound card to
// what the decoder sends to the transmitter.
//
// The playout thread hands it every composite block that it writes into the
// MPX output buffer (Feed, only while the monitoring output is switched on):
// the block goes into the monitoring demodulator, and every stereo sample the
// demodulator finishes goes into a delay line of up to 2,880,000 frames. The
// monitoring sound card's callback (OnAudio) takes the frames out half a line
// behind the writer - the output delay - through the adaptive resampler,
// which follows the card's clock by holding the line at that fill, and plays
// them (or their difference) at the monitoring volume.
//
//     auto player = MonitoringPlayer::Create(config, streamRate, 2);   // before the card runs
//     stream.SetCallback([p = player.get()](const float* in, float* out, unsigned long n) {
//       return p->OnAudio(in, out, n);
//     });
//     player->Feed(samples, count, streamRestarted);                  // playout thread, every block
//
// The two threads meet only in the delay line and its two 64-bit counters:
// the feed writes the slots and then publishes its count, the callback takes
// the slots up to that count, clears each one and publishes its own count.
// Nothing is allocated after construction and no lock is taken.
//
// Other names: Feed = AddBlock / FeedComposite / ProcessBlock; delayRing =
// monitorDelayRing; ringReadCount / ringWriteCount = delayReadCounter /
// delayWriteCounter; outputRecords = monitorSamples; deemphasisChoice =
// cachedDeemphasisMode; SpanFrames() = the line length D, L or T.
#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/AlignedNew.h"
#include "dsp/SyncResampler.h"
#include "output/AdaptiveResampler.h"
#include "output/monitoring/MonitoringDecoder.h"

class TravoxInstanceConfig;

class MonitoringPlayer : public AlignedNew<MonitoringPlayer> {
 public:
  static constexpr uint32_t kRingFrames = 2880000;  // 15 s at 192 kHz
  static constexpr uint32_t kChunkFrames = 4096;    // output frames per speed step
  static constexpr uint32_t kTakeFrames = AdaptiveResampler::kMaxFetch;  // line frames one step may take

  // The player for a monitoring stream of `streamRate` Hz and
  // `streamChannels` interleaved channels, its demodulator set up for the
  // instance's sample rate; null (with the reason logged or printed) when
  // the demodulator or memory cannot be had.
  static std::unique_ptr<MonitoringPlayer> Create(TravoxInstanceConfig* config, uint32_t streamRate,
                                                  int32_t streamChannels);

  MonitoringPlayer(TravoxInstanceConfig* config, uint32_t streamRate, int32_t streamChannels);
  MonitoringPlayer(const MonitoringPlayer&) = delete;
  MonitoringPlayer& operator=(const MonitoringPlayer&) = delete;

  // Playout thread: one composite block (at most 8192 samples) as it goes to
  // the MPX output buffer; `reset` on the first block after a stream reset
  // puts the reader back exactly one output delay behind the writer.
  void Feed(const float* samples, uint32_t count, bool reset);

  // The monitoring sound card's sample callback. Fills `frames` interleaved
  // frames of the stream's channels; returns -1.
  int64_t OnAudio(const float* input, float* output, unsigned long frames);

  // The delay line's length in frames: twice the output delay at the
  // stream's rate, 1 to 2,880,000; the reader plays half of it behind.
  uint32_t SpanFrames() const;

  TravoxInstanceConfig* config;
  const uint32_t streamRate;
  const int32_t streamChannels;
  std::unique_ptr<MonitoringDecoder> decoder;
  MonitoringRecord outputRecords[MonitoringDecoder::kMaxRecords];
  // Left and right of each frame; a slot the reader has taken is (0, 0).
  std::atomic<float> delayRing[2 * kRingFrames];
  std::atomic<uint64_t> ringReadCount{0};   // advanced by the callback only
  std::atomic<uint64_t> ringWriteCount{0};  // advanced by the feed only
  SyncResampler resampler;
  AdaptiveResampler speedControl;  // steers `resampler` to hold the line at half its length
  alignas(64) float takenFrames[2 * kTakeFrames];
  alignas(64) float chunkFrames[2 * kChunkFrames];
  int32_t deemphasisChoice = 0;  // the de-emphasis the decoder's gains were built for
};
