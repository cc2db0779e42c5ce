/*
 * Writes numbers and texts as 16-bit words into the caller's buffer. Each write asks Reserve for
 * all its words before storing the first, so it goes in whole or not at all. After a refusal
 * Reserve keeps refusing until ClearFailure, even when a smaller write would fit.
 */
#include "params/UpdateWords.h"

#include <cstring>
#include <string_view>

#include "core/TextEncoding.h"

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
  const std::string_view whole = text ? std::string_view(text) : std::string_view();
  if (Penwick::IsValidUtf8(whole)) {
    const size_t n = Penwick::TextPrefixLength(whole, limit, limit);
    // One length word plus the byte pairs, rounded up: 5 bytes need 4 words.
    if (!Reserve(1 + (n + 1) / 2)) return false;
    words_[position_++] = static_cast<uint16_t>(n);
    PackTextWords(text, n, words_ + position_);
    position_ += (n + 1) / 2;
    return true;
  }
  // Windows-1252: the characters that fit in UTF-8, packed as they are made.
  char bytes[4];
  size_t n = 0;
  size_t characters = 0;
  // The first pass only measures, because the length word and the reservation come before the
  // text. The second pass must encode exactly these characters again.
  for (; characters < whole.size(); ++characters) {
    const size_t k = Penwick::EncodeUtf8(Penwick::Windows1252Character(static_cast<uint8_t>(whole[characters])), bytes);
    if (n + k > limit) break;
    n += k;
  }
  if (!Reserve(1 + (n + 1) / 2)) return false;
  words_[position_++] = static_cast<uint16_t>(n);
  uint16_t* out = words_ + position_;
  size_t at = 0;
  for (size_t i = 0; i < characters; ++i) {
    const size_t k = Penwick::EncodeUtf8(Penwick::Windows1252Character(static_cast<uint8_t>(whole[i])), bytes);
    for (size_t j = 0; j < k; ++j, ++at) {
      const auto b = static_cast<uint8_t>(bytes[j]);
      // The even byte assigns the whole word and clears its low half, so the buffer need not be
      // zeroed beforehand.
      out[at / 2] = at % 2 == 0 ? static_cast<uint16_t>(b << 8) : static_cast<uint16_t>(out[at / 2] | b);
    }
  }
  position_ += (n + 1) / 2;
  return true;
}

// "abc" becomes 0x6162, 0x6300. Reading through unsigned char keeps bytes above 0x7F from being
// sign-extended into the high half.
void PackTextWords(const char* text, size_t n, uint16_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t pairs = n / 2;
  for (size_t i = 0; i < pairs; ++i)
    out[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  if (n % 2) out[pairs] = static_cast<uint16_t>(bytes[n - 1] << 8);
}
