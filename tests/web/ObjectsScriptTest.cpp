// "/objects.js" of the newer interface, through a running server on a tree of
// real parameters, read back by node as the browser runs it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "params/LayoutParams.h"
#include "tests/core/TempFolder.h"
#include "tests/support/WebTestSupport.h"
#include "tests/web/ParamServerFixture.h"
#include "web/ClassicPages.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/ObjectsScript.h"
#include "web/Replies.h"
#include "web/ScriptTypes.h"
#include "web/WebConnection.h"

namespace {

using namespace webtest;

constexpr char kHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/javascript; charset=ISO-8859-1\r\nCache-Control: "
    "hmax-age=3600\r\n\r\n";
constexpr char kConstantLines[] =
    "const MAX_SIZE_X_WAVE =         2048;\n"
    "const MAX_SIZE_X_TRVXRECEIVER = 1024;\n"
    "const MAX_SIZE_X_MBBANDS =      1024;\n"
    "const MAX_SIZE_X_PEQ =          2048;\n"
    "const MAX_SIZE_X_RF =           1024;\n"
    "const MAX_SIZE_X_SPECTRUM =     64;\n"
    "const MAX_SIZE_X_MPX =          1024;\n"
    "const MAX_KOEK_ERRORS =         64;\n";

// Runs a script as a classic browser script and prints the globals it
// defines as JSON lines "name value".
std::map<std::string, std::string> Globals(const std::string& script) {
  TempFolder folder;
  TempFolder::Write(folder / "objects.js", script);
  TempFolder::Write(folder / "read.js",
                    "const vm = require('vm'); const fs = require('fs');\n"
                    "const c = vm.createContext({});\n"
                    "vm.runInContext(fs.readFileSync(process.argv[2], 'latin1') + `\n"
                    "this.__g = {WEBSOCKETS_SUPPORTED, GUI_INDEX, WIDGETTYPE, SCALETYPE, WIDGETS, T,\n"
                    "  MAX_SIZE_X_WAVE, MAX_SIZE_X_TRVXRECEIVER, MAX_SIZE_X_MBBANDS, MAX_SIZE_X_PEQ, MAX_SIZE_X_RF,\n"
                    "  MAX_SIZE_X_SPECTRUM, MAX_SIZE_X_MPX, MAX_KOEK_ERRORS};`, c);\n"
                    "for (const [k, v] of Object.entries(c.__g)) console.log(k + ' ' + JSON.stringify(v));\n");
  const std::string out = Run("node " + (folder / "read.js") + " " + (folder / "objects.js") + " 2>&1");
  std::map<std::string, std::string> globals;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) globals[line.substr(0, blank)] = line.substr(blank + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(globals.size(), 14u) << out;
  return globals;
}

class ObjectsScriptTest : public ParamServerTest {
 protected:
  void SetUp() override {
    web::InstallClientRequests(plugins_);
    web::InstallModernInterface(plugins_);
    web::InstallClassicInterface(plugins_);
    // Layout elements get no entry, an id built twice two.
    ClientTextArea& text = model_.tree.clientText();
    int position = static_cast<int>(model_.tree.nodes().size());
    model_.tree.AddParam(std::make_unique<PBr>(&model_.owner, text, false, true, 1), position++);
    model_.tree.AddParam(std::make_unique<PCopy>(&model_.owner, text, kSwitchId), position++);
    model_.tree.AddParam(std::make_unique<PHr>(&model_.owner, text, kPageId, "Again", 1), position++);
    model_.tree.AddParam(std::make_unique<PBr>(&model_.owner, text, false, true, 1), position++);
  }
  // The entries the tree must give, in build order.
  std::string ExpectedEntries() {
    std::string entries;
    for (const auto& node : model_.tree.nodes()) {
      if (node->id() < 0 || node->kind() == kKindCopy) continue;
      entries += "T[" + std::to_string(node->id()) + "]=" + std::to_string(node->GetWidgetType()) + ";";
    }
    return entries;
  }
};

TEST_F(ObjectsScriptTest, NewSessionGetsTheWholeScript) {
  Start();
  const std::string reply = Get("/objects.js");
  ASSERT_EQ(reply.rfind(kHead, 0), 0u) << reply;
  const std::string body = reply.substr(sizeof kHead - 1);
  // The session is the one the server opened: its first slot, client 3.
  const int32_t session = server_->sessions().id(0);
  EXPECT_EQ(server_->sessions().client(0), 3);
  const std::string fixed = "let WEBSOCKETS_SUPPORTED = true ;\n\nlet GUI_INDEX = \"" + std::to_string(session) +
                            "\";\n" + web::WidgetTypeDeclaration() + web::ScaleTypeDeclaration() +
                            "let WIDGETS = {};\nlet T = {};\n";
  EXPECT_EQ(body, fixed + kConstantLines + ExpectedEntries() + "\n");
  // The id built twice has two entries; the breaks and the copy none.
  EXPECT_EQ(body.find("T[111]=21;"), body.find(kConstantLines) + sizeof kConstantLines - 1);
  EXPECT_EQ(body.rfind("T[111]=21;"), body.size() - 11);

  // What the browser sees.
  auto g = Globals(body);
  EXPECT_EQ(g["GUI_INDEX"], "\"" + std::to_string(session) + "\"");
  EXPECT_EQ(g["WEBSOCKETS_SUPPORTED"], "true");
  EXPECT_EQ(g["WIDGETTYPE"],
            "{\"OMITTED\":0,\"WAVE\":1,\"MPX\":2,\"RF\":3,\"PEQ\":4,\"DISPLAYONE\":5,\"DISPLAYTWO\":6,\"SLIDER\":7,"
            "\"BOOL_CHECK\":8,\"HEX\":9,\"DEC\":10,\"STRING\":11,\"ENUM\":12,\"BOOL_SWITCH\":13,\"ENUMACTION2\":14,"
            "\"MBBANDS\":15,\"BUTTON\":16,\"SPECTRUM\":17,\"ENUMACTION2A\":18,\"VARKELKOEKERROR\":19,"
            "\"TRAVOXRECEIVER\":20,\"HEADER\":21,\"DISPLAYDBS\":22,\"LINK\":23,\"BOOL_STATUS\":24,"
            "\"LISTMANAGER\":25,\"DCWAVE\":26}");
  EXPECT_EQ(g["SCALETYPE"], "{\"None\":0,\"Decibel\":1,\"Percent\":2,\"Hertz\":3,\"Integer\":4}");
  EXPECT_EQ(g["WIDGETS"], "{}");
  EXPECT_EQ(g["MAX_SIZE_X_WAVE"], "2048");
  EXPECT_EQ(g["MAX_SIZE_X_SPECTRUM"], "64");
  EXPECT_EQ(g["MAX_KOEK_ERRORS"], "64");
  EXPECT_EQ(g["T"],
            "{\"100\":13,\"101\":7,\"102\":7,\"103\":9,\"104\":12,\"105\":11,\"106\":11,\"107\":16,\"108\":11,"
            "\"109\":5,\"110\":8,\"111\":21,\"112\":1,\"" +
                std::to_string(kErrorsId) + "\":19,\"" + std::to_string(kReceiverId) + "\":20}");
}

// Both interfaces' scripts declare the widget and scale types alike.
TEST_F(ObjectsScriptTest, TypeDeclarationsAsTheClassicScript) {
  Start();
  const std::string modern = Get("/objects.js?-1");
  const std::string classic = Get("/old_objects.js?-1");
  const std::string lines = web::WidgetTypeDeclaration() + web::ScaleTypeDeclaration();
  EXPECT_NE(modern.find("\n" + lines + "let WIDGETS"), std::string::npos);
  EXPECT_NE(classic.find("\n" + lines), std::string::npos);
}

TEST_F(ObjectsScriptTest, SessionsOfTheRequest) {
  Start();
  // A live session keeps its id and is found (its age back to 0).
  ASSERT_NE(Get("/objects.js").find("GUI_INDEX"), std::string::npos);
  const int32_t first = server_->sessions().id(0);
  ASSERT_NE(Get("/objects.js").find("GUI_INDEX"), std::string::npos);  // a second session ages the first
  EXPECT_GT(server_->sessions().age(0), 0);
  std::string reply = Get("/objects.js?" + std::to_string(first));
  EXPECT_NE(reply.find("let GUI_INDEX = \"" + std::to_string(first) + "\";\n"), std::string::npos);
  EXPECT_EQ(server_->sessions().age(0), 0);
  EXPECT_EQ(server_->sessions().id(2), -1);  // no session was opened for it

  // Remote control: no slot, no ageing, the whole script.
  const int32_t ageBefore = server_->sessions().age(1);
  reply = Get("/instance2/objects.js?-1");
  EXPECT_NE(reply.find("let GUI_INDEX = \"-1\";\n"), std::string::npos);
  EXPECT_EQ(reply.substr(reply.size() - 2), ";\n");
  EXPECT_EQ(server_->sessions().age(1), ageBefore);

  // A session that is not live: the 409 reply alone.
  EXPECT_EQ(Get("/objects.js?12345"), web::kSessionGone);

  // No reply at all while the model is not ready.
  model_.ready.store(false);
  EXPECT_EQ(Get("/objects.js"), "");
}

// A table longer than 32,768 characters goes out in several sends, each but
// the last longer than that; together they are the table in one piece.
TEST(ObjectsScriptTable, LongTablesGoOutInPieces) {
  paramtest::FakeOwner owner;
  ParamRegistry tree;
  for (int32_t id = 0; id < 6000; ++id) {
    tree.AddParam(std::make_unique<PHr>(&owner, tree.clientText(), id, "H", 1), id);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  int size = 1 << 20;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::atomic<bool> stop{false};
  web::WebConnection connection(0, stop);
  connection.Attach(platform::TcpConnection(pair[0], AF_UNIX, platform::SocketAddress()));
  web::ObjectsScript script;
  script.SendTable(connection, &tree);

  std::vector<std::string> sends;
  std::vector<char> buffer(1 << 17);
  for (;;) {
    const ssize_t n = ::recv(pair[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    sends.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  ::close(pair[1]);
  ASSERT_GE(sends.size(), 3u);
  EXPECT_EQ(sends.back(), "\n");
  std::string whole;
  for (size_t i = 0; i < sends.size(); ++i) {
    if (i + 2 < sends.size()) {
      EXPECT_GT(sends[i].size(), web::ObjectsScript::kSendAbove) << i;
    }
    EXPECT_LE(sends[i].size(), 65535u);
    whole += sends[i];
  }
  std::string expected = kConstantLines;
  for (int32_t id = 0; id < 6000; ++id) expected += "T[" + std::to_string(id) + "]=21;";
  EXPECT_EQ(whole, expected + "\n");

  // Without a tree: the constants and the closing line feed.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  connection.Attach(platform::TcpConnection(pair[0], AF_UNIX, platform::SocketAddress()));
  script.SendTable(connection, nullptr);
  std::string rest;
  for (ssize_t n; (n = ::recv(pair[1], buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
    rest.append(buffer.data(), static_cast<size_t>(n));
  ::close(pair[1]);
  EXPECT_EQ(rest, std::string(kConstantLines) + "\n");
}

}  // namespace
