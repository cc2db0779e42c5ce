#pragma once
// "/objects.js", the script the newer interface's loader fetches before the
// application: the session, the widget type and scale type constants, two
// empty objects, the display size constants and one "T[id]=type;" entry per
// addressable parameter:
//
//     HTTP/1.0 200 OK / application/javascript; charset=ISO-8859-1
//     let WEBSOCKETS_SUPPORTED = true ;
//
//     let GUI_INDEX = "<session>";
//     const WIDGETTYPE = {...};
//     const SCALETYPE = {...};
//     let WIDGETS = {};
//     let T = {};
//     const MAX_SIZE_X_WAVE =         2048;
//     ... seven more constant lines ...
//     T[524]=13;T[525]=7;...
//
// Every node of the tree's build order with an id of 0 or more that is not a
// placeholder (kind 43) gets an entry, whatever the client may see: the
// application learns visibility from the update replies. Nothing but
// GUI_INDEX depends on the client.
//
// The session rule is the server's (ResolveScriptSession): 0 opens a
// session, -1 is the remote-control client, an id that is not live gets the
// 409 "Session is no longer active" reply alone. A server that stops while
// the fixed part goes out ends the script after "let T = {};".
//
// The constants and entries collect in a buffer that goes out whenever it
// holds more than 32,768 characters, then once more at the end; a line feed
// closes the script. Runs under the server's request mutex, which guards the
// buffer.
#include <cstddef>
#include <cstdint>
#include <memory>

class ParamRegistry;

namespace web {

struct WebPlugins;
struct WebRequest;
class WebConnection;

class ObjectsScript {
 public:
  static constexpr size_t kBufferSize = 65536;  // holds at most 65,535 characters
  static constexpr size_t kSendAbove = 32768;

  ObjectsScript() : buffer_(new char[kBufferSize]()) {}
  ObjectsScript(const ObjectsScript&) = delete;
  ObjectsScript& operator=(const ObjectsScript&) = delete;

  // The "/objects.js" route.
  void Send(WebRequest& request, int32_t session);

  // The constant lines and the entries of the tree, then the closing line
  // feed (the part after "let T = {};").
  void SendTable(WebConnection& connection, const ParamRegistry* tree);

 private:
  void Append(const char* text, size_t length);
  void Flush(WebConnection& connection);

  std::unique_ptr<char[]> buffer_;
  size_t length_ = 0;
};

// Installs the "/objects.js" route.
void InstallModernInterface(WebPlugins& plugins);

}  // namespace web
