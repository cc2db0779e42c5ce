/*
 * Builds two lines of JavaScript, each declaring a constant object that maps names to the numeric
 * values of C++ enumerators. Constant tables hold the pairs, one template turns a table into text,
 * and each public function keeps its result in a static string, so the formatting runs once and
 * later calls return the same reference.
 */
#include "web/ScriptTypes.h"

#include <fmt/format.h>

#include "params/ParamTypes.h"

namespace web {

namespace {

struct Member {
  const char* name;
  int32_t value;
};

constexpr Member kWidgetTypes[] = {
    {"OMITTED", kWidgetOmitted},
    {"WAVE", kWidgetWave},
    {"MPX", kWidgetMpx},
    {"RF", kWidgetRf},
    {"PEQ", kWidgetPeq},
    {"DISPLAYONE", kWidgetDisplayOne},
    {"DISPLAYTWO", kWidgetDisplayTwo},
    {"SLIDER", kWidgetSlider},
    {"BOOL_CHECK", kWidgetBoolCheck},
    {"HEX", kWidgetHex},
    {"DEC", kWidgetDec},
    {"STRING", kWidgetString},
    {"ENUM", kWidgetEnum},
    {"BOOL_SWITCH", kWidgetBoolSwitch},
    {"ENUMACTION2", kWidgetEnumAction2},
    {"MBBANDS", kWidgetMbBands},
    {"BUTTON", kWidgetButton},
    {"SPECTRUM", kWidgetSpectrum},
    {"ENUMACTION2A", kWidgetEnumAction2A},
    {"VARKELKOEKERROR", kWidgetErrorList},
    {"TRAVOXRECEIVER", kWidgetReceiver},
    {"HEADER", kWidgetHeader},
    {"DISPLAYDBS", kWidgetDisplayDbs},
    {"LINK", kWidgetLink},
    {"BOOL_STATUS", kWidgetBoolStatus},
    {"LISTMANAGER", kWidgetListManager},
    {"DCWAVE", kWidgetDcWave},
};

constexpr Member kScaleTypes[] = {
    {"None", kScaleNone}, {"Decibel", kScaleDecibel}, {"Percent", kScalePercent},
    {"Hertz", kScaleHertz}, {"Integer", kScaleInteger},
};

template <size_t N>
std::string Declaration(const char* name, const Member (&members)[N], const char* separator) {
  // The doubled brace is fmt's escape for a single one; the closing brace below is appended as
  // plain text and needs no doubling.
  std::string line = fmt::format("const {} = {{", name);
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) line += separator;
    line += fmt::format("{}: {}", members[i].name, members[i].value);
  }
  line += "};\n";
  return line;
}

}  // namespace

const std::string& WidgetTypeDeclaration() {
  // The language runs this initialisation once, even when several threads arrive here together.
  static const std::string line = Declaration("WIDGETTYPE", kWidgetTypes, ", ");
  return line;
}

const std::string& ScaleTypeDeclaration() {
  static const std::string line = Declaration("SCALETYPE", kScaleTypes, ",   ");
  return line;
}

}  // namespace web
