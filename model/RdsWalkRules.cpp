/*
 * Makes the steps that a tree walk runs on the RDS nodes. The apply walk carries node values into
 * the running set through its setters, the refresh walk carries them back, and the display steps
 * show what the encoder holds. Each step keeps the shared block alive through its own shared_ptr,
 * and the steps that need the running set look it up again on each call. Steps that cover several
 * nodes gather their change flags first and act once; those of an other-network item pass a shared
 * flag along, so they depend on the order in which the walk visits the nodes.
 */
#include "model/RdsWalkRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "composite/rds/RDS.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/RdsRules.h"
#include "model/WalkRules.h"
#include "params/PListManager.h"
#include "params/PString.h"

namespace {

constexpr WalkSet kDisplayWalks = kPageWalks;
// The walks that take the change flags of the identification values and of
// the other-network items: whichever comes first after a change acts on it.
constexpr WalkSet kPairWalks = kInterfaceWalks;

// A node that is not a TextParam is left untouched.
void SetDisplay(Param& node, const char* text) {
  if (auto* t = dynamic_cast<TextParam*>(&node)) {
    t->SetValue(text);
    t->TakeValueWasSet();
  }
}

}  // namespace

// Reads the owner's pointer on each call instead of keeping a copy, so the steps follow a replaced
// set; the result is null while there is none.
ParSet* RdsWalkRules::Shared::parSet() const { return common.parSet.get(); }

// The shared block stores references, so the tree and the parameters must outlive every step made
// here, even after this object is gone.
RdsWalkRules::RdsWalkRules(ParamTree& tree, TravoxParameters& common)
    : s_(std::make_shared<Shared>(Shared{tree, common, {}})) {}

namespace {

// A copy on change in the copy walk (`differs(node, set)`, then
// `apply(node, set)`); the display refresh shows the running set's value
// (`show(node, set)`).
template <typename Differs, typename Apply, typename Show>
NodeStep OnChange(std::function<ParSet*()> set, Differs differs, Apply apply, Show show) {
  return [set, differs, apply, show](WalkKind kind, TreeWalkContext&, Param& node) {
    // The set is fetched for these two walks only. In any other walk, or without a running set, ps
    // is null and the step does nothing.
    ParSet* ps = kind == WalkKind::kApply || kind == WalkKind::kRefresh ? set() : nullptr;
    if (ps == nullptr) return;
    if (kind == WalkKind::kRefresh) {
      show(node, *ps);
    } else if (differs(node, *ps)) {
      apply(node, *ps);
    }
  };
}

}  // namespace

// Each macro defines one method. The field serves the comparison and the refresh, the setter does
// the write, so both arguments must belong to the same setting or the comparison would watch the
// wrong value.
#define RDS_BOOL_RULE(Name, field, setter)                                                      \
  NodeStep RdsWalkRules::Name() {                                                               \
    auto s = s_;                                                                                \
    return OnChange(                                                                            \
        [s] { return s->parSet(); }, [](Param& n, ParSet& p) { return NodeBool(n) != p.field; }, \
        [](Param& n, ParSet& p) { p.setter(NodeBool(n)); },                                     \
        [](Param& n, ParSet& p) { RefreshNumber(n, p.field ? 1 : 0); });                        \
  }
#define RDS_INT_RULE(Name, field, setter)                                                       \
  NodeStep RdsWalkRules::Name() {                                                               \
    auto s = s_;                                                                                \
    return OnChange(                                                                            \
        [s] { return s->parSet(); }, [](Param& n, ParSet& p) { return NodeInt(n) != p.field; }, \
        [](Param& n, ParSet& p) { p.setter(NodeInt(n)); },                                      \
        [](Param& n, ParSet& p) { RefreshNumber(n, p.field); });                                \
  }
// The field must be a char array: sizeof gives strncmp its bound, and with a pointer it would
// compare only as many characters as a pointer has bytes.
#define RDS_TEXT_RULE(Name, field, setter)                                                          \
  NodeStep RdsWalkRules::Name() {                                                                   \
    auto s = s_;                                                                                    \
    return OnChange(                                                                                \
        [s] { return s->parSet(); },                                                             \
        [](Param& n, ParSet& p) { return std::strncmp(NodeText(n), p.field, sizeof p.field) != 0; }, \
        [](Param& n, ParSet& p) { p.setter(NodeText(n)); },                                         \
        [](Param& n, ParSet& p) { RefreshText(n, p.field); });                                      \
  }

RDS_INT_RULE(Pi, pi, SetPi)
RDS_TEXT_RULE(PsText, psText, SetPsText)
RDS_TEXT_RULE(RadioText, radioText, SetRadioText)
RDS_TEXT_RULE(PtynText, ptynText, SetPtynText)
RDS_BOOL_RULE(DecodeLatin, decodeLatin, SetDecodeLatin)
RDS_BOOL_RULE(RadioTextOn, radioTextOn, SetRadioTextOn)
RDS_INT_RULE(Pty, pty, SetPty)
RDS_BOOL_RULE(DynamicPty, dynamicPty, SetDynamicPty)
RDS_BOOL_RULE(PtynOn, ptynOn, SetPtynOn)
RDS_BOOL_RULE(Tp, tp, SetTp)
RDS_BOOL_RULE(TaTimeoutOn, taTimeoutOn, SetTaTimeoutOn)
RDS_BOOL_RULE(Music, music, SetMusic)
RDS_BOOL_RULE(ArtificialHead, artificialHead, SetArtificialHead)
RDS_BOOL_RULE(Compressed, compressed, SetCompressed)
RDS_BOOL_RULE(ClockTimeOn, clockTimeOn, SetClockTimeOn)
RDS_BOOL_RULE(GroupSequenceOn, groupSequenceOn, SetGroupSequenceOn)
RDS_TEXT_RULE(GroupSequence, groupSequence, SetGroupSequence)
RDS_TEXT_RULE(ExtendedGroupSequence, groupSequence2, SetGroupSequence2)
RDS_INT_RULE(AfMethod, afMethod, SetAfMethod)
RDS_BOOL_RULE(EonOn, eonOn, SetEonOn)
RDS_BOOL_RULE(EonFilter, eonFilter, SetEonFilter)

#undef RDS_BOOL_RULE
#undef RDS_INT_RULE
#undef RDS_TEXT_RULE

NodeStep RdsWalkRules::TaTimeout() {
  // Written out because the macros cover switches, integers and texts only. The comparison is
  // exact, so even the smallest change of the time-out reaches the setter.
  auto s = s_;
  return OnChange(
      [s] { return s->parSet(); }, [](Param& n, ParSet& p) { return NodeFloat(n) != p.taTimeout; },
      [](Param& n, ParSet& p) { p.SetTaTimeout(NodeFloat(n)); },
      [](Param& n, ParSet& p) { RefreshFloat(n, p.taTimeout); });
}

// The running set keeps the effective TA (TA and TP), which is not the
// switch itself: the refresh leaves the switch as it is.
NodeStep RdsWalkRules::Ta(int32_t tpId) {
  // The TP node is read again in every apply walk, so a change of TP alone is enough: with TA on
  // and p.ta true, switching TP off makes the left side false and SetTa(false) follows.
  auto s = s_;
  return OnChange(
      [s] { return s->parSet(); },
      [s, tpId](Param& n, ParSet& p) { return (NodeBool(n) && SwitchOn(s->tree, tpId)) != p.ta; },
      [s, tpId](Param& n, ParSet& p) { p.SetTa(NodeBool(n) && SwitchOn(s->tree, tpId)); },
      [](Param&, ParSet&) {});
}

NodeStep RdsWalkRules::TaNow() {
  auto s = s_;
  return ListedWhen(
      [s] {
        // The countdown belongs to the encoder; a missing running set or encoder counts as no
        // announcement.
        ParSet* p = s->parSet();
        return p && p->rds() && p->rds()->TaCountdown() > 0;
      },
      kDisplayWalks);
}

NodeStep RdsWalkRules::CurrentPi() {
  auto s = s_;
  return In(kDisplayWalks, [s](Param& node) {
    ParSet* p = s->parSet();
    // Without an encoder the node keeps its last value, unlike the text displays below, which go
    // blank.
    if (!p || !p->rds()) return;
    const int32_t pi = p->rds()->Encoder(RdsGroupKind::Ps).pi.Get();
    if (dynamic_cast<TextParam*>(&node)) {
      // "%X" writes no leading zeros, so 0x0D3 shows as "D3". At most eight digits and the
      // terminator are needed, which fit.
      char text[16];
      std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(pi));
      SetDisplay(node, text);
    } else {
      SetNodeNumber(node, pi);
    }
  });
}

namespace {

// A display of what the encoder sends: the PS or RadioText segment on air
// as a receiver shows it, or the latest clock time, while `on` (a switch of
// the running set, or none) is set; else "".
NodeStep EncoderText(std::function<ParSet*()> set, RdsGroupKind kind, bool ParSet::* on) {
  return In(kPageWalks, [set, kind, on](Param& node) {
    ParSet* p = set();
    std::string text;
    // The null tests must come first, since p->*on reads the switch through p. A null `on` means
    // the display depends on no switch.
    if (p && p->rds() && (on == nullptr || p->*on)) {
      if (kind == RdsGroupKind::ClockTime) {
        // Zeroed so that the text is a valid empty string even if the call writes nothing.
        char status[RdsStatusText::kLength] = {};
        p->rds()->ClockTimeStatus(status);
        text = status;
      } else {
        text = p->rds()->SegmentOnAir(kind);
      }
    }
    // Runs in every case, so switching the service off replaces the old text with "" instead of
    // leaving it on display.
    SetDisplay(node, text.c_str());
  });
}

}  // namespace

NodeStep RdsWalkRules::CurrentPs() {
  auto s = s_;
  // No switch is passed, so the PS segment shows whenever there is an encoder.
  return EncoderText([s] { return s->parSet(); }, RdsGroupKind::Ps, nullptr);
}

NodeStep RdsWalkRules::CurrentRadioText() {
  auto s = s_;
  return EncoderText([s] { return s->parSet(); }, RdsGroupKind::RadioText, &ParSet::radioTextOn);
}

NodeStep RdsWalkRules::LatestClockTime() {
  auto s = s_;
  return EncoderText([s] { return s->parSet(); }, RdsGroupKind::ClockTime, &ParSet::clockTimeOn);
}

NodeStep RdsWalkRules::SlowLabelling(int32_t onId, int32_t valueId, int32_t variant, bool& onField,
                                     int32_t& valueField) {
  auto s = s_;
  // onField and valueField are captured by reference and must outlive the step. The visited node
  // is ignored; both nodes are found by id, and if either is missing nothing is copied or sent.
  return [s, onId, valueId, variant, &onField, &valueField](WalkKind kind, TreeWalkContext&, Param&) {
    if (!kPairWalks.Has(kind)) return;
    Param* on = s->tree.GetParam(onId);
    Param* value = s->tree.GetParam(valueId);
    if (!on || !value) return;
    if (kind == WalkKind::kApply) {
      onField = NodeBool(*on);
      valueField = NodeInt(*value);
    }
    // Restores the nodes before the flags are read, so anything sent below carries the restored
    // values.
    if (kind == WalkKind::kRefresh) {
      RefreshNumber(*on, onField ? 1 : 0);
      RefreshNumber(*value, valueField);
    }
    // Taken in two separate statements on purpose: joined by || in one expression, a changed
    // switch would leave the value's flag standing, and a later walk would send the same pair
    // again.
    const bool onChanged = on->valueChanged.Take(kAnyClient);
    const bool valueChanged = value->valueChanged.Take(kAnyClient);
    ParSet* p = s->parSet();
    if ((onChanged || valueChanged) && p && p->rds())
      p->rds()->SetSlowLabellingValue(variant, NodeBool(*on) ? NodeInt(*value) : -1);
  };
}

NodeStep RdsWalkRules::ProgrammeItemNumber(int32_t onId, int32_t dayId, int32_t hourId, int32_t minuteId) {
  auto s = s_;
  return [s, onId, dayId, hourId, minuteId](WalkKind kind, TreeWalkContext&, Param&) {
    if (!kPairWalks.Has(kind)) return;
    Param* nodes[4] = {s->tree.GetParam(onId), s->tree.GetParam(dayId), s->tree.GetParam(hourId),
                       s->tree.GetParam(minuteId)};
    // One missing node stops the whole step, because the word needs all four parts.
    for (Param* n : nodes)
      if (!n) return;
    TravoxParameters& c = s->common;
    if (kind == WalkKind::kApply) {
      c.pinOn = NodeBool(*nodes[0]);
      c.pinDay = NodeInt(*nodes[1]);
      c.pinHour = NodeInt(*nodes[2]);
      c.pinMinute = NodeInt(*nodes[3]);
    }
    if (kind == WalkKind::kRefresh) {
      RefreshNumber(*nodes[0], c.pinOn ? 1 : 0);
      RefreshNumber(*nodes[1], c.pinDay);
      RefreshNumber(*nodes[2], c.pinHour);
      RefreshNumber(*nodes[3], c.pinMinute);
    }
    bool changed = false;
    // Take stands left of || so that it runs for every node. With the operands swapped, the first
    // change found would skip the rest and leave their flags for a later walk.
    for (Param* n : nodes) changed = n->valueChanged.Take(kAnyClient) || changed;
    ParSet* p = s->parSet();
    // The word is built from the nodes as they now stand. Day 5 at 14:30 gives 5 x 2048 + 14 x 64
    // + 30 = 11166. It goes to the running set, not straight to the encoder as slow labelling
    // does.
    if (changed && p)
      p->SetPin(RdsPinWord(NodeBool(*nodes[0]), NodeInt(*nodes[1]), NodeInt(*nodes[2]), NodeInt(*nodes[3])));
  };
}

NodeStep RdsWalkRules::AfMethodARow(int32_t row, int32_t firstRowId) {
  auto s = s_;
  // The row indexes afEntries without a check, so the caller must keep it in range.
  return [s, row, firstRowId](WalkKind kind, TreeWalkContext&, Param& node) {
    ParSet* p = s->parSet();
    if (kind == WalkKind::kRefresh && p) RefreshNumber(node, p->afEntries[row]);
    if (kDisplayWalks.Has(kind)) {
      // A negative value marks an empty row. With no frequency at all, last stays -1 and only row
      // 0 shows; with rows 0 and 3 filled, rows 0 to 4 show, the empty ones between them included.
      int32_t last = -1;
      for (int32_t j = 0; j < kAfMethodAEntries; ++j)
        if (Param* r = s->tree.GetParam(firstRowId + j); r && NodeInt(*r) >= 0) last = j;
      // Without a running set the rows show as for method A, which is 0.
      const int32_t method = p ? p->afMethod : 0;
      node.SetShown(method == 0 && row <= last + 1);
    }
    if (kind == WalkKind::kApply && p && NodeInt(node) != p->afEntries[row]) p->SetAfMethodEntry(row, NodeInt(node));
  };
}

NodeStep RdsWalkRules::TuningFrequency() {
  auto s = s_;
  // Only the first element of afTuning is compared and shown; the setter receives the node's value
  // alone.
  return OnChange(
      [s] { return s->parSet(); }, [](Param& n, ParSet& p) { return NodeInt(n) != p.afTuning[0]; },
      [](Param& n, ParSet& p) { p.SetAfTuningFrequency(NodeInt(n)); },
      [](Param& n, ParSet& p) { RefreshNumber(n, p.afTuning[0]); });
}

NodeStep RdsWalkRules::AfGridCell(int32_t list, int32_t code) {
  auto s = s_;
  return [s, list, code](WalkKind kind, TreeWalkContext&, Param& node) {
    ParSet* p = s->parSet();
    // Both indexes are checked on each call, before any walk uses them to reach the flag tables.
    if (!p || list < 0 || list > 1 || code < 0 || code >= kAfBFlagCodes) return;
    // The setter is called without a comparison here, and the return keeps this walk away from the
    // encoder; a later interface walk brings the encoder's copy into line.
    if (kind == WalkKind::kApply) {
      p->SetAfSameFlag(list, code, NodeBool(node));
      return;
    }
    if (kind == WalkKind::kRefresh) RefreshNumber(node, p->afFlags[0][list][code] != 0 ? 1 : 0);
    // The encoder's copy of the flags follows the running set on every
    // interface walk, changed or not.
    if (kInterfaceWalks.Has(kind) && p->rds()) p->rds()->SetAfListFlag(0, list, code, p->afFlags[0][list][code] != 0);
  };
}

NodeStep RdsWalkRules::AfBListRow(int32_t m, int32_t k) {
  auto s = s_;
  return [s, m, k](WalkKind kind, TreeWalkContext&, Param& node) {
    ParSet* p = s->parSet();
    // Leaving here without a running set also leaves the row's visibility as it was.
    if (!p || m < 0 || m >= kAfBMultipleLists || k < 0 || k > 2) return;
    if (kind == WalkKind::kRefresh) RefreshText(node, p->afBLists[m][k]);
    // Visibility follows the method in the running set, not the method node, so a new choice takes
    // effect here once it has been copied.
    if (kDisplayWalks.Has(kind)) node.SetShown(p->afMethod == 2);
    if (kind == WalkKind::kApply && std::strncmp(NodeText(node), p->afBLists[m][k], kAfBTextSize) != 0)
      p->SetAfBList(m, k, NodeText(node));
  };
}

NodeStep RdsWalkRules::EonCount() {
  auto s = s_;
  // The count lives in the parameter model, so this step works without a running set and copies
  // without comparing.
  return [s](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) s->common.eonActiveCount = NodeInt(node);
    if (kind == WalkKind::kRefresh) RefreshNumber(node, s->common.eonActiveCount);
  };
}

namespace {

// The refresh: an other-network item's node shows the running set's value.
void ShowEonField(ParSet* p, int32_t item, RdsWalkRules::EonField field, Param& node) {
  using F = RdsWalkRules::EonField;
  if (p == nullptr) return;
  const ParSet::EonItem& e = p->eon[item];
  // A new EonField value needs a case here and in the switch of EonItem, or its node would be
  // neither refreshed nor copied.
  switch (field) {
    case F::kEnable: RefreshNumber(node, e.enable); break;
    case F::kPsn: RefreshNumber(node, e.psn); break;
    case F::kPi: RefreshNumber(node, e.pi); break;
    case F::kPs: RefreshText(node, e.ps); break;
    case F::kPty: RefreshNumber(node, e.pty); break;
    case F::kPinOn: RefreshNumber(node, e.pinOn); break;
    case F::kPin: RefreshNumber(node, e.pin); break;
    case F::kTp: RefreshNumber(node, e.tp); break;
    case F::kTa: RefreshNumber(node, e.ta); break;
    case F::kLinkageOn: RefreshNumber(node, e.linkageOn); break;
    case F::kLinkage: RefreshNumber(node, e.linkage); break;
    case F::kAf: RefreshText(node, e.af); break;
    case F::kBurst: RefreshNumber(node, e.burstOn); break;
  }
}

}  // namespace

NodeStep RdsWalkRules::EonItem(int32_t item, EonField field, int32_t listId) {
  // An item out of range gets an empty step. Checking once here lets the step index the item
  // arrays without testing again.
  if (item < 0 || item >= kEonItems) return {};
  auto s = s_;
  return [s, item, field, listId](WalkKind kind, TreeWalkContext&, Param& node) {
    if (!kPairWalks.Has(kind)) return;
    if (kind == WalkKind::kRefresh) ShowEonField(s->parSet(), item, field, node);
    // The enable node starts an item's round and the burst node ends it, so a walk must visit the
    // thirteen nodes in EonField order. Editing the PI of item 2 goes like this: enable clears
    // flag 2, the PI node sets it, and burst finds it set and calls TakeSlot(2).
    if (field == EonField::kEnable) s->eonChanged[item] = false;
    // Only ever sets the flag here; assigning the result of Take would let a later unchanged node
    // erase an earlier change.
    if (node.valueChanged.Take(kAnyClient)) s->eonChanged[item] = true;
    // p is null outside the apply walk, so the other walks skip the copy but still gather the
    // flags.
    if (ParSet* p = kind == WalkKind::kApply ? s->parSet() : nullptr) {
      ParSet::EonItem& e = p->eon[item];
      const bool b = NodeBool(node);
      const int32_t v = NodeInt(node);
      switch (field) {
        case EonField::kEnable: if (b != e.enable) p->SetEonEnable(item, b); break;
        case EonField::kPsn: if (v != e.psn) p->SetEonPsn(item, v); break;
        case EonField::kPi: if (v != e.pi) p->SetEonPi(item, v); break;
        case EonField::kPs:
          // The bound leaves out the terminator's place: a longer node text counts as unchanged
          // when its first kEonPsSize - 1 characters match. The frequency list below is compared
          // the same way.
          if (std::strncmp(NodeText(node), e.ps, kEonPsSize - 1) != 0) p->SetEonPs(item, NodeText(node));
          break;
        case EonField::kPty: if (v != e.pty) p->SetEonPty(item, v); break;
        case EonField::kPinOn: if (b != e.pinOn) p->SetEonPinOn(item, b); break;
        case EonField::kPin: if (v != e.pin) p->SetEonPin(item, v); break;
        case EonField::kTp: if (b != e.tp) p->SetEonTp(item, b); break;
        case EonField::kTa: if (b != e.ta) p->SetEonTa(item, b); break;
        case EonField::kLinkageOn: if (b != e.linkageOn) p->SetEonLinkageOn(item, b); break;
        case EonField::kLinkage: if (v != e.linkage) p->SetEonLinkage(item, v); break;
        case EonField::kAf:
          if (std::strncmp(NodeText(node), e.af, kEonAfTextSize - 1) != 0) p->SetEonAfList(item, NodeText(node));
          break;
        case EonField::kBurst: if (b != e.burstOn) p->SetEon14BurstOn(item, b); break;
      }
    }
    // Comes after the copy, so in the apply walk the item's last value has reached the running set
    // before the list takes the row. An id that leads to no PListManager is passed over.
    if (field == EonField::kBurst && s->eonChanged[item])
      if (auto* list = dynamic_cast<PListManager*>(s->tree.GetParam(listId))) list->TakeSlot(item);
  };
}

NodeStep RdsWalkRules::GroupCounter(int32_t code) {
  auto s = s_;
  return In(kDisplayWalks, [s, code](Param& node) {
    ParSet* p = s->parSet();
    if (!p || !p->rds() || code < 0 || code >= kRdsGroupCodes) return;
    // GroupCounterTotal takes a reference to an array of exactly 32, so a different kRdsGroupCodes
    // would not compile.
    int64_t counters[kRdsGroupCodes];
    // Relaxed loads make no common snapshot of all counters, but the count and the total come from
    // the same copies and so agree with each other: 25 of 200 gives "25 (12.5 %)".
    for (int i = 0; i < kRdsGroupCodes; ++i) counters[i] = p->rds()->statistics[i].load(std::memory_order_relaxed);
    SetDisplay(node, GroupCounterText(counters[code], GroupCounterTotal(counters)).c_str());
  });
}
