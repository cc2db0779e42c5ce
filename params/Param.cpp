#include "params/Param.h"

#include <cstring>
#include <string>

#include "params/PBool.h"
#include "params/TextFormat.h"

const char* AfterFirstBar(const char* label) {
  if (!label) return nullptr;
  const char* bar = std::strchr(label, '|');
  return bar ? bar + 1 : label + std::strlen(label);
}

int32_t CaptionLength(const char* label) {
  if (!label) return 0;
  const char* bar = std::strchr(label, '|');
  return static_cast<int32_t>(bar ? bar - label + 1 : std::strlen(label));
}

Param::Param(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t kind, const ParamLabels& labels)
    : model_(model), id_(id), kind_(kind), scratch_(&scratch) {
  // Copied text by text so that every text ends within its record.
  initialLabels_.Set(labels.text[0], labels.text[1], labels.text[2], labels.text[3]);
  initialLabels_.count = labels.count < 0 ? 0 : labels.count > ParamLabels::kMaxLabels ? ParamLabels::kMaxLabels
                                                                                         : labels.count;
  labels_ = initialLabels_;
}

bool Param::SetFromStoredText(int32_t n, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return SetFromText(n, std::string(text).c_str());
  // The warning shows where the text holds its NUL bytes.
  std::string shown;
  for (const char c : text) {
    if (c == '\0') {
      shown += "<NUL>";
    } else {
      shown += c;
    }
  }
  return SetDefaultForText(n, shown.c_str());
}

void Param::UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                               ClientRights) {
  UpdateViewAccess(requiredLevel, level, rightsMask, viewRights);
}

void Param::UpdateViewAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights) {
  for (int32_t i = 0; i < kClientCount; ++i) {
    const bool visible = (rightsMask & viewRights[static_cast<size_t>(i)]) != 0 && (!exclusive_ || i == exclusiveClient_);
    if (visible != visibleTo_.Get(i)) {
      visibleTo_.Set(i, visible);
      if (shown_) {
        layoutChanged.Mark(i);
        QueueChange();
      }
    }
    const bool listedNow = visible && level >= requiredLevel;
    if (listedNow != listedFor_.Get(i)) {
      listedFor_.Set(i, listedNow);
      if (listed_) MarkTreeLayout(i);
    }
  }
}

void Param::UpdateAccess(WriteAccess& access, int32_t requiredLevel, int32_t level, int32_t rightsMask,
                         ClientRights viewRights, ClientRights editRights, bool markOnlyWhileEnabled) {
  UpdateViewAccess(requiredLevel, level, rightsMask, viewRights);
  for (int32_t j = 0; j < kClientCount; ++j) {
    // A client's own parameter (its log-in fields and buttons) is written by
    // that client alone, as it is seen by it alone.
    const bool right = (rightsMask & editRights[static_cast<size_t>(j)]) != 0 && (!exclusive_ || j == exclusiveClient_);
    if (access.SetRight(j, right) && (!markOnlyWhileEnabled || access.enabled())) MarkWriteAccessChanged(j);
  }
}

const char* Param::GetLabelText(int32_t client, int32_t n) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  CopyText(slot, ParamLabels::kTextSize, labels_.text[n]);
  return slot;
}

bool Param::HandleClientInput(const ClientContext&, std::span<const int32_t>, const WidgetRequest&) { return false; }

void Param::WriteClientUpdate(const ClientContext&, const WidgetRequest&, UpdateWords&) {}

void Param::WriteWidgetInfo(UpdateWords&) {}

int32_t Param::GetCaptionLength(int32_t client) { return CaptionLength(GetLabelText(client, 0)); }

bool Param::HiddenAtDefault() const { return hideWhenDefault_ && !showAtDefault_ && (!active_ || IsDefault()); }

void Param::UpdateHideIfDefault(HideState before) {
  if (EffectiveListed() != before.listed) MarkTreeLayout(kAllClients);
  if (EffectiveShown() != before.shown) {
    layoutChanged.SetAll();
    QueueChange();
  }
}

bool Param::IsShownTo(int32_t client) const { return EffectiveShown() && IsVisibleTo(client); }

void Param::SetShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  layoutChanged.SetAll();
  QueueChange();
}

Param& Param::SetListed(bool listed) {
  if (!locked_ && listed != listed_) {
    listed_ = listed;
    MarkTreeLayout(kAllClients);
  }
  return *this;
}

void Param::SetActive(bool active) {
  if (active == active_) return;
  const HideState before = TakeHideState();
  active_ = active;
  UpdateHideIfDefault(before);
  if (shownFollowsActive_) SetShown(active);
  if (locked_ && listed_ != active) {
    listed_ = active;
    MarkTreeLayout(kAllClients);
  }
  activeChanged.SetAll();
  QueueChange();
}

Param& Param::SetHideWhenDefault(bool hide, bool showAtDefault) {
  const HideState before = TakeHideState();
  hideWhenDefault_ = hide;
  showAtDefault_ = showAtDefault;
  UpdateHideIfDefault(before);
  return *this;
}

namespace {
constexpr int32_t kUnlimitedPopupKind = 34;
constexpr int32_t kHelpBoxId = 14461;
constexpr int64_t kPopupCountNs = 16'000'000'000;
constexpr int64_t kPopupHoldNs = 30'000'000'000;
constexpr int32_t kPopupChangesHeld = 5;
}  // namespace

void OpenPopup(Param& popup, bool open, int64_t nowNs) {
  if (auto* action = dynamic_cast<ParamAction*>(&popup)) {
    action->Trigger(0);
    return;
  }
  bool held = false;
  if (open != popup.shown() && popup.kind() != kUnlimitedPopupKind && popup.id() != kHelpBoxId) {
    Param::PopupWindow& w = popup.popupWindow_;
    const int64_t age = nowNs - w.startNs;
    if (w.changes == 0 || age >= kPopupHoldNs || (age > kPopupCountNs && w.changes < kPopupChangesHeld)) {
      w.startNs = nowNs;
      w.changes = 0;
    }
    if (nowNs - w.startNs <= kPopupCountNs) ++w.changes;
    held = w.changes >= kPopupChangesHeld && nowNs - w.startNs < kPopupHoldNs;
  }
  popup.SetListed(open);
  popup.SetShown(open && !held);
}
