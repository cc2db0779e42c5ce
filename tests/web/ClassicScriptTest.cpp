// "/old_objects.js": its sessions, its call per parameter kind, the rules of
// its common arguments and help lines, and the script as a JavaScript engine
// reads it (node: the syntax of the decoder's whole tree, and the records a
// run of the script leaves, texts with quotes, backslashes and line ends
// included). Also the update client's own SHA-256, against Crypto++.
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "params/Password.h"
#include "platform/CommandRunner.h"
#include "tables/HelpTextTable.h"
#include "tests/core/TempFolder.h"
#include "tests/model/FixtureTree.h"
#include "tests/web/ClassicSupport.h"
#include "web/ModelWebModel.h"
#include "web/Replies.h"

namespace {

using classictest::ClassicServer;
using classictest::ReadFile;
using classictest::TreeModel;

constexpr char kHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/javascript; charset=UTF-8\r\nCache-Control: "
    "hmax-age=3600\r\n\r\n";

std::string Body(const std::string& reply) {
  return reply.rfind(kHead, 0) == 0 ? reply.substr(sizeof kHead - 1) : std::string();
}

// A file of the test's own in a folder of this process, removed with it when
// the process ends (tests of this and other builds run side by side).
std::string TempFile(const std::string& name, const std::string& contents) {
  static const TempFolder folder;
  const std::string path = folder / name;
  TempFolder::Write(path, contents);
  return path;
}

// Runs a script in node after the widget script; returns what it prints.
std::string RunAfterScript(const std::string& script, const std::string& check) {
  const std::string path = TempFile("classic_script.js", script + "\n" + check + "\n");
  return webtest::Run("node " + path + " 2>&1");
}

// The update client's own functions, without a page around them: the
// script after stubs of what the page gives it (empty when it cannot be read).
std::string UpdateClient() {
  const std::string varkel = ReadFile(std::string(TRAVOX_SOURCE_DIR) + "/web/assets/classic/varkel.js");
  if (varkel.empty()) return {};
  return "var $ = function () { return { ready: function () {}, bind: function () {} }; };\n"
         "var document = {}; var window = {};\n" +
         varkel;
}

ListEntryOps NoEntries() {
  return {[](int64_t) {}, [](int64_t, int64_t) {}, [](int64_t, bool) {}};
}

TEST(ClassicScript, SessionsAndTheFixedPart) {
  TreeModel model;
  ClassicServer server(model);
  // No session: a new one, named in the script.
  const std::string fresh = Body(server.Get("/old_objects.js"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(fresh, m, std::regex("^var WEBSOCKETS_SUPPORTED = true ;\n\nvar GUI_INDEX = \"(\\d+)\";\n\n")));
  EXPECT_GE(server.server().FindSession(std::stoi(m[1]), 0x7F000001), 3);
  EXPECT_EQ(Body(server.Get("/old_objects.js?" + std::string(m[1]))), fresh);
  // The remote-control client.
  EXPECT_NE(Body(server.Get("/old_objects.js?-1")).find("var GUI_INDEX = \"-1\";"), std::string::npos);
  // A session no slot holds: the 409 reply alone.
  EXPECT_EQ(server.Get("/old_objects.js?4242"), web::kSessionGone);
  // An empty tree: the library, then the end of its block.
  EXPECT_TRUE(fresh.ends_with("var T=true;\nvar F=false;\n}\n\n"));
  EXPECT_NE(fresh.find("const WIDGETTYPE = {OMITTED: 0, WAVE: 1,"), std::string::npos);
  EXPECT_NE(fresh.find("DCWAVE: 26};\nconst SCALETYPE = {None: 0,   Decibel: 1,   Percent: 2,   Hertz: 3,   Integer: "
                       "4};\nvar WIDGET = [];\n"),
            std::string::npos);
}

// One call per kind, as the remote-control client (29) reads them.
TEST(ClassicScript, CallsByKind) {
  TreeModel model;
  auto& owner = model.owner;
  ClientTextArea& text = model.tree.clientText();
  model.Page(10178, 0, "Main");
  model.Add(std::make_unique<PBool>(&owner, text, 100, false, PBool::kSwitch, ParamKey("A"), ParamNames("S"),
                                    ParamNames("A"), ParamLabels("Switch|%s")));
  model.Add(std::make_unique<PFloat>(&owner, text, 101, kKindFloat, 0.0f, 10.0f, 100.0f, 20.0f, 1, 1.0f,
                                     ParamKey("B"), ParamNames("S"), ParamNames("B"), ParamLabels("Level|%.1f dB")));
  model.Add(std::make_unique<PInt>(&owner, text, 102, kKindInt, 5, 5, 100, 5, ParamKey("C"), ParamNames("S"),
                                   ParamNames("C"), ParamLabels("Fixed|%d")));
  model.Add(std::make_unique<PInt>(&owner, text, 103, kKindInt, 0, 10, 100, 5, ParamKey("D"), ParamNames("S"),
                                   ParamNames("D"), ParamLabels("Count|%d")));
  auto& hex = model.Add(std::make_unique<PHex>(&owner, text, 104, 16, 0, ParamKey("E"), ParamNames("S"),
                                               ParamNames("E"), ParamLabels("Code|%s")));
  hex.SetValue(-1);
  model.Add(std::make_unique<PDec>(&owner, text, 105, 8854, ParamKey("F"), ParamNames("S"), ParamNames("F"),
                                   ParamLabels("Port|%d")));
  static const std::vector<EnumOption> options = {{0, "A", "Alpha"}, {7, "B", "Beta"}};
  model.Add(std::make_unique<PEnum>(&owner, text, 106, options.data(), false, 2, 1, 7, ParamKey("G"), ParamNames("S"),
                                    ParamNames("G"), ParamLabels("Mode|%s")));
  auto& name = model.Add(std::make_unique<PString>(&owner, text, 107, 32, "admin", ParamKey("H"), ParamNames("S"),
                                                   ParamNames("H"), ParamLabels("User|%s")));
  auto& password = model.Add(std::make_unique<PString>(&owner, text, 108, 64, "", ParamKey("I"), ParamNames("S"),
                                                       ParamNames("I"), ParamLabels("Password|%s")));
  password.SetPassword(true);
  password.SetGroup(&name);
  auto& hidden = model.Add(std::make_unique<PBool>(&owner, text, 109, false, PBool::kCheckBox, ParamKey("J"),
                                                   ParamNames("S"), ParamNames("J"), ParamLabels("Hidden|%s")));
  hidden.SetHideWhenDefault(true);
  auto& button = model.Add(std::make_unique<PButton>(&owner, text, 110, MemberAction(), ParamLabels("Reboot|")));
  button.SetWritable(false);
  model.Add(std::make_unique<PDisplayText>(&owner, text, 111, 40, "a\"b\\c\r\n", ParamLabels("Note|%s")));
  auto& list = model.Add(std::make_unique<PListManager>(&owner, text, 112, 1, 8, 1, 3, ParamKey("K"), ParamNames("S"),
                                                        ParamNames("K"), "Ports", NoEntries()));
  (void)list;
  model.Heading(113, "Out|put \"x\"");
  model.Break(true);
  model.Copy(100);
  model.Add(std::make_unique<PBool>(&owner, text, 525, false, PBool::kCheckBox, ParamKey("L"), ParamNames("S"),
                                    ParamNames("L"), ParamLabels("|Value|with bar")));
  ClassicServer server(model);
  const std::string script = Body(server.Get("/old_objects.js?-1"));
  const std::string expected[] = {
      "AddHeader(10178,T,T,\"Main\",\"\");\n",
      "AddBool(100,T,T,\"Switch\",\"NO\",T,0,1,0);\n",
      // A value beyond the maximum sits at the end of the slider.
      "AddSlider(101,T,T,\"Level\",\"20.0 dB\",T,\"20.0\",1.000000,1.000000,100.0,5,1,10);\n",
      "AddSlider(102,T,T,\"Fixed\",\"5\",T,\"5\",undefined,undefined,0.0,1,1,1);\n",
      "AddSlider(103,T,T,\"Count\",\"5\",T,\"5\",0.500000,0.500000,10.0,1,1,1);\n",
      "AddHex(104,T,T,\"Code\",",
      ",T,\"ffffffffffffffff\",16);\n",
      "AddDec(105,T,T,\"Port\",\"8854\",T,\"8854\",5);\n",
      "AddEnum(106,T,T,\"Mode\",\"Beta\",7,0);\n",
      "AddString(107,T,T,\"User\",T,F,0,\"admin\",32);\n",
      // A password: masked, never its text, salted with the user name.
      "AddString(108,T,T,\"Password\",T,T,107,\"\",64);\n",
      // At its default it is hidden.
      "AddBool(109,T,F,\"Hidden\",\"NO\",T,0,0,0);\n",
      // A button the client may not press is not enabled.
      "AddButton(110,F,T,\"Reboot\",\"\");\n",
      "AddDisplayText(111,T,T,\"Note\",\"a\\\"b\\\\c\\r\\n\",F,F,\"a\\\"b\\\\c\\r\\n\",40);\n",
      "AddListManager(112,T,T,\"Ports\",\"\",3,1,8);\n",
      "AddHeader(113,T,T,\"Out\",\"put \\\"x\\\"|\");\n",
      "AddBool(525,T,T,\"\",\"Value|with bar\",T,0,0,0);\n",
      // The published help text of id 525, one line.
      "WIDGET[525].help = \"Web interface port number.\\n\\n",
  };
  for (const std::string& e : expected) EXPECT_NE(script.find(e), std::string::npos) << e << "\n\n" << script;
  // Line breaks and copies write nothing: the switch is declared once.
  EXPECT_EQ(script.find("AddBool(100"), script.rfind("AddBool(100"));
  EXPECT_EQ(script.substr(script.size() - 3), "}\n\n");
}

// What a JavaScript engine makes of the script: the records hold the texts
// as they are, help texts included.
TEST(ClassicScript, RecordsAsTheBrowserReadsThem) {
  TreeModel model;
  auto& owner = model.owner;
  ClientTextArea& text = model.tree.clientText();
  const std::string tricky = "say \"hi\" \\ it's\r\nnext";
  model.Add(std::make_unique<PString>(&owner, text, 700, 64, tricky.c_str(), ParamKey("A"), ParamNames("S"),
                                      ParamNames("A"), ParamLabels("Name \"q\" \\|%s")));
  auto& name = model.Add(std::make_unique<PString>(&owner, text, 701, 32, "admin", ParamKey("B"), ParamNames("S"),
                                                   ParamNames("B"), ParamLabels("User|%s")));
  auto& password = model.Add(std::make_unique<PString>(&owner, text, 702, 64, "", ParamKey("C"), ParamNames("S"),
                                                       ParamNames("C"), ParamLabels("Password|%s")));
  password.SetPassword(true);
  password.SetGroup(&name);
  model.Add(std::make_unique<PBool>(&owner, text, 4121, false, PBool::kCheckBox, ParamKey("D"), ParamNames("S"),
                                    ParamNames("D"), ParamLabels("White list|%s")));
  ClassicServer server(model);
  const std::string script = Body(server.Get("/old_objects.js?-1"));
  const std::string out = RunAfterScript(
      script,
      "const w = WIDGET[700];\n"
      "console.log(JSON.stringify([w.value, w.text.label[0], w.type == WIDGETTYPE.STRING, w.forced, w.dirty,\n"
      "  WIDGET[701].needed_for_hash, WIDGET[702].hash_with, WIDGET[4121].help]));\n");
  const HelpTextTable help;
  std::string expectedHelp;
  for (const char* p = help.PublishedText(4121); *p != '\0'; ++p) expectedHelp += *p;
  // node prints the texts as JSON: compare with the same form of ours.
  const auto json = [](const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  ASSERT_NE(help.PublishedText(4121), nullptr);
  EXPECT_EQ(out, "[" + json(tricky) + "," + json("Name \"q\" \\") + ",true,true,0,[702],701," + json(expectedHelp) +
                     "]\n");
}

// The whole script of the decoder's tree is valid JavaScript, and every
// parameter it names has a record.
TEST(ClassicScript, DecoderTreeScriptPassesNodeCheck) {
  platform::RecordingCommandRunner runner;
  Model model;
  auto common = std::make_unique<ModelCommon>(model, runner);
  common->decoder = std::make_unique<fixture::FakeDecoder>();
  auto tree = std::make_unique<DecoderParamTree>(model, *common, std::vector<SoundDevice>{});
  // Texts that need their escapes.
  auto* description = dynamic_cast<PString*>(tree->GetParam(10855));
  ASSERT_NE(description, nullptr);
  description->SetValue("a \"b\" \\ c'");
  model.Start(std::move(common), std::move(tree));
  std::string script;
  {
    web::ModelWebModel webModel(model);
    ClassicServer server(webModel);
    script = Body(server.Get("/old_objects.js?-1"));
  }
  model.Stop();
  const std::string path = TempFile("decoder_objects.js", script);
  EXPECT_EQ(webtest::Run("node --check " + path + " 2>&1"), "");
  const size_t calls = static_cast<size_t>(std::count(script.begin(), script.end(), '\n'));
  EXPECT_GT(calls, 100u);
  EXPECT_EQ(RunAfterScript(script, "console.log(WIDGET[10855].value, WIDGET.filter(w => w).length > 100);"),
            "a \"b\" \\ c' true\n");
}

// The update client reads a text as the server sent it: "5 µs" stays the
// micro sign (U+00B5), not the Greek letter mu, so that a field edited after
// a live update sends back what was typed.
TEST(ClassicScript, UpdateClientReadsTextsAsTyped) {
  const std::string varkel = UpdateClient();
  ASSERT_FALSE(varkel.empty());
  // "5 µs" in UTF-8 (35 20 C2 B5 73), a count and two bytes a word; then
  // "Caf\u00e9 \u20ac".
  const std::string out = RunAfterScript(
      varkel,
      "var r = new Reader([5, 0x3520, 0xC2B5, 0x7300, 9, 0x4361, 0x66C3, 0xA920, 0xE282, 0xAC00]);\n"
      "console.log(JSON.stringify([r.text(), r.text()]));\n");
  EXPECT_EQ(out, "[\"5 \xC2\xB5s\",\"Caf\xC3\xA9 \xE2\x82\xAC\"]\n");
}

// The update client hashes passwords as the server does.
TEST(ClassicScript, UpdateClientDigestMatchesTheServers) {
  const std::string varkel = UpdateClient();
  ASSERT_FALSE(varkel.empty());
  std::string longText(1000, 'a');
  CryptoPP::SHA256 sha;
  std::string digest;
  CryptoPP::StringSource source(longText, true,
                                new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest),
                                                                                       false)));
  char server[kDigestLength + 1];
  HashPassword("admin", "s3cret \xE9", server);
  const std::string out = RunAfterScript(
      varkel,
      "console.log(sha256_hex('abc'));\n"
      "console.log(sha256_hex('a'.repeat(1000)));\n"
      "console.log(password_digest('admin', 's3cret \\u00e9'));\n"
      "console.log(JSON.stringify(password_digest('admin', '')));\n");
  EXPECT_EQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n" + digest + "\n" +
                     std::string(server) + "\n\"\"\n");
}

}  // namespace
