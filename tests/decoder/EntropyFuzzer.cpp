// Arbitrary bytes through the block entropy decoders and the RDS section
// reader. Seven bytes choose the decoder and its stream settings, the rest is
// the block, in a buffer of exactly its length:
//   kind (byte): 0 block format, 1 legacy format (bit 7: quad samples),
//                2 RDS section
//   version (byte, block format: 1 + value % 3), escape bits (byte, block
//   format: value % 34, where 33 is out of range and refused), samples
//   expected (word: 1 + value % 8192), and a signed word: the rate value of
//   the block format (every bin layout, and values no stream has) or the
//   turnover point T of the legacy format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder/entropy/BlockEntropyDecoder.h"
#include "decoder/entropy/LegacyEntropyDecoder.h"
#include "decoder/entropy/RdsBitReader.h"
#include "tests/support/FuzzInput.h"

namespace {

struct Decoders {
  BlockEntropyDecoder block{nullptr};
  LegacyEntropyDecoder legacy{nullptr};
  RdsBitReader rds{nullptr};
  int32_t samples[8193];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Decoders* d = new Decoders;
  testsupport::fuzz::Reader in(data, size);
  const uint8_t kind = in.Byte();
  const uint8_t version = in.Byte();
  const uint8_t escapeBits = in.Byte();
  const uint32_t expected = 1 + in.Word() % 8192;
  const int32_t value = static_cast<int16_t>(in.Word());
  size_t length = size;
  const uint8_t* rest = in.Bytes(length);
  // A copy of exactly the block's size, so that any read past it is seen.
  std::unique_ptr<uint8_t[]> block(new uint8_t[length > 0 ? length : 1]);
  if (length > 0) std::memcpy(block.get(), rest, length);
  const uint32_t bytes = static_cast<uint32_t>(length);
  uint32_t used = 0;

  d->samples[expected] = 0x5A5A5A5A;
  switch (kind & 0x7F) {
    case 0:
      d->block.escapeBits = escapeBits % 34;
      d->block.DecodeSamples(block.get(), bytes, expected, d->samples, used, value, 1 + version % 3u);
      break;
    case 1:
      d->legacy.SetStream(value, escapeBits);
      if (kind & 0x80)
        d->legacy.DecodeQuadSamples(block.get(), bytes, expected, d->samples, used);
      else
        d->legacy.DecodeSamples(block.get(), bytes, expected, d->samples, used);
      break;
    case 2: {
      RdsBlockData out;
      d->rds.Read(block.get(), bytes, used, out);
      break;
    }
    default:
      return 0;
  }
  if (d->samples[expected] != 0x5A5A5A5A) __builtin_trap();  // wrote past the expected count
  if (used > bytes) __builtin_trap();
  return 0;
}
