#pragma once
// On/off settings (PBool: a check box, a switch or a read-only status lamp)
// and push buttons (PButton: a parameter bound to an action that runs, with
// the pressing client's index, on the web worker that received the press).
#include <cstdint>
#include <functional>
#include <string>

#include "params/ValueParam.h"

class PBool : public ValueParam<bool> {
 public:
  enum Style : int32_t { kCheckBox = 0, kSwitch = 1, kStatusLamp = 2 };

  // A status lamp is read-only and not stored: the program sets it.
  PBool(ParamOwner* model, ClientTextArea& scratch, int32_t id, bool defaultValue, int32_t style,
        const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels);

  // numbers[1]: the new value (not 0 is on).
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  void WriteWidgetInfo(UpdateWords& words) override { words.Put(showInverted_ ? 1 : 0); }
  int32_t GetWidgetType() const override;
  const char* GetValueText(int32_t) override;
  const char* GetDisplayText() override { return currentValue ? "YES" : "NO"; }
  double GetValueAsDouble(int32_t) const override { return currentValue ? 1.0 : 0.0; }
  const char* FormatLabel(int32_t client, int32_t n, bool v) override;
  bool MatchesKind() const override { return kind() == kKindBool; }
  // A decimal integer that is not zero.
  bool ParseText(int32_t, const char* text) override;
  // A settings text: 1, 0, true or false; any other text sets the default,
  // with a log line.
  bool SetFromText(int32_t n, const char* text) override;
  bool ValueFromNormalized(double x) override { return x >= 0.5; }

  bool IsOn() const { return currentValue; }
  int32_t style() const { return style_; }
  bool showInverted() const { return showInverted_; }
  PBool& SetShowInverted(bool on) {
    showInverted_ = on;
    return *this;
  }

 private:
  int32_t style_;
  bool showInverted_ = false;
};

// The action a button runs: called with the pressing client's index; its
// result is not used. An empty action is never called.
using MemberAction = std::function<int32_t(int32_t client)>;

// Calls an action with a client index; 0 without a call when it is empty.
int32_t InvokeMemberFunction(const MemberAction& action, int32_t client);

// Binds a member function of a target object (the model) as an action.
template <typename Target, typename Result>
MemberAction BindMember(Target* target, Result (Target::*function)(int32_t)) {
  if (!target || !function) return {};
  return [target, function](int32_t client) { return static_cast<int32_t>((target->*function)(client)); };
}

// Anything that can be triggered by a client.
class ParamAction {
 public:
  explicit ParamAction(MemberAction action) : memberFunction_(std::move(action)) {}
  virtual ~ParamAction() = default;
  // Runs the action unconditionally.
  virtual void Trigger(int32_t client) { InvokeMemberFunction(memberFunction_, client); }

 protected:
  MemberAction memberFunction_;
};

// An action with the button's caption.
class ParamButton : public ParamAction {
 public:
  ParamButton(MemberAction action, std::string text) : ParamAction(std::move(action)), text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class PButton : public Param, public ParamButton {
 public:
  // Labels of the form "Apply changes (BE CAREFUL!)|": the caption is label
  // 0 up to its first bar.
  PButton(ParamOwner* model, ClientTextArea& scratch, int32_t id, MemberAction action, const ParamLabels& labels);

  void UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                          ClientRights editRights) override;
  const char* GetLabelText(int32_t client, int32_t n) override { return Param::GetLabelText(client, n); }
  // A press: the action runs for the pressing client when the button is in
  // effect and the client may press it. Answered with true either way.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  bool IsWritableBy(int32_t client) const override { return access_.Allows(client) && editable(); }
  // Marks only the any-client entry.
  Param& SetWritable(bool on) override { return SwitchWriting(access_, on, kAnyClient); }
  Param& MarkWriteAccessChanged(int32_t client) override {
    MarkWriteAccess(access_, client);
    return *this;
  }
  bool TakeWriteAccessChanged(int32_t client) override { return access_.changed().Take(client); }

  // Runs the action when the button is in effect and the client may press it.
  void Trigger(int32_t client) override;

 private:
  WriteAccess access_;
};
