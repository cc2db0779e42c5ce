/*
 * Turns the parameter tree's flat build order into a tree of pages, menus and list groups, then
 * prints that tree as JSON text. LayoutJson walks the nodes once, and what a node becomes depends
 * on state left by earlier ones: the open pages, the current menu and heading, and the list group
 * rows still to fill. The pages vector owns the finished entries, while raw pointers mark
 * positions in them. Moved ids are held back until the walk ends, since their target page may come
 * later. Json and PageContents then call each other to descend through the sub-pages.
 */
#include "web/LayoutJson.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include "params/LayoutParams.h"
#include "params/PInt.h"
#include "params/ParamRegistry.h"

namespace web {

namespace {

struct Entry;
using Entries = std::vector<std::unique_ptr<Entry>>;

// One node of the description as it is being built.
struct Entry {
  enum Kind { kPage, kMenu, kListGroup } kind;
  int32_t id = -1;
  // Points into the plan's page list, so the plan must outlive the entries; null for a page the
  // plan does not name.
  const LayoutPage* plan = nullptr;
  std::string url;
  std::vector<int32_t> widgets;               // a menu's widgets
  std::vector<std::vector<int32_t>> rows;     // a list group's rows
  Entries contents;                           // a page's menus and sub-pages, in order
};

std::string WidgetList(const std::vector<int32_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += fmt::format("{}{{\"widget\": {}}}", i ? ", " : "", ids[i]);
  return out + "]";
}

std::string Json(const Entry& e, const std::string& indent);

// A page's contents: runs of menus form one section each; sub-pages stand
// between them.
std::string PageContents(const Entry& page, const std::string& indent) {
  std::string out = "[";
  bool first = true;
  std::string section;
  // Wraps the menus and list groups gathered so far into one section. With nothing gathered it
  // does nothing, so two sub-pages in a row leave no empty section between them.
  auto closeSection = [&] {
    if (section.empty()) return;
    out += fmt::format("{}\n{}  {{\"section\": -1, \"sectionContents\": [{}\n{}  ]}}", first ? "" : ",", indent,
                       section, indent);
    first = false;
    section.clear();
  };
  for (const auto& c : page.contents) {
    if (c->kind == Entry::kPage) {
      closeSection();
      out += fmt::format("{}\n{}  {}", first ? "" : ",", indent, Json(*c, indent + "  "));
      first = false;
    } else {
      section += fmt::format("{}\n{}    {}", section.empty() ? "" : ",", indent, Json(*c, indent + "    "));
    }
  }
  closeSection();
  return out + "\n" + indent + "]";
}

std::string Json(const Entry& e, const std::string& indent) {
  switch (e.kind) {
    case Entry::kMenu:
      return fmt::format("{{\"menu\": {}, \"menuWidgets\": {}}}", e.id, WidgetList(e.widgets));
    case Entry::kListGroup: {
      std::string rows;
      for (size_t i = 0; i < e.rows.size(); ++i)
        rows += fmt::format("{}\n{}  {{\"widgets\": {}}}", i ? "," : "", indent, WidgetList(e.rows[i]));
      return fmt::format("{{\"listGroup\": {}, \"listGroupWidgets\": [{}\n{}]}}", e.id, rows, indent);
    }
    case Entry::kPage: {
      std::string options;
      // The leading comma belongs to the options text, so a page without options adds nothing. The
      // row for 13564 has an icon and is on the right, which gives two option objects.
      if (e.plan && (e.plan->icon || e.plan->right)) {
        options = ", \"navigationOptions\": [";
        if (e.plan->icon) options += fmt::format("{{\"renderAsIcon\": \"{}\"}}", e.plan->icon);
        if (e.plan->right) options += fmt::format("{}{{\"topBarLocation\": \"right\"}}", e.plan->icon ? ", " : "");
        options += "]";
      }
      return fmt::format("{{\"page\": {}, \"url\": \"{}\"{}, \"pageTitle\": {{}},\n{}\"pageContents\": {}}}", e.id,
                         e.url, options, indent + " ", PageContents(e, indent));
    }
  }
  return {};
}

}  // namespace

const LayoutPlan& DecoderLayoutPlan() {
  // Built on the first call and kept until the program ends, so the page pointers taken from it
  // stay valid.
  static const LayoutPlan plan = [] {
    LayoutPlan p;
    p.top = 10178;
    // The first number is the tree's element, the second the id written as the page: element 11030
    // is written as page 11797. Lookups and movedTo go by the first.
    p.pages = {
        {-1, 13570, "/system_info"},
        {10184, 10184, "/web"},
        {10191, 10191, "/ioconfig/soundcards"},
        {11495, 11495, "/ioconfig/demodulated"},
        {11030, 11797, "/stream"},
        {11796, 11796, "/gps"},
        {11792, 11792, "/security"},
        {14494, 14494, "/fm_rds", nullptr, true, 1},
        {10246, 10246, "/data"},
        {11399, 11399, "/af"},
        {11395, 11395, "/same"},
        {11397, 11397, "/regional"},
        {11437, 11437, "/multiple"},
        {11434, 11434, "/eon"},
        {11442, 11442, "/monitoring"},
        {14585, 14585, "/login"},
        {13564, 13564, "/account", "fas fa-user", true},
        {13180, 13180, "/users"},
        {13181, 13181, "/edit"},
    };
    p.listGroups = {{8431, 4}};
    p.moved = {14619, 11086};
    p.movedTo = 11030;
    p.notifications = {{11771, "fas fa-satellite-dish"}, {11086, "fas fa-list"}};
    return p;
  }();
  return plan;
}

std::string LayoutJson(const ParamRegistry& tree, const LayoutPlan& plan) {
  Entries pages;
  std::map<int32_t, Entry*> bySubLevel;
  std::vector<std::pair<int32_t, Entry*>> open;  // level, page
  std::vector<int32_t> moved;
  Entry* menu = nullptr;
  int32_t heading = -1;
  Entry* listGroup = nullptr;
  int32_t rowLength = 0;
  int32_t rowsLeft = 0;
  int32_t top = plan.top;

  const auto planOf = [&](int32_t subLevel) -> const LayoutPage* {
    for (const LayoutPage& p : plan.pages)
      if (p.subLevel == subLevel) return &p;
    return nullptr;
  };
  // Closes the open pages of the same or a deeper level, then hangs the new page in the one left
  // open, or at the top when none is. With levels 1, 2, 2 the third page closes the second and
  // lands in the first. Menu, heading and list group are reset, so nothing carries over from the
  // page before.
  const auto newPage = [&](int32_t subLevel, int32_t level) {
    auto page = std::make_unique<Entry>();
    page->kind = Entry::kPage;
    page->plan = planOf(subLevel);
    page->id = page->plan ? page->plan->page : subLevel;
    page->url = page->plan ? page->plan->url : fmt::format("/page{}", subLevel);
    Entry* raw = page.get();
    while (!open.empty() && open.back().first >= level) open.pop_back();
    if (open.empty()) pages.push_back(std::move(page));
    else open.back().second->contents.push_back(std::move(page));
    open.emplace_back(level, raw);
    bySubLevel[subLevel] = raw;
    menu = nullptr;
    heading = -1;
    listGroup = nullptr;
    rowsLeft = 0;
  };

  for (const auto& node : tree.nodes()) {
    const int32_t id = node->id();
    if (id < 0) continue;
    // Tested before the kind, so a moved id opens no page or menu and takes no place in a list
    // group's row.
    if (std::find(plan.moved.begin(), plan.moved.end(), id) != plan.moved.end()) {
      moved.push_back(id);
      continue;
    }
    if (node->kind() == kKindSubLevel) {
      const int32_t level = static_cast<const PSubLevel&>(*node).level();
      if (level <= 0) {
        if (top < 0) top = id;
        continue;
      }
      newPage(id, level);
      continue;
    }
    if (node->kind() == kKindHr) {
      if (const LayoutPage* p = planOf(id); p != nullptr && p->headingLevel > 0) {
        newPage(id, p->headingLevel);
        continue;
      }
      // The menu is made when a widget follows, so a heading without widgets leaves none. A list
      // group still short of rows ends here.
      heading = id;
      menu = nullptr;
      listGroup = nullptr;
      rowsLeft = 0;
      continue;
    }
    if (open.empty()) newPage(-1, 1);
    Entry& page = *open.back().second;
    // While rows are owed, nodes go to the list group and not to a menu. With a row length of 4
    // and 2 rows, the next eight nodes make two rows of four, and the ninth is an ordinary widget
    // again.
    if (rowsLeft > 0) {
      if (listGroup->rows.empty() || static_cast<int32_t>(listGroup->rows.back().size()) == rowLength)
        listGroup->rows.emplace_back();
      listGroup->rows.back().push_back(id);
      if (static_cast<int32_t>(listGroup->rows.back().size()) == rowLength) --rowsLeft;
      // The group stands after the old menu, so the widgets that follow need a new menu to keep
      // their place; it takes the same heading's id.
      if (rowsLeft == 0) menu = nullptr;
      continue;
    }
    if (menu == nullptr) {
      auto m = std::make_unique<Entry>();
      m->kind = Entry::kMenu;
      m->id = heading >= 0 ? heading : page.id;
      menu = m.get();
      page.contents.push_back(std::move(m));
    }
    menu->widgets.push_back(id);
    for (const LayoutListGroup& g : plan.listGroups) {
      if (g.manager != id) continue;
      const auto* manager = dynamic_cast<const PInt*>(node.get());
      auto group = std::make_unique<Entry>();
      group->kind = Entry::kListGroup;
      group->id = id;
      listGroup = group.get();
      page.contents.push_back(std::move(group));
      rowLength = g.rowLength;
      // The manager's maximum sets the number of rows. One that is not a PInt gives 0, so its
      // group stays empty and the next widgets join the current menu.
      rowsLeft = manager ? static_cast<int32_t>(manager->maxValue()) : 0;
    }
  }
  if (!moved.empty()) {
    // The map is keyed by the tree's element, not by the page id written out. If the target was
    // not built, the last top-level page takes the ids; with no pages at all they are dropped.
    const auto it = bySubLevel.find(plan.movedTo);
    Entry* target = it != bySubLevel.end() ? it->second : nullptr;
    if (target == nullptr && !pages.empty()) target = pages.back().get();
    if (target != nullptr) {
      auto m = std::make_unique<Entry>();
      m->kind = Entry::kMenu;
      m->id = moved.front();
      m->widgets = moved;
      // Before the page's sub-pages, so that it stays on the page itself.
      auto at = std::find_if(target->contents.begin(), target->contents.end(),
                             [](const auto& c) { return c->kind == Entry::kPage; });
      target->contents.insert(at, std::move(m));
    }
  }

  std::string out = fmt::format("{{\"top\": {}, \"url\": \"/\",\n \"notificationWidgets\": [", top);
  for (size_t i = 0; i < plan.notifications.size(); ++i) {
    const auto& [id, icon] = plan.notifications[i];
    out += fmt::format("{}{{\"widget\": {}", i ? ", " : "", id);
    if (icon) out += fmt::format(", \"widgetOptions\": [{{\"renderAsIcon\": \"{}\"}}]", icon);
    out += "}";
  }
  out += "],\n \"pages\": [";
  for (size_t i = 0; i < pages.size(); ++i) out += fmt::format("{}\n  {}", i ? "," : "", Json(*pages[i], "  "));
  return out + "\n ]\n}\n";
}

}  // namespace web
