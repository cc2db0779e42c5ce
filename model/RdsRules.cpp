/*
 * Plain arithmetic and formatting on the values passed in; nothing here keeps state or touches the
 * parameter tree.
 */
#include "model/RdsRules.h"

#include <cstdio>

int32_t RdsPinWord(bool on, int32_t day, int32_t hour, int32_t minute) {
  return on ? day * 2048 + hour * 64 + minute : -1;
}

TaUpdate EvaluateTa(bool ta, bool tp, bool sent, bool eighthFlag, float timeoutSeconds) {
  TaUpdate u;
  u.effective = ta && tp;
  u.changed = u.effective != sent;
  u.reinitialise = u.changed && u.effective != eighthFlag;
  if (u.effective) {
    // Adding 0.5 before the truncating cast rounds to the nearest bit: 1 s gives 1187.5 + 0.5 =
    // 1188. The limits are tested first because casting a double outside the int32_t range is
    // undefined.
    const double bits = 1187.5 * static_cast<double>(timeoutSeconds) + 0.5;
    u.countdown = bits <= 0 ? 0 : bits >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(bits);
  }
  return u;
}

std::string GroupCounterText(int64_t count, int64_t total) {
  if (count <= 0) return "0";
  if (total <= 0) total = 1;
  const float share = static_cast<float>(count) * 100.0f / static_cast<float>(total);
  char text[32];
  std::snprintf(text, sizeof text, "%lld (%.1f %%)", static_cast<long long>(count), static_cast<double>(share));
  return text;
}

int64_t GroupCounterTotal(const int64_t (&counters)[32]) {
  int64_t total = 0;
  for (int64_t c : counters) total += c;
  return total;
}
