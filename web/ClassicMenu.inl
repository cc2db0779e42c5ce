#pragma once
#include "params/ParamRegistry.h"

namespace web {

template <typename OnChild>
void ForEachSubPage(const ParamRegistry& tree, const Param& page, OnChild&& onChild) {
  const int32_t level = PageLevel(&page);
  const int32_t position = PositionOfNode(tree, page);
  if (level < 0 || position < 0) return;
  const auto& nodes = tree.nodes();
  for (size_t i = static_cast<size_t>(position) + 1; i < nodes.size(); ++i) {
    Param* standing = nodes[i].get();
    Param* resolved = Resolve(tree, standing);
    const int32_t l = PageLevel(resolved);
    if (l < 0) continue;
    if (l <= level) return;
    if (l > level + 1) continue;
    if (!IsListed(*standing) || !standing->enabled()) continue;
    onChild(*standing, *resolved);
  }
}

}  // namespace web
