#pragma once
// Float settings shown as a slider with a text field: PFloat (gains, levels,
// times, frequencies), PFloatDb (a linear gain shown and moved in decibels on
// a logarithmic slider), PTilt (the signed tilt time constant of the FM
// output with its own symmetric curve) and PFloatRatio (a slider linear in
// the reciprocal of the value).
//
// The decimals argument carries a rounding style of the shown number in its
// high part: kMagnitudeRounding + d, kStepRounding + d or kHalfRounding + d
// (d from -100 up), or plain decimals d.
#include <cstdint>

#include "params/SliderParam.h"

class PFloat : public SliderParam<float> {
 public:
  static constexpr int32_t kMagnitudeRounding = 0x12000000;
  static constexpr int32_t kStepRounding = 0x11000000;
  static constexpr int32_t kHalfRounding = 0x10000000;

  PFloat(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, float minValue, float maxValue,
         float normScale, float defaultValue, int32_t decimalsWithStyle, float curveExponent, const ParamKey& key,
         const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels,
         float displayFactor = 1.0f);

  // ---- Slider ----
  float GetPosition(int32_t kind) override { return PositionFromValue(GetValue(kind)); }
  bool IsAtValueKind(int32_t kind) override { return GetValue(5) == GetValue(kind); }
  float GetRange() override;
  bool SetFromPosition(float position) override;
  void GetSteps(int32_t& s1, int32_t& s2, int32_t& s3) override;

  virtual PFloat& SetMinimum(float v);
  virtual PFloat& SetMaximum(float v);
  // An optional value below (above) the range with a name of its own ("off",
  // "none"); the label text must outlive the parameter.
  virtual PFloat& SetLowerSpecial(float v, const char* label);
  virtual PFloat& SetUpperSpecial(float v, const char* label);
  virtual float PositionFromValue(float v);
  virtual float ValueFromPosition(float p);

  // ---- Text field ----
  bool ApplyTextInput(const char* text, bool alreadyHashed) override;
  const char* GetText(int32_t client) override;

  // ---- Param / ValueParam ----
  void Initialise() override;
  const char* GetValueText(int32_t n) override;
  const char* GetDisplayText() override;
  double GetValueAsDouble(int32_t) const override;
  bool SetValue(float v) override;
  const char* FormatLabel(int32_t client, int32_t n, float v) override;
  bool MatchesKind() const override { return kind() >= 3 && kind() <= 7; }
  // A settings text: its number, or the special value it names; NaN (which
  // the range check refuses) for any other text.
  float ParseText(int32_t n, const char* text) override;
  float ValueFromNormalized(double x) override;
  bool IsValidValue(float v) const override;

  float GetCurrentValue() const { return currentValue; }
  // The second display factor, changed at run time (the measured-loss window).
  PFloat& SetDisplayFactor(float factor);

  float minValue() const { return minValue_; }
  float maxValue() const { return maxValue_; }
  float sliderMin() const { return sliderMin_; }
  float sliderMax() const { return sliderMax_; }
  int32_t decimals() const { return decimals_; }
  float lowerSpecialValue() const { return lowerSpecialValue_; }
  float lowerSpecialLimit() const { return lowerSpecialLimit_; }
  float upperSpecialValue() const { return upperSpecialValue_; }
  float upperSpecialLimit() const { return upperSpecialLimit_; }

 protected:
  // The shown number: value times both display factors.
  float Shown(float v) const { return v * displayFactor_ * displayFactor2_; }
  // Label n up to its first bar followed by the special name, when v is at
  // or beyond a special limit; null otherwise.
  const char* SpecialLabel(int32_t client, int32_t n, float v);
  // Sets a value typed or moved by a client and tells the model.
  bool TakeClientValue(float v) { return SetAndNotify(v); }
  // The tilt's text field takes no typed time: only its slider moves it.
  bool TextInputAllowed() const override { return kind() != kKindTilt; }
  // A number printed with label 0's number conversion (from its '%' through
  // the first of `ends`, a text conversion printed as a number) into the
  // client's value slot.
  const char* FormatFieldNumber(int32_t client, const char* ends, double number);

  float minValue_, maxValue_;
  float sliderMin_, sliderMax_;
  float normScale_;
  float curveExponent_;
  float displayFactor_;
  float displayFactor2_ = 1.0f;
  bool magnitudeRounding_ = false;
  bool stepRounding_ = false;
  bool halfRounding_ = false;
  int32_t decimals_ = 0;
  float decimalScale_ = 1.0f;
  bool zeroAtBottom_ = false;
  float lowerSpecialValue_, upperSpecialValue_;
  float lowerSpecialLimit_, upperSpecialLimit_;
  const char* lowerSpecialLabel_ = nullptr;
  const char* upperSpecialLabel_ = nullptr;
};

// A linear gain shown as decibels (0 dB at the reference level) and as a
// percentage, on a logarithmic slider over 0.00001..1 whose lowest step is
// exactly 0.
class PFloatDb : public PFloat {
 public:
  PFloatDb(ParamOwner* model, ClientTextArea& scratch, int32_t id, float defaultValue, int32_t decimalsWithStyle,
           const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  float GetRange() override;
  void GetSteps(int32_t& s1, int32_t& s2, int32_t& s3) override;
  PFloat& SetMinimum(float v) override;
  PFloat& SetMaximum(float v) override;
  PFloat& SetLowerSpecial(float v, const char* label) override;
  PFloat& SetUpperSpecial(float v, const char* label) override;
  float PositionFromValue(float v) override;
  float ValueFromPosition(float p) override;
  bool ApplyTextInput(const char* text, bool alreadyHashed) override;
  const char* GetText(int32_t client) override;
  const char* FormatLabel(int32_t client, int32_t n, float v) override;
  bool MatchesKind() const override { return kind() == kKindFloatDb; }
  // The slider's lowest step means exactly 0 (silence), so 0 is a value the
  // parameter holds besides its range.
  bool IsValidValue(float v) const override { return (zeroAtBottom_ && v == 0.0f) || PFloat::IsValidValue(v); }

 private:
  void UpdateLogs();
  // The level in decibels relative to the reference level, before rounding.
  double Gain(float v) const;

  float referenceLevel_ = 1.0f;
  float logMinimum_ = 0, logMaximum_ = 0, logSliderMin_ = 0, logSliderMax_ = 0;
  bool logarithmic_ = true;
};

// The RC time constant of the FM output's tilt correction, in seconds: a
// symmetric slider whose middle is +-5 s (off) and whose ends approach
// +-0.005 s; shown in signed microseconds.
class PTilt : public PFloat {
 public:
  PTilt(ParamOwner* model, ClientTextArea& scratch, int32_t id, float minValue, float maxValue, float normScale,
        float defaultValue, int32_t decimals, float curveExponent, const ParamKey& key,
        const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  float GetRange() override { return 10000.0f; }
  float PositionFromValue(float v) override;
  float ValueFromPosition(float p) override;
  bool SetValue(float v) override { return PFloat::SetValue(v == 0.0f ? 5.0f : v); }
  const char* GetText(int32_t client) override;
  const char* FormatLabel(int32_t client, int32_t n, float v) override;
  bool MatchesKind() const override { return kind() == kKindTilt; }
};

// A float whose slider is linear in the reciprocal of the value; its labels
// show the value times the display factor and the second factor divided by it.
class PFloatRatio : public PFloat {
 public:
  PFloatRatio(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, float minValue,
              float maxValue, float normScale, float defaultValue, int32_t decimalsWithStyle,
              const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names,
              const ParamLabels& labels, float displayFactor, float reciprocalFactor);

  float PositionFromValue(float v) override;
  float ValueFromPosition(float p) override;
  const char* FormatLabel(int32_t client, int32_t n, float v) override;

 private:
  float reciprocalFactor_;
};
