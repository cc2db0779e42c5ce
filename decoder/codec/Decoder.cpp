/*
 * Builds a decoder in aligned storage and hands it out under shared ownership, with the aligned
 * release as its deleter.
 */
#include "decoder/codec/Decoder.h"

#include "platform/Aligned.h"

template <typename T, int N>
Decoder<T, N>::Decoder(TravoxInstanceConfig* owner)
    : Codec<T, N>(owner), DecoderWorker<T, N>(static_cast<Codec<T, N>&>(*this)) {}

template <typename T, int N>
Decoder<T, N>::~Decoder() = default;

template <typename T, int N>
std::shared_ptr<Decoder<T, N>> Decoder<T, N>::Create(TravoxInstanceConfig* owner) {
  void* storage = platform::AlignedAlloc(sizeof(Decoder));
  if (storage == nullptr) return nullptr;
  Decoder* decoder = nullptr;
  try {
    decoder = new (storage) Decoder(owner);
  } catch (...) {
    // The worker thread could not be started: the block goes back, the
    // failure to the caller.
    platform::AlignedFree(storage);
    throw;
  }
  std::shared_ptr<Decoder> result(decoder, [](Decoder* p) { platform::AlignedDeleteObject(p); });
  // Leaving here drops the only owner, so the deleter destroys the incomplete decoder and frees
  // its block without further code.
  if (!result->HasQuantizers()) return nullptr;
  return result;
}

template class Decoder<float, 4>;
template class Decoder<double, 0>;
