/*
 * Handles whole-number settings: slider positions, typed text, settings text and labels, with
 * hexadecimal codes and five-digit decimals built on top. Values are held as signed 64-bit
 * numbers, but a 16-digit code uses all 64 bits, so its maximum is stored as -1 and PHex does its
 * comparisons and subtractions unsigned. Slider and typed input both end in TakeClientValue, while
 * settings text goes through SetFromText, which falls back to the default.
 */
#include "params/PInt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "params/TextFormat.h"

namespace {

// Writes an fmt-formatted number into a buffer of N characters (cut when longer).
template <size_t N, typename... Args>
const char* FormatInto(char (&buffer)[N], fmt::format_string<Args...> format, Args&&... args) {
  const auto r = fmt::format_to_n(buffer, N - 1, format, std::forward<Args>(args)...);
  // r.size is the length before any cut, so the terminator must not go past the last place in the
  // buffer.
  buffer[std::min(r.size, N - 1)] = '\0';
  return buffer;
}

}  // namespace

// The scale is kept unsigned so that the -1 a 16-digit PHex passes becomes the largest 64-bit
// number.
PInt::PInt(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, int64_t minValue, int64_t maxValue,
           int64_t normScale, int64_t defaultValue, const ParamKey& key, const ParamNames& sectionNames,
           const ParamNames& names, const ParamLabels& labels)
    : SliderParam<int64_t>(model, scratch, id, kind, labels, key, sectionNames, names),
      minValue_(minValue),
      maxValue_(maxValue),
      normScale_(static_cast<uint64_t>(normScale)) {
  AssignAll(defaultValue);
}

// ---------------------------------------------------------------- slider --

float PInt::GetRange() {
  // The span of a valid range fits 64 bits unsigned whatever the signs.
  return static_cast<float>(static_cast<uint64_t>(maxValue_) - static_cast<uint64_t>(minValue_));
}

float PInt::GetPosition(int32_t kind) {
  // The difference of two 64-bit numbers of opposite sign can overflow 64 bits, so it is taken in
  // 128.
  const __int128 offset = static_cast<__int128>(GetValue(kind)) - minValue_;
  return static_cast<float>(offset) / GetRange();
}

bool PInt::SetFromPosition(float position) {
  // Rounds to the nearest step: with a range of 100, position 0.256 gives 26.1 and so 26. The sum
  // below is formed unsigned, where wrapping is defined, and a negative step count still subtracts
  // correctly.
  const int32_t steps = TruncToInt32(GetRange() * position + 0.5f);
  return TakeClientValue(static_cast<int64_t>(static_cast<uint64_t>(minValue_) + static_cast<uint64_t>(steps)));
}

// ------------------------------------------------------------ text field --

bool PInt::ReadTyped(const char* text, int64_t& v) const { return ReadWholeInteger(text, v); }

bool PInt::ApplyTextInput(const char* text, bool) {
  int64_t v;
  // ReadTyped is the hook through which PHex reads hexadecimal digits instead.
  if (!text || !ReadTyped(text, v)) return false;
  return TakeClientValue(v);
}

const char* PInt::GetText(int32_t client) {
  char* out = ClientValueSlot(client);
  if (!out) return "";
  out[0] = '\0';
  // With blankText_ set, one value is shown as an empty field; PHex uses this for 0.
  if (blankText_ && currentValue == blankValue_) return out;
  char conversion[32];
  ExtractConversion(labels_.text[0], "di", conversion);
  FormatPrintf(out, ClientTextArea::kValueRoom, conversion, {FormatArg::Int(currentValue)});
  return out;
}

// PHex and PDec set digits_ in their constructor bodies, so this has to run after construction.
void PInt::Initialise() { SetFieldWidth(LabelExtra() + digits_, digits_); }

// ------------------------------------------------------------ value text --

const char* PInt::GetValueText(int32_t) {
  char* out = ValueTextBuffer();
  const auto r = fmt::format_to_n(out, ClientTextArea::kValueRoom - 1, "{}", currentValue);
  // The terminator is placed without a clamp. A signed 64-bit number takes up to 20 characters, so
  // kValueRoom must stay above 20.
  out[r.size] = '\0';
  return out;
}

const char* PInt::GetDisplayText() {
  thread_local char buffer[24];
  return FormatInto(buffer, "{}", currentValue);
}

double PInt::GetValueAsDouble(int32_t) const {
  if (normScale_ == 0) return 0.0;
  // Both numbers become floats first, so beyond 2^24 the low digits are lost.
  return static_cast<float>(currentValue) / static_cast<float>(normScale_);
}

int64_t PInt::ValueFromNormalized(double x) {
  // The added 0.125 saves a product that falls just short of a whole number: 2.9999 becomes 3,
  // while 2.8 still becomes 2.
  const int64_t v = TruncToInt64(static_cast<float>(normScale_) * static_cast<float>(x) + 0.125f);
  // This pair of limits is the full 16-digit range of PHex. A signed clamp to it would turn every
  // value into 0.
  if (minValue_ == 0 && maxValue_ == -1) return v;
  return std::max(std::min(v, maxValue_), minValue_);
}

int64_t PInt::ParseText(int32_t, const char* text) {
  const int64_t v = TruncToInt64(ParseCDouble(text));
  // Limits the number to the range, unlike SetFromText: for 0 to 10, "12" gives 10 here. Reading
  // through a double loses exactness above 2^53.
  return std::max(std::min(v, maxValue_), minValue_);
}

bool PInt::SetFromText(int32_t, const char* text) {
  int64_t v;
  // A text that is no whole number or lies out of range gives the default, not the nearest limit.
  // InRange runs after a successful read, so v is set by then.
  if (!ReadWholeInteger(text ? text : "", v) || !InRange(v)) {
    LogRejectedText(text);
    v = defaultValue;
  }
  return ApplyParsedText(v);
}

const char* PInt::FormatLabel(int32_t client, int32_t n, int64_t v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n], {FormatArg::Int(v)});
  return slot;
}

// ------------------------------------------------------------------ PHex --

namespace {
int64_t HexMaximum(int32_t digits) {
  // Four digits give 2^16 - 1 = 65535. Sixteen would need a shift by 64, which is undefined, so
  // all 64 bits are set through -1 instead.
  return digits >= 16 ? -1 : static_cast<int64_t>((uint64_t{1} << (4 * digits)) - 1);
}
}  // namespace

// The maximum doubles as the scale, so a normalized 1 stands for the highest code. The digits are
// clamped again in the body because the base is built first.
PHex::PHex(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t digits, int64_t defaultValue,
           const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels)
    : PInt(model, scratch, id, kKindHex, 0, HexMaximum(std::clamp(digits, 1, 16)),
           HexMaximum(std::clamp(digits, 1, 16)), defaultValue, key, sectionNames, names, labels) {
  digits_ = std::clamp(digits, 1, 16);
  blankText_ = true;
  blankValue_ = 0;
}

float PHex::GetPosition(int32_t kind) {
  // A 16-digit code with its top bit set is negative as a signed number; unsigned subtraction
  // places it in the upper half of the slider.
  return static_cast<float>(static_cast<uint64_t>(GetValue(kind)) - static_cast<uint64_t>(minValue_)) / GetRange();
}

bool PHex::ReadTyped(const char* text, int64_t& v) const {
  // The field shows hexadecimal digits: what is typed there is hexadecimal.
  uint64_t value;
  if (!ReadWholeHex(text, value)) return false;
  v = static_cast<int64_t>(value);
  return true;
}

const char* PHex::GetText(int32_t client) {
  char* out = ClientValueSlot(client);
  if (!out) return "";
  out[0] = '\0';
  if (blankText_ && currentValue == blankValue_) return out;
  // Prints capitals without leading zeros and does not use the conversion in label 0.
  const auto r = fmt::format_to_n(out, ClientTextArea::kValueRoom - 1, "{:X}", static_cast<uint64_t>(currentValue));
  out[r.size] = '\0';
  return out;
}

const char* PHex::GetDisplayText() {
  thread_local char buffer[24];
  // Lower case here, unlike the field. The cast prints the stored bits, not a minus sign.
  return FormatInto(buffer, "{:x}", static_cast<uint64_t>(currentValue));
}

namespace {
// A double as an unsigned 64-bit number: negatives as 0, 2^64 and beyond at
// the top, NaN as 0.
uint64_t TruncToUnsigned(double d) {
  if (!(d > 0.0)) return 0;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so it is caught first.
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}
}  // namespace

int64_t PHex::ParseText(int32_t, const char* text) {
  const uint64_t v = TruncToUnsigned(ParseCDouble(text));
  // Compared unsigned, because a maximum of -1 has to count as the highest number.
  return static_cast<int64_t>(std::max(std::min(v, static_cast<uint64_t>(maxValue_)), static_cast<uint64_t>(minValue_)));
}

bool PHex::SetFromText(int32_t, const char* text) {
  // The file stores the decimal number; the code as the interface shows it
  // ("C0DE") is read too.
  uint64_t code;
  int64_t v = 0;
  // v receives the code once the text has been read. Any failure, a null text included, is logged
  // and gives the default.
  if (!ReadWholeCode(text ? text : "", code) || !InRange(v = static_cast<int64_t>(code))) {
    LogRejectedText(text);
    v = defaultValue;
  }
  return ApplyParsedText(v);
}

// ------------------------------------------------------------------ PDec --

PDec::PDec(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t defaultValue, const ParamKey& key,
           const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels)
    : PInt(model, scratch, id, kKindDec, 0, 99999, 99999, defaultValue, key, sectionNames, names, labels) {
  // Matches the maximum of 99999 and sets the field width in Initialise.
  digits_ = 5;
}

const char* PDec::GetText(int32_t client) {
  char* out = ClientValueSlot(client);
  if (!out) return "";
  // Prints the plain number and ignores blankText_, so 0 appears as "0".
  const auto r = fmt::format_to_n(out, ClientTextArea::kValueRoom - 1, "{}", currentValue);
  out[r.size] = '\0';
  return out;
}
