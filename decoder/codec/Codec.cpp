/*
 * Creates the two shared quantisers through the aligned allocator and ties each to the matching
 * aligned release, so whichever pointer lets go last frees it correctly.
 */
#include "decoder/codec/Codec.h"

#include "platform/Aligned.h"

template <typename T, int N>
Codec<T, N>::Codec(TravoxInstanceConfig* owner_) : owner(owner_), localQuantizer(owner_) {
  for (auto& quantizer : quantizers) {
    QuantizerType* q = platform::AlignedNewObject<QuantizerType>(owner_);
    if (q != nullptr) quantizer.reset(q, [](QuantizerType* p) { platform::AlignedDeleteObject(p); });
  }
}

template <typename T, int N>
Codec<T, N>::~Codec() {
  quantizers[1].reset();
  quantizers[0].reset();
}

template class Codec<float, 4>;
template class Codec<double, 0>;
