/*
 * Carries out the value changes shared by the typed parameters. Changes to the current copy pass
 * through SetValue, which refuses equal values and parameters that are not editable, and end in
 * CommitValue; the edited copy is brought into line separately. Client changes go on to
 * AcceptClientChange, while settings texts that fail the check are replaced by the default, logged
 * and noted in the thread's RejectedSettings.
 */
#include "params/ValueParam.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "core/Logger.h"
#include "params/ParamHooks.h"
#include "params/TextFormat.h"
#include "platform/Clock.h"

template <typename T>
ValueParam<T>::ValueParam(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind,
                          const ParamLabels& labels, const ParamKey& key, const ParamNames& sectionNames,
                          const ParamNames& settingNames)
    : Param(model, scratch, id, kind, labels) {
  key_.Set(key.key, key.altKey);
  sectionNames_.Set(sectionNames.count > 0 ? sectionNames.name[0] : nullptr,
                    sectionNames.count > 1 ? sectionNames.name[1] : nullptr);
  settingNames_.Set(settingNames.count > 0 ? settingNames.name[0] : nullptr,
                    settingNames.count > 1 ? settingNames.name[1] : nullptr);
  // The second name, when it is not empty, is the one GetSectionName and GetName return; otherwise
  // the first.
  CopyText(sectionName_, sizeof sectionName_, sectionNames_.name[1][0] ? sectionNames_.name[1] : sectionNames_.name[0]);
  CopyText(settingName_, sizeof settingName_, settingNames_.name[1][0] ? settingNames_.name[1] : settingNames_.name[0]);
}

template <typename T>
void ValueParam<T>::UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask,
                                       ClientRights viewRights, ClientRights editRights) {
  UpdateAccess(writeAccess_, requiredLevel, level, rightsMask, viewRights, editRights, true);
}

template <typename T>
T ValueParam<T>::GetValue(int32_t kind) const {
  switch (kind) {
    case 0: case 1: return defaultValue;
    case 2: return editedValue;
    case 3: case 4: return storedValue;
    default: return currentValue;
  }
}

template <typename T>
void ValueParam<T>::CommitValue(T v) {
  // The hide state has to be taken before the assignment, as UpdateHideIfDefault is given the
  // state from before the change.
  const HideState before = TakeHideState();
  Assign(ValueCopy::kCurrent, v);
  MarkAllValueChanged();
  UpdateHideIfDefault(before);
}

template <typename T>
bool ValueParam<T>::SetValue(T v) {
  if (Equals(currentValue, v) || !editable()) return false;
  CommitValue(v);
  return true;
}

// Kinds 0, 3 and 4 first load the edited copy and then set the current value from it; kind 1 sets
// the default and leaves the edited copy alone. With default 5, stored 8 and both others 6, kind 3
// gives edited 8 and current 8, kind 1 gives current 5 and edited 6. The result speaks of the
// current value only: false can come with a changed edited copy.
template <typename T>
bool ValueParam<T>::ApplyValueKind(int32_t kind, bool notify) {
  if (!editable() || scope_ == 0) return false;
  if (kind == 4 && Equals(storedValue, defaultValue)) return false;
  if (kind == 0 || kind == 3 || kind == 4) {
    const T source = kind == 0 ? defaultValue : storedValue;
    if (!Equals(editedValue, source)) {
      const HideState before = TakeHideState();
      Assign(ValueCopy::kEdited, source);
      MarkAllValueChanged();
      UpdateHideIfDefault(before);
    }
  }
  const bool taken = SetValue(kind == 1 ? defaultValue : editedValue);
  if (taken && notify) AcceptClientChange();
  return taken;
}

template <typename T>
bool ValueParam<T>::SetFromText(int32_t n, const char* text) {
  T v = ParseText(n, text);
  if (!IsValidValue(v)) {
    LogRejectedText(text);
    v = defaultValue;
  }
  return ApplyParsedText(v);
}

template <typename T>
bool ValueParam<T>::ApplyParsedText(T v) {
  const bool taken = SetValue(v);
  // Compares with the current value, not with v: if SetValue refused v, the edited copy returns to
  // what is in force.
  if (!Equals(editedValue, currentValue)) {
    const HideState before = TakeHideState();
    Assign(ValueCopy::kEdited, currentValue);
    // A refused SetValue has marked no client, so the change of the edited copy is marked here.
    if (!taken) valueChanged.MarkClients(kAllClients);
    QueueChange();
    UpdateHideIfDefault(before);
  }
  return taken;
}

// Unlike SetFromText, an invalid value is refused and the current one stays; no default steps in.
template <typename T>
bool ValueParam<T>::SetAndNotify(T v) {
  if (!IsValidValue(v) || !SetValue(v)) return false;
  AcceptClientChange();
  return true;
}

// A missing pop-up is only reported; NoteClientChange still runs, since the value has already been
// set.
template <typename T>
void ValueParam<T>::AcceptClientChange() {
  if (popupId_ != kNoParamId) {
    Param* popup = model() != nullptr ? model()->FindParam(popupId_) : nullptr;
    if (popup != nullptr) {
      OpenPopup(*popup, true, platform::DefaultClock().SteadyNs());
    } else {
      // The parameter classes report their own faults on standard error.
      std::fprintf(stderr, "Popup %s does not exist\n", PopupIdText(popupId_).c_str());
      std::fflush(stderr);
    }
  }
  NoteClientChange();
}

namespace {
// The innermost collector of this thread. Each one remembers its predecessor and restores it when
// destroyed, so they must end in reverse order on the thread that built them. Only the innermost
// receives a line.
thread_local RejectedSettings* rejectedSettings = nullptr;
}  // namespace

RejectedSettings::RejectedSettings() : previous_(rejectedSettings) { rejectedSettings = this; }

RejectedSettings::~RejectedSettings() { rejectedSettings = previous_; }

void RejectedSettings::Note(const std::string& line) {
  RejectedSettings* r = rejectedSettings;
  if (r == nullptr) return;
  for (const std::string& seen : r->lines_)
    if (seen == line) return;
  r->lines_.push_back(line);
}

template <typename T>
void ValueParam<T>::LogRejectedText(const char* text) const {
  const std::string line =
      HoldsSecret()
          ? fmt::format("Setting \"{}\" (id {}) holds a value that is not valid; the default is used", settingName_,
                        id())
          : fmt::format("Setting \"{}\" (id {}) holds the value \"{}\", which is not valid; the default is used",
                        settingName_, id(), text ? text : "");
  // The line goes in as an argument, because braces in a settings text would otherwise be read as
  // format fields.
  Penwick::Log(Penwick::kLogWarning, "{}", line);
  RejectedSettings::Note(line);
}

// The member bodies are visible only here, so a new value type needs a line in this list and its
// extern counterpart in the header.
template class ValueParam<int32_t>;
template class ValueParam<float>;
template class ValueParam<bool>;
template class ValueParam<int64_t>;
template class ValueParam<const char*>;
template class ValueParam<peq_data*>;
