/*
 * Clamps and keeps each view's drawing size, then writes it ahead of the picture.
 */
#include "params/DisplayViews.h"

#include <algorithm>

void ViewSizes::Store(int32_t view, int32_t width, int32_t maxWidth, int32_t height, int32_t maxHeight) {
  if (!ClientFlags::Valid(view)) return;
  const int32_t h = std::clamp(height, 0, maxHeight);
  // Width 800 with height 0 stores {0, 0}, so WriteHead need test only the width.
  sizes_[view] = {h > 0 ? std::clamp(width, 0, maxWidth) : 0, h};
}

bool ViewSizes::WriteHead(const Param& display, int32_t client, int32_t view, UpdateWords& words) const {
  const size_t mark = words.position();
  const int32_t width = Width(view);
  if (!words.Put(static_cast<uint16_t>(width)) || !words.Put(static_cast<uint16_t>(Height(view)))) {
    // Drops a width already put when the height found no room.
    words.Rewind(mark);
    return false;
  }
  return width > 0 && display.active() && display.IsShownTo(client);
}
