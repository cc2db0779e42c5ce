/*
 * Turns sample sequences into coded blocks for tests. The tree builders merge weighted leaves
 * pairwise, and the resulting tree is flattened into a table of '0'/'1' strings. A segment writer
 * counts magnitudes into a histogram, builds codes from it to choose tokens, then hands the spec
 * to a block writer, which builds the codes again. Both builds must see the same histogram, escape
 * count and rate value, or the tokens would no longer match the tree that a reader derives from
 * the block's header.
 */
#include "tests/support/HuffmanTestEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace testsupport {

void BitWriter::Put(uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
}

void BitWriter::PutCode(const std::string& code) {
  for (char c : code) bits_.push_back(c == '1');
}

// Starts every byte at the padding value, then sets or clears each stored bit, so only the unused
// tail keeps the padding. The bits 101 give 0xA0, or 0xBF with fill.
std::vector<uint8_t> BitWriter::Bytes(bool fill) const {
  std::vector<uint8_t> out((bits_.size() + 7) / 8, fill ? 0xFF : 0x00);
  for (size_t i = 0; i < bits_.size(); ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    if (bits_[i])
      out[i / 8] |= mask;
    else
      out[i / 8] &= static_cast<uint8_t>(~mask);
  }
  return out;
}

namespace {

// Nodes refer to each other by index, because the vector holding them grows while the tree is
// built. A negative child0 marks a leaf; value counts only there.
struct Node {
  int child0 = -1;
  int child1 = -1;
  int32_t value = 0;
};

CodeTable CodesOf(const std::vector<Node>& nodes, int root) {
  CodeTable table;
  std::function<void(int, const std::string&)> walk = [&](int n, const std::string& prefix) {
    const Node& node = nodes[n];
    if (node.child0 < 0) {
      // The prefix is empty only when the root itself is a leaf. Such a tree still needs one bit
      // per symbol, so its code is "0".
      table[node.value] = prefix.empty() ? "0" : prefix;
      return;
    }
    walk(node.child0, prefix + "0");
    walk(node.child1, prefix + "1");
  };
  walk(root, "");
  return table;
}

}  // namespace

// Ties decide the code shapes, so the order of the add calls is part of the result. With t = 1 and
// histogram {1, 0}, 2 and -2 merge first, then 1 and -1, giving 0 = "1", 2 = "000", -2 = "001", 1
// = "010", -1 = "011". The histogram must have at least one entry.
CodeTable LegacyCodes(int32_t t, const std::vector<uint32_t>& histogram) {
  // A list kept in weight order; a newcomer goes behind all entries of equal
  // weight (upper bound), the two front entries merge.
  struct Item {
    uint64_t weight;
    int node;
  };
  std::vector<Node> nodes;
  std::vector<Item> list;
  auto add = [&](int32_t value, uint64_t weight) {
    nodes.push_back(Node{-1, -1, value});
    Item item{weight, static_cast<int>(nodes.size() - 1)};
    auto at = std::upper_bound(list.begin(), list.end(), item,
                               [](const Item& a, const Item& b) { return a.weight < b.weight; });
    list.insert(at, item);
  };
  const int32_t n = static_cast<int32_t>(histogram.size());
  // Magnitudes beyond the histogram up to t still get leaves of weight 1, so they can be coded
  // without an escape.
  for (int32_t k = n; k <= t; ++k) {
    add(k, 1);
    add(-k, 1);
  }
  add(t + 1, 1);
  add(-(t + 1), 1);
  // Zero has a single leaf while other magnitudes have one per sign, hence twice the factor. An
  // empty entry weighs 1 rather than 0 and keeps its code.
  add(0, histogram[0] ? 2000ull * histogram[0] : 1);
  for (int32_t i = 1; i < n; ++i) {
    add(i, histogram[i] ? 1000ull * histogram[i] : 1);
    add(-i, histogram[i] ? 1000ull * histogram[i] : 1);
  }
  while (list.size() > 1) {
    const Item a = list[0], b = list[1];
    list.erase(list.begin(), list.begin() + 2);
    nodes.push_back(Node{a.node, b.node, 0});
    Item item{a.weight + b.weight, static_cast<int>(nodes.size() - 1)};
    auto at = std::upper_bound(list.begin(), list.end(), item,
                               [](const Item& x, const Item& y) { return x.weight < y.weight; });
    list.insert(at, item);
  }
  return CodesOf(nodes, list[0].node);
}

CodeTable BlockCodes(const std::vector<uint32_t>& histogram, uint32_t escapeCount, int32_t rateParam) {
  struct Leaf {
    int64_t weight;
    int64_t order;
    int node;
  };
  std::vector<Node> nodes;
  std::vector<Leaf> pool;
  int64_t order = 0;
  auto leaf = [&](int32_t value, int64_t weight) {
    nodes.push_back(Node{-1, -1, value});
    // The running order number makes every (weight, order) pair unique, so the merge does not
    // depend on where a leaf sits in the pool.
    pool.push_back(Leaf{std::max<int64_t>(weight, 1), order++, static_cast<int>(nodes.size() - 1)});
  };
  if (escapeCount) {
    leaf(255, int64_t(escapeCount) * 1024 - 512);
    leaf(-255, int64_t(escapeCount) * 1024 - 512);
  }
  // The zero-run symbol has a leaf even with an empty histogram and no escapes, so the pool is
  // never empty when the root is taken.
  leaf(256, 1);

  // Bin widths: 1 up to bin U, then Fibonacci-like.
  const int64_t unitBins = std::max<int64_t>(2, std::max(rateParam, 0) / 64 - 2);
  const size_t bins = histogram.size();
  // For a rateParam of 256 or less, unitBins is 2: the widths run 1, 1, 1, 2, 3, 5 and the first
  // magnitudes 0, 1, 2, 3, 5, 8. The two extra elements let the last bin look at its successor.
  std::vector<int64_t> width(bins + 2), first(bins + 2);
  for (size_t i = 0; i < bins + 2; ++i) {
    // Bins past magnitude 254 are never walked; the cap keeps the sums small.
    width[i] = int64_t(i) <= unitBins ? 1 : std::min<int64_t>(width[i - 1] + width[i - 2], 1 << 20);
    first[i] = i == 0 ? 0 : first[i - 1] + width[i - 1];
  }
  auto entry = [&](size_t i) -> int64_t { return i < bins ? histogram[i] : 0; };
  // Weight per magnitude in a bin. An empty bin yields 0 instead of the negative value the formula
  // would give.
  auto meanOf = [&](size_t i) -> int64_t {
    return entry(i) ? (entry(i) * 1024 - 512) / width[i] : 0;
  };
  int64_t previous = 0;
  for (size_t i = 0; i < bins && first[i] < 255; ++i) {
    const int64_t h = entry(i);
    // An empty bin gets no leaves, so its magnitudes need an escape; the next bin then sees a left
    // neighbour of 0.
    if (h == 0) {
      previous = 0;
      continue;
    }
    const int64_t g = width[i];
    const int64_t mean = meanOf(i);
    const int64_t next = i < 253 ? meanOf(i + 1) : 0;
    // Limits the tilt within a bin to half the smaller step towards a neighbour. With mean 170,
    // previous 1792 and next 0, spread is 85, so left becomes 255 and right 85.
    const int64_t spread = std::min(std::llabs(mean - next), std::llabs(previous - mean)) / 2;
    const int64_t left = std::clamp(previous, mean - spread, mean + spread);
    const int64_t right = std::clamp(next, mean - spread, mean + spread);
    const int64_t half = g / 2;
    // C++ division truncates toward zero, as the format wants.
    const int64_t slopeLeft = (left - mean) / std::max<int64_t>(half, 1);
    const int64_t slopeRight = (mean - right) / std::max<int64_t>(g - half, 1);
    bool stop = false;
    for (int64_t j = 0; j < g; ++j) {
      const int64_t m = first[i] + j;
      int64_t w;
      if (g == 1)
        w = h * 1024 - 512;
      else if (j < half)
        w = left - std::min(slopeLeft * j, left);
      else
        w = mean - std::min(slopeRight * j, mean);
      // Zero has no sign to split on, so its one leaf takes the weight of two: h = 1 gives 1024
      // where another unit bin gives 512 to each sign.
      if (i == 0) {
        leaf(0, 2 * h * 1024 - 1024);
      } else {
        leaf(static_cast<int32_t>(m), w);
        leaf(static_cast<int32_t>(-m), w);
      }
      // A wide bin can reach past 254. Going on would add leaves for 255 and 256, whose codes
      // would collide with the escape and the zero run in the table.
      if (m >= 254) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    previous = mean;
  }

  // Merge by repeated search for the smallest (weight, order).
  auto takeSmallest = [&]() {
    auto it = std::min_element(pool.begin(), pool.end(), [](const Leaf& a, const Leaf& b) {
      return a.weight != b.weight ? a.weight < b.weight : a.order < b.order;
    });
    const Leaf l = *it;
    pool.erase(it);
    return l;
  };
  while (pool.size() > 1) {
    const Leaf a = takeSmallest();
    const Leaf b = takeSmallest();
    nodes.push_back(Node{a.node, b.node, 0});
    // A merged node takes the next order number and so loses ties against everything already in
    // the pool. Of each pair, the one taken first becomes the '0' branch.
    pool.push_back(Leaf{std::max<int64_t>(a.weight + b.weight, 1), order++, static_cast<int>(nodes.size() - 1)});
  }
  return CodesOf(nodes, pool[0].node);
}

namespace {

// Stops at the first token without a code and leaves the writer partly filled, so callers must
// discard it on false.
bool PutTokens(BitWriter& w, const CodeTable& codes, int32_t positiveEscape, int32_t runSymbol, uint32_t escapeBits,
               const std::vector<Token>& tokens) {
  auto code = [&](int32_t symbol) -> const std::string* {
    auto it = codes.find(symbol);
    return it == codes.end() ? nullptr : &it->second;
  };
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::kValue: {
        const std::string* c = code(t.value);
        if (!c) return false;
        w.PutCode(*c);
        break;
      }
      case Token::kEscape: {
        const std::string* c = code(t.negative ? -positiveEscape : positiveEscape);
        if (!c) return false;
        w.PutCode(*c);
        // Only the magnitude is written, since the choice of escape carries the sign. Negating in
        // 64 bits keeps INT32_MIN valid. Bits above escapeBits would be dropped here; EncodeValue
        // rejects such samples beforehand.
        w.Put(static_cast<uint32_t>(t.value < 0 ? -int64_t(t.value) : t.value), static_cast<int>(escapeBits));
        break;
      }
      case Token::kRun: {
        const std::string* c = code(runSymbol);
        if (!c) return false;
        w.PutCode(*c);
        for (uint32_t i = 0; i < t.ones; ++i) w.Put(1, 1);
        w.Put(0, 1);
        break;
      }
      case Token::kZeroPrefix:
        for (uint32_t i = 0; i < t.ones; ++i) w.Put(1, 1);
        w.Put(0, 1);
        break;
    }
  }
  return true;
}

}  // namespace

std::vector<uint8_t> WriteLegacyBlock(const LegacyBlockSpec& spec, const std::vector<Token>& tokens, size_t* bits) {
  BitWriter w;
  w.Put(spec.histogram.size() - 1, 4);
  for (uint32_t h : spec.histogram) w.Put(h, 4);
  const CodeTable codes = LegacyCodes(spec.turnoverPoint, spec.histogram);
  // INT32_MIN stands for "no run symbol": it has no leaf, so a kRun token makes the block fail.
  if (!PutTokens(w, codes, spec.turnoverPoint + 1, INT32_MIN, spec.escapeBits, tokens)) return {};
  if (bits) *bits = w.BitCount();
  return w.Bytes();
}

std::vector<uint8_t> WriteBlock(const BlockSpec& spec, const std::vector<Token>& tokens, size_t* bits) {
  const int entryBits = spec.streamVersion < 3 ? 3 : 4;
  BitWriter w;
  w.Put(spec.histogram.size() - 1, 8);
  // Entries, like the escape count below, must fit entryBits: Put keeps the low bits only, while
  // BlockCodes weighs the full value.
  for (uint32_t h : spec.histogram) w.Put(h, entryBits);
  w.Put(spec.escapeCount, entryBits);
  const CodeTable codes = BlockCodes(spec.histogram, spec.escapeCount, spec.rateParam);
  if (!PutTokens(w, codes, 255, 256, spec.escapeBits, tokens)) return {};
  if (bits) *bits = w.BitCount();
  return w.Bytes();
}

uint32_t ZeroRunLength(uint32_t ones) {
  uint64_t a = 1, b = 1;  // F(1), F(2)
  // Yields 5, 8, 13, 21 for ones = 0, 1, 2, 3. From ones = 43 on the sum exceeds 32 bits and
  // wraps.
  for (uint32_t n = 2; n < ones + 5; ++n) {
    const uint64_t c = (a + b) & 0xFFFFFFFFu;
    a = b;
    b = c;
  }
  return static_cast<uint32_t>(b);
}

namespace {

// Values of magnitude below the escape symbol's with a leaf are coded
// directly, everything else through an escape.
bool EncodeValue(const CodeTable& codes, int32_t positiveEscape, uint32_t escapeBits, int32_t v,
                 std::vector<Token>& tokens) {
  // A magnitude in range can still lack a leaf when its histogram bin is empty; it then falls
  // through to the escape.
  if (v > -positiveEscape && v < positiveEscape && codes.count(v)) {
    tokens.push_back(Token::Value(v));
    return true;
  }
  const uint64_t magnitude = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
  // Fails when the tree has no escape or the magnitude is too wide: 13 escape bits take 8191 but
  // not 8192. With 32 bits every int32_t magnitude fits.
  if (!codes.count(positiveEscape) || (escapeBits < 32 && magnitude >> escapeBits)) return false;
  tokens.push_back(Token::Escape(v));
  return true;
}

}  // namespace

bool BlockTokens(const CodeTable& codes, uint32_t escapeBits, const std::vector<int32_t>& samples,
                 std::vector<Token>& tokens) {
  tokens.clear();
  size_t i = 0;
  while (i < samples.size()) {
    if (samples[i] == 0) {
      size_t zeros = 0;
      while (i + zeros < samples.size() && samples[i + zeros] == 0) ++zeros;
      if (zeros >= 5) {
        uint32_t k = 0;
        while (ZeroRunLength(k + 1) <= zeros) ++k;
        // Takes the longest run that fits and lets the loop handle the rest: 12 zeros become a run
        // of 8 (k = 1) and four single zeros.
        tokens.push_back(Token::Run(k));
        i += ZeroRunLength(k);
        continue;
      }
    }
    if (!EncodeValue(codes, 255, escapeBits, samples[i], tokens)) return false;
    ++i;
  }
  return true;
}

bool LegacyTokens(const CodeTable& codes, int32_t t, uint32_t escapeBits, const std::vector<int32_t>& samples,
                  bool quad, std::vector<Token>& tokens) {
  tokens.clear();
  size_t i = 0;
  while (i < samples.size()) {
    const int32_t v = samples[i];
    if (!EncodeValue(codes, t + 1, escapeBits, v, tokens)) return false;
    ++i;
    // The zero just coded is followed by a prefix saying how many more zeros to skip: none for k =
    // 0, else 2^(k-1). Seven zeros at the end become zero, k = 3 (skips 4), zero, k = 1 (skips 1).
    // A zero that ends the samples gets no prefix.
    if (quad && v == 0 && i < samples.size()) {
      size_t zeros = 0;
      while (i + zeros < samples.size() && samples[i + zeros] == 0) ++zeros;
      uint32_t k = 0;
      while (zeros >= (size_t{1} << k)) ++k;  // largest k with 2^(k-1) <= zeros
      tokens.push_back(Token::ZeroPrefix(k));
      if (k) i += size_t{1} << (k - 1);
    }
  }
  return true;
}

std::vector<uint8_t> WriteRdsSection(const std::vector<int>& bits, uint16_t phaseCode, bool headerBit7,
                                     bool headerBit6, bool fill) {
  BitWriter w;
  w.Put(headerBit7, 1);
  w.Put(headerBit6, 1);
  // The count field has 6 bits, so at most 63 bits can be announced.
  w.Put(bits.size(), 6);
  w.Put(phaseCode, 16);
  for (int b : bits) w.Put(b ? 1 : 0, 1);
  return w.Bytes(fill);
}

namespace {

// A histogram of 0..maxEntry values in proportion to the counts (every
// non-empty bin at least 1).
std::vector<uint32_t> Scale(const std::vector<uint64_t>& counts, uint32_t maxEntry) {
  // The floor of 1 avoids dividing by zero when nothing was counted. Counts {100, 10, 1} with
  // maxEntry 7 scale to {7, 1, 1}: the last would round to 0 and lose its leaves.
  const uint64_t most = std::max<uint64_t>(1, *std::max_element(counts.begin(), counts.end()));
  std::vector<uint32_t> h(counts.size());
  for (size_t i = 0; i < counts.size(); ++i)
    h[i] = counts[i] == 0 ? 0
                          : std::max<uint32_t>(1, static_cast<uint32_t>((counts[i] * maxEntry + most / 2) / most));
  return h;
}

}  // namespace

bool WriteBlockSegment(const std::vector<int32_t>& codes, int32_t rateParam, uint32_t version, uint32_t escapeBits,
                       std::vector<uint8_t>& out) {
  // Bins 0..U one magnitude wide, then each as wide as the two before it.
  const int64_t unitBins = std::max<int64_t>(2, std::max(rateParam, 0) / 64 - 2);
  std::vector<int64_t> firstOf, widthOf;
  // This layout must agree with the bins in BlockCodes, or samples would be counted in bins other
  // than those their leaves come from.
  for (int64_t i = 0, start = 0; start < 255 && i < 256; ++i) {
    const int64_t width = i <= unitBins ? 1 : widthOf[i - 1] + widthOf[i - 2];
    firstOf.push_back(start);
    widthOf.push_back(width);
    start += width;
  }
  std::vector<uint64_t> counts(firstOf.size(), 0);
  for (int32_t c : codes) {
    const int64_t m = std::llabs(static_cast<int64_t>(c));
    if (m >= 255) continue;
    // Finds the first bin starting above m and steps back one. With starts 0, 1, 2, 3, 5, 8,
    // magnitude 6 lands in bin 4.
    const size_t bin = static_cast<size_t>(std::upper_bound(firstOf.begin(), firstOf.end(), m) - firstOf.begin()) - 1;
    ++counts[bin];
  }
  size_t bins = counts.size();
  while (bins > 1 && counts[bins - 1] == 0) --bins;
  counts.resize(bins);
  BlockSpec spec;
  spec.streamVersion = version;
  spec.histogram = Scale(counts, version < 3 ? 7 : 15);
  // One escape is enough to give 255 and -255 leaves, which samples of magnitude 255 and more
  // need.
  spec.escapeCount = 1;
  spec.rateParam = rateParam;
  spec.escapeBits = escapeBits;
  std::vector<Token> tokens;
  if (!BlockTokens(BlockCodes(spec.histogram, spec.escapeCount, rateParam), escapeBits, codes, tokens)) return false;
  const std::vector<uint8_t> bytes = WriteBlock(spec, tokens);
  // A written block always has header bytes, so an empty result can only mean failure.
  if (bytes.empty()) return false;
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

bool WriteLegacySegment(const std::vector<int32_t>& codes, int32_t turnoverPoint, uint32_t escapeBits, bool quad,
                        std::vector<uint8_t>& out) {
  const size_t entries = static_cast<size_t>(std::min<int32_t>(16, turnoverPoint + 1));
  std::vector<uint64_t> counts(entries, 0);
  for (int32_t c : codes) {
    const uint64_t m = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(c)));
    // Larger magnitudes go uncounted: up to the turnover point they have the weight-1 leaves from
    // LegacyCodes, beyond it they are escaped.
    if (m < entries) ++counts[m];
  }
  LegacyBlockSpec spec;
  spec.turnoverPoint = turnoverPoint;
  spec.escapeBits = escapeBits;
  spec.histogram = Scale(counts, 15);
  std::vector<Token> tokens;
  if (!LegacyTokens(LegacyCodes(turnoverPoint, spec.histogram), turnoverPoint, escapeBits, codes, quad, tokens))
    return false;
  const std::vector<uint8_t> bytes = WriteLegacyBlock(spec, tokens);
  if (bytes.empty()) return false;
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace testsupport
