/*
 * Streams a script to a web client: a fixed opening and the widget library, then a generated call
 * for each parameter that is not skipped, then the brace that closes the library's open block.
 * Send settles the session and the reply head before it hands the parameter tree to SendEntries,
 * which walks the nodes and lets WriteEntry and WriteHelpLine add their text to one shared buffer.
 * Line formats in a second buffer, and escaped parameter texts wait in a third. These buffers and
 * length_ are reused from request to request, so calls on one object must not overlap.
 */
#include "web/OldObjectsScript.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PLevelMeter.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "params/ParamRegistry.h"
#include "tables/HelpTextTable.h"
#include "web/HttpServer.h"
#include "web/Replies.h"
#include "web/ScriptEscape.h"
#include "web/ScriptTypes.h"

namespace web {

namespace {

// Matches the brace at the end of the library text, so the two must change together.
constexpr char kClosing[] = "}\n\n";

// Gives the names of the script variables T and F, which the library declares ahead of the first
// call.
const char* Letter(bool on) { return on ? "T" : "F"; }

// A slider position as the script takes it: within 0..1, NaN as 0.
float Limited(float p) {
  // NaN must be caught first: it fails both comparisons below and would be printed as a word the
  // script does not know. Otherwise -0.2 gives 0 and 1.5 gives 1.
  if (std::isnan(p)) return 0.0f;
  return p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
}

// A part of a label as a quoted script string.
void QuotedPart(const char* part, char* out, size_t size) {
  // With at most 200 escaped characters, two quotes and the terminator, the result takes 203 bytes
  // and fits the 204 of L and V in WriteEntry.
  char escaped[OldObjectsScript::kEscapedLabelPart + 1];
  EscapeScriptString(part, escaped, OldObjectsScript::kEscapedLabelPart);
  std::snprintf(out, size, "\"%s\"", escaped);
}

}  // namespace

OldObjectsScript::OldObjectsScript(const HelpTextTable& help)
    : help_(help),
      script_(new char[kScriptBufferSize]()),
      line_(new char[kLineSize + 1]()),
      text_(new char[kEscapedText + 1]()) {
  OldObjectsLibrary();  // built with the server, not on its first request
}

void OldObjectsScript::Send(WebRequest& request, int32_t session) {
  int32_t client = -1;
  // This comes before any output, because once the 200 head is sent the reply can no longer carry
  // another status.
  if (!request.server.ResolveScriptSession(request, session, client)) return;
  WebConnection& c = request.connection;
  c.SendOkHead(kTypeScript, true);
  c.SendText("var WEBSOCKETS_SUPPORTED = true ;\n\n");
  // The longest session number has 11 characters with its sign, so the line needs 33 bytes at most
  // with its terminator.
  char line[64];
  std::snprintf(line, sizeof line, "var GUI_INDEX = \"%d\";\n\n", session);
  c.SendText(line);
  c.SendText(WidgetTypeDeclaration());
  c.SendText(ScaleTypeDeclaration());
  c.SendText(OldObjectsLibrary());
  // A server that stops now ends the script after the library.
  if (request.server.stopping()) return;
  ParamRegistry* tree = request.server.model().Params();
  if (tree == nullptr) {
    // Even without a tree the library's block is closed, so the script still parses and leaves
    // WIDGET empty.
    c.SendText(kClosing);
    return;
  }
  SendEntries(c, *tree, client);
}

void OldObjectsScript::SendEntries(WebConnection& connection, ParamRegistry& tree, int32_t client) {
  const auto& nodes = tree.nodes();
  const size_t count = nodes.size();
  // Drops anything an earlier run left in the buffer.
  length_ = 0;
  script_[0] = '\0';
  for (size_t i = 0; i < count; ++i) {
    Param& param = *nodes[i];
    if (param.id() < 0 || param.kind() == kKindCopy) continue;
    WriteEntry(param, client);
    // Must follow WriteEntry: the help line assigns to a member of WIDGET[id], which fails in the
    // browser if no call has created that record.
    WriteHelpLine(param.id());
    // Checked between parameters, so each one starts with at least 32,767 characters free: at
    // exactly 32,768 nothing is sent yet, and 65,535 less 32,768 remain.
    if (length_ > kSendAbove) Flush(connection);
  }
  Flush(connection);
  connection.SendText(kClosing);
}

void OldObjectsScript::Flush(WebConnection& connection) {
  if (length_ > 0) connection.Send(script_.get(), length_);
  length_ = 0;
  script_[0] = '\0';
}

void OldObjectsScript::Append(const char* text) {
  // length_ never exceeds 65,535, which keeps this unsigned subtraction from wrapping. Text beyond
  // the room is cut without notice; at length 65,530 only 5 more characters are taken.
  const size_t room = kScriptBufferSize - 1 - length_;
  const size_t n = std::min(std::strlen(text), room);
  std::memcpy(script_.get() + length_, text, n);
  length_ += n;
  script_[length_] = '\0';
}

void OldObjectsScript::Line(const char* format, ...) {
  std::va_list args;
  // Output longer than 32,999 characters is cut. No argument may point into line_, since
  // formatting would overwrite it while reading; escaped texts are therefore passed from text_.
  va_start(args, format);
  std::vsnprintf(line_.get(), kLineSize, format, args);
  va_end(args);
  Append(line_.get());
}

void OldObjectsScript::WriteHelpLine(int32_t id) {
  const char* text = help_.PublishedText(id);
  if (text == nullptr) return;
  Line("WIDGET[%d].help = \"", id);
  // The help text goes straight into the script buffer, so the line buffer's limit does not apply
  // to it, and length_ has to take over the returned length before the closing quote is appended.
  length_ = AppendHelpText(script_.get(), length_, kScriptBufferSize, text);
  Append("\";\n");
}

void OldObjectsScript::WriteEntry(Param& param, int32_t client) {
  const int32_t id = param.id();
  const int32_t kind = param.kind();

  // id, in effect (a button: and pressable by the client), shown to the client.
  const bool enabled = param.active() && (kind != kKindButton || param.IsWritableBy(client));
  // Every call but AddLink begins with this piece, for example "524,T,T".
  char head[64];
  std::snprintf(head, sizeof head, "%d,%s,%s", id, Letter(enabled), Letter(param.IsShownTo(client)));
  const char* E = Letter(param.IsWritableBy(client));

  // Both start as a quoted empty string, so a parameter without a label still fills its argument
  // places and the call stays valid script.
  char L[4 + kEscapedLabelPart] = "\"\"";
  char V[4 + kEscapedLabelPart] = "\"\"";
  const char* label = param.GetLabelText(client, 0);
  if (label != nullptr && *label != '\0') {
    char caption[kLabelPart + 1];
    char value[kLabelPart + 1];
    SplitLabel(label, caption, kLabelPart, value, kLabelPart, false);
    QuotedPart(caption, L, sizeof L);
    // The value part of a text parameter's label is left out, so even the fallback entry at the
    // end of this method cannot carry it.
    if (kind != kKindString) QuotedPart(value, V, sizeof V);
  }

  if (!param.IsVisibleTo(client) && kind != kKindSubLevel && kind != kKindHr) {
    // What the client may not see, its script does not carry: with
    // protection on, a client that has not logged in learns no value (the
    // white list, the accounts, who is logged in where), and no client
    // another's log-in fields. Pages and headings keep their entries (their
    // captions are all they hold): the page watches them to follow its
    // client's rights.
    return Line("AddWidget(%s,%s,\"\",false,false); // Not shown to this client\n", head, L);
  }
  // The kind number alone does not decide the entry. Where a case needs a class and the cast gives
  // null, it breaks out of the switch and the parameter gets the bare entry at the end.
  auto* slider = dynamic_cast<ParamSlider*>(&param);
  auto* field = dynamic_cast<ParamTextfield*>(&param);
  switch (kind) {
    case kKindBool:
      if (auto* b = dynamic_cast<PBool*>(&param)) {
        // The style becomes switch_type in the library: 0 a check box, 1 a switch, 2 a status.
        return Line("AddBool(%s,%s,%s,%s,%d,%d,%d);\n", head, L, V, E, b->IsOn() ? 1 : 0, b->style(),
                    b->showInverted() ? 1 : 0);
      }
      break;
    case 3: case 4: case 5: case 6: case 7:
      if (slider != nullptr && field != nullptr) {
        int32_t s1 = 1;
        int32_t s2 = 1;
        int32_t s3 = 10;
        // Kinds 5 and 7 keep the steps 1, 1 and 10; the others here let GetSteps replace them.
        if (kind == 3 || kind == 4 || kind == 6) slider->GetSteps(s1, s2, s3);
        return Line("AddSlider(%s,%s,%s,%s,\"%s\",%f,%f,%.1f,%d,%d,%d);\n", head, L, V, E,
                    field->GetClientText(client), static_cast<double>(Limited(slider->GetPosition(5))),
                    static_cast<double>(Limited(slider->GetPosition(2))), static_cast<double>(slider->GetRange()), s1,
                    s2, s3);
      }
      break;
    case kKindInt:
      if (slider != nullptr && field != nullptr) {
        const float range = slider->GetRange();
        Line("AddSlider(%s,%s,%s,%s,\"%s\",", head, L, V, E, field->GetClientText(client));
        // One call is built from three appends. A range of 0, or NaN, takes the other branch, and
        // the call then ends in "undefined,undefined,0.0,1,1,1);" for a range of 0.
        if (range > 0.0f) {
          Line("%f,%f", static_cast<double>(slider->GetPosition(5)), static_cast<double>(slider->GetPosition(2)));
        } else {
          Append("undefined,undefined");
        }
        return Line(",%.1f,1,1,1);\n", static_cast<double>(range));
      }
      break;
    case kKindHex:
      if (auto* h = dynamic_cast<PInt*>(&param)) {
        // The value travels as a quoted string without a prefix: 255 is written as "ff".
        return Line("AddHex(%s,%s,%s,%s,\"%llx\",%d);\n", head, L, V, E,
                    static_cast<unsigned long long>(h->GetCurrentValue()), h->digits());
      }
      break;
    case kKindDec:
      if (auto* d = dynamic_cast<PInt*>(&param)) {
        return Line("AddDec(%s,%s,%s,%s,\"%lld\",%d);\n", head, L, V, E, static_cast<long long>(d->GetCurrentValue()),
                    d->digits());
      }
      break;
    case 12: case 13: case 14:
      if (auto* e = dynamic_cast<PEnum*>(&param)) {
        // Kind 14 passes 1 and becomes ENUMACTION2 in the library; kinds 12 and 13 become ENUM.
        return Line("AddEnum(%s,%s,%s,%d,%d);\n", head, L, V, e->GetValue(5), kind == 14 ? 1 : 0);
      }
      break;
    case kKindSubLevel:
    case kKindHr:
      return Line("AddHeader(%s,%s,%s);\n", head, L, V);
    case kKindString:
      if (auto* s = dynamic_cast<PString*>(&param)) {
        // A masked text (password, stream key) never leaves the server.
        const bool masked = s->IsPassword();
        // text_ may still hold an earlier parameter's text, so it is emptied first; a masked text
        // then goes out as "".
        text_[0] = '\0';
        if (!masked) EscapeScriptString(s->GetValue(5), text_.get(), kEscapedText);
        const int32_t partner = s->GetHashWithId();
        // A password the browser may keep is the current one of a log-in,
        // which it sends sealed.
        if (masked && partner >= 0 && !s->DontStorePassword()) {
          return Line("AddString(%s,%s,%s,%s,%d,\"%s\",%d,1);\n", head, L, E, Letter(masked), partner, text_.get(),
                      s->maxLength());
        }
        // A negative partner is written as 0, which the library takes as no partner. The omitted
        // last argument leaves sealed false.
        return Line("AddString(%s,%s,%s,%s,%d,\"%s\",%d);\n", head, L, E, Letter(masked), partner < 0 ? 0 : partner,
                    text_.get(), s->maxLength());
      }
      break;
    case 17: return Line("AddPEQ(%s,%s,%s,%d,%d);\n", head, L, V, kMaxSizeXPeq, 0);
    case kKindMeter: {
      // The meter's scale is drawn by the page; only its colour is the meter's.
      const auto* m = dynamic_cast<PLevelMeter*>(&param);
      return Line("AddDisplayOne(%s,%s,%s,%d,%d,%d,%d,%d,%d);\n", head, L, V, m != nullptr ? m->colour() : 0, 0, 0, 0,
                  0, 0);
    }
    case 19: return Line("AddDisplayTwo(%s,%s,%s,%d,%d,%d,%d,%d,%d);\n", head, L, V, 0, 0, 0, 0, 0, 0);
    // This adder takes no label arguments, so L and V are left out.
    case 20: return Line("AddDisplayDbs(%s,%d,%d,%d,%d);\n", head, 0, 0, 0, 0);
    case kKindWave: return Line("AddWave(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXWave);
    case 22: return Line("AddDcWave(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXWave);
    case kKindMpx: return Line("AddMpx(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXMpx);
    case 26: return Line("AddMbBands(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXMbBands);
    case kKindButton: return Line("AddButton(%s,%s,%s);\n", head, L, V);
    case 45: return Line("AddRf(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXRf);
    case kKindDisplayText:
      if (auto* t = dynamic_cast<PDisplayText*>(&param)) {
        EscapeScriptString(t->GetValue(5), text_.get(), kEscapedText);
        return Line("AddDisplayText(%s,%s,%s,%s,%s,\"%s\",%d);\n", head, L, V, E, "F", text_.get(), t->maxLength());
      }
      break;
    case 48: return Line("AddSpectrum(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXSpectrum);
    case kKindErrorList: return Line("AddKoekError(%s,%s,%s,%d);\n", head, L, V, kMaxKoekErrors);
    case kKindReceiver: return Line("AddTrvxReceiver(%s,%s,%s,%d);\n", head, L, V, kMaxSizeXReceiver);
    case 52:
      // A link is always enabled and shown; no parameter class of this
      // program carries a link target.
      return Line("AddLink(%d,T,T,%s,%s,\"%s\",%s);\n", id, L, V, "", "false");
    case kKindListManager:
      if (auto* m = dynamic_cast<PInt*>(&param)) {
        // The casts make the arguments match %d, which a variadic call does not do by itself.
        return Line("AddListManager(%s,%s,%s,%d,%d,%d);\n", head, L, V, static_cast<int32_t>(m->GetCurrentValue()),
                    static_cast<int32_t>(m->minValue()), static_cast<int32_t>(m->maxValue()));
      }
      break;
    default: break;
  }
  // Reached by kinds without a case and by failed casts. It still creates a record, which the help
  // line that follows depends on.
  Line("AddWidget(%s,%s,%s,false,false); // No info available\n", head, L, V);
}

}  // namespace web
