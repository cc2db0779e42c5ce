// Coded packets straight through a fresh block decoder and its decoders of
// every stream generation, at 192 or 176.4 kHz: a reset packet, then the
// packets that follow it (input format in tests/support/FuzzInput.h). Every
// block the decoder files must have finite samples within the decoder's
// limit in all five rings.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "decoder/TravoxBlockDecoder.h"
#include "tests/support/FuzzInput.h"

namespace {

namespace format = testsupport::fuzz::block;

// Rings long enough for the longest block, with a check of every block
// filed.
class CheckedStore final : public DecodedAudioStore {
 public:
  static constexpr uint32_t kLength = 1u << 16;

  CheckedStore() {
    for (auto& ring : rings_) ring.assign(kLength, 0.0f);
  }
  float* Ring(int k) override { return rings_[k].data(); }
  uint32_t RingLength() const override { return kLength; }
  void SetLastTimestamp(uint64_t) override {}
  bool PushMetadata(const DecodedAudioMetadata& record) override {
    if (record.sampleCount > kLength) __builtin_trap();
    // The block and the samples joined to it before its start.
    for (const auto& ring : rings_) {
      for (uint32_t i = 0; i < record.sampleCount + 4; ++i) {
        const float v = ring[(record.timestamp + kLength - 4 + i) % kLength];
        if (!(std::fabs(v) <= TravoxBlockDecoder::kSampleLimit)) __builtin_trap();
      }
    }
    return true;
  }

 private:
  std::vector<float> rings_[kDecodedChannels];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::fuzz::Reader in(data, size);
  const int32_t rate = (in.Byte() & format::kRate176) != 0 ? 176'400 : 192'000;
  uint32_t position = in.Long();
  TravoxInstanceConfig config(rate, rate == 176'400 ? 1911 : 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  config.logger.Enable();  // formats every line, keeps none
  CheckedStore store;
  std::unique_ptr<TravoxBlockDecoder> decoder(new TravoxBlockDecoder(&config, &store));
  if (!decoder) return 0;
  auto context = std::make_unique<DecodingContext>();
  bool first = true;
  while (!in.AtEnd()) {
    const uint8_t flags = in.Byte();
    CodedPacket packet;
    packet.version = flags & format::kVersionMask;
    packet.splitCoding = (flags & format::kSplitCoding) != 0;
    packet.noQuad = (flags & format::kNoQuad) != 0;
    packet.headerBit1 = (flags & format::kHeaderBit1) != 0;
    packet.reset = first || (flags & format::kReset) != 0;
    packet.headerLength = in.Byte();
    packet.duration = in.Word();
    uint8_t header[kStreamHeaderBytes] = {};
    if (packet.reset) {
      size_t n = sizeof(header);
      std::memcpy(header, in.Bytes(n), n);
      packet.streamHeader = header;
      if ((flags & format::kExtension) != 0) {
        packet.headerExtension = true;
        packet.extensionScale = in.Word();
        packet.extensionValue = in.Word();
      }
    }
    // A received payload never holds more than a datagram: a longer one is
    // cut. A copy of exactly its size, so that any read past it is seen.
    size_t bytes = in.Word();
    const uint8_t* from = in.Bytes(bytes);
    bytes = std::min<size_t>(bytes, 2048);
    std::unique_ptr<uint8_t[]> payload(new uint8_t[bytes > 0 ? bytes : 1]);
    if (bytes > 0) std::memcpy(payload.get(), from, bytes);
    packet.payload = payload.get();
    packet.size = static_cast<int32_t>(bytes);

    if (packet.reset) {
      // A new segment at the stream position, as the receiver opens one.
      *context = DecodingContext{};
      context->available = false;
      context->startTimestamp = context->expectedTimestamp = position;
      packet.timestamp = position;
      decoder->ProcessStreamPacket(packet, *context);
    } else {
      packet.timestamp = context->expectedTimestamp;
      decoder->DecodePacket(packet, *context);
    }
    position = static_cast<uint32_t>(packet.timestamp + packet.duration);
    first = false;
  }
  return 0;
}
