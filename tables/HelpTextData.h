#pragma once
// The help-text rows from which a HelpTextTable is filled (HelpTextData.cpp).
#include <cstddef>
#include <cstdint>

// The one empty string that every id without help points at.
inline constexpr char kNoHelpText[] = "";

struct HelpTextRow {
  int32_t id;
  uint8_t showOnWeb;
  const char* text;  // never null; kNoHelpText for an id assigned no text
};

extern const HelpTextRow HelpTextRows[];
extern const std::size_t HelpTextRowCount;
