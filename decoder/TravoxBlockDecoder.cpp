/*
 * Turns coded packets into samples in the store's five rings and one metadata record per decoded
 * packet. A reset packet enters through ProcessStreamPacket, which picks the decoder of the stream
 * version, loads gains and rate settings into the segment's context and then decodes the packet's
 * own audio through DecodePacket, the path of ordinary packets too. There the codes are read,
 * checked against the level tables, synthesised at the codec rate and placed in the rings at the
 * output rate. The decoders and code buffers are shared by all contexts, while levels, histories
 * and the error flag belong to the context. A reset packet must therefore come before the other
 * packets of its segment.
 */
#include "decoder/TravoxBlockDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/TravoxInstanceConfig.h"
#include "decoder/DecoderReport.h"
#include "decoder/synthesis/ChannelSynthesis.h"

namespace {

// Header byte 255 stands for this full pilot gain and 0 for none: byte 128 gives 128 / 255 x 0.18,
// about 0.090. The RDS scale below works the same way.
constexpr float kPilotScale = 0.18f;
constexpr float kRdsScale = 0.09f;
// Upper bound in kbit/s on the header rate of versions 0 to 2: a header that says 2000 is taken as
// 576, or as 1000 in version 3.
constexpr uint32_t kBitrateCap = 576;
constexpr uint32_t kBitrateCapVersion3 = 1000;
// 176,400 / 38,400: the codec rate's step in output samples at 176.4 kHz.
constexpr float kStep176 = 4.59375f;

}  // namespace

// No decoder is made here: ChooseDecoder makes one when a reset packet names its version, and
// until then DecodePacket plays silence. The zeroed buffers keep the first block from meeting
// undefined values.
TravoxBlockDecoder::TravoxBlockDecoder(TravoxInstanceConfig* config_, DecodedAudioStore* store_)
    : config(config_), store(store_), legacyEntropyDecoder(config_), entropyDecoder(config_), rdsReader(config_) {
  std::fill(std::begin(mainCodes), std::end(mainCodes), 0);
  std::fill(std::begin(quadCodes), std::end(quadCodes), 0);
  std::fill(std::begin(synthesisOutput), std::end(synthesisOutput), 0.0f);
  std::fill(std::begin(outputBlock), std::end(outputBlock), 0.0f);
}

TravoxBlockDecoder::~TravoxBlockDecoder() = default;

// For failures whose log line the caller writes itself. Once the flag is set, DecodePacket drops
// the context's packets at its start, so no later block is built on broken channel states.
void TravoxBlockDecoder::Fail(DecodingContext& context) {
  PostBitstreamError(config);
  context.errorState = true;
}

// --- Reset packets --------------------------------------------------------------

void TravoxBlockDecoder::ChooseDecoder(int32_t version, const uint8_t* entries, DecodingContext& context) {
  // The new decoder is made before the others are let go; a decoder that
  // cannot be made leaves its member empty and the generation's packets
  // silent, with one error line.
  try {
    // A decoder of the same generation is kept and only its state is reset from the header
    // entries. If Create throws, the reset() calls after it are skipped and the previous
    // generation's decoder stays; DecodePacket selects by packet version, so it cannot be used for
    // the new stream.
    if (version == 0) {
      if (!legacyDecoder) legacyDecoder = LegacyDecoder::Create(config);
      doubleDecoder.reset();
      floatDecoder.reset();
      if (legacyDecoder) legacyDecoder->ResetDecoderState(entries, context);
    } else if (version == 1 || version == 2) {
      if (!doubleDecoder) doubleDecoder = Decoder<double, 0>::Create(config);
      floatDecoder.reset();
      legacyDecoder.reset();
      if (doubleDecoder) doubleDecoder->ResetDecoderState(entries, context);
    } else if (version == 3) {
      if (!floatDecoder) floatDecoder = Decoder<float, 4>::Create(config);
      doubleDecoder.reset();
      legacyDecoder.reset();
      if (floatDecoder) floatDecoder->ResetDecoderState(entries, context);
    } else {
      // An unknown version leaves the decoders as they are and logs nothing here; DecodePacket
      // finds no decoder for it and reports the silence once.
      return;
    }
  } catch (const std::exception& e) {
    LogDecoder(config, Penwick::kLogError, "Cannot start the decoder of stream version {}: {}", version, e.what());
    return;
  }
  // Reached without an exception, so this catches a Create that returned null.
  const bool present = version == 0 ? legacyDecoder != nullptr
                                     : (version == 3 ? floatDecoder != nullptr : doubleDecoder != nullptr);
  if (!present) LogDecoder(config, Penwick::kLogError, "Cannot create the decoder of stream version {}", version);
}

// Order matters: the decoder is chosen first, as the rate set-up calls into it, and the audio of
// this same packet is decoded last, when gains, rate and escape bits are in the context.
void TravoxBlockDecoder::ProcessStreamPacket(const CodedPacket& packet, DecodingContext& context) {
  // This is only logged and the set-up goes on; if the error flag was already set, DecodePacket
  // still ignores the packet's audio.
  if (context.available || context.expectedTimestamp != packet.timestamp || context.errorState)
    LogDecoder(config, Penwick::kLogCritical, "Reset called on non-accepting decoder");
  LogDecoder(config, Penwick::kLogTrace, "Reset packet received @ {} ({} bytes)", packet.timestamp, packet.size);
  // Lets a stream without a decoder report its silence again, once per reset packet.
  silenceReported_ = false;
  if (packet.streamHeader == nullptr) {
    LogDecoder(config, Penwick::kLogError, "Reset packet without a stream header @ {}", packet.timestamp);
    context.errorState = true;
    return;
  }
  const uint8_t* h = packet.streamHeader;
  const int32_t version = packet.version;
  // The header block is 41 bytes: five bytes of gains, rate and flags, then one 18-byte entry each
  // for channels 0 and 1, starting at offset 5.
  ChooseDecoder(version, h + 5, context);

  config->streamVersion = version;
  context.streamVersion = version;

  const float pilot = static_cast<float>(h[0]) / 255.0f * kPilotScale;
  const float rds = static_cast<float>(h[1]) / 255.0f * kRdsScale;
  // Gains and flags are stored twice: the context's copy goes with the blocks of this segment,
  // even late ones, while the configuration's copy shows the header met last.
  context.pilotGain = pilot;
  context.rdsGain = rds;
  config->streamPilotGain = pilot;
  config->streamRdsGain = rds;
  LogDecoder(config, Penwick::kLogTrace, "Pilot gain: {}%, RDS gain: {}%", pilot * 100.0f, rds * 100.0f);

  const uint32_t cap = version >= 3 ? kBitrateCapVersion3 : kBitrateCap;
  // The rate is big-endian in kbit/s: bytes 1 and 128 give 256 + 128 = 384. The cap comes before
  // the comparison below, so two headers above the cap do not count as a change.
  const uint32_t headerRate = std::min<uint32_t>((uint32_t{h[2]} << 8) | h[3], cap);
  const uint32_t oldRate = config->streamBitrate;
  // A header rate of 0 means "not given" and keeps the rate already in the configuration. The
  // first known rate is taken without a message, as there is no old one to name.
  if (headerRate != oldRate && headerRate != 0) {
    if (oldRate != 0) {
      config->messages.Log(kMessageInfo, "Stream changed bitrate from {} to {}", oldRate, headerRate);
      LogDecoder(config, Penwick::kLogInfo, "Stream changed bitrate from {} to {}", oldRate, headerRate);
    }
    config->streamBitrate = headerRate;
  }
  const uint32_t bitrate = config->streamBitrate;
  // Only possible while neither this header nor the configuration has a rate. Decoding cannot go
  // on, as the level tables and the bit budget depend on it.
  if (bitrate == 0) {
    PostBitstreamError(config);
    LogDecoder(config, Penwick::kLogError, "Unknown decoder bitrate - cannot decode!");
    context.errorState = true;
    return;
  }

  // Bit 7 is the header flag, bit 6 the compact form and bit 3 the single-channel form; 0xC8 sets
  // all three.
  const uint8_t flags = h[4];
  const bool compact = (flags & 0x40) != 0;
  const bool singleChannel = (flags & 0x08) != 0;
  context.headerFlag = (flags & 0x80) != 0;
  config->streamCompact = compact;
  context.compactForm = compact;
  context.lowBandForm = singleChannel;
  config->streamSingleChannel = singleChannel;

  if (version == 0) {
    // The level tables only end for a turnover point of 1 or more: a
    // version-0 stream below 64 kbit/s is refused instead of filling without
    // end.
    const int32_t r = LegacyEntropyDecoder::TurnoverPointForBitrate(bitrate);
    if (r < 1) {
      PostBitstreamError(config);
      LogDecoder(config, Penwick::kLogError, "Unsupported bitrate {} kbit/s for a version 0 stream - cannot decode!",
                 bitrate);
      context.errorState = true;
      return;
    }
    context.bitrate = bitrate;
    if (legacyDecoder) {
      // Version 0 hands its escape bits straight to its own entropy decoder, with a negative
      // result taken as 0; the other versions keep theirs in the context, from where DecodePacket
      // restores them before each block.
      const int32_t escapeBits = legacyDecoder->SetLevels(r, context);
      legacyEntropyDecoder.SetStream(r, static_cast<uint32_t>(std::max(escapeBits, 0)));
    }
  } else if (version == 1 || version == 2) {
    context.bitrate = bitrate;
    if (doubleDecoder)
      context.escapeBits =
          static_cast<uint32_t>(doubleDecoder->SetBitrate(bitrate, false, false, 1, 0, singleChannel, context));
  } else if (version == 3) {
    context.bitrate = bitrate;
    if (floatDecoder)
      context.escapeBits = static_cast<uint32_t>(
          floatDecoder->SetBitrate(bitrate, compact, packet.headerExtension, packet.extensionScale,
                                   static_cast<uint32_t>(packet.extensionValue), singleChannel, context));
  }
  DecodePacket(packet, context);
}

// --- Every packet -----------------------------------------------------------------

bool TravoxBlockDecoder::DecodeCodes(const CodedPacket& packet, const uint8_t* data, uint32_t available, uint32_t n,
                                     uint32_t& bytesRead, DecodingContext& context) {
  // Fills mainCodes with n codes of channel 0 followed by n of channel 1, and quadCodes with n of
  // channel 2. On failure it has already reported and set the error flag, so the caller just
  // returns.
  const int32_t version = packet.version;
  const uint32_t sE = 2 * n;
  const bool single = version >= 1 && context.halfRate != 0;
  const int32_t rate = static_cast<int32_t>(context.bitrate);
  // A one-channel stream is read with twice its rate as the entropy decoder's argument, for
  // example 256 for 128 kbit/s; the quad codes use the same value.
  const int32_t rateParam = single ? 2 * rate : rate;
  const auto decodeMain = [&](const uint8_t* at, uint32_t bytes, uint32_t expected, int32_t* out, uint32_t& used,
                              int32_t rateArgument) -> uint32_t {
    if (version == 0) return legacyEntropyDecoder.DecodeSamples(at, bytes, expected, out, used);
    return entropyDecoder.DecodeSamples(at, bytes, expected, out, used, rateArgument, static_cast<uint32_t>(version));
  };

  uint32_t count = 0;
  bytesRead = 0;
  if (single) {
    uint32_t used = 0;
    const uint32_t c1 = decodeMain(data, available, n, mainCodes, used, rateParam);
    // Both main channels get the one coded channel. The copy starts right where the source ends,
    // so the two never overlap; a short read of c1 < n gives 2 x c1, which the count check below
    // refuses.
    std::memcpy(mainCodes + c1, mainCodes, sizeof(int32_t) * c1);
    count = 2 * c1;
    bytesRead = used;
  } else if (packet.splitCoding) {
    uint32_t used1 = 0, used2 = 0;
    const uint32_t c1 = decodeMain(data, available, n, mainCodes, used1, rateParam);
    // The second segment has no length field here: it starts at the byte where the first stopped,
    // so used1 must be exact.
    const uint32_t c2 = decodeMain(data + used1, available - used1, n, mainCodes + c1, used2, rate);
    count = c1 + c2;
    bytesRead = used1 + used2;
  } else {
    uint32_t used = 0;
    count = decodeMain(data, available, sE, mainCodes, used, rateParam);
    bytesRead = used;
  }
  // One check serves all three layouts, since each must end with 2n codes. It must pass before the
  // quad segment is read, whose start depends on the bytes used so far.
  if (count != sE) {
    PostBitstreamError(config);
    LogDecoder(config, Penwick::kLogError, "Decoded {} samples instead of {} at packet ts {}", count, sE,
               packet.timestamp);
    context.errorState = true;
    return false;
  }

  if (packet.noQuad) {
    // Without this, synthesis would take the quad codes of an earlier block.
    std::fill(std::begin(quadCodes), std::end(quadCodes), 0);
  } else {
    uint32_t used = 0;
    const uint32_t quad =
        version == 0
            ? legacyEntropyDecoder.DecodeQuadSamples(data + bytesRead, available - bytesRead, n, quadCodes, used)
            : entropyDecoder.DecodeSamples(data + bytesRead, available - bytesRead, n, quadCodes, used, rateParam,
                                           static_cast<uint32_t>(version));
    if (quad != n) {
      PostBitstreamError(config);
      LogDecoder(config, Penwick::kLogError, "Decoded {} quad samples instead of {} at packet ts {}", quad, n,
                 packet.timestamp);
      context.errorState = true;
      return false;
    }
    // The total must cover the quad bytes too, because DecodePacket compares it with the size of
    // the coded data.
    bytesRead += used;
  }

  if (packet.splitCoding) {
    // Channel 1 travels as its difference from channel 0 (wrapping addition).
    for (uint32_t i = 0; i < n; ++i)
      mainCodes[n + i] =
          static_cast<int32_t>(static_cast<uint32_t>(mainCodes[n + i]) + static_cast<uint32_t>(mainCodes[i]));
  }
  return true;
}

bool TravoxBlockDecoder::CodesFitTables(int32_t version, uint32_t n, const DecodingContext& context,
                                        uint64_t timestamp) {
  // A code indexes its channel's level table: a magnitude at or past the
  // table's end (an escape can carry any value) ends the block as a stream
  // fault instead of reading levels that do not exist.
  int64_t limits[3];
  for (int c = 0; c < 3; ++c) {
    if (version == 0) {
      // Version 0 tables vary in length, so the count comes from the context; a count of 0 refuses
      // even code 0.
      limits[c] = context.doubleCoding[c].levelCount;
    } else {
      const int32_t rateClass = version == 3 ? context.coding[c].rateClass : context.doubleCoding[c].rateClass;
      // Class 0 has 32 levels and each class doubles that: class 3 has 256, so codes -255 to 255
      // pass and 256 is refused. Channel 2 stays in class 0. The clamp keeps the shift in range.
      limits[c] = int64_t{32} << std::clamp(rateClass, 0, kRateClasses - 1);
    }
  }
  // Channel 1 is checked after its difference has been added back, so the limit applies to the
  // code that synthesis really uses.
  const int32_t* channels[3] = {mainCodes, mainCodes + n, quadCodes};
  for (int c = 0; c < 3; ++c) {
    for (uint32_t i = 0; i < n; ++i) {
      // Widened to 64 bits first, because the magnitude of the lowest 32-bit value does not fit in
      // 32 bits.
      const int64_t magnitude = std::llabs(static_cast<int64_t>(channels[c][i]));
      if (magnitude >= limits[c]) {
        LogDecoder(config, Penwick::kLogError, "Code {} beyond the level table of channel {} at packet ts {}",
                   channels[c][i], c, timestamp);
        return false;
      }
    }
  }
  return true;
}

uint64_t BlockDurationUs(uint32_t n, uint32_t outputRate) {
  // The length is first cut to whole output samples: 384 codec samples at 192 kHz are 1920 output
  // samples, or 10000 microseconds.
  return uint64_t{n * outputRate / TravoxBlockDecoder::kCodecRate} * 1000000u / outputRate;
}

void UpdateLegacyBitBudget(uint32_t usedBytes, uint64_t durationUs, float energy, uint32_t energyCount,
                           DecodingContext& context) {
  const uint32_t rate = context.bitrate;
  const uint32_t used = usedBytes * 8u;
  // kbit/s times microseconds over 1000 gives bits: 10000 microseconds at 128 kbit/s allow 1280.
  const uint32_t allowed = static_cast<uint32_t>(static_cast<int64_t>(durationUs) * static_cast<int64_t>(rate) / 1000);
  if (allowed == 0) return;  // no allowance to measure against (no block duration)
  // A positive balance counts bits spent beyond the allowance; the sum wraps
  // as a 32-bit balance.
  const int32_t moved = static_cast<int32_t>(static_cast<uint32_t>(context.bitReservoir) + used - allowed);
  // Unspent bits are saved up to 10 ms of the stream's rate, -1280 at 128 kbit/s, so a long quiet
  // stretch cannot pay for an unlimited burst.
  const int32_t lowest = -10 * static_cast<int32_t>(rate);
  context.bitReservoir = std::max(moved, lowest);
  // The balance is held at -used or above so that the sum below cannot fall under zero before it
  // becomes unsigned.
  const int64_t balance = std::max<int64_t>(context.bitReservoir, -static_cast<int64_t>(used));
  // Saved bits lower the fill to three quarters of the bits used at most. With 1280 allowed and an
  // empty balance, 1600 used bits leave a balance of 320 and a fill of 1920.
  const uint32_t fill = std::max<uint32_t>(static_cast<uint32_t>(used + balance), 3 * (used / 4));
  const float level = std::sqrt(energy / static_cast<float>(std::max<uint32_t>(energyCount, 1)));
  const double ratio = static_cast<double>(fill) / static_cast<double>(allowed);
  for (int c = 0; c < 2; ++c) {
    double& s = context.doubleCoding[c].gain;
    if (fill >= allowed) {
      // Halved again in the next line, so the step factor grows by ratio - 1: a fill of 1920
      // against 1280 adds 0.5.
      const double g = (ratio - 1.0) * 2.0;
      s = 0.5 * s + 0.5 * (s + g);
    } else if (level >= 0.0001f) {
      // Falls by half of 1 - ratio, slower than it rises, and not below 0. A block under the level
      // limit skips this and keeps its factor.
      const double v = 0.5 * s + 0.5 * (s - (1.0 - ratio));
      s = v > 0.0 ? v : 0.0;
    }
    // Bounded so that a broken or hostile stream keeps finite samples.
    s = s < synthesis::kLegacyMaxStepFactor ? s : synthesis::kLegacyMaxStepFactor;
  }
}

namespace {

// Output samples [from, to) of a plane zero-stuffed by z (its sample i at
// i z, zeros between) into out[0 .. to - from).
void ZeroStuff(const float* in, uint32_t z, uint32_t from, uint32_t to, float* out) {
  std::fill(out, out + (to - from), 0.0f);
  // Starts at the first multiple of z at or after `from`, so a block split in two keeps its
  // spacing: with z = 5 and from = 7 the first sample is i = 2, written to out[3].
  for (uint32_t i = (from + z - 1) / z, j = i * z; j < to; ++i, j += z) out[j - from] = in[i];
}

}  // namespace

uint32_t TravoxBlockDecoder::ConvertToOutputRate(uint32_t n) {
  const uint32_t rate = static_cast<uint32_t>(config->sampleRate);
  if (rate == 176400) {
    // Rounded to the nearest sample: 384 codec samples become 1764.
    const uint32_t m = static_cast<uint32_t>(static_cast<float>(n) * kStep176 + 0.5f);
    for (int k = 0; k < kSynthesisPlanes; ++k) {
      const float* in = synthesisOutput + kPlaneLength * k;
      float* out = outputBlock + kPlaneLength * k;
      for (uint32_t j = 0; j < m; ++j) {
        const float p = static_cast<float>(j) / kStep176;
        const uint32_t i = static_cast<uint32_t>(p);
        const float f = p - static_cast<float>(i);
        // The last codec sample has no successor in this block, so it is held instead of reading
        // past the block's end.
        const uint32_t i1 = i + 1 == n ? i : i + 1;
        // Linear interpolation keeps the full level, while zero-stuffing by z leaves 1/z of it in
        // the base band; dividing by the step brings this path to the matching level.
        out[j] = (in[i] * (1.0f - f) + in[i1] * f) / kStep176;
      }
    }
    return m;
  }
  const uint32_t z = rate / kCodecRate;
  const uint32_t m = n * z;
  for (int k = 0; k < kSynthesisPlanes; ++k)
    ZeroStuff(synthesisOutput + kPlaneLength * k, z, 0, m, outputBlock + kPlaneLength * k);
  return m;
}

uint32_t TravoxBlockDecoder::PlaceInRings(uint64_t timestamp, uint32_t n) {
  const uint32_t rate = static_cast<uint32_t>(config->sampleRate);
  if (rate == 176400) {
    const uint32_t m = ConvertToOutputRate(n);
    WriteRings(timestamp, m);
    return m;
  }
  // A whole multiple of the codec rate: the planes go into the rings
  // zero-stuffed as they are, without the output block between (a copy of
  // five planes of some 40 kB a block, and the block's own cache lines).
  const uint32_t z = rate / kCodecRate;
  const uint32_t m = n * z;
  store->SetLastTimestamp(timestamp);
  const uint32_t length = store->RingLength();
  const uint32_t w = static_cast<uint32_t>(timestamp % length);
  // Samples that fit before the end of the ring; the remaining m - m1 go to its start. With
  // 2880000 slots and w = 2879000, a block of 1920 splits into 1000 and 920.
  const uint32_t m1 = std::min(m, length - w);
  for (int k = 0; k < kSynthesisPlanes; ++k) {
    float* ring = store->Ring(k);
    const float* in = synthesisOutput + kPlaneLength * k;
    ZeroStuff(in, z, 0, m1, ring + w);
    // Passes m1 as the start, not 0, so the sample spacing runs on across the wrap.
    ZeroStuff(in, z, m1, m, ring);
  }
  return m;
}

void TravoxBlockDecoder::WriteRings(uint64_t timestamp, uint32_t m) {
  store->SetLastTimestamp(timestamp);
  const uint32_t length = store->RingLength();
  const uint32_t w = static_cast<uint32_t>(timestamp % length);
  const uint32_t m1 = std::min(m, length - w);
  if (config->sampleRate == 176400) {
    // Join the new block to what lies before it: rings 0 to 2 ramp from the
    // last sample before the block to the block's first sample, rings 3 and
    // 4 move their own last four samples towards it.
    const uint32_t previous = (length + w - 1) % length;
    constexpr int kJoin = 4;  // floor(4.59375)
    for (int k = 0; k < kSynthesisPlanes; ++k) {
      float* ring = store->Ring(k);
      const float first = outputBlock[kPlaneLength * k];
      // Runs from the farthest sample to the nearest because rings 0 to 2 read ring[previous],
      // which is the slot that s = 1 overwrites: it must change last. The old value's weight falls
      // from 0.87 at s = 4 to 0.22 at s = 1.
      for (int s = kJoin; s >= 1; --s) {
        const uint32_t idx = (length + w - static_cast<uint32_t>(s)) % length;
        const float a = static_cast<float>(s) / kStep176;
        const float from = k < 3 ? ring[previous] : ring[idx];
        ring[idx] = from * a + first * (1.0f - a);
      }
    }
  }
  for (int k = 0; k < kSynthesisPlanes; ++k) {
    float* ring = store->Ring(k);
    const float* block = outputBlock + kPlaneLength * k;
    std::memcpy(ring + w, block, sizeof(float) * m1);
    std::memcpy(ring, block + m1, sizeof(float) * (m - m1));
  }
}

// Works on the codec-rate planes before they reach the rings, and returns the count over all five
// planes, which tells the caller whether the decoder state must be reset.
uint32_t TravoxBlockDecoder::ReplaceBadSamples(uint32_t n) {
  uint32_t replaced = 0;
  for (int k = 0; k < kSynthesisPlanes; ++k) {
    float* plane = synthesisOutput + kPlaneLength * k;
    for (uint32_t i = 0; i < n; ++i) {
      // Also true for a value that is not a number.
      if (!(std::fabs(plane[i]) <= kSampleLimit)) {
        plane[i] = 0.0f;
        ++replaced;
      }
    }
  }
  return replaced;
}

void TravoxBlockDecoder::ResetAfterBadSamples(int32_t version, uint32_t replaced, uint64_t timestamp,
                                              DecodingContext& context) {
  // The channels restart as after a reset packet whose entries hold silence:
  // zero seed samples (byte 128), no power, no step factor; the rate control
  // raises the steps again from their floors.
  uint8_t entries[2 * 18];
  for (int c = 0; c < 2; ++c) {
    std::fill(entries + 18 * c, entries + 18 * c + 16, uint8_t{128});
    entries[18 * c + 16] = 0;
    entries[18 * c + 17] = 0;
  }
  if (version == 0) {
    // The caller gets here only with a decoder of this version present, so the pointer needs no
    // check. The reset is needed because the context's histories carry over and would feed the bad
    // values into the next block.
    legacyDecoder->ResetDecoderState(entries, context);
  } else if (version == 3) {
    floatDecoder->ResetDecoderState(entries, context);
    for (AdaptivePostFilter& filter : floatDecoder->postFilters) filter = AdaptivePostFilter{};
  } else {
    doubleDecoder->ResetDecoderState(entries, context);
    for (AdaptivePostFilter& filter : doubleDecoder->postFilters) filter = AdaptivePostFilter{};
  }
  if (badSamplesReportedVersion_ != version) {
    badSamplesReportedVersion_ = version;
    LogDecoder(config, Penwick::kLogWarning,
               "Stream version {} decoded to {} samples that were not finite or beyond +-{} at packet ts {}: they are "
               "played as silence and the decoder state is reset (reported once per stream)",
               version, replaced, kSampleLimit, timestamp);
  }
}

void TravoxBlockDecoder::DecodePacket(const CodedPacket& packet, DecodingContext& context) {
  const uint64_t ts = packet.timestamp;
  const uint32_t duration = packet.duration;
  const uint32_t size = static_cast<uint32_t>(std::max(packet.size, 0));
  LogDecoder(config, Penwick::kLogTrace, "TravoxBlockDecoder: Received packet timestamped {}, duration {}, size {} bytes",
             ts, duration, size);
  if (context.errorState) {
    LogDecoder(config, Penwick::kLogWarning, "Error state active, ignoring packet timestamped {}", ts);
    return;
  }
  const uint32_t rate = static_cast<uint32_t>(config->sampleRate);
  // Codes for both main channels: 1920 samples at 192 kHz are 384 codec samples, so 768 codes. The
  // check below keeps them within the code buffers.
  const uint64_t expected = 2 * (uint64_t{duration} * kCodecRate / rate);
  if (expected > kMaxMainCodes) {
    Fail(context);
    LogDecoder(config, Penwick::kLogError, "Invalid packet data - too many samples - ts {}, sE {}", ts, expected);
    return;
  }
  if (expected == 0) {
    // Shorter than one codec-rate sample: nothing to decode, and no duration
    // to measure the bit budget against.
    Fail(context);
    LogDecoder(config, Penwick::kLogError, "Invalid packet data - too few samples - ts {}, sE {}", ts, expected);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(expected / 2);

  const uint8_t* payload = packet.payload;
  // The payload starts with a big-endian 16-bit gain, 65535 being 1.0, followed by the RDS block,
  // the main codes and the quad codes.
  const float gain =
      size >= 2 ? static_cast<float>((uint32_t{payload[0]} << 8) | payload[1]) / 65535.0f : 0.0f;
  DecodedAudioMetadata record;
  uint32_t rdsBytes = 0;
  const bool rdsRead = rdsReader.Read(payload + std::min<uint32_t>(size, 2), size >= 2 ? size - 2 : 0, rdsBytes,
                                      record.rds);
  // A successful read that used no bytes also counts as a fault, since the start of the audio
  // codes is found from this length.
  if (!rdsRead || rdsBytes == 0) {
    LogDecoder(config, Penwick::kLogError, "Invalid RDS bit, {} bytes used", rdsBytes);
    context.errorState = true;
    return;
  }
  const uint8_t* data = payload + 2 + rdsBytes;
  const uint32_t available = size - 2 - rdsBytes;

  const int32_t version = packet.version;
  const bool hasDecoder = (version == 0 && legacyDecoder) || ((version == 1 || version == 2) && doubleDecoder) ||
                          (version == 3 && floatDecoder);
  const uint64_t durationUs = BlockDurationUs(n, rate);
  if (hasDecoder) {
    // The shared parts as the packet's own stream header set them up.
    if (version == 3) floatDecoder->TakeFloors(context);
    if (version >= 1) entropyDecoder.escapeBits = context.escapeBits;
    uint32_t bytesRead = 0;
    if (!DecodeCodes(packet, data, available, n, bytesRead, context)) return;
    // Must come before synthesis, which indexes the level tables with these codes. CodesFitTables
    // only logs, so Fail adds the user message and the flag.
    if (!CodesFitTables(version, n, context, ts)) {
      Fail(context);
      return;
    }
    float energy = 0.0f;
    uint32_t energyCount = 0;
    const BlockCodes codes = {{mainCodes, mainCodes + n, quadCodes}};
    if (version == 0) {
      legacyDecoder->SynthesizeBlock(codes, synthesisOutput, n, energy, energyCount, context);
      // Follows synthesis because it needs the block's energy; the changed step factors take
      // effect from the next block. The TRP header's bytes count as spent bits too.
      UpdateLegacyBitBudget(static_cast<uint32_t>(packet.size + packet.headerLength), durationUs, energy,
                            energyCount, context);
    } else if (version == 3) {
      floatDecoder->SynthesizeBlock(codes, synthesisOutput, n, energy, energyCount, context);
      floatDecoder->UpdateRateControl(durationUs, packet.size + packet.headerLength, 2 * n, energy, energyCount,
                                      context);
    } else {
      doubleDecoder->SynthesizeBlock(codes, synthesisOutput, n, energy, energyCount, context);
      doubleDecoder->UpdateRateControl(durationUs, packet.size + packet.headerLength, 2 * n, energy, energyCount,
                                       context);
    }
    // Left-over bytes mean the block was misread. The context has already moved on by then, but
    // the flag stops its further use, and the return keeps these samples out of the rings.
    if (bytesRead != available) {
      Fail(context);
      LogDecoder(config, Penwick::kLogError, "Not enough bytes consumed. ts {}, bytesRead {}, available {}", ts,
                 bytesRead, available);
      return;
    }
    const uint32_t replaced = ReplaceBadSamples(n);
    if (replaced != 0) ResetAfterBadSamples(version, replaced, ts, context);
  } else {
    // No decoder of the packet's generation: the block is silence, never the
    // samples of an earlier block.
    if (!silenceReported_) {
      LogDecoder(config, Penwick::kLogError, "No decoder for stream version {}: packet ts {} is played as silence",
                 version, ts);
      silenceReported_ = true;
    }
    for (int k = 0; k < kSynthesisPlanes; ++k)
      std::fill(synthesisOutput + kPlaneLength * k, synthesisOutput + kPlaneLength * k + n, 0.0f);
  }

  // The rings are written without a lock, so the samples must be in place before PushMetadata,
  // under the store's mutex, makes the block visible to playout.
  const uint32_t m = PlaceInRings(ts, n);

  record.timestamp = ts;
  record.sampleCount = m;
  record.rdsGain = context.rdsGain;
  record.gain = gain;
  // Wraps at 2^32: time stamp 4294967000 with duration 1920 ends at 1624.
  record.endTimestamp = static_cast<uint32_t>(ts + duration);
  record.headerBit1 = packet.headerBit1;
  record.compact = context.compactForm;
  record.lowBand = context.lowBandForm;
  record.rdsQuadrature = context.headerFlag;
  record.arrivalTime = packet.arrivalTime;
  record.recovered = packet.recovered;
  record.headerGain = packet.headerGain;
  if (!store->PushMetadata(record))
    LogDecoder(config, Penwick::kLogCritical, "Cannot store decoded audio metadata, no space left");

  // Moves on even when the record could not be stored, but not on the error returns above. The
  // 32-bit cast keeps the value modulo 2^32.
  context.expectedTimestamp = static_cast<uint32_t>(context.expectedTimestamp + duration);
}
