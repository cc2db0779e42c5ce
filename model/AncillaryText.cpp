#include "model/AncillaryText.h"

#include <cstdio>
#include <cstring>

namespace ancillary_text {

// The text stops below the buffer's last byte, which stays the terminator.
constexpr int kRoom = AncillaryText::kSize - 1;

}  // namespace ancillary_text

int32_t FormatAncillaryText(char (&out)[AncillaryText::kSize], int64_t value, const uint8_t* data, int32_t length) {
  std::memset(out, 0, sizeof out);
  int p = std::snprintf(out, ancillary_text::kRoom, "%lld ", static_cast<long long>(value));
  if (p < 0) p = 0;
  for (int32_t i = 0; data != nullptr && i < length && p < ancillary_text::kRoom; ++i) {
    const int n = std::snprintf(out + p, static_cast<size_t>(ancillary_text::kRoom - p), "%02X ", data[i]);
    if (n < 0) break;
    p += n;
  }
  return static_cast<int32_t>(std::strlen(out));
}

void AncillaryText::Show(int64_t value, const uint8_t* data, int32_t length) {
  char text[kSize];
  FormatAncillaryText(text, value, data, length);
  uint64_t words[kWords];
  std::memcpy(words, text, sizeof words);
  std::lock_guard lock(writers_);
  text_.Store(words);
}

bool AncillaryText::Take(char (&out)[kSize], uint32_t& seen) const {
  if (text_.Sequence() == seen) return false;
  uint64_t words[kWords];
  seen = text_.Load(words);
  std::memcpy(out, words, sizeof words);
  out[kSize - 1] = '\0';
  return true;
}
