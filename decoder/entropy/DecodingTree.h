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
