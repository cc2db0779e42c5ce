#pragma once
// The classic interface's generated pages, as routes of the web server:
//
//     web::WebPlugins plugins;
//     web::InstallClassicInterface(plugins);  // "/tw", "/left/", "/right/", "/old_objects.js"
//
// - "/tw": the frameset. Every load opens a web session whose id the frames'
//   addresses carry: the menu "left/?<id>", a one-pixel separator
//   "/html/Varkel/white.html" and the content frame "empty/?<id>".
// - "/left/<page>?<id>": the menu of the page tree, opened out along the
//   path from the top page to the selected page within 32 lines; a click on
//   an entry loads "../right/<page>,<frame width>?<id>" into the content
//   frame and the menu again with that page selected.
// - "/right/<page>,<width>?<id>": the settings page of one page of the tree:
//   its style sheet and widget script sized from the frame width, then one
//   script element per setting that writes the setting's box (BoxIn, the
//   widget, BoxOut); headings open foldable sections, line breaks start
//   columns. Without an id the page opens a session; an id that is no longer
//   live (and -1) gets the 409 "Session is no longer active" reply.
// - "/old_objects.js?<id>": OldObjectsScript.
//
// The selected page is the server's, shared by every browser. The pages are
// written for the session's client: what it may see, and its texts. Texts
// the page places inside its scripts are escaped (EscapeMarkupText); a masked
// text field shows nothing.
//
// Everything runs under the server's request mutex, which guards the
// per-document state (column width, open blocks) and the output buffer.
#include <cstdint>
#include <memory>

#include "tables/HelpTextTable.h"
#include "web/ClassicMenu.h"
#include "web/OldObjectsScript.h"

namespace web {

struct WebPlugins;
struct WebRequest;
class WebConnection;
class HttpServer;

// Gathers a page's pieces and sends them in large blocks; the bytes on the
// connection are those of the pieces in order.
class PageOutput {
 public:
  PageOutput(WebConnection& connection, char* buffer, size_t size)
      : connection_(connection), buffer_(buffer), size_(size) {}
  ~PageOutput() { Flush(); }
  PageOutput(const PageOutput&) = delete;
  PageOutput& operator=(const PageOutput&) = delete;

  void Text(const char* text);
  void Text(const char* text, size_t length);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Flush();

 private:
  WebConnection& connection_;
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};

class ClassicPages {
 public:
  static constexpr int32_t kDefaultColumnWidth = 224;
  static constexpr int32_t kMaxColumnWidth = 400;
  static constexpr int32_t kBoxHeight = 80;
  static constexpr int32_t kBoxGap = 2;
  static constexpr size_t kOutputSize = 65536;

  ClassicPages();
  ClassicPages(const ClassicPages&) = delete;
  ClassicPages& operator=(const ClassicPages&) = delete;

  void Frameset(WebRequest& request, int32_t session);
  void MenuPage(WebRequest& request, int32_t session);
  void SettingsOverview(WebRequest& request, int32_t width, int32_t session);
  void OldObjectsJs(WebRequest& request, int32_t session) { script_.Send(request, session); }

  // The column width the last settings page used.
  int32_t columnWidth() const { return columnWidth_; }

 private:
  struct Page;
  void MenuTree(PageOutput& out, HttpServer& server, const ParamRegistry& tree, const MenuPath& path, int32_t depth,
                int32_t session, uint32_t peer);
  void MenuItem(PageOutput& out, HttpServer& server, Param& page, int32_t session, uint32_t peer);
  void Walk(PageOutput& out, Page& page, bool emit);
  void StyleSheet(PageOutput& out);
  void WidgetScript(PageOutput& out, int32_t widthProcent, int32_t widthPixels, int32_t session);
  void WidgetHtml(PageOutput& out, HttpServer& server, Param& param, const Param& layout, int32_t session,
                  uint32_t peer);
  void CloseSection(PageOutput& out);
  void CloseColumn(PageOutput& out);

  HelpTextTable help_;
  OldObjectsScript script_;
  std::unique_ptr<char[]> output_;
  std::unique_ptr<char[]> widget_;  // a widget's call and its option lists
  std::unique_ptr<char[]> box_;
  int32_t columnWidth_ = 0;
  bool columnOpen_ = false;
  bool sectionOpen_ = false;
  bool filterOpen_ = false;
};

// Installs the frameset, menu, settings page and widget script routes.
void InstallClassicInterface(WebPlugins& plugins);

}  // namespace web
