// Arbitrary bytes through the block entropy decoders and the RDS section
// reader. The first bytes choose the decoder and its stream settings; the
// rest is the block, in a buffer of exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder/entropy/BlockEntropyDecoder.h"
#include "decoder/entropy/LegacyEntropyDecoder.h"
#include "decoder/entropy/RdsBitReader.h"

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
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  const uint8_t setting = data[1];
  const uint32_t expected = 1 + ((uint32_t{data[2]} << 8 | data[3]) % 8192);
  data += 4;
  size -= 4;
  // A copy of exactly the block's size, so that any read past it is seen.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(block.get(), data, size);
  const uint32_t bytes = static_cast<uint32_t>(size);
  uint32_t used = 0;

  d->samples[expected] = 0x5A5A5A5A;
  switch (mode % 4) {
    case 0:
    case 1: {
      d->block.escapeBits = setting % 34;  // 33 is out of range and refused
      const int32_t rate = static_cast<int32_t>(mode) * 80 - 4000;
      const uint32_t version = 1 + (setting >> 6) % 3;
      d->block.DecodeSamples(block.get(), bytes, expected, d->samples, used, rate, version);
      break;
    }
    case 2: {
      // T from every power of two up to 256, and some values no stream has.
      const int32_t t = (setting & 0x0F) <= 8 ? 1 << (setting & 0x0F) : static_cast<int32_t>(setting) - 200;
      d->legacy.SetStream(t, (setting >> 4) * 3);
      if (mode & 0x80)
        d->legacy.DecodeQuadSamples(block.get(), bytes, expected, d->samples, used);
      else
        d->legacy.DecodeSamples(block.get(), bytes, expected, d->samples, used);
      break;
    }
    case 3: {
      RdsBlockData out;
      d->rds.Read(block.get(), bytes, used, out);
      break;
    }
  }
  if (d->samples[expected] != 0x5A5A5A5A) __builtin_trap();  // wrote past the expected count
  if (used > bytes) __builtin_trap();
  return 0;
}
