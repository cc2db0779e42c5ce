#pragma once
// The decoder object of the legacy stream format (version 0). Every sample of
// a block is rebuilt as an order-16 LPC prediction from the channel's last 16
// samples plus a residual, the level of the code's magnitude scaled by a step
// that follows the channel's running power. Channel 0 is rebuilt on the
// packet-processing thread while the decoder's worker thread rebuilds
// channel 1; then the packet thread rebuilds the quad channel with an
// order-6 predictor and a step taken from both channels' steps.
//
// Also known as: owner = config, shortPredictor = auxPredictor,
// localQuantizer = quantizer, SynthesizeBlock = QueueForWorker, stepFloor =
// floor.
#include <atomic>
#include <cstdint>
#include <memory>

#include "decoder/DecodingContext.h"
#include "decoder/synthesis/DecoderWorker.h"
#include "decoder/synthesis/LegacyPredictor.h"
#include "decoder/synthesis/WorkerHandOff.h"
#include "dsp/AlignedNew.h"

class TravoxInstanceConfig;

template <int Channels>
struct LegacyQuantizer;

template <>
struct alignas(64) LegacyQuantizer<1> {
  static constexpr int kLevels = 4096;

  TravoxInstanceConfig* owner = nullptr;
  double newWeight = 0.1;  // weight of the squared residual in the power update
  double oldWeight = 0.9;  // weight of the previous power
  double stepFloor = 0x1p-15;
  // Reconstruction magnitude of each code magnitude; filled for the stream's
  // bitrate by the stream-header handling (FillLegacyLevels), entries past
  // the filled count are never read.
  alignas(64) double levels[kLevels];

  explicit LegacyQuantizer(TravoxInstanceConfig* owner_) : owner(owner_) {}
};

// The level table of a version-0 stream whose turnover point is r (1 to 256):
// 0, 1, 2, ... r, then each value (1 + 1/r) times the one before, up to the
// last value not above 65536. Returns the number of levels, or -1 when r is
// outside 1..256 (the table would not end).
int32_t FillLegacyLevels(double* levels, int32_t r);

class LegacyDecoder : public AlignedNew<LegacyDecoder>, public WorkerHandOff<LegacyDecoder> {
 public:
  // A decoder on a 64-byte boundary, or null (after the allocation message)
  // when the object or one of its quantisers cannot be had. The standard
  // library's system error passes on when the worker cannot be started.
  static std::shared_ptr<LegacyDecoder> Create(TravoxInstanceConfig* owner);

  explicit LegacyDecoder(TravoxInstanceConfig* owner);
  ~LegacyDecoder();
  LegacyDecoder(const LegacyDecoder&) = delete;
  LegacyDecoder& operator=(const LegacyDecoder&) = delete;

  bool HasQuantizers() const { return quantizers[0] != nullptr && quantizers[1] != nullptr; }

  // The reset of a version-0 reset packet: 16 seed samples of each channel
  // from the header's two 18-byte entries, their power and step factor, the
  // quad history cleared, the bit reservoir cleared.
  void ResetDecoderState(const uint8_t* entries, DecodingContext& context);

  // Fills the level tables of all three quantisers for turnover point r and
  // records the table length in the context's levelCount of each channel.
  // Returns the escape bit count (the least w with 2^w >= the length), or -1
  // when r admits no table.
  int32_t SetLevels(int32_t r, DecodingContext& context);

  // Rebuilds one block into planes 0 to 2 of `output` (n entries each, n at
  // most 8192; planes 3 and 4 are not written); energy: the sum of squares
  // of channels 0 and 1; count: 2n. Every code lies below its channel's
  // levelCount. When the decoder is being destroyed meanwhile it returns
  // after the worker's signal with energy and count untouched.
  void SynthesizeBlock(const BlockCodes& codes, float* output, uint32_t n, float& energy, uint32_t& count,
                       DecodingContext& context);

  // Worker side: channel 1 of the published block.
  float RunChannelOne();

  TravoxInstanceConfig* owner;
  LegacyPredictor<16> historyPredictors[2];
  LegacyPredictor<6> shortPredictor;
  std::shared_ptr<LegacyQuantizer<1>> quantizers[2];
  LegacyQuantizer<1> localQuantizer;
  alignas(64) int32_t workerCodes[kMaxBlockSamples];  // copied in by SynthesizeBlock
  alignas(64) float workerOutput[kMaxBlockSamples];
  // The quad channel of the block in the making: it reaches the output only
  // once the worker has finished its channel.
  alignas(64) float pendingQuad[kMaxBlockSamples];

 private:
  float RebuildChannel(int channel, const int32_t* codes, float* out, uint32_t n, DecodingContext& context);
};
