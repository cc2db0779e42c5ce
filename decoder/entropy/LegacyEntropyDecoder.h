#pragma once
// Entropy decoding of version-0 (legacy) coded blocks: every call reads a
// short histogram at the start of its bytes, builds the block's Huffman tree
// from it with fixed tie rules, and walks the tree once per sample, with
// escapes for magnitudes above the turnover point and, for the quad samples,
// power-of-two zero runs after every zero.
//
// Also known as the legacy entropy state of the block decoder
// (`turnoverPoint` = directRange, `escapeBits` = escapeWidth,
// DecodeSamples = Decode, DecodeQuadSamples = DecodeWithZeroRuns).
#include <cstdint>

#include "decoder/entropy/DecodingTree.h"

class TravoxInstanceConfig;

// Working list of the legacy tree, in ascending weight order, an entry put in
// later standing behind earlier ones of equal weight: the leaves, stably
// sorted once they are all in, then the merged nodes in a queue of their
// own. Every merged weight is at least the one merged before it (the weights
// stay far below 2^32: at most 517 leaves of at most 30,000), and a merged
// node stands behind every leaf of its weight, so the front of the whole list
// is the merged front only where that one is strictly lighter.
struct LegacySortedList {
  static constexpr uint32_t kSlots = 1024;
  SortedListEntry slots[kSlots] = {};  // the leaves
  SortedListEntry merged[kSlots] = {};  // also the scratch of Sort
  uint32_t leafCount = 0;
  uint32_t leafFront = 0;
  uint32_t mergedFront = 0;
  uint32_t mergedCount = 0;
  uint32_t count = 0;

  // A leaf, before Sort. False when the list is full.
  bool Insert(const SortedListEntry& entry);
  // Ends the leaves.
  void Sort();
  // A merged node, behind everything of at most its weight.
  void InsertMerged(const SortedListEntry& entry);
  SortedListEntry PopFront();
  void Clear() { leafCount = leafFront = mergedFront = mergedCount = count = 0; }
};

class LegacyEntropyDecoder {
 public:
  // The stream header makes T a power of two up to 256 (576 kbit/s). The
  // largest tree has 2T + 3 leaves, and a refused histogram may have made two
  // leaves more before it is refused.
  static constexpr int32_t kMaxTurnoverPoint = 256;
  static constexpr uint32_t kMaxLeaves = 2 * kMaxTurnoverPoint + 5;
  static constexpr uint32_t kPoolSize = 2 * kMaxLeaves - 1;
  static constexpr uint32_t kHistogramEntries = 16;
  static constexpr uint32_t kMaxEscapeBits = 32;

  explicit LegacyEntropyDecoder(TravoxInstanceConfig* owner);
  LegacyEntropyDecoder(const LegacyEntropyDecoder&) = delete;
  LegacyEntropyDecoder& operator=(const LegacyEntropyDecoder&) = delete;

  // T of a stream of the given header bitrate (kbit/s): 2 to the power of
  // (bitrate - 64) / 64 rounded half up. -1 below 64 kbit/s and above
  // 576 kbit/s, where the stream describes no usable tree.
  static int32_t TurnoverPointForBitrate(uint32_t bitrate);

  // Sets T, both escapes, the code offset and E for a stream. False (and
  // every block refused until the next call) when T is outside 0..256 or E
  // above 32.
  bool SetStream(int32_t turnoverPoint, uint32_t escapeBits);

  // Reads the histogram at the start of `data` and builds the tree; the block
  // must hold the whole histogram. False: no tree (`root` null).
  bool ReadHistogram(const uint8_t* data, uint32_t availableBytes);
  void AssignCodes(DecodingTreeNode* node, SymbolCode prefix);

  // Main samples of channels 0 and 1. Returns the samples written; success
  // is a result equal to expectedCount.
  uint32_t DecodeSamples(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount, int32_t* samples,
                         uint32_t& bytesUsed);
  // Quad samples (channel 2): as DecodeSamples, with a zero-run prefix after
  // every zero but the last expected sample.
  uint32_t DecodeQuadSamples(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount,
                             int32_t* samples, uint32_t& bytesUsed);

  TravoxInstanceConfig* owner;
  int32_t turnoverPoint = 0;   // T: the largest magnitude with leaves of its own
  int32_t positiveEscape = 0;  // T + 1
  int32_t negativeEscape = 0;  // -(T + 1)
  int32_t codeOffset = 0;      // T + 1, added to a symbol to index codeTable
  uint64_t histogram[kHistogramEntries] = {};
  DecodingTreeNode* root = nullptr;
  uint32_t poolSize = kPoolSize;
  SymbolCode codeTable[kPoolSize] = {};
  DecodingTreeNode nodes[kPoolSize] = {};
  uint32_t bytePos = 0;
  uint32_t bitPos = 0;
  uint32_t nodeCount = 0;
  uint32_t escapeBits = 0;  // E: raw bits after an escape
  LegacySortedList sortedList;
  PrefixTable prefixTable;  // of the block's tree

 private:
  bool StreamUsable() const;
  DecodingTreeNode* NewNode(int32_t value);
  bool InsertLeaf(int32_t value, uint32_t weight);
  uint32_t Decode(const uint8_t* data, uint32_t availableBytes, uint32_t expectedCount, int32_t* samples,
                  uint32_t& bytesUsed, bool zeroRuns);
};
