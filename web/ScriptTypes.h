#pragma once
// What both generated object scripts ("/objects.js" of the newer interface,
// "/old_objects.js" of the classic one) declare alike, so the browser-side
// scripts of either interface compare widget types by member name:
//
//     const WIDGETTYPE = {OMITTED: 0, WAVE: 1, ..., DCWAVE: 26};
//     const SCALETYPE = {None: 0,   Decibel: 1,   Percent: 2,   Hertz: 3,   Integer: 4};
//
// and the canvas width limits of the display widgets (CSS pixels) with the
// number of entries of the message list.
#include <cstdint>
#include <string>

namespace web {

inline constexpr int32_t kMaxSizeXWave = 2048;
inline constexpr int32_t kMaxSizeXReceiver = 1024;
inline constexpr int32_t kMaxSizeXMbBands = 1024;
inline constexpr int32_t kMaxSizeXPeq = 2048;
inline constexpr int32_t kMaxSizeXRf = 1024;
inline constexpr int32_t kMaxSizeXSpectrum = 64;
inline constexpr int32_t kMaxSizeXMpx = 1024;
inline constexpr int32_t kMaxKoekErrors = 64;

// The two declaration lines, each ending in a line feed, formatted from the
// WidgetType and ScaleType enumerations.
const std::string& WidgetTypeDeclaration();
const std::string& ScaleTypeDeclaration();

}  // namespace web
