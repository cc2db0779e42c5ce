#pragma once
// Turns the stored parameters of the tree, in build order, into the sections
// and keys of the settings file.
//
// A node is written when it is stored for any client (IsStoredFor(-1)) and
// has at least one value. Value 0 goes under its settings name in its
// section (text parameters, kind 16, escaped); a later node with the same
// section and key replaces an earlier one. Each further value v whose name
// (cut to 127 characters) differs from that of value v-1 is added to value
// 0's entry as a line feed, "name=" and its text, unescaped: in the file a
// line of its own right below. A value without text is skipped.
//
// Generic over the node type so that any parameter class with these
// operations serves: IsStoredFor(int32_t), GetValueCount(), GetValueText(v)
// (null: no text), GetSectionName(), GetName(v), kind().
#include <cstdint>
#include <string>

#include "model/SettingsFile.h"

inline constexpr int32_t kKindText = 16;
inline constexpr size_t kMaxValueNameLength = 127;

template <typename Node>
void CollectStoredSettings(Node& node, SettingsMap& map) {
  if (!node.IsStoredFor(-1)) return;
  const int32_t count = node.GetValueCount();
  if (count < 1) return;
  const char* section = node.GetSectionName();
  auto& keys = map[section != nullptr ? section : ""];
  const std::string firstName = node.GetName(0) != nullptr ? node.GetName(0) : "";
  std::string previousName;
  for (int32_t v = 0; v < count; ++v) {
    const char* nameText = node.GetName(v);
    std::string name = nameText != nullptr ? nameText : "";
    if (name.size() > kMaxValueNameLength) name.resize(kMaxValueNameLength);
    const bool sameAsPrevious = v > 0 && name == previousName;
    previousName = name;
    const char* value = node.GetValueText(v);
    if (value == nullptr) continue;
    if (v == 0) {
      std::string text = value;
      if (node.kind() == kKindText) EscapeBackslashes(text);
      keys[firstName] = std::move(text);
    } else if (!sameAsPrevious) {
      std::string& entry = keys[firstName];
      entry += '\n';
      entry += name;
      entry += '=';
      entry += value;
    }
  }
}

template <typename Range>
void CollectStoredSettingsOf(Range& nodes, SettingsMap& map) {
  for (auto& node : nodes) CollectStoredSettings(*node, map);
}
