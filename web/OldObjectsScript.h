#pragma once
// "/old_objects.js", the widget script of the classic interface's settings
// page: the session, the widget type and scale type constants, the widget
// library (one constant text) and then, for the page's client, one call per
// parameter of the tree that creates the parameter's widget record, followed
// by its published help text:
//
//     HTTP/1.0 200 OK / application/javascript; charset=UTF-8 (the texts' own)
//     var WEBSOCKETS_SUPPORTED = true ;
//     var GUI_INDEX = "<session>";
//     const WIDGETTYPE = {...};  const SCALETYPE = {...};
//     <library, ending in "{", "var T=true;", "var F=false;">
//     AddBool(524,T,T,"Enable web interface","YES",T,1,1,0);
//     WIDGET[524].help = "...";
//     ...
//     }
//
// Each call starts with the id, whether the parameter is in effect (a button
// only when the client may also press it) and whether the client is shown
// it; labels are split at their first bar into caption and value text.
// Texts are escaped for the script string; a masked text is never written,
// and a parameter the client may not see (by its rights, or another
// client's own) gets a bare entry with its caption alone, unless it is a
// page or heading element.
// The session rule is the server's (ResolveScriptSession): 0 opens a
// session, -1 is the remote-control client, an unknown id gets 409.
//
// The calls collect in a buffer of 65,535 characters that goes out whenever
// it holds more than 32,768 after a parameter, so the script is streamed.
// Runs under the server's request mutex; the buffers are the writer's own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HelpTextTable;
class Param;
class ParamRegistry;

namespace web {

struct WebRequest;
class WebConnection;

// The widget library, built once on first use.
const std::string& OldObjectsLibrary();

class OldObjectsScript {
 public:
  static constexpr size_t kScriptBufferSize = 65536;
  static constexpr size_t kSendAbove = 32768;
  static constexpr size_t kLineSize = 33000;
  static constexpr size_t kLabelPart = 100;
  static constexpr size_t kEscapedLabelPart = 200;
  static constexpr size_t kEscapedText = 16384;

  explicit OldObjectsScript(const HelpTextTable& help);
  OldObjectsScript(const OldObjectsScript&) = delete;
  OldObjectsScript& operator=(const OldObjectsScript&) = delete;

  // The "/old_objects.js" route.
  void Send(WebRequest& request, int32_t session);

  // The parameter calls and help lines for a client, then the closing line,
  // sent on the connection (the part after the library).
  void SendEntries(WebConnection& connection, ParamRegistry& tree, int32_t client);

 private:
  void WriteEntry(Param& param, int32_t client);
  void WriteHelpLine(int32_t id);
  // Formats one line into the line buffer and appends it.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Append(const char* text);
  void Flush(WebConnection& connection);

  const HelpTextTable& help_;
  std::unique_ptr<char[]> script_;
  size_t length_ = 0;
  std::unique_ptr<char[]> line_;
  std::unique_ptr<char[]> text_;
};

}  // namespace web
