/*
 * Decodes a legacy block in stages that share the object's read position and node pool: the
 * histogram becomes weighted leaves, the leaves are merged into a Huffman tree, and the tree is
 * walked once per coded sample. SetStream has to succeed first, since ReadHistogram refuses every
 * block while the stream settings are unusable. Both public decode calls run through Decode and
 * differ in the zero runs and in the bytes reported after a cut-off code. The settings stay from
 * block to block, while the list, the tree and its prefix table are rebuilt for each.
 */
#include "decoder/entropy/LegacyEntropyDecoder.h"

#include <algorithm>
#include <iterator>
#include <cmath>

#include "decoder/DecoderReport.h"
#include "decoder/entropy/BitReader.h"

bool LegacySortedList::Insert(const SortedListEntry& entry) {
  if (count >= kSlots) return false;
  slots[leafCount++] = entry;
  ++count;
  return true;
}

void LegacySortedList::Sort() {
  if (SortByWeight(slots, leafCount, merged)) return;
  // Weights of 2^16 or more never come from a histogram; an insertion sort
  // keeps equal weights in place without a buffer.
  for (uint32_t i = 1; i < leafCount; ++i) {
    const SortedListEntry entry = slots[i];
    uint32_t j = i;
    for (; j > 0 && slots[j - 1].weight > entry.weight; --j) slots[j] = slots[j - 1];
    slots[j] = entry;
  }
}

// There is no bound check: n leaves make n - 1 merges, so at most kSlots leaves cannot overflow
// the queue. Sort must be over before the first call, because it uses the same array as its
// buffer.
void LegacySortedList::InsertMerged(const SortedListEntry& entry) {
  merged[mergedCount++] = entry;
  ++count;
}

// Takes the lighter of the two fronts, and the leaf on a tie: a leaf of weight 2 goes before a
// merged node of weight 2. This choice shapes the tree and so the codes. An empty list is not
// detected, so count must be at least 1.
SortedListEntry LegacySortedList::PopFront() {
  const bool leaf =
      leafFront < leafCount && (mergedFront == mergedCount || merged[mergedFront].weight >= slots[leafFront].weight);
  --count;
  return leaf ? slots[leafFront++] : merged[mergedFront++];
}

LegacyEntropyDecoder::LegacyEntropyDecoder(TravoxInstanceConfig* owner_) : owner(owner_) {}

int32_t LegacyEntropyDecoder::TurnoverPointForBitrate(uint32_t bitrate) {
  // Below 64 kbit/s the exponent has no meaning for the stream format.
  if (bitrate < 64 || bitrate > 576) return -1;
  // Adding 0.5 before the cast rounds the exponent half up: 95 kbit/s gives 0.98 and T = 1, 96
  // gives exactly 1.0 and T = 2, 576 gives 8.5 and T = 256.
  const float q = static_cast<float>(static_cast<int32_t>(bitrate) - 64) * 0.015625f + 0.5f;
  return static_cast<int32_t>(std::exp2(static_cast<double>(static_cast<int32_t>(q))));
}

bool LegacyEntropyDecoder::SetStream(int32_t t, uint32_t e) {
  turnoverPoint = t;
  positiveEscape = t + 1;
  negativeEscape = -(t + 1);
  codeOffset = t + 1;
  escapeBits = e;
  return StreamUsable();
}

// The members are public, so their relations are checked again for each block. They place the
// symbols -(T + 1) to T + 1 at indexes 0 to 2T + 2 of codeTable, 514 at most. Before the first
// SetStream both escapes are 0, which fails the test.
bool LegacyEntropyDecoder::StreamUsable() const {
  const int32_t t = turnoverPoint;
  return t >= 0 && t <= kMaxTurnoverPoint && positiveEscape == t + 1 && negativeEscape == -(t + 1) &&
         codeOffset == t + 1 && escapeBits <= kMaxEscapeBits;
}

// The pool is reused by each block, so every field is reset here. isLeaf stays 0 even for a future
// leaf until AssignCodes reaches it. Null when the pool is used up.
DecodingTreeNode* LegacyEntropyDecoder::NewNode(int32_t value) {
  if (nodeCount >= poolSize || nodeCount >= kPoolSize) return nullptr;
  DecodingTreeNode* node = &nodes[nodeCount++];
  node->child[0] = node->child[1] = nullptr;
  node->value = value;
  node->code = SymbolCode{};
  node->isLeaf = 0;
  return node;
}

bool LegacyEntropyDecoder::InsertLeaf(int32_t value, uint32_t weight) {
  if (sortedList.count >= LegacySortedList::kSlots) return false;
  DecodingTreeNode* node = NewNode(value);
  return node != nullptr && sortedList.Insert(SortedListEntry{weight, node, 0});
}

bool LegacyEntropyDecoder::ReadHistogram(const uint8_t* data, uint32_t availableBytes) {
  root = nullptr;
  if (!StreamUsable() || availableBytes == 0) return false;
  std::fill(std::begin(histogram), std::end(histogram), 0u);
  bytePos = 0;
  bitPos = 0;
  // Four bits hold N - 1, so N is 1 to 16; the longest histogram takes 68 bits and needs 9 bytes.
  const uint32_t entries = ReadBits(data, bytePos, bitPos, 4) + 1;
  // 4 + 4N bits: the histogram must lie inside the block.
  if (availableBytes < (4 + 4 * entries + 7) / 8) return false;
  for (uint32_t i = 0; i < entries; ++i) histogram[i] = ReadBits(data, bytePos, bitPos, 4);

  sortedList.Clear();
  // Hands back the whole pool, which ends the previous block's tree; root stays null until the new
  // one is complete.
  nodeCount = 0;
  const int32_t t = turnoverPoint;
  const int32_t n = static_cast<int32_t>(entries);
  // The sort is stable, so the order of insertion decides between equal weights and thereby the
  // codes: magnitudes N to T, the escapes, zero, then the magnitudes with a count, each positive
  // value before its negative.
  for (int32_t k = n; k <= t; ++k) {
    if (!InsertLeaf(k, 1) || !InsertLeaf(-k, 1)) return false;
  }
  if (!InsertLeaf(positiveEscape, 1) || !InsertLeaf(negativeEscape, 1)) return false;
  // A count of 0 still gives weight 1, so every symbol keeps a code. Counts end at 15, which holds
  // weights to 30,000, within reach of the counting sort.
  if (!InsertLeaf(0, histogram[0] != 0 ? static_cast<uint32_t>(2000 * histogram[0]) : 1u)) return false;
  for (int32_t i = 1; i < n; ++i) {
    const uint32_t weight = histogram[i] != 0 ? static_cast<uint32_t>(1000 * histogram[i]) : 1u;
    if (!InsertLeaf(i, weight) || !InsertLeaf(-i, weight)) {
      LogDecoderError(owner, "SortedList exceeded capacity");
      return false;
    }
    // N may be at most T + 1. With T = 1 and N = 3, the leaf for 2 would collide with
    // positiveEscape, which is 2 as well.
    if (i > t) {
      PostBitstreamError(owner);
      LogDecoderError(owner, "Histogram size exceeded turnover point");
      return false;
    }
  }

  sortedList.Sort();
  // The entry popped first becomes the 0 branch. With T = 0 and a single count of 0, the leaves
  // +1, -1 and 0 all weigh 1: +1 and -1 merge to weight 2, then the lighter leaf 0 is popped
  // first, giving code 0 for 0, 10 for +1 and 11 for -1.
  while (sortedList.count > 1) {
    const SortedListEntry a = sortedList.PopFront();
    const SortedListEntry b = sortedList.PopFront();
    DecodingTreeNode* inner = NewNode(0);
    if (inner == nullptr) return false;
    inner->child[0] = a.node;
    inner->child[1] = b.node;
    const uint32_t sum = a.weight + b.weight;
    sortedList.InsertMerged(SortedListEntry{sum == 0 ? 1u : sum, inner, 0});
  }
  DecodingTreeNode* top = sortedList.PopFront().node;
  // Build depends on the codes and isLeaf marks written here, so it has to come second.
  AssignCodes(top, SymbolCode{});
  prefixTable.Build(top, nodes, static_cast<int32_t>(nodeCount));
  root = top;
  return true;
}

// Carries the path down and appends one bit per level. A leaf is told by its missing child, since
// isLeaf is only set here; inner nodes have both children.
void LegacyEntropyDecoder::AssignCodes(DecodingTreeNode* node, SymbolCode prefix) {
  if (node->child[0] != nullptr) {
    AssignCodes(node->child[0], SymbolCode{prefix.bits * 2, prefix.length + 1});
    AssignCodes(node->child[1], SymbolCode{prefix.bits * 2 + 1, prefix.length + 1});
    return;
  }
  node->code = prefix;
  codeTable[node->value + codeOffset] = prefix;
  node->isLeaf = 1;
}

uint32_t LegacyEntropyDecoder::DecodeSamples(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount,
                                             int32_t* samples, uint32_t& bytesUsed) {
  return Decode(data, availableBytes, expectedCount, samples, bytesUsed, false);
}

uint32_t LegacyEntropyDecoder::DecodeQuadSamples(const uint8_t* data, uint32_t availableBytes,
                                                 uint32_t expectedCount, int32_t* samples, uint32_t& bytesUsed) {
  return Decode(data, availableBytes, expectedCount, samples, bytesUsed, true);
}

uint32_t LegacyEntropyDecoder::Decode(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount,
                                      int32_t* samples, uint32_t& bytesUsed, bool zeroRuns) {
  bytesUsed = 0;
  if (!ReadHistogram(data, availableBytes)) {
    PostBitstreamError(owner);
    LogDecoderError(owner, "Failed to read histogram, discarding data block");
    return 0;
  }
  const uint32_t budget = BitBudget(availableBytes);
  // The histogram's bits count against the budget too.
  uint32_t consumed = 8 * bytePos + bitPos;
  uint32_t count = 0;
  auto finish = [&]() {
    bytesUsed = BytesTouched(bytePos, bitPos);
    return count;
  };
  // The main samples leave bytesUsed at 0 when a code is cut off; the quad
  // samples report the position reached.
  auto undecipherable = [&]() {
    LogDecoderError(owner, "Undecipherable code encountered");
    return zeroRuns ? finish() : count;
  };
  if (count == expectedCount) return finish();  // nothing asked: never write past the output

  while (consumed < budget) {
    const DecodingTreeNode* node = root;
    bool isLeaf = false;
    // A leaf from the table skips the walk below, an inner node continues it with kBits bits
    // already counted, and null starts it at the root.
    if (const DecodingTreeNode* found = prefixTable.Take(data, bytePos, bitPos, consumed, budget, isLeaf)) node = found;
    while (!isLeaf) {
      const uint32_t bit = ReadBit(data, bytePos, bitPos);
      ++consumed;
      node = node->child[bit];
      // A leaf reached on the block's very last bit is still valid; an inner node there means the
      // code was cut off.
      if (node == nullptr || (consumed >= budget && !node->isLeaf)) return undecipherable();
      isLeaf = node->isLeaf;
    }

    int32_t sample = node->value;
    // The raw magnitude after an escape must lie inside the block.
    if ((sample == positiveEscape || sample == negativeEscape) &&
        !ReadEscapedValue(data, bytePos, bitPos, consumed, budget, escapeBits, sample == negativeEscape, sample))
      return undecipherable();
    samples[count++] = sample;
    if (count == expectedCount) return finish();

    if (zeroRuns && sample == 0) {
      // k one bits and a zero bit: k >= 1 adds 2^(k-1) zeros (any k past 63
      // more than a block can take).
      const uint32_t ones = ReadUnary(data, bytePos, bitPos, consumed, budget);
      if (ones >= 1) {
        // Three one bits add 2^2 = 4 zeros. The cap keeps the shift count below 64, beyond which
        // the shift would be undefined.
        AppendZeros(samples, count, ones - 1 < 63 ? (uint64_t{1} << (ones - 1)) : UINT64_MAX, expectedCount);
        if (count == expectedCount) return finish();
      }
    }
  }

  if (count != expectedCount)
    ReportCountMismatch(owner, expectedCount, count, BytesTouched(bytePos, bitPos), availableBytes);
  return finish();
}
