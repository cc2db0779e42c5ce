#pragma once
// The interface description of the newer interface ("layout.json"), made
// from the parameter tree's page structure when the program is built:
//
// - every sub-page element of level 1 or deeper becomes a page (deeper
//   levels nest in the page above them); the level-0 element is `top`;
// - within a page, each heading starts a menu titled by that heading (of
//   several headings in a row the last one titles the menu that follows);
//   widgets before any heading form a menu titled by the page itself;
// - the nodes built before the first page form the system information page;
// - a list manager named in the plan is followed by its rows, drawn as a
//   list group of that many rows;
// - ids the plan moves to another page leave their place in the build
//   order and close that page in a menu of their own.
//
// - a heading named in the plan opens a page of the plan's level.
//
// Every addressable node (an id of 0 or more) other than a page or heading
// becomes a widget entry, a placeholder standing for the parameter it
// copies; the application hides what a client may not see by the flags of
// the update replies.
#include <cstdint>
#include <string>
#include <vector>

class ParamRegistry;

namespace web {

struct LayoutPage {
  int32_t subLevel;                 // the tree's sub-page element (-1: the nodes before the first page)
  int32_t page;                     // the id whose label is the menu text
  const char* url;                  // route path below the parent page
  const char* icon = nullptr;       // icon classes drawn in place of the text
  bool right = false;               // placed on the right of the bar
  int32_t headingLevel = 0;         // above 0: `subLevel` is a heading that opens a page of this level
};

struct LayoutListGroup {
  int32_t manager;    // the list manager's id
  int32_t rowLength;  // nodes per row after the manager
};

struct LayoutPlan {
  int32_t top = -1;
  std::vector<LayoutPage> pages;
  std::vector<LayoutListGroup> listGroups;
  // Ids moved to the end of another page, and that page's sub-page element.
  std::vector<int32_t> moved;
  int32_t movedTo = -1;
  // Widgets drawn small at the right end of the bar, with their icons
  // (null: none).
  std::vector<std::pair<int32_t, const char*>> notifications;
};

// The plan of the decoder's tree.
const LayoutPlan& DecoderLayoutPlan();

// The description of a tree as one JSON text.
std::string LayoutJson(const ParamRegistry& tree, const LayoutPlan& plan);

}  // namespace web
