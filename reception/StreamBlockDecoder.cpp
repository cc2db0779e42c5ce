/*
 * Passes the receiver's packets to the stream decoder: each call builds a fresh view of the packet
 * and hands it on with the caller's context, so this layer keeps no packet state of its own.
 */
#include "reception/StreamBlockDecoder.h"

#include <new>

namespace reception {

StreamBlockDecoder::StreamBlockDecoder(TravoxInstanceConfig* instance, DecodedSampleStore* store)
    : decoder_(new TravoxBlockDecoder(instance, store)) {
  if (!decoder_) throw std::bad_alloc();
}

CodedPacket StreamBlockDecoder::View(const ReceivedPacket& packet) {
  CodedPacket view;
  // The view borrows the packet's bytes, so the packet must outlive every use of it.
  view.payload = packet.payload;
  view.size = packet.payloadSize;
  view.version = packet.version;
  view.headerLength = packet.headerLength;
  view.timestamp = packet.timestamp;
  view.duration = packet.duration;
  view.reset = packet.reset;
  view.splitCoding = packet.pairedHalves;
  view.noQuad = packet.noSecondPart;
  view.headerBit1 = packet.flagBit1;
  view.recovered = packet.recovered;
  view.headerGain = packet.gain;
  view.arrivalTime = static_cast<uint64_t>(packet.arrivalTime);
  // Without a reset the pointer is null, whatever the packet's own field holds.
  view.streamHeader = packet.reset ? packet.streamHeader : nullptr;
  view.headerExtension = packet.hasExtension;
  view.extensionScale = packet.extensionScale;
  view.extensionValue = packet.extensionValue;
  return view;
}

void StreamBlockDecoder::ProcessStreamPacket(const ReceivedPacket& packet, DecodingContext& context) {
  decoder_->ProcessStreamPacket(View(packet), context);
}

void StreamBlockDecoder::DecodePacket(const ReceivedPacket& packet, DecodingContext& context) {
  decoder_->DecodePacket(View(packet), context);
}

TravoxReceiver::BlockDecoderFactory StreamBlockDecoderFactory(TravoxInstanceConfig* instance) {
  // The lambda keeps the pointer, not a copy, so the instance must still exist when the factory is
  // called.
  return [instance](const ReceiverConfig*, DecodedSampleStore* store) -> std::unique_ptr<BlockDecoder> {
    return std::make_unique<StreamBlockDecoder>(instance, store);
  };
}

}  // namespace reception
