#include "web/ClassicMenu.h"

#include "params/LayoutParams.h"

namespace web {

bool IsListed(const Param& node) { return node.EffectiveListed(); }

// The client's own listed flag also asks for the tree's display level,
// which the decoder never raises to any node's threshold: taken alone it
// would hide every page and setting from every client. The client's view
// right of the node is what decides here.
bool IsListedFor(const Param& node, int32_t client) {
  return node.EffectiveListed() && client >= 0 && client < kClientCount && node.IsVisibleTo(client);
}

int32_t PageLevel(const Param* node) {
  const auto* page = dynamic_cast<const PSubLevel*>(node);
  return page != nullptr && node->kind() == kKindSubLevel ? page->level() : -1;
}

Param* Resolve(const ParamRegistry& tree, Param* node) {
  return node != nullptr && node->kind() == kKindCopy ? tree.GetParam(node->id()) : node;
}

int32_t PositionOfNode(const ParamRegistry& tree, const Param& node) {
  const int32_t position = tree.PositionOf(node.id());
  const auto& nodes = tree.nodes();
  if (position >= 0 && static_cast<size_t>(position) < nodes.size() && nodes[static_cast<size_t>(position)].get() == &node)
    return position;
  return -1;
}

MenuPath GetMenuPath(const ParamRegistry& tree, int32_t selectedId, int32_t lineBudget) {
  MenuPath path;
  Param* selected = tree.GetParam(selectedId);
  if (selected == nullptr) {
    path.expand[0] = 1;
    return path;
  }
  path.entries[0] = selected;
  path.count = 1;
  const auto& nodes = tree.nodes();
  while (path.count < kMenuPathEntries) {
    const Param& last = *path.entries[path.count - 1];
    const int32_t position = PositionOfNode(tree, last);
    const int32_t level = PageLevel(&last);
    if (position < 0 || level <= 0) break;
    Param* parent = nullptr;
    for (int32_t i = position - 1; i >= 0 && parent == nullptr; --i) {
      Param* node = nodes[static_cast<size_t>(i)].get();
      if (PageLevel(node) == level - 1) parent = node;
    }
    if (parent == nullptr) break;
    path.entries[path.count++] = parent;
  }

  bool offers = false;
  ForEachSubPage(tree, *selected, [&](Param&, Param&) { offers = true; });
  path.start = offers ? 0 : 1;

  // The lines the open levels take: each counts its listed sub-pages, the
  // path's own entries count once.
  const auto listedSubPages = [&](const Param& page) {
    int32_t n = 0;
    ForEachSubPage(tree, page, [&](Param&, Param& resolved) { n += IsListed(resolved) ? 1 : 0; });
    return n;
  };
  int32_t lines = 1;
  if (path.start < path.count) lines += listedSubPages(*path.entries[path.start]);
  lines += path.count - path.start;
  path.expand[path.start] = 1;
  for (int32_t j = path.start + 1; j < path.count; ++j) {
    const int32_t more = listedSubPages(*path.entries[j]) - 1;
    if (more > 0) lines += more;
    if (lines <= lineBudget) path.expand[j] = 1;
  }
  return path;
}

}  // namespace web
