// The classic interface's pages over a tree the test builds: the frameset,
// the menu of the page tree (golden pages, the menu path and its line
// budget, copies, hidden and unseen pages, sessions), the settings page
// (golden page, column width, the box of every widget kind) and the
// escaping of texts placed in its scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PLevelMeter.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "params/PWave.h"
#include "tests/web/ClassicSupport.h"
#include "web/ClassicMenu.h"
#include "web/Replies.h"
#include "web/ScriptEscape.h"

namespace {

using classictest::ClassicServer;
using classictest::ExpectGolden;
using classictest::TreeModel;

// ---- escaping -------------------------------------------------------------------------

struct EscapeCase {
  const char* source;
  size_t capacity;
  const char* expected;
};

TEST(ScriptEscape, ScriptStringsKeepTheirCharactersAndTheirBound) {
  const EscapeCase cases[] = {
      {"", 200, ""},
      {"\"", 200, "\\\""},
      {"it's a \\ back", 200, "it\\'s a \\\\ back"},
      {"line\nnext\rend", 200, "line\\nnext\\rend"},
      {"tab\there \xC2\xB5s", 200, "tab\there \xC2\xB5s"},  // other characters pass unchanged
      {"tab\there \xB5s", 200, "tab\there \xC2\xB5s"},      // a text not in UTF-8 is Windows-1252
      {"abcdefg\xE2\x82\xAC", 10, "abcdefg"},                // never half a character
      {"abcdefghi", 10, "abcdefgh"},                 // capacity - 2 characters
      {"abcdefg\n", 10, "abcdefg\\n"},               // a pair begun is completed
      {"abcdefgh\"", 10, "abcdefgh"},
      {"abc", 2, ""},
  };
  for (const EscapeCase& c : cases) {
    char out[256];
    std::memset(out, 'x', sizeof out);
    const size_t n = web::EscapeScriptString(c.source, out, c.capacity);
    EXPECT_STREQ(out, c.expected) << c.source;
    EXPECT_EQ(n, std::strlen(c.expected));
    EXPECT_LT(n, c.capacity);
  }
}

TEST(ScriptEscape, MarkupTextCannotEndItsStringItsElementOrItsScript) {
  const EscapeCase cases[] = {
      {"a\"b'c\\d", 64, "a&#34;b&#39;c&#92;d"},
      {"</script><b>", 64, "&lt;/script&gt;&lt;b&gt;"},
      {"x\ny\rz", 64, "x\\ny\\rz"},
      {"&mu;s", 64, "&mu;s"},          // the interface's own entities stay
      {"ab<c", 6, "ab"},               // a piece that would not fit is left out whole
      {"ab<c", 7, "ab&lt;"},
      {"ab<c", 8, "ab&lt;c"},
      {"5 \x80 <", 64, "5 \xE2\x82\xAC &lt;"},  // a text not in UTF-8 is Windows-1252
      {"5 \xE2\x82\xAC", 5, "5 "},            // never half a character
  };
  for (const EscapeCase& c : cases) {
    char out[64];
    web::EscapeMarkupText(c.source, out, c.capacity);
    EXPECT_STREQ(out, c.expected) << c.source;
  }
}

TEST(ScriptEscape, HelpTextsStayOneScriptLine) {
  char buffer[64] = "W = \"";
  size_t n = web::AppendHelpText(buffer, std::strlen(buffer), sizeof buffer, "a \"b\"\\c\r\n<br>d'e");
  EXPECT_STREQ(buffer, "W = \"a \\\"b\\\"\\\\c\\r\\n<br>d'e");
  EXPECT_EQ(n, std::strlen(buffer));
  // Copying stops once capacity - 2 characters are held; a pair is completed.
  char small[8] = "abcde";
  n = web::AppendHelpText(small, 5, sizeof small, "\nxyz");
  EXPECT_STREQ(small, "abcde\\n");
  EXPECT_EQ(n, 7u);
}

// ---- the frameset --------------------------------------------------------------------

TEST(ClassicFrameset, EveryLoadOpensASessionForItsFrames) {
  TreeModel model;
  model.Page(web::kMenuRootId, 0, "Main");
  ClassicServer server(model);
  ASSERT_NE(server.port(), 0);
  const std::string page = server.Get("/tw");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("left/\\?(\\d+)\"")));
  const std::string session = m[1];
  ExpectGolden("frameset.txt", page, session);
  // Both frames name the new session; the next load opens another.
  EXPECT_NE(page.find("empty/?" + session + "\""), std::string::npos);
  EXPECT_NE(server.NewSession(), session);
  EXPECT_GE(server.server().FindSession(std::stoi(session), 0x7F000001), 3);
}

// ---- the menu --------------------------------------------------------------------------

// Ten pages on each of levels 1 to 4 along the path root, 2003, 2102, 2204;
// C9 (2209) is hidden at its default, a copy of C8 (2208) follows C10, and
// A7 (2007) is seen by no client.
class ClassicMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    model.Page(web::kMenuRootId, 0, "Main");
    for (int a = 1; a <= 10; ++a) {
      const std::string label = "A" + std::to_string(a);
      PSubLevel& pa = model.Page(2000 + a, 1, label.c_str());
      if (a == 7) pa.UpdateClientAccess(0, 0, kPageQuick, Rights(0), Rights(0));
      if (a != 3) continue;
      for (int b = 1; b <= 10; ++b) {
        model.Page(2100 + b, 2, ("B" + std::to_string(b)).c_str());
        if (b != 2) continue;
        for (int c = 1; c <= 10; ++c) {
          PSubLevel& pc = model.Page(2200 + c, 3, ("C" + std::to_string(c)).c_str());
          if (c == 9) pc.SetHideWhenDefault(true);
          if (c == 4) {
            for (int d = 1; d <= 10; ++d) model.Page(2300 + d, 4, ("D" + std::to_string(d)).c_str());
          }
        }
        model.Copy(2208);
      }
    }
  }
  static ClientRights Rights(int32_t word) {
    static int32_t words[kClientCount];
    for (auto& w : words) w = word;
    return ClientRights(words);
  }
  static constexpr int32_t kPageQuick = 4;

  TreeModel model;
};

TEST_F(ClassicMenu, PathOpensTheLevelsNearestTheSelectedPageWithinItsBudget) {
  const web::MenuPath path = web::GetMenuPath(model.tree, 2204);
  ASSERT_EQ(path.count, 4);
  EXPECT_EQ(path.entries[0]->id(), 2204);
  EXPECT_EQ(path.entries[1]->id(), 2102);
  EXPECT_EQ(path.entries[2]->id(), 2003);
  EXPECT_EQ(path.entries[3]->id(), web::kMenuRootId);
  EXPECT_EQ(path.start, 0);
  // 1 + 10 + 4 = 15 lines, the next level 24 (open), then 33 (closed).
  EXPECT_EQ(std::vector<int>(path.expand, path.expand + 4), (std::vector<int>{1, 1, 0, 0}));

  // A page without sub-pages is shown among its siblings.
  const web::MenuPath leaf = web::GetMenuPath(model.tree, 2305);
  EXPECT_EQ(leaf.count, 5);
  EXPECT_EQ(leaf.start, 1);
  EXPECT_EQ(leaf.expand[1], 1);
  // An id without a node: no path.
  EXPECT_EQ(web::GetMenuPath(model.tree, 9999).count, 0);
}

TEST_F(ClassicMenu, FourLevelMenu) {
  ClassicServer server(model);
  const std::string session = server.NewSession();
  const std::string page = server.Get("/left/2204?" + session);
  ExpectGolden("menu_four_levels.txt", page, session);
  // The hidden page is never listed; the copied page is listed twice; the
  // page no client may see is missing.
  EXPECT_EQ(page.find("../left/2209?"), std::string::npos);
  size_t copies = 0;
  for (size_t at = page.find("../left/2208?"); at != std::string::npos; at = page.find("../left/2208?", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 2u);
  EXPECT_EQ(page.find("../left/2007?"), std::string::npos);
  EXPECT_EQ(server.server().currentPageId(), 2204);
}

TEST_F(ClassicMenu, SessionsOfTheMenu) {
  ClassicServer server(model);
  // The remote-control client: links carry -1.
  const std::string remote = server.Get("/left/2003?-1");
  EXPECT_NE(remote.find("<a href=\"../left/2003?-1\" onClick=\"parent.right.location='../right/2003,'+parent.right."
                        "innerWidth+'?-1'\"><font color=#000000>&nbsp;&nbsp;&nbsp;A3"),
            std::string::npos);
  // A session no slot holds: the frame without entries.
  const std::string none = server.Get("/left/2003?12345");
  EXPECT_EQ(none.find("<div"), std::string::npos);
  EXPECT_NE(none.find("</html>\n"), std::string::npos);
  // The bare "/left/" keeps the selected page.
  server.Get("/left/");
  EXPECT_EQ(server.server().currentPageId(), 2003);
}

// ---- the settings page -----------------------------------------------------------------

TEST(ClassicSettingsPage, GoldenPageWithItsColumnsAndSections) {
  TreeModel model;
  auto& owner = model.owner;
  ClientTextArea& text = model.tree.clientText();
  model.Page(web::kMenuRootId, 0, "Main");
  model.Page(3000, 1, "Settings");
  model.Heading(3001, "Output");
  model.Add(std::make_unique<PBool>(&owner, text, 3002, true, PBool::kSwitch, ParamKey("Sw"), ParamNames("S"),
                                    ParamNames("Switch"), ParamLabels("Output on|%s")));
  model.Break(true, 2);
  model.Heading(3003, "Levels", 2);
  model.Add(std::make_unique<PInt>(&owner, text, 3004, kKindInt, 0, 100, 100, 25, ParamKey("In"), ParamNames("S"),
                                   ParamNames("Delay"), ParamLabels("Delay|%d ms")));
  model.Break(false, 1, true);
  model.Page(3100, 2, "Sub page");
  model.Add(std::make_unique<PBool>(&owner, text, 3101, false, PBool::kCheckBox, ParamKey("Sb"), ParamNames("S"),
                                    ParamNames("Sub"), ParamLabels("Sub|%s")));
  model.Page(3200, 1, "Next page");
  ClassicServer server(model);
  const std::string session = server.NewSession();
  const std::string page = server.Get("/right/3000,1000?" + session);
  ExpectGolden("settings_page.txt", page, session);
  // Two lines of one and two columns: (1000 - 27 - 3) / 3.
  EXPECT_NE(page.find("div.box                          { position: relative; left: 5px; top: 0px; width:321px;"),
            std::string::npos);
  // The sub-page's settings are not on this page.
  EXPECT_EQ(page.find("3101"), std::string::npos);
}

TEST(ClassicSettingsPage, ColumnWidthFromTheFrameWidth) {
  TreeModel model;
  model.Page(web::kMenuRootId, 0, "Main");
  model.Page(3000, 1, "Settings");
  model.Heading(3001, "One");
  ClassicServer server(model);
  const std::string session = server.NewSession();
  const auto boxWidth = [&](const std::string& path) {
    const std::string page = server.Get(path);
    const std::smatch m = [&] {
      std::smatch r;
      std::regex_search(page, r, std::regex("w = (-?\\d+) \\* width_prc"));
      return r;
    }();
    return m.empty() ? -999 : std::stoi(m[1]);
  };
  EXPECT_EQ(boxWidth("/right/3000,5000?" + session), 400 - 2);  // (5000 - 9 - 1) / 1, at most 400
  EXPECT_EQ(boxWidth("/right/3000?" + session), 224 - 2);       // no width
  EXPECT_EQ(boxWidth("/right/3000,5?" + session), 224 - 2);     // too narrow: the style sheet's 224
}

TEST(ClassicSettingsPage, SessionsOfTheSettingsPage) {
  TreeModel model;
  model.Page(web::kMenuRootId, 0, "Main");
  ClassicServer server(model);
  const std::string gone(web::kSessionGone);
  EXPECT_EQ(server.Get("/right/10178,800?-1"), gone);
  EXPECT_EQ(server.Get("/right/10178,800?777"), gone);
  // Without a session the page opens one and hands it to its widget script.
  const std::string page = server.Get("/right/10178,800");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("old_objects.js\\?(\\d+)")));
  EXPECT_GE(server.server().FindSession(std::stoi(m[1]), 0x7F000001), 3);
  // A page id without a node: the frame of the document without settings.
  const std::string empty = server.Get("/right/4444,800?" + std::string(m[1]));
  EXPECT_NE(empty.find("-->\n</div></div>\n</BODY>\n</HTML>\n"), std::string::npos);
}

ListEntryOps NoEntries() {
  return {[](int64_t) {}, [](int64_t, int64_t) {}, [](int64_t, bool) {}};
}

// The box of every widget kind.
TEST(ClassicSettingsPage, WidgetBoxes) {
  TreeModel model;
  auto& owner = model.owner;
  ClientTextArea& text = model.tree.clientText();
  model.Page(web::kMenuRootId, 0, "Main");
  model.Page(3000, 1, "Widgets");
  model.Add(std::make_unique<PBool>(&owner, text, 3010, true, PBool::kSwitch, ParamKey("A"), ParamNames("S"),
                                               ParamNames("A"), ParamLabels("On|%s")));
  auto& off = model.Add(std::make_unique<PBool>(&owner, text, 3011, false, PBool::kCheckBox, ParamKey("B"),
                                                ParamNames("S"), ParamNames("B"), ParamLabels("Off|%s")));
  off.SetActive(false);
  model.Add(std::make_unique<PInt>(&owner, text, 3012, kKindInt, 0, 100, 100, 25, ParamKey("C"), ParamNames("S"),
                                   ParamNames("C"), ParamLabels("Delay|%d ms")));
  model.Add(std::make_unique<PHex>(&owner, text, 3013, 2, 31, ParamKey("D"), ParamNames("S"), ParamNames("D"),
                                   ParamLabels("Code|%s")));
  model.Add(std::make_unique<PString>(&owner, text, 3014, 64, "say \"hi\" it's\nnext", ParamKey("E"), ParamNames("S"),
                                      ParamNames("E"), ParamLabels("Text|%s")));
  auto& secret = model.Add(std::make_unique<PString>(&owner, text, 3015, 64, "", ParamKey("F"), ParamNames("S"),
                                                     ParamNames("F"), ParamLabels("Key|%s")));
  secret.SetMasked(true);
  secret.SetValue("0123456789abcdef");
  static const std::vector<EnumOption> options = {{0, "A", "Alpha"}, {1, "B", "Beta \"b\""}, {1, "C", "Gamma"}};
  model.Add(std::make_unique<PEnum>(&owner, text, 3016, options.data(), false, 3, 1, 1, ParamKey("G"), ParamNames("S"),
                                    ParamNames("G"), ParamLabels("Choice|%s")));
  auto& unknown = model.Add(std::make_unique<PEnum>(&owner, text, 3017, options.data(), true, 3, 1, 0, ParamKey("H"),
                                                    ParamNames("S"), ParamNames("H"), ParamLabels("Card|%s")));
  unknown.SetFromText(0, "Other card");
  model.Add(std::make_unique<PEnum>(&owner, text, 10371, options.data(), false, 3, 1, 0, ParamKey("I"),
                                    ParamNames("S"), ParamNames("I"), ParamLabels("Reset|%s")));
  model.Add(std::make_unique<PButton>(&owner, text, 3018, MemberAction(), ParamLabels("Press|")));
  model.Add(std::make_unique<PListManager>(&owner, text, 3019, 1, 8, 1, 3, ParamKey("J"), ParamNames("S"),
                                           ParamNames("J"), "Entries", NoEntries()));
  model.Add(std::make_unique<PDec>(&owner, text, 3020, 8854, ParamKey("K"), ParamNames("S"), ParamNames("K"),
                                   ParamLabels("Port|%d")));
  model.Add(std::make_unique<PFloat>(&owner, text, 3021, kKindFloat, 0.0f, 10.0f, 100.0f, 2.5f, 1, 1.0f,
                                     ParamKey("L"), ParamNames("S"), ParamNames("L"), ParamLabels("Level|%.1f dB")));
  model.Add(std::make_unique<PLevelMeter>(&owner, text, 3022, ParamLabels("Metering")));
  auto& copied = model.Copy(3010);
  copied.SetBoxSize(50, 50);
  ClassicServer server(model);
  const std::string session = server.NewSession();
  const std::string page = server.Get("/right/3000,800?" + session);
  const auto box = [&](const std::string& call) {
    return "<script type=\"text/javascript\">document.write(" + call + " + BoxOut());</script>";
  };
  const std::string expected[] = {
      box("BoxIn(3010, 'panel2', \"On\", 2, 'enabled', false, 100, 50) + WidgetBool(3010, 1, 'on', \"On\", 0)"),
      box("BoxIn(3011, 'panel2', \"Off\", 2, 'disabled', false, 100, 50) + "
          "WidgetBool(3011, 0, 'off-disabled', \"Off\", 0)"),
      box("BoxIn(3012, 'panel2', \"Delay\", -2, 'enabled', false, 100, 50) + "
          "WidgetSlider(3012, 0.250000, 0.010000, '25 ms', 'Delay', 1)"),
      box("BoxIn(3013, 'panel2', \"Code\", 0, 'enabled', false, 100, 50) + WidgetHex(3013, '001F', 2)"),
      box("BoxIn(3014, 'panel2', \"Text\", -1, 'enabled', false, 100, 50) + "
          "WidgetString(3014, 'say &#34;hi&#34; it&#39;s\\nnext')"),
      box("BoxIn(3015, 'panel2', \"Key\", -1, 'enabled', false, 100, 50) + WidgetString(3015, '', true)"),
      box("BoxIn(3016, 'panel2', \"Choice\", -1, 'enabled', false, 100, 50) + WidgetEnum(3016, '<option "
          "value=\"0\">Alpha</option><option value=\"1\" selected>Beta &#34;b&#34;</option><option "
          "value=\"1\">Gamma</option>')"),
      box("BoxIn(3017, 'panel2', \"Card\", -1, 'enabled', false, 100, 50) + WidgetEnum(3017, '<option "
          "value=\"0\">Alpha</option><option value=\"1\">Beta &#34;b&#34;</option><option value=\"1\">Gamma</option>"
          "<option value=\"-9999\" selected>Other card (not detected)</option>')"),
      box("BoxIn(3018, 'panel2', \"Press\", 3, 'enabled', false, 100, 50) + WidgetClickableButton(3018)"),
      box("BoxIn(3019, 'empty', \"Entries\", 0, 'enabled', false, 100, 50) + ' Unknown type 53'"),
      box("BoxIn(3020, 'panel2', \"Port\", 0, 'enabled', false, 100, 50) + WidgetDec(3020, '8854', 5)"),
      box("BoxIn(3021, 'panel2', \"Level\", -2, 'enabled', false, 100, 50) + "
          "WidgetSlider(3021, 0.250000, 0.010000, '2.5 dB', 'Level', 1)"),
      // A display: a canvas, and no label of its own.
      box("BoxIn(3022, 'panel2', \" \", 0, 'enabled', false, 100, 50) + Html5(3022)"),
      // A copy shows its node in the copy's own box size.
      box("BoxIn(3010, 'panel2', \"On\", 2, 'enabled', false, 50, 50) + WidgetBool(3010, 1, 'on', \"On\", 0)"),
  };
  for (const std::string& e : expected) EXPECT_NE(page.find(e), std::string::npos) << e << "\n\n" << page;
  // The masked text is nowhere; the list of another product's page is not shown.
  EXPECT_EQ(page.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(page.find("10371"), std::string::npos);
}

}  // namespace
