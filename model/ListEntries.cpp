// The entry operations of the three list parameters (stream ports, RDS
// other-network items, user accounts): clearing, moving and switching the
// parameters of an entry, and the running side of each.
#include <array>
#include <cstdint>

#include "model/AccountIds.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/WalkRules.h"
#include "params/PString.h"

namespace {

constexpr int kPortCount = kStreamPorts;
constexpr int kEonEntries = 9;

bool InRange(int64_t entry, int count) { return entry >= 0 && entry < count; }

// Port entry 0 keeps the ids of the single-port settings.
std::array<int32_t, 4> PortIds(int64_t i) {
  const int32_t n = static_cast<int32_t>(i);
  return {n == 0 ? 4647 : 8431 + n, n == 0 ? 5889 : 8438 + n, n == 0 ? 7395 : 8445 + n, 8453 + n};
}

// enable, PSN, PI, PS, PTY, PIN on, PIN, TP, TA, linkage on, linkage, AF,
// 14B burst.
constexpr std::array<int32_t, 13> kEonBase = {6487, 5897, 6391, 6463, 6403, 6599, 6415,
                                             6439, 6427, 6611, 6475, 6451, 6623};

std::array<int32_t, 6> AccountEditIds(int64_t i) {
  namespace ids = account_ids;
  const int32_t n = static_cast<int32_t>(i);
  return {ids::kEditEnabled + n,  ids::kEditName + n,      ids::kEditPassword + n,
          ids::kEditRepeat + n,   ids::kEditAdminMask + n, ids::kEditQuickMask + n};
}

// The current value of one parameter set into another of the same class.
void CopyNodeValue(Param* from, Param* to) {
  if (!from || !to) return;
  if (auto* t = dynamic_cast<TextParam*>(to)) {
    t->SetValue(NodeText(*from));
  } else if (auto* f = dynamic_cast<ValueParam<float>*>(to)) {
    f->SetValue(NodeFloat(*from));
  } else if (auto* i = dynamic_cast<ValueParam<int64_t>*>(from)) {
    SetNodeNumber(*to, i->GetValue(5));
  } else {
    SetNodeNumber(*to, NodeInt(*from));
  }
}

// Shows or hides an entry's parameter; its any-client change mark is
// cleared, so the switch itself does not count as a change of the entry.
void ShowEntryParam(Param* p, bool active) {
  if (!p) return;
  p->SetShown(active);
  p->valueChanged.Set(kAnyClient, false);
}

}  // namespace

// ------------------------------------------------------------------ ports --

ListEntryOps ParamTree::PortListOps() {
  return {[this](int64_t i) { ClearPortEntry(i); }, [this](int64_t f, int64_t t) { MovePortEntry(f, t); },
          [this](int64_t i, bool a) { SetPortEntryActive(i, a); }};
}

void ParamTree::ClearPortEntry(int64_t i) {
  if (!InRange(i, kPortCount)) return;
  const auto id = PortIds(i);
  if (Param* p = GetParam(id[0])) SetNodeNumber(*p, 8854);
  if (Param* p = GetParam(id[3])) SetNodeNumber(*p, 0);
  if (auto* t = dynamic_cast<TextParam*>(GetParam(id[1]))) t->SetValue("");
  if (Param* p = GetParam(id[2])) SetNodeNumber(*p, -1);
  if (common_) common_->ClearPortState(static_cast<int>(i));
}

void ParamTree::MovePortEntry(int64_t from, int64_t to) {
  if (!InRange(from, kPortCount) || !InRange(to, kPortCount) || from == to) return;
  const auto a = PortIds(from);
  const auto b = PortIds(to);
  for (size_t k = 0; k < a.size(); ++k) CopyNodeValue(GetParam(a[k]), GetParam(b[k]));
  if (common_) common_->MovePortState(static_cast<int>(from), static_cast<int>(to));
}

void ParamTree::SetPortEntryActive(int64_t i, bool active) {
  if (!InRange(i, kPortCount)) return;
  for (int32_t id : PortIds(i)) ShowEntryParam(GetParam(id), active);
  if (common_) common_->SetPortActive(static_cast<int>(i), active);
}

// -------------------------------------------------------------------- EON --

ListEntryOps ParamTree::EonListOps() {
  return {[this](int64_t i) { ClearEonEntry(i); }, [this](int64_t f, int64_t t) { MoveEonEntry(f, t); },
          [this](int64_t i, bool a) { SetEonEntryActive(i, a); }};
}

void ParamTree::ClearEonEntry(int64_t i) {
  if (!InRange(i, kEonEntries)) return;
  for (int32_t base : kEonBase)
    if (Param* p = GetParam(base + static_cast<int32_t>(i))) p->ApplyValueKind(0, false);
}

void ParamTree::MoveEonEntry(int64_t from, int64_t to) {
  if (!InRange(from, kEonEntries) || !InRange(to, kEonEntries) || from == to) return;
  for (int32_t base : kEonBase)
    CopyNodeValue(GetParam(base + static_cast<int32_t>(from)), GetParam(base + static_cast<int32_t>(to)));
}

// A hidden entry is switched off; showing one leaves its switch as the user
// or the settings file set it (the list shows its entries again at every
// load and whenever an entry takes its row, which must not switch on an
// item or an account that was off).
void ParamTree::SetEonEntryActive(int64_t i, bool active) {
  if (!InRange(i, kEonEntries)) return;
  if (Param* enable = GetParam(kEonBase[0] + static_cast<int32_t>(i)); enable && !active) SetNodeNumber(*enable, 0);
  for (int32_t base : kEonBase) ShowEntryParam(GetParam(base + static_cast<int32_t>(i)), active);
}

// --------------------------------------------------------------- accounts --

ListEntryOps ParamTree::AccountListOps() {
  return {[this](int64_t i) { ClearUserAccount(i); }, [this](int64_t f, int64_t t) { MoveUserAccount(f, t); },
          [this](int64_t i, bool a) { SetUserAccountActive(i, a); }};
}

void ParamTree::ClearUserAccount(int64_t i) {
  if (!InRange(i, kUserAccounts)) return;
  for (int32_t id : AccountEditIds(i))
    if (Param* p = GetParam(id)) p->ApplyValueKind(0, false);
  if (common_) common_->ResetAccountRecord(static_cast<int>(i));
}

void ParamTree::MoveUserAccount(int64_t from, int64_t to) {
  if (!InRange(from, kUserAccounts) || !InRange(to, kUserAccounts) || from == to) return;
  const auto a = AccountEditIds(from);
  const auto b = AccountEditIds(to);
  // In this order: a user name set voids the passwords salted with it, so
  // the passwords come after the name.
  for (size_t k = 0; k < a.size(); ++k) CopyNodeValue(GetParam(a[k]), GetParam(b[k]));
  if (common_) common_->CopyAccountRecord(static_cast<int>(from), static_cast<int>(to));
}

void ParamTree::SetUserAccountActive(int64_t i, bool active) {
  if (!InRange(i, kUserAccounts)) return;
  namespace ids = account_ids;
  const auto edit = AccountEditIds(i);
  if (Param* enabled = GetParam(edit[0]); enabled && !active) SetNodeNumber(*enabled, 0);
  const int32_t n = static_cast<int32_t>(i);
  for (int32_t id : {edit[0], edit[2], edit[3], ids::kSavedEnabled + n, edit[1], edit[4], edit[5]})
    ShowEntryParam(GetParam(id), active);
}
