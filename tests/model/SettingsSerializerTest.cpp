#include "model/SettingsSerializer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "tests/core/TempFolder.h"

namespace {

// A stored parameter as the serialiser sees it: a section, names and texts
// per value.
struct FakeNode {
  std::string section;
  int32_t nodeKind = 10;
  bool stored = true;
  std::vector<std::string> names;
  // Runs parallel to names, so a value needs a name at the same index. An empty optional gives a
  // null text, which is not the same as an empty string.
  std::vector<std::optional<std::string>> values;

  // Says yes to client -1 alone, so a collection made for another client would find nothing and
  // both tests would fail.
  bool IsStoredFor(int32_t client) const { return client == -1 && stored; }
  int32_t GetValueCount() const { return static_cast<int32_t>(values.size()); }
  const char* GetValueText(int32_t v) const { return values[v] ? values[v]->c_str() : nullptr; }
  const char* GetSectionName() const { return section.c_str(); }
  const char* GetName(int32_t v) const { return names[v].c_str(); }
  int32_t kind() const { return nodeKind; }
};

std::unique_ptr<FakeNode> Node(std::string section, std::vector<std::string> names,
                               std::vector<std::optional<std::string>> values, int32_t kind = 10) {
  auto n = std::make_unique<FakeNode>();
  n->section = std::move(section);
  n->names = std::move(names);
  n->values = std::move(values);
  n->nodeKind = kind;
  return n;
}

TEST(SettingsSerializer, FileTextOfTheStoredNodes) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  nodes.push_back(Node("Web interface", {"Port"}, {"8080"}));
  nodes.push_back(Node("Web interface", {"Description"}, {"a\\b\nc"}, kKindText));
  nodes.push_back(Node("Bands", {"A", "B", "B"}, {"1", "2", "3"}));        // third value: same name, dropped
  nodes.push_back(Node("Bands", {"Gone", "Kept"}, {std::nullopt, "4"}));  // value 0 without text
  nodes.push_back(Node("Web interface", {"Port"}, {"9090"}));             // the later node wins
  nodes.push_back(Node("Web interface", {"Unstored"}, {"x"}));
  nodes.back()->stored = false;
  nodes.push_back(Node("Web interface", {}, {}));  // no values

  SettingsMap map;
  CollectStoredSettingsOf(nodes, map);
  std::string text;
  WriteIniText(map, text);
  // Sections and names come out sorted, although a web interface node was added first. The null
  // text still gets its line, "Gone=".
  EXPECT_EQ(text,
            "[Bands]\r\nA=1\r\nB=2\r\nGone=\r\nKept=4\r\n"
            "[Web interface]\r\nDescription=a\\\\b\\nc\r\nPort=9090\r\n");
}

TEST(SettingsSerializer, EveryStoredValueComesBackThroughTheFile) {
  std::vector<std::unique_ptr<FakeNode>> nodes;
  // Texts that could upset a format of lines: a bare newline would split the entry, "=[x]" holds
  // the separator and section brackets, and trimming would spoil " spaced ". A backslash right
  // before a newline shows whether unescaping keeps the two apart.
  const std::string texts[] = {"", "plain", "back\\slash", "two\nlines", "\\\n", "=[x]", " spaced "};
  int i = 0;
  // The running number keeps the names T0 to T6 distinct; with one shared name a later text would
  // replace the earlier ones.
  for (const auto& t : texts) nodes.push_back(Node("Text", {"T" + std::to_string(i++)}, {t}, kKindText));
  nodes.push_back(Node("Numbers", {"F"}, {"-0.000001"}));
  nodes.push_back(Node("Numbers", {"Gain 1", "Gain 2", "Gain 3"}, {"1", "2", "3"}));

  SettingsMap map;
  CollectStoredSettingsOf(nodes, map);
  std::string text;
  WriteIniText(map, text);
  TempFolder folder;
  const std::string path = folder / "round.ini";
  ASSERT_TRUE(WriteSettingsFile(path.c_str(), text));
  SettingsMap loaded;
  ASSERT_TRUE(ReadSettingsFile(loaded, path.c_str()));

  // What the loader does: each value by its section and own name, texts
  // unescaped.
  for (const auto& n : nodes) {
    for (int32_t v = 0; v < n->GetValueCount(); ++v) {
      const std::string stored = loaded.at(n->section).at(n->names[v]);
      EXPECT_EQ(n->nodeKind == kKindText ? UnescapeBackslashes(stored) : stored, *n->values[v]) << n->names[v];
    }
  }
}

}  // namespace
