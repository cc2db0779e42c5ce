/*
 * Implements an on/off setting and a push button. For the setting, client input passes the write
 * check to SetAndNotify, and WriteClientUpdate sends the value to a client whose change mark is
 * set or whose request asks for everything. A settings text takes its own path through
 * SetFromText, which falls back to the default. The button holds no value: a press goes to
 * Trigger, which checks the client and runs the bound action on the calling thread.
 */
#include "params/PBool.h"

#include <cstring>

#include "params/TextFormat.h"

PBool::PBool(ParamOwner* model, ClientTextArea& scratch, int32_t id, bool defaultValue, int32_t style,
             const ParamKey& key, const ParamNames& sectionNames, const ParamNames& names, const ParamLabels& labels)
    : ValueParam<bool>(model, scratch, id, kKindBool, labels, key, sectionNames, names), style_(style) {
  AssignAll(defaultValue);
  if (style == kStatusLamp) {
    writeAccess().set_enabled(false);
    SetStored(false);
  }
}

bool PBool::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers, const WidgetRequest&) {
  if (numbers.size() < 2) return false;
  return IsWritableBy(client.client) && SetAndNotify(numbers[1] != 0);
}

void PBool::WriteClientUpdate(const ClientContext&, const WidgetRequest& request, UpdateWords& words) {
  const bool changed = valueChanged.Take(request.client);
  if (!changed && !request.SendAll()) return;
  // The mark was already taken above; putting it back when the word does not fit makes the next
  // update carry the value.
  if (!words.Put(currentValue ? 1 : 0) && changed) valueChanged.Set(request.client);
}

int32_t PBool::GetWidgetType() const {
  switch (style_) {
    case kCheckBox: return kWidgetBoolCheck;
    case kSwitch: return kWidgetBoolSwitch;
    case kStatusLamp: return kWidgetBoolStatus;
    default: return WidgetTypeOfKind(kind());
  }
}

const char* PBool::GetValueText(int32_t) {
  char* out = ValueTextBuffer();
  out[0] = currentValue ? '1' : '0';
  out[1] = '\0';
  return out;
}

const char* PBool::FormatLabel(int32_t client, int32_t n, bool v) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  FormatPrintf(slot, ClientTextArea::kLabelRoom, labels_.text[n], {FormatArg::Text(v ? "YES" : "NO")});
  return slot;
}

bool PBool::ParseText(int32_t, const char* text) { return ParseCInt(text) != 0; }

bool PBool::SetFromText(int32_t, const char* text) {
  bool on;
  // ParseText could not serve here: it returns just on or off and cannot report a bad text. Null
  // is handled as an empty text.
  if (!ReadWholeBool(text ? text : "", on)) {
    LogRejectedText(text);
    on = defaultValue;
  }
  return ApplyParsedText(on);
}

// Calling an empty std::function would throw, hence the test.
int32_t InvokeMemberFunction(const MemberAction& action, int32_t client) { return action ? action(client) : 0; }

namespace {
// Label 0 up to its first vertical bar.
std::string CaptionOf(const ParamLabels& labels) {
  if (labels.count <= 0) return {};
  const char* label = labels.text[0];
  // The length is capped, so the search for the bar stays within the label even when no terminator
  // is found.
  const size_t length = strnlen(label, ParamLabels::kTextSize - 1);
  const char* bar = static_cast<const char*>(std::memchr(label, '|', length));
  return std::string(label, bar ? static_cast<size_t>(bar - label) : length);
}
}  // namespace

PButton::PButton(ParamOwner* model, ClientTextArea& scratch, int32_t id, MemberAction action,
                 const ParamLabels& labels)
    : Param(model, scratch, id, kKindButton, labels), ParamButton(std::move(action), CaptionOf(labels)) {}

void PButton::UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                                 ClientRights editRights) {
  UpdateAccess(access_, requiredLevel, level, rightsMask, viewRights, editRights, true);
}


bool PButton::HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers, const WidgetRequest&) {
  if (numbers.size() < 2) return false;
  // The right is checked for the client that pressed, the one the action is
  // run for.
  Trigger(client.client);
  return true;
}

void PButton::Trigger(int32_t client) {
  // The check sits in the override, so a caller that holds just a ParamAction pointer passes
  // through it as well.
  if (active() && IsWritableBy(client)) InvokeMemberFunction(memberFunction_, client);
}
