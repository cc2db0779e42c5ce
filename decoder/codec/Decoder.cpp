#include "decoder/codec/Decoder.h"

#include "platform/Aligned.h"

template <typename T, int N>
Decoder<T, N>::Decoder(TravoxInstanceConfig* owner) : Codec<T, N>(owner) {}

template <typename T, int N>
Decoder<T, N>::~Decoder() = default;

template <typename T, int N>
std::shared_ptr<Decoder<T, N>> Decoder<T, N>::Create(TravoxInstanceConfig* owner) {
  Decoder* decoder = platform::AlignedNewObject<Decoder>(owner);
  if (decoder == nullptr) return nullptr;
  std::shared_ptr<Decoder> result(decoder, [](Decoder* p) { platform::AlignedDeleteObject(p); });
  if (!result->HasQuantizers()) return nullptr;
  return result;
}

template class Decoder<float, 4>;
template class Decoder<double, 0>;
