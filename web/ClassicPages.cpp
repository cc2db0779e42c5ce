#include "web/ClassicPages.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "params/ParamRegistry.h"
#include "params/ParamSlider.h"
#include "web/ClassicPageScript.h"
#include "web/HttpServer.h"
#include "web/Replies.h"
#include "web/ScriptEscape.h"

namespace web {

namespace {

constexpr size_t kWidgetSize = 32768;  // one widget call (an option list included)
constexpr size_t kBoxSize = 8192;
constexpr size_t kCaptionLimit = 31;
constexpr size_t kValueTextLimit = 32;
constexpr size_t kMenuLabelSize = 128;

// Option lists of these ids are the preset and file actions of other
// products' pages; their lists are not shown on a settings page.
constexpr int32_t kSkippedLists[] = {10371, 10372, 10373, 10375, 10376};

constexpr char kRule[] = "<!-- -------------------------------------------------------- -->\n";
constexpr char kEmptyRule[] = "<!--                                                          -->\n";

// The client of a page element's session: -1 is the remote-control client,
// any other id must be live and the peer's (-1 when it is not).
int32_t ClientOf(HttpServer& server, int32_t session, uint32_t peer) {
  return session == -1 ? 29 : server.FindSession(session, peer);
}

__attribute__((format(printf, 3, 4))) void Fill(char* out, size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

}  // namespace

// ---- output ------------------------------------------------------------------

void PageOutput::Text(const char* text) { Text(text, std::strlen(text)); }

void PageOutput::Text(const char* text, size_t length) {
  while (length > 0) {
    if (length_ == size_) Flush();
    const size_t n = std::min(length, size_ - length_);
    std::memcpy(buffer_ + length_, text, n);
    length_ += n;
    text += n;
    length -= n;
  }
}

void PageOutput::Format(const char* format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) Text(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

void PageOutput::Flush() {
  if (length_ > 0) connection_.Send(buffer_, length_);
  length_ = 0;
}

// ---- the pages -----------------------------------------------------------------

ClassicPages::ClassicPages()
    : script_(help_),
      output_(new char[kOutputSize]),
      widget_(new char[kWidgetSize + 1]),
      box_(new char[kBoxSize + 1]) {}

void ClassicPages::Frameset(WebRequest& request, int32_t session) {
  PageOutput out(request.connection, output_.get(), kOutputSize);
  out.Text("<html>\n");
  out.Text("<head>\n");
  out.Text("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
           "user-scalable=no\" />\n");
  out.Text("<title>Travox web interface</title>\n");
  out.Text("<script type=\"text/javascript\">");
  out.Text("var top_gui_index = -1;");
  out.Text("var right_gui_index = -1;");
  out.Text("</script>");
  out.Text("</head>\n");
  out.Text("<FRAMESET ID=\"LeftSet\" cols=\"128,1,*\" border=\"0\" framespacing=\"0\">\n");
  out.Format("  <FRAME src=\"left/?%d\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"left\" "
             "scrolling=\"no\" noresize>\n",
             session);
  out.Text("  <FRAME src=\"/html/Varkel/white.html\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" "
           "name=\"white\" scrolling=\"no\" noresize>\n");
  out.Format("    <FRAME src=\"empty/?%d\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"right\" "
             "scrolling=\"auto\" noresize>\n",
             session);
  out.Text("</FRAMESET>\n");
  out.Text("<NOFRAMES><body>Please use a browser with frames support.</body></NOFRAMES>\n");
  out.Text("</html>\n");
}

// ---- menu ------------------------------------------------------------------------

void ClassicPages::MenuPage(WebRequest& request, int32_t session) {
  HttpServer& server = request.server;
  ParamRegistry* tree = server.model().Params();
  if (tree == nullptr) return;
  PageOutput out(request.connection, output_.get(), kOutputSize);
  out.Text("<html>\n");
  out.Text("<head>\n");
  out.Text("<title>Travox web interface - index</title>\n");
  out.Text("<style type=\"text/css\">\n");
  out.Text("a { text-decoration:none; }\n");
  out.Text("</style>\n");
  out.Text("</head>\n");
  out.Text("<body style=\"font-size:10pt; white-space:nowrap; color:#FFFFFF; background-color:#102030; \">\n");
  const int32_t selected = server.currentPageId();
  const MenuPath path = GetMenuPath(*tree, selected);
  if (selected != 0 && path.count >= 1 && path.entries[path.count - 1]->id() == kMenuRootId) {
    MenuTree(out, server, *tree, path, path.count - 1, session, request.peer());
  } else if (Param* root = tree->GetParam(kMenuRootId)) {
    MenuItem(out, server, *root, session, request.peer());
  }
  out.Text("<font size=1><br/></font>\n");
  out.Text("</body>\n");
  out.Text("</html>\n");
}

void ClassicPages::MenuTree(PageOutput& out, HttpServer& server, const ParamRegistry& tree, const MenuPath& path,
                            int32_t depth, int32_t session, uint32_t peer) {
  const int32_t client = ClientOf(server, session, peer);
  if (client < 0) return;
  Param& page = *path.entries[depth];
  if (!IsListedFor(page, client)) return;
  MenuItem(out, server, page, session, peer);
  if (path.expand[depth] == 0) {
    if (depth > path.start) MenuTree(out, server, tree, path, depth - 1, session, peer);
    return;
  }
  const Param* registered = tree.GetParam(page.id());
  if (registered == nullptr) return;
  ForEachSubPage(tree, *registered, [&](Param&, Param& sub) {
    if (!IsListedFor(sub, client)) return;
    if (depth > path.start && &sub == path.entries[depth - 1]) {
      MenuTree(out, server, tree, path, depth - 1, session, peer);
    } else {
      MenuItem(out, server, sub, session, peer);
    }
  });
}

void ClassicPages::MenuItem(PageOutput& out, HttpServer& server, Param& page, int32_t session, uint32_t peer) {
  const int32_t client = ClientOf(server, session, peer);
  if (client < 0) return;
  const int32_t id = page.id();
  const bool selected = id == server.currentPageId();
  out.Text(selected ? "<div style=\"background-image: url(/image/web__subselection_headerselected.png); width:100%; "
                      "height:21px; left:4px; top:3px;\">"
                    : "<div style=\"background-image: url(/image/web__subselection_headernotselected.png); "
                      "width:100%; height:21px; left:4px; top:3px;\">");
  out.Text("<a href=\"../left/");
  out.Format("%d", id);
  out.Format("?%d", session);
  out.Text("\" onClick=\"parent.right.location='../right/");
  out.Format("%d", id);
  out.Text(",'+parent.right.innerWidth+");
  out.Format("'?%d'", session);
  out.Text("\"><font color=#");
  out.Text(selected ? "000000>" : "FFFFFF>");
  for (int32_t level = PageLevel(&page); level > 0; --level) out.Text("&nbsp;&nbsp;&nbsp;");
  const char* label = page.GetLabelText(client, 0);
  char escaped[kMenuLabelSize];
  EscapeMarkupText(label != nullptr ? label : "", escaped, sizeof escaped);
  out.Text(escaped);
  out.Text("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
           "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
           "&nbsp;&nbsp;&nbsp;&nbsp;");
  out.Text("</font></a>");
  out.Text("</div>\n");
}

// ---- settings page ---------------------------------------------------------------

struct ClassicPages::Page {
  HttpServer& server;
  ParamRegistry& tree;
  int32_t session;
  uint32_t peer;  // the address the session belongs to
  int32_t client;
  size_t first;  // the build position after the page element
  int32_t level;
  int32_t columnTotal = 0;
  bool stopped = false;
};

void ClassicPages::SettingsOverview(WebRequest& request, int32_t width, int32_t session) {
  HttpServer& server = request.server;
  WebConnection& c = request.connection;
  const uint32_t peer = request.peer();
  if (session == 0) {
    session = server.OpenSession(request);
    if (session == 0) return;
  }
  // A free slot holds -1, so -1 is refused before the look-up.
  const int32_t client = session == -1 ? -1 : server.FindSession(session, peer);
  if (client < 0) {
    c.SendText(kSessionGone);
    return;
  }
  // The page's texts are the program's, in UTF-8.
  c.SendOkHead(kTypeHtml, false);
  ParamRegistry* tree = server.model().Params();
  if (tree == nullptr || server.stopping()) return;
  columnOpen_ = sectionOpen_ = filterOpen_ = false;

  Page page{server, *tree, session, peer, client, 0, 0};
  const int32_t selected = server.currentPageId();
  Param* pageNode = tree->GetParam(selected);
  const int32_t position = pageNode != nullptr ? PositionOfNode(*tree, *pageNode) : -1;
  const bool hasPage = PageLevel(pageNode) >= 0 && position >= 0;
  if (hasPage) {
    page.first = static_cast<size_t>(position) + 1;
    page.level = PageLevel(pageNode);
  }

  PageOutput out(c, output_.get(), kOutputSize);
  out.Text("<div class=\"filter-container\">");
  out.Text("<div class=\"filter-content\">");
  filterOpen_ = true;
  if (hasPage) {
    Walk(out, page, false);
    if (page.stopped) return;
  }
  const int32_t total = page.columnTotal;
  int32_t columnWidth = kDefaultColumnWidth;
  if (width > 0) columnWidth = std::min((width - 9 * total - total) / std::max(total, 1), kMaxColumnWidth);
  columnWidth_ = columnWidth;

  out.Text("<HTML>\n");
  out.Text("<HEAD>\n");
  out.Text("<TITLE>Travox settings overview</TITLE>\n");
  StyleSheet(out);
  WidgetScript(out, total, total, session);
  out.Text("</HEAD>\n");
  out.Text("<BODY bgcolor=#102030 ontouchmove=\"if (block_slide) {event.preventDefault(); return false;}\" "
           "onmouseup=\"mouse_up_old();\" onresize=\"slider_place_all();\" oncontextmenu=\"return false;\">\n");
  out.Text("<img border=1 src=\"/image/web__s.gif\" width=776 height=1><BR> <!-- demand minimum width 7x54*2 + 20 "
           "-->\n");
  out.Text("\n");
  out.Text(kRule);
  out.Text(kEmptyRule);
  out.Text("<!--                    Generated code                        -->\n");
  out.Text(kEmptyRule);
  out.Text(kRule);
  if (server.stopping()) return;
  if (hasPage) {
    Walk(out, page, true);
    if (page.stopped) return;
  }
  CloseSection(out);
  CloseColumn(out);
  if (filterOpen_) {
    filterOpen_ = false;
    out.Text("</div></div>\n");
  }
  out.Text("</BODY>\n");
  out.Text("</HTML>\n");
}

// The page's stretch of the build order: measured (emit false: the column
// total) or written.
void ClassicPages::Walk(PageOutput& out, Page& page, bool emit) {
  const auto& nodes = page.tree.nodes();
  bool deeper = false;
  bool columnPending = true;
  int32_t lineMost = 0;
  for (size_t i = page.first; i < nodes.size(); ++i) {
    if (page.server.stopping()) {
      page.stopped = true;
      return;
    }
    Param* element = nodes[i].get();
    // The page runs to the next page element of its level or above; the
    // settings of a sub-page belong to the sub-page.
    const int32_t level = PageLevel(element);
    if (level >= 0) {
      if (level <= page.level) break;
      deeper = true;
    }
    if (!IsListedFor(*element, page.client)) continue;
    Param* node = Resolve(page.tree, element);
    if (node == nullptr || deeper) continue;
    const int32_t kind = node->kind();
    if (!emit) {
      if (kind == kKindBr) {
        page.columnTotal += lineMost;
        lineMost = 0;
      } else if (const auto* heading = dynamic_cast<const PHr*>(node)) {
        lineMost = std::max(lineMost, heading->columnCount());
      }
      continue;
    }
    if (const auto* br = dynamic_cast<const PBr*>(node)) {
      if (br->startColumns()) {
        if (!columnPending) {
          CloseSection(out);
          CloseColumn(out);
        }
        out.Format("<div class=\"column-%d-cols\">", br->columnCount());
        columnOpen_ = true;
        columnPending = false;
      } else {
        out.Text(br->jumpToNewLine() ? "<div class=\"br-jumptonewline\"></div>"
                                     : "<div class=\"br-jumptonewline-emptyspace\"></div>");
      }
    } else if (auto* heading = dynamic_cast<PHr*>(node)) {
      if (columnPending) {
        out.Format("<div class=\"column-%d-cols\">", 1);
        columnOpen_ = true;
        columnPending = false;
      }
      CloseSection(out);
      sectionOpen_ = true;
      const int32_t id = heading->id();
      out.Format("<div id=\"hr-closed-%d\" class=\"hr-container-closed\">", id);
      out.Text("<div class=\"hr-top\"></div>");
      WidgetHtml(out, page.server, *heading, *heading, page.session, page.peer);
      out.Text("</div>\n");
      out.Format("<div id=\"hr-open-%d\" class=\"hr-container-open-%d-cols\">", id, heading->columnCount());
      out.Text("<div class=\"hr-top\">");
      out.Format("<div class=\"hr-heading\" onclick=\"clck_openclose(%d);\">&nbsp;", id);
      out.Text("<B>");
      // The heading's label ends in the bar that closes its caption.
      const char* label = heading->GetLabelText(page.client, 0);
      char caption[256];
      EscapeMarkupText(label != nullptr ? label : "", caption, sizeof caption);
      size_t n = std::strlen(caption);
      if (n > 0 && caption[n - 1] == '|') caption[--n] = '\0';
      out.Text(caption, n);
      out.Text("</B>");
      out.Text("</div></div>\n");
      out.Text("<div class=\"filter-subcontainer\"></div>\n");
    } else if ((kind >= 1 && kind <= 14) || (kind >= 16 && kind <= 19) || (kind >= 21 && kind <= 28) ||
               (kind >= 30 && kind <= 32) || kind == 45 || kind == 48 || kind == 50 || kind == 52 || kind == 53) {
      WidgetHtml(out, page.server, *node, *element, page.session, page.peer);
    }
  }
  if (!emit) page.columnTotal += lineMost;
}

void ClassicPages::CloseSection(PageOutput& out) {
  if (!sectionOpen_) return;
  sectionOpen_ = false;
  out.Text("</div>\n");
  out.Text("<div class=\"hr-empty-space-below\"></div>\n");
}

void ClassicPages::CloseColumn(PageOutput& out) {
  if (!columnOpen_) return;
  columnOpen_ = false;
  out.Text("</div>\n");
  out.Text("<div class=\"column-horizontal-separator\">&nbsp;</div>\n");
}

// ---- style sheet and widget script ---------------------------------------------------

void ClassicPages::StyleSheet(PageOutput& out) {
  if (columnWidth_ < 1) columnWidth_ = kDefaultColumnWidth;
  const int32_t W = columnWidth_;
  out.Text(kRule);
  out.Text(kEmptyRule);
  out.Text("<!--        CSS definitions - override to make new skin       -->\n");
  out.Text(kEmptyRule);
  out.Text(kRule);
  out.Text("<style type=\"text/css\">\n");
  out.Text("    body                             { font-family: Arial,Helvetica,sans-serif; }\n");
  out.Text("    table                            { border: 0; table-layout: fixed; }\n");
  out.Text("    td                               { padding:0px; text-align:left; }\n");
  out.Text("    th                               { padding:0px; text-align:left; font-size: 15px; }\n");
  out.Text("    tr                               { vertical-align:top; }\n");
  out.Text("    td.test                          { background-color: #E0E0E0 }\n");
  out.Format("    div.enabled                      { position:relative; width:100%%; height:100%%; color: #FFFFFF; "
             "text-overflow:ellipsis;white-space:nowrap; font-size: %2dpx; }\n",
             11);
  out.Format("    div.disabled                     { position:relative; width:100%%; height:100%%; color: #808080; "
             "text-overflow:ellipsis;white-space:nowrap; font-size: %2dpx; }\n",
             11);
  out.Text("    select.enabled                   { background-color: #FFFFFF; }\n");
  out.Text("    select.disabled                  { background-color: #8090A0; }\n");
  out.Text("    input.enabled                    { background-color: #FFFFFF; }\n");
  out.Text("    input.disabled                   { background-color: #8090A0; }\n");
  out.Text("    div.newline                      { position: relative; clear: left; }\n");
  out.Text("    div.br-jumptonewline-emptyspace  { position: relative; clear: left; height: 8px; }\n");
  out.Text("    div.br-jumptonewline             { position: relative; clear: left; }\n");
  out.Text("    div.column-0-cols                { float: left; }\n");
  for (int n = 1; n <= 8; ++n) {
    out.Format("    div.column-%d-cols                { width:%4dpx; float: left; }\n", n, n * W + 4);
  }
  out.Format("    div.column-horizontal-separator  { float: left; width: %dpx; }\n", 5);
  for (int n = 1; n <= 8; ++n) {
    out.Format("    div.hr-container-open-%d-cols     { position: relative; float:left; width:%4dpx; "
               "background-image: url(/image/web__bg_container.png); }\n",
               n, n * W + 4);
  }
  out.Text("    div.hr-container-closed          { position: relative; float: left; position: absolute; "
           "visibility: hidden; }\n");
  out.Text("    div.hr-top                       { position: relative; clear: left; height: 20px; z-index: 1; }\n");
  out.Text("    div.hr-heading                   { position: absolute; width:100%; height: 19px; top: 2px; "
           "text-align: center; font-size: 11px; font-weight: 2000; color: #000000; background-image: "
           "url(/image/web__bg_containerHeader.png); }\n");
  out.Text("    div.hr-separatorcontainer        { position: relative; clear: left; background-image: "
           "url(/image/web__bg_container.png); }\n");
  out.Text("    div.hr-separatortop              { position: relative; clear: left; height: 0px; }\n");
  out.Format("    div.hr-separatorheading          { position: relative; top: 0px; width:%dpx; height: 13px; "
             "text-align: left; font-size: 11px; font-weight: 500; color: #FFFFFF; z-index: 1; }\n",
             W);
  out.Text("    div.hr-empty-space-below         { position: relative; width: 100%; height: 10px; float: left; }\n");
  out.Format("    div.filter-subcontainer          { position: absolute; width:100%%; height: 100%%; z-index: 0; "
             "left: -%dpx; top: 5px; }\n",
             2);
  out.Text("    div.filter-container             { position: relative; float: left; background-image: url(");
  out.Text("/image/");
  out.Text("web__bg_small.png); padding-left: 3px; width: 100%; }\n");
  out.Text("    div.filter-content               { position: relative; float: left; top: 3px; }\n");
  out.Format("    div.box                          { position: relative; left: 5px; top: 0px; width:%3dpx; "
             "height:%3dpx; float: left; }\n",
             W - kBoxGap, kBoxHeight);
  out.Text("    div.box-background               { position: absolute; top: 0px; width: 100%; height: 100%; }\n");
  out.Text("    img.box-background-image         { width: 100%; height: 100%; z-index:-10; }\n");
  const auto textRule = [&](const char* selector, int top, const char* width, const char* align, const char* tail) {
    out.Format("    %-33s{ position: absolute; left: 5%%; top:%3dpx; width: %s; overflow:hidden; text-align: %s;%s }\n",
               selector, top, width, align, tail);
  };
  textRule("div.box-text", 3, "90%", "center", "");
  textRule("div.box-text-left", 0, "90%", "left", "");
  textRule("div.box-text-checkbox", 11, "78%", "center", " z-index:30;");
  textRule("div.box-text-button", 11, "90%", "center", " z-index:30;");
  out.Text("    div.content                      { position: absolute; top: 0px; width: 100%; height: 100%; }\n");
  out.Text("    div.content-checkbox             { }\n");
  out.Text("    img.content-checkbox-gui         { z-index:-20; }\n");
  out.Text("    img.content-button-gui           { z-index:-20; }\n");
  out.Format("    div.content-slider               { position: absolute; left: 0px; top:%3dpx; width: 100%%; "
             "height: 100%%; }\n",
             3);
  out.Text("    div.content-slider-gui           { position: absolute; left: 5%; top: 0px; width: 90%; }\n");
  out.Format("    img.content-slider-gui-back      { position: absolute; top:%3dpx; width: 100%%; height:%3dpx; "
             "z-index:2; }\n",
             2, 28);
  out.Format("    img.content-slider-gui-bar       { position: absolute; top:%3dpx; height:%3dpx; z-index:3; }\n", 2,
             28);
  out.Format("    div.content-slider-value-text    { position: absolute; left: 3px; top:%3dpx; width: 93%%; "
             "z-index:4; overflow:hidden; text-align: %s; }\n",
             18, "right");
  out.Format("    div.content-slider-title-text    { position: absolute; right: 2px; top:%3dpx; width: 93%%; "
             "z-index:4; overflow:hidden; text-align: left; }\n",
             6);
  out.Format("    img.content-slider-capture       { position: absolute; top:%3dpx; width: 100%%; height:%3dpx; "
             "z-index:5; }\n",
             4, 30);
  out.Format("    div.content-enum                 { position: absolute; left: 0px; top:%3dpx; width: 100%%; "
             "text-align: center; }\n",
             13);
  out.Text("   select.content-enum-gui          { width: 90%; }\n");
  for (const char* kind : {"string", "hex", "dec"}) {
    out.Format("    div.content-%-20s { position: absolute; left: 0px; top:%3dpx; width: 100%%; text-align: center; "
               "}\n",
               kind, 12);
    out.Format("  input.content-%s-gui%*s{ width: 90%%; }\n", kind, static_cast<int>(19 - std::strlen(kind)), "");
  }
  out.Text("</style>\n");
  out.Text("\n\n\n\n");
}

void ClassicPages::WidgetScript(PageOutput& out, int32_t widthProcent, int32_t widthPixels, int32_t session) {
  out.Text(kBanner1);
  out.Text("<script type=\"text/javascript\">\n");
  out.Format("    var width_procent = %d;\n    var width_pixels = %d;\n", widthProcent, widthPixels);
  out.Text(kConstructionHead);
  out.Format("      var w = %d * width_prc / 100;      var h = %d * height_prc / 100;\n", columnWidth_ - kBoxGap,
             kBoxHeight);
  out.Text(kConstructionBody);
  out.Text("</script>\n");
  out.Text("\n\n\n\n");
  out.Text(kBanner2);
  out.Text("<script type=\"text/javascript\">\n");
  out.Text(kBehaviour);
  out.Text("</script>\n");
  out.Text("\n");
  out.Text("<script src=\"/image/jquery-1.8.3.min.js\"></script>\n");
  out.Text("<script src=\"/image/main.js\"></script>\n");
  out.Text("<script src=\"/image/varkel.js\"></script>\n");
  out.Format("<script src=\"../old_objects.js?%d\"></script>\n", session);
}

// ---- widget markup ---------------------------------------------------------------------

void ClassicPages::WidgetHtml(PageOutput& out, HttpServer& server, Param& param, const Param& layout,
                              int32_t session, uint32_t peer) {
  const int32_t client = ClientOf(server, session, peer);
  if (client < 0) return;
  const int32_t id = param.id();
  const int32_t kind = param.kind();

  const bool labelled = (kind >= 2 && kind <= 14) || kind == kKindString || kind == kKindButton || kind == kKindHr ||
                        kind == 52 || kind == kKindListManager;
  const char* label = labelled ? param.GetLabelText(client, 0) : " | ";
  char caption[kCaptionLimit + 1] = {};
  char valueText[kValueTextLimit + 1] = {};
  if (label == nullptr || *label == '\0' || std::strchr(label, '|') == nullptr) {
    std::fprintf(stderr, "Missing split in entry \"%s\"\n", label != nullptr ? label : "(null)");
  }
  if (label != nullptr) SplitLabel(label, caption, kCaptionLimit, valueText, kValueTextLimit, true);
  // Captions and value texts can carry a setting's own text.
  char captionText[kCaptionLimit * 5 + 1];
  char valueMarkup[kValueTextLimit * 5 + 1];
  EscapeMarkupText(caption, captionText, sizeof captionText);
  EscapeMarkupText(valueText, valueMarkup, sizeof valueMarkup);

  char* call = widget_.get();
  const bool inEffect = param.active();
  const char* style = "panel2";
  int32_t align = 0;
  call[0] = '\0';
  const size_t callSize = kWidgetSize + 1;
  auto* slider = dynamic_cast<ParamSlider*>(&param);

  if (kind == 1) {
    Fill(call, callSize, "''");
  } else if (kind == kKindBool && dynamic_cast<PBool*>(&param) != nullptr) {
    const auto& b = static_cast<PBool&>(param);
    const bool on = b.IsOn() != b.showInverted();
    const char* state = inEffect ? (on ? "on" : "off") : (on ? "on-disabled" : "off-disabled");
    Fill(call, callSize, "WidgetBool(%d, %d, '%s', \"%s\", %d)", id, b.IsOn() ? 1 : 0, state, captionText, b.showInverted() ? 1 : 0);
    align = 2;
  } else if (kind >= 3 && kind <= 8 && slider != nullptr) {
    // A position or step that is not a number would stop the page's script.
    float position = slider->GetPosition(5);
    if (!std::isfinite(position)) position = 0.0f;
    const float range = slider->GetRange();
    const float step = range > 0.0f && std::isfinite(range) ? 1.0f / range : 0.0f;
    Fill(call, callSize, "WidgetSlider(%d, %f, %f, '%s', '%s', %d)", id, static_cast<double>(position), static_cast<double>(step),
           valueMarkup, captionText, inEffect ? 1 : 0);
    align = -2;
  } else if (kind == kKindHex && dynamic_cast<PInt*>(&param) != nullptr) {
    const auto& h = static_cast<PInt&>(param);
    Fill(call, callSize, "WidgetHex(%d, '%04llX', %d)", id, static_cast<unsigned long long>(h.GetCurrentValue()), h.digits());
  } else if (kind == kKindDec && dynamic_cast<PInt*>(&param) != nullptr) {
    const auto& d = static_cast<PInt&>(param);
    Fill(call, callSize, "WidgetDec(%d, '%lld', %d)", id, static_cast<long long>(d.GetCurrentValue()), d.digits());
  } else if (kind >= 12 && kind <= 14 && dynamic_cast<PEnum*>(&param) != nullptr) {
    if (std::find(std::begin(kSkippedLists), std::end(kSkippedLists), id) != std::end(kSkippedLists)) return;
    const auto& e = static_cast<PEnum&>(param);
    size_t length = static_cast<size_t>(std::snprintf(call, kWidgetSize + 1, "WidgetEnum(%d, '", id));
    const auto append = [&](const char* text) {
      const size_t n = std::min(std::strlen(text), kWidgetSize - 1 - length);
      std::memcpy(call + length, text, n);
      length += n;
      call[length] = '\0';
    };
    const int32_t count = e.options() != nullptr && e.optionCount() > 0 ? e.optionCount() : 0;
    const int32_t n = count + (e.unknownActive() ? 1 : 0);
    const int32_t current = e.GetValue(5);
    int32_t selected = -1;
    if (e.unknownActive()) {
      selected = n - 1;
    } else if (current != kNoOption) {
      for (int32_t i = 0; i < count && selected < 0; ++i) {
        if (e.options()[i].value == current) selected = i;
      }
    }
    char* option = box_.get();
    for (int32_t i = 0; i < n; ++i) {
      const bool real = i < count;
      const char* text = real ? e.options()[i].label.c_str() : e.valueLabel();
      if (kind == 14 && *text == '\0') {
        append("<option></option>");
        continue;
      }
      int used = std::snprintf(option, kBoxSize + 1, "<option value=\"%d\"%s>", real ? e.options()[i].value : kNoOption,
                               i == selected ? " selected" : "");
      used = std::min(used, static_cast<int>(kBoxSize));
      const size_t escaped = EscapeMarkupText(text, option + used, kBoxSize + 1 - static_cast<size_t>(used));
      std::snprintf(option + used + escaped, kBoxSize + 1 - static_cast<size_t>(used) - escaped, "</option>");
      append(option);
    }
    append("')");
    align = -1;
  } else if (kind == kKindString && dynamic_cast<TextParam*>(&param) != nullptr) {
    // A masked text (password, stream key) is never put into the page, and
    // its box hides what is typed into it.
    auto& s = static_cast<TextParam&>(param);
    char* escaped = box_.get();
    EscapeMarkupText(s.GetClientText(client), escaped, kBoxSize + 1);
    if (s.IsPassword()) {
      Fill(call, callSize, "WidgetString(%d, '%s', true)", id, escaped);
    } else {
      Fill(call, callSize, "WidgetString(%d, '%s')", id, escaped);
    }
    align = -1;
  } else if (kind == 17 || kind == 18 || kind == 19 || (kind >= 21 && kind <= 28) || kind == 31 || kind == 32 ||
             kind == 45 || kind == 48 || kind == kKindReceiver) {
    Fill(call, callSize, "Html5(%d)", id);
  } else if (kind == kKindButton) {
    Fill(call, callSize, "WidgetClickableButton(%d)", id);
    align = 3;
  } else if (kind == kKindHr) {
    Fill(call, callSize, "WidgetOpenButton(%d, 0)", id);
    style = "closed";
  } else if (kind == 52) {
    // A link: plain markup. No parameter class of this program carries a
    // link target.
    Fill(call, callSize, "<div style=\"float: left;\" >\"&nbsp;<a href=%s><font size=2 color=#FFFFFF>%s</font></a></div>\"", "",
           captionText);
    out.Text(call);
    return;
  } else {
    Fill(call, callSize, "'%s Unknown type %d'", valueMarkup, kind);
    style = "empty";
  }

  const int32_t boxWidth = layout.boxWidth() >= 0 ? layout.boxWidth() : param.boxWidth();
  const int32_t boxHeight = layout.boxHeight() >= 0 ? layout.boxHeight() : param.boxHeight();
  std::snprintf(box_.get(), kBoxSize + 1, "BoxIn(%d, '%s', \"%s\", %d, '%s', %s, %d, %d)", id, style, captionText, align,
                inEffect ? "enabled" : "disabled", "false", boxWidth, boxHeight);
  out.Text("<script type=\"text/javascript\">document.write(");
  out.Text(box_.get());
  out.Text(" + ");
  out.Text(call);
  out.Text(" + ");
  out.Text("BoxOut()");
  out.Text(");</script>");
}

// ---- installation ---------------------------------------------------------------------

void InstallClassicInterface(WebPlugins& plugins) {
  auto pages = std::make_shared<ClassicPages>();
  plugins.frameset = [pages](WebRequest& r, int session) { pages->Frameset(r, session); };
  plugins.menuPage = [pages](WebRequest& r, int session) { pages->MenuPage(r, session); };
  plugins.settingsOverview = [pages](WebRequest& r, int width, int session) {
    pages->SettingsOverview(r, width, session);
  };
  plugins.oldObjectsJs = [pages](WebRequest& r, int session) { pages->OldObjectsJs(r, session); };
}

}  // namespace web
