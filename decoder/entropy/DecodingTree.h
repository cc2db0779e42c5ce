#pragma once
// Records of the per-block decoding trees of both entropy decoders.
#include <cstdint>

// A leaf's code, right-aligned in `bits`: the branch taken at the root is the
// most significant of the `length` low bits.
struct SymbolCode {
  uint64_t bits = 0;
  int32_t length = 0;
};

// One node of a decoding tree. Walks recognise a leaf by `isLeaf`, not by its
// children.
struct DecodingTreeNode {
  DecodingTreeNode* child[2] = {nullptr, nullptr};  // child[0] on a 0 bit
  int32_t value = 0;                                // the leaf's symbol; 0 inside
  SymbolCode code;
  uint8_t isLeaf = 0;
};

// One candidate of a Huffman merge.
struct SortedListEntry {
  uint32_t weight = 0;
  DecodingTreeNode* node = nullptr;
  uint32_t order = 0;  // tie-break key
};

// Sorts n candidates by weight, keeping the order of equal weights, in two
// counting passes of one byte each, through `scratch` (room for n); no
// allocation. False, with nothing moved, when a weight is 2^16 or more
// (no histogram gives one).
inline bool SortByWeight(SortedListEntry* entries, uint32_t n, SortedListEntry* scratch) {
  for (uint32_t i = 0; i < n; ++i)
    if (entries[i].weight >= 65536u) return false;
  SortedListEntry* from = entries;
  SortedListEntry* to = scratch;
  for (uint32_t shift = 0; shift < 16; shift += 8) {
    uint32_t starts[257] = {};
    for (uint32_t i = 0; i < n; ++i) ++starts[((from[i].weight >> shift) & 0xFFu) + 1];
    for (uint32_t d = 1; d < 257; ++d) starts[d] += starts[d - 1];
    for (uint32_t i = 0; i < n; ++i) to[starts[(from[i].weight >> shift) & 0xFFu]++] = from[i];
    SortedListEntry* t = from;
    from = to;
    to = t;
  }
  return true;  // after two passes the entries are back in place
}

// A decoding tree seen kBits bits at a time, so that a symbol's walk takes
// its first bits in one step: for every pattern of kBits bits, the leaf whose
// code the pattern starts with and the code's length, or the inner node the
// pattern leads to (length kBits + 1). Built per block once its codes are
// assigned; a tree whose root is itself a leaf has no entries.
struct PrefixTable {
  static constexpr uint32_t kBits = 8;
  static constexpr uint32_t kEntries = 1u << kBits;

  const DecodingTreeNode* nodes[kEntries] = {};
  uint8_t lengths[kEntries] = {};

  // pool[0 .. count): every node of the tree (others may be mixed in).
  void Build(const DecodingTreeNode* root, const DecodingTreeNode* pool, int32_t count) {
    for (const DecodingTreeNode*& n : nodes) n = nullptr;
    if (root->isLeaf) return;
    for (int32_t i = 0; i < count; ++i) {
      const DecodingTreeNode& leaf = pool[i];
      const uint32_t length = static_cast<uint32_t>(leaf.code.length);
      if (!leaf.isLeaf || length == 0 || length > kBits) continue;
      const uint32_t first = static_cast<uint32_t>(leaf.code.bits) << (kBits - length);
      for (uint32_t e = first; e < first + (1u << (kBits - length)); ++e) {
        nodes[e] = &leaf;
        lengths[e] = static_cast<uint8_t>(length);
      }
    }
    for (uint32_t e = 0; e < kEntries; ++e) {
      if (nodes[e] != nullptr) continue;
      const DecodingTreeNode* node = root;
      for (uint32_t b = 0; b < kBits && node != nullptr && !node->isLeaf; ++b)
        node = node->child[(e >> (kBits - 1 - b)) & 1u];
      nodes[e] = node;
      lengths[e] = kBits + 1;
    }
  }

  // With more than kBits bits left before `budget` (so that a bit-by-bit
  // walk could not meet the budget's end within them, and the bytes read lie
  // inside it): takes the bits of the pattern at the read position and
  // returns the leaf reached (isLeaf) or the inner node after kBits bits.
  // Null, with nothing taken, when the table cannot help: the caller walks
  // bit by bit from the root.
  const DecodingTreeNode* Take(const uint8_t* data, uint32_t& bytePos, uint32_t& bitPos, uint32_t& consumed,
                               uint32_t budget, bool& isLeaf) const {
    if (budget - consumed <= kBits) return nullptr;
    const uint32_t pair = (uint32_t{data[bytePos]} << 8) | (bitPos != 0 ? data[bytePos + 1] : 0u);
    const uint32_t pattern = (pair >> (8 - bitPos)) & (kEntries - 1);
    const DecodingTreeNode* found = nodes[pattern];
    if (found == nullptr) return nullptr;
    const uint32_t length = lengths[pattern];
    isLeaf = length <= kBits;
    const uint32_t taken = isLeaf ? length : kBits;
    consumed += taken;
    bitPos += taken;
    bytePos += bitPos >> 3;
    bitPos &= 7;
    return found;
  }
};
