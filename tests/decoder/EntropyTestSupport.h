#pragma once
// Helpers of the entropy-decoder tests.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/entropy/DecodingTree.h"

// A code as '0'/'1' text, root branch first.
inline std::string CodeString(const SymbolCode& code) {
  std::string s;
  for (int i = code.length - 1; i >= 0; --i) s += ((code.bits >> i) & 1u) ? '1' : '0';
  return s;
}

// A copy of a block in a heap buffer of exactly its length, so that the
// address sanitizer sees any read past it.
inline std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& block) {
  std::unique_ptr<uint8_t[]> data(new uint8_t[block.empty() ? 1 : block.size()]);
  std::copy(block.begin(), block.end(), data.get());
  return data;
}
