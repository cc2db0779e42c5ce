#pragma once
// The decoders of the current stream generations: Decoder<float,4> for
// stream version 3 and Decoder<double,0> for versions 1 and 2. This part
// holds the bitrate set-up of a reset packet and the per-block rate control;
// synthesis and the worker thread build on it.
#include <cstdint>
#include <memory>

#include "decoder/DecodingContext.h"
#include "decoder/codec/Codec.h"
#include "decoder/synthesis/DecoderWorker.h"

// The worker thread and the block synthesis come from DecoderWorker
// (decoder/synthesis/): it is started once the codec base is complete and
// joined before the codec base goes away.
template <typename T, int N>
class Decoder : public Codec<T, N>, public DecoderWorker<T, N> {
 public:
  using Codec<T, N>::quantizers;
  using Codec<T, N>::owner;

  explicit Decoder(TravoxInstanceConfig* owner);
  ~Decoder() override;

  // A decoder on a 64-byte boundary, released with the aligned free; null
  // when an allocation failed (a decoder without its quantisers is never
  // handed out).
  static std::shared_ptr<Decoder> Create(TravoxInstanceConfig* owner);

  // Bitrate set-up of a reset packet: clamps the bitrate, stores the rate
  // settings in the context, gives channels 0 and 1 their rate class and
  // sets the quantisers' floors. Returns the escape bit count of channel 0's
  // class (rate class + 5) for the block entropy decoder.
  //   Version 3: cap 1000 kbit/s, floor 320 (160 compact), halved for
  //   half-rate streams; sets the gain floor and raises the gains to it.
  //   Versions 1 and 2: cap 576, floor 320 (160 half-rate); compact,
  //   extraParams, stepFloorCode and controlRate are not used.
  int32_t SetBitrate(uint32_t bitrate, bool compact, bool extraParams, int32_t stepFloorCode, uint32_t controlRate,
                     bool halfRate, DecodingContext& context);
  // Before each packet: the quantisers' floors as the set-up of the
  // packet's own stream header made them (kept in its context).
  void TakeFloors(const DecodingContext& context);

  // After every block: moves the bit reservoir by the block's cost against
  // its budget, and the gains of channels 0 and 1 by 2^(excess bits per
  // code). energy and energyCount are the synthesis's results (0 when it
  // gave none).
  void UpdateRateControl(uint64_t durationUs, int32_t usedBytes, uint32_t codeCount, float energy,
                         uint32_t energyCount, DecodingContext& context);
};

template <>
int32_t Decoder<float, 4>::SetBitrate(uint32_t bitrate, bool compact, bool extraParams, int32_t stepFloorCode,
                                      uint32_t controlRate, bool halfRate, DecodingContext& context);
template <>
int32_t Decoder<double, 0>::SetBitrate(uint32_t bitrate, bool compact, bool extraParams, int32_t stepFloorCode,
                                       uint32_t controlRate, bool halfRate, DecodingContext& context);
template <>
void Decoder<float, 4>::TakeFloors(const DecodingContext& context);
template <>
void Decoder<double, 0>::TakeFloors(const DecodingContext& context);

// Gain floor of a version-3 stream at effective rate h (kbit/s): 4 / 2^l
// times a rising correction above 320, 576 and 688 kbit/s, and a cubic
// correction below 320 kbit/s.
float GainFloorForRate(uint32_t h, bool extraParams);

extern template class Decoder<float, 4>;
extern template class Decoder<double, 0>;
