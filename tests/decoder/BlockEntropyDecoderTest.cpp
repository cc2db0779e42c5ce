#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/entropy/BlockEntropyDecoder.h"
#include "tests/decoder/EntropyTestSupport.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/HuffmanTestEncoder.h"

namespace {

using testsupport::BlockSpec;
using testsupport::Token;

struct Fixture {
  std::unique_ptr<BlockEntropyDecoder> decoder = std::make_unique<BlockEntropyDecoder>(nullptr);

  // Codes of the tree built from a histogram, keyed by symbol.
  testsupport::CodeTable Build(const std::vector<uint32_t>& histogram, uint32_t escapeCount, int32_t rateParam) {
    std::fill(std::begin(decoder->histogram), std::end(decoder->histogram), 0u);
    for (size_t i = 0; i < histogram.size(); ++i) decoder->histogram[i] = histogram[i];
    decoder->escapeCount = escapeCount;
    testsupport::CodeTable codes;
    if (decoder->BuildTree(static_cast<uint32_t>(histogram.size()), rateParam) == nullptr) return codes;
    for (int32_t v = -255; v <= 256; ++v) {
      const SymbolCode& c = decoder->codeTable[v + 255];
      if (c.length > 0) codes[v] = CodeString(c);
    }
    return codes;
  }

  // Decodes from a buffer of exactly the block's size.
  std::vector<int32_t> Decode(const std::vector<uint8_t>& block, uint32_t expected, uint32_t& used,
                              int32_t rateParam = 0, uint32_t version = 3, uint32_t* count = nullptr) {
    const auto data = ExactCopy(block);
    std::vector<int32_t> out(expected + 1, 12345);
    const uint32_t n = decoder->DecodeSamples(data.get(), static_cast<uint32_t>(block.size()), expected, out.data(),
                                              used, rateParam, version);
    if (count) *count = n;
    EXPECT_EQ(out[expected], 12345) << "wrote past the expected count";
    out.resize(n);
    return out;
  }
};

TEST(BlockTree, SmallHistogramsGiveKnownCodes) {
  Fixture f;
  const testsupport::CodeTable first = f.Build({3, 2, 1}, 0, 0);
  EXPECT_EQ(first, (testsupport::CodeTable{
                       {0, "1"}, {-1, "00"}, {1, "011"}, {-2, "0100"}, {256, "01010"}, {2, "01011"}}));
  EXPECT_EQ(f.decoder->nodeCount, 11);

  const testsupport::CodeTable second = f.Build({4, 3, 2, 2, 1}, 0, 0);
  EXPECT_EQ(second, (testsupport::CodeTable{{0, "0"},         {1, "100"},       {-1, "101"},      {2, "1100"},
                                            {-2, "1101"},     {3, "11110"},     {-3, "11111"},    {4, "111001"},
                                            {-4, "111010"},   {5, "1110001"},   {-5, "1110110"},  {6, "11101110"},
                                            {-6, "11101111"}, {-7, "11100000"}, {256, "111000010"}, {7, "111000011"}}));

  const testsupport::CodeTable third = f.Build({4, 3, 2, 2, 1}, 2, 0);
  EXPECT_EQ(third, (testsupport::CodeTable{{0, "11"},         {1, "010"},        {-1, "011"},      {2, "1010"},
                                           {-2, "1011"},      {255, "1000"},     {-255, "1001"},   {3, "0010"},
                                           {-3, "0011"},      {4, "00001"},      {-4, "00010"},    {5, "000001"},
                                           {-5, "000110"},    {6, "0001110"},    {-6, "0001111"},  {-7, "0000000"},
                                           {256, "00000010"}, {7, "00000011"}}));
}

TEST(BlockTree, EdgeShapes) {
  Fixture f;
  // Nothing but the zero run: a one-leaf tree with the code 0.
  EXPECT_EQ(f.Build({0}, 0, 0), (testsupport::CodeTable{{256, "0"}}));
  EXPECT_EQ(f.decoder->nodeCount, 1);
  // An empty bin 0: magnitude 0 has no leaf.
  EXPECT_EQ(f.Build({0, 2}, 0, 0).count(0), 0u);
  // Escape count 1 weighs 512 per escape, as the encoder's tree says.
  EXPECT_EQ(f.Build({3, 1}, 1, 0), testsupport::BlockCodes({3, 1}, 1, 0));
  // 319 and below keep three unit bins (bins 3 and 4 cover 3..4 and 5..7);
  // 320 adds a fourth (bins 3 and 4 cover 3 and 4..5).
  const std::vector<uint32_t> h = {5, 4, 3, 2, 1};
  EXPECT_EQ(f.Build(h, 0, -5).count(7), 1u);
  EXPECT_EQ(f.Build(h, 0, 319), f.Build(h, 0, 0));
  EXPECT_EQ(f.Build(h, 0, 320).count(7), 0u);
  EXPECT_EQ(f.Build(h, 0, 320).count(5), 1u);
  EXPECT_EQ(f.Build(h, 0, 320), testsupport::BlockCodes(h, 0, 320));
  // Bins covering more than 254 magnitudes stop at 254.
  const testsupport::CodeTable wide = f.Build(std::vector<uint32_t>(256, 1), 1, 16383);
  EXPECT_EQ(wide.count(254), 1u);
  EXPECT_EQ(wide.count(-254), 1u);
  EXPECT_EQ(wide.count(255), 1u);  // the escape, not a magnitude
  EXPECT_EQ(wide.size(), 2u * 254 + 1 + 2 + 1);
}

// The decoder's trees against the test encoder's own construction over
// random histograms, escape counts and rates (unit-bin counts up to 253).
TEST(BlockTree, MatchesIndependentConstruction) {
  Fixture f;
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const uint32_t bins = 1 + rng() % (round % 4 == 0 ? 256 : 24);
    std::vector<uint32_t> h(bins);
    for (auto& v : h) v = (rng() % 3 == 0) ? 0 : rng() % 16;
    const uint32_t escapes = rng() % 4 == 0 ? 0 : rng() % 16;
    const int32_t rate = static_cast<int32_t>(rng() % 17000) - 200;
    ASSERT_EQ(f.Build(h, escapes, rate), testsupport::BlockCodes(h, escapes, rate)) << "round " << round;
  }
}

TEST(BlockEntropy, SymbolLayerExample) {
  // 3, +11, 0, a run of thirteen zeros, -2, 0: the symbol sequence of the
  // format description's example, on a tree that has all of these symbols.
  Fixture f;
  const BlockSpec spec{3, {4, 3, 2, 3}, 2, 0, 4};
  const std::vector<Token> tokens = {Token::Value(3), Token::Escape(11), Token::Value(0),
                                     Token::Run(2),   Token::Escape(-2), Token::Value(0)};
  size_t bits = 0;
  const auto block = testsupport::WriteBlock(spec, tokens, &bits);
  ASSERT_FALSE(block.empty());
  uint32_t used = 0;
  f.decoder->escapeBits = 4;
  std::vector<int32_t> expected = {3, 11, 0};
  expected.insert(expected.end(), 13, 0);
  expected.push_back(-2);
  expected.push_back(0);
  EXPECT_EQ(f.Decode(block, 18, used), expected);
  EXPECT_EQ(used, (bits + 7) / 8);
}

TEST(BlockEntropy, SymbolWalkOnHandBuiltTree) {
  // 0 -> 0, 256 -> 10, 3 -> 111, 255 -> 1100, -255 -> 1101; E = 4.
  Fixture f;
  BlockEntropyDecoder& d = *f.decoder;
  DecodingTreeNode* n = d.nodes;
  auto leaf = [](DecodingTreeNode& node, int32_t v) {
    node = DecodingTreeNode{};
    node.value = v;
    node.isLeaf = 1;
  };
  leaf(n[1], 0);
  leaf(n[3], 256);
  leaf(n[5], 3);
  leaf(n[7], 255);
  leaf(n[8], -255);
  n[0] = {{&n[1], &n[2]}, 0, {}, 0};
  n[2] = {{&n[3], &n[4]}, 0, {}, 0};
  n[4] = {{&n[6], &n[5]}, 0, {}, 0};
  n[6] = {{&n[7], &n[8]}, 0, {}, 0};
  d.escapeBits = 4;
  // 111 1100 1011 0 10 | 110 | 1101 0010 0
  testsupport::BitWriter w;
  w.PutCode("11111001011010110110100100");
  const auto bytes = w.Bytes();
  d.bytePos = d.bitPos = 0;
  uint32_t consumed = 0;
  const uint32_t budget = 8 * static_cast<uint32_t>(bytes.size());
  std::vector<std::pair<int32_t, bool>> got;
  for (int i = 0; i < 4; ++i) {
    int32_t v = 0;
    bool run = false;
    ASSERT_TRUE(d.DecodeSymbol(bytes.data(), budget, consumed, v, run, &n[0]));
    got.emplace_back(v, run);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, bool>>{{3, false}, {11, false}, {0, false}, {256, true}}));
  EXPECT_EQ(consumed, 3u + 8 + 1 + 2);
}

// Random blocks of every version through the test encoder and back.
TEST(BlockEntropy, RoundTrips) {
  Fixture f;
  std::mt19937 rng(11);
  for (int round = 0; round < 150; ++round) {
    BlockSpec spec;
    spec.streamVersion = 1 + rng() % 3;
    const uint32_t maxEntry = spec.streamVersion < 3 ? 7 : 15;
    spec.histogram.resize(1 + rng() % 40);
    for (auto& v : spec.histogram) v = rng() % (maxEntry + 1);
    spec.histogram[0] = 1 + rng() % maxEntry;  // zeros are coded directly
    spec.escapeCount = 1 + rng() % maxEntry;
    spec.rateParam = static_cast<int32_t>(rng() % 2000);
    spec.escapeBits = rng() % 13;
    const testsupport::CodeTable codes = testsupport::BlockCodes(spec.histogram, spec.escapeCount, spec.rateParam);

    std::vector<int32_t> direct;
    for (const auto& [symbol, code] : codes)
      if (symbol >= -254 && symbol <= 254) direct.push_back(symbol);
    if (direct.empty()) direct.push_back(0);  // coded through an escape
    std::vector<int32_t> samples;
    const uint32_t count = 1 + rng() % 1500;
    const int32_t escapeLimit = spec.escapeBits ? (1 << spec.escapeBits) - 1 : 0;
    while (samples.size() < count) {
      switch (rng() % 4) {
        case 0:
          samples.insert(samples.end(), 1 + rng() % 60, 0);
          break;
        case 1:
          samples.push_back(static_cast<int32_t>(rng() % (escapeLimit + 1)) * (rng() % 2 ? 1 : -1));
          break;
        default:  // a value with a leaf of its own
          samples.push_back(direct[rng() % direct.size()]);
      }
    }
    samples.resize(count);
    std::vector<Token> tokens;
    ASSERT_TRUE(testsupport::BlockTokens(codes, spec.escapeBits, samples, tokens));
    size_t bits = 0;
    auto block = testsupport::WriteBlock(spec, tokens, &bits);
    ASSERT_FALSE(block.empty());
    // A block holds at least N + 2 bytes; what follows the codes is not read.
    if (block.size() < spec.histogram.size() + 2) block.resize(spec.histogram.size() + 2, 0xA5);
    uint32_t used = 0;
    f.decoder->escapeBits = spec.escapeBits;
    const auto decoded = f.Decode(block, count, used, spec.rateParam, spec.streamVersion);
    if (decoded != samples) {
      size_t at = 0;
      while (at < decoded.size() && at < samples.size() && decoded[at] == samples[at]) ++at;
      FAIL() << "round " << round << ": " << decoded.size() << " of " << samples.size() << " samples, first difference at "
             << at << " (" << (at < decoded.size() ? decoded[at] : -999) << " for "
             << (at < samples.size() ? samples[at] : -999) << ")";
    }
    EXPECT_EQ(used, (bits + 7) / 8);
  }
}

TEST(BlockEntropy, HistogramAndTreeRefusals) {
  Fixture f;
  MessageCapture messages;
  f.decoder->owner = messages.owner();
  uint32_t used = 99, count = 99;
  f.Decode({}, 4, used, 0, 3, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(used, 0u);
  // 256 entries: the block needs byte 0 + 3 = 258 bytes.
  std::vector<uint8_t> block(257, 0);
  block[0] = 255;
  f.Decode(block, 4, used, 0, 3, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(used, 0u);
  block.push_back(0);  // 258 bytes: accepted, the single zero-run leaf decodes
  f.Decode(block, 5, used, 0, 3, &count);
  EXPECT_EQ(count, 5u);
  const auto lines = messages.Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"Failed to read histogram, discarding data block",
                                             "Failed to read histogram, discarding data block"}));
  EXPECT_EQ(messages.UserMessages(), (std::vector<std::string>{kBitstreamError, kBitstreamError}));
  EXPECT_TRUE(messages.LevelOf("Failed to read histogram", "   error"));
}

TEST(BlockEntropy, EntryWidthFollowsTheVersion) {
  Fixture f;
  const std::vector<int32_t> samples = {1, -1, 0, 2, -2, 1, 1, 0};
  std::vector<Token> tokens;
  for (int32_t v : samples) tokens.push_back(Token::Value(v));
  for (uint32_t version : {1u, 2u, 3u}) {
    const BlockSpec spec{version, {3, 2, 1}, 0, 0, 0};
    const auto block = testsupport::WriteBlock(spec, tokens);
    uint32_t used = 0;
    EXPECT_EQ(f.Decode(block, 8, used, 0, version), samples);
    // The same bytes read with the other entry width give other samples.
    const uint32_t other = version == 3 ? 2 : 3;
    EXPECT_NE(f.Decode(block, 8, used, 0, other), samples);
  }
}

TEST(BlockEntropy, RunsEscapesAndBudgetEnds) {
  Fixture f;
  const std::vector<uint32_t> h = {3, 2, 1};
  struct Case {
    const char* what;
    uint32_t escapeBits;
    std::vector<Token> tokens;
    int extraZeroBytes;
    uint32_t expected;
    std::vector<int32_t> samples;
  } cases[] = {
      {"run cut at the expected count", 3, {Token::Value(1), Token::Run(3)}, 0, 10,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"escape with no raw bits", 0, {Token::Escape(0), Token::Escape(0, true), Token::Value(2)}, 0, 3, {0, 0, 2}},
      {"escape with raw bits", 5, {Token::Escape(31), Token::Escape(-17)}, 0, 2, {31, -17}},
  };
  for (const Case& c : cases) {
    const auto block = testsupport::WriteBlock(BlockSpec{3, h, 1, 0, c.escapeBits}, c.tokens);
    f.decoder->escapeBits = c.escapeBits;
    uint32_t used = 0;
    EXPECT_EQ(f.Decode(block, c.expected, used), c.samples) << c.what;
  }
}

TEST(BlockEntropy, RunWhoseCountReachesTheBudget) {
  // The one-leaf tree (every bit is the zero-run symbol), then one bits to
  // the end of the block: the run is applied with the seven ones read.
  Fixture f;
  testsupport::BitWriter w;
  w.Put(0, 8);  // one bin
  w.Put(0, 4);  // h[0] = 0
  w.Put(0, 4);  // escape count 0
  w.PutCode("01111111");
  MessageCapture messages;
  f.decoder->owner = messages.owner();
  uint32_t used = 0, count = 0;
  const auto out = f.Decode(w.Bytes(), 200, used, 0, 3, &count);
  EXPECT_EQ(count, 144u);  // F(12)
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(messages.Lines(),
            (std::vector<std::string>{"Expected 200 samples, but decoded 144 [used 3 bytes of 3 available]"}));
  EXPECT_EQ(messages.UserMessages(), (std::vector<std::string>{kBitstreamError}));
}

TEST(BlockEntropy, MalformedBlocksStopAtTheirEnd) {
  Fixture f;
  const BlockSpec spec{3, {3, 2, 1}, 1, 0, 6};
  const testsupport::CodeTable codes = testsupport::BlockCodes(spec.histogram, 1, 0);
  const std::vector<Token> tokens = {Token::Value(1), Token::Value(0), Token::Value(-2), Token::Escape(40)};
  size_t bits = 0;
  const auto full = testsupport::WriteBlock(spec, tokens, &bits);
  f.decoder->escapeBits = 6;
  uint32_t used = 0, count = 0;

  // Cut inside the escape's raw bits: the escape is refused without reading
  // past the block; no mismatch message follows.
  {
    MessageCapture messages;
    f.decoder->owner = messages.owner();
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>((bits - 3) / 8));
    ASSERT_LT(8 * cut.size(), bits - 2);
    f.Decode(cut, 4, used, 0, 3, &count);
    EXPECT_LT(count, 4u);
    EXPECT_EQ(messages.Lines(), std::vector<std::string>{"Undecipherable code encountered"});
    EXPECT_TRUE(messages.UserMessages().empty());
  }
  // Every shorter cut either decodes fewer samples or is refused; never a
  // read past the bytes given (the buffer is exactly as long).
  f.decoder->owner = nullptr;
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    f.Decode(cut, 4, used, 0, 3, &count);
    EXPECT_LT(count, 4u);
  }
}

TEST(BlockEntropy, CodeCutOffByTheBudget) {
  // The tree of {3, 2, 1}: 0 is 1, -1 is 00, -2 is 0100. A block ending
  // after 010 has a code cut off by its end.
  Fixture f;
  testsupport::BitWriter w;
  w.Put(2, 8);
  for (uint32_t v : {3u, 2u, 1u, 0u}) w.Put(v, 4);
  w.PutCode("1111111111100010");  // eleven zeros, -1, then 010
  ASSERT_EQ(w.BitCount(), 40u);
  MessageCapture messages;
  f.decoder->owner = messages.owner();
  uint32_t used = 7, count = 0;
  const auto out = f.Decode(w.Bytes(), 20, used, 0, 3, &count);
  std::vector<int32_t> expected(11, 0);
  expected.push_back(-1);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(messages.Lines(), std::vector<std::string>{"Undecipherable code encountered"});
}

TEST(BlockEntropy, BytesUsedCountsAPartLastByte) {
  Fixture f;
  const BlockSpec spec{3, {3, 2, 1}, 0, 0, 0};
  std::vector<Token> tokens(40, Token::Value(0));
  tokens.push_back(Token::Value(1));
  size_t bits = 0;
  auto block = testsupport::WriteBlock(spec, tokens, &bits);
  ASSERT_NE(bits % 8, 0u);
  block.resize(block.size() + 5, 0xFF);  // what follows is not read
  uint32_t used = 0;
  const auto out = f.Decode(block, 41, used);
  EXPECT_EQ(out.size(), 41u);
  EXPECT_EQ(used, (bits + 7) / 8);
}

TEST(BlockEntropy, NothingExpectedWritesNothing) {
  Fixture f;
  const auto block = testsupport::WriteBlock(BlockSpec{3, {3}, 0, 0, 0}, {Token::Value(0)});
  uint32_t used = 0, count = 9;
  f.Decode(block, 0, used, 0, 3, &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace

// The counting sort of the tree candidates against a stable comparison sort:
// weights spanning both bytes, many ties (kept in their order), and the
// refusal of a weight of 2^16.
TEST(SortByWeight, MatchesAStableSortAndRefusesWideWeights) {
  std::mt19937 rng(3);
  for (const uint32_t n : {0u, 1u, 2u, 37u, 515u}) {
    std::vector<SortedListEntry> entries(n), scratch(n);
    for (uint32_t i = 0; i < n; ++i) entries[i] = SortedListEntry{static_cast<uint32_t>(rng() % 3 == 0 ? 1u : rng() % 40000u), nullptr, i};
    std::vector<SortedListEntry> expected = entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const SortedListEntry& a, const SortedListEntry& b) { return a.weight < b.weight; });
    ASSERT_TRUE(SortByWeight(entries.data(), n, scratch.data()));
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(entries[i].weight, expected[i].weight) << i;
      EXPECT_EQ(entries[i].order, expected[i].order) << i;
    }
  }
  std::vector<SortedListEntry> wide = {{5, nullptr, 0}, {65536, nullptr, 1}, {2, nullptr, 2}};
  std::vector<SortedListEntry> scratch(3);
  EXPECT_FALSE(SortByWeight(wide.data(), 3, scratch.data()));
  EXPECT_EQ(wide[0].weight, 5u);  // nothing moved
  EXPECT_EQ(wide[2].weight, 2u);
}
