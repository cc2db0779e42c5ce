#pragma once
// Param: what every setting, status line, button, display and layout element
// of the decoder shares: the owning model, the numeric id and kind code, up to
// four labels, the per-client flags of the 31 web clients, visibility and
// hide-when-default, and the virtual operations through which the tree, the
// settings file, the parameter-set copy and the web interface treat all
// parameters alike. The base forms are mostly empty answers that the typed
// classes override; ValueParam<T> (ValueParam.h) adds the value.
//
// Threads: a parameter's values and configuration are changed and read by
// web workers (one request at a time under the web server's request mutex),
// by the application thread and by the settings loader, which the model keeps
// apart. The per-client flag arrays are the exception: any thread sets them
// and the thread that serves a client reads and clears that client's entry,
// so they are atomic (ClientFlags).
#include <cstdint>
#include <span>
#include <string_view>

#include "params/ParamTypes.h"
#include "params/UpdateWords.h"

class Param;

// The rights words of the clients, one per client index.
using ClientRights = std::span<const int32_t, kClientCount>;

// Write access of a parameter that clients may write or press: enabled at
// all, per client, and what changed since a client last fetched it. Shared by
// the value parameters, buttons and layout elements.
class WriteAccess {
 public:
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }
  bool Right(int32_t client) const { return client < 0 ? true : rights_.Get(client); }
  bool Allows(int32_t client) const { return enabled_ && client <= kAnyClient && Right(client); }
  // Stores the right of a client; true when it changed.
  bool SetRight(int32_t client, bool right) {
    if (rights_.Get(client) == right) return false;
    rights_.Set(client, right);
    return true;
  }
  ClientFlags& changed() { return changed_; }

 private:
  bool enabled_ = true;
  ClientFlags rights_{true};
  ClientFlags changed_;
};

class Param {
 public:
  Param(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, const ParamLabels& labels);
  virtual ~Param() = default;
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;

  int32_t id() const { return id_; }
  int32_t kind() const { return kind_; }
  ParamOwner* model() const { return model_; }
  const ParamLabels& labels() const { return labels_; }
  const ParamLabels& initialLabels() const { return initialLabels_; }

  // ---- Virtual operations (base forms) ----

  // Recomputes which clients see and list the parameter from their rights.
  virtual void UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask,
                                  ClientRights viewRights, ClientRights editRights);
  virtual bool ResetInactiveToDefault() { return false; }
  // Label n for a client, in the client's text slot; null when n is not a label.
  virtual const char* GetLabelText(int32_t client, int32_t n);
  // A client's widget request: numbers[0] is the request word, the values
  // follow it.
  virtual bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                                 const WidgetRequest& request);
  // Appends the value part that is due for the request's client.
  virtual void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words);
  // Appends the static widget description.
  virtual void WriteWidgetInfo(UpdateWords& words);
  virtual int32_t GetWidgetType() const { return WidgetTypeOfKind(kind_); }
  // Run by the builders right after construction, before the tree takes it.
  virtual void Initialise() {}
  // Characters of label 0 up to and including its first vertical bar (all of
  // it when it has none).
  virtual int32_t GetCaptionLength(int32_t client);
  virtual bool TakeOptionsChanged(int32_t) { return false; }
  virtual bool PeekOptionsChanged(int32_t) const { return false; }
  virtual bool IsGraph() const { return false; }
  virtual bool IsWaveform() const { return false; }
  virtual void GetGraphPoint(int32_t /*view*/, int32_t /*second*/) {}
  virtual bool InScopeBit1() const { return false; }
  virtual bool InScopeBit0() const { return false; }
  virtual Param& SetScope(int32_t) { return *this; }
  virtual bool ApplyValueKind(int32_t /*kind*/, bool /*notify*/) { return false; }
  virtual bool IsSaveable(bool /*includeOptional*/) const { return false; }
  virtual bool IsSaveableFor(bool /*includeOptional*/, int32_t /*client*/) const { return false; }
  virtual Param& SetSaveable(bool) { return *this; }
  virtual Param& SetOptionalSave(bool) { return *this; }
  virtual bool IsWritableBy(int32_t /*client*/) const { return false; }
  virtual Param& SetWritable(bool) { return *this; }
  virtual Param& MarkWriteAccessChanged(int32_t) { return *this; }
  virtual bool TakeWriteAccessChanged(int32_t) { return false; }
  virtual const char* GetSectionName() const { return ""; }
  virtual const ParamNames* GetSectionNames() const { return nullptr; }
  virtual const ParamNames* GetNames(int32_t) const { return nullptr; }
  virtual int32_t GetValueCount() const { return 0; }
  virtual const char* GetName(int32_t) const { return ""; }
  virtual bool IsStored() const { return false; }
  virtual bool IsStoredFor(int32_t) const { return false; }
  virtual Param& SetStored(bool) { return *this; }
  // The value as the settings file stores it; null when there is none.
  virtual const char* GetValueText(int32_t) { return ""; }
  virtual bool SetFromText(int32_t /*n*/, const char* /*text*/) { return false; }
  // Value n as the settings file holds it, any bytes included. A text with a
  // NUL byte in it is no value (read as a C text it would end there: a port
  // of "91<NUL>00" would be 91): the default takes its place, with the
  // warning every text that is not a value gets. Any other text goes to
  // SetFromText.
  bool SetFromStoredText(int32_t n, std::string_view text);
  virtual const char* GetDisplayText() { return ""; }
  virtual const char* GetAltKey() const { return ""; }
  virtual int32_t GetDisplayValueCount() const { return 0; }
  virtual const char* GetKey() const { return ""; }
  virtual bool IsLocalSetting() const { return false; }
  virtual Param& SetLocalSetting(bool) { return *this; }
  virtual double GetValueAsDouble(int32_t) const { return 0.0; }
  virtual bool SetFromNormalized(double) { return false; }
  virtual Param& MarkOptionsChanged(int32_t) { return *this; }
  virtual bool IsDefault() const { return false; }

  // ---- Shared state operations ----

  // The effective listed and shown states, taken before a change that may
  // alter what hide-when-default decides and handed to UpdateHideIfDefault.
  struct HideState {
    bool listed;
    bool shown;
  };
  bool HiddenAtDefault() const;
  bool EffectiveListed() const { return listed_ && !HiddenAtDefault(); }
  bool EffectiveShown() const { return shown_ && !HiddenAtDefault() && enabled_; }
  HideState TakeHideState() const { return {EffectiveListed(), EffectiveShown()}; }
  // Marks the tree layout and the clients' layout flags when either state changed.
  void UpdateHideIfDefault(HideState before);
  // The widget is shown to a client (negative: any client).
  bool IsShownTo(int32_t client) const;

  void SetShown(bool shown);
  Param& SetListed(bool listed);
  Param& SetVisible(bool visible) {
    SetListed(visible);
    SetShown(visible);
    return *this;
  }
  void SetActive(bool active);
  // Change tracking is never switched on in this program, so no change list
  // exists; the call marks the places where a change is final.
  void QueueChange() {}
  // Sets every client's value-changed flag and the any-client flag, and queues.
  void MarkAllValueChanged() {
    valueChanged.SetAll();
    QueueChange();
  }

  bool listed() const { return listed_; }
  bool active() const { return active_; }
  bool shown() const { return shown_; }
  bool enabled() const { return enabled_; }
  bool editable() const { return editable_; }
  bool hideWhenDefault() const { return hideWhenDefault_; }
  bool showAtDefault() const { return showAtDefault_; }
  bool shownFollowsActive() const { return shownFollowsActive_; }
  bool locked() const { return locked_; }
  bool exclusive() const { return exclusive_; }
  int32_t exclusiveClient() const { return exclusiveClient_; }
  int32_t boxWidth() const { return boxWidth_; }
  int32_t boxHeight() const { return boxHeight_; }
  bool IsVisibleTo(int32_t client) const { return client < 0 || visibleTo_.Get(client); }
  bool IsListedFor(int32_t client) const { return listedFor_.Get(client); }

  // Configuring setters the builders chain.
  Param& SetHideWhenDefault(bool hide, bool showAtDefault = false);
  Param& SetShownFollowsActive(bool follows) { shownFollowsActive_ = follows; return *this; }
  Param& SetLocked(bool locked) { locked_ = locked; return *this; }
  Param& SetExclusive(int32_t client) {
    exclusive_ = client >= 0;
    exclusiveClient_ = client;
    return *this;
  }
  Param& SetEnabled(bool enabled) { enabled_ = enabled; return *this; }
  Param& SetEditable(bool editable) { editable_ = editable; return *this; }
  Param& SetBoxSize(int32_t width, int32_t height) {
    boxWidth_ = width;
    boxHeight_ = height;
    return *this;
  }

  // Per-client flags; entry 30 is the any-client entry.
  ClientFlags valueChanged;
  ClientFlags activeChanged;
  ClientFlags layoutChanged;

 protected:
  // Value n's default in place of a stored text that is no value, with the
  // warning (the text as `shown`). False where there is no value.
  virtual bool SetDefaultForText(int32_t /*n*/, const char* /*shown*/) { return false; }
  // The client's slot (label half) and value half; null outside 0..30.
  char* ClientSlot(int32_t client) { return scratch_->Slot(client); }
  char* ClientValueSlot(int32_t client) { return scratch_->ValueSlot(client); }
  ClientTextArea& scratch() { return *scratch_; }
  bool ModelRunning() const { return model_ && model_->IsRunning(); }
  void NoteClientChange() {
    if (model_) model_->NoteClientChange();
  }
  void MarkTreeLayout(int32_t client) {
    if (ModelRunning()) model_->MarkClientLayoutChanged(client);
  }
  // Param's own rule for UpdateClientAccess (visibility and listing only).
  void UpdateViewAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights);
  // Param's rule, then each client's write right from the edit rights; every
  // change of a right marks that client's write access when
  // `markOnlyWhileEnabled` is false or writing is enabled.
  void UpdateAccess(WriteAccess& access, int32_t requiredLevel, int32_t level, int32_t rightsMask,
                    ClientRights viewRights, ClientRights editRights, bool markOnlyWhileEnabled);
  // Switches writing on or off; a change marks `client`'s write access.
  Param& SwitchWriting(WriteAccess& access, bool on, int32_t client) {
    if (on != access.enabled()) {
      access.set_enabled(on);
      MarkWriteAccessChanged(client);
    }
    return *this;
  }
  // Marks a client's write-access flag by the marking rule and queues.
  void MarkWriteAccess(WriteAccess& access, int32_t client) {
    access.changed().Mark(client);
    QueueChange();
  }
  ParamLabels labels_;

 private:
  friend void OpenPopup(Param& popup, bool open, int64_t nowNs);
  // Changes of a pop-up between open and closed, counted from the first
  // change after a pause (OpenPopup).
  struct PopupWindow {
    int64_t startNs = 0;
    int32_t changes = 0;
  };

  ParamOwner* model_;
  int32_t id_;
  int32_t kind_;
  ClientTextArea* scratch_;
  ParamLabels initialLabels_;
  bool listed_ = true;
  ClientFlags listedFor_{true};
  ClientFlags visibleTo_{true};
  bool active_ = true;
  int32_t boxWidth_ = 100;
  int32_t boxHeight_ = 50;
  bool hideWhenDefault_ = false;
  bool showAtDefault_ = false;
  bool shown_ = true;
  bool shownFollowsActive_ = false;
  bool locked_ = false;
  bool exclusive_ = false;
  int32_t exclusiveClient_ = -1;
  bool enabled_ = true;
  bool editable_ = true;
  PopupWindow popupWindow_;
};

// Opens or closes a parameter shown as a pop-up, for every client (the
// listed and shown flags are the pop-up's own). A pop-up that carries an
// action (a button) is not opened: its action runs for client 0. A pop-up
// that flaps is held back so that it cannot take over the page: from the
// fifth change between open and closed within 16 s of the first change after
// a pause it is only listed, not shown, until 30 s after that first change.
// The help box and pop-ups of kind 34 are never held back.
void OpenPopup(Param& popup, bool open, int64_t nowNs);

// The text after the first vertical bar of a label (the empty end when it has
// none); null stays null.
const char* AfterFirstBar(const char* label);
// Characters up to and including the first vertical bar (all without one).
int32_t CaptionLength(const char* label);
