/*
 * Supplies readers and setters that work on a node through its base class, and factories that wrap
 * them into walk steps. A factory does not touch a node itself: it returns a closure, which acts
 * when a walk reaches the node with a kind it accepts. Copy steps move node to record in kApply
 * and record to node in kRefresh. Destinations and trees are captured by reference, so they must
 * outlive the steps.
 */
#include "model/WalkRules.h"

#include <cstring>
#include <optional>

#include "core/TravoxInstanceConfig.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "reception/StreamProtection.h"

namespace {

constexpr int kCurrent = 5;

}  // namespace

// A float node reads as false even at 0.5, since NodeInt gives 0 for it.
bool NodeBool(Param& node) {
  if (auto* b = dynamic_cast<ValueParam<bool>*>(&node)) return b->GetValue(kCurrent);
  return NodeInt(node) != 0;
}

int32_t NodeInt(Param& node) {
  if (auto* e = dynamic_cast<ValueParam<int32_t>*>(&node)) return e->GetValue(kCurrent);
  if (auto* i = dynamic_cast<ValueParam<int64_t>*>(&node)) return static_cast<int32_t>(i->GetValue(kCurrent));
  if (auto* b = dynamic_cast<ValueParam<bool>*>(&node)) return b->GetValue(kCurrent) ? 1 : 0;
  return 0;
}

float NodeFloat(Param& node) {
  if (auto* f = dynamic_cast<ValueParam<float>*>(&node)) return f->GetValue(kCurrent);
  return static_cast<float>(NodeInt(node));
}

const char* NodeText(Param& node) {
  auto* t = dynamic_cast<TextParam*>(&node);
  const char* text = t ? t->GetValue(kCurrent) : nullptr;
  return text ? text : "";
}

bool TakeTextChanged(Param& node) {
  auto* t = dynamic_cast<TextParam*>(&node);
  return t && t->TakeValueWasSet();
}

// The value is narrowed to 32 bits for an enumeration and to 0 or 1 for a switch; a float or text
// node gives false.
bool SetNodeNumber(Param& node, int64_t value) {
  if (auto* e = dynamic_cast<ValueParam<int32_t>*>(&node)) return e->SetValue(static_cast<int32_t>(value));
  if (auto* i = dynamic_cast<ValueParam<int64_t>*>(&node)) return i->SetValue(value);
  if (auto* b = dynamic_cast<ValueParam<bool>*>(&node)) return b->SetValue(value != 0);
  return false;
}

namespace {

// Keeps all 64 bits for RefreshNumber's comparison. Through NodeInt a node at 4294967297 would
// read as 1, and a refresh to 1 would be skipped.
int64_t NodeInt64(Param& node) {
  if (auto* i = dynamic_cast<ValueParam<int64_t>*>(&node)) return i->GetValue(kCurrent);
  return NodeInt(node);
}

}  // namespace

void RefreshNumber(Param& node, int64_t value) {
  if (NodeInt64(node) != value) SetNodeNumber(node, value);
}

void RefreshFloat(Param& node, float value) {
  auto* f = dynamic_cast<ValueParam<float>*>(&node);
  if (f && f->GetValue(kCurrent) != value) f->SetValue(value);
}

void RefreshText(Param& node, const char* text) {
  auto* t = dynamic_cast<TextParam*>(&node);
  if (t && !t->Equals(t->GetValue(kCurrent), text ? text : "")) t->SetValue(text ? text : "");
}

// Looks at no more than size - 1 bytes of the source, which may overlap the destination. A null
// source gives an empty text; size 0 writes nothing, not even the terminator.
void CopyBounded(char* to, size_t size, const char* from) {
  if (size == 0) return;
  const size_t n = ::strnlen(from ? from : "", size - 1);
  std::memmove(to, from ? from : "", n);
  to[n] = '\0';
}

NodeStep CopyTo(bool& dest) {
  return [&dest](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) dest = NodeBool(node);
    if (kind == WalkKind::kRefresh) RefreshNumber(node, dest ? 1 : 0);
  };
}

// With 7 in the destination a switch is compared with 1; the raw 7 would differ from its 0 or 1
// and set it again on each refresh.
NodeStep CopyTo(int32_t& dest) {
  return [&dest](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) dest = NodeInt(node);
    // A switch shows a number as "not 0".
    if (kind == WalkKind::kRefresh) RefreshNumber(node, dynamic_cast<ValueParam<bool>*>(&node) ? dest != 0 : dest);
  };
}

NodeStep CopyTo(float& dest) {
  return [&dest](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) dest = NodeFloat(node);
    if (kind == WalkKind::kRefresh) RefreshFloat(node, dest);
  };
}

// The kind is tested before the flag is taken; otherwise another walk would clear the flag and the
// copy would miss the new text.
NodeStep CopyTextTo(std::string& dest) {
  return [&dest](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) dest = NodeText(node);
    if (kind == WalkKind::kRefresh) RefreshText(node, dest.c_str());
  };
}

NodeStep ForgetTextChange() {
  return In(kCopyWalks, [](Param& node) { TakeTextChanged(node); });
}

NodeStep ListedWhen(std::function<bool()> condition, WalkSet walks) {
  return In(walks, [condition = std::move(condition)](Param& node) { node.SetVisible(condition()); });
}

NodeStep ShownWhen(std::function<bool()> condition, WalkSet walks) {
  return In(walks, [condition = std::move(condition)](Param& node) { node.SetShown(condition()); });
}

// The source is looked up at each run, so it may be built after the target; while it is absent the
// factor stays as it is.
NodeStep DisplayFactorFrom(const ParamTree& tree, int32_t sourceId, WalkSet walks) {
  return In(walks, [&tree, sourceId](Param& node) {
    auto* target = dynamic_cast<PFloat*>(&node);
    Param* source = tree.GetParam(sourceId);
    if (target && source) target->SetDisplayFactor(NodeFloat(*source));
  });
}

// Sets the text without comparing, then clears the changed flag so that the display's own text
// does not pass for a new setting.
NodeStep DisplayText(std::function<std::string()> source, WalkSet walks) {
  return In(walks, [source = std::move(source)](Param& node) {
    if (auto* t = dynamic_cast<TextParam*>(&node)) {
      const std::string text = source();
      t->SetValue(text.c_str());
      t->TakeValueWasSet();
    }
  });
}

NodeStep DisplayFloat(std::function<float()> source, WalkSet walks) {
  return In(walks, [source = std::move(source)](Param& node) {
    if (auto* f = dynamic_cast<ValueParam<float>*>(&node)) f->SetValue(source());
  });
}

NodeStep KeepDefaultText(WalkSet walks) {
  return In(walks, [](Param& node) {
    if (auto* t = dynamic_cast<TextParam*>(&node)) {
      t->SetValue(t->GetValue(0));
      t->TakeValueWasSet();
    }
  });
}

bool SwitchOn(const ParamTree& tree, int32_t id) {
  Param* p = tree.GetParam(id);
  return p && p->active() && NodeBool(*p);
}

bool InEffect(const ParamTree& tree, int32_t id) {
  Param* p = tree.GetParam(id);
  return p && p->active();
}

const char* TextOf(const ParamTree& tree, int32_t id) {
  Param* p = tree.GetParam(id);
  return p ? NodeText(*p) : "";
}

NodeStep InEffectWhen(std::function<bool()> condition) {
  return In(kWebWalks, [condition = std::move(condition)](Param& node) { node.SetActive(condition()); });
}

NodeStep NeverInEffect() {
  return In(kWebWalks, [](Param& node) { node.SetActive(false); });
}

NodeStep KeepLayout(NodeLayout l, WalkSet walks) {
  return In(walks, [l](Param& node) {
    if (l.scope >= 0) node.SetScope(l.scope);
    if (l.stored >= 0) node.SetStored(l.stored != 0);
    if (l.writable >= 0) node.SetWritable(l.writable != 0);
    if (l.local >= 0) node.SetLocalSetting(l.local != 0);
    // SetBoxSize takes both measures at once, so one left at -1 is filled in from the node: width
    // 300 alone keeps the present height.
    if (l.width >= 0 || l.height >= 0)
      node.SetBoxSize(l.width >= 0 ? l.width : node.boxWidth(), l.height >= 0 ? l.height : node.boxHeight());
  });
}

// `absent` stands for a missing node; a float or text node that exists gives 0.
int32_t IntOf(const ParamTree& tree, int32_t id, int32_t absent) {
  Param* p = tree.GetParam(id);
  return p ? NodeInt(*p) : absent;
}

void ResolveMulticastInterface(TravoxParameters& common, const char* choice, char (&interfaceText)[65]) {
  interfaceText[0] = '\0';
  if (choice == nullptr || *choice == '\0' || std::strcmp(choice, "Automatic") == 0) return;
  const int32_t count = common.GetNetworkAdapterCount();
  // There is no early exit, so a later match overwrites an earlier one. The terminator is compared
  // too: "eth0" does not match "eth01".
  for (int32_t n = 0; n < count; ++n) {
    NetworkAdapterEntry entry;
    common.GetNetworkAdapter(entry, n);
    if (std::strncmp(entry.name.c_str(), choice, 32) == 0) CopyBounded(interfaceText, 65, entry.ipv4.c_str());
  }
}

NodeStep MulticastInterface(TravoxParameters& common, char (&interfaceText)[65]) {
  char(*text)[65] = &interfaceText;
  return In(kPageWalks, [&common, text](Param& node) {
    // kPageWalks also holds the web walk and the refresh, so either of these may be the one that
    // takes the flag and resolves the choice.
    if (!node.valueChanged.Take(kAnyClient)) return;
    ResolveMulticastInterface(common, node.GetValueText(0), *text);
  });
}

NodeStep StreamKey(TravoxParameters& common) {
  return [&common](WalkKind kind, TreeWalkContext&, Param& node) {
    DecoderSettings& s = *common.decoderSettings;
    // Terminated before anything else, because the refresh and the comparison below read the
    // buffer as a C string.
    s.streamKey[sizeof s.streamKey - 1] = '\0';
    if (kind == WalkKind::kRefresh) RefreshText(node, s.streamKey);
    if (kind != WalkKind::kApply || !TakeTextChanged(node)) return;
    const char* text = NodeText(node);
    // The flag is already taken here; a text equal to the stored key ends without a check or a
    // call to the decoder.
    if (std::strcmp(text, s.streamKey) == 0) return;
    CopyBounded(s.streamKey, sizeof s.streamKey, text);
    // Called for its report alone: the result is dropped, and a refused text stays in the settings
    // and still goes to the decoder. An empty text skips the check.
    if (s.streamKey[0] != '\0') IsStreamKeyText(s.streamKey, common.config.get());
    if (common.decoder) common.decoder->SetStreamKeyText(s.streamKey);
  };
}

bool IsStreamKeyText(const std::string& text, TravoxInstanceConfig* config) {
  reception::StreamKeyTexts keys;
  std::optional<reception::MessageRingSink> list;
  if (config != nullptr) list.emplace(config->messages);
  // `list` is declared before `report`, which is given its address, and so outlives it. Without an
  // instance that pointer is null.
  const reception::ReceptionReport report(config != nullptr ? &config->logger : Penwick::DefaultLogger(),
                                          list ? &*list : nullptr);
  reception::StreamProtector protector(report, keys);
  return protector.CheckKey(text);
}
