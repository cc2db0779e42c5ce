/*
 * Turns one coded channel segment into integer samples. DecodeSamples reads the histogram and
 * escape count, has BuildTree derive the prefix code from them, then calls DecodeSymbol until the
 * expected count or the bit budget is reached. The read position lives in the object while
 * `consumed` counts the same bits locally, so both must advance together. BuildTree reuses the
 * node pool, so a root is valid only until the next build.
 */
#include "decoder/entropy/BlockEntropyDecoder.h"

#include <algorithm>
#include <iterator>

#include "decoder/DecoderReport.h"
#include "decoder/entropy/BitReader.h"

// Must run before the first PushMerged, because the scratch space handed to SortByWeight is the
// merged queue itself.
void SortedList::Sort() {
  leafFront = 0;
  // The leaves come in rising order, so sorting them by weight alone, equal
  // weights kept in place, puts them in (weight, order) order.
  const uint32_t n = static_cast<uint32_t>(entries.size());
  bool rising = true;
  for (uint32_t i = 1; i < n && rising; ++i) rising = entries[i - 1].order < entries[i].order;
  if (rising && SortByWeight(entries.data(), n, merged)) return;
  std::sort(entries.begin(), entries.end(),
            [](const SortedListEntry& a, const SortedListEntry& b) { return SortedListAfter(b, a); });
}

// Needs Count() > 0: with no leaf left it takes from the merged queue without a further check.
SortedListEntry SortedList::PopSmallest() {
  const bool leaf = leafFront < entries.size() &&
                    (mergedFront == mergedCount || SortedListAfter(merged[mergedFront], entries[leafFront]));
  return leaf ? entries[leafFront++] : merged[mergedFront++];
}

BlockEntropyDecoder::BlockEntropyDecoder(TravoxInstanceConfig* owner_) : owner(owner_) {}

DecodingTreeNode* BlockEntropyDecoder::NewNode(int32_t value) {
  // A build makes at most 512 leaves and 511 inner nodes, so the pool of
  // 1025 never runs out.
  DecodingTreeNode* node = &nodes[nodeCount++];
  node->child[0] = node->child[1] = nullptr;
  node->value = value;
  node->code = SymbolCode{};
  node->isLeaf = 0;
  return node;
}

bool BlockEntropyDecoder::PushLeaf(int32_t value, uint32_t weight, uint32_t order) {
  sortedList.Push(SortedListEntry{weight <= 1 ? 1u : weight, NewNode(value), order});
  return true;
}

namespace {

// Weight of a histogram count: h x 1024 - 512 (h >= 1).
inline int32_t CountWeight(uint32_t h) { return static_cast<int32_t>(h * 1024u - 512u); }

inline int32_t AbsDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Turns bin counts into leaf weights, then merges the two lightest candidates until one is left.
// Order numbers break ties between equal weights, so changing the sequence of pushes changes the
// codes.
DecodingTreeNode* BlockEntropyDecoder::BuildTree(uint32_t binCount, int32_t rateParam) {
  constexpr uint32_t kRoom = SortedList::kCapacity;
  sortedList.Clear();
  nodeCount = 0;
  uint32_t order = 0;
  bool ok = true;

  if (escapeCount != 0) {
    if (sortedList.Count() + 2 < kRoom) {
      const uint32_t weight = escapeCount * 1024u - 512u;
      PushLeaf(kPositiveEscape, weight, 0);
      PushLeaf(kNegativeEscape, weight, 1);
      order = 2;
    } else {
      ok = false;
    }
  }
  // Pushed for every block, so the list is never empty: an all-zero histogram without escapes
  // still gives a root, this single leaf.
  PushLeaf(kZeroRun, 1, order++);

  // Bins 0..U are one magnitude wide; from U + 1 on each bin is as wide as
  // the two before it together (2, 3, 5, 8, ...).
  const int32_t q = std::max(rateParam, 0) / 64;
  // With rateParam 320, q is 5 and bins 0 to 3 hold one magnitude each; bin 4 then covers 4 and 5,
  // bin 5 covers 6 to 8.
  const int32_t unitBins = std::max(2, q - 2);
  // Width of a bin, given the widths of the two bins before it.
  auto width = [unitBins](uint32_t bin, uint32_t prev1, uint32_t prev2) {
    return static_cast<int32_t>(bin) <= unitBins ? 1u : prev1 + prev2;
  };

  uint32_t start = 0;               // S(i): first magnitude of the bin
  uint32_t w1 = 1, w2 = 1;          // widths of the two bins before bin i
  int32_t prevMean = 0;             // F
  bool done = false;
  for (uint32_t i = 0; i < binCount && start < 255 && !done; ++i) {
    const uint32_t g = width(i, w1, w2);
    const uint32_t h = histogram[i];
    if (h == 0) {
      prevMean = 0;
    } else {
      const int32_t a = CountWeight(h);
      // Weight per magnitude, which makes bins of different widths comparable.
      const int32_t mean = static_cast<int32_t>(static_cast<uint32_t>(a) / g);  // M
      int32_t next = 0;                                                      // N
      if (i < 253) {
        // For the last bin this looks past binCount; DecodeSamples clears the whole histogram
        // first, so that bin counts as empty.
        const uint32_t hn = histogram[i + 1];
        const uint32_t gn = width(i + 1, g, w1);
        if (hn != 0) next = static_cast<int32_t>(static_cast<uint32_t>(CountWeight(hn)) / gn);
      }
      // Tilts the weights inside a wide bin towards its neighbours, by at most half the smaller
      // difference. With g = 2, h = 3, prevMean 4608 and next 512, mean is 1280 and d is 384, so
      // left is 1664 and right 896; the two magnitudes get weights 1664 and 896, together the
      // bin's 2560.
      const int32_t d = std::min(AbsDiff(mean, next), AbsDiff(prevMean, mean)) / 2;
      const int32_t left = prevMean > mean ? std::min(prevMean, mean + d) : std::max(prevMean, mean - d);
      const int32_t right = next < mean ? std::max(next, mean - d) : std::min(next, mean + d);
      const int32_t half = static_cast<int32_t>(g / 2);
      const int32_t gi = static_cast<int32_t>(g);
      const int32_t slopeLeft = (left - mean) / std::max(half, 1);
      const int32_t slopeRight = (mean - right) / std::max(gi - half, 1);

      for (int32_t j = 0; j < gi; ++j) {
        const int32_t m = static_cast<int32_t>(start) + j;
        int32_t w;
        if (gi == 1) {
          w = a;
        } else if (j < half) {
          const int32_t t = std::min(slopeLeft * j, left);
          w = left - t;
        } else {
          const int32_t t = std::min(slopeRight * j, mean);
          w = mean - t;
        }
        if (i == 0) {
          if (ok && sortedList.Count() + 1 < kRoom) {
            // Zero has one leaf where other magnitudes have two, so it gets twice the count
            // weight: h = 3 gives 5120.
            PushLeaf(0, 2u * h * 1024u - 1024u, order++);
          } else {
            ok = false;
          }
        } else if (ok && sortedList.Count() + 2 < kRoom) {
          const uint32_t weight = static_cast<uint32_t>(std::max(w, 1));
          PushLeaf(m, weight, order);
          PushLeaf(-m, weight, order + 1);
          order += 2;
        } else {
          ok = false;
        }
        // Going further would collide with 255 and -255, the values of the escape symbols.
        if (m + 1 >= 255) {
          done = true;  // 254 is the largest magnitude with a leaf of its own
          break;
        }
      }
      prevMean = mean;
    }
    // Empty bins advance the start and widths too, which keeps later bins at their magnitudes.
    start += g;
    w2 = w1;
    w1 = g;
  }

  if (!ok) {
    LogDecoderError(owner, "SortedList exceeded capacity");
    return nullptr;
  }

  sortedList.Sort();
  // The smaller candidate becomes child 0, so swapping the two pops would change the codes. With
  // one count in bin 0 and one escape, the weights are 512 for each escape, 1 for the zero run and
  // 1024 for zero; the codes come out as 0 for zero, 10 for the negative escape, 110 for the run
  // and 111 for the positive escape.
  while (sortedList.Count() > 1) {
    const SortedListEntry a = sortedList.PopSmallest();
    const SortedListEntry b = sortedList.PopSmallest();
    DecodingTreeNode* inner = NewNode(0);
    inner->child[0] = a.node;
    inner->child[1] = b.node;
    const uint32_t sum = a.weight + b.weight;
    sortedList.PushMerged(SortedListEntry{sum == 0 ? 1u : sum, inner, order++});
  }

  std::fill(std::begin(codeTable), std::end(codeTable), SymbolCode{});
  DecodingTreeNode* root = sortedList.PopSmallest().node;
  // Also sets isLeaf, which DecodeSymbol and DecodeSamples test, so it has to run before the root
  // is returned.
  AssignCodes(root, SymbolCode{});
  prefixTable.Build(root, nodes, nodeCount);
  return root;
}

void BlockEntropyDecoder::AssignCodes(DecodingTreeNode* node, SymbolCode prefix) {
  if (node->child[0] != nullptr) {
    AssignCodes(node->child[0], SymbolCode{prefix.bits * 2, prefix.length + 1});
    AssignCodes(node->child[1], SymbolCode{prefix.bits * 2 + 1, prefix.length + 1});
    return;
  }
  // A root that is itself a leaf gets the one-bit code 0.
  node->code = prefix.length == 0 ? SymbolCode{prefix.bits * 2, 1} : prefix;
  node->isLeaf = 1;
  codeTable[node->value + 255] = node->code;
}

// Walks down the tree bit by bit, if possible from the leaf or inner node the prefix table
// supplies. The walk checks the budget only after landing on an inner node, so a code ending
// exactly on the last bit still counts.
bool BlockEntropyDecoder::DecodeSymbol(const uint8_t* data, uint32_t budget, uint32_t& consumed, int32_t& value,
                                       bool& isRun, const DecodingTreeNode* root, bool usePrefixTable) {
  const DecodingTreeNode* node = root;
  const DecodingTreeNode* leaf = nullptr;
  bool isLeaf = false;
  if (usePrefixTable) {
    if (const DecodingTreeNode* found = prefixTable.Take(data, bytePos, bitPos, consumed, budget, isLeaf))
      (isLeaf ? leaf : node) = found;
  }
  while (leaf == nullptr) {
    const uint32_t bit = ReadBit(data, bytePos, bitPos);
    ++consumed;
    if (node->isLeaf) {  // a one-leaf tree spends one bit per symbol
      leaf = node;
      break;
    }
    const DecodingTreeNode* next = node->child[bit];
    if (next == nullptr) {
      PostBitstreamError(owner);
      LogDecoderError(owner, "Failed to decode node");
      return false;
    }
    if (next->isLeaf) {
      leaf = next;
    } else if (consumed >= budget) {
      LogDecoderError(owner, "Undecipherable code encountered");
      return false;
    } else {
      node = next;
    }
  }

  value = leaf->value;
  // This test precedes the escape handling because a raw magnitude may itself be 256. The escape's
  // sign is taken from `value` before ReadEscapedValue overwrites it: with escapeBits 5, a
  // negative escape followed by 10100 gives -20.
  if (value == kZeroRun) {
    isRun = true;
    return true;
  }
  // An escape cut off by the block's end ends the block like a code cut
  // off there.
  if ((value == kPositiveEscape || value == kNegativeEscape) &&
      !ReadEscapedValue(data, bytePos, bitPos, consumed, budget, escapeBits, value == kNegativeEscape, value)) {
    LogDecoderError(owner, "Undecipherable code encountered");
    return false;
  }
  return true;
}

uint32_t BlockEntropyDecoder::DecodeSamples(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount,
                                            int32_t* samples, uint32_t& bytesUsed, int32_t rateParam,
                                            uint32_t streamVersion) {
  bytesUsed = 0;
  auto refuseHistogram = [&]() -> uint32_t {
    LogDecoderError(owner, "Failed to read histogram, discarding data block");
    PostBitstreamError(owner);
    return 0;
  };
  if (availableBytes == 0) return refuseHistogram();

  std::fill(std::begin(histogram), std::end(histogram), 0u);
  const uint32_t lastBin = data[0];
  // Guarantees that the unchecked histogram reads stay inside the block: lastBin 9 demands 12
  // bytes, while its 11 entries of 4 bits end within byte 7.
  if (availableBytes < lastBin + 3) return refuseHistogram();
  const uint32_t binCount = lastBin + 1;
  bytePos = 1;
  bitPos = 0;
  const uint32_t entryBits = streamVersion < 3 ? 3 : 4;
  for (uint32_t i = 0; i < binCount; ++i) histogram[i] = ReadBits(data, bytePos, bitPos, entryBits);
  escapeCount = ReadBits(data, bytePos, bitPos, entryBits);

  const DecodingTreeNode* root = BuildTree(binCount, rateParam);
  if (root == nullptr) {
    LogDecoderError(owner, "Failed to build decoding tree");
    PostBitstreamError(owner);
    return 0;
  }

  const uint32_t budget = BitBudget(availableBytes);
  // The budget covers the whole segment, so the header bits count as consumed: 52 in that 4-bit
  // case.
  uint32_t consumed = 8 * bytePos + bitPos;
  const bool usePrefixTable = !root->isLeaf;
  uint32_t count = 0;
  auto finish = [&]() {
    bytesUsed = BytesTouched(bytePos, bitPos);
    return count;
  };
  if (count == expectedCount) return finish();  // nothing asked: never write past the output

  while (consumed < budget) {
    int32_t value = 0;
    bool isRun = false;
    if (!DecodeSymbol(data, budget, consumed, value, isRun, root, usePrefixTable)) return finish();
    if (!isRun) {
      samples[count++] = value;
      if (count == expectedCount) return finish();
      continue;
    }
    // Zero run: k one bits and a zero bit give F(k + 5) zeros, F the
    // Fibonacci numbers in 32-bit arithmetic.
    const uint32_t ones = ReadUnary(data, bytePos, bitPos, consumed, budget);
    // Bits 110 mean two ones, hence F(7) = 13 zeros; a lone 0 bit gives the shortest run, F(5) =
    // 5. AppendZeros cuts a run that would pass expectedCount.
    uint32_t f1 = 1, f2 = 1;  // F(1), F(2)
    for (uint32_t n = 2; n < ones + 5; ++n) {
      const uint32_t f = f1 + f2;
      f1 = f2;
      f2 = f;
    }
    AppendZeros(samples, count, f2, expectedCount);
    if (count == expectedCount) return finish();
  }

  // The loop returns once the count is met, so arriving here means the bits ran out first.
  if (count != expectedCount)
    ReportCountMismatch(owner, expectedCount, count, BytesTouched(bytePos, bitPos), availableBytes);
  return finish();
}
