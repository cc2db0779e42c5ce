#pragma once
// PEnum: one choice out of a list of EnumOption rows (a static option table
// or a list the model fills at run time: sound cards, network adapters). The
// value is the chosen option's value, not its position; kNoOption (-9999)
// marks that none is chosen. The settings file stores the option's key, the
// widget shows its label. With `allowUnknown` a value read from the settings
// file that names no option (a sound card absent today) is kept, shown as
// "(not detected)" and written back unchanged.
#include <cstdint>

#include "params/EnumOption.h"
#include "params/ValueParam.h"

class PEnum : public ValueParam<int32_t> {
 public:
  static constexpr size_t kTextSize = 129;  // valueKey and valueLabel, NUL included

  // `options` must outlive the parameter (or be replaced by SetOptionList).
  PEnum(ParamOwner* model, ClientTextArea& scratch, int32_t id, const EnumOption* options, bool allowUnknown,
        int32_t optionCount, int32_t normScale, int32_t defaultValue, const ParamKey& key,
        const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  const char* GetLabelText(int32_t client, int32_t n) override {
    return FormatLabel(client, n, unknownActive_ ? kNoOption : currentValue);
  }
  // numbers[1] and numbers[2] are the low and high part of the option value.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  bool TakeOptionsChanged(int32_t client) override { return optionsChanged_.Take(client); }
  bool PeekOptionsChanged(int32_t client) const override { return optionsChanged_.Get(client); }
  bool IsStoredFor(int32_t client) const override;
  const char* GetValueText(int32_t n) override;
  const char* GetDisplayText() override;
  double GetValueAsDouble(int32_t) const override;
  // Marks the option list (and the value) to be sent again; entry 30 only as
  // client 29's partner.
  Param& MarkOptionsChanged(int32_t client) override;
  bool SetValue(int32_t v) override;
  const char* FormatLabel(int32_t client, int32_t n, int32_t v) override;
  bool MatchesKind() const override { return kind() >= 12 && kind() <= 14; }
  // The value of the last option whose key equals the text (trailing blanks
  // ignored, case-sensitive), kNoOption when none does; the text is kept as
  // the unknown value's key and label.
  int32_t ParseText(int32_t n, const char* text) override;
  // A settings text that names no option of a list that keeps no unknown
  // value sets the default, with a log line.
  bool SetFromText(int32_t n, const char* text) override;
  int32_t ValueFromNormalized(double x) override;

  // True when the index names no option; an index beyond a non-empty list
  // while no unknown value is kept is also reported on standard error.
  bool CheckIndex(int32_t index) const;
  // Attaches another option list (the run-time lists) and applies the value
  // to it again.
  void SetOptionList(const EnumOption* options, int32_t optionCount);

  const EnumOption* options() const { return options_; }
  int32_t optionCount() const { return optionCount_; }
  bool unknownActive() const { return unknownActive_; }
  const char* valueKey() const { return valueKey_; }
  const char* valueLabel() const { return valueLabel_; }
  ClientFlags& optionsChanged() { return optionsChanged_; }

 private:
  // First (lookups for texts) or last (SetValue) option of a value; -1 when none.
  int32_t FirstIndexOf(int32_t v) const;
  int32_t LastIndexOf(int32_t v) const;
  int32_t Count() const { return options_ && optionCount_ > 0 ? optionCount_ : 0; }
  bool Commit(int32_t v);

  bool allowUnknown_;
  const EnumOption* options_;
  int32_t optionCount_;
  int32_t normScale_;
  char valueKey_[kTextSize] = {};
  char valueLabel_[kTextSize] = {};
  bool unknownActive_ = false;
  ClientFlags optionsChanged_{true};
};
