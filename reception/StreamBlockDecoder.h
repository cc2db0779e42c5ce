#pragma once
// The receiver's block decoder: the stream decoder's TravoxBlockDecoder behind
// the receiver's BlockDecoder interface, decoding into the receiver's sample
// store. The application builds the receiver with
//
//     TravoxReceiver receiver(player, &receiverConfig, reception::StreamBlockDecoderFactory(instanceConfig));
#include <memory>

#include "decoder/TravoxBlockDecoder.h"
#include "reception/ReceiverLinks.h"
#include "reception/TravoxReceiver.h"

class TravoxInstanceConfig;

namespace reception {

class StreamBlockDecoder final : public BlockDecoder {
 public:
  // Throws std::bad_alloc when the decoder's memory cannot be had.
  StreamBlockDecoder(TravoxInstanceConfig* instance, DecodedSampleStore* store);

  void ProcessStreamPacket(const ReceivedPacket& packet, DecodingContext& context) override;
  void DecodePacket(const ReceivedPacket& packet, DecodingContext& context) override;

  // The fields of a received packet that block decoding reads (the bytes stay
  // the packet's).
  static CodedPacket View(const ReceivedPacket& packet);

 private:
  std::unique_ptr<TravoxBlockDecoder> decoder_;
};

// Builds the block decoder of a receiver of this instance.
TravoxReceiver::BlockDecoderFactory StreamBlockDecoderFactory(TravoxInstanceConfig* instance);

}  // namespace reception
