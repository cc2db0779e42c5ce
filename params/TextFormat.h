#pragma once
// Text helpers of the parameter classes.
//
// Labels carry printf-style value formats ("Port|%d", "Volume|%+.2f dB
// (%.1f%%)"): they are part of the settings catalogue and the page scripts
// read them. They are never handed to printf. FormatPrintf reads the
// conversions itself and formats each one with fmt from an argument of a
// known type, bounded by the output's room: a conversion without an argument
// prints nothing, a conversion it does not know (%n, %p, '*' widths) is
// copied as plain text, and no label text can make it read memory that was
// not given to it. Integer conversions take the width their length modifier
// names ("%d" and "%X" the low 32 bits, "%lld" and "%llX" all 64).
//
// Numbers are read and written in the C locale whatever the process's
// locale: fmt never uses the locale, and the readers below parse in "C".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

struct FormatArg {
  enum class Type { kInt, kDouble, kText };
  Type type;
  int64_t i = 0;
  double d = 0.0;
  const char* s = nullptr;

  static FormatArg Int(int64_t v) { return {Type::kInt, v, 0.0, nullptr}; }
  static FormatArg Double(double v) { return {Type::kDouble, 0, v, nullptr}; }
  static FormatArg Text(const char* v) { return {Type::kText, 0, 0.0, v}; }
};

// Formats into out[capacity] (always NUL-terminated when capacity > 0; a
// longer result is cut). Returns the length written, NUL excluded.
size_t FormatPrintf(char* out, size_t capacity, const char* format, std::span<const FormatArg> args);
inline size_t FormatPrintf(char* out, size_t capacity, const char* format, std::initializer_list<FormatArg> args) {
  return FormatPrintf(out, capacity, format, std::span<const FormatArg>(args.begin(), args.size()));
}

// The leading number of a text as the C library's atof reads it in the C
// locale (leading white space, sign, decimal or hexadecimal form, inf, nan);
// 0 when the text does not start with a number. Null reads as 0.
double ParseCDouble(const char* text);
// The leading decimal integer as atoi reads it (leading white space and a
// sign allowed; 0 without digits), held within the 32-bit range.
int32_t ParseCInt(const char* text);

// Whole-text readers, for settings texts and for what clients type or send:
// a text is a number only when the whole text is one. Blanks (spaces, tabs,
// line ends) around it are allowed, nothing else: "0,8", "loud", "5 ms" and
// the empty text are no numbers. The forms are the C locale's: a decimal
// point, never a comma. Each reader leaves `value` alone and returns false for
// any other text, so that no text is ever read as 0 by accident.

// A decimal number: optional sign, digits with an optional point and
// fraction, optional exponent ("2.5", "-.5", "1e-40"); finite. No
// hexadecimal, infinity or NaN forms.
bool ReadWholeDouble(std::string_view text, double& value);
// A decimal integer within 64 bits ("-12", "+7"), or a decimal number cut
// toward zero as the C library's readers cut it ("7.9" is 7, "1e3" 1000).
bool ReadWholeInteger(std::string_view text, int64_t& value);
// Hexadecimal digits, optionally after "0x" or "0X", at most 64 bits.
bool ReadWholeHex(std::string_view text, uint64_t& value);
// A code the interface shows in hexadecimal and the settings file stores in
// decimal: decimal digits are the decimal number (the stored form), a text
// with "0x" or with a letter A-F among hexadecimal digits is hexadecimal. So
// a PI reads "49374" and "C0DE" alike.
bool ReadWholeCode(std::string_view text, uint64_t& value);
// A switch: "1" or "0", or "true" / "false" in any letter case; any other
// number is no switch.
bool ReadWholeBool(std::string_view text, bool& value);

// The number conversion of a label format: from its first '%' through the
// first of the characters in `ends` after it, at most 31 characters; empty
// when the label has no '%'.
void ExtractConversion(const char* label, const char* ends, char (&out)[32]);

// Copies at most size - 1 characters of src (null is empty) and ends the copy
// with a NUL; source and destination may overlap. Returns the length copied.
size_t CopyText(char* dst, size_t size, const char* src);

// Truncation toward zero into the 32- and 64-bit ranges, held at their ends;
// NaN gives 0.
int32_t TruncToInt32(double v);
int64_t TruncToInt64(double v);
