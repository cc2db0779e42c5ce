/*
 * Turns float settings into slider positions, label text, field text and settings text, and back
 * again. The stored value is unscaled: outgoing text multiplies it by the display factors, and
 * typed text is divided by them before it is set. Slider moves pass through the virtual
 * ValueFromPosition, so a derived class changes the curve by overriding it together with its
 * inverse, PositionFromValue. A special value is active once its label is set; SetValue then snaps
 * near values onto it, so that later comparisons can be exact. The decibel class also caches
 * logarithms of the limits, which must be renewed after a limit changes.
 */
#include "params/PFloat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "params/FloatText.h"
#include "params/TextFormat.h"

namespace {

// Placeholders until a special value is set. The tests below look at the label pointer first, so
// these numbers do not match a value on their own.
constexpr float kNoLowerSpecial = FLT_MIN;  // the smallest positive normal float
constexpr float kNoUpperSpecial = FLT_MAX;

// The limit at or beyond which a value snaps to a special value: a millionth
// of its magnitude inside it, except for the values 0 and 1 themselves.
float SpecialLimit(float v, float sign) {
  // A special value of 50 gets the limit 50.00005 with sign +1 and 49.99995 with sign -1, so a
  // value moved slightly by rounding still counts as special. For 0 and 1 the match has to be
  // exact.
  if (v == 0.0f || v == 1.0f) return v;
  return v + sign * std::fabs(v) * 0.000001f;
}

// Nearest multiple of k, halves away from zero, in single precision.
float Nearest(float e, float k) {
  // Steps below 1 go through the inverse because 0.1 has no exact float, while its inverse rounds
  // to 10: 12.34 becomes 123.4, then 123, then 12.3.
  if (k >= 1.0f) return k * std::round(e / k);
  const float inverse = 1.0f / k;
  return std::round(e * inverse) / inverse;
}

}  // namespace

// The styles are tested from the highest constant down, because a higher flag would also pass the
// tests for the lower ones. A minus sign on curveExponent is dropped.
PFloat::PFloat(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, float minValue,
               float maxValue, float normScale, float defaultValue, int32_t decimalsWithStyle, float curveExponent,
               const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names,
               const ParamLabels& labels, float displayFactor)
    : SliderParam<float>(model, scratch, id, kind, labels, key, sectionNames, names),
      minValue_(minValue),
      maxValue_(maxValue),
      sliderMin_(minValue),
      sliderMax_(maxValue),
      normScale_(normScale),
      curveExponent_(std::fabs(curveExponent)),
      displayFactor_(displayFactor),
      lowerSpecialValue_(kNoLowerSpecial),
      upperSpecialValue_(kNoUpperSpecial),
      lowerSpecialLimit_(kNoLowerSpecial),
      upperSpecialLimit_(kNoUpperSpecial) {
  // Each style band starts 100 below its flag value.
  if (decimalsWithStyle >= kMagnitudeRounding - 100) {
    // The remainder may be negative: kMagnitudeRounding + 1 leaves 1 decimal, kMagnitudeRounding -
    // 2 leaves -2.
    magnitudeRounding_ = true;
    decimals_ = decimalsWithStyle - kMagnitudeRounding;
  } else if (decimalsWithStyle >= kStepRounding - 100) {
    stepRounding_ = true;
    decimals_ = decimalsWithStyle - kStepRounding;
  } else if (decimalsWithStyle >= kHalfRounding - 100) {
    halfRounding_ = true;
    decimals_ = decimalsWithStyle - kHalfRounding;
  } else {
    decimals_ = decimalsWithStyle;
  }
  // Negative decimals make a scale below 1, and so a coarser slider: -2 gives 0.01.
  decimalScale_ = std::pow(10.0f, static_cast<float>(decimals_));
  AssignAll(defaultValue);
}

// ---------------------------------------------------------------- slider --

float PFloat::GetRange() {
  // Counts the slider's steps in units of the last shown decimal. A range of 0 to 1 with display
  // factor 100 and one decimal has 1 * 10 * 100 = 1000 steps; half rounding doubles that.
  // displayFactor2_ takes no part, so SetDisplayFactor leaves the step count alone.
  const float span = (sliderMax_ - sliderMin_) * decimalScale_ * displayFactor_ * (halfRounding_ ? 2.0f : 1.0f);
  return static_cast<float>(TruncToInt32(span + 0.5f));
}

// Takes the first row whose bound lies above the range, so a range of exactly 1000 falls in the
// 5000 row and gets 10, 10, 100.
void PFloat::GetSteps(int32_t& s1, int32_t& s2, int32_t& s3) {
  const int32_t r = TruncToInt32(GetRange());
  struct Row {
    int32_t below, s1, s2, s3;
  };
  static constexpr Row kRows[] = {{64, 1, 1, 1},         {100, 2, 1, 5},         {500, 5, 1, 10},
                                  {1000, 5, 5, 10},      {5000, 10, 10, 100},    {15000, 10, 50, 100},
                                  {50001, 50, 100, 500}, {INT32_MAX, 50, 500, 500}};
  for (const Row& row : kRows) {
    // The second test makes the last row match whatever r is, so the three outputs are set on
    // every call.
    if (r < row.below || row.below == INT32_MAX) {
      s1 = row.s1, s2 = row.s2, s3 = row.s3;
      return;
    }
  }
}

// The virtual call lets the derived classes use their own curves without overriding this method.
bool PFloat::SetFromPosition(float position) { return TakeClientValue(ValueFromPosition(position)); }

// The inverse of ValueFromPosition; change the two together. With exponent 2 and a slider from 0
// to 100, value 25 gives x = 0.25 and position 0.5, and 0.5 squared leads back to 25.
float PFloat::PositionFromValue(float v) {
  const float e = curveExponent_;
  float x = (v - sliderMin_) / (sliderMax_ - sliderMin_);
  // A value below the slider, such as a lower special value, sits at position 0. Without this, pow
  // of a negative base with a fractional exponent would give NaN.
  if (x < 0.0f) x = 0.0f;
  float p = std::pow(x, 1.0f / e);
  // Steep curves are bent further in stages. Each stage maps its own threshold to itself, so the
  // curve has no jump there. With exponent 10, position 0.6 becomes 0.8 * 0.8 * 0.75 = 0.48.
  if (e > 5.0f) {
    if (p < 0.75f) p = (p / 0.75f) * (p / 0.75f) * 0.75f;
    if (e > 15.0f && p < 0.5f) p = 2.0f * p * p;
    if (p < 0.25f) p = 4.0f * p * p;
    if (e > 15.0f && p < 0.125f) p = 8.0f * p * p;
  }
  if (p < 0.0f) return 0.0f;
  if (p > 1.0f) return 1.0f;
  return p;  // a position that is not a number (empty range) is passed on
}

float PFloat::ValueFromPosition(float p) {
  // With a label set, the end of the slider belongs to the special value, and the ordinary limit
  // is approached just inside it.
  if (lowerSpecialLabel_ && p <= 0.0f) return lowerSpecialValue_;
  if (upperSpecialLabel_ && p >= 1.0f) return upperSpecialValue_;
  if (p < 0.0f) p = 0.0f;
  const float e = curveExponent_;
  // Undoes the stages of PositionFromValue in reverse order, last one first; another order would
  // break the round trip. With exponent 10, 0.48 gives sqrt(0.64) * 0.75 = 0.6.
  if (e > 5.0f) {
    if (e > 15.0f && p < 0.125f) p = std::sqrt(8.0f * p) * 0.125f;
    if (p < 0.25f) p = std::sqrt(4.0f * p) * 0.25f;
    if (e > 15.0f && p < 0.5f) p = std::sqrt(2.0f * p) * 0.5f;
    if (p < 0.75f) p = std::sqrt(p / 0.75f) * 0.75f;
  }
  return sliderMin_ + std::pow(p, e) * (sliderMax_ - sliderMin_);
}

// An unchanged limit returns early, so nothing is marked to be sent again.
PFloat& PFloat::SetMinimum(float v) {
  if (minValue_ == v) return *this;
  minValue_ = v;
  // The slider starts at the higher of the minimum and the lower special value, so the gap between
  // a special value and the range takes up no slider travel.
  sliderMin_ = lowerSpecialLabel_ ? std::max(v, lowerSpecialValue_) : v;
  MarkAllValueChanged();
  return *this;
}

PFloat& PFloat::SetMaximum(float v) {
  if (maxValue_ == v) return *this;
  maxValue_ = v;
  sliderMax_ = upperSpecialLabel_ ? std::min(v, upperSpecialValue_) : v;
  MarkAllValueChanged();
  return *this;
}

// The label pointer is stored, not the text. With a minimum of 20 and a special value of 10, the
// slider still starts at 20 and position 0 selects 10.
PFloat& PFloat::SetLowerSpecial(float v, const char* label) {
  lowerSpecialValue_ = v;
  lowerSpecialLimit_ = SpecialLimit(v, +1.0f);
  lowerSpecialLabel_ = label;
  sliderMin_ = std::max(v, minValue_);
  // The field width depends on the label's length, so it is worked out again once the label is in
  // place.
  Initialise();
  MarkAllValueChanged();
  return *this;
}

// Mirrors SetLowerSpecial: the limit lies just below the value, and the slider ends at the lower
// of the special value and the maximum.
PFloat& PFloat::SetUpperSpecial(float v, const char* label) {
  upperSpecialValue_ = v;
  upperSpecialLimit_ = SpecialLimit(v, -1.0f);
  upperSpecialLabel_ = label;
  sliderMax_ = std::min(v, maxValue_);
  Initialise();
  MarkAllValueChanged();
  return *this;
}

// ---------------------------------------------------------- client words --

void PFloat::Initialise() {
  // The first width grows to fit the longest special label; the second counts the number alone.
  int32_t width = LabelExtra() + decimals_ + 39;
  if (upperSpecialLabel_) width = std::max(width, static_cast<int32_t>(std::strlen(upperSpecialLabel_)));
  if (lowerSpecialLabel_) width = std::max(width, static_cast<int32_t>(std::strlen(lowerSpecialLabel_)));
  SetFieldWidth(width, decimals_ + 39);
}

// ----------------------------------------------------------------- value --

bool PFloat::SetValue(float v) {
  // A zero is held without a sign: "-0" would read back as "-0.000000", be
  // saved as "-0" and shown as "-0.0%".
  if (v == 0.0f) v = 0.0f;
  // IsValidValue compares special values with ==, so a near value must become exactly the special
  // one here. With a special value of 10 and a minimum of 20, 15 is not snapped and is not valid.
  // NaN fails both tests and passes through unchanged.
  if (lowerSpecialLabel_ && v <= lowerSpecialLimit_) v = lowerSpecialValue_;
  if (upperSpecialLabel_ && v >= upperSpecialLimit_) v = upperSpecialValue_;
  return ValueParam<float>::SetValue(v);
}

// NaN fails every comparison and is refused.
bool PFloat::IsValidValue(float v) const {
  return (v >= minValue_ && v <= maxValue_) || (lowerSpecialLabel_ && v == lowerSpecialValue_) ||
         (upperSpecialLabel_ && v == upperSpecialValue_);
}

double PFloat::GetValueAsDouble(int32_t) const {
  if (normScale_ == 0.0f) return 0.0;
  // A range that reaches below zero is shifted so that 0 lands in the middle: with scale 20, -10
  // gives 0, 0 gives 0.5 and 10 gives 1.
  return currentValue / normScale_ + (minValue_ < 0.0f ? 0.5 : 0.0);
}

float PFloat::ValueFromNormalized(double x) {
  // The inverse of GetValueAsDouble: with scale 20 and a negative minimum, 0.75 gives 5. The
  // result is not limited to the range here.
  return NarrowToFloat(minValue_ < 0.0f ? (x - 0.5) * normScale_ : x * normScale_);
}

// The stored value stays as it is, but the number shown for it changes, so it is marked as changed
// all the same.
PFloat& PFloat::SetDisplayFactor(float factor) {
  if (displayFactor2_ == factor) return *this;
  displayFactor2_ = factor;
  MarkAllValueChanged();
  return *this;
}

// ------------------------------------------------------------------ text --

const char* PFloat::GetValueText(int32_t) {
  char* out = ValueTextBuffer();
  const float v = currentValue;
  size_t n = FormatSettingsFloat(out, ClientTextArea::kValueRoom, v);
  const char* special = nullptr;
  // Compares with the special value itself, not its limit, because SetValue has already snapped
  // the current value.
  if (lowerSpecialLabel_ && v <= lowerSpecialValue_) special = lowerSpecialLabel_;
  if (upperSpecialLabel_ && v >= upperSpecialValue_) special = upperSpecialLabel_;
  if (special) {
    // ParseText takes this suffix off again, so the two must agree on its form. r.size is the
    // length before any cut, hence the min for the terminator.
    const auto r = fmt::format_to_n(out + n, ClientTextArea::kValueRoom - 1 - n, " ({})", special);
    n += r.size;
    out[std::min(n, ClientTextArea::kValueRoom - 1)] = '\0';
  }
  return out;
}

float PFloat::ParseText(int32_t, const char* text) {
  if (!text) text = "";
  // Here the name beats the number: a text with "(off)" gives the special value labelled "off",
  // whatever number stands before it. If neither label is "off" or "none", the number decides.
  if (std::strstr(text, "(off)") || std::strstr(text, "(none)")) {
    auto offOrNone = [](const char* label) {
      return label && (std::strcmp(label, "off") == 0 || std::strcmp(label, "none") == 0);
    };
    if (offOrNone(lowerSpecialLabel_)) return lowerSpecialValue_;
    if (offOrNone(upperSpecialLabel_)) return upperSpecialValue_;
  }
  // The value text names a special value after its number ("0 (always)"):
  // the number decides.
  std::string_view number(text);
  while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
  // Strips the bracket for a known name and leaves any other in place, so "5 (loud)" with no such
  // label is not read as 5. The empty test must come before back(), which is undefined on an empty
  // view.
  if (const size_t open = number.rfind('('); !number.empty() && number.back() == ')' && open != number.npos) {
    const std::string_view name = number.substr(open + 1, number.size() - open - 2);
    auto names = [&](const char* label) { return label && name == label; };
    if (name == "off" || name == "none" || names(lowerSpecialLabel_) || names(upperSpecialLabel_))
      number = number.substr(0, open);
  }
  // Anything but a number is no value (the range check refuses NaN).
  double v;
  return ReadWholeDouble(number, v) ? NarrowToFloat(v) : NAN;
}

const char* PFloat::GetDisplayText() {
  // One buffer per thread for every float parameter: valid until the next
  // call on the same thread.
  thread_local char buffer[64];
  // decimals_ may be negative, which fmt does not accept as a precision. A float has at most 39
  // digits before the point, so with sign, point and nine decimals the text fits the buffer.
  const int precision = std::clamp(decimals_, 0, 9);
  const auto r = fmt::format_to_n(buffer, sizeof buffer - 1, "{:.{}f}", static_cast<double>(Shown(currentValue)),
                                  precision);
  buffer[std::min(r.size, sizeof buffer - 1)] = '\0';
  return buffer;
}

// Callers must have checked the slot and the index n, since neither is tested here. The limits are
// used because v is an argument and need not have been snapped.
const char* PFloat::SpecialLabel(int32_t client, int32_t n, float v) {
  const char* name = nullptr;
  if (lowerSpecialLabel_ && v <= lowerSpecialLimit_) name = lowerSpecialLabel_;
  else if (upperSpecialLabel_ && v >= upperSpecialLimit_) name = upperSpecialLabel_;
  if (!name) return nullptr;
  char* slot = ClientSlot(client);
  const size_t caption = static_cast<size_t>(CaptionLength(labels_.text[n]));
  std::memcpy(slot, labels_.text[n], caption);
  CopyText(slot + caption, UpdateWords::kTextLimit + 1 - caption, name);
  return slot;
}

// Builds the label from the shown number after applying the rounding style. The stored value is
// not rounded, so the label may differ slightly from the field text.
const char* PFloat::FormatLabel(int32_t client, int32_t n, float v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  slot[0] = '\0';
  if (const char* special = SpecialLabel(client, n, v)) return special;
  float e = Shown(v);
  if (magnitudeRounding_) {
    // Keeps about three digits: 12345 becomes 12300, 1234 becomes 1230, 12.34 becomes 12.3.
    // Numbers below 10, negative ones included, are left to the label's conversion.
    if (e >= 10000.0f) e = Nearest(e, 100.0f);
    else if (e >= 1000.0f) e = Nearest(e, 10.0f);
    else if (e >= 100.0f) e = Nearest(e, 1.0f);
    else if (e >= 10.0f) e = Nearest(e, 0.1f);
  } else if (stepRounding_) {
    // Rounds to steps that grow with the number: 730 becomes 750, 73 becomes 75, 7.31 becomes 7.4.
    // Numbers up to 1, and negative ones, stay as they are.
    if (e > 1000.0f) e = Nearest(e, 100.0f);
    else if (e > 500.0f) e = Nearest(e, 50.0f);
    else if (e > 100.0f) e = Nearest(e, 10.0f);
    else if (e > 50.0f) e = Nearest(e, 5.0f);
    else if (e > 10.0f) e = Nearest(e, 1.0f);
    else if (e > 5.0f) e = Nearest(e, 0.2f);
    else if (e > 1.0f) e = Nearest(e, 0.1f);
  } else if (halfRounding_) {
    // 3.3 is doubled to 6.6, rounded to 7 and halved to 3.5.
    e = Nearest(e, 0.5f);
  }
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n], {FormatArg::Double(e)});
  RemoveTrailingZeroMarker(slot);
  CleanZeroSigns(slot, true);
  return slot;
}

const char* PFloat::FormatFieldNumber(int32_t client, const char* ends, double number) {
  char* out = ClientValueSlot(client);
  if (!out) return "";
  char conversion[32];
  ExtractConversion(labels_.text[0], ends, conversion);
  const size_t n = std::strlen(conversion);
  // The argument is a double, so a text conversion such as "%.1s" has to become "%.1f" before
  // printing.
  if (n > 0 && conversion[n - 1] == 's') conversion[n - 1] = 'f';
  FormatPrintf(out, ClientTextArea::kValueRoom, conversion, {FormatArg::Double(number)});
  return out;
}

// The field shows a special value as its number and applies no rounding style.
const char* PFloat::GetText(int32_t client) { return FormatFieldNumber(client, "sf", Shown(currentValue)); }

bool PFloat::ApplyTextInput(const char* text, bool) {
  double typed;
  if (!text || !ReadWholeDouble(text, typed)) return false;
  // Undoes Shown: with display factor 100, a typed 50 becomes 0.5. The division runs in double and
  // is narrowed once at the end.
  return TakeClientValue(NarrowToFloat(typed / displayFactor_ / displayFactor2_));
}

// -------------------------------------------------------------- PFloatDb --

PFloatDb::PFloatDb(ParamOwner* model, ClientTextArea& scratch, int32_t id, float defaultValue,
                   int32_t decimalsWithStyle, const ParamKey& key, const ParamNames& sectionNames,
                   const ParamNames& names, const ParamLabels& labels)
    : PFloat(model, scratch, id, kKindFloatDb, 0.0f, 1.0f, 10.0f, defaultValue, decimalsWithStyle, 1.0f, key,
             sectionNames, names, labels, 100.0f) {
  zeroAtBottom_ = true;
  // The base was built with minimum 0, which has no finite logarithm. Raising it here also fills
  // the cached logarithms; 0.00001 to 1 spans 100 dB. Zero stays valid through zeroAtBottom_.
  SetMinimum(0.00001f);
  SetMaximum(1.0f);
}

// Has to run after every change of a limit, or positions would be worked out from old bounds. The
// four setters below call the base version first for that reason.
void PFloatDb::UpdateLogs() {
  logMinimum_ = std::log2(minValue_);
  logMaximum_ = std::log2(maxValue_);
  logSliderMin_ = std::log2(sliderMin_);
  logSliderMax_ = std::log2(sliderMax_);
}

PFloat& PFloatDb::SetMinimum(float v) {
  PFloat::SetMinimum(v);
  UpdateLogs();
  return *this;
}
PFloat& PFloatDb::SetMaximum(float v) {
  PFloat::SetMaximum(v);
  UpdateLogs();
  return *this;
}
PFloat& PFloatDb::SetLowerSpecial(float v, const char* label) {
  PFloat::SetLowerSpecial(v, label);
  UpdateLogs();
  return *this;
}
PFloat& PFloatDb::SetUpperSpecial(float v, const char* label) {
  PFloat::SetUpperSpecial(v, label);
  UpdateLogs();
  return *this;
}

float PFloatDb::GetRange() {
  if (!logarithmic_) return PFloat::GetRange();
  // Steps are counted in decibels: 100 dB with one decimal gives 1000 steps, or 2000 with half
  // rounding. The floor of 0.000001 keeps a slider minimum of 0 from dividing by zero.
  const double db = 20.0 * std::log10(static_cast<double>(sliderMax_) / std::max(0.000001, static_cast<double>(sliderMin_)));
  return static_cast<float>(TruncToInt32(std::round(db * decimalScale_ * (halfRounding_ ? 2.0 : 1.0))));
}

void PFloatDb::GetSteps(int32_t& s1, int32_t& s2, int32_t& s3) {
  const int32_t r = TruncToInt32(GetRange());
  // Steps depend on the decimals instead of the base table. With one decimal and 1000 steps the
  // result is 5, 5, 10, which is 0.5, 0.5 and 1 dB.
  if (decimals_ >= 2) s1 = 10, s2 = r > 5000 ? 50 : 10, s3 = 100;
  else if (decimals_ == 1) s1 = 5, s2 = r > 500 ? 5 : 1, s3 = 10;
  else s1 = 1, s2 = 1, s3 = 5;
}

float PFloatDb::PositionFromValue(float v) {
  if (!logarithmic_) return PFloat::PositionFromValue(v);
  // Zero has no finite logarithm, so it is placed at the bottom before log2 is reached. On the
  // default range 0.1 is 20 dB below the top and gives position 0.8.
  if (v == 0.0f && zeroAtBottom_) return 0.0f;
  const float level = v == 0.0f ? logSliderMin_ : std::log2(v);
  const float p = (level - logSliderMin_) / (logSliderMax_ - logSliderMin_);
  if (!(p > 0.0f)) return 0.0f;  // also a negative value's NaN
  return std::min(p, 1.0f);
}

float PFloatDb::ValueFromPosition(float p) {
  if (!logarithmic_) return PFloat::ValueFromPosition(p);
  if (p == 0.0f && lowerSpecialLabel_) return lowerSpecialValue_;
  if (p == 1.0f && upperSpecialLabel_) return upperSpecialValue_;
  // Anything under half a step counts as silence: with 1000 steps, positions below 0.0005 give
  // exactly 0. The lower special value is tested earlier and so takes precedence.
  if (zeroAtBottom_ && p < 0.5f / GetRange()) return 0.0f;
  // The ends are returned directly, so rounding in exp2 cannot push them just outside the range.
  if (p == 0.0f) return sliderMin_;
  if (p == 1.0f) return sliderMax_;
  return std::exp2(logSliderMin_ + p * (logSliderMax_ - logSliderMin_));
}

// Returns a plain ratio, which the callers turn into decibels. With no positive reference level it
// is v + 1, so a value of 0 reads as 0 dB.
double PFloatDb::Gain(float v) const { return referenceLevel_ > 0.0f ? v / referenceLevel_ : v + 1.0f; }

const char* PFloatDb::FormatLabel(int32_t client, int32_t n, float v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  slot[0] = '\0';
  if (const char* special = SpecialLabel(client, n, v)) return special;
  const double g = Gain(v);
  // Zero and negative gains show as -100 dB. The label gets two arguments, the level first and the
  // percentage second: 0.1 gives -20 and 10.
  double level = g > 0.0 ? std::max(-100.0, 20.0 * std::log10(std::max(0.000000001, g * displayFactor2_))) : -100.0;
  if (halfRounding_) level = std::round(level * 2.0) / 2.0;
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n],
               {FormatArg::Double(level), FormatArg::Double(Shown(v))});
  CleanZeroSigns(slot, false);
  return slot;
}

const char* PFloatDb::GetText(int32_t client) {
  const double g = Gain(currentValue);
  // The field stops at -99 where the label goes down to -100.
  double level = g <= 0.0 ? -99.0 : std::max(-99.0, 20.0 * std::log10(g * displayFactor2_));
  if (halfRounding_) level = std::round(level * 2.0) / 2.0;
  return FormatFieldNumber(client, "f", level);
}

bool PFloatDb::ApplyTextInput(const char* text, bool) {
  double db;
  if (!text || !ReadWholeDouble(text, db)) return false;
  // The inverse of the decibel formula: with reference level 1, a typed -20 becomes 0.1.
  const float v = NarrowToFloat(std::pow(10.0, db / 20.0) * referenceLevel_ / displayFactor2_);
  // On the default range this refuses levels below -100 dB or above 0 dB. Written as a negated
  // test, it refuses NaN too.
  if (!(v >= minValue_ && v <= maxValue_)) return false;  // a special value cannot be typed
  return TakeClientValue(v);
}

// ----------------------------------------------------------------- PTilt --

PTilt::PTilt(ParamOwner* model, ClientTextArea& scratch, int32_t id, float minValue, float maxValue,
             float normScale, float defaultValue, int32_t decimals, float curveExponent, const ParamKey& key,
             const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels)
    : PFloat(model, scratch, id, kKindTilt, minValue, maxValue, normScale, defaultValue, decimals, curveExponent,
             key, sectionNames, names, labels, 1.0f) {}

// The magnitude is 5 in the middle and falls steeply to 0.005 at both ends; the left half is
// negative. Position 0.5 gives +5, 0 gives -0.005 and 1 gives +0.005. The slider limits of the
// base class are not used.
float PTilt::ValueFromPosition(float p) {
  const double b = 2.0 * p;
  const double d = 1.0 - std::fabs(b - 1.0) / 2.425;
  const double m = std::max(0.005, 5.0 * std::pow(d, 13.0));
  return static_cast<float>(b < 1.0 ? -m : m);
}

// Here a is the distance from the middle: 0 for +-5 and about 0.9996 for +-0.005, so the ends come
// back as roughly 0.0002 and 0.9998. A value of 0 would fall far outside the slider, which is why
// SetValue replaces it with 5.
float PTilt::PositionFromValue(float v) {
  const double a = (1.0 - std::pow(std::fabs(v / 5.0), 1.0 / 13.0)) * 2.425;
  return static_cast<float>(v < 0.0f ? (1.0 - a) * 0.5 : (1.0 + a) * 0.5);
}

const char* PTilt::FormatLabel(int32_t client, int32_t n, float v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  char time[16];
  FormatTiltTime(time, v);
  // The time goes in as text, so the label needs a text conversion. FormatFieldNumber changes that
  // to a number conversion for the field.
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n], {FormatArg::Text(time)});
  return slot;
}

const char* PTilt::GetText(int32_t client) {
  char* out = ClientValueSlot(client);
  if (!out) return "";
  // Near the middle the field is left blank. The negated test blanks it for NaN as well.
  if (!(std::fabs(currentValue) <= 4.5f)) {
    out[0] = '\0';
    return out;
  }
  return PFloat::GetText(client);
}

// ----------------------------------------------------------- PFloatRatio --

PFloatRatio::PFloatRatio(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, float minValue,
                         float maxValue, float normScale, float defaultValue, int32_t decimalsWithStyle,
                         const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names,
                         const ParamLabels& labels, float displayFactor, float reciprocalFactor)
    : PFloat(model, scratch, id, kind, minValue, maxValue, normScale, defaultValue, decimalsWithStyle, 1.0f, key,
             sectionNames, names, labels, displayFactor),
      reciprocalFactor_(reciprocalFactor) {}

// Linear in 1/v and zero at v = 1, so it covers the whole slider when sliderMin_ is 1. For 1 to 5,
// value 2 gives 0.5 * 5 / 4 = 0.625. A value of 0 would divide by zero.
float PFloatRatio::PositionFromValue(float v) {
  return (1.0f - 1.0f / v) * sliderMax_ / (sliderMax_ - sliderMin_);
}

float PFloatRatio::ValueFromPosition(float p) {
  if (p == 0.0f && lowerSpecialLabel_) return lowerSpecialValue_;
  if (p == 1.0f && upperSpecialLabel_) return upperSpecialValue_;
  // Solves PositionFromValue for v: for 1 to 5, position 0.625 gives 1 / (1 - 0.625 / 1.25) = 2.
  return 1.0f / (1.0f - p / (sliderMax_ / (sliderMax_ - sliderMin_)));
}

const char* PFloatRatio::FormatLabel(int32_t client, int32_t n, float v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  if (const char* special = SpecialLabel(client, n, v)) return special;
  // The floor keeps a value of 0 from dividing by zero. displayFactor2_ takes no part in either
  // number.
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n],
               {FormatArg::Double(displayFactor_ * v), FormatArg::Double(reciprocalFactor_ / std::max(0.000001f, v))});
  return slot;
}
