#pragma once
// One choice of an enumerated setting. Static option tables (tables/) and the
// lists the model fills at run time (sound cards, network adapters) are arrays
// of these rows; a setting keeps a pointer to the first row and the number of
// rows it offers, so a table must outlive every setting that refers to it.
#include <cstdint>
#include <string>
#include <string_view>

struct EnumOption {
  EnumOption(int32_t optionValue, std::string_view optionKey, std::string_view optionLabel)
      : value(optionValue), key(optionKey), label(optionLabel) {}

  int32_t value;
  std::string key;    // stored in the settings file and matched when it is read
  std::string label;  // shown to users (UTF-8)
  int32_t level = 0;  // grouping depth in the web interface's option menus
  bool selectable = true;
  int32_t extra = 0;  // carried for the record layout; nothing reads it
};
