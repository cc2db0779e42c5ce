// Stream-header handling and the decoder objects it chooses: decoder choice
// and reuse, gains, the bitrate rules and their messages, the resets of each
// generation from the header's channel entries, the legacy level tables,
// and what the decoder objects hold after construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/TravoxBlockDecoder.h"
#include "decoder/synthesis/TaperTable.h"
#include "tests/decoder/LogLines.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/TestAudioStore.h"

namespace {

using testsupport::ClosedLoopEncoder;
using testsupport::EncodedPacket;
using testsupport::StreamSettings;
using testsupport::TestAudioStore;

// A block decoder with its store, fed with reset packets from the test
// encoder (whose header can then be changed before it is handed over).
struct Receiver {
  // Members are built in this order and destroyed in reverse. The capture comes first because the
  // decoder and encoder initialisers call messages.owner(), and it outlives both of them.
  MessageCapture messages;
  TestAudioStore store{1u << 16};
  std::unique_ptr<TravoxBlockDecoder> decoder{new TravoxBlockDecoder(messages.owner(), &store)};
  ClosedLoopEncoder encoder{messages.owner(), 192000};
  // Each context sits behind its own pointer, so the references Reset returns stay valid when a
  // later reset makes this vector grow.
  std::vector<std::unique_ptr<DecodingContext>> contexts;
  uint64_t timestamp = 5000;
  std::vector<float> silence = std::vector<float>(408, 0.0f);

  // Encodes a reset packet with these settings; `patch` may change the
  // header before the block decoder sees it.
  template <typename Patch>
  DecodingContext& Reset(const StreamSettings& settings, Patch patch) {
    encoder.Reset(settings);
    EncodedPacket packet = encoder.Encode(timestamp, 2040, silence.data(), silence.data(), silence.data());
    // The patch runs after encoding, so it changes header bytes alone. The encoder goes on with
    // the settings it was given, and those may differ from what the receiver reads.
    patch(packet.streamHeader);
    contexts.push_back(std::make_unique<DecodingContext>());
    DecodingContext& c = *contexts.back();
    c.available = false;
    // The context expects exactly this packet's timestamp. It is new for every reset, so an error
    // state from one packet cannot spill into the next; what carries over lives in the decoder,
    // the store and the shared config.
    c.expectedTimestamp = timestamp;
    decoder->ProcessStreamPacket(packet.View(), c);
    timestamp += 2040;
    return c;
  }
  DecodingContext& Reset(const StreamSettings& settings) {
    return Reset(settings, [](std::vector<uint8_t>&) {});
  }
};

StreamSettings Version(int32_t version, uint32_t bitrate) {
  StreamSettings s;
  s.version = version;
  s.bitrate = bitrate;
  return s;
}

TEST(StreamHeader, BitrateRulesAndTheirMessages) {
  Receiver r;
  TravoxInstanceConfig* config = r.messages.owner();
  EXPECT_EQ(config->streamBitrate.load(), 0u);
  // The first header gives the bitrate without a message.
  DecodingContext& first = r.Reset(Version(1, 448));
  EXPECT_EQ(config->streamBitrate.load(), 448u);
  EXPECT_FALSE(first.errorState);
  // A header bitrate of 0 keeps the last one in force.
  DecodingContext& zero = r.Reset(Version(1, 448), [](std::vector<uint8_t>& h) { h[2] = h[3] = 0; });
  EXPECT_EQ(config->streamBitrate.load(), 448u);
  EXPECT_FALSE(zero.errorState);
  // The context receives the rate in force, 448, and not the 0 that stood in the header.
  EXPECT_EQ(zero.bitrate, 448u);
  // A change is reported once to the user and once in the log.
  r.Reset(Version(1, 320));
  EXPECT_EQ(config->streamBitrate.load(), 320u);
  // Caps: 576 up to version 2, 1000 for version 3.
  r.Reset(Version(1, 576), [](std::vector<uint8_t>& h) { h[2] = 800 >> 8, h[3] = 800 & 255; });
  // Header bytes 2 and 3 hold the bitrate with the high byte first, so 800 is written as 3 and 32
  // and then cut to 576. The encoder itself is set to 576, so its own settings stay within the
  // cap.
  EXPECT_EQ(config->streamBitrate.load(), 576u);
  r.Reset(Version(3, 1000), [](std::vector<uint8_t>& h) { h[2] = 1200 >> 8, h[3] = 1200 & 255; });
  EXPECT_EQ(config->streamBitrate.load(), 1000u);
  r.Reset(Version(3, 800));
  EXPECT_EQ(config->streamBitrate.load(), 800u);
  EXPECT_EQ(config->streamVersion.load(), 3);

  const std::vector<std::string> user = r.messages.UserMessages();
  // Six resets give four messages: the first header and the zero header add none. The texts quote
  // the rate after the cap, so a header of 800 is reported as 576 and one of 1200 as 1000.
  const std::vector<std::string> expected = {"0/0 Stream changed bitrate from 448 to 320",
                                             "0/0 Stream changed bitrate from 320 to 576",
                                             "0/0 Stream changed bitrate from 576 to 1000",
                                             "0/0 Stream changed bitrate from 1000 to 800"};
  EXPECT_EQ(user, expected);
  const auto lines = r.messages.Lines();
  EXPECT_EQ(CountOf(lines, "Stream changed bitrate from 448 to 320"), 1);
  // Level names are right-aligned to eight characters, so the leading spaces belong to the
  // expected string: four before info, three before error, one before warning, none before
  // critical.
  EXPECT_TRUE(r.messages.LevelOf("Stream changed bitrate from 448 to 320", "    info"));
  EXPECT_EQ(CountOf(lines, "Bitstream error"), 0);
}

TEST(StreamHeader, UnknownBitrateStopsTheSegmentAfterTheDecoderIsReady) {
  Receiver r;
  StreamSettings s = Version(3, 320);
  s.pilotByte = 255;
  s.rdsByte = 255;
  // The same zero bitrate that is harmless in a running stream is fatal here, because this
  // receiver is new and has no earlier rate to fall back on.
  DecodingContext& c = r.Reset(s, [](std::vector<uint8_t>& h) { h[2] = h[3] = 0; });
  TravoxInstanceConfig* config = r.messages.owner();
  EXPECT_TRUE(c.errorState);
  EXPECT_TRUE(r.store.records.empty());  // the packet was not decoded
  // Choosing and resetting the decoder, and publishing version and gains, come before the bitrate
  // is judged. The checks below therefore find all of these done although the segment ends in an
  // error.
  ASSERT_NE(r.decoder->floatDecoder, nullptr);
  EXPECT_EQ(c.history[0].fill, 12u);  // reset, and nothing decoded since
  EXPECT_EQ(config->streamVersion.load(), 3);
  EXPECT_EQ(config->streamPilotGain.load(), 0.18f);
  EXPECT_EQ(config->streamRdsGain.load(), 0.09f);
  EXPECT_EQ(c.pilotGain, 0.18f);
  EXPECT_EQ(c.rdsGain, 0.09f);
  // The user sees just the general bitstream error, while the precise reason goes to the log.
  EXPECT_EQ(r.messages.UserMessages(), std::vector<std::string>{kBitstreamError});
  EXPECT_TRUE(r.messages.LevelOf("Unknown decoder bitrate - cannot decode!", "   error"));
}

TEST(StreamHeader, OneDecoderAtATimeReusedWithinItsGeneration) {
  Receiver r;
  r.Reset(Version(1, 320));
  // This raw pointer serves as an identity to compare and is not dereferenced. It dangles once the
  // switch to version 3 releases the decoder.
  const Decoder<double, 0>* first = r.decoder->doubleDecoder.get();
  ASSERT_NE(first, nullptr);
  r.Reset(Version(2, 320));
  EXPECT_EQ(r.decoder->doubleDecoder.get(), first);  // versions 1 and 2 share it
  r.Reset(Version(3, 320));
  // A change of generation releases the old decoder as well as creating the new one, so at most
  // one of the three pointers is set after a reset.
  EXPECT_EQ(r.decoder->doubleDecoder, nullptr);
  ASSERT_NE(r.decoder->floatDecoder, nullptr);
  r.Reset(Version(0, 320));
  EXPECT_EQ(r.decoder->floatDecoder, nullptr);
  ASSERT_NE(r.decoder->legacyDecoder, nullptr);
  const LegacyDecoder* legacy = r.decoder->legacyDecoder.get();
  r.Reset(Version(0, 320));
  EXPECT_EQ(r.decoder->legacyDecoder.get(), legacy);
  // Three decoders were made for the block decoder (and three for the
  // encoder's mirror), two of each with a worker (the version-3 decoder has
  // none): no second worker for a generation that stays. The workers of the
  // decoders still alive log their start in their own time.
  EXPECT_TRUE(r.messages.WaitForLines("Starting decoder worker thread", 4));
  const auto lines = r.messages.Lines();
  EXPECT_EQ(CountOf(lines, "Starting decoder worker thread"), 4);
  EXPECT_EQ(CountOf(lines, "Reset called on non-accepting decoder"), 0);
}

TEST(StreamHeader, GainsAndFlagsArePublished) {
  // A gain is its header byte divided by 255, times a full scale of 0.18 for the pilot and 0.09
  // for RDS. Byte 128 gives about 0.0904 and byte 64 about 0.0226. The expected values are float
  // expressions because the checks compare exactly.
  const struct {
    uint8_t pilot, rds;
    float pilotGain, rdsGain;
  } cases[] = {{255, 255, 0.18f, 0.09f}, {0, 0, 0.0f, 0.0f}, {128, 64, 128.0f / 255.0f * 0.18f, 64.0f / 255.0f * 0.09f}};
  for (const auto& g : cases) {
    Receiver r;
    StreamSettings s = Version(3, 320);
    s.pilotByte = g.pilot;
    s.rdsByte = g.rds;
    s.compact = true;
    s.singleChannel = true;
    // The top bit of header byte 4 arrives as headerFlag. Using OR keeps the other bits of that
    // byte as the encoder wrote them.
    DecodingContext& c = r.Reset(s, [](std::vector<uint8_t>& h) { h[4] |= 0x80; });
    EXPECT_EQ(c.pilotGain, g.pilotGain);
    EXPECT_EQ(c.rdsGain, g.rdsGain);
    EXPECT_TRUE(c.headerFlag);
    EXPECT_TRUE(r.messages.owner()->streamCompact.load());
    EXPECT_TRUE(r.messages.owner()->streamSingleChannel.load());
    EXPECT_EQ(r.store.records.back().rdsGain, g.rdsGain);
  }
}

TEST(StreamHeader, ANonAcceptingContextIsReportedAndItsPacketIgnored) {
  Receiver r;
  StreamSettings s = Version(3, 320);
  r.encoder.Reset(s);
  const EncodedPacket packet = r.encoder.Encode(100, 2040, r.silence.data(), r.silence.data(), r.silence.data());
  // Receiver::Reset always hands over a new context and gives no chance to alter it first, so this
  // test encodes and submits the packet by hand.
  DecodingContext c;
  c.available = false;
  c.expectedTimestamp = 100;
  // With the error already set, the header is still acted on: the decoder is chosen and the
  // history seeded, with a critical log line. The audio is then skipped with a warning, so no
  // record is stored and the expected timestamp stays at 100.
  c.errorState = true;
  r.decoder->ProcessStreamPacket(packet.View(), c);
  ASSERT_NE(r.decoder->floatDecoder, nullptr);  // chosen and reset all the same
  EXPECT_EQ(c.history[0].fill, 12u);
  EXPECT_EQ(c.expectedTimestamp, 100u);
  EXPECT_TRUE(r.store.records.empty());
  EXPECT_TRUE(r.messages.LevelOf("Reset called on non-accepting decoder", "critical"));
  EXPECT_TRUE(r.messages.LevelOf("Error state active, ignoring packet timestamped 100", " warning"));
}

// --- Resets from the header's channel entries -------------------------------------

std::vector<uint8_t> Entries(uint8_t seed0, uint8_t seed1, uint8_t power, uint8_t step) {
  // Two channel entries of 18 bytes: seed samples from byte 0, power at 16 and step at 17, then
  // the same again from byte 18. A seed byte b stands for (b - 128) / 128, so the filler 128 is
  // silence, 0 is -1 and 255 is 0.9921875.
  std::vector<uint8_t> e(36, 128);
  e[0] = seed0;
  e[1] = seed1;
  e[18] = 255;
  e[16] = e[34] = power;
  e[17] = e[35] = step;
  return e;
}

TEST(DecoderReset, VersionsOneAndTwoSeedSixteenSamplesAndTheLevels) {
  MessageCapture messages;
  auto decoder = Decoder<double, 0>::Create(messages.owner());
  DecodingContext c;
  // The reservoir, the samples and one predictor coefficient get odd values first, so that the
  // checks below can tell a real reset from a state that was clean anyway.
  c.bitReservoir = 99;
  for (double& v : c.doubleHistory[0].samples) v = 5.0;
  decoder->historyPredictors[0].coefficients[3][2] = 1.0;
  decoder->ResetDecoderState(Entries(0, 255, 255, 255).data(), c);
  EXPECT_EQ(c.doubleHistory[0].samples[0], -1.0);
  EXPECT_EQ(c.doubleHistory[0].samples[1], 0.9921875);
  EXPECT_EQ(c.doubleHistory[0].samples[2], 0.0);
  EXPECT_EQ(c.doubleHistory[1].samples[0], 0.9921875);
  EXPECT_EQ(c.doubleHistory[0].samples[16], 0.0);   // cleared up to 127
  EXPECT_EQ(c.doubleHistory[0].samples[128], 5.0);  // beyond the ring: untouched
  EXPECT_EQ(c.doubleHistory[0].pos, 16u);
  EXPECT_EQ(c.doubleHistory[0].fill, 16u);
  // The header has entries for two channels; the third history has none and starts with a position
  // and fill of 6 here, against 4 in version 3.
  EXPECT_EQ(c.doubleHistory[2].pos, 6u);
  EXPECT_EQ(c.doubleHistory[2].fill, 6u);
  // Byte 255 means full scale, which differs between generations: power 1 and gain 2 here and in
  // version 3, but 0.05 and 64 in the legacy decoder.
  EXPECT_EQ(c.doubleCoding[0].power, 1.0);
  EXPECT_EQ(c.doubleCoding[0].gain, 2.0);
  EXPECT_EQ(c.bitReservoir, 0);
  EXPECT_EQ(decoder->historyPredictors[0].coefficients[3][2], 0.0);
  // The second reset uses the same context, which shows that levels are replaced by the header's
  // values: zero bytes bring 1.0 and 2.0 down to 0.
  decoder->ResetDecoderState(Entries(0, 255, 0, 0).data(), c);
  EXPECT_EQ(c.doubleCoding[1].power, 0.0);
  EXPECT_EQ(c.doubleCoding[1].gain, 0.0);
}

TEST(DecoderReset, VersionThreeSeedsTwelveSamplesAndKeepsItsPostFilters) {
  MessageCapture messages;
  auto decoder = Decoder<float, 4>::Create(messages.owner());
  DecodingContext c;
  std::vector<uint8_t> entries = Entries(0, 255, 255, 255);
  // The last two of the twelve seeds also become the prediction memory. Byte 11 is 192, so
  // lastPrediction is (192 - 128) / 128 = 0.5; byte 10 is 64, so priorPrediction is -0.5.
  entries[11] = 192;
  entries[10] = 64;
  decoder->postFilters[0].highEnvelope = 0.25f;
  decoder->ResetDecoderState(entries.data(), c);
  const ChannelHistory& h = c.history[0];
  EXPECT_EQ(h.samples[0], -1.0f);
  EXPECT_EQ(h.samples[1], 0.9921875f);
  EXPECT_EQ(h.samples[11], 0.5f);
  EXPECT_EQ(h.lastPrediction, 0.5f);
  EXPECT_EQ(h.priorPrediction, -0.5f);
  EXPECT_EQ(h.pos, 12u);
  EXPECT_EQ(h.fill, 12u);
  EXPECT_EQ(h.sumsStale, 0);
  EXPECT_EQ(c.history[2].pos, 4u);
  EXPECT_EQ(c.history[2].fill, 4u);
  EXPECT_EQ(c.coding[0].power, 1.0f);
  EXPECT_EQ(c.coding[0].gain, 2.0f);
  // The envelope planted before the reset survives it. Code that needs cleared post filters cannot
  // rely on this call.
  EXPECT_EQ(decoder->postFilters[0].highEnvelope, 0.25f);
  // Bytes 12 to 15 of an entry have no effect; equal entries give equal state.
  DecodingContext other;
  std::vector<uint8_t> changed = entries;
  for (int k = 12; k < 16; ++k) changed[k] = changed[18 + k] = static_cast<uint8_t>(k);
  decoder->ResetDecoderState(changed.data(), other);
  for (int ch = 0; ch < 3; ++ch) {
    // The whole sample array is compared byte for byte, not just the seeds. That works because
    // both contexts were new and had exactly one reset.
    EXPECT_EQ(0, std::memcmp(c.history[ch].samples, other.history[ch].samples, sizeof(c.history[ch].samples)));
    EXPECT_EQ(c.coding[ch].gain, other.coding[ch].gain);
  }
}

TEST(DecoderReset, LegacySeedsAndLevels) {
  MessageCapture messages;
  auto decoder = LegacyDecoder::Create(messages.owner());
  DecodingContext c;
  decoder->ResetDecoderState(Entries(0, 255, 255, 255).data(), c);
  EXPECT_EQ(c.doubleHistory[0].samples[0], -1.0);
  EXPECT_EQ(c.doubleHistory[0].samples[1], 0.9921875);
  // The seeds are written from index 0 as in the newer versions, but the position stays at 0 where
  // those move it past the seeds.
  EXPECT_EQ(c.doubleHistory[0].pos, 0u);
  EXPECT_EQ(c.doubleCoding[0].power, 0.05);
  EXPECT_EQ(c.doubleCoding[0].gain, 64.0);
  const auto lines = messages.Lines();
  EXPECT_EQ(CountOf(lines, "1 rR 0, qS 0"), 2);
  EXPECT_EQ(CountOf(lines, "2 rR 0.05, qS 64"), 2);
}

TEST(LegacyLevels, TablesPerBitrateBand) {
  const struct {
    uint32_t bitrate;
    // In these rows r doubles at 96 and again at every further 64 kbit/s, up to 256 at 544; the
    // pairs 95/96 and 543/544 pin both sides of an edge. escapeBits is the smallest width that can
    // index all entries: 18 need 5 bits, and 512 just fit in 9.
    int32_t r, entries, escapeBits;
  } bands[] = {{64, 1, 18, 5},     {95, 1, 18, 5},     {96, 2, 28, 5},     {160, 4, 48, 6},
               {224, 8, 85, 7},    {288, 16, 154, 8},  {352, 32, 280, 9},  {416, 64, 512, 9},
               {480, 128, 930, 10}, {543, 128, 930, 10}, {544, 256, 1679, 11}, {576, 256, 1679, 11}};
  MessageCapture messages;
  auto decoder = LegacyDecoder::Create(messages.owner());
  for (const auto& b : bands) {
    const int32_t r = LegacyEntropyDecoder::TurnoverPointForBitrate(b.bitrate);
    EXPECT_EQ(r, b.r) << b.bitrate;
    DecodingContext c;
    EXPECT_EQ(decoder->SetLevels(r, c), b.escapeBits) << b.bitrate;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(c.doubleCoding[ch].levelCount, b.entries) << b.bitrate;
    // 0, 1, ..., r, then each level (1 + 1/r) times the one before.
    const double* levels = decoder->localQuantizer.levels;
    for (int k = 0; k <= b.r; ++k) EXPECT_EQ(levels[k], k);
    EXPECT_NEAR(levels[b.r + 1] / levels[b.r], 1.0 + 1.0 / b.r, 1e-12);
    EXPECT_LE(levels[b.entries - 1], 65536.0);
    // Together with the check above, this fixes the table length: the last level fits under 65536
    // and one more step would pass it. For r = 2 there are 0, 1, 2 and 25 further steps, 28
    // entries, ending near 50502; the next would be about 75753.
    EXPECT_GT(levels[b.entries - 1] * (1.0 + 1.0 / b.r), 65536.0);
    // SetLevels must fill the local quantizer and the shared ones alike, or indices would map to
    // different levels depending on which table is used.
    EXPECT_EQ(0, std::memcmp(levels, decoder->quantizers[0]->levels, sizeof(double) * b.entries));
  }
  // At r = 1 the table doubles: 0, 1, 2, 4, ... 65536.
  double levels[4096];
  ASSERT_EQ(FillLegacyLevels(levels, 1), 18);
  for (int k = 1; k < 18; ++k) EXPECT_EQ(levels[k], double(1 << (k - 1)));
  // No turnover point, no table (the fill would not end).
  EXPECT_EQ(FillLegacyLevels(levels, 0), -1);
  EXPECT_EQ(FillLegacyLevels(levels, -2147483647), -1);
}

TEST(StreamHeader, LegacyStreamBelow64KbitIsRefused) {
  Receiver r;
  // The encoder runs at 64, the lowest rate in the legacy table test, and just the header is
  // lowered to 40. The refusal therefore comes from the receiving side, and its log line quotes
  // 40.
  DecodingContext& c = r.Reset(Version(0, 64), [](std::vector<uint8_t>& h) { h[2] = 0, h[3] = 40; });
  EXPECT_TRUE(c.errorState);
  EXPECT_TRUE(r.store.records.empty());
  EXPECT_EQ(r.messages.UserMessages(), std::vector<std::string>{kBitstreamError});
  EXPECT_TRUE(r.messages.LevelOf("Unsupported bitrate 40 kbit/s for a version 0 stream", "   error"));
}

// --- Decoder objects after construction ----------------------------------------------

template <typename D>
void ExpectFreshCodec(const D& d) {
  for (const auto& p : d.historyPredictors) {
    for (auto v : p.work) EXPECT_EQ(v, 0);
    for (const auto& row : p.coefficients)
      for (auto v : row) EXPECT_EQ(v, 0);
    EXPECT_EQ(p.clampLimit, 1.5);
    EXPECT_EQ(p.seedScale, 128);
    // The reference table is in double precision. The cast rounds its entry to the codec's own
    // sample type, without which the exact comparison could fail for the float decoder.
    EXPECT_EQ(p.taperRows[16][1], static_cast<decltype(p.clampLimit)>(kDoubleTaperTable[16][1]));
  }
  EXPECT_EQ(d.shortPredictor.limit, 1.5);
  for (const auto& f : d.postFilters) {
    EXPECT_EQ(f.previousInput, 0.0f);
    EXPECT_EQ(f.highPassOutput, 0.0);
    EXPECT_EQ(f.ringPosition, 0);
  }
  ASSERT_TRUE(d.HasQuantizers());
}

TEST(DecoderObjects, StartCleared) {
  MessageCapture messages;
  // The temporary returned by Create lives until the end of the full expression, so the decoder is
  // still there while the helper reads it.
  ExpectFreshCodec(*Decoder<float, 4>::Create(messages.owner()));
  ExpectFreshCodec(*Decoder<double, 0>::Create(messages.owner()));
  auto legacy = LegacyDecoder::Create(messages.owner());
  ASSERT_TRUE(legacy->HasQuantizers());
  const LegacyQuantizer<1>* quantizers[] = {legacy->quantizers[0].get(), legacy->quantizers[1].get(),
                                             &legacy->localQuantizer};
  for (const LegacyQuantizer<1>* q : quantizers) {
    EXPECT_EQ(q->owner, messages.owner());
    EXPECT_EQ(q->newWeight, 0.1);
    EXPECT_EQ(q->oldWeight, 0.9);
    // The step floor is exactly 2^-15, so comparing for equality is sound.
    EXPECT_EQ(q->stepFloor, 3.0517578125e-05);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(legacy.get()) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(legacy->quantizers[0]->levels) % 64, 0u);
}

}  // namespace
