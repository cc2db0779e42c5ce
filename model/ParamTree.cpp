#include "model/ParamTree.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "model/AccountIds.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/SettingsSerializer.h"
#include "model/WalkRules.h"
#include "params/PBool.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "platform/CrashGuard.h"
#include "tables/SettingsSections.h"

namespace ids = account_ids;

void SectionRecord::Set(const SettingsSection& s) {
  *this = SectionRecord();
  nameCount = s.NameCount();
  std::snprintf(name, sizeof name, "%s", s.name ? s.name : "");
  std::snprintf(altName, sizeof altName, "%s", s.altName ? s.altName : "");
}

SectionRecord SectionRecord::Dummy() {
  SectionRecord r;
  std::snprintf(r.name, sizeof r.name, "FAKE DUMMY");
  return r;
}

ParamTree::ParamTree(Model& model, TravoxParameters* common) : model_(model), common_(common) {
  if (common_) common_->AttachPages(this);
}

// The parameter model goes first when the Model stops (it detaches the
// pages then), so the tree does not reach for it here.
ParamTree::~ParamTree() = default;

// ------------------------------------------------------------------ walks --

void ParamTree::BuildDecoderParams(TreeWalkContext&) {}

void ParamTree::BuildWithDummyClient() {
  {
    std::unique_lock guard(lock_, std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
      Penwick::Log(Penwick::kLogError, "Building the parameter tree failed: the tree stayed busy");
      return;
    }
    TreeWalkContext ctx = MakeContext();
    BuildDecoderParams(ctx);
  }
  RebuildPageAccess();
}

bool ParamTree::AddStep(int32_t id, NodeStep step) {
  const Param* node = GetParam(id);
  const auto& list = nodes();
  for (size_t i = 0; node && i < list.size(); ++i) {
    if (list[i].get() != node) continue;
    rules_.resize(std::max(rules_.size(), i + 1));
    rules_[i].Then(std::move(step));
    return true;
  }
  return false;
}

TreeWalkContext ParamTree::MakeContext() const {
  TreeWalkContext ctx;
  ctx.level = displayLevel;
  ctx.layoutMode = layoutMode;
  for (int c = 0; c < kClientCount; ++c) {
    ctx.viewRights[c] = common_ ? common_->viewRights[c] : kRightsAll;
    ctx.editRights[c] = common_ ? common_->editRights[c] : kRightsAll;
  }
  return ctx;
}

namespace {

const char* WalkName(WalkKind kind) {
  switch (kind) {
    case WalkKind::kApply: return "Parset update by model";
    case WalkKind::kRedraw: return "Preparing ParSet for redraw (Model::prepareParSet)";
    case WalkKind::kUpdate: return "Parameter update walk";
    case WalkKind::kAccess: return "Page access";
    case WalkKind::kWebCopy: return "Web parameter copy";
    case WalkKind::kRefresh: return "Display refresh";
  }
  return "Tree walk";
}

}  // namespace

bool ParamTree::Walk(WalkKind kind, TreeWalkContext& ctx) {
  std::unique_lock guard(lock_, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    Penwick::Log(Penwick::kLogError, "{} skipped: the parameter tree stayed busy", WalkName(kind));
    return false;
  }
  const ClientRights view(ctx.viewRights);
  const ClientRights edit(ctx.editRights);
  // A node registered without Append has the default rules.
  static const NodeRules kDefaultRules;
  return platform::RunGuarded(WalkName(kind), [&] {
    const auto& list = nodes();
    for (; ctx.cursor < list.size(); ++ctx.cursor, ++ctx.position) {
      Param& node = *list[ctx.cursor];
      const NodeRules& rules = ctx.cursor < rules_.size() ? rules_[ctx.cursor] : kDefaultRules;
      if (kind == WalkKind::kAccess)
        node.UpdateClientAccess(rules.threshold, ctx.level, rules.rightsMask, view, edit);
      for (const NodeStep& step : rules.steps) step(kind, ctx, node);
    }
  });
}

// ------------------------------------------------------ model entry points --

bool ParamTree::PrepareRedraw() {
  const bool walked = Walk(WalkKind::kRedraw);
  UpdateSyncStatus();
  return walked;
}

bool ParamTree::RunUpdateWalk() {
  const TreeFlagScope busyNow(busy);
  // The flags are sequentially consistent: the load raises `loading` before
  // it looks at `busy`, this side raises `busy` before it looks at `loading`,
  // so at least one of the two sees the other.
  if (loading.load()) return true;
  return Walk(WalkKind::kUpdate);
}

void ParamTree::UpdateSyncStatus() {
  const TravoxInstanceConfig* config = common_ != nullptr ? common_->config.get() : nullptr;
  if (config == nullptr) return;
  syncStatus_ = FormatSyncStatus(config->gpsStatus.Load<GpsSyncStatus>(), config->playbackSpeed.load());
  for (int32_t id : kSyncLineIds)
    if (Param* node = GetParam(id)) ShowSyncLine(*node, syncStatus_);
}

void ParamTree::ShowAncillaryData(int64_t value, const uint8_t* data, int32_t length, void* context) {
  auto* tree = static_cast<ParamTree*>(context);
  if (tree == nullptr || tree->GetParam(kAncillaryLineId) == nullptr) return;
  tree->ancillaryText_.Show(value, data, length);
}

void ParamTree::PublishAncillaryText(Param& line) {
  char text[AncillaryText::kSize];
  if (ancillaryText_.Take(text, ancillarySeen_)) RefreshText(line, text);
}

// --------------------------------------------------------------- settings --

void ParamTree::CollectSettings(SettingsMap& map) { CollectStoredSettingsOf(nodes(), map); }

void ParamTree::SerializeSettings(std::string& text) {
  SettingsMap map;
  CollectSettings(map);
  WriteIniText(map, text);
}

bool ParamTree::SaveSettings(const char* fileName) {
  model_.dirty.store(false, std::memory_order_release);
  model_.SignalChange();
  std::unique_lock guard(lock_, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    const std::string failure =
        fmt::format("Saving the settings failed: the parameter tree stayed busy for {} s", kLockWaitMs / 1000);
    Penwick::Log(Penwick::kLogError, "{}", failure);
    return SaveFailed(fileName, failure);
  }
  std::string text;
  SerializeSettings(text);
  if (fileName == nullptr) return true;
  if (!KeepUnusableFilesAside()) {
    return SaveFailed(fileName, "Saving the settings failed: a settings file that cannot be used could not be kept "
                                "aside");
  }
  std::string failure;
  if (!WriteSettingsFile(fileName, text, DefaultSettingsFileSystem(), &failure)) return SaveFailed(fileName, failure);
  ClearUnsavedNote(fileName);
  return true;
}

bool ParamTree::SaveFailed(const char* fileName, const std::string& failure) {
  model_.dirty.store(true, std::memory_order_release);
  if (common_ != nullptr && common_->config && !failure.empty()) {
    common_->config->messages.Log(kMessageError, "{}", failure);
  }
  // Should the program stop before a save goes through, the next start
  // says what was lost and why.
  if (fileName != nullptr && fileName[0] != '\0') NoteUnsavedSettings(fileName, failure);
  return false;
}

// ---------------------------------------------------------- account pages --

namespace {

template <typename T>
T* As(Param* p) {
  return dynamic_cast<T*>(p);
}

}  // namespace

ParamTextfield* ParamTree::TextFieldOf(int32_t id) const { return dynamic_cast<ParamTextfield*>(GetParam(id)); }

void ParamTree::SetErrorMark(int32_t id, bool on) {
  ParamTextfield* field = TextFieldOf(id);
  if (!field || field->errorMark() == on) return;
  field->SetErrorMark(on);
  field->fieldParam().valueChanged.MarkClients(kAllClients);
  field->fieldParam().QueueChange();
}

void ParamTree::SetLoginNameError(int client, bool on) { SetErrorMark(ids::kLoginName + client, on); }
void ParamTree::SetLoginPasswordError(int client, bool on) { SetErrorMark(ids::kLoginPassword + client, on); }

void ParamTree::ClearLoginFieldTexts(int client) {
  for (int32_t id : {ids::kLoginName + client, ids::kLoginPassword + client})
    if (auto* field = As<PString>(GetParam(id))) field->SetValue("");
}

void ParamTree::SetLoggedInAs(int client, const char* name) {
  if (auto* display = As<TextParam>(GetParam(ids::kLoggedInAs + client))) display->SetValue(name ? name : "");
}

void ParamTree::ShowRightsIssue(int client, bool shown) {
  if (Param* note = GetParam(ids::kRightsIssue + client)) note->SetShown(shown);
}

void ParamTree::SetAccountNameError(int account, bool on) { SetErrorMark(ids::kEditName + account, on); }

void ParamTree::SetAccountPasswordErrors(int account, bool on) {
  SetErrorMark(ids::kEditPassword + account, on);
  SetErrorMark(ids::kEditRepeat + account, on);
}

namespace {

bool BoolOf(Param* p) {
  auto* b = dynamic_cast<PBool*>(p);
  return b && b->GetValue(5);
}

std::string TextOf(Param* p) {
  auto* t = dynamic_cast<TextParam*>(p);
  const char* v = t ? t->GetValue(5) : nullptr;
  return v ? v : "";
}

template <typename T, typename V>
void SetIfPresent(Param* p, V value) {
  if (auto* typed = dynamic_cast<T*>(p)) typed->SetValue(value);
}

void SetNumberIfPresent(Param* p, int32_t value) {
  if (p) SetNodeNumber(*p, value);
}

}  // namespace

AccountEdit ParamTree::ReadAccountEdit(int account) {
  AccountEdit e;
  e.protection = BoolOf(GetParam(ids::kEditProtection));
  e.enabled = BoolOf(GetParam(ids::kEditEnabled + account));
  e.name = TextOf(GetParam(ids::kEditName + account));
  e.newPassword = TextOf(GetParam(ids::kEditPassword + account));
  e.repeatPassword = TextOf(GetParam(ids::kEditRepeat + account));
  return e;
}

void ParamTree::SetProtectionParam(bool on) { SetIfPresent<PBool>(GetParam(ids::kProtection), on); }

void ParamTree::SetSavedAccountEnabled(int account, bool on) {
  SetIfPresent<PBool>(GetParam(ids::kSavedEnabled + account), on);
}

void ParamTree::WriteAccountParams(int a, const UserAccount& u) {
  // Names first: setting a user name voids the passwords salted with it.
  SetIfPresent<PBool>(GetParam(ids::kSavedEnabled + a), u.enabled.oldValue);
  SetIfPresent<PString>(GetParam(ids::kSavedName + a), u.name.oldValue);
  SetIfPresent<PString>(GetParam(ids::kSavedPassword + a), u.passwordHash.oldValue.c_str());
  // The rights are choices (or plain numbers): set by value either way.
  SetNumberIfPresent(GetParam(ids::kSavedAdminMask + a), u.masks[kMaskAdmin].oldValue);
  SetNumberIfPresent(GetParam(ids::kSavedQuickMask + a), u.masks[kMaskQuick].oldValue);
  SetIfPresent<PBool>(GetParam(ids::kEditEnabled + a), u.enabled.newValue);
  SetIfPresent<PString>(GetParam(ids::kEditName + a), u.name.newValue);
  SetIfPresent<PString>(GetParam(ids::kEditPassword + a), u.passwordHash.newValue);
  SetNumberIfPresent(GetParam(ids::kEditAdminMask + a), u.masks[kMaskAdmin].newValue);
  SetNumberIfPresent(GetParam(ids::kEditQuickMask + a), u.masks[kMaskQuick].newValue);
}

void ParamTree::RefreshClientAccess() {
  RebuildPageAccess();
  ApplyToParSetForWebAll();
}
