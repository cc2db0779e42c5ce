/*
 * Turns printf-style formats into bounded text and reads numbers back out of text. FormatPrintf
 * walks the format, lets ParseConversion fill a Conversion, and hands it with the next argument to
 * one of four formatters, which write through a shared Output that enforces the capacity. The
 * ReadWhole functions trim first, check the form of the text next and convert last, storing into
 * `value` just before they return true. The Trunc functions clamp doubles for both halves, so
 * their range checks have to stay ahead of the casts.
 */
#include "params/TextFormat.h"

#include <fmt/format.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Widths and precisions beyond this are held here: the output is bounded
// anyway, and the time spent padding must be too.
constexpr int kMaxWidth = 4096;

// Keeps length_ below capacity_ whenever the capacity is not 0, so Finish has a place for the NUL.
// With capacity 4, three characters are stored and later ones are dropped; with capacity 0,
// nothing is written at all.
class Output {
 public:
  Output(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(char c) {
    if (length_ + 1 < capacity_) out_[length_++] = c;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Pad(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  size_t Finish() {
    if (capacity_ > 0) out_[length_] = '\0';
    return length_;
  }
  char* cursor() { return out_ + length_; }
  size_t room() const { return capacity_ > length_ + 1 ? capacity_ - length_ - 1 : 0; }
  // The length fmt reports is that of the uncut text, so it is held to the room left; otherwise
  // Finish would put the NUL past the buffer.
  void Advance(size_t n) { length_ += std::min(n, room()); }

 private:
  char* out_;
  size_t capacity_;
  size_t length_ = 0;
};

struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;
  int lengthBits = 32;  // width of an integer argument: 8, 16, 32 or 64
  char type = 0;
};

// Holding n at the limit on each digit keeps n * 10 from overflowing however long the digits run:
// "99999" goes 9, 99, 999, 4096, 4096. Without a digit the result is 0 and p stays put.
int ReadNumber(const char*& p) {
  int n = 0;
  while (*p >= '0' && *p <= '9') {
    n = std::min(kMaxWidth, n * 10 + (*p - '0'));
    ++p;
  }
  return n;
}

// Parses one conversion after its '%'. Returns false (p unchanged) when the
// text is not a conversion this formatter handles.
bool ParseConversion(const char*& p, Conversion& c) {
  const char* q = p;
  for (;; ++q) {
    if (*q == '-') c.left = true;
    else if (*q == '+') c.plus = true;
    else if (*q == ' ') c.space = true;
    else if (*q == '#') c.alternate = true;
    else if (*q == '0') c.zero = true;
    else break;
  }
  c.width = ReadNumber(q);
  // A point without digits gives precision 0, which differs from the -1 of no point at all: "%.f"
  // prints no decimals, "%f" prints six.
  if (*q == '.') {
    ++q;
    c.precision = ReadNumber(q);
  }
  // The doubled letters are tested before the single ones; the other way round "hh" would be taken
  // as "h" and the second h would fail as a conversion type.
  if (q[0] == 'h' && q[1] == 'h') c.lengthBits = 8, q += 2;
  else if (q[0] == 'l' && q[1] == 'l') c.lengthBits = 64, q += 2;
  else if (*q == 'h') c.lengthBits = 16, ++q;
  else if (*q == 'l' || *q == 'L' || *q == 'q' || *q == 'j' || *q == 'z' || *q == 't') c.lengthBits = 64, ++q;
  // strchr also finds the terminating NUL of its list, so the end of the text has to be ruled out
  // first.
  if (*q == '\0' || !std::strchr("diouxXcsfFeEgGaA%", *q)) return false;
  c.type = *q++;
  p = q;
  return true;
}

// Lets an integer conversion take an argument of another type: a double is cut, so "%d" prints 7
// for 7.9, and a text counts as 0 rather than having its pointer printed.
int64_t IntOf(const FormatArg& a) {
  switch (a.type) {
    case FormatArg::Type::kInt: return a.i;
    case FormatArg::Type::kDouble: return TruncToInt64(a.d);
    case FormatArg::Type::kText: return 0;
  }
  return 0;
}

double DoubleOf(const FormatArg& a) {
  switch (a.type) {
    case FormatArg::Type::kInt: return static_cast<double>(a.i);
    case FormatArg::Type::kDouble: return a.d;
    case FormatArg::Type::kText: return 0.0;
  }
  return 0.0;
}

// Lays out a field as blanks, prefix, zeros, body, with the blanks last when left-aligned. Zeros
// come after the prefix, so a sign or "0x" stays in front of them. A field longer than the width
// is not cut.
void PutPadded(Output& out, const Conversion& c, const char* prefix, size_t prefixLength, const char* body,
               size_t bodyLength, int zeros) {
  const int length = static_cast<int>(prefixLength + bodyLength) + zeros;
  const int pad = std::max(0, c.width - length);
  if (!c.left) out.Pad(' ', pad);
  out.Put(prefix, prefixLength);
  out.Pad('0', zeros);
  out.Put(body, bodyLength);
  if (c.left) out.Pad(' ', pad);
}

// Narrows the value to the argument's width, builds the digits backwards, then settles prefix and
// zeros. The order matters: zeros from the precision are counted before the '0' flag fills what is
// left of the width.
void FormatInteger(Output& out, const Conversion& c, int64_t value) {
  const bool isSigned = c.type == 'd' || c.type == 'i';
  uint64_t magnitude;
  bool negative = false;
  if (isSigned) {
    int64_t v = value;
    // Narrowing keeps the low bits and their sign, so "%hhd" prints 44 for 300.
    if (c.lengthBits == 8) v = static_cast<int8_t>(value);
    else if (c.lengthBits == 16) v = static_cast<int16_t>(value);
    else if (c.lengthBits == 32) v = static_cast<int32_t>(value);
    negative = v < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude 2^63 has
    // no signed form.
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  } else {
    magnitude = static_cast<uint64_t>(value);
    // A shift by 64 is undefined, so the full width skips the mask. "%X" of -1 keeps 32 bits and
    // prints FFFFFFFF.
    if (c.lengthBits < 64) magnitude &= (uint64_t{1} << c.lengthBits) - 1;
  }
  const unsigned base = c.type == 'o' ? 8 : (c.type == 'x' || c.type == 'X') ? 16 : 10;
  const char* digitSet = c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case is 64 bits in octal, 22 digits.
  char digits[24];
  size_t n = 0;
  for (uint64_t m = magnitude; m != 0; m /= base) digits[n++] = digitSet[m % base];
  // The loop yields no digit for 0, so one is added here, except with precision 0, where printf
  // prints zero as nothing.
  if (magnitude == 0 && c.precision != 0) digits[n++] = '0';
  std::reverse(digits, digits + n);

  char prefix[3];
  size_t prefixLength = 0;
  if (isSigned) {
    if (negative) prefix[prefixLength++] = '-';
    else if (c.plus) prefix[prefixLength++] = '+';
    else if (c.space) prefix[prefixLength++] = ' ';
  }
  int zeros = c.precision > static_cast<int>(n) ? c.precision - static_cast<int>(n) : 0;
  // Octal '#' asks for a leading 0, not a prefix: 8 prints as "010". A zero already supplied by
  // the precision or by the value 0 itself is not doubled.
  if (c.alternate && base == 8 && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
  if (c.alternate && base == 16 && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = c.type;
  }
  // As in printf, '-' or a precision switches the '0' flag off. "%+05d" of 42 has a sign and two
  // digits, length 3, so two zeros are added: "+0042".
  if (c.zero && !c.left && c.precision < 0) {
    const int length = static_cast<int>(prefixLength + n) + zeros;
    if (c.width > length) zeros += c.width - length;
  }
  PutPadded(out, c, prefix, prefixLength, digits, n, zeros);
}

void FormatChar(Output& out, const Conversion& c, int64_t value) {
  const char ch = static_cast<char>(value & 0xFF);
  PutPadded(out, c, nullptr, 0, &ch, 1, 0);
}

// With a precision, at most that many bytes are looked at, so the text needs no NUL within them.
// Null prints as an empty text, still padded to the width.
void FormatText(Output& out, const Conversion& c, const char* text) {
  if (!text) text = "";
  const size_t n = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : std::strlen(text);
  PutPadded(out, c, nullptr, 0, text, n, 0);
}

// Builds a replacement field from the conversion, in the order fmt's grammar demands: alignment,
// sign, '#', '0', width, precision, type. "%+.2f" becomes "{:>+.2f}" and "%08.3f" becomes
// "{:08.3f}". Since width and precision have at most four digits each, the field stays well inside
// spec.
void FormatFloating(Output& out, const Conversion& c, double value) {
  // The same conversion in fmt's words; fmt never consults the locale.
  char spec[48];
  size_t k = 0;
  spec[k++] = '{';
  spec[k++] = ':';
  // printf pads infinities and NaN with blanks, never zeros; fmt needs the
  // alignment spelt out for them (it would pad them on the right).
  const bool finite = std::isfinite(value);
  if (c.left) spec[k++] = '<';
  else if (!finite || !c.zero) spec[k++] = '>';
  if (c.plus) spec[k++] = '+';
  else if (c.space) spec[k++] = ' ';
  if (c.alternate) spec[k++] = '#';
  if (c.zero && !c.left && finite) spec[k++] = '0';
  // A width of 0 is left out, because fmt would read that digit as the zero-padding flag.
  if (c.width > 0) k += static_cast<size_t>(std::snprintf(spec + k, sizeof spec - k, "%d", c.width));
  int precision = c.precision;
  // printf defaults to six decimals, while fmt without a precision prints the shortest text that
  // reads back the same. Hexadecimal forms have no such default in printf and are left alone.
  if (precision < 0 && c.type != 'a' && c.type != 'A') precision = 6;
  if (precision >= 0) k += static_cast<size_t>(std::snprintf(spec + k, sizeof spec - k, ".%d", precision));
  spec[k++] = c.type;
  spec[k++] = '}';
  spec[k] = '\0';
  try {
    const auto result = fmt::format_to_n(out.cursor(), out.room(), fmt::runtime(spec), value);
    out.Advance(result.size);
  } catch (const fmt::format_error&) {
    // Every spec built above is valid; should fmt disagree, the number is left out.
  }
}

}  // namespace

size_t FormatPrintf(char* out, size_t capacity, const char* format, std::span<const FormatArg> args) {
  Output o(out, capacity);
  size_t next = 0;
  for (const char* p = format ? format : ""; *p;) {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    // p moves past the '%' before parsing, and a failed parse leaves it there; the loop then
    // copies the rest as ordinary characters, so "%n" comes out as "%n".
    const char* start = p++;
    Conversion c;
    if (!ParseConversion(p, c)) {
      o.Put(*start);  // not a conversion: the percent sign stands as text
      continue;
    }
    // Handled before the argument list is touched, so "%%" uses up no argument.
    if (c.type == '%') {
      o.Put('%');
      continue;
    }
    // p already stands behind the conversion, so the text after it still prints.
    if (next >= args.size()) continue;  // no argument: nothing is printed
    const FormatArg& a = args[next++];
    switch (c.type) {
      case 'c': FormatChar(o, c, IntOf(a)); break;
      // Only an argument tagged as text supplies a pointer; a number given to "%s" prints as
      // empty.
      case 's': FormatText(o, c, a.type == FormatArg::Type::kText ? a.s : nullptr); break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': FormatInteger(o, c, IntOf(a)); break;
      default: FormatFloating(o, c, DoubleOf(a)); break;
    }
  }
  return o.Finish();
}

double ParseCDouble(const char* text) {
  if (!text) return 0.0;
  // Built on the first call and kept for the life of the process; a function-local static is
  // initialised once even when threads race to it. Should newlocale fail, strtod reads in the
  // process's locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
}

int32_t ParseCInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  // Holding v at 2^32 keeps the 64-bit product from overflowing and still leaves it outside the
  // int32_t range for either sign, so the clamp below gives the right end: "-99999999999" becomes
  // -2147483648.
  for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t{1} << 32);
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

namespace {

// Spelt out instead of using isspace, which depends on the locale and is undefined for negative
// char values.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result points into the caller's characters and is valid only as long as they are.
std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Whether the whole text has the decimal-number form; `integer` tells
// whether it is a sign and digits alone.
bool IsDecimalNumber(std::string_view t, bool& integer) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+" do
  // not.
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  integer = i == t.size() && digits > 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exponent;
    // An exponent letter must be followed by a digit: "1e" and "1e+" are refused.
    if (exponent == 0) return false;
  }
  return i == t.size();
}

// Decimal digits as an unsigned number; false beyond 64 bits.
bool ReadDigits(std::string_view t, uint64_t& value) {
  uint64_t v = 0;
  for (char c : t) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since the wrapped result could not be told apart afterwards. At v
    // = 1844674407370955161 a digit 5 still fits and gives the highest value; a 6 is refused.
    // Callers must pass digits only.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

}  // namespace

bool ReadWholeDouble(std::string_view text, double& value) {
  const std::string_view t = Trimmed(text);
  bool integer;
  if (!IsDecimalNumber(t, integer)) return false;
  // The copy supplies the NUL that a string_view need not have.
  const double v = ParseCDouble(std::string(t).c_str());
  // The form check lets "1e999" through; it overflows to infinity and is refused here.
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ReadWholeInteger(std::string_view text, int64_t& value) {
  const std::string_view t = Trimmed(text);
  bool integer;
  if (!IsDecimalNumber(t, integer)) return false;
  // Plain integers are read digit by digit because a double is exact only up to 2^53:
  // 9007199254740993 would come back as 9007199254740992. One that is too large is refused, not
  // retried as a double.
  if (integer) {
    const bool negative = t[0] == '-';
    uint64_t magnitude;
    if (!ReadDigits(t.substr(t[0] == '+' || t[0] == '-' ? 1 : 0), magnitude)) return false;
    // The negative side reaches one further: "-9223372036854775808" is taken, the same digits
    // without the sign are not.
    if (magnitude > (negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX))) return false;
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }
  // A fraction or an exponent: cut toward zero, as the C library's readers
  // do, within the 64-bit range.
  double d;
  // The range test comes before the cast, which is undefined for a double outside int64_t.
  if (!ReadWholeDouble(t, d) || !(std::fabs(d) < 9223372036854775808.0)) return false;
  value = static_cast<int64_t>(d);
  return true;
}

bool ReadWholeHex(std::string_view text, uint64_t& value) {
  std::string_view t = Trimmed(text);
  // A bare "0x" keeps its prefix and then fails at the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  // Sixteen digits fill 64 bits, so the shifts below lose nothing. Leading zeros count towards the
  // sixteen.
  if (t.empty() || t.size() > 16) return false;
  uint64_t v = 0;
  for (char c : t) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    v = v << 4 | static_cast<uint64_t>(digit);
  }
  value = v;
  return true;
}

bool ReadWholeCode(std::string_view text, uint64_t& value) {
  const std::string_view t = Trimmed(text);
  // Digits alone settle for decimal, so "10" is ten and "0x10" sixteen; a decimal number beyond 64
  // bits is refused and not tried as hexadecimal. all_of is true for an empty text, hence the
  // separate test.
  if (!t.empty() && std::all_of(t.begin(), t.end(), IsDigit)) return ReadDigits(t, value);
  return ReadWholeHex(t, value);
}

bool ReadWholeBool(std::string_view text, bool& value) {
  const std::string_view t = Trimmed(text);
  auto is = [&](std::string_view word) {
    // Setting bit 0x20 turns an ASCII capital into its small letter; `word` must therefore be
    // given in small letters.
    return t.size() == word.size() &&
           std::equal(t.begin(), t.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
  };
  // Nothing else: a number read as a switch would turn ".5" or "0.9" off and
  // "1.9" or "2" on without a word.
  if (t == "1" || is("true")) {
    value = true;
    return true;
  }
  if (t == "0" || is("false")) {
    value = false;
    return true;
  }
  return false;
}

void ExtractConversion(const char* label, const char* ends, char (&out)[32]) {
  out[0] = '\0';
  const char* percent = label ? std::strchr(label, '%') : nullptr;
  if (!percent) return;
  size_t n = 0;
  for (const char* p = percent; *p && n < sizeof out - 1; ++p) {
    out[n++] = *p;
    // The opening '%' is skipped in this test, so `ends` may itself contain '%'. "Volume|%+.2f dB"
    // with ends "f" gives "%+.2f"; if no end character turns up, the copy runs on to the label's
    // end or the size limit.
    if (p != percent && std::strchr(ends, *p)) break;
  }
  out[n] = '\0';
}

size_t CopyText(char* dst, size_t size, const char* src) {
  if (size == 0) return 0;
  const size_t n = src ? strnlen(src, size - 1) : 0;
  // memmove allows the overlap; with nothing to copy it is skipped, since src may be null.
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
  return n;
}

int32_t TruncToInt32(double v) {
  // NaN fails every comparison, so without this test it would reach the cast, which is undefined
  // for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact in double; anything at or above it is held at the top.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
