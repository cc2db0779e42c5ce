#pragma once
// The page tree as the classic interface's menu and settings page see it.
//
// Pages are the page elements (PSubLevel) of the tree's build order, each
// with a level (0 for the top page "Main", id 10178). The sub-pages of a
// page of level L are the page elements of level L + 1 that follow it, up to
// the next page element of level L or less; a copy (PCopy) stands for the
// node registered under its id, so a copied page appears a second time where
// the copy stands.
//
// Listing: a node is listed while its listed flag is set and it is not
// hidden at its default; listed for a client when the client may also see
// it. A sub-page is offered when the node standing in the build
// order (the copy itself for a copy) is listed and enabled.
#include <cstdint>

class Param;
class ParamRegistry;

namespace web {

inline constexpr int32_t kMenuRootId = 10178;
inline constexpr int kMenuPathEntries = 64;
inline constexpr int kMenuLineBudget = 32;

bool IsListed(const Param& node);
bool IsListedFor(const Param& node, int32_t client);
// The level of a page element; -1 for any other node.
int32_t PageLevel(const Param* node);
// A copy's node (null when no node has its id); any other node itself.
Param* Resolve(const ParamRegistry& tree, Param* node);
// The build position of a registered node; -1 when it has none.
int32_t PositionOfNode(const ParamRegistry& tree, const Param& node);

// Calls onChild(standing, resolved) for every offered sub-page of `page`, in
// build order.
template <typename OnChild>
void ForEachSubPage(const ParamRegistry& tree, const Param& page, OnChild&& onChild);

// The selected page and its ancestors up to a page of level 0, with the
// levels the menu opens out within its line budget.
struct MenuPath {
  Param* entries[kMenuPathEntries] = {};
  uint8_t expand[kMenuPathEntries] = {};
  // 0 when the selected page has sub-pages to offer; 1 when it has none and
  // is shown among its siblings.
  int32_t start = 0;
  int32_t count = 0;
};
MenuPath GetMenuPath(const ParamRegistry& tree, int32_t selectedId, int32_t lineBudget = kMenuLineBudget);

}  // namespace web

#include "web/ClassicMenu.inl"
