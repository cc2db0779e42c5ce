#include "model/FrequencyLists.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == ':' || c == ';'; }

// A whole part past this cannot be a frequency; it is held there instead of
// overflowing.
constexpr int64_t kValueCap = 100000000;

bool IsCode(int32_t value) { return value >= kAfFirstValue && value < kAfFirstValue + kAfCodeCount; }

}  // namespace

int ReadFrequencyValues(const char* text, int maxValues, std::vector<int32_t>& values) {
  values.clear();
  if (text == nullptr) return 0;
  int64_t whole = 0;
  int64_t fraction = 0;
  bool digits = false;
  bool point = false;
  for (int position = 1;; ++position) {
    const char c = text[position - 1];
    if (c >= '0' && c <= '9') {
      int64_t& part = point ? fraction : whole;
      if (part < kValueCap) part = part * 10 + (c - '0');
      digits = true;
    } else if (c == '.') {
      if (digits && point) return -position;
      if (digits) point = true;
    } else if (c == '\0' || IsSeparator(c)) {
      if (digits) {
        if (fraction > 9 || static_cast<int>(values.size()) >= maxValues) return -position;
        values.push_back(static_cast<int32_t>(whole * 10 + fraction));
      }
      whole = fraction = 0;
      digits = point = false;
      if (c == '\0') return 0;
    } else {
      return -position;
    }
  }
}

int ParseFrequencyList(const char* text, EonAfStore& store) {
  store.SetAfCount(0);
  std::vector<int32_t> values;
  const int error = ReadFrequencyValues(text, kMaxEonAfValues, values);
  if (error != 0) return error;

  const size_t n = values.size();
  int32_t records = 0;
  size_t i = 0;
  while (i < n) {
    const int32_t code = values[i++];
    // Variant codes are typed 40 to 90 ("40" or "40.0").
    if (code % 100 != 0 || code < 400 || code > 900) return kEonAfBadVariant;
    const int32_t variant = code / 100;
    if (variant == 4) {
      size_t count = 0;
      while (i + count < n && IsCode(values[i + count])) ++count;
      if (count > 25) return kEonAfBadVariant;
      const int32_t* list = values.data() + i;
      const auto at = [&](size_t k) { return list[k] - kAfFirstValue; };
      store.SetAfEntry(records++, 4, kAfCountBase + static_cast<int32_t>(count), count == 0 ? kAfFiller : at(0));
      for (size_t k = 1; k < count; k += 2)
        store.SetAfEntry(records++, 4, at(k), k + 1 == count ? kAfFiller : at(k + 1));
      i += count;
    } else {
      if (i + 2 > n) return kEonAfPairMissing;
      if (!IsCode(values[i]) || !IsCode(values[i + 1])) return kEonAfBadPairFrequency;
      store.SetAfEntry(records++, variant, values[i] - kAfFirstValue, values[i + 1] - kAfFirstValue);
      i += 2;
    }
  }
  store.SetAfCount(records);
  return static_cast<int>(n);
}

int32_t AfBTuningCode(const char* text) {
  std::vector<int32_t> values;
  if (ReadFrequencyValues(text, kMaxAfBValues, values) != 0 || values.size() != 1) return -1;
  const int32_t code = values[0] - kAfFirstValue;
  return code >= 1 && code < kAfCodeCount ? code : -1;
}

void AfBFlags(const char* text, uint8_t (&flags)[kAfCodeCount]) {
  std::memset(flags, 0, sizeof flags);
  std::vector<int32_t> values;
  if (ReadFrequencyValues(text, kMaxAfBValues, values) != 0) return;
  for (int32_t v : values)
    if (IsCode(v)) flags[v - kAfFirstValue] = 1;
}
