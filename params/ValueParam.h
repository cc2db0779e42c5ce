#pragma once
// ValueParam<T>: a parameter that holds a value, in four copies (current,
// default, stored, edited), with per-client write rights, its settings-file
// identity (section, name, key) and save flags. The typed classes supply the
// comparison, assignment, text conversion and range check.
//
// Value kinds, as GetValue and ApplyValueKind read them: 0 and 1 the default
// value, 2 the edited value, 3 and 4 the stored value, anything else the
// current value.
//
// Instances: int32_t (PEnum), float (PFloat family), bool (PBool), int64_t
// (PInt family), const char* (PString, PDisplayText: the four copies are
// text buffers owned by the class, and comparison and assignment work on
// their contents) and peq_data* (PPeq: four curves owned by the class, in
// the same way).
#include <cstdint>
#include <string>
#include <vector>

#include "params/Param.h"

enum class ValueCopy { kCurrent, kDefault, kStored, kEdited };

// The values of a settings load that were not taken (the defaults took their
// place), for the operator's message list: while one of these lives on a
// thread, every such value's warning there is kept as well, once each.
//
//     RejectedSettings rejected;
//     ... set the loaded values ...
//     for (const std::string& line : rejected.lines()) post(line);
class RejectedSettings {
 public:
  RejectedSettings();
  ~RejectedSettings();
  RejectedSettings(const RejectedSettings&) = delete;
  RejectedSettings& operator=(const RejectedSettings&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // A warning of a value not taken, on the calling thread.
  static void Note(const std::string& line);

 private:
  RejectedSettings* previous_;
  std::vector<std::string> lines_;
};

struct peq_data;  // the equaliser curve (PPeq.h)

template <typename T>
class ValueParam : public Param {
 public:
  ValueParam(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, const ParamLabels& labels,
             const ParamKey& key, const ParamNames& sectionNames, const ParamNames& settingNames);

  // ---- Param operations ----
  void UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                          ClientRights editRights) override;
  bool ResetInactiveToDefault() override { return false; }
  const char* GetLabelText(int32_t client, int32_t n) override { return FormatLabel(client, n, currentValue); }
  bool InScopeBit1() const override { return scope_ == 2 || scope_ == 3; }
  bool InScopeBit0() const override { return scope_ == 1 || scope_ == 3; }
  Param& SetScope(int32_t scope) override {
    scope_ = scope;
    return *this;
  }
  bool ApplyValueKind(int32_t kind, bool notify) override;
  bool IsSaveable(bool includeOptional) const override { return saveable_ || (includeOptional && optionalSave_); }
  bool IsSaveableFor(bool includeOptional, int32_t client) const override {
    return IsSaveable(includeOptional) && writeAccess_.Right(client);
  }
  Param& SetSaveable(bool on) override {
    saveable_ = on;
    return *this;
  }
  Param& SetOptionalSave(bool on) override {
    optionalSave_ = on;
    return *this;
  }
  bool IsWritableBy(int32_t client) const override { return writeAccess_.Allows(client); }
  Param& SetWritable(bool on) override { return SwitchWriting(writeAccess_, on, kAllClients); }
  Param& MarkWriteAccessChanged(int32_t client) override {
    MarkWriteAccess(writeAccess_, client);
    return *this;
  }
  bool TakeWriteAccessChanged(int32_t client) override { return writeAccess_.changed().Take(client); }
  const char* GetSectionName() const override { return sectionName_; }
  const ParamNames* GetSectionNames() const override { return &sectionNames_; }
  const ParamNames* GetNames(int32_t) const override { return &settingNames_; }
  int32_t GetValueCount() const override { return 1; }
  const char* GetName(int32_t) const override { return settingName_; }
  bool IsStored() const override { return stored_; }
  bool IsStoredFor(int32_t client) const override { return IsStored() && IsVisibleTo(client); }
  Param& SetStored(bool on) override {
    stored_ = on;
    return *this;
  }
  // Parses the text, sets the current value and makes the edited value equal
  // to it. A text whose value fails the range check (NaN included) sets the
  // default value instead, with a log line: settings files get the checks
  // that client input gets.
  bool SetFromText(int32_t n, const char* text) override;
  const char* GetAltKey() const override { return key_.altKey; }
  int32_t GetDisplayValueCount() const override { return 1; }
  const char* GetKey() const override { return key_.key; }
  bool IsLocalSetting() const override { return localSetting_ && IsStored(); }
  Param& SetLocalSetting(bool on) override {
    localSetting_ = on;
    return *this;
  }
  // A normalised number (0..1 for the range); a value the range check
  // refuses (NaN among them) is not set.
  bool SetFromNormalized(double x) override {
    const T v = ValueFromNormalized(x);
    return IsValidValue(v) && SetValue(v);
  }
  bool IsDefault() const override {
    return Equals(currentValue, defaultValue) && Equals(editedValue, defaultValue);
  }

  // ---- Value operations ----
  T GetValue(int32_t kind) const;
  // Sets the current value: refused (false) when equal to it or when the
  // parameter is not editable; marks every client and refreshes the
  // hide-when-default state. Does not mark the model changed.
  virtual bool SetValue(T v);
  // Label n formatted with v into the client's slot; null when n is not a label.
  virtual const char* FormatLabel(int32_t client, int32_t n, T v) = 0;
  virtual bool MatchesKind() const = 0;
  virtual bool Equals(T a, T b) const { return a == b; }
  virtual void Assign(ValueCopy which, T v) { Ref(which) = v; }
  virtual T ParseText(int32_t n, const char* text) = 0;
  virtual T ValueFromNormalized(double x) = 0;
  virtual bool IsValidValue(T) const { return true; }

  // A value from a client: checked, set, the linked pop-up opened, and the
  // model told that a client changed a setting. True when the value was taken.
  bool SetAndNotify(T v);

  // The parameter whose pop-up a client's change of this one opens; -1 for
  // none (as every parameter is built).
  int32_t popupId() const { return popupId_; }
  void SetPopupId(int32_t id) { popupId_ = id; }

  int32_t scope() const { return scope_; }
  const ParamKey& key() const { return key_; }
  WriteAccess& writeAccess() { return writeAccess_; }
  const WriteAccess& writeAccess() const { return writeAccess_; }

 protected:
  T& Ref(ValueCopy which) {
    switch (which) {
      case ValueCopy::kDefault: return defaultValue;
      case ValueCopy::kStored: return storedValue;
      case ValueCopy::kEdited: return editedValue;
      case ValueCopy::kCurrent: break;
    }
    return currentValue;
  }
  // Stores v in all four copies (the typed constructors' last step).
  void AssignAll(T v) {
    Assign(ValueCopy::kCurrent, v);
    Assign(ValueCopy::kDefault, v);
    Assign(ValueCopy::kStored, v);
    Assign(ValueCopy::kEdited, v);
  }
  // The commit shared by every SetValue form: assigns v to the current copy,
  // marks every client, queues, and refreshes hide-when-default. The caller
  // has checked that v differs and that the parameter is editable.
  void CommitValue(T v);
  // The step after a client's value was taken: the linked pop-up opens (or
  // standard error says that it does not exist), then the model is told.
  void AcceptClientChange();
  // The second half of SetFromText: sets v and makes the edited value equal
  // to the current one (refused values still re-mark clients 0..29).
  bool ApplyParsedText(T v);
  // A settings text that could not be used; the default takes its place.
  void LogRejectedText(const char* text) const;
  bool SetDefaultForText(int32_t, const char* shown) override {
    LogRejectedText(shown);
    return ApplyParsedText(defaultValue);
  }
  // Password fields keep their text out of log lines.
  virtual bool HoldsSecret() const { return false; }
  // The buffer every GetValueText form writes into: the value half of client
  // 0's slot, whatever the client.
  char* ValueTextBuffer() { return ClientValueSlot(0); }

  T currentValue{};
  T defaultValue{};
  T storedValue{};
  T editedValue{};

 private:
  WriteAccess writeAccess_;
  int32_t scope_ = 3;
  bool stored_ = true;
  bool saveable_ = true;
  bool optionalSave_ = false;
  ParamNames sectionNames_;
  ParamNames settingNames_;
  char sectionName_[ParamNames::kTextSize] = {};
  char settingName_[ParamNames::kTextSize] = {};
  ParamKey key_;
  bool localSetting_ = true;
  int32_t popupId_ = kNoParamId;
};

extern template class ValueParam<int32_t>;
extern template class ValueParam<float>;
extern template class ValueParam<bool>;
extern template class ValueParam<int64_t>;
extern template class ValueParam<const char*>;
extern template class ValueParam<peq_data*>;
