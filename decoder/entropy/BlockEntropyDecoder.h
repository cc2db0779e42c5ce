#pragma once
// Entropy decoding of coded blocks of stream versions 1 to 3: every block
// starts with a histogram of up to 256 bins and an escape count, from which
// the block's prefix code is derived (BuildTree); then follow single values,
// escapes with raw magnitudes and zero runs with unary lengths.
//
// Also known as the entropy state / EntropyDecoder of the block decoder
// (`escapeBits` = escapeWidth).
#include <boost/container/static_vector.hpp>
#include <cstdint>

#include "decoder/entropy/DecodingTree.h"

class TravoxInstanceConfig;

// The merge order of the tree construction: a after b when its (weight,
// order) is the larger.
inline bool SortedListAfter(const SortedListEntry& a, const SortedListEntry& b) {
  return a.weight > b.weight || (a.weight == b.weight && a.order > b.order);
}

// The candidates of the tree construction, taken smallest (weight, order)
// first: the leaves, sorted once they are all in, and the merged nodes in a
// queue of their own. Every merged weight is at least the one merged before
// it (the two smallest candidates at each step are at least as large as the
// two before them; the weights stay far below 2^32: at most 515 leaves of at
// most 15 x 2048) and its order is the next one, so the queue stays sorted
// and the smaller of the two fronts is the smallest candidate of all.
struct SortedList {
  static constexpr uint32_t kCapacity = 1025;

  boost::container::static_vector<SortedListEntry, kCapacity> entries;  // the leaves
  SortedListEntry merged[kCapacity];  // also the scratch of Sort
  uint32_t leafFront = 0;
  uint32_t mergedFront = 0;
  uint32_t mergedCount = 0;

  // A leaf, before Sort.
  void Push(const SortedListEntry& entry) { entries.push_back(entry); }
  // Ends the leaves and makes them the first candidates.
  void Sort();
  // A merged node; its (weight, order) follows every merged node's before it.
  void PushMerged(const SortedListEntry& entry) { merged[mergedCount++] = entry; }
  // The smallest candidate, taken out.
  SortedListEntry PopSmallest();
  uint32_t Count() const { return static_cast<uint32_t>(entries.size()) - leafFront + mergedCount - mergedFront; }
  void Clear() {
    entries.clear();
    leafFront = mergedFront = mergedCount = 0;
  }
};

class BlockEntropyDecoder {
 public:
  static constexpr uint32_t kHistogramBins = 256;
  static constexpr uint32_t kPoolSize = 1025;
  static constexpr uint32_t kCodeTableSize = 513;  // symbol values -255 .. 257
  static constexpr int32_t kPositiveEscape = 255;
  static constexpr int32_t kNegativeEscape = -255;
  static constexpr int32_t kZeroRun = 256;

  explicit BlockEntropyDecoder(TravoxInstanceConfig* owner);
  BlockEntropyDecoder(const BlockEntropyDecoder&) = delete;
  BlockEntropyDecoder& operator=(const BlockEntropyDecoder&) = delete;

  // Decodes one coded channel segment. Returns the samples written; success
  // is a result equal to expectedCount. rateParam is the stream's bitrate in
  // kbit/s (doubled for half-rate streams); streamVersion below 3 selects
  // 3-bit histogram entries, otherwise 4-bit.
  uint32_t DecodeSamples(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount,
                         int32_t* samples, uint32_t& bytesUsed, int32_t rateParam, uint32_t streamVersion);

  // One symbol from the bit position `consumed` (below budget on entry).
  // False: no symbol; its message has been given. usePrefixTable: the
  // prefix table was built for this root (the block's own tree), so the walk
  // may take its first bits through it.
  bool DecodeSymbol(const uint8_t* data, uint32_t budget, uint32_t& consumed, int32_t& value, bool& isRun,
                    const DecodingTreeNode* root, bool usePrefixTable = false);

  // Builds the block's tree from the first binCount bins of `histogram` and
  // from `escapeCount`; null when the candidate list ran out of room.
  DecodingTreeNode* BuildTree(uint32_t binCount, int32_t rateParam);
  void AssignCodes(DecodingTreeNode* node, SymbolCode prefix);

  TravoxInstanceConfig* owner;
  uint32_t escapeBits = 0;   // raw bits after an escape; set by the bitrate set-up
  uint32_t escapeCount = 0;  // read from every block
  uint32_t histogram[kHistogramBins] = {};
  SymbolCode codeTable[kCodeTableSize] = {};  // entry of value v at v + 255
  uint32_t bytePos = 0;
  uint32_t bitPos = 0;
  int32_t nodeCount = 0;
  DecodingTreeNode nodes[kPoolSize] = {};
  SortedList sortedList;
  PrefixTable prefixTable;  // of the block's tree

 private:
  DecodingTreeNode* NewNode(int32_t value);
  bool PushLeaf(int32_t value, uint32_t weight, uint32_t order);
};
