// The newer interface's description of the decoder's pages: every parameter
// of the program's tree has its place, the pages follow the plan, and the
// store carries exactly what the tree gives.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "params/LayoutParams.h"
#include "platform/CommandRunner.h"
#include "tests/core/TempFolder.h"
#include "tests/support/WebTestSupport.h"
#include "web/FileStore.h"
#include "web/LayoutJson.h"

namespace {

// Python's json module reads the description and lists, one per line,
// "widget <id>", "page <id> <path>" and "row <listGroup> <count>".
std::vector<std::string> Read(const std::string& json) {
  TempFolder folder;
  TempFolder::Write(folder / "layout.json", json);
  TempFolder::Write(folder / "read.py", R"(import json, sys
d = json.load(open(sys.argv[1]))
print("top", d["top"])
for n in d["notificationWidgets"]:
    print("notify", n["widget"])
def items(widgets):
    for w in widgets:
        print("widget", w["widget"])
def page(p, path):
    path += p["url"]
    print("page", p["page"], path)
    for part in p["pageContents"]:
        if "page" in part:
            page(part, path)
            continue
        for m in part["sectionContents"]:
            items(m.get("menuWidgets", []))
            if "listGroup" in m:
                print("rows", m["listGroup"], len(m["listGroupWidgets"]), len(m["listGroupWidgets"][0]["widgets"]))
                for r in m["listGroupWidgets"]:
                    items(r["widgets"])
for p in d["pages"]:
    page(p, "")
)");
  std::stringstream out(webtest::Run("python3 " + (folder / "read.py") + " " + (folder / "layout.json") + " 2>&1"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

TEST(LayoutJson, EveryParameterOfTheDecoderHasItsPlace) {
  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon common(model, runner);
  DecoderParamTree tree(model, common, std::vector<SoundDevice>{});
  const std::string json = web::LayoutJson(tree, web::DecoderLayoutPlan());
  const std::vector<std::string> lines = Read(json);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines[0], "top 10178") << lines[0];

  std::multiset<int32_t> widgets;
  std::set<std::string> pages;
  std::set<std::string> rows;
  std::vector<std::string> notify;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "widget") {
      int32_t id;
      in >> id;
      widgets.insert(id);
    } else if (word == "page") {
      pages.insert(line.substr(5));
    } else if (word == "rows") {
      rows.insert(line.substr(5));
    } else if (word == "notify") {
      notify.push_back(line.substr(7));
    }
  }
  // Every node but pages, headings and breaks is a widget; a placeholder
  // stands for the parameter it copies, which is then placed twice.
  for (const auto& node : tree.nodes()) {
    const int32_t kind = node->kind();
    if (node->id() < 0 || kind == kKindSubLevel || kind == kKindHr || kind == kKindBr) continue;
    EXPECT_GE(widgets.count(node->id()), 1u) << node->id() << " " << node->GetLabelText(0, 0);
  }
  for (const int32_t id : widgets) EXPECT_NE(tree.GetParam(id), nullptr) << id;
  EXPECT_EQ(widgets.count(13055), 2u);  // an account's switch, in the log-in store and in the editor

  for (const char* page : {"11797 /stream", "10191 /ioconfig/soundcards", "11796 /stream/gps", "11792 /stream/security",
                           "13570 /system_info", "13564 /account", "13180 /users", "14494 /fm_rds",
                           "11395 /fm_rds/data/af/same"}) {
    EXPECT_EQ(pages.count(page), 1u) << page;
  }
  // The receive ports: eight rows of port, multicast address, interface and priority.
  EXPECT_EQ(rows, std::set<std::string>{"8431 8 4"});
  EXPECT_EQ(notify, (std::vector<std::string>{"11771", "11086"}));

  // The built program carries this very description.
  const web::StoredFile* stored = web::BuiltInGzipStore().Find("layout.json.gz");
  ASSERT_NE(stored, nullptr);
  TempFolder folder;
  TempFolder::Write(folder / "layout.json.gz",
                    std::string(reinterpret_cast<const char*>(web::BuiltInGzipStore().Data(*stored)), stored->length));
  EXPECT_EQ(webtest::Run("gzip -dc " + (folder / "layout.json.gz")), json);
}

}  // namespace
