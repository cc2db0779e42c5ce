#pragma once
// Help text and publish flag of every parameter id. The texts are constants of
// the program shared by pointer, never copied: ids with the same text point at
// one constant and ids without help at one shared empty string. The web
// server owns a table, fills it before its threads start and only reads it
// afterwards, so no lock is needed.
#include <cstdint>

#include "tables/HelpTextData.h"

class HelpTextTable {
 public:
  static constexpr int32_t kIdCount = 14649;  // parameter ids 0..14648

  HelpTextTable() { Fill(); }

  // Every id gets the empty text and flag 0, then the fixed rows are stored.
  void Fill();

  // The id's help text; "" for an id without help or outside 0..14648.
  const char* Text(int32_t id) const { return InRange(id) ? text_[id] : kNoHelpText; }
  // The id's publish flag; false outside 0..14648.
  bool ShowOnWeb(int32_t id) const { return InRange(id) && showOnWeb_[id] != 0; }
  // The text the browser interface publishes for the id: its help text when
  // the flag is set and the text is not empty, else null.
  const char* PublishedText(int32_t id) const {
    return ShowOnWeb(id) && text_[id][0] != '\0' ? text_[id] : nullptr;
  }

 private:
  static constexpr bool InRange(int32_t id) { return id >= 0 && id < kIdCount; }

  const char* text_[kIdCount];
  uint8_t showOnWeb_[kIdCount];
};
