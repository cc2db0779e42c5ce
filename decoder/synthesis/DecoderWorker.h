#pragma once
// Block synthesis of the current decoders (Decoder<float,4> for stream
// version 3, Decoder<double,0> for versions 1 and 2).
//
// Versions 1 and 2: channel 1 of every block is rebuilt on the decoder's own
// worker thread while the packet-processing thread rebuilds channel 0 and
// the quad channel, whose step follows the steps of both. The decoder
// derives from this after its codec base, so the worker is started once the
// codec is complete and joined before the codec goes away.
//
// Version 3: the packet thread rebuilds channels 0 and 1 side by side, their
// predictor analyses as one pass, and the quad channel with them; the
// decoder has no worker. Each channel's analysis is a chain of dependent
// steps that leaves most of a core idle: two such chains in one pass cost
// little more than one, where two threads paid for both and for waking each
// other for every block.
// Also known as: steps = stepSizes, workerCodes = workerIndices.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "decoder/DecodingContext.h"
#include "decoder/codec/Codec.h"
#include "decoder/synthesis/WorkerHandOff.h"

// The three code arrays of one block (channel 0, channel 1, quad), n each.
struct BlockCodes {
  const int32_t* channel[3];
};

// The block decoder's five output planes, in this order: channel 0, channel
// 1, the quad channel, the steps of channel 0 and of channel 1.
inline constexpr int kSynthesisPlanes = 5;
inline constexpr uint32_t kPlaneLength = 32768;
inline constexpr uint32_t kMaxBlockSamples = 8192;  // per channel

template <typename T, int N>
class DecoderWorker : public WorkerHandOff<DecoderWorker<T, N>> {
 public:
  using Hand = WorkerHandOff<DecoderWorker<T, N>>;

  const int32_t* workerCodes = nullptr;  // channel 1's codes of the block
  float* workerOutput = nullptr;         // plane 1 of the block
  // Planes 2 to 4 of the block in the making: they reach the output only
  // once the worker has finished its channel.
  alignas(64) float pendingPlanes[3][kMaxBlockSamples];

  // Rebuilds one block: planes 0 to 4 of `output` (n entries each), the sum
  // of squares of channels 0 and 1 before the post-filter, and the count 2n.
  // n is at most 4096 and every code lies within its level table. When a
  // decoder with a worker is being destroyed meanwhile, it returns after the
  // worker's signal and leaves energy and count alone.
  void SynthesizeBlock(const BlockCodes& codes, float* output, uint32_t n, float& energy, uint32_t& count,
                       DecodingContext& context);

  // The reset of a reset packet: the two 18-byte channel entries of the
  // stream header seed the channel histories and levels of the context; the
  // predictors and the quad channel start afresh; the bit reservoir is
  // cleared. Post-filters and quantisers carry over.
  void ResetDecoderState(const uint8_t* entries, DecodingContext& context);

  // Worker side: channel 1 of the published block; returns its energy.
  float RunChannelOne();

  // Whether the decoder has a worker thread (versions 1 and 2).
  static constexpr bool kHasWorker = !std::is_same_v<T, float>;

 protected:
  explicit DecoderWorker(Codec<T, N>& codec);
  ~DecoderWorker();

 private:
  float RebuildChannel(int channel, const int32_t* codes, float* out, uint32_t n, DecodingContext& context);
  // The post-filter of a rebuilt channel, in place.
  void PostFilter(int channel, float* out, uint32_t n);
  // The warning of a post-filter state that was not finite, once.
  void ReportNonFinite();

  Codec<T, N>& codec_;
  std::atomic<bool> nonFiniteReported_{false};
};

template <>
void DecoderWorker<float, 4>::ResetDecoderState(const uint8_t* entries, DecodingContext& context);
template <>
void DecoderWorker<float, 4>::SynthesizeBlock(const BlockCodes& codes, float* output, uint32_t n, float& energy,
                                              uint32_t& count, DecodingContext& context);
template <>
void DecoderWorker<double, 0>::ResetDecoderState(const uint8_t* entries, DecodingContext& context);

extern template class DecoderWorker<float, 4>;
extern template class DecoderWorker<double, 0>;
