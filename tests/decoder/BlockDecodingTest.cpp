// Block decoding of one packet: sample counts and durations at both output
// rates, refused packets and what they leave unchanged, the metadata record,
// the ring write across the ring's end, a full metadata heap, a packet of a
// generation without a decoder, codes beyond their level table, and the
// version-0 bit budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decoder/TravoxBlockDecoder.h"
#include "tests/decoder/LogLines.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/HuffmanTestEncoder.h"
#include "tests/support/TestAudioStore.h"

namespace {

using testsupport::ClosedLoopEncoder;
using testsupport::EncodedPacket;
using testsupport::StreamSettings;
using testsupport::TestAudioStore;

std::vector<float> Tone(uint32_t n, uint64_t from, double frequency, double amplitude) {
  std::vector<float> v(n);
  for (uint32_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * double(from + i) / 38400.0));
  return v;
}

// A stream of one generation: reset packet first, then packets that join up.
struct Stream {
  explicit Stream(int32_t version = 3, int32_t rate = 192000, uint32_t ringLength = 1u << 20,
                  uint32_t capacity = DecodedAudioStore::kMetadataCapacity)
      : messages(rate, rate == 176400 ? 1911 : 2040),
        store(ringLength, capacity),
        decoder(new TravoxBlockDecoder(messages.owner(), &store)),
        encoder(messages.owner(), rate),
        rate_(rate) {
    StreamSettings s;
    s.version = version;
    s.bitrate = 320;
    encoder.Reset(s);
  }

  EncodedPacket Next(uint32_t duration, double amplitude = 0.5) {
    const uint32_t n = static_cast<uint32_t>(uint64_t{duration} * 38400 / static_cast<uint32_t>(rate_));
    const auto left = Tone(n, sample_, 900.0, amplitude), right = Tone(n, sample_, 1300.0, 0.8 * amplitude);
    EncodedPacket p = encoder.Encode(timestamp, duration, left.data(), right.data(), nullptr);
    sample_ += n;
    timestamp += duration;
    return p;
  }

  // Hands a packet over as the receiver would.
  void Decode(const EncodedPacket& p) {
    if (p.reset) {
      context.available = false;
      context.expectedTimestamp = p.timestamp;
      decoder->ProcessStreamPacket(p.View(), context);
    } else {
      decoder->DecodePacket(p.View(), context);
    }
  }

  MessageCapture messages;
  TestAudioStore store;
  std::unique_ptr<TravoxBlockDecoder> decoder;
  ClosedLoopEncoder encoder;
  DecodingContext context;
  uint64_t timestamp = 40000;

 private:
  int32_t rate_;
  uint64_t sample_ = 0;
};

TEST(BlockDecoding, SampleCountsAndDurations) {
  EXPECT_EQ(BlockDurationUs(408, 192000), 10625u);
  EXPECT_EQ(BlockDurationUs(416, 176400), 10833u);
  const struct {
    int32_t rate;
    uint32_t duration, m;
  } cases[] = {{192000, 2040, 2040}, {192000, 1911, 1910}, {176400, 1911, 1911}, {192000, 20484, 20480},
               {176400, 18820, 18816}};
  for (const auto& c : cases) {
    Stream s(3, c.rate);
    s.Decode(s.Next(c.rate == 176400 ? 1911 : 2040));
    s.Decode(s.Next(c.duration));
    ASSERT_FALSE(s.context.errorState) << c.duration;
    ASSERT_EQ(s.store.records.size(), 2u);
    EXPECT_EQ(s.store.records[1].sampleCount, c.m) << c.duration;
  }
}

TEST(BlockDecoding, TooManyOrTooFewSamplesAreRefused) {
  const struct {
    int32_t rate;
    uint32_t duration;
    const char* line;
  } cases[] = {{192000, 20485, "Invalid packet data - too many samples - ts 42040, sE 8194"},
               {176400, 18821, "Invalid packet data - too many samples - ts 41911, sE 8194"},
               {192000, 4, "Invalid packet data - too few samples - ts 42040, sE 0"}};
  for (const auto& c : cases) {
    Stream s(3, c.rate);
    s.Decode(s.Next(c.rate == 176400 ? 1911 : 2040));
    EncodedPacket p = s.Next(2040);
    p.duration = c.duration;
    s.Decode(p);
    EXPECT_TRUE(s.context.errorState);
    EXPECT_EQ(s.store.records.size(), 1u);
    EXPECT_EQ(s.messages.UserMessages(), std::vector<std::string>{kBitstreamError});
    EXPECT_TRUE(s.messages.LevelOf(c.line, "   error")) << c.line;
  }
}

TEST(BlockDecoding, MetadataRecordCarriesThePacket) {
  Stream s(1);
  EncodedPacket first = s.Next(2040);
  first.payload[0] = 0x80;
  first.payload[1] = 0x00;
  s.Decode(first);
  EncodedPacket second = s.Next(2040);
  second.timestamp = 0xFFFFF000u;  // the end time stamp wraps at 2^32
  s.context.expectedTimestamp = second.timestamp;
  CodedPacket view = second.View();
  view.headerBit1 = true;
  view.recovered = true;
  view.headerGain = 0.25f;
  view.arrivalTime = 123456789;
  s.decoder->DecodePacket(view, s.context);
  ASSERT_EQ(s.store.records.size(), 2u);
  const DecodedAudioMetadata& a = s.store.records[0];
  EXPECT_EQ(a.timestamp, 40000u);
  EXPECT_EQ(a.gain, 32768.0f / 65535.0f);
  EXPECT_EQ(a.endTimestamp, 42040u);
  EXPECT_EQ(a.rds.bitCount, 0);
  const DecodedAudioMetadata& b = s.store.records[1];
  EXPECT_EQ(b.gain, 1.0f);
  EXPECT_EQ(b.endTimestamp, (0xFFFFF000u + 2040u) & 0xFFFFFFFFu);
  EXPECT_TRUE(b.headerBit1);
  EXPECT_TRUE(b.recovered);
  EXPECT_EQ(b.headerGain, 0.25f);
  EXPECT_EQ(b.arrivalTime, 123456789u);
  EXPECT_EQ(b.rdsGain, s.context.rdsGain);
  EXPECT_EQ(s.context.expectedTimestamp, (0xFFFFF000u + 2040u) & 0xFFFFFFFFu);
  EXPECT_EQ(s.store.lastTimestamp, 0xFFFFF000u);
}

TEST(BlockDecoding, BytesLeftOverFailAfterTheSynthesis) {
  Stream s(2);
  s.Decode(s.Next(2040));
  EncodedPacket p = s.Next(2040);
  p.payload.push_back(0);
  const double gainBefore = s.context.doubleCoding[0].gain;
  const uint32_t fillBefore = s.context.doubleHistory[0].fill;
  std::vector<float> ringBefore = s.store.Read(0, p.timestamp, 2040);
  s.Decode(p);
  EXPECT_TRUE(s.context.errorState);
  EXPECT_EQ(s.context.doubleHistory[0].fill, fillBefore + 408);  // synthesised
  EXPECT_NE(s.context.doubleCoding[0].gain, gainBefore);           // step adaptation ran
  EXPECT_EQ(s.store.Read(0, p.timestamp, 2040), ringBefore);       // nothing written
  EXPECT_EQ(s.store.records.size(), 1u);
  EXPECT_EQ(s.context.expectedTimestamp, p.timestamp);
  // Later packets of the segment are ignored with a warning.
  s.Decode(s.Next(2040));
  EXPECT_EQ(s.store.records.size(), 1u);
  EXPECT_TRUE(s.messages.LevelOf("Not enough bytes consumed. ts 42040", "   error"));
  EXPECT_TRUE(s.messages.LevelOf("Error state active, ignoring packet timestamped 44080", " warning"));
}

TEST(BlockDecoding, UnreadableRdsBlockFailsWithoutAMessageOfItsOwn) {
  Stream s(3);
  s.Decode(s.Next(2040));
  EncodedPacket p = s.Next(2040);
  p.payload.resize(2);
  s.Decode(p);
  EXPECT_TRUE(s.context.errorState);
  EXPECT_TRUE(s.messages.LevelOf("Invalid RDS bit, 0 bytes used", "   error"));
  // Only the RDS reader's own user message.
  EXPECT_EQ(s.messages.UserMessages().size(), 1u);
}

TEST(BlockDecoding, AFullMetadataHeapLosesOnlyTheRecord) {
  Stream s(3, 192000, 1u << 20, 0);
  const EncodedPacket p = s.Next(2040);
  s.Decode(p);
  EXPECT_FALSE(s.context.errorState);
  EXPECT_TRUE(s.store.records.empty());
  EXPECT_EQ(s.context.expectedTimestamp, p.timestamp + 2040);
  const std::vector<float> ring = s.store.Read(0, p.timestamp, 2040);
  EXPECT_TRUE(std::any_of(ring.begin(), ring.end(), [](float v) { return v != 0.0f; }));
  EXPECT_TRUE(s.messages.LevelOf("Cannot store decoded audio metadata, no space left", "critical"));
}

TEST(BlockDecoding, ABlockAtTheRingsEndContinuesAtItsStart) {
  constexpr uint32_t kLength = 10000;
  Stream s(3, 192000, kLength);
  s.timestamp = 3 * kLength - 1000;  // position 9000: 1000 samples, then 1040 from 0
  const EncodedPacket p = s.Next(2040);
  s.Decode(p);
  ASSERT_EQ(s.store.records.size(), 1u);
  const std::vector<float> ring = s.store.Read(0, 0, kLength);
  // Zero stuffing: every fifth output sample carries a decoded one; the
  // block's sample 1000 (decoded sample 200) lands at position 0.
  EXPECT_NE(ring[0], 0.0f);
  EXPECT_EQ(ring[1], 0.0f);
  EXPECT_NE(ring[9000 + 5], 0.0f);
  EXPECT_EQ(ring[2040], 0.0f);  // nothing past the block's end
}

// A decoded block goes into the rings as its conversion to the output rate
// and the rings' write put it there: every sample of every ring, across the
// rings' end, and nothing after the block touched.
TEST(BlockDecoding, TheRingsHoldTheConvertedBlockAcrossTheirEnd) {
  constexpr uint32_t kLength = 10000;
  constexpr float kUntouched = 3.0f;
  for (const int32_t rate : {192000, 176400}) {
    SCOPED_TRACE(rate);
    const uint32_t duration = rate == 176400 ? 1911 : 2040;
    const uint32_t n = duration * 38400 / static_cast<uint32_t>(rate);
    Stream s(3, rate, kLength);
    for (int k = 0; k < kDecodedChannels; ++k) std::fill(s.store.Ring(k), s.store.Ring(k) + kLength, kUntouched);
    // The reset packet just before position 9000, then a block of which 1000
    // samples lie at the rings' end and the rest from position 0 on.
    s.timestamp = 3 * kLength - 1000 - duration;
    s.Decode(s.Next(duration));
    TestAudioStore converted(kLength);
    for (int k = 0; k < kDecodedChannels; ++k)
      std::copy(s.store.Ring(k), s.store.Ring(k) + kLength, converted.Ring(k));
    const EncodedPacket p = s.Next(duration);
    s.Decode(p);
    ASSERT_EQ(s.store.records.size(), 2u);
    EXPECT_EQ(s.store.lastTimestamp, p.timestamp);
    // The same block through the output block and the rings' write.
    std::unique_ptr<TravoxBlockDecoder> reference(new TravoxBlockDecoder(s.messages.owner(), &converted));
    std::copy(std::begin(s.decoder->synthesisOutput), std::end(s.decoder->synthesisOutput),
              reference->synthesisOutput);
    reference->WriteRings(p.timestamp, reference->ConvertToOutputRate(n));
    for (int k = 0; k < kDecodedChannels; ++k) {
      for (uint32_t i = 0; i < kLength; ++i) ASSERT_EQ(s.store.Ring(k)[i], converted.Ring(k)[i]) << k << " " << i;
      EXPECT_EQ(s.store.Ring(k)[duration - 1000], kUntouched) << k;
      EXPECT_NE(s.store.Ring(k)[0], kUntouched) << k;
    }
  }
}

TEST(BlockDecoding, APacketOfAGenerationWithoutDecoderIsSilence) {
  Stream s(3);
  s.Decode(s.Next(2040));
  for (int k = 0; k < 2; ++k) {
    EncodedPacket p = s.Next(2040);
    p.version = 1;  // no version-1 decoder in this block decoder
    s.Decode(p);
    EXPECT_FALSE(s.context.errorState);
    const std::vector<float> ring = s.store.Read(0, p.timestamp, 2040);
    EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(s.context.expectedTimestamp, p.timestamp + 2040);
  }
  EXPECT_EQ(s.store.records.size(), 3u);
  EXPECT_EQ(CountOf(s.messages.Lines(), "No decoder for stream version 1"), 1);
}

TEST(BlockDecoding, CodesBeyondTheirLevelTableEndTheBlock) {
  // The quad channel always uses the 32-level table; an escape can carry any
  // magnitude, here 40. A packet without quad segment gets one appended.
  Stream t(3);
  StreamSettings settings;
  settings.version = 3;
  settings.bitrate = 320;
  settings.noQuad = true;
  t.encoder.Reset(settings);
  std::vector<float> silence(408, 0.0f);
  t.Decode(t.encoder.Encode(t.timestamp, 2040, silence.data(), silence.data()));
  EncodedPacket bad = t.encoder.Encode(t.timestamp + 2040, 2040, silence.data(), silence.data());
  testsupport::BlockSpec spec;
  spec.streamVersion = 3;
  spec.histogram = {1};
  spec.escapeCount = 1;
  spec.rateParam = static_cast<int32_t>(t.context.bitrate);
  spec.escapeBits = t.decoder->entropyDecoder.escapeBits;
  std::vector<testsupport::Token> tokens(408, testsupport::Token::Value(0));
  tokens[7] = testsupport::Token::Escape(40);
  const std::vector<uint8_t> quad = testsupport::WriteBlock(spec, tokens);
  ASSERT_FALSE(quad.empty());
  bad.noQuad = false;
  bad.payload.insert(bad.payload.end(), quad.begin(), quad.end());
  t.decoder->DecodePacket(bad.View(), t.context);
  EXPECT_TRUE(t.context.errorState);
  EXPECT_EQ(t.store.records.size(), 1u);
  EXPECT_TRUE(t.messages.LevelOf("Code 40 beyond the level table of channel 2", "   error"));
}

TEST(LegacyBitBudget, StepFactorsFollowTheFill) {
  DecodingContext c;
  c.bitrate = 320;
  c.doubleCoding[0].gain = 1.0;
  c.doubleCoding[1].gain = 2.0;
  // 500 bytes against 10625 us x 320 kbit/s = 3400 bits: F = 4600.
  UpdateLegacyBitBudget(500, 10625, 1.0f, 816, c);
  EXPECT_EQ(c.bitReservoir, 600);
  const double g = (4600.0 / 3400.0 - 1.0) * 2.0;
  EXPECT_EQ(c.doubleCoding[0].gain, 0.5 * 1.0 + 0.5 * (1.0 + g));
  EXPECT_EQ(c.doubleCoding[1].gain, 0.5 * 2.0 + 0.5 * (2.0 + g));
  // Below the allowance and not silent: down by h / 2, never below 0.
  c.bitReservoir = -3200;  // the floor is -10 x 320
  const double before = c.doubleCoding[1].gain;
  UpdateLegacyBitBudget(100, 10625, 1.0f, 816, c);
  EXPECT_EQ(c.bitReservoir, -3200);
  const uint32_t fill = std::max<uint32_t>(800 - 800, 600);
  const double h = 1.0 - double(fill) / 3400.0;
  EXPECT_EQ(c.doubleCoding[1].gain, 0.5 * before + 0.5 * (before - h));
  c.doubleCoding[0].gain = 0.1;
  UpdateLegacyBitBudget(100, 10625, 1.0f, 816, c);
  EXPECT_EQ(c.doubleCoding[0].gain, 0.0);
  // A silent block below the allowance leaves them alone.
  const double kept = c.doubleCoding[1].gain;
  UpdateLegacyBitBudget(100, 10625, 0.0f, 816, c);
  EXPECT_EQ(c.doubleCoding[1].gain, kept);
  // A packet far beyond a tiny allowance cannot drive them without bound.
  for (int i = 0; i < 10; ++i) UpdateLegacyBitBudget(2048, 26, 1.0f, 2, c);
  EXPECT_EQ(c.doubleCoding[0].gain, 1024.0);
}

}  // namespace

namespace {

// The stream a broken or hostile encoder may send: every code asks for the
// largest level (the test encoder aims at +-3e38), so without a guard the
// steps and samples of versions 1 to 3 grow until they are not finite, and
// version 0 reaches tens of millions.
TEST(BlockDecoding, SamplesLeavingTheDecoderAreFiniteAndInRange) {
  for (int32_t version : {0, 1, 2, 3}) {
    Stream s(version);
    std::vector<uint64_t> positions;
    for (int i = 0; i < 12; ++i) {
      const EncodedPacket p = s.Next(2040, 3e38);
      ASSERT_FALSE(p.payload.empty());
      s.Decode(p);
      positions.push_back(p.timestamp);
    }
    ASSERT_FALSE(s.context.errorState);
    ASSERT_EQ(s.store.records.size(), 12u);
    int bad = 0;
    for (int k = 0; k < kDecodedChannels; ++k)
      for (uint64_t at : positions)
        for (float v : s.store.Read(k, at, 2040)) bad += !(std::fabs(v) <= TravoxBlockDecoder::kSampleLimit);
    EXPECT_EQ(bad, 0) << "version " << version;
    // Nothing out of range stays in the decoder's loop state either.
    for (int c = 0; c < 3; ++c) {
      const bool current = version == 3;
      const double power = current ? s.context.coding[c].power : s.context.doubleCoding[c].power;
      const double gain = current ? s.context.coding[c].gain : s.context.doubleCoding[c].gain;
      EXPECT_TRUE(std::isfinite(power) && std::isfinite(gain)) << "version " << version << " channel " << c;
      for (int i = 0; i < 320; ++i) {
        const double x = current ? s.context.history[c].samples[i] : s.context.doubleHistory[c].samples[i];
        ASSERT_LE(std::fabs(x), TravoxBlockDecoder::kSampleLimit) << "version " << version << " channel " << c;
      }
    }
    int lines = 0;
    for (const std::string& line : s.messages.Lines())
      lines += line.find("samples that were not finite or beyond +-65536") != std::string::npos;
    EXPECT_EQ(lines, 1) << "version " << version;
  }
}

}  // namespace
