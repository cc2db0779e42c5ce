#pragma once
// The walks over the parameter tree.
//
// The builders append the decoder's nodes in a fixed order; every other pass
// over the tree visits the same nodes in the same order. Each node carries,
// next to it in the tree, the rules of the walks for it (NodeRules): its
// page-rights mask and level threshold for the access walk, and a list of
// steps that the walks run for it. A builder creates a node and its rules in
// one place, so a node can never be walked with another node's rules:
//
//     tree.Append(ctx, std::make_unique<PBool>(...), Rules(kPageQuick).Then(CopyTo(settings.backupOn)));
//
// A walk runs every node's steps in build order, with the walk's kind, so a
// step decides in which walks it acts (WalkSet). The access walk first hands
// each node its rights (Param::UpdateClientAccess), then runs its steps.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "params/Param.h"
#include "params/ParamTypes.h"

struct SettingsSection;

// The passes over the tree.
enum class WalkKind : uint8_t {
  kApply,    // copies every setting into the running records
  kRedraw,   // interface state only, before a client's pages are drawn
  kUpdate,   // the interface walk after client changes, behind the copy
  kAccess,   // per-client visibility and write rights after a log-in
  kWebCopy,  // the web walk: which nodes are in effect, after every request and log-in
  kRefresh,  // display values after a settings load: each node from its running field
};

// A set of walk kinds.
class WalkSet {
 public:
  constexpr WalkSet(std::initializer_list<WalkKind> kinds) {
    for (WalkKind k : kinds) bits_ |= Bit(k);
  }
  constexpr bool Has(WalkKind k) const { return (bits_ & Bit(k)) != 0; }

 private:
  static constexpr uint32_t Bit(WalkKind k) { return 1u << static_cast<uint32_t>(k); }
  uint32_t bits_ = 0;
};

// The walks that copy values into the running records.
inline constexpr WalkSet kCopyWalks{WalkKind::kApply};
// The walks that bring the interface up to date: the copy, the redraw and the
// update walk, the web walk and the display refresh after a load.
inline constexpr WalkSet kInterfaceWalks{WalkKind::kApply, WalkKind::kRedraw, WalkKind::kUpdate, WalkKind::kWebCopy,
                                         WalkKind::kRefresh};
// The interface walks and the access walk: rules of what a page shows that
// must hold again after every log-in too.
inline constexpr WalkSet kPageWalks{WalkKind::kApply,  WalkKind::kRedraw,  WalkKind::kUpdate,
                                    WalkKind::kAccess, WalkKind::kWebCopy, WalkKind::kRefresh};
// The web walk: the only walk that puts nodes in and out of effect.
inline constexpr WalkSet kWebWalks{WalkKind::kWebCopy};

// Page rights masks of the nodes, tested against the clients' rights words:
// the admin pages (accounts), the log-in page, the settings pages.
inline constexpr int32_t kPageAdmin = 1;
inline constexpr int32_t kPageLogin = 2;
inline constexpr int32_t kPageQuick = 4;
// The level threshold of page headers and advanced nodes (never reached with
// the display level the tree keeps).
inline constexpr int32_t kAdvancedLevel = 100;

// A settings-section record as the builders hand it to the nodes.
struct SectionRecord {
  int32_t nameCount = 1;
  char name[ParamNames::kTextSize] = {};
  char altName[ParamNames::kTextSize] = {};

  // Taken from an entry of the section table.
  void Set(const SettingsSection& section);
  // The placeholder every walk starts with.
  static SectionRecord Dummy();
  // The names a node of this section is built with.
  ParamNames Names() const { return ParamNames(name, nameCount > 1 ? altName : nullptr); }
};

// The state every builder and walk advances.
struct TreeWalkContext {
  int32_t position = 0;  // build position of the next node
  size_t cursor = 0;     // index of the next node in the build-order list
  int32_t level = -1;    // the tree's display level
  int32_t layoutMode = 0;
  int32_t viewRights[kClientCount] = {};
  int32_t editRights[kClientCount] = {};
  SectionRecord section = SectionRecord::Dummy();
};

// One step of a node: run by every walk with the walk's kind and the node.
using NodeStep = std::function<void(WalkKind, TreeWalkContext&, Param&)>;

// The rules of one node.
struct NodeRules {
  int32_t rightsMask = kPageQuick;
  int32_t threshold = 0;
  std::vector<NodeStep> steps;

  NodeRules& Then(NodeStep step) {
    if (step) steps.push_back(std::move(step));
    return *this;
  }
};

inline NodeRules Rules(int32_t rightsMask = kPageQuick, int32_t threshold = 0) {
  NodeRules r;
  r.rightsMask = rightsMask;
  r.threshold = threshold;
  return r;
}

// A step that runs `fn(node)` only in the given walks.
template <typename Fn>
NodeStep In(WalkSet walks, Fn fn) {
  return [walks, fn = std::move(fn)](WalkKind kind, TreeWalkContext&, Param& node) {
    if (walks.Has(kind)) fn(node);
  };
}
