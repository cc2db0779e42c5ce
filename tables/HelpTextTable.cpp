#include "tables/HelpTextTable.h"

#include <algorithm>
#include <iterator>

void HelpTextTable::Fill() {
  std::fill(std::begin(text_), std::end(text_), kNoHelpText);
  std::fill(std::begin(showOnWeb_), std::end(showOnWeb_), uint8_t{0});
  for (std::size_t i = 0; i < HelpTextRowCount; ++i) {
    const HelpTextRow& row = HelpTextRows[i];
    text_[row.id] = row.text;
    showOnWeb_[row.id] = row.showOnWeb;
  }
}
