/*
 * Turns floats into text for settings and labels, and tidies label text that is already printed.
 * FormatSettingsFloat reads its own result back through NarrowToFloat to decide whether the
 * decimals were enough. The two label passes edit the text in place and never lengthen it. Nothing
 * is kept between calls.
 */
#include "params/FloatText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "params/TextFormat.h"

float NarrowToFloat(double v) {
  // NaN fails both comparisons and passes through the cast as NaN.
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return static_cast<float>(v);
}

size_t FormatSettingsFloat(char* out, size_t room, float v, int decimals) {
  if (room == 0) return 0;
  const auto r = fmt::format_to_n(out, room - 1, "{:.{}f}", static_cast<double>(v), decimals);
  size_t n = std::min(r.size, room - 1);
  out[n] = '\0';
  // Zeros are cut only when there is a point: "2.500000000" becomes "2.5" and "3.000000000"
  // becomes "3", while "100" printed with no decimals keeps its zeros.
  if (std::memchr(out, '.', n)) {
    while (n > 0 && out[n - 1] == '0') --n;
    if (n > 0 && out[n - 1] == '.') --n;
  }
  if (n == 0) out[n++] = '0';
  out[n] = '\0';
  // Nine decimals give back every float from about 0.1 up; a smaller one that
  // they do not give back exactly (down to the tiniest a client may send) is
  // written in the shortest form that does, so that a saved value loads as
  // itself.
  if (std::isfinite(v) && NarrowToFloat(ParseCDouble(out)) != v) {
    const auto shortest = fmt::format_to_n(out, room - 1, "{}", v);
    n = std::min(shortest.size, room - 1);
    out[n] = '\0';
  }
  return n;
}

void RemoveTrailingZeroMarker(char* text) {
  char* marker = std::strrchr(text, '$');
  if (!marker || marker == text) return;
  const ptrdiff_t m = marker - text;
  ptrdiff_t j = m - 1;
  while (j >= 0 && text[j] >= '0' && text[j] <= '9') --j;
  ptrdiff_t cut = m;
  if (j > 0 && text[j] == '.') {
    while (cut > j && (text[cut - 1] == '0' || text[cut - 1] == '.')) --cut;
  }
  std::memmove(text + cut, marker + 1, std::strlen(marker + 1) + 1);
}

void CleanZeroSigns(char* text, bool ratioRule) {
  for (size_t i = 0; text[i]; ++i) {
    const char c = text[i];
    if (c == '+' || c == '-') {
      size_t j = i + 1;
      bool zero = false;
      // At least one zero is needed, so a lone sign stays; in "-0.5" the scan stops at the 5 and
      // the sign stays too.
      for (; text[j] == '0' || text[j] == '.'; ++j) zero = zero || text[j] == '0';
      if (zero && (text[j] == ' ' || text[j] == '\0')) text[i] = ' ';
    } else if (ratioRule && (c == 'x' || c == '/')) {
      if (text[i + 1] == ' ' && text[i + 2] == '1' && text[i + 3] == '.') {
        size_t j = i + 4;
        while (text[j] == '0') ++j;
        if (text[j] == ' ' || text[j] == '\0') text[i] = ' ';
      }
    }
  }
}

void FormatTiltTime(char (&out)[16], float seconds) {
  // Written as a negated comparison so that NaN is shown as DISABLED too.
  if (!(std::fabs(seconds) <= 4.5f)) {
    std::strcpy(out, "DISABLED");
    return;
  }
  char digits[16];
  const auto r = fmt::format_to_n(digits, 10, "{:+.0f}", static_cast<double>(seconds) * 1000000.0);
  size_t n = std::min<size_t>(r.size, 10);
  auto insertComma = [&](size_t at) {
    std::memmove(digits + at + 1, digits + at, n - at);
    digits[at] = ',';
    ++n;
  };
  // The longest text, "+4500000", becomes "+4500,000" and then "+4,500,000": 10 bytes, which with
  // the 4 of the unit fill the 14 allowed.
  if (n >= 5) insertComma(n - 3);
  if (n >= 9) insertComma(n - 7);
  static constexpr char kUnit[] = " \xC2\xB5s";
  const size_t unit = std::min(sizeof kUnit - 1, 14 - std::min<size_t>(n, 14));
  std::memcpy(out, digits, std::min<size_t>(n, 14));
  std::memcpy(out + std::min<size_t>(n, 14), kUnit, unit);
  out[std::min<size_t>(n, 14) + unit] = '\0';
}
