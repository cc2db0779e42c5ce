#include "params/UpdateWords.h"

#include <cstring>

bool UpdateWords::Reserve(size_t n) {
  if (failed_ || words_ == nullptr || n > room()) {
    failed_ = true;
    return false;
  }
  return true;
}

bool UpdateWords::Put(uint16_t word) {
  if (!Reserve(1)) return false;
  words_[position_++] = word;
  return true;
}

bool UpdateWords::Put32(uint32_t value) {
  if (!Reserve(2)) return false;
  words_[position_++] = static_cast<uint16_t>(value & 0xFFFFu);
  words_[position_++] = static_cast<uint16_t>(value >> 16);
  return true;
}

bool UpdateWords::PutText(const char* text, size_t limit) {
  if (limit > 0xFFFF) limit = 0xFFFF;  // the length travels in one word
  const size_t n = text ? strnlen(text, limit) : 0;
  if (!Reserve(1 + (n + 1) / 2)) return false;
  words_[position_++] = static_cast<uint16_t>(n);
  PackTextWords(text, n, words_ + position_);
  position_ += (n + 1) / 2;
  return true;
}

void PackTextWords(const char* text, size_t n, uint16_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t pairs = n / 2;
  for (size_t i = 0; i < pairs; ++i)
    out[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  if (n % 2) out[pairs] = static_cast<uint16_t>(bytes[n - 1] << 8);
}
