#pragma once
// How many logged lines hold a text.
#include <algorithm>
#include <string>
#include <vector>

inline int CountOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}
