// The widget library of "/old_objects.js": the same text for every request.
// The calls the script writes after it (one per parameter) create the widget
// records that the classic page's update client reads; every record starts
// with the members of AddWidget, in this order, then those of its kind.
//
// Adders that differ only in their name, widget type and the members of
// their kind are written by Adder, so that each shape stands once here.
#include <initializer_list>
#include <string>
#include <utility>

#include "web/OldObjectsScript.h"

namespace web {

namespace {

// AddWidget replaces whatever WIDGET[id] held, so a second call for an id drops the earlier
// record. It sets the type to OMITTED, which the other adders here overwrite after calling it; an
// AddBool with a switch_type other than 0, 1 or 2 leaves it at OMITTED. AddString links two
// records: with id 13 and hash_with 12, record 12 gets 13 in needed_for_hash, so the partner's
// call must come earlier in the script, or an error is logged and no link is made. A hash_with of
// 0 means no partner, and leaving out sealed gives false.
constexpr char kWidgetAndFormAdders[] = R"JS(var WIDGET = [];

function AddWidget(id, enabled, active, labels, value_texts, zoomable, editable)
{
    WIDGET[id] = {};
    var w = WIDGET[id];
    w.type = WIDGETTYPE.OMITTED;
    w.id = id;
    w.enabled = enabled;
    w.active = active;
    w.text = { label: [labels], value: [value_texts] };
    w.zoomable = zoomable;
    w.editable = editable;
    w.forced = true;
    w.show = true;
    w.dirty = 0;
}

function AddSlider(id, enabled, active, labels, value_texts, editable, value_numonly_text, position, preset_default_position, steps, steps_normal, steps_normal_drag, steps_fast)
{
    AddWidget(id, enabled, active, labels, value_texts, false, editable);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.SLIDER;
    w.value = position;
    w.text.value_number = value_numonly_text;
    w.preset_default_value = preset_default_position;
    w.steps = steps;
    w.link_nof_bands_to = -2;
    w.dirty_t = 0;
    w.dirty_text = "";
    w.current_slider_pos = 0;
    w.number_slider_pos = 0;
    w.steps_normal = steps_normal;
    w.steps_normal_drag = steps_normal_drag;
    w.steps_fast = steps_fast;
}

function AddBool(id, enabled, active, labels, value_texts, editable, value, switch_type, show_inverted)
{
    AddWidget(id, enabled, active, labels, value_texts, false, editable);
    var w = WIDGET[id];
    if (switch_type == 0)
        w.type = WIDGETTYPE.BOOL_CHECK;
    else if (switch_type == 1)
        w.type = WIDGETTYPE.BOOL_SWITCH;
    else if (switch_type == 2)
        w.type = WIDGETTYPE.BOOL_STATUS;
    w.value = value;
    w.show_inverted = show_inverted;
}

function AddEnum(id, enabled, active, labels, value_texts, index, type_action2)
{
    AddWidget(id, enabled, active, labels, value_texts, false, true);
    var w = WIDGET[id];
    w.type = type_action2 ? WIDGETTYPE.ENUMACTION2 : WIDGETTYPE.ENUM;
    w.value = index;
    w.options = [];
}

function AddEnumPreset(id, enabled, active, labels, value_texts, nPresets, activeConfig)
{
    AddWidget(id, enabled, active, labels, value_texts, false, true);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.ENUMACTION2A;
    w.value = nPresets;
    w.options = [];
    w.dirty_preset = false;
    w.dirty_preset_data = [];
    w.loaded = 0;
    w.saved = 0;
    w.deleted = 0;
    w.load_error = 0;
    w.save_error = 0;
    w.delete_error = 0;
    w.activeConfig = activeConfig;
}

function AddButton(id, enabled, active, labels, value_texts)
{
    AddWidget(id, enabled, active, labels, value_texts, false, false);
    WIDGET[id].type = WIDGETTYPE.BUTTON;
}

function AddHeader(id, enabled, active, labels, value_texts)
{
    AddWidget(id, enabled, active, labels, value_texts, false, false);
    WIDGET[id].type = WIDGETTYPE.HEADER;
}

function AddString(id, enabled, active, labels, editable, is_password, hash_with, text, max_len, sealed)
{
    AddWidget(id, enabled, active, labels, [text, text, text], false, editable);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.STRING;
    w.is_password = is_password;
    w.hash_with = hash_with;
    if (hash_with > 0) {
        var partner = WIDGET[hash_with];
        if (partner === undefined)
            console.log("Error: Widget " + hash_with + " must be created before widget " + id + ", hasing passwords is blocked.");
        else if (partner.needed_for_hash === undefined)
            partner.needed_for_hash = [id];
        else
            partner.needed_for_hash.push(id);
    }
    w.value = text;
    w.max_len = max_len;
    w.sealed = sealed === 1;
}

function AddDisplayText(id, enabled, active, labels, value_texts, editable, is_password, text, max_len)
{
    AddWidget(id, enabled, active, labels, value_texts, false, editable);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.STRING;
    w.is_password = is_password;
    w.value = text;
    w.max_len = max_len;
}

)JS";

// AddDisplayDbs fills its record itself instead of calling AddWidget, so that record has no text,
// zoomable, editable, forced, show or dirty member, and script code that reads those must allow
// for it. The other two adders go through AddWidget and then set their type.
constexpr char kDecibelListAndLinkAdders[] = R"JS(function AddDisplayDbs(id, enabled, active, range, start, primary_step, secondary_step)
{
    WIDGET[id] = {};
    var w = WIDGET[id];
    w.id = id;
    w.enabled = enabled;
    w.active = active;
    w.type = WIDGETTYPE.DISPLAYDBS;
    w.scaleType = SCALETYPE.Decibel;
    w.range = range;
    w.start = start;
    w.primary_step = primary_step;
    w.secondary_step = secondary_step;
}

function AddLink(id, enabled, active, labels, value_texts, url, is_upload)
{
    AddWidget(id, enabled, active, labels, value_texts, false, false);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.LINK;
    w.url = url;
    w.is_upload = is_upload;
}

function AddListManager(id, enabled, active, labels, value_texts, value, min, max)
{
    AddWidget(id, enabled, active, labels, value_texts, false, true);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.LISTMANAGER;
    w.value = value;
    w.min = min;
    w.max = max;
}

)JS";

// AddKoekError prepares max_errors separate slots in advance, each with an empty text, id -1 and
// count 0. The text then opens a block that it does not close: the writer of the calls has to send
// the matching brace after the last of them, or the script does not parse. T and F are the short
// names those calls use for true and false.
constexpr char kErrorListAdderAndOpening[] = R"JS(function AddKoekError(id, enabled, active, labels, value_texts, max_errors)
{
    AddWidget(id, enabled, active, labels, value_texts, false, true);
    var w = WIDGET[id];
    w.type = WIDGETTYPE.VARKELKOEKERROR;
    w.errors = [];
    for (var i = 0; i < max_errors; i++)
        w.errors[i] = { text: "", id: -1, count: 0, dirty: 0 };
}

{
var T=true;
var F=false;
)JS";

// The members a scaled display shares after its value.
constexpr char kScaleMembers[] = R"JS(    w.align_right = 0;
    w.scaleType = scaleType;
    w.range = range;
    w.start = start;
    w.primary_step = primary_step;
    w.secondary_step = secondary_step;
    w.origin = 0;
)JS";

// Starts with a comma because Adder pastes it straight after value_texts. The names must match
// those kScaleMembers and the color line assign from, and their order is the argument order of the
// AddDisplayOne and AddDisplayTwo calls.
constexpr char kScaleParams[] = ", color, scaleType, range, start, primary_step, secondary_step";

// An adder whose record is AddWidget's with the given zoomable and editable
// arguments, the given type and then the members of its kind. params follows
// value_texts in the parameter list.
std::string Adder(const char* name, const char* params, const char* zoom_edit, const char* type,
                  const std::string& members) {
  // The arguments are pasted as script source, not as values, so zoom_edit may hold literals or
  // name a parameter that params declares. For AddHex, params is ", editable, value, digits" and
  // zoom_edit is "false, editable", which makes the inner call end in "value_texts, false,
  // editable);". The type line has to follow that call, because AddWidget sets the type to
  // OMITTED. members must be whole lines that each end in a newline, as the closing brace is put
  // directly behind them.
  std::string text = "function ";
  text += name;
  text += "(id, enabled, active, labels, value_texts";
  text += params;
  text += ")\n{\n    AddWidget(id, enabled, active, labels, value_texts, ";
  text += zoom_edit;
  text += ");\n    var w = WIDGET[id];\n    w.type = WIDGETTYPE.";
  text += type;
  text += ";\n";
  text += members;
  text += "}\n\n";
  return text;
}

// A number entry: hexadecimal or decimal digits.
std::string DigitsAdder(const char* name, const char* type) {
  // The digit count ends up in max_len, the same member that text entries use for their length
  // limit.
  return Adder(name, ", editable, value, digits", "false, editable", type,
               "    w.value = value;\n    w.max_len = digits;\n");
}

// A canvas drawn by the page's client, as wide as max_width at the most;
// before_width and after_width are the members of its kind.
std::string CanvasAdder(const char* name, const char* params, const char* zoom_edit, const char* type,
                        const char* before_width = "", const char* after_width = "") {
  // The width line refers to max_width by name, so params must declare it for every canvas;
  // otherwise the adder would fail in the browser when it is called.
  std::string members = "    w.background = \"#808080\";\n";
  members += before_width;
  members += "    w.canvas_max_width = max_width;\n";
  members += after_width;
  return Adder(name, params, zoom_edit, type, members);
}

// The first piece has to lead, since it creates the WIDGET array that the calls fill, and the
// error list piece has to end the text, since it opens the block for the calls. The adders between
// them may stand in any order: they are function declarations, which a script can call wherever
// they stand.
std::string BuildLibrary() {
  constexpr char kSeconds[] = "    w.display_seconds = 0;\n";
  constexpr char kWidth[] = ", max_width";
  constexpr char kShown[] = "false, false";
  std::string text = kWidgetAndFormAdders;
  text += DigitsAdder("AddHex", "HEX");
  text += DigitsAdder("AddDec", "DEC");
  // The first literal is wrapped in std::string because two character arrays cannot be joined with
  // +. Readings start at -2 until the client script replaces them.
  text += Adder("AddDisplayOne", kScaleParams, kShown, "DISPLAYONE",
                std::string("    w.color = color;\n"
                            "    w.value = { main: -2, extra: -2, overlay: -2, median: -2, color_scheme: -2, "
                            "error: \"\" };\n") +
                    kScaleMembers);
  // Unlike AddDisplayOne, the value here is an array of two objects, each with a gate member and
  // no error member, and value_average is a third object of the same shape.
  text += Adder("AddDisplayTwo", kScaleParams, kShown, "DISPLAYTWO",
                std::string("    w.color = color;\n"
                            "    w.value = [\n"
                            "        { main: -2, extra: -2, overlay: -2, median: -2, color_scheme: -2, gate: -2 },\n"
                            "        { main: -2, extra: -2, overlay: -2, median: -2, color_scheme: -2, gate: -2 }\n"
                            "    ];\n"
                            "    w.value_average = { main: -2, extra: -2, overlay: -2, median: -2, color_scheme: -2, "
                            "gate: -2 };\n") +
                    kScaleMembers);
  text += kDecibelListAndLinkAdders;
  // AddWave and AddDcWave give records of the same WAVE type; they differ in the zoomable and
  // editable flags, both true for the first and both false for the second.
  text += CanvasAdder("AddWave", kWidth, "true, true", "WAVE", kSeconds);
  text += CanvasAdder("AddDcWave", kWidth, kShown, "WAVE", kSeconds);
  // Each std::pair deduces to two const char pointers whatever the lengths of its strings, so the
  // elements share one type and the braced list can be looped over.
  for (const auto& [name, type] : {std::pair{"AddTrvxReceiver", "TRAVOXRECEIVER"}, std::pair{"AddMpx", "MPX"},
                                   std::pair{"AddSpectrum", "SPECTRUM"}, std::pair{"AddRf", "RF"},
                                   std::pair{"AddMbBands", "MBBANDS"}})
    text += CanvasAdder(name, kWidth, kShown, type);
  // The empty string fills before_width so that the extra members can be passed as after_width.
  // The record can be edited but not zoomed, and needs_update starts as true.
  text += CanvasAdder("AddPEQ", ", max_width, is_percentage", "false, true", "PEQ", "",
                      "    w.needs_update = true;\n    w.is_percentage = is_percentage;\n");
  text += kErrorListAdderAndOpening;
  return text;
}

}  // namespace

// A function-local static is initialised once even when several threads call at the same time, and
// the reference stays valid until the program's statics are destroyed.
const std::string& OldObjectsLibrary() {
  static const std::string library = BuildLibrary();
  return library;
}

}  // namespace web
