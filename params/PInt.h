#pragma once
// Integer settings: PInt (a slider and a text field over one signed 64-bit
// value), PHex (hexadecimal codes: RDS PI, country and language codes) and
// PDec (a five-digit decimal number such as a UDP port).
#include <cstdint>

#include "params/SliderParam.h"

class PInt : public SliderParam<int64_t> {
 public:
  PInt(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, int64_t minValue, int64_t maxValue,
       int64_t normScale, int64_t defaultValue, const ParamKey& key, const ParamNames& sectionNames,
       const ParamNames& names, const ParamLabels& labels);

  // ---- Slider ----
  float GetPosition(int32_t kind) override;
  bool IsAtValueKind(int32_t kind) override { return GetValue(5) == GetValue(kind); }
  float GetRange() override;
  bool SetFromPosition(float position) override;

  // ---- Text field ----
  bool ApplyTextInput(const char* text, bool alreadyHashed) override;
  const char* GetText(int32_t client) override;

  // ---- Param / ValueParam ----
  void Initialise() override;
  const char* GetValueText(int32_t n) override;
  const char* GetDisplayText() override;
  double GetValueAsDouble(int32_t) const override;
  // A settings text outside the range (or not a number) sets the default.
  bool SetFromText(int32_t n, const char* text) override;
  const char* FormatLabel(int32_t client, int32_t n, int64_t v) override;
  bool MatchesKind() const override { return kind() == 8 || kind() == 9 || kind() == 10 || kind() == 53; }
  int64_t ParseText(int32_t n, const char* text) override;
  int64_t ValueFromNormalized(double x) override;
  bool IsValidValue(int64_t v) const override { return InRange(v); }

  int64_t GetCurrentValue() const { return currentValue; }
  int64_t minValue() const { return minValue_; }
  int64_t maxValue() const { return maxValue_; }
  // Digits of the number field (16 hexadecimal digits at most, 5 decimal).
  int32_t digits() const { return digits_; }

 protected:
  // The range test; PHex compares unsigned.
  virtual bool InRange(int64_t v) const { return v >= minValue_ && v <= maxValue_; }
  // The number a client typed, or false when the text is not one number
  // (decimal; PHex hexadecimal, as its field shows it).
  virtual bool ReadTyped(const char* text, int64_t& v) const;
  bool TakeClientValue(int64_t v) { return SetAndNotify(v); }

  int64_t minValue_;
  int64_t maxValue_;
  uint64_t normScale_;
  int32_t digits_ = 20;
  bool blankText_ = false;
  int64_t blankValue_ = 0;
};

// Hexadecimal codes of n digits (1..16): range 0..16^n - 1, compared unsigned;
// the field is empty at 0 and shows upper-case digits; the settings file
// keeps the decimal number.
class PHex : public PInt {
 public:
  PHex(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t digits, int64_t defaultValue,
       const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  float GetPosition(int32_t kind) override;
  const char* GetText(int32_t client) override;
  const char* GetDisplayText() override;
  bool MatchesKind() const override { return kind() == kKindHex; }
  int64_t ParseText(int32_t n, const char* text) override;
  bool SetFromText(int32_t n, const char* text) override;

 protected:
  bool InRange(int64_t v) const override {
    return static_cast<uint64_t>(v) >= static_cast<uint64_t>(minValue_) &&
           static_cast<uint64_t>(v) <= static_cast<uint64_t>(maxValue_);
  }
  bool ReadTyped(const char* text, int64_t& v) const override;
};

// A decimal number of up to five digits, 0..99999.
class PDec : public PInt {
 public:
  PDec(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t defaultValue, const ParamKey& key,
       const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  const char* GetText(int32_t client) override;
  bool MatchesKind() const override { return kind() == kKindDec; }
};
