#include "model/AccountWalkRules.h"

#include "model/AccountIds.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/WalkRules.h"
#include "params/PListManager.h"

namespace {

constexpr WalkSet kWatchWalks{WalkKind::kApply, WalkKind::kAccess};
constexpr WalkSet kLoginPageWalks = kPageWalks;

bool ValidAccount(int a) { return a >= 0 && a < kUserAccounts; }

}  // namespace

AccountWalkRules::AccountWalkRules(ParamTree& tree, TravoxParameters& common)
    : s_(std::make_shared<Shared>(Shared{tree, common, {}, {}})) {}

bool AccountWalkRules::Shared::ProtectionOn() const { return SwitchOn(tree, account_ids::kProtection); }
bool AccountWalkRules::ProtectionOn() const { return s_->ProtectionOn(); }

NodeStep AccountWalkRules::SavedProtection() {
  return In(kCopyWalks, [s = s_](Param& node) { s->common.protection.oldValue = NodeBool(node); });
}

NodeStep AccountWalkRules::EditedProtection() {
  return [s = s_](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.protection.newValue = NodeBool(node);
    if (kWatchWalks.Has(kind)) s->protectionChanged = node.valueChanged.Take(kAnyClient);
  };
}

NodeStep AccountWalkRules::SavedEnabled(int a) {
  if (!ValidAccount(a)) return {};
  return In(kCopyWalks, [s = s_, a](Param& node) { s->common.users[a].enabled.oldValue = NodeBool(node); });
}

NodeStep AccountWalkRules::SavedName(int a) {
  if (!ValidAccount(a)) return {};
  return In(kCopyWalks, [s = s_, a](Param& node) {
    if (TakeTextChanged(node)) s->common.users[a].name.SetOld(NodeText(node));
  });
}

NodeStep AccountWalkRules::SavedPassword(int a) {
  if (!ValidAccount(a)) return {};
  return In(kCopyWalks, [s = s_, a](Param& node) {
    if (TakeTextChanged(node)) s->common.users[a].passwordHash.oldValue = NodeText(node);
  });
}

NodeStep AccountWalkRules::SavedAdminMask(int a) {
  if (!ValidAccount(a)) return {};
  return In(kCopyWalks, [s = s_, a](Param& node) { s->common.users[a].masks[kMaskAdmin].oldValue = NodeInt(node); });
}

NodeStep AccountWalkRules::SavedQuickMask(int a) {
  if (!ValidAccount(a)) return {};
  return In(kCopyWalks, [s = s_, a](Param& node) { s->common.users[a].masks[kMaskQuick].oldValue = NodeInt(node); });
}

NodeStep AccountWalkRules::AccountCount() {
  return In(kCopyWalks, [s = s_](Param& node) { s->common.accountCount = NodeInt(node); });
}

NodeStep AccountWalkRules::Watched(int a, NodeStep copy, bool first, bool last) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a, copy = std::move(copy), first, last](WalkKind kind, TreeWalkContext& ctx, Param& node) {
    if (copy) copy(kind, ctx, node);
    if (!kWatchWalks.Has(kind)) return;
    if (first) s->accountChanged[a] = false;
    if (node.valueChanged.Take(kAnyClient)) s->accountChanged[a] = true;
    if (!last) return;
    if (s->accountChanged[a])
      if (auto* list = dynamic_cast<PListManager*>(s->tree.GetParam(account_ids::kAccountList))) list->TakeSlot(a);
    if (s->accountChanged[a] || s->protectionChanged) s->common.ValidateUserAccount(a);
  };
}

NodeStep AccountWalkRules::EditedEnabled(int a) {
  return Watched(a, In(kCopyWalks, [s = s_, a](Param& node) { s->common.users[a].enabled.newValue = NodeBool(node); }),
                 true);
}

NodeStep AccountWalkRules::EditedName(int a) {
  return Watched(a, In(kCopyWalks, [s = s_, a](Param& node) {
                   if (TakeTextChanged(node)) s->common.users[a].name.SetNew(NodeText(node));
                 }));
}

NodeStep AccountWalkRules::EditedPassword(int a) {
  return Watched(a, In(kCopyWalks, [s = s_, a](Param& node) {
                   if (TakeTextChanged(node)) s->common.users[a].passwordHash.SetNew(NodeText(node));
                 }));
}

NodeStep AccountWalkRules::EditedRepeat(int a) {
  return Watched(a, In(kCopyWalks, [s = s_, a](Param& node) {
                   if (TakeTextChanged(node)) CopyBounded(s->common.users[a].repeatHash, 65, NodeText(node));
                 }));
}

NodeStep AccountWalkRules::EditedAdminMask(int a) {
  return Watched(a, In(kCopyWalks, [s = s_, a](Param& node) {
                   s->common.users[a].masks[kMaskAdmin].newValue = NodeInt(node);
                 }));
}

NodeStep AccountWalkRules::EditedQuickMask(int a) {
  return Watched(a,
                 In(kCopyWalks, [s = s_, a](Param& node) { s->common.users[a].masks[kMaskQuick].newValue = NodeInt(node); }),
                 false, true);
}

bool AccountWalkRules::Shared::LoggedIn(int c) const { return c >= 0 && c < kLoginClients && common.loggedIn[c]; }

NodeStep AccountWalkRules::ProtectionNote(bool whenOn) {
  return ListedWhen([s = s_, whenOn] { return s->ProtectionOn() == whenOn; }, kLoginPageWalks);
}

NodeStep AccountWalkRules::LoginElement(int c) {
  return ListedWhen([s = s_, c] { return s->ProtectionOn() && c > 0 && !s->LoggedIn(c); }, kLoginPageWalks);
}

NodeStep AccountWalkRules::LogoutElement(int c) {
  return ListedWhen([s = s_, c] { return s->ProtectionOn() && c > 0 && s->LoggedIn(c); }, kLoginPageWalks);
}

NodeStep AccountWalkRules::LoginNameField(int c) {
  if (c < 0 || c >= kLoginClients) return {};
  return [s = s_, c](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.loginName[c].SetNew(NodeText(node));
    if (kWatchWalks.Has(kind) && node.valueChanged.Take(kAnyClient)) {
      s->tree.SetLoginNameError(c, false);
      s->tree.SetLoginPasswordError(c, false);
    }
  };
}

NodeStep AccountWalkRules::LoginPasswordField(int c) {
  if (c < 0 || c >= kLoginClients) return {};
  return [s = s_, c](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.loginHash[c].SetNew(NodeText(node));
    if (kWatchWalks.Has(kind) && node.valueChanged.Take(kAnyClient)) s->tree.SetLoginPasswordError(c, false);
  };
}

NodeStep AccountWalkRules::LoggedInAs(int c) {
  if (c < 0 || c >= kLoginClients) return {};
  auto shown = LogoutElement(c);
  return [s = s_, c, shown](WalkKind kind, TreeWalkContext& ctx, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) CopyBounded(s->common.typedName[c], 33, NodeText(node));
    shown(kind, ctx, node);
  };
}
