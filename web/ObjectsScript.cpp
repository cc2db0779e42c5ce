/*
 * Sends the fixed declarations straight to the connection, then gathers the constants and the
 * parameter table in a member buffer that goes out in large pieces. Send settles the session first
 * and hands over to SendTable, which fills the buffer through Append and empties it through Flush.
 * One object serves every request, so the buffer is shared and requests must not overlap.
 */
#include "web/ObjectsScript.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "params/ParamRegistry.h"
#include "web/HttpServer.h"
#include "web/Replies.h"
#include "web/ScriptTypes.h"

namespace web {

namespace {

struct Constant {
  const char* name;
  int32_t value;
};

// Each name is padded so that every number starts at the 33rd character.
constexpr Constant kConstants[] = {
    {"MAX_SIZE_X_WAVE", kMaxSizeXWave},     {"MAX_SIZE_X_TRVXRECEIVER", kMaxSizeXReceiver},
    {"MAX_SIZE_X_MBBANDS", kMaxSizeXMbBands}, {"MAX_SIZE_X_PEQ", kMaxSizeXPeq},
    {"MAX_SIZE_X_RF", kMaxSizeXRf},         {"MAX_SIZE_X_SPECTRUM", kMaxSizeXSpectrum},
    {"MAX_SIZE_X_MPX", kMaxSizeXMpx},       {"MAX_KOEK_ERRORS", kMaxKoekErrors},
};

}  // namespace

void ObjectsScript::Send(WebRequest& request, int32_t session) {
  int32_t client = -1;
  // Comes before the OK head, because a refused session has its own reply and nothing may follow
  // it.
  if (!request.server.ResolveScriptSession(request, session, client)) return;
  WebConnection& c = request.connection;
  c.SendOkHead(kTypeScriptLatin1, true);
  c.SendText("let WEBSOCKETS_SUPPORTED = true ;\n\n");
  c.SendText(fmt::format("let GUI_INDEX = \"{}\";\n", session));
  c.SendText(WidgetTypeDeclaration());
  c.SendText(ScaleTypeDeclaration());
  c.SendText("let WIDGETS = {};\n");
  c.SendText("let T = {};\n");
  if (request.server.stopping()) return;
  SendTable(c, request.server.model().Params());
}

void ObjectsScript::SendTable(WebConnection& connection, const ParamRegistry* tree) {
  length_ = 0;
  for (const Constant& k : kConstants) {
    char line[48];
    // "const " takes 6 characters and the padded name 26, which puts the number at the 33rd.
    const auto r = fmt::format_to_n(line, sizeof line, "const {:<26}{};\n", fmt::format("{} =", k.name), k.value);
    Append(line, std::min(r.size, sizeof line));
  }
  if (tree != nullptr) {
    const auto& nodes = tree->nodes();
    const size_t count = nodes.size();
    // Stops at the count taken at the start if the list grows, and at the present size if it
    // shrinks.
    for (size_t i = 0; i < count && i < nodes.size(); ++i) {
      const Param& param = *nodes[i];
      if (param.id() < 0 || param.kind() == kKindCopy) continue;
      char entry[32];
      const auto r = fmt::format_to_n(entry, sizeof entry, "T[{}]={};", param.id(), param.GetWidgetType());
      Append(entry, std::min(r.size, sizeof entry));
      // An entry adds at most 32 characters, so the buffer stays far below its limit and Append
      // cuts nothing.
      if (length_ > kSendAbove) Flush(connection);
    }
  }
  Flush(connection);
  connection.SendText("\n");
}

void ObjectsScript::Append(const char* text, size_t length) {
  // Text beyond the room left is cut; one byte is kept for the closing NUL.
  const size_t n = std::min(length, kBufferSize - 1 - length_);
  std::memcpy(buffer_.get() + length_, text, n);
  length_ += n;
  buffer_[length_] = '\0';
}

void ObjectsScript::Flush(WebConnection& connection) {
  if (length_ > 0) connection.Send(buffer_.get(), length_);
  length_ = 0;
  buffer_[0] = '\0';
}

void InstallModernInterface(WebPlugins& plugins) {
  auto script = std::make_shared<ObjectsScript>();
  // The captured pointer keeps the script alive as long as the route, and copies of the route
  // share its buffer.
  plugins.objectsJs = [script](WebRequest& request, int session) { script->Send(request, session); };
}

}  // namespace web
