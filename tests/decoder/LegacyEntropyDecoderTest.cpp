/*
 * Checks the legacy entropy decoder from the code tree a block's histogram yields up to whole
 * blocks of samples. The tree tests call ReadHistogram and compare the resulting codes with
 * written-out tables or with codes built separately by the test encoder; the sample tests decode
 * hand-made bytes or encoder-written blocks. The fixture owns one decoder, and SetStream has to
 * accept a turnover point T and an escape width before a histogram can be read. Each decoding call
 * reads the histogram at the front of its block, so one decoder serves many blocks, and the byte
 * count it reports tells the caller where the next block starts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/entropy/LegacyEntropyDecoder.h"
#include "tests/decoder/EntropyTestSupport.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/HuffmanTestEncoder.h"

namespace {

using testsupport::LegacyBlockSpec;
using testsupport::Token;

// One decoder and the stream settings it starts with. Its owner is null by default; a test that
// checks messages must point decoder->owner at a MessageCapture before it decodes.
struct Fixture {
  std::unique_ptr<LegacyEntropyDecoder> decoder = std::make_unique<LegacyEntropyDecoder>(nullptr);

  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and gtest does
  // not allow that in a constructor.
  explicit Fixture(int32_t t = 1, uint32_t e = 3) { EXPECT_TRUE(decoder->SetStream(t, e)); }

  // Rebuilds a value-to-code map from the decoder's table for the current T. Values run from
  // -(T+1) to T+1, where the two outermost stand for the negative and positive escape; codeOffset
  // shifts them to table indices. Entries of length 0 carry no code and are left out, so a missing
  // leaf shows up as a smaller map.
  testsupport::CodeTable Codes() const {
    testsupport::CodeTable codes;
    const int32_t t = decoder->turnoverPoint;
    for (int32_t v = -(t + 1); v <= t + 1; ++v) {
      const SymbolCode& c = decoder->codeTable[v + decoder->codeOffset];
      if (c.length > 0) codes[v] = CodeString(c);
    }
    return codes;
  }

  // Decodes from a buffer of exactly the block's size.
  std::vector<int32_t> Decode(const std::vector<uint8_t>& block, uint32_t expected, uint32_t& used, bool quad,
                              uint32_t* count = nullptr) {
    const auto data = ExactCopy(block);
    // One slot more than expected, filled with a marker: a decoder that writes a sample too many
    // changes out[expected].
    std::vector<int32_t> out(expected + 1, 12345);
    const uint32_t size = static_cast<uint32_t>(block.size());
    const uint32_t n = quad ? decoder->DecodeQuadSamples(data.get(), size, expected, out.data(), used)
                            : decoder->DecodeSamples(data.get(), size, expected, out.data(), used);
    if (count) *count = n;
    EXPECT_EQ(out[expected], 12345) << "wrote past the expected count";
    // Cut to the returned count, so that comparisons see only decoded samples and a short block
    // also fails on its length.
    out.resize(n);
    return out;
  }
};

// A header is four bits of N - 1 followed by N four-bit entries. 0x13 0x10 gives N = 2 and h = {3,
// 1}, which takes 12 bits, so codes start at byte 1, bit 4. With T = 1 there are five leaves (0,
// +-1, +-2) and 2 * 5 - 1 = 9 nodes.
TEST(LegacyTree, SmallHistogramsGiveKnownCodes) {
  Fixture f(1, 3);
  const uint8_t first[] = {0x13, 0x10};
  ASSERT_TRUE(f.decoder->ReadHistogram(first, 2));
  EXPECT_EQ(f.Codes(), (testsupport::CodeTable{{0, "1"}, {-1, "00"}, {1, "011"}, {2, "0100"}, {-2, "0101"}}));
  EXPECT_EQ(f.decoder->bytePos, 1u);
  EXPECT_EQ(f.decoder->bitPos, 4u);
  EXPECT_EQ(f.decoder->nodeCount, 9u);

  // Zero entries do not drop their leaves: with h = {0, 0} all five values still get a code, and
  // the expected table pins how ties are resolved.
  const uint8_t zeros[] = {0x10, 0x00};
  ASSERT_TRUE(f.decoder->ReadHistogram(zeros, 2));
  EXPECT_EQ(f.Codes(), (testsupport::CodeTable{{0, "00"}, {1, "01"}, {-1, "10"}, {2, "110"}, {-2, "111"}}));
}

TEST(LegacyTree, SizesAndLimits) {
  // N = 1: only h[0]; codes start at byte 1, bit 0; leaves +-1..+-T,
  // escapes and 0.
  Fixture f(4, 0);
  const uint8_t one[] = {0x05};
  ASSERT_TRUE(f.decoder->ReadHistogram(one, 1));
  EXPECT_EQ(f.decoder->bytePos, 1u);
  EXPECT_EQ(f.decoder->bitPos, 0u);
  EXPECT_EQ(f.Codes().size(), 2u * 4 + 3);
  EXPECT_EQ(f.Codes(), testsupport::LegacyCodes(4, {5}));

  // A histogram that reaches past its own bytes is refused before it is read.
  const uint8_t cut[] = {0xF0, 0, 0, 0, 0, 0, 0, 0};  // 16 entries need 9 bytes
  EXPECT_FALSE(f.decoder->ReadHistogram(cut, sizeof cut));
  // A refusal also leaves no root, so the tree of the previous histogram cannot be used by
  // mistake.
  EXPECT_EQ(f.decoder->root, nullptr);

  // The largest tree of a stream (T = 256 at 544..576 kbit/s) fits.
  ASSERT_TRUE(f.decoder->SetStream(256, 9));
  const uint8_t h[] = {0x21, 0x23};
  ASSERT_TRUE(f.decoder->ReadHistogram(h, 2));
  EXPECT_EQ(f.decoder->nodeCount, 2u * (2 * 256 + 3) - 1);
  EXPECT_EQ(f.Codes(), testsupport::LegacyCodes(256, {1, 2, 3}));

  // A stream without a usable T refuses every block.
  EXPECT_FALSE(f.decoder->SetStream(-1, 5));
  // The same bytes were accepted just above; only the refused SetStream makes the difference.
  EXPECT_FALSE(f.decoder->ReadHistogram(h, 2));
  EXPECT_FALSE(f.decoder->SetStream(257, 5));
  EXPECT_FALSE(f.decoder->SetStream(4, 33));
}

// Both ends of most bitrate bands are listed, since an off-by-one in a comparison shows only
// there. T doubles from band to band, from 1 at 64 to 256 at 544, and is -1 below 64 and above
// 576.
TEST(LegacyTree, TurnoverPointFromBitrate) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, -1},    {63, -1},   {64, 1},    {95, 1},    {96, 2},
                                                {159, 2},   {160, 4},   {223, 4},   {224, 8},   {479, 64},
                                                {480, 128}, {543, 128}, {544, 256}, {576, 256}, {577, -1}};
  for (const auto& [bitrate, t] : cases) EXPECT_EQ(LegacyEntropyDecoder::TurnoverPointForBitrate(bitrate), t) << bitrate;
}

TEST(LegacyTree, MatchesIndependentConstruction) {
  std::mt19937 rng(3);
  Fixture f;
  for (int round = 0; round < 300; ++round) {
    const int32_t t = 1 << (rng() % 9);
    // N must fit its four-bit field and may not exceed T + 1, or the histogram would be refused. T
    // = 1 therefore allows one or two entries, and T = 16 or more allows all sixteen.
    const uint32_t n = 1 + rng() % std::min<uint32_t>(16, static_cast<uint32_t>(t) + 1);
    std::vector<uint32_t> h(n);
    testsupport::BitWriter w;
    w.Put(n - 1, 4);
    for (auto& v : h) {
      // Extra zeros make equal weights frequent, where the order of merging decides the codes.
      v = rng() % 3 == 0 ? 0 : rng() % 16;
      w.Put(v, 4);
    }
    ASSERT_TRUE(f.decoder->SetStream(t, 8));
    const auto bytes = w.Bytes();
    ASSERT_TRUE(f.decoder->ReadHistogram(bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_EQ(f.Codes(), testsupport::LegacyCodes(t, h)) << "round " << round;
  }
}

TEST(LegacyEntropy, KnownBitStreamsDecodeToTheirSamples) {
  Fixture f(1, 3);
  uint32_t used = 0;
  // After the 12 header bits the stream reads 1, 00, 011, 0100 101, 0101 010. The first three are
  // 0, -1 and 1; 0100 is the positive escape with three raw bits, 5, and 0101 the negative one
  // with 2. That is 32 bits in all, hence 4 bytes used.
  EXPECT_EQ(f.Decode({0x13, 0x18, 0xD2, 0xAA}, 5, used, false), (std::vector<int32_t>{0, -1, 1, 5, -2}));
  EXPECT_EQ(used, 4u);
  // In quad blocks a zero is followed by a run prefix. The bits 1 110 011 1 0 00 give a zero with
  // two more, then 1, a zero with none added, and -1: 23 bits, rounded up to 3 bytes.
  EXPECT_EQ(f.Decode({0x13, 0x1E, 0x70}, 6, used, true), (std::vector<int32_t>{0, 0, 0, 1, 0, -1}));
  EXPECT_EQ(used, 3u);
  // Stopping after the first run leaves 12 + 4 bits read, so only two of the three bytes are
  // reported as used.
  EXPECT_EQ(f.Decode({0x13, 0x1E, 0x70}, 3, used, true), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(used, 2u);
}

TEST(LegacyEntropy, HistogramPastTheTurnoverPoint) {
  // T = 1, N = 3: the leaves +-2 are made, then the histogram is refused.
  Fixture f(1, 3);
  MessageCapture messages;
  f.decoder->owner = messages.owner();
  // Nonzero start values show that the decoder itself writes the zeros on a refused block.
  uint32_t used = 9, count = 9;
  f.Decode({0x21, 0x11, 0xFF}, 4, used, false, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(messages.Lines(), (std::vector<std::string>{"Histogram size exceeded turnover point",
                                                        "Failed to read histogram, discarding data block"}));
  EXPECT_EQ(messages.UserMessages(), (std::vector<std::string>{kBitstreamError, kBitstreamError}));
}

// Blocks that run out before the expected count. Samples decoded before the cut are kept. A cut
// code or escape logs a line without a user message, and the used count is then 0 for plain
// samples but the whole block for quad ones; a block that ends between codes reports its shortfall
// to the user as well.
TEST(LegacyEntropy, BudgetEnds) {
  // A small tree: 0 = 1, -1 = 00, +1 = 011, escapes 0100/0101.
  Fixture f(1, 3);
  struct Case {
    const char* what;
    bool quad;
    std::vector<uint8_t> block;
    uint32_t expected;
    std::vector<int32_t> samples;
    uint32_t used;
    std::vector<std::string> lines;
    size_t userMessages;
  } cases[] = {
      {"histogram ends at the budget", false, {0x03}, 3, {}, 1,
       {"Expected 3 samples, but decoded 0 [used 1 bytes of 1 available]"}, 1},
      // 1 1 1 011 1 1 1 1 and a cut 01
      {"code cut by the budget", false, {0x13, 0x1E, 0xFD}, 9, {0, 0, 0, 1, 0, 0, 0, 0}, 0,
       {"Undecipherable code encountered"}, 0},
      // 1 0 | 1 0 | 1 0 | 011 and a cut 010
      {"quad code cut by the budget", true, {0x13, 0x1A, 0x9A}, 9, {0, 0, 0, 1}, 3,
       {"Undecipherable code encountered"}, 0},
      // 1 00 011 0100 and two of the escape's three raw bits
      {"escape cut off", false, {0x13, 0x18, 0xD2}, 9, {0, -1, 1}, 0, {"Undecipherable code encountered"}, 0},
      {"last code ends on the budget", false, {0x13, 0x1F, 0xFF}, 20, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3,
       {"Expected 20 samples, but decoded 12 [used 3 bytes of 3 available]"}, 1},
      // 1, then eleven ones: the prefix ends at the budget with k = 11
      {"budget ends inside a zero-run prefix", true, {0x13, 0x1F, 0xFF}, 2000, std::vector<int32_t>(1025, 0), 3,
       {"Expected 2000 samples, but decoded 1025 [used 3 bytes of 3 available]"}, 1},
  };
  MessageCapture messages;
  f.decoder->owner = messages.owner();
  // One capture spans all cases, so the expected lines are collected in case order and compared
  // once at the end.
  std::vector<std::string> lines;
  size_t userMessages = 0;
  for (const Case& c : cases) {
    uint32_t used = 77;
    EXPECT_EQ(f.Decode(c.block, c.expected, used, c.quad), c.samples) << c.what;
    EXPECT_EQ(used, c.used) << c.what;
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    userMessages += c.userMessages;
  }
  EXPECT_EQ(messages.Lines(), lines);
  EXPECT_EQ(messages.UserMessages().size(), userMessages);
}

// A prefix of k ones and a closing 0 adds 2^(k-1) zeros to the one already decoded, and k = 0 adds
// none. ZeroPrefix(4) would add eight, but with five samples expected only four of them are
// stored.
TEST(LegacyEntropy, QuadZeroRuns) {
  Fixture f(1, 3);
  const LegacyBlockSpec spec{1, 3, {3, 1}};
  struct Case {
    const char* what;
    std::vector<Token> tokens;
    uint32_t expected;
    std::vector<int32_t> samples;
  } cases[] = {
      {"last zero has no prefix", {Token::Value(1), Token::Value(0)}, 2, {1, 0}},
      {"prefix 0 adds nothing", {Token::Value(0), Token::ZeroPrefix(0), Token::Value(-1)}, 2, {0, -1}},
      {"run cut at the expected count", {Token::Value(0), Token::ZeroPrefix(4)}, 5, {0, 0, 0, 0, 0}},
      {"escaped zero takes a prefix", {Token::Escape(0), Token::ZeroPrefix(2), Token::Value(1)}, 4, {0, 0, 0, 1}},
      {"negative escaped zero too", {Token::Escape(0, true), Token::ZeroPrefix(1), Token::Escape(7)}, 3, {0, 0, 7}},
  };
  for (const Case& c : cases) {
    size_t bits = 0;
    const auto block = testsupport::WriteLegacyBlock(spec, c.tokens, &bits);
    uint32_t used = 0;
    EXPECT_EQ(f.Decode(block, c.expected, used, true), c.samples) << c.what;
    EXPECT_EQ(used, (bits + 7) / 8) << c.what;
  }

  // One zero and a prefix of ten ones: 512 zeros cut at the 512th sample,
  // all twelve sample bits counted.
  const auto block = testsupport::WriteLegacyBlock(spec, {Token::Value(0), Token::ZeroPrefix(10)});
  ASSERT_EQ(block.size(), 3u);
  uint32_t used = 0;
  EXPECT_EQ(f.Decode(block, 512, used, true), std::vector<int32_t>(512, 0));
  EXPECT_EQ(used, 3u);
}

// Two blocks with different histograms lie back to back. The first call's used count is rounded up
// to whole bytes, which is where the second block's own header begins; a wrong count would make
// the second call read its histogram from the wrong place.
TEST(LegacyEntropy, SeparateChannelsContinueBehindTheFirst) {
  Fixture f(2, 4);
  const LegacyBlockSpec spec{2, 4, {2, 1, 1}};
  const auto first = testsupport::WriteLegacyBlock(spec, {Token::Value(1), Token::Value(-2), Token::Escape(9)});
  const auto second = testsupport::WriteLegacyBlock({2, 4, {1}}, {Token::Value(2), Token::Value(0), Token::Value(0)});
  std::vector<uint8_t> block = first;
  block.insert(block.end(), second.begin(), second.end());
  std::vector<int32_t> out(6);
  uint32_t used = 0;
  ASSERT_EQ(f.decoder->DecodeSamples(block.data(), static_cast<uint32_t>(block.size()), 3, out.data(), used), 3u);
  EXPECT_EQ(used, first.size());
  uint32_t used2 = 0;
  ASSERT_EQ(f.decoder->DecodeSamples(block.data() + used, static_cast<uint32_t>(block.size() - used), 3, out.data() + 3,
                                     used2),
            3u);
  EXPECT_EQ(out, (std::vector<int32_t>{1, -2, 9, 2, 0, 0}));
  EXPECT_EQ(used + used2, block.size());
}

TEST(LegacyEntropy, RoundTrips) {
  std::mt19937 rng(5);
  Fixture f;
  for (int round = 0; round < 200; ++round) {
    LegacyBlockSpec spec;
    spec.turnoverPoint = 1 << (rng() % 9);
    spec.escapeBits = rng() % 17;
    const uint32_t n = 1 + rng() % std::min<uint32_t>(16, static_cast<uint32_t>(spec.turnoverPoint) + 1);
    spec.histogram.resize(n);
    for (auto& v : spec.histogram) v = rng() % 16;
    const bool quad = rng() % 2;
    const int32_t t = spec.turnoverPoint;
    // The largest magnitude the raw escape bits can hold: 7 for three bits, and 0 for none, in
    // which case this branch produces only zeros.
    const int64_t escapeLimit = (int64_t{1} << spec.escapeBits) - 1;
    std::vector<int32_t> samples(1 + rng() % 1500);
    for (auto& v : samples) {
      switch (rng() % 5) {
        case 0:
          v = 0;
          break;
        case 1:
          v = static_cast<int32_t>(rng() % (escapeLimit + 1)) * (rng() % 2 ? 1 : -1);
          break;
        default:
          // Values from -T to T, which have codes of their own and need no escape.
          v = static_cast<int32_t>(rng() % (2 * t + 1)) - t;
      }
    }
    const testsupport::CodeTable codes = testsupport::LegacyCodes(t, spec.histogram);
    std::vector<Token> tokens;
    ASSERT_TRUE(testsupport::LegacyTokens(codes, t, spec.escapeBits, samples, quad, tokens));
    size_t bits = 0;
    const auto block = testsupport::WriteLegacyBlock(spec, tokens, &bits);
    ASSERT_TRUE(f.decoder->SetStream(t, spec.escapeBits));
    uint32_t used = 0;
    const auto decoded = f.Decode(block, static_cast<uint32_t>(samples.size()), used, quad);
    ASSERT_EQ(decoded, samples) << "round " << round;
    // The writer's exact bit count, header included, rounded up to bytes: padding in the last byte
    // counts as used.
    EXPECT_EQ(used, (bits + 7) / 8);
  }
}

}  // namespace
