#pragma once
// Codec base of the current decoders: Codec<float,4> for stream version 3,
// Codec<double,0> for versions 1 and 2. This part holds the quantisers: two
// shared ones for coded channels 0 and 1 (channel 1 is rebuilt on the
// decoder's worker thread) and one embedded for coded channel 2.
// (`localQuantizer` is also known as quadQuantizer.)
#include <memory>

#include "decoder/codec/Quantizer.h"
#include "decoder/synthesis/CodecParts.h"

class TravoxInstanceConfig;

template <typename T, int N>
class Codec {
 public:
  using Sample = T;
  using QuantizerType = Quantizer<T, 1>;

  // Builds localQuantizer, then quantizers[0] and [1], each on a 64-byte
  // boundary. A failed allocation ("Memory allocation of size %d failed.")
  // leaves that pointer empty: such a codec must not decode (HasQuantizers).
  explicit Codec(TravoxInstanceConfig* owner);
  virtual ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  bool HasQuantizers() const { return quantizers[0] != nullptr && quantizers[1] != nullptr; }

  TravoxInstanceConfig* owner;
  std::shared_ptr<QuantizerType> quantizers[2];
  QuantizerType localQuantizer;
  // Sample reconstruction (decoder/synthesis/): the predictor analyses of
  // channels 0 and 1, the quad channel's short predictor and the two
  // channels' post-filters (channelPredictors, quadPredictor, channelFilters).
  typename CodecParts<T>::HistoryPredictor historyPredictors[2];
  typename CodecParts<T>::QuadPredictor shortPredictor;
  AdaptivePostFilter postFilters[2];
};

extern template class Codec<float, 4>;
extern template class Codec<double, 0>;
