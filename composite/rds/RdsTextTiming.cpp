// The timing prefix of a text part: comma-separated rules, each "value",
// "position=value" or "from..to=value", a value being numbers followed by s
// (seconds on air) or t (transmissions).
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "composite/rds/RdsTextFormatter.h"

namespace {

constexpr int kPieceStorage = 256;
constexpr int kValueLookAhead = 32;

// Leading white space, an optional sign, decimal digits; no digits read as 0.
// Values beyond the 32-bit range are held at its ends.
int32_t ReadInteger(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Leading digits with an optional fraction after the first full stop.
float ReadSeconds(const char* scratch, int length) {
  double v = 0.0;
  // Parsing stops at a second full stop, so "1.5.2" reads as 1.5, and no digits give 0.
  const auto result = std::from_chars(scratch, scratch + length, v, std::chars_format::fixed);
  if (result.ec != std::errc()) return 0.0f;
  return static_cast<float>(v);
}

// Leading digits up to the first full stop.
int32_t ReadTransmissions(const char* scratch, int length) {
  long long v = 0;
  for (int i = 0; i < length && scratch[i] >= '0' && scratch[i] <= '9'; ++i) {
    v = v * 10 + (scratch[i] - '0');
    // Checked after each digit, so the next multiplication cannot overflow the 64-bit value.
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

void RdsTextFormatter::ApplyTiming(const char* prefix, int32_t first, int32_t last) {
  RdsTextSource& t = *target;
  const int32_t n = t.segmentCount;
  char positionStorage[kPieceStorage], endStorage[kPieceStorage], valueStorage[kPieceStorage];
  CharBuffer positionText(kPieceStorage, positionStorage);
  CharBuffer endText(kPieceStorage, endStorage);
  CharBuffer valueText(kPieceStorage, valueStorage);
  CharBuffer* receiving = &positionText;
  bool rangeMark = false;
  bool valueMark = false;

  // Both values are written together: a rule that names only seconds puts transmissions back to
  // -1.
  auto write = [&](int32_t lo, int32_t hi, float seconds, int32_t transmissions) {
    for (int32_t k = lo; k <= hi; ++k) {
      t.minimumTime[k] = seconds;
      t.minimumTransmissions[k] = transmissions;
    }
  };

  auto evaluate = [&]() {
    const CharBuffer& value = valueMark ? valueText : positionText;
    int32_t from = 0;
    int32_t to = 0;
    if (valueMark) {
      if (!rangeMark) {
        from = to = ReadInteger(positionText.data);
      } else {
        // An open end takes the run's edge: "..3" means 1..3 and "2.." means 2..-1.
        from = positionText.length == 0 ? 1 : ReadInteger(positionText.data);
        to = endText.length == 0 ? -1 : ReadInteger(endText.data);
      }
    }
    if (value.length == 0) return;
    float seconds = -1.0f;
    int32_t transmissions = -1;
    char scratch[kValueLookAhead];
    int scratchLength = 0;
    // The look-ahead limit also keeps scratch within its bounds. Each unit restarts it, so "2s3t"
    // sets both requirements.
    for (int i = 0; i < value.length && i < kValueLookAhead; ++i) {
      const char c = value.data[i];
      if ((c >= '0' && c <= '9') || c == '.') {
        scratch[scratchLength++] = c;
      } else if (c == 's' || c == 'S') {
        seconds = ReadSeconds(scratch, scratchLength);
        scratchLength = 0;
      } else if (c == 't' || c == 'T') {
        transmissions = ReadTransmissions(scratch, scratchLength);
        scratchLength = 0;
      }
    }
    if (!valueMark) {
      if (0 <= first && first <= last && last < n) write(first, last, seconds, transmissions);
      return;
    }
    // Position 0 addresses a run of one segment, and numbered positions apply only to longer runs,
    // so one prefix can carry rules for both.
    if (from == 0 && to == 0) {
      if (first == last && 0 <= first && first < n) write(first, first, seconds, transmissions);
      return;
    }
    if (from == 0 || to == 0 || first == last) return;
    // Positions count within the run: 1 is its first window, -1 its last.
    auto segmentOf = [&](int32_t p) -> int64_t {
      return p > 0 ? static_cast<int64_t>(first) + p - 1 : static_cast<int64_t>(last) + p + 1;
    };
    // Clamping keeps a rule inside its run: for segments 4..8, "1..99" covers 4..8, while "7"
    // gives 10..8 and is dropped.
    const int64_t lo = std::max<int64_t>(segmentOf(from), first);
    const int64_t hi = std::min<int64_t>(segmentOf(to), last);
    if (lo > hi || lo < 0 || hi < 0 || lo >= n || hi >= n) return;
    write(static_cast<int32_t>(lo), static_cast<int32_t>(hi), seconds, transmissions);
  };

  for (size_t i = 0;; ++i) {
    const char c = prefix[i];
    if (c == ' ') continue;
    // Only a double full stop marks a range; a single one falls through and stays in the value as
    // its decimal point.
    if (c == '.' && prefix[i + 1] == '.') {
      rangeMark = true;
      receiving = &endText;
      ++i;
      continue;
    }
    if (c == '=') {
      valueMark = true;
      receiving = &valueText;
      continue;
    }
    if (c == ',' || c == '\0') {
      evaluate();
      positionText.Clear();
      endText.Clear();
      valueText.Clear();
      rangeMark = valueMark = false;
      receiving = &positionText;
      if (c == '\0') break;
      continue;
    }
    receiving->Append(c);
  }
}
