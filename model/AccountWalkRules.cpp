/*
 * Makes the steps that carry account and log-in values between the tree's nodes and the common
 * parameters. A walk calls a step with its kind: the apply walk copies node to parameter, the
 * refresh walk copies parameter to node, and the page walks look at change marks or decide what is
 * listed. All steps from one AccountWalkRules share a block of state, through which a change seen
 * at one node reaches a later one. The edited accounts therefore depend on node order: the
 * protection switch first, then each account from its switch to its settings mask.
 */
#include "model/AccountWalkRules.h"

#include "model/AccountIds.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/WalkRules.h"
#include "params/PListManager.h"

namespace {

// Whichever of these walks comes first after an edit acts on it.
constexpr WalkSet kWatchWalks = kPageWalks;
constexpr WalkKind kRefreshWalk = WalkKind::kRefresh;
constexpr WalkSet kLoginPageWalks = kPageWalks;

// Guards every index into the users array. It is tested once, when a step is made; a bad index
// gives an empty step, so the closures index without a test.
bool ValidAccount(int a) { return a >= 0 && a < kUserAccounts; }

}  // namespace

// The steps copy this shared pointer, so the block lives until the last step is gone. The builders
// rely on that: their AccountWalkRules is a local that ends before any later walk runs.
AccountWalkRules::AccountWalkRules(ParamTree& tree, TravoxParameters& common)
    : s_(std::make_shared<Shared>(Shared{tree, common, {}, {}})) {}

// Asks the tree's node, not common.protection, so the answer follows the node even before an apply
// walk has copied it.
bool AccountWalkRules::Shared::ProtectionOn() const { return SwitchOn(tree, account_ids::kProtection); }
bool AccountWalkRules::ProtectionOn() const { return s_->ProtectionOn(); }

NodeStep AccountWalkRules::SavedProtection() {
  return [s = s_](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.protection.oldValue = NodeBool(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.protection.oldValue);
  };
}

NodeStep AccountWalkRules::EditedProtection() {
  return [s = s_](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.protection.newValue = NodeBool(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.protection.newValue);
    // Assigned, not accumulated: each page walk replaces the previous result. The accounts' last
    // steps read it in the same walk, so this node has to stay ahead of the account rows.
    if (kWatchWalks.Has(kind)) s->protectionChanged = node.valueChanged.Take(kAnyClient);
  };
}

NodeStep AccountWalkRules::SavedEnabled(int a) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.users[a].enabled.oldValue = NodeBool(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.users[a].enabled.oldValue);
  };
}

NodeStep AccountWalkRules::SavedName(int a) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    // The kind is tested first so that only the apply walk takes the text's change mark. Numbers
    // and switches have no such test and are copied on every apply.
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.users[a].name.SetOld(NodeText(node));
    if (kind == kRefreshWalk) RefreshText(node, s->common.users[a].name.oldValue);
  };
}

NodeStep AccountWalkRules::SavedPassword(int a) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.users[a].passwordHash.oldValue = NodeText(node);
    if (kind == kRefreshWalk) RefreshText(node, s->common.users[a].passwordHash.oldValue.c_str());
  };
}

NodeStep AccountWalkRules::SavedAdminMask(int a) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.users[a].masks[kMaskAdmin].oldValue = NodeInt(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.users[a].masks[kMaskAdmin].oldValue);
  };
}

NodeStep AccountWalkRules::SavedQuickMask(int a) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.users[a].masks[kMaskQuick].oldValue = NodeInt(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.users[a].masks[kMaskQuick].oldValue);
  };
}

NodeStep AccountWalkRules::AccountCount() {
  return [s = s_](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.accountCount = NodeInt(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.accountCount);
  };
}

// Wraps an account field's copy step so that edits to any of its six nodes lead to one check of
// the account. The first node clears the account's mark, each node may set it, and the last acts
// on it. If only the repeated password of account 3 changed, its switch step clears mark 3, the
// repeat step sets it, and the settings mask step takes slot 3 and validates account 3. Moving the
// first or last node would lose marks or act too early.
NodeStep AccountWalkRules::Watched(int a, NodeStep copy, bool first, bool last) {
  if (!ValidAccount(a)) return {};
  return [s = s_, a, copy = std::move(copy), first, last](WalkKind kind, TreeWalkContext& ctx, Param& node) {
    // Runs ahead of the return below, because the copy needs the apply and refresh walks as well.
    if (copy) copy(kind, ctx, node);
    if (!kWatchWalks.Has(kind)) return;
    // Cleared before this node's own change is taken; the other way round, an edit of the switch
    // itself would be lost.
    if (first) s->accountChanged[a] = false;
    // Only ever set to true here, so an unchanged field cannot erase the mark of an earlier one.
    if (node.valueChanged.Take(kAnyClient)) s->accountChanged[a] = true;
    if (!last) return;
    // A list node that is absent or of another type is skipped, and the validation below still
    // runs.
    if (s->accountChanged[a])
      if (auto* list = dynamic_cast<PListManager*>(s->tree.GetParam(account_ids::kAccountList))) list->TakeSlot(a);
    // A change of the edited protection switch validates every account, including those with no
    // edits, but takes no list slot for them.
    if (s->accountChanged[a] || s->protectionChanged) s->common.ValidateUserAccount(a);
  };
}

NodeStep AccountWalkRules::EditedEnabled(int a) {
  return Watched(a,
                 [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
                   if (kind == WalkKind::kApply) s->common.users[a].enabled.newValue = NodeBool(node);
                   if (kind == kRefreshWalk) RefreshNumber(node, s->common.users[a].enabled.newValue);
                 },
                 true);
}

NodeStep AccountWalkRules::EditedName(int a) {
  return Watched(a, [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.users[a].name.SetNew(NodeText(node));
    if (kind == kRefreshWalk) RefreshText(node, s->common.users[a].name.newValue);
  });
}

NodeStep AccountWalkRules::EditedPassword(int a) {
  return Watched(a, [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.users[a].passwordHash.SetNew(NodeText(node));
    if (kind == kRefreshWalk) RefreshText(node, s->common.users[a].passwordHash.newValue);
  });
}

NodeStep AccountWalkRules::EditedRepeat(int a) {
  return Watched(a, [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    // The bound 65 is the field's 64 characters and the terminator.
    if (kind == WalkKind::kApply && TakeTextChanged(node)) CopyBounded(s->common.users[a].repeatHash, 65, NodeText(node));
    if (kind == kRefreshWalk) RefreshText(node, s->common.users[a].repeatHash);
  });
}

NodeStep AccountWalkRules::EditedAdminMask(int a) {
  return Watched(a, [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.users[a].masks[kMaskAdmin].newValue = NodeInt(node);
    if (kind == kRefreshWalk) RefreshNumber(node, s->common.users[a].masks[kMaskAdmin].newValue);
  });
}

// Closes the account's round: the last argument makes this the node that acts on the collected
// mark, so it must remain the last of the six in the tree.
NodeStep AccountWalkRules::EditedQuickMask(int a) {
  return Watched(a,
                 [s = s_, a](WalkKind kind, TreeWalkContext&, Param& node) {
                   if (kind == WalkKind::kApply) s->common.users[a].masks[kMaskQuick].newValue = NodeInt(node);
                   if (kind == kRefreshWalk) RefreshNumber(node, s->common.users[a].masks[kMaskQuick].newValue);
                 },
                 false, true);
}

// An index outside the client range counts as not logged in, so callers need no test of their own.
bool AccountWalkRules::Shared::LoggedIn(int c) const { return c >= 0 && c < kLoginClients && common.loggedIn[c]; }

NodeStep AccountWalkRules::ProtectionNote(bool whenOn) {
  // One comparison serves both cases: the step made with true and the one made with false are
  // never listed together.
  return ListedWhen([s = s_, whenOn] { return s->ProtectionOn() == whenOn; }, kLoginPageWalks);
}

NodeStep AccountWalkRules::LoginElement(int c) {
  // Client 0 gets neither the log-in nor the log-out elements. With protection on, client 4 gets
  // these until it is logged in and those of LogoutElement afterwards.
  return ListedWhen([s = s_, c] { return s->ProtectionOn() && c > 0 && !s->LoggedIn(c); }, kLoginPageWalks);
}

NodeStep AccountWalkRules::LogoutElement(int c) {
  return ListedWhen([s = s_, c] { return s->ProtectionOn() && c > 0 && s->LoggedIn(c); }, kLoginPageWalks);
}

NodeStep AccountWalkRules::LoginNameField(int c) {
  if (c < 0 || c >= kLoginClients) return {};
  return [s = s_, c](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.loginName[c].SetNew(NodeText(node));
    if (kind == kRefreshWalk) RefreshText(node, s->common.loginName[c].newValue);
    // A new name clears both error marks, while a new password clears only its own and leaves the
    // one on the name.
    if (kWatchWalks.Has(kind) && node.valueChanged.Take(kAnyClient)) {
      s->tree.SetLoginNameError(c, false);
      s->tree.SetLoginPasswordError(c, false);
    }
  };
}

NodeStep AccountWalkRules::LoginPasswordField(int c) {
  if (c < 0 || c >= kLoginClients) return {};
  return [s = s_, c](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) s->common.TakeLoginEntry(c, NodeText(node));
    // The field holds the sealed text, the entry the digest opened from it:
    // only an emptied entry is brought back to the field.
    if (kind == kRefreshWalk && s->common.loginHash[c].newValue[0] == '\0') RefreshText(node, "");
    if (kWatchWalks.Has(kind) && node.valueChanged.Take(kAnyClient)) s->tree.SetLoginPasswordError(c, false);
  };
}

NodeStep AccountWalkRules::LoggedInAs(int c) {
  if (c < 0 || c >= kLoginClients) return {};
  auto shown = LogoutElement(c);
  return [s = s_, c, shown](WalkKind kind, TreeWalkContext& ctx, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) CopyBounded(s->common.typedName[c], 33, NodeText(node));
    if (kind == kRefreshWalk) RefreshText(node, s->common.typedName[c]);
    // Called for every kind, since the listing step was given its own set of walks; the text is
    // brought up to date before it.
    shown(kind, ctx, node);
  };
}
