#include "core/TextShape.h"

namespace Penwick {

uint64_t TextShapeHash(const char* text, size_t n) {
  // FNV-1a over the characters, a run of digits counting as one '#'.
  uint64_t hash = 14695981039346656037ull;
  bool inNumber = false;
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (digit && inNumber) continue;
    inNumber = digit;
    hash ^= static_cast<uint8_t>(digit ? '#' : c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace Penwick
