// The web server on the program's Model and parameter tree: a value set by a
// client reaches the running decoder and the settings, a new session's
// client starts logged out with its option lists marked, the white list is
// the setting's, the feedback parameters and the display pacing come from
// the instance configuration; a settings save running beside the requests
// never sees one of them half applied.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <chrono>
#include <regex>
#include <memory>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "params/PEnum.h"
#include "params/PString.h"
#include "params/Password.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "tests/model/FixtureTree.h"
#include "tests/support/LoginSealer.h"
#include "tests/support/WebTestSupport.h"
#include "model/AccountIds.h"
#include "params/PBool.h"
#include "web/ClassicPages.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/ModelWebModel.h"

namespace {

constexpr char kJsonHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr int32_t kNotifyOnDrop = 6676;  // "Create file on stream drop", a check box
constexpr int32_t kNotifyOnOk = 6677;    // "Create file on stream ok", a check box
constexpr int32_t kWhiteListId = 4121;
constexpr int32_t kRdsOverrideMode = 8471;  // an enumeration

struct Program : ::testing::Test {
  // Applies and log-ins hash passwords (Argon2id): at the real cost seconds
  // each on a loaded machine under the thread sanitizer, which the tests
  // would wait for. The hash is the same function at any cost; the stored
  // form is checked by its prefix.
  static void SetUpTestSuite() { SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }
  Program() {
    auto c = std::make_unique<ModelCommon>(model, runner);
    auto d = std::make_unique<fixture::FakeDecoder>();
    // The display histories the waveform displays are built on.
    d->histories[0] = OldSamples::Create(192000, true);
    d->histories[1] = OldSamples::Create(192000, false);
    decoder = d.get();
    c->decoder = std::move(d);
    auto t = std::make_unique<DecoderParamTree>(model, *c, std::vector<SoundDevice>{});
    common = c.get();
    tree = t.get();
    model.Start(std::move(c), std::move(t));
  }
  ~Program() override {
    server.reset();
    model.Stop();
  }
  void StartServer(bool classic = false, const platform::Clock* clock = nullptr) {
    web::WebPlugins plugins;
    web::InstallClientRequests(plugins);
    if (classic) web::InstallClassicInterface(plugins);
    plugins.objectsJs = webtest::SessionScript;
    web::HttpServerOptions options;
    options.clock = clock;
    port = webtest::StartOnFreePort(server, webModel, instance, std::move(plugins), options);
    ASSERT_NE(port, 0);
  }
  // Password protection on, with an account of every right besides the
  // administrator's, and every client logged out as after a settings load.
  void ProtectWithAccount(const char* name, const std::string& digest, const char* whiteList) {
    namespace ids = account_ids;
    dynamic_cast<PBool&>(*tree->GetParam(ids::kProtection)).SetValue(true);
    dynamic_cast<PBool&>(*tree->GetParam(ids::kSavedEnabled + 1)).SetValue(true);
    dynamic_cast<PString&>(*tree->GetParam(ids::kSavedName + 1)).SetValue(name);
    dynamic_cast<PString&>(*tree->GetParam(ids::kSavedPassword + 1)).SetValue(digest.c_str());
    dynamic_cast<PEnum&>(*tree->GetParam(ids::kSavedAdminMask + 1)).SetValue(3);
    dynamic_cast<PEnum&>(*tree->GetParam(ids::kSavedQuickMask + 1)).SetValue(3);
    dynamic_cast<PString&>(*tree->GetParam(kWhiteListId)).SetValue(whiteList);
    tree->ApplyToDecoder();
    for (int c = 0; c < kLoginClients; ++c) common->LogInPressed(c);
    tree->ApplyToParSetForWebAll();
  }
  // Protection on with the account "operator", the server started, and a
  // new session of 127.0.0.3 (its id and client).
  std::pair<std::string, int32_t> OperatorSession(const std::string& digest) {
    ProtectWithAccount("operator", digest, "127.0.0.0/8");
    StartServer();
    return Open("127.0.0.3");
  }
  // A new session opened from an address: its id and client ("" and -1
  // when refused).
  std::pair<std::string, int32_t> Open(const char* from) {
    const std::string reply = webtest::Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n", false, from);
    if (reply.rfind("HTTP/", 0) == 0) return {"", -1};
    return {reply.substr(0, reply.find(' ')), std::stoi(reply.substr(reply.find(' ') + 1))};
  }
  std::string JsonOf(const std::string& session, const std::string& text, const char* from) {
    return webtest::Exchange(port, "GET /json" + session + "/" + text + " HTTP/1.0\r\n\r\n", false, from);
  }
  // What a session's page sends as the password of a log-in: the digest
  // sealed with a challenge the session asks for, naming a new session id to
  // go on with, which `sealedNext` keeps: after a log-in the test follows
  // its session there.
  std::string Sealed(const std::string& session, const std::string& digest, const char* from = "127.0.0.1") {
    const std::string reply =
        webtest::Exchange(port, "GET /login_key?" + session + " HTTP/1.0\r\n\r\n", false, from);
    const size_t body = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.0 200", 0) != 0 || body == std::string::npos) return "no challenge: " + reply;
    return test_support::SealLogIn(reply.substr(body + 4), digest, ++sealedNext);
  }
  // The model's state as a request's worker left it, read under the tree's
  // lock that the worker applies its input under: the reply's coming back
  // orders nothing for the race detector, which sees no lock between them.
  template <class Read>
  auto Held(Read read) {
    const auto lock = model.LockTree(5000);
    return read();
  }
  // ProtectWithAccount with the account's password kept as the settings file
  // keeps it: checked by a memory-hard hash.
  void ProtectWithStoredAccount(const char* name, const std::string& digest, const char* whiteList) {
    ProtectWithAccount(name, digest, whiteList);
    Held([&] { return common->users[1].passwordHash.oldValue = MakeStoredPassword(digest.c_str()); });
  }
  // Logs a session's client in through its own fields and button; the
  // session goes on with the id the log-in named.
  void LogIn(std::string& session, int32_t client, const char* name, const std::string& digest, const char* from) {
    namespace ids = account_ids;
    JsonOf(session,
           fmt::format("{{\"{}\":{{\"new_value\":\"{}\"}},\"{}\":{{\"new_value\":\"{}\"}}}}", ids::kLoginName + client,
                       name, ids::kLoginPassword + client, Sealed(session, digest, from)),
           from);
    JsonOf(session, fmt::format("{{\"{}\":{{}}}}", ids::kLoginButton + client), from);
    session = std::to_string(sealedNext);
  }
  std::string Json(const std::string& text) {
    const std::string reply = webtest::Exchange(port, "GET /json-1/" + text + " HTTP/1.0\r\n\r\n");
    return reply.rfind(kJsonHead, 0) == 0 ? reply.substr(sizeof kJsonHead - 1) : reply;
  }

  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon* common = nullptr;
  ParamTree* tree = nullptr;
  fixture::FakeDecoder* decoder = nullptr;
  web::ModelWebModel webModel{model};
  web::WebInstance instance;
  // A clock a test may give the server: it outlives the server.
  platform::FakeClock clock;
  std::unique_ptr<web::HttpServer> server;
  uint16_t port = 0;
  // The session id the last sealed text named to go on with (the test's
  // own: the server's are random).
  int32_t sealedNext = 0x5e550000;
};

TEST_F(Program, ClientChangesReachTheDecoderAndTheSettings) {
  StartServer();
  const int applies = decoder->applies;
  const std::string id = std::to_string(kNotifyOnDrop);
  EXPECT_NE(Json("{\"" + id + "\":{\"new_value\":\"1\"}}").find("\"value\": \"1\""), std::string::npos);
  server.reset();  // the request has ended
  EXPECT_GT(decoder->applies, applies);
  EXPECT_TRUE(common->decoderSettings->notifyNoStream);
  EXPECT_TRUE(model.dirty.load());
  EXPECT_FALSE(model.changed.load());
}

TEST_F(Program, StreamSecretsNeverLeave) {
  // The stream key in force and the stream password being typed.
  for (const int32_t id : {5350, 11284}) {
    auto* text = dynamic_cast<PString*>(tree->GetParam(id));
    ASSERT_NE(text, nullptr) << id;
    text->SetValue("0123456789abcdef0123456789abcdef");
  }
  StartServer();
  const std::string reply = Json("{\"5350\":{},\"11284\":{}}");
  EXPECT_NE(reply.find("\"5350\": {"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("0123456789abcdef"), std::string::npos) << reply;
}

TEST_F(Program, WhiteListIsTheSetting) {
  StartServer();
  Json("{\"" + std::to_string(kWhiteListId) + "\":{\"new_value\":\"127.0.0.1+10.0.0.0/8\"}}");
  EXPECT_EQ(webModel.WhiteListText(), "127.0.0.1 10.0.0.0/8");
}

TEST_F(Program, NewSessionStartsLoggedOutWithItsOptionLists) {
  auto* mode = dynamic_cast<PEnum*>(tree->GetParam(kRdsOverrideMode));
  ASSERT_NE(mode, nullptr);
  mode->optionsChanged().ClearAll();
  common->loginName[3].SetOld("admin");
  StartServer();
  const std::string session = webtest::Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n");
  EXPECT_EQ(session.substr(session.find(' ') + 1), "3");  // the client
  server.reset();
  EXPECT_TRUE(mode->optionsChanged().Get(3));
  EXPECT_STREQ(common->loginName[3].oldValue, "");
  EXPECT_FALSE(common->loggedIn[3]);
}

// With protection on, a classic browser that has not logged in finds its
// log-in page in the menu; once logged in, every page.
TEST_F(Program, ClassicMenuOffersTheLogInPageAndEveryPageAfterALogIn) {
  namespace ids = account_ids;
  const std::string digest(64, 'c');  // the form the log-in fields hold
  dynamic_cast<PBool&>(*tree->GetParam(ids::kProtection)).SetValue(true);
  auto& enabled = dynamic_cast<PBool&>(*tree->GetParam(ids::kSavedEnabled + 1));
  enabled.SetValue(true);
  dynamic_cast<PString&>(*tree->GetParam(ids::kSavedName + 1)).SetValue("operator");
  dynamic_cast<PString&>(*tree->GetParam(ids::kSavedPassword + 1)).SetValue(digest.c_str());
  dynamic_cast<PEnum&>(*tree->GetParam(ids::kSavedAdminMask + 1)).SetValue(3);
  dynamic_cast<PEnum&>(*tree->GetParam(ids::kSavedQuickMask + 1)).SetValue(3);
  tree->ApplyToDecoder();
  tree->ApplyToParSetForWebAll();
  ASSERT_TRUE(common->protection.oldValue);
  StartServer(true);
  std::smatch m;
  const std::string frameset = webtest::Exchange(port, "GET /tw HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(std::regex_search(frameset, m, std::regex("left/\\?(\\d+)\"")));
  std::string session = m[1];
  const auto menu = [&] {
    const std::string page = webtest::Exchange(port, "GET /left/10178?" + session + " HTTP/1.0\r\n\r\n");
    std::vector<int32_t> entries;
    const std::regex entry("href=\"\\.\\./left/(\\d+)\\?");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), entry); it != std::sregex_iterator(); ++it)
      entries.push_back(std::stoi((*it)[1]));
    return entries;
  };
  EXPECT_EQ(menu(), (std::vector<int32_t>{10178, ids::kAccountPage}));
  // The account page holds this client's log-in fields.
  const std::string account =
      webtest::Exchange(port, "GET /right/" + std::to_string(ids::kAccountPage) + ",800?" + session + " HTTP/1.0\r\n\r\n");
  for (const int32_t id : {ids::kLoginName + 3, ids::kLoginPassword + 3, ids::kLoginButton + 3})
    EXPECT_NE(account.find("(" + std::to_string(id) + ","), std::string::npos) << id;

  // Through the page's own requests: the two fields, then the button.
  const auto json = [&](const std::string& text) {
    return webtest::Exchange(port, "GET /json" + session + "/" + text + " HTTP/1.0\r\n\r\n");
  };
  const std::string name = std::to_string(ids::kLoginName + 3);
  const std::string password = std::to_string(ids::kLoginPassword + 3);
  const std::string logIn = std::to_string(ids::kLoginButton + 3);
  json("{\"" + name + "\":{\"new_value\":\"operator\"},\"" + password + "\":{\"new_value\":\"" + Sealed(session, digest) +
       "\"}}");
  json("{\"" + logIn + "\":{}}");
  session = std::to_string(sealedNext);
  const std::vector<int32_t> all = menu();
  for (const int32_t page : {10184, 10191, ids::kAccountPage, ids::kLogInPage})
    EXPECT_NE(std::find(all.begin(), all.end(), page), all.end()) << page;

  json("{\"" + std::to_string(ids::kLogoutButton + 3) + "\":{}}");
  EXPECT_EQ(menu(), (std::vector<int32_t>{10178, ids::kAccountPage}));
}

// With protection on, a client writes only its own log-in fields and, until
// it has logged in, reads the value of nothing it is not shown: the remote
// control (session -1) neither types into a browser's log-in fields nor
// reads the white list, the accounts or who is logged in where.
TEST_F(Program, AClientWritesOnlyItsOwnLogInFieldsAndReadsOnlyWhatItIsShown) {
  namespace ids = account_ids;
  const std::string digest(64, 'c');
  ProtectWithAccount("operator", digest, "10.1.2.3");
  StartServer(true);
  const std::string opened = webtest::Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n");
  std::string session = opened.substr(0, opened.find(' '));
  ASSERT_EQ(opened.substr(opened.find(' ') + 1), "3");
  const auto json = [&](const std::string& who, const std::string& text) {
    return webtest::Exchange(port, "GET /json" + who + "/" + text + " HTTP/1.0\r\n\r\n");
  };
  const auto set = [&](const std::string& who, int32_t id, const std::string& value) {
    return json(who, "{\"" + std::to_string(id) + "\":{\"new_value\":\"" + value + "\"}}");
  };
  const std::string name = std::to_string(ids::kLoginName + 3);

  // The remote control types into the browser's fields and presses its
  // button: nothing of it is taken.
  set("-1", ids::kLoginName + 3, "operator");
  set("-1", ids::kLoginPassword + 3, Sealed(session, digest));
  json("-1", "{\"" + std::to_string(ids::kLoginButton + 3) + "\":{}}");
  EXPECT_STREQ(tree->GetParam(ids::kLoginName + 3)->GetValueText(0), "");
  EXPECT_FALSE(common->loggedIn[3]);

  // The browser logs in through its own fields.
  set(session, ids::kLoginName + 3, "operator");
  set(session, ids::kLoginPassword + 3, Sealed(session, digest));
  json(session, "{\"" + std::to_string(ids::kLoginButton + 3) + "\":{}}");
  ASSERT_TRUE(common->loggedIn[3]);
  session = std::to_string(sealedNext);

  // What each may read: the logged-in browser its white list; the remote
  // control, not logged in, none of the values.
  const std::string asked = "{\"" + std::to_string(kWhiteListId) + "\":{},\"" + std::to_string(ids::kSavedName + 1) +
                            "\":{},\"" + std::to_string(ids::kLoggedInAs + 3) + "\":{},\"" + name + "\":{}}";
  EXPECT_NE(json(session, asked).find("10.1.2.3"), std::string::npos);
  const std::string remote = json("-1", asked);
  for (const char* secret : {"10.1.2.3", "operator", "\"value\"", "\"text\""})
    EXPECT_EQ(remote.find(secret), std::string::npos) << secret << " in " << remote;
  EXPECT_NE(remote.find("\"" + std::to_string(kWhiteListId) + "\": { \"enabled\": \"1\", \"active\": \"0\" }"),
            std::string::npos)
      << remote;
  // Nor does the classic widget script carry them.
  const std::string script = webtest::Exchange(port, "GET /old_objects.js?-1 HTTP/1.0\r\n\r\n");
  ASSERT_NE(script.find("AddHeader("), std::string::npos) << script.substr(0, 200);
  for (const char* secret : {"10.1.2.3", "operator"}) EXPECT_EQ(script.find(secret), std::string::npos) << secret;
  EXPECT_NE(webtest::Exchange(port, "GET /old_objects.js?" + session + " HTTP/1.0\r\n\r\n").find("10.1.2.3"),
            std::string::npos);
}

// What a browser sends to log in is good for that log-in only: a copy of its
// requests, caught on the way or kept in a forwarding server's log, logs
// nobody in again, in its own session or from another address.
TEST_F(Program, ACopiedLogInLogsNobodyIn) {
  namespace ids = account_ids;
  const std::string digest(64, 'c');
  auto [engineer, client] = OperatorSession(digest);
  ASSERT_NE(client, -1);
  const std::string sealed = Sealed(engineer, digest, "127.0.0.3");
  const auto logIn = [&](const std::string& session, int32_t c, const char* from) {
    JsonOf(session,
           fmt::format(R"({{"{}":{{"new_value":"operator"}},"{}":{{"new_value":"{}"}}}})", ids::kLoginName + c,
                       ids::kLoginPassword + c, sealed),
           from);
    JsonOf(session, fmt::format(R"({{"{}":{{}}}})", ids::kLoginButton + c), from);
    return common->loggedIn[c];
  };
  ASSERT_TRUE(logIn(engineer, client, "127.0.0.3"));
  engineer = std::to_string(sealedNext);
  JsonOf(engineer, fmt::format(R"({{"{}":{{}}}})", ids::kLogoutButton + client), "127.0.0.3");
  ASSERT_FALSE(common->loggedIn[client]);
  EXPECT_FALSE(logIn(engineer, client, "127.0.0.3")) << "sent again in its session";
  const auto [other, otherClient] = Open("127.0.0.4");
  Sealed(other, digest, "127.0.0.4");  // a challenge of its own is waiting
  EXPECT_FALSE(logIn(other, otherClient, "127.0.0.4")) << "sent again from another address";
  // The engineer logs in again as the page does, with a new challenge.
  LogIn(engineer, client, "operator", digest, "127.0.0.3");
  EXPECT_TRUE(common->loggedIn[client]);
}

// A log-in starts a session id of its own: the id the session had before,
// which another browser of the same address (a shared PC, a forwarding
// server) may have opened and handed on, has no rights after it; the page
// goes on with the id it sealed with its password. A log-in that names no
// id to go on with, or one a session holds (its own, or another's that
// someone opened before), is refused and says why.
TEST_F(Program, ALogInMovesItsSessionToTheIdThePageSealed) {
  namespace ids = account_ids;
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  const std::string digest(64, 'c');
  // Named, not bound: the lambdas below capture them, which clang before 16
  // refuses for a structured binding.
  std::string fixed;
  int32_t client = -1;
  std::tie(fixed, client) = OperatorSession(digest);
  ASSERT_NE(client, -1);
  const auto [other, otherClient] = Open("127.0.0.3");
  ASSERT_NE(otherClient, -1);
  const std::string whiteList = fmt::format(R"({{"{}":{{}}}})", kWhiteListId);
  std::string entries;  // the last log-in's texts, as the page sent them
  const auto send = [&](const std::string& session) {
    JsonOf(session, entries, "127.0.0.3");
    JsonOf(session, fmt::format(R"({{"{}":{{}}}})", ids::kLoginButton + client), "127.0.0.3");
    return Held([&] { return common->loggedIn[client]; });
  };
  const auto logIn = [&](const std::string& next, const std::string& session) {
    const std::string issued = webtest::Exchange(port, "GET /login_key?" + session + " HTTP/1.0\r\n\r\n", false,
                                                 "127.0.0.3");
    const std::string sealed = test_support::SealLogin(issued.substr(issued.find("\r\n\r\n") + 4), digest + next);
    entries = fmt::format(R"({{"{}":{{"new_value":"operator"}},"{}":{{"new_value":"{}"}}}})", ids::kLoginName + client,
                          ids::kLoginPassword + client, sealed);
    return send(session);
  };
  const struct {
    std::string next;
    const char* why;
  } refused[] = {
      {"", "it names no session id to go on with"},
      {test_support::NextSessionText(std::stoi(fixed)), "the session id it names to go on with is taken"},
      {test_support::NextSessionText(std::stoi(other)), "the session id it names to go on with is taken"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(logIn(r.next, fixed)) << "next session \"" << r.next << "\"";
    EXPECT_EQ(JsonOf(fixed, whiteList, "127.0.0.3").find("127.0.0.0/8"), std::string::npos) << r.next;
    EXPECT_EQ(JsonOf(other, whiteList, "127.0.0.3").find("127.0.0.0/8"), std::string::npos) << r.next;
  }
  ASSERT_TRUE(logIn("0123abcd", fixed));
  const std::string renewed = std::to_string(0x0123abcd);
  EXPECT_EQ(JsonOf(fixed, whiteList, "127.0.0.3").find("127.0.0.0/8"), std::string::npos) << "the id before the log-in";
  EXPECT_NE(JsonOf(renewed, whiteList, "127.0.0.3").find("127.0.0.0/8"), std::string::npos);
  // A page whose channel dropped before the answer to its log-in came sends
  // the same texts and press again, on the id it goes on with: the log-in
  // stays, and nothing is refused or counted as a failed attempt (before, the
  // spent challenge emptied the password and the press logged it out).
  EXPECT_TRUE(send(renewed)) << "the same log-in sent again";
  EXPECT_NE(JsonOf(renewed, whiteList, "127.0.0.3").find("127.0.0.0/8"), std::string::npos);
  // Nor back to an id the server gave out before, held by no session now:
  // whoever knew it then would have the rights again. The session ends.
  JsonOf(renewed, fmt::format(R"({{"{}":{{}}}})", ids::kLogoutButton + client), "127.0.0.3");
  EXPECT_FALSE(logIn(test_support::NextSessionText(std::stoi(fixed)), renewed));
  for (const std::string& id : {fixed, renewed})
    EXPECT_EQ(JsonOf(id, whiteList, "127.0.0.3").find("200 OK"), std::string::npos) << id;
  server.reset();
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  for (const char* why : {"it names no session id to go on with", "the session id it names to go on with is taken"}) {
    const std::string line = fmt::format("Web log-in password of client {} from 127.0.0.3 refused: {}", client, why);
    const auto lines = capture->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              std::count_if(std::begin(refused), std::end(refused), [&](const auto& r) { return std::string(r.why) == why; }))
        << line;
  }
  EXPECT_TRUE(capture->Contains(fmt::format(
      "Web client {} is logged out again: the session id its log-in named to go on with is taken", client)));
  EXPECT_FALSE(capture->Contains("or was used before")) << "the log-in sent again";
}

// With protection on, sessions stay with the addresses that use them: an
// engineer logged in on 127.0.0.3 keeps its session, and its log-in, while
// 127.0.0.2, logged in as nobody, opens 13 sessions every second; once the
// engineer has walked away (its session older than any other), an address
// that holds no slot takes an idle one that is not logged in. Only a log-in
// left unused for ten minutes gives way, and the slot's new client starts
// empty: no account name, no log-in field, no rights.
TEST_F(Program, SessionsStayWithTheirUsersAndANewClientStartsEmpty) {
  namespace ids = account_ids;
  const std::string digest(64, 'c');
  ProtectWithAccount("nightshift", digest, "127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5");
  // The fixture's clock, which outlives the server.
  StartServer(true, &clock);
  auto [engineer, client] = Open("127.0.0.3");
  ASSERT_EQ(client, 3);
  LogIn(engineer, client, "nightshift", digest, "127.0.0.3");
  ASSERT_TRUE(common->loggedIn[client]);
  const std::string whiteList = "{\"" + std::to_string(kWhiteListId) + "\":{}}";

  int answered = 0;
  for (int step = 0; step < 8; ++step) {
    if (step % 4 == 0) {
      for (int i = 0; i < 13; ++i) ASSERT_NE(Open("127.0.0.2").second, -1);
    }
    if (JsonOf(engineer, whiteList, "127.0.0.3").find("127.0.0.2 127.0.0.3") != std::string::npos) ++answered;
    clock.AdvanceSeconds(0.25);
  }
  EXPECT_EQ(answered, 8) << "polls answered with what the engineer may read";
  EXPECT_TRUE(common->loggedIn[client]);

  // The engineer walks away; 127.0.0.2 opens its sessions once more, so the
  // engineer's is the oldest, and all but the engineer's go idle.
  for (int i = 0; i < 13; ++i) Open("127.0.0.2");
  clock.AdvanceSeconds(60);
  const auto [other, otherClient] = Open("127.0.0.4");
  EXPECT_NE(otherClient, -1);
  EXPECT_NE(otherClient, client);
  EXPECT_TRUE(common->loggedIn[client]);

  // Ten minutes later the log-in gives way, to a new client that starts
  // empty.
  clock.AdvanceSeconds(600);
  const auto [next, nextClient] = Open("127.0.0.5");
  ASSERT_EQ(nextClient, client);
  EXPECT_EQ(JsonOf(engineer, whiteList, "127.0.0.3").find("200 OK"), std::string::npos) << "the old session";
  EXPECT_FALSE(common->loggedIn[client]);
  const std::string asked = "{\"" + std::to_string(ids::kLoggedInAs + client) + "\":{},\"" +
                            std::to_string(ids::kLoginName + client) + "\":{},\"" +
                            std::to_string(ids::kLoginPassword + client) + "\":{},\"" + std::to_string(kWhiteListId) +
                            "\":{}}";
  const std::string read = JsonOf(next, asked, "127.0.0.5");
  ASSERT_NE(read.find("\"" + std::to_string(ids::kLoggedInAs + client) + "\""), std::string::npos) << read;
  for (const char* held : {"nightshift", "127.0.0.2 127.0.0.3", "\"value\": \"c"})
    EXPECT_EQ(read.find(held), std::string::npos) << held << " in " << read;
  const std::string script =
      webtest::Exchange(port, "GET /old_objects.js?" + next + " HTTP/1.0\r\n\r\n", false, "127.0.0.5");
  ASSERT_NE(script.find("AddHeader("), std::string::npos) << script.substr(0, 200);
  EXPECT_EQ(script.find("nightshift"), std::string::npos);
}

// A new session's client starts afresh under the parameter tree's lock;
// while that is not had, the session is not opened and the slot stays with
// its holder, logged in as it was.
TEST_F(Program, ASessionIsNotOpenedWhileItsClientCannotStartAfresh) {
  const std::string digest(64, 'c');
  ProtectWithAccount("nightshift", digest, "127.0.0.3");
  model.treeLockWaitMs = 20;
  StartServer(false, &clock);
  auto [engineer, client] = Open("127.0.0.3");
  LogIn(engineer, client, "nightshift", digest, "127.0.0.3");
  ASSERT_TRUE(common->loggedIn[client]);
  for (int i = 1; i < web::SessionTable::kSlots; ++i) ASSERT_NE(Open("127.0.0.3").second, -1);
  // Once the log-in has gone unused for its ten minutes, the next session
  // of this address would take the engineer's slot, the oldest.
  clock.AdvanceSeconds(601);
  std::string reply;
  {
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([&] {
      auto lock = model.LockTree(1000);
      held.set_value();
      done.get_future().wait_for(std::chrono::seconds(15));
    });
    held.get_future().wait();
    reply = webtest::Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n", false, "127.0.0.3");
    done.set_value();
    holder.join();
  }
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 503 SERVICE UNAVAILABLE") << reply;
  EXPECT_TRUE(common->loggedIn[client]);
  EXPECT_EQ(server->sessions().id((client - 3) / 2), std::stoi(engineer));
  // With the lock free again it is opened, and the slot's client starts
  // logged out.
  EXPECT_EQ(Open("127.0.0.3").second, client);
  EXPECT_FALSE(common->loggedIn[client]);
}

// The pages of another site that a browser shows (hidden frames of the
// frameset, script tags of the object script, with their Referer, with the
// Sec-Fetch headers of a browser that sends them, or with no referrer at
// all) never end an engineer's log-in: those marked as from another site
// open no session (a frame named by its Referer alone gets the page that
// loads the interface as this site's own, which the browser does not show
// in another site's frame), and the unmarked ones take slots that nobody is
// logged in to.
TEST_F(Program, HiddenFramesOfAnotherSiteLeaveTheLogInAlone) {
  const std::string digest(64, 'c');
  ProtectWithAccount("nightshift", digest, "127.0.0.3");
  StartServer(true, &clock);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string refused =
      "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html\r\n\r\nRequests from other sites are not accepted";
  const std::string sentOn = std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n") +
                             "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: "
                             "0\r\n" + web::kNoFramingLines + "\r\n" + web::kLoadAsOwnPage;
  const struct {
    const char* path;
    std::string headers;
    bool opens;          // an unmarked request opens a session
    std::string reply;   // else what it gets
  } cases[] = {
      {"/tw", host + "Referer: http://other.example/\r\n", false, sentOn},
      {"/tw", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe\r\nSec-Fetch-Mode: navigate\r\n", false,
       refused},
      {"/objects.js?0", host + "Referer: http://other.example/\r\n", false, refused},
      {"/objects.js?0", host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: script\r\n", false, refused},
      {"/tw", host, true, ""},
      {"/objects.js?0", host, true, ""},
  };
  auto [engineer, client] = Open("127.0.0.3");
  ASSERT_NE(client, -1);
  LogIn(engineer, client, "nightshift", digest, "127.0.0.3");
  ASSERT_TRUE(common->loggedIn[client]);
  for (const auto& c : cases) {
    for (int frame = 0; frame < 14; ++frame) {
      const std::string reply = webtest::Exchange(
          port, std::string("GET ") + c.path + " HTTP/1.1\r\n" + c.headers + "\r\n", false, "127.0.0.3");
      if (c.opens) {
        // The frameset, or the test script's "<session> <client>".
        EXPECT_TRUE(reply.rfind("HTTP/1.0 200 OK", 0) == 0 || (!reply.empty() && std::isdigit(reply[0]) != 0))
            << c.path << " " << c.headers << reply.substr(0, 80);
      } else {
        EXPECT_EQ(reply, c.reply) << c.path << " " << c.headers;
      }
    }
    EXPECT_TRUE(common->loggedIn[client]) << c.path << " " << c.headers;
    EXPECT_NE(JsonOf(engineer, "{}", "127.0.0.3").find("200 OK"), std::string::npos)
        << "the engineer's session, after " << c.path << " " << c.headers;
    // The frames' sessions lie unused while the engineer goes on.
    clock.AdvanceSeconds(6);
  }
}

// An engineer logged in on the classic interface opens the newer one in a
// second tab, while twelve sessions another machine opened earlier lie
// unused: the new tab takes one of those, and the log-in stays.
TEST_F(Program, ASecondTabKeepsTheLogInOfTheFirst) {
  const std::string digest(64, 'c');
  ProtectWithAccount("nightshift", digest, "127.0.0.2 127.0.0.3");
  StartServer(true, &clock);
  std::vector<int32_t> stale;
  for (int i = 1; i < web::SessionTable::kSlots; ++i) stale.push_back(Open("127.0.0.2").second);
  clock.AdvanceSeconds(6);
  auto [classic, client] = Open("127.0.0.3");
  ASSERT_NE(client, -1);
  LogIn(classic, client, "nightshift", digest, "127.0.0.3");
  ASSERT_TRUE(common->loggedIn[client]);
  clock.AdvanceSeconds(6.5);
  const auto [tab, tabClient] = Open("127.0.0.3");
  EXPECT_NE(tabClient, -1) << "the new tab has a session";
  EXPECT_NE(tabClient, client);
  EXPECT_NE(std::find(stale.begin(), stale.end(), tabClient), stale.end()) << "in a slot left unused";
  EXPECT_TRUE(common->loggedIn[client]);
  EXPECT_NE(JsonOf(classic, "{}", "127.0.0.3").find("200 OK"), std::string::npos) << "the classic session";
}

// Password guesses from a browser: each failure is logged with the
// browser's address, and after five the address waits before its next
// attempt is checked, the right password included; once the wait is over
// that password logs in.
TEST_F(Program, FailedLogInsAreLoggedWithTheAddressAndSlowed) {
  namespace ids = account_ids;
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  platform::FakeClock clock;
  common->SetLoginClock(clock);
  const std::string digest(64, 'c');
  dynamic_cast<PBool&>(*tree->GetParam(ids::kProtection)).SetValue(true);
  dynamic_cast<PBool&>(*tree->GetParam(ids::kSavedEnabled + 1)).SetValue(true);
  dynamic_cast<PString&>(*tree->GetParam(ids::kSavedName + 1)).SetValue("operator");
  dynamic_cast<PString&>(*tree->GetParam(ids::kSavedPassword + 1)).SetValue(digest.c_str());
  dynamic_cast<PString&>(*tree->GetParam(kWhiteListId)).SetValue("127.0.0.5");
  tree->ApplyToDecoder();
  for (int c = 0; c < kLoginClients; ++c) common->LogInPressed(c);
  tree->ApplyToParSetForWebAll();
  StartServer();
  const std::string opened = webtest::Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n", false, "127.0.0.5");
  const std::string session = opened.substr(0, opened.find(' '));
  ASSERT_EQ(opened.substr(opened.find(' ') + 1), "3") << opened;
  const auto logIn = [&](const std::string& password) {
    webtest::Exchange(port,
                      "GET /json" + session + "/" +
                          fmt::format("{{\"{}\":{{\"new_value\":\"operator\"}},\"{}\":{{\"new_value\":\"{}\"}}}}",
                                      ids::kLoginName + 3, ids::kLoginPassword + 3,
                                      Sealed(session, password, "127.0.0.5")) +
                          " HTTP/1.0\r\n\r\n",
                      false, "127.0.0.5");
    webtest::Exchange(port, "GET /json" + session + "/" + fmt::format("{{\"{}\":{{}}}}", ids::kLoginButton + 3) +
                                " HTTP/1.0\r\n\r\n",
                      false, "127.0.0.5");
  };
  for (int i = 0; i < 5; ++i) logIn(std::string(64, 'e'));
  logIn(digest);
  EXPECT_FALSE(common->loggedIn[3]) << "checked within the wait";
  clock.AdvanceSeconds(1);
  logIn(digest);
  EXPECT_TRUE(common->loggedIn[3]);
  server.reset();
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  EXPECT_TRUE(capture->Contains("Web log-in of client 3 from 127.0.0.5 refused: 1 failed in a row from this address"));
  EXPECT_TRUE(capture->Contains("Web log-in of client 3 from 127.0.0.5 refused: 5 failed in a row from this address, "
                                "its next attempt is checked in 1 s"));
  EXPECT_TRUE(capture->Contains("Web log-in of client 3 from 127.0.0.5 not checked"));
  EXPECT_TRUE(capture->Contains("Web client 3 from 127.0.0.5 logged in"));
}

// Switching protection on from the account editor: an apply without the
// user entered on that page does not go through, and the page says so; the
// same apply with the administrator entered there does, and logs the client
// in as a log-in does, on the session id its sealed password named: the id
// before, which had every right while protection was off, keeps none.
TEST_F(Program, AnAccountChangeThatIsNotAppliedSaysWhyOnTheEditorPage) {
  namespace ids = account_ids;
  StartServer(true);
  std::smatch m;
  const std::string frameset = webtest::Exchange(port, "GET /tw HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(std::regex_search(frameset, m, std::regex("left/\\?(\\d+)\"")));
  std::string session = m[1];
  const int32_t client = 3;  // the first session's
  // On a loaded machine the server can stay busy after an apply's reply (ten
  // of these tests at once on two cores under the thread sanitizer: over
  // 15 s), and the request after it is turned away busy; that is not what
  // this test is about, so such a request is asked again.
  const auto json = [&](const std::string& text) {
    std::string reply;
    for (int attempt = 0; attempt < 30; ++attempt) {
      reply = webtest::Exchange(port, "GET /json" + session + "/" + text + " HTTP/1.0\r\n\r\n");
      if (reply.find(" 503 ") == std::string::npos) break;
    }
    return reply;
  };
  const auto set = [&](int32_t id, const std::string& value) {
    return json("{\"" + std::to_string(id) + "\":{\"new_value\":\"" + value + "\"}}");
  };
  const auto press = [&](int32_t id) { return json("{\"" + std::to_string(id) + "\":{}}"); };
  // Whether the note is shown to the client: the active bit of its record
  // in an update reply (asked for afresh, so that a record comes).
  const auto noteShown = [&] {
    const std::string reply = webtest::Exchange(
        port, "GET /update" + session + "/" + fmt::format("{:X}", 0x10000 | (ids::kRightsIssue + client)) +
                  "/ HTTP/1.0\r\n\r\n");
    const size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos || reply.size() < body + 4 + 12) return false;
    const auto word = [&](size_t i) {
      return static_cast<uint8_t>(reply[body + 4 + 2 * i]) | static_cast<uint8_t>(reply[body + 5 + 2 * i]) << 8;
    };
    return word(3) == ids::kRightsIssue + client && (word(5) & 1) != 0;
  };
  const std::string digest(64, 'd');

  set(ids::kEditProtection, "1");
  set(ids::kEditPassword, Sealed(session, digest));
  set(ids::kEditRepeat, Sealed(session, digest));
  EXPECT_FALSE(noteShown());
  // The editor page holds this client's log-in fields (and its note, which
  // the classic pages do not draw: it is a display text).
  const std::string editor = webtest::Exchange(
      port, "GET /right/" + std::to_string(ids::kAccountsSubPage) + ",800?" + session + " HTTP/1.0\r\n\r\n");
  for (const int32_t id : {ids::kLoginName + client, ids::kLoginPassword + client})
    EXPECT_NE(editor.find("(" + std::to_string(id) + ","), std::string::npos) << id;
  EXPECT_EQ(editor.find("(" + std::to_string(ids::kLoginName + client + 2) + ","), std::string::npos)
      << "another client's field";

  press(ids::kApplyButton);
  EXPECT_TRUE(noteShown()) << "nobody entered: not applied, and the page says why";
  set(ids::kLoginName + client, "Admin");
  set(ids::kLoginPassword + client, Sealed(session, std::string(64, 'e')));
  press(ids::kApplyButton);
  EXPECT_TRUE(noteShown()) << "a wrong password";
  set(ids::kLoginPassword + client, Sealed(session, digest));
  press(ids::kApplyButton);
  const std::string before = session;
  session = std::to_string(sealedNext);
  EXPECT_FALSE(noteShown());
  EXPECT_NE(json("{}").find("200 OK"), std::string::npos);
  EXPECT_EQ(JsonOf(before, "{}", "127.0.0.1").find("200 OK"), std::string::npos) << "the id before the apply";
  server.reset();  // the requests have ended
  EXPECT_TRUE(common->protection.oldValue);
  EXPECT_TRUE(common->loggedIn[client]);
}

// A new password reaches the server only sealed, as a log-in's does: the
// request that sets it, seen on the way or in a log, holds nothing that logs
// in, and sent again it sets nothing, from the same session or another
// address. The editor's page seals the new password, its repetition and the
// administrator's own before it sends them, in one request.
TEST_F(Program, ACapturedNewPasswordIsNeitherReadNorTakenAgain) {
  namespace ids = account_ids;
  dynamic_cast<PString&>(*tree->GetParam(kWhiteListId)).SetValue("127.0.0.0/8");
  tree->ApplyToDecoder();
  StartServer();
  // Named, not bound: the lambdas below capture them.
  std::string engineer;
  int32_t client = -1;
  std::tie(engineer, client) = Open("127.0.0.3");
  ASSERT_NE(client, -1);
  const std::string digest(64, 'd');
  const auto set = [&](const std::string& session, const std::string& fields, const char* from) {
    return JsonOf(session, "{" + fields + "}", from);
  };
  const auto field = [](int32_t id, const std::string& value) {
    return fmt::format(R"("{}":{{"new_value":"{}"}})", id, value);
  };
  const auto edited = [&] { return Held([&] { return std::string(common->users[0].passwordHash.newValue); }); };
  const auto repeated = [&] { return Held([&] { return std::string(common->users[0].repeatHash); }); };
  const auto stored = [&] { return Held([&] { return common->users[0].passwordHash.oldValue; }); };

  // The digest itself, as the pages sent it before, is not taken.
  set(engineer, field(ids::kEditPassword, digest), "127.0.0.3");
  EXPECT_EQ(edited(), "");

  const std::string sealedNew = Sealed(engineer, digest, "127.0.0.3");
  const std::string sealedRepeat = Sealed(engineer, digest, "127.0.0.3");
  const std::string sealedOwn = Sealed(engineer, digest, "127.0.0.3");
  const std::string captured = field(ids::kEditProtection, "1") + "," + field(ids::kEditPassword, sealedNew) + "," +
                               field(ids::kEditRepeat, sealedRepeat) + "," + field(ids::kLoginName + client, "Admin") +
                               "," + field(ids::kLoginPassword + client, sealedOwn);
  EXPECT_EQ(captured.find(digest), std::string::npos);
  set(engineer, captured, "127.0.0.3");
  EXPECT_EQ(edited(), digest);
  EXPECT_EQ(repeated(), digest);
  JsonOf(engineer, fmt::format(R"({{"{}":{{}}}})", ids::kApplyButton), "127.0.0.3");
  engineer = std::to_string(sealedNext);  // the apply logged it in
  ASSERT_TRUE(Held([&] { return common->protection.oldValue; }));
  EXPECT_TRUE(Held([&] { return common->loggedIn[client]; }));
  EXPECT_TRUE(VerifyPassword(stored().c_str(), digest.c_str()));
  EXPECT_EQ(stored().rfind("$argon2id$", 0), 0u) << "kept as before";

  // Sent again: by the engineer, and by another address in a session of its
  // own that waits with a challenge of its own.
  set(engineer, captured, "127.0.0.3");
  EXPECT_EQ(edited(), "") << "sent again in its session";
  std::string other;
  int32_t otherClient = -1;
  std::tie(other, otherClient) = Open("127.0.0.4");
  ASSERT_NE(otherClient, -1);
  Sealed(other, digest, "127.0.0.4");
  for (const std::string& sealed : {sealedNew, sealedRepeat, sealedOwn}) {
    set(other, field(ids::kLoginName + otherClient, "Admin") + "," + field(ids::kLoginPassword + otherClient, sealed),
        "127.0.0.4");
    JsonOf(other, fmt::format(R"({{"{}":{{}}}})", ids::kLoginButton + otherClient), "127.0.0.4");
    EXPECT_FALSE(Held([&] { return common->loggedIn[otherClient]; })) << "a captured sealed password as a log-in";
  }
  EXPECT_EQ(edited(), "");
  EXPECT_TRUE(VerifyPassword(stored().c_str(), digest.c_str()));
}

// Holds the first memory-hard password hashes or checks that requests make
// (one, or as many as asked for), each until the test lets it go, as a
// loaded machine holds them for seconds; those after them go through. Those
// pass the count alone, which orders nothing for the race detector: what
// their threads did before stays unordered with what the held ones do next.
struct HeldPasswordWork {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline int held = 1;
  static inline std::atomic<int> started{0};
  static inline int released = 0;  // the first this many held go on
  static void Hold() {
    const int mine = started.fetch_add(1, std::memory_order_relaxed) + 1;
    if (mine > held) return;
    std::unique_lock lock(mutex);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released >= mine; });
  }
  explicit HeldPasswordWork(int count = 1) {
    const std::lock_guard lock(mutex);
    held = count;
    started = 0;
    released = 0;
    SetPasswordWorkHook(&Hold);
  }
  ~HeldPasswordWork() {
    SetPasswordWorkHook(nullptr);
    Release();
  }
  // Waits for the held ones up to the count to start.
  bool WaitForStart(int count = 1) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return started.load() >= count; });
  }
  int Started() const { return started.load(); }
  // Lets the held ones up to the count go (all by default).
  void Release(int upTo = 1 << 30) {
    const std::lock_guard lock(mutex);
    released = upTo;
    changed.notify_all();
  }
};

// While a request's password work goes on (a new password's hash in its
// apply, then a log-in's check of it), another connection's status and
// settings read is answered; the request whose work it is goes through once
// the work is done.
TEST_F(Program, PasswordWorkHoldsNoOtherReply) {
  namespace ids = account_ids;
  dynamic_cast<PString&>(*tree->GetParam(kWhiteListId)).SetValue("127.0.0.0/8");
  tree->ApplyToDecoder();
  StartServer();
  const std::string digest(64, 'd');
  const auto field = [](int32_t id, const std::string& value) {
    return fmt::format(R"("{}":{{"new_value":"{}"}})", id, value);
  };
  // Named, not bound: the lambdas below capture them.
  std::string engineer, other;
  int32_t client = -1, otherClient = -1;
  std::tie(engineer, client) = Open("127.0.0.3");
  std::tie(other, otherClient) = Open("127.0.0.4");
  ASSERT_NE(client, -1);
  ASSERT_NE(otherClient, -1);
  // The engineer's session reads status and settings meanwhile (the
  // stream's state, a check box); it goes on with the id its apply names.
  std::string watcher = engineer;
  struct Step {
    const char* what;
    std::string* session;
    const char* from;
    std::function<std::string()> fields;  // sealed when the step comes
    int32_t button;
    std::function<bool()> done;
  };
  const Step steps[] = {
      {"a new password's apply", &engineer, "127.0.0.3",
       [&] {
         const std::string sealedNew = Sealed(engineer, digest, "127.0.0.3");
         const std::string sealedRepeat = Sealed(engineer, digest, "127.0.0.3");
         return field(ids::kEditProtection, "1") + "," + field(ids::kEditPassword, sealedNew) + "," +
                field(ids::kEditRepeat, sealedRepeat) + "," + field(ids::kLoginName + client, "Admin") + "," +
                field(ids::kLoginPassword + client, Sealed(engineer, digest, "127.0.0.3"));
       },
       ids::kApplyButton,
       [&] {
         return Held([&] {
           return common->protection.oldValue && common->loggedIn[client] &&
                  VerifyPassword(common->users[0].passwordHash.oldValue.c_str(), digest.c_str()) &&
                  common->users[0].passwordHash.oldValue.rfind("$argon2id$", 0) == 0;
         });
       }},
      {"a log-in", &other, "127.0.0.4",
       [&] {
         return field(ids::kLoginName + otherClient, "Admin") + "," +
                field(ids::kLoginPassword + otherClient, Sealed(other, digest, "127.0.0.4"));
       },
       ids::kLoginButton + otherClient, [&] { return Held([&] { return common->loggedIn[otherClient]; }); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    JsonOf(*step.session, "{" + step.fields() + "}", step.from);
    HeldPasswordWork work;
    auto pressed = std::async(std::launch::async, [&] {
      return JsonOf(*step.session, fmt::format(R"({{"{}":{{}}}})", step.button), step.from);
    });
    ASSERT_TRUE(work.WaitForStart());
    const std::string read =
        JsonOf(watcher, fmt::format(R"({{"11714":{{}},"{}":{{}}}})", kNotifyOnDrop), "127.0.0.3");
    const bool stillWorking = pressed.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    work.Release();
    const std::string reply = pressed.get();
    EXPECT_TRUE(stillWorking);
    EXPECT_EQ(read.rfind(kJsonHead, 0), 0u) << read;
    for (const std::string& id : {std::string("11714"), std::to_string(kNotifyOnDrop)})
      EXPECT_NE(read.find("\"" + id + "\": { \"enabled\""), std::string::npos) << id << " in " << read;
    EXPECT_EQ(reply.rfind(kJsonHead, 0), 0u) << reply;
    EXPECT_TRUE(step.done());
    if (step.session == &engineer) watcher = engineer = std::to_string(sealedNext);
  }
}

// Log-ins and applies whose password work is made at the same time (each
// with the locks let go, so that the next request's runs meanwhile) are each
// judged on their own entries: the first request of each pair goes on while
// the second's work is still being made, then the second. Before, both
// shared the model's one pointer to the running work: the first went on
// with the second's work and grew it while the second was making it, whose
// results then went into memory given back (a damaged heap, crashes in the
// program), and each went on with the other's.
TEST_F(Program, RequestsWhosePasswordWorkOverlapsAreEachJudgedOnTheirOwn) {
  namespace ids = account_ids;
  const std::string right(64, 'd'), wrong(64, 'e'), changed(64, 'c');
  ProtectWithStoredAccount("operator", right, "127.0.0.0/8");
  StartServer();
  const auto field = [](int32_t id, const std::string& value) {
    return fmt::format(R"("{}":{{"new_value":"{}"}})", id, value);
  };
  struct Press {
    const char* from;
    const std::string* typed;    // the password the log-in fields are sent
    const std::string* newOne;   // an apply's new password for the account; null: a log-in
    std::string session;
    int32_t client = -1;
  };
  Press pairs[][2] = {
      {{"127.0.0.11", &wrong, nullptr, "", -1}, {"127.0.0.12", &right, nullptr, "", -1}},
      {{"127.0.0.13", &right, &changed, "", -1}, {"127.0.0.14", &wrong, nullptr, "", -1}},
  };
  // A session of its own with its fields sent.
  const auto prepare = [&](Press& p) {
    std::tie(p.session, p.client) = Open(p.from);
    EXPECT_NE(p.client, -1) << p.from;
    // The editor is open to a user logged in with the rights to it.
    if (p.newOne != nullptr) LogIn(p.session, p.client, "operator", right, p.from);
    std::string fields = field(ids::kLoginName + p.client, "operator") + "," +
                         field(ids::kLoginPassword + p.client, Sealed(p.session, *p.typed, p.from));
    if (p.newOne != nullptr) {
      fields += "," + field(ids::kEditProtection, "1") + "," + field(ids::kEditEnabled + 1, "1") + "," +
                field(ids::kEditName + 1, "operator") + "," +
                field(ids::kEditPassword + 1, Sealed(p.session, *p.newOne, p.from)) + "," +
                field(ids::kEditRepeat + 1, Sealed(p.session, *p.newOne, p.from));
    }
    JsonOf(p.session, "{" + fields + "}", p.from);
  };
  // The press, whose reply comes once its work is made.
  const auto press = [&](Press& p) {
    const int32_t button = p.newOne != nullptr ? ids::kApplyButton : ids::kLoginButton + p.client;
    return std::async(std::launch::async, [this, &p, button] {
      return JsonOf(p.session, fmt::format(R"({{"{}":{{}}}})", button), p.from);
    });
  };
  for (auto& pair : pairs) {
    SCOPED_TRACE(pair[0].from);
    for (Press& p : pair) prepare(p);
    {
      HeldPasswordWork work(2);
      auto first = press(pair[0]);
      ASSERT_TRUE(work.WaitForStart(1));
      auto second = press(pair[1]);
      ASSERT_TRUE(work.WaitForStart(2));
      work.Release(1);
      // The first goes on until it is answered, or until it asks for work
      // beyond the held ones (the count alone: a reply read orders what its
      // worker did before what the second does next, for the race detector,
      // which takes every socket for one).
      while (work.Started() <= 2 && first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      }
      work.Release();
      const std::string firstReply = first.get();
      EXPECT_EQ(firstReply.rfind(kJsonHead, 0), 0u) << firstReply;
      EXPECT_EQ(second.get().rfind(kJsonHead, 0), 0u);
    }
    Held([&] {
      if (pair[0].newOne == nullptr) {
        EXPECT_FALSE(common->loggedIn[pair[0].client]) << "a wrong password";
        EXPECT_TRUE(common->loggedIn[pair[1].client]) << "the right one beside it";
      } else {
        EXPECT_TRUE(VerifyPassword(common->users[1].passwordHash.oldValue.c_str(), changed.c_str()))
            << "the apply's new password";
        EXPECT_FALSE(common->loggedIn[pair[1].client]);
      }
      return 0;
    });
  }
}

// Each press acts on the entries it was pressed with, whatever another
// press makes of the fields meanwhile: a right log-in whose password is
// being checked (its locks let go) logs in beside an "Apply changes" with
// the right password or a password change to the same password that goes
// through meanwhile, and a password change goes through beside another
// apply. Before, an apply emptied every client's log-in fields at its end,
// and the press whose check was under way read them again once it had its
// locks back: the log-in went on with nothing typed and ended logged out
// (its next id unknown: 409), and the apply was "not applied".
TEST_F(Program, APressActsOnTheEntriesItWasPressedWithWhateverIsAppliedMeanwhile) {
  namespace ids = account_ids;
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  const std::string right(64, 'd');
  ProtectWithStoredAccount("operator", right, "127.0.0.0/8");
  // The account editor shows the account in force, as after a settings
  // load: an apply is in effect while a change waits.
  dynamic_cast<PBool&>(*tree->GetParam(ids::kEditProtection)).SetValue(true);
  dynamic_cast<PBool&>(*tree->GetParam(ids::kEditEnabled + 1)).SetValue(true);
  dynamic_cast<PString&>(*tree->GetParam(ids::kEditName + 1)).SetValue("operator");
  dynamic_cast<PEnum&>(*tree->GetParam(ids::kEditAdminMask + 1)).SetValue(3);
  dynamic_cast<PEnum&>(*tree->GetParam(ids::kEditQuickMask + 1)).SetValue(3);
  tree->ApplyToDecoder();
  StartServer();
  const auto field = [](int32_t id, const std::string& value) {
    return fmt::format(R"("{}":{{"new_value":"{}"}})", id, value);
  };
  enum Kind { kLogIn, kApply, kNewPassword };
  struct Press {
    const char* from;
    Kind kind;  // an apply's session, and a new password's, is logged in before
    std::string session;
    int32_t client = -1;
    int32_t next = 0;  // the id a log-in goes on with
  };
  // Its session and its fields; a new password is the same one again.
  const auto prepare = [&](Press& p) {
    std::tie(p.session, p.client) = Open(p.from);
    ASSERT_NE(p.client, -1) << p.from;
    if (p.kind != kLogIn) LogIn(p.session, p.client, "operator", right, p.from);
    std::string fields = field(ids::kLoginName + p.client, "operator") + "," +
                         field(ids::kLoginPassword + p.client, Sealed(p.session, right, p.from));
    p.next = sealedNext;
    if (p.kind == kNewPassword) {
      fields += "," + field(ids::kEditPassword + 1, Sealed(p.session, right, p.from)) + "," +
                field(ids::kEditRepeat + 1, Sealed(p.session, right, p.from));
    }
    JsonOf(p.session, "{" + fields + "}", p.from);
  };
  const auto press = [&](const Press& p) {
    return JsonOf(p.session,
                  fmt::format(R"({{"{}":{{}}}})", p.kind == kLogIn ? ids::kLoginButton + p.client : ids::kApplyButton),
                  p.from);
  };
  struct Case {
    const char* what;
    Press first;  // its check is held while the other is pressed and answered
    Press meanwhile;
  } cases[] = {
      {"a log-in beside a new password", {"127.0.0.11", kLogIn, "", -1, 0}, {"127.0.0.12", kNewPassword, "", -1, 0}},
      {"a log-in beside an apply", {"127.0.0.13", kLogIn, "", -1, 0}, {"127.0.0.14", kApply, "", -1, 0}},
      {"a new password beside an apply", {"127.0.0.15", kNewPassword, "", -1, 0}, {"127.0.0.16", kApply, "", -1, 0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.first);
    prepare(c.meanwhile);
    // What the apply beside a log-in takes in: a new password another
    // session has sent.
    Press waiting{"127.0.0.17", kNewPassword, "", -1, 0};
    if (c.first.kind == kLogIn && c.meanwhile.kind == kApply) prepare(waiting);
    {
      HeldPasswordWork work;
      auto first = std::async(std::launch::async, [&] { return press(c.first); });
      ASSERT_TRUE(work.WaitForStart());
      const std::string meanwhile = press(c.meanwhile);
      EXPECT_EQ(meanwhile.rfind(kJsonHead, 0), 0u) << meanwhile;
      work.Release();
      const std::string reply = first.get();
      EXPECT_EQ(reply.rfind(kJsonHead, 0), 0u) << reply;
    }
    if (c.first.kind == kLogIn) {
      EXPECT_TRUE(Held([&] { return common->loggedIn[c.first.client]; }));
      const std::string asked = fmt::format(R"({{"{}":{{}}}})", ids::kLoggedInAs + c.first.client);
      const std::string shown = JsonOf(std::to_string(c.first.next), asked, c.first.from);
      EXPECT_NE(shown.find(R"("value": "operator")"), std::string::npos) << "its next id: " << shown;
    }
    EXPECT_TRUE(VerifyPassword(Held([&] { return common->users[1].passwordHash.oldValue; }).c_str(), right.c_str()));
  }
  server.reset();
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  for (const Case& c : cases) {
    for (const Press* p : {&c.first, &c.meanwhile}) {
      if (p->kind != kLogIn) {
        EXPECT_TRUE(capture->Contains(fmt::format("Web client {}: account changes applied", p->client))) << p->from;
      }
    }
  }
  EXPECT_FALSE(capture->Contains("account changes not applied"));
}

// Password work runs two at a time in the process: while two log-ins' work
// is held, the log-ins pressed after them from other addresses wait their
// turn with their locks let go (another session's read is answered
// meanwhile), and one more than may wait is answered at once, not checked
// and not counted, as after a wait for failed log-ins. Once let go, each is
// judged on its own entries. Before, every log-in pressed made its work at
// once: with twelve, over 600 MB of the program's memory went into them.
TEST_F(Program, PasswordWorkRunsTwoAtATimeAndTheRestWaitWithoutTheLocks) {
  namespace ids = account_ids;
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  const std::string right(64, 'd'), wrong(64, 'e');
  ProtectWithStoredAccount("operator", right, "127.0.0.0/8");
  StartServer();
  struct Client {
    std::string from;
    std::string session;
    int32_t client = -1;
    bool right = false;
    std::future<std::string> reply;
  };
  std::vector<Client> clients(kPasswordWorkAtOnce + kPasswordWorkWaiting + 1);
  for (size_t i = 0; i < clients.size(); ++i) {
    Client& c = clients[i];
    c.from = "127.0.0." + std::to_string(21 + i);
    std::tie(c.session, c.client) = Open(c.from.c_str());
    ASSERT_NE(c.client, -1) << c.from;
    c.right = i % 2 == 0 || i + 1 == clients.size();
    JsonOf(c.session,
           fmt::format(R"({{"{}":{{"new_value":"operator"}},"{}":{{"new_value":"{}"}}}})", ids::kLoginName + c.client,
                       ids::kLoginPassword + c.client, Sealed(c.session, c.right ? right : wrong, c.from.c_str())),
           c.from.c_str());
  }
  std::string reader;
  int32_t readerClient = -1;
  std::tie(reader, readerClient) = Open("127.0.0.40");
  ASSERT_NE(readerClient, -1);
  const auto press = [&](Client& c) {
    c.reply = std::async(std::launch::async, [this, &c] {
      return JsonOf(c.session, fmt::format(R"({{"{}":{{}}}})", ids::kLoginButton + c.client), c.from.c_str());
    });
  };
  Client& extra = clients.back();
  {
    HeldPasswordWork work(kPasswordWorkAtOnce);
    for (int i = 0; i < kPasswordWorkAtOnce; ++i) press(clients[i]);
    ASSERT_TRUE(work.WaitForStart(kPasswordWorkAtOnce));
    for (size_t i = kPasswordWorkAtOnce; i + 1 < clients.size(); ++i) press(clients[i]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PasswordTurn::Waiting() < kPasswordWorkWaiting && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(PasswordTurn::Waiting(), kPasswordWorkWaiting) << "log-ins waiting their turn";
    press(extra);
    const std::string extraReply = extra.reply.get();
    EXPECT_EQ(extraReply.rfind(kJsonHead, 0), 0u) << extraReply;
    const std::string read = JsonOf(reader, R"({"11714":{}})", "127.0.0.40");
    EXPECT_NE(read.find("\"11714\": { \"enabled\""), std::string::npos) << read;
    EXPECT_EQ(work.Started(), kPasswordWorkAtOnce) << "password work made at once";
  }
  for (size_t i = 0; i + 1 < clients.size(); ++i) {
    const std::string reply = clients[i].reply.get();
    EXPECT_EQ(reply.rfind(kJsonHead, 0), 0u) << clients[i].from << ": " << reply;
  }
  Held([&] {
    for (const Client& c : clients)
      EXPECT_EQ(common->loggedIn[c.client], c.right && &c != &extra) << c.from << (c.right ? " right" : " wrong");
    return 0;
  });
  server.reset();
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  EXPECT_TRUE(capture->Contains(fmt::format("Web log-in of client {} from {} not checked: the password checks of "
                                            "other requests keep the server busy",
                                            extra.client, extra.from)));
  EXPECT_FALSE(capture->Contains("from " + extra.from + " refused")) << "counted as a failure";
}

TEST_F(Program, FeedbackAndPacingComeFromTheInstance) {
  common->config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
  common->config->packetTiming.streamState = 2;
  common->config->packetTiming.outputState = 1;
  auto history = OldSamples::Create(common->config->sampleRate, true);
  auto hook = std::make_shared<InterfaceSampleHook>(history);
  common->config->sampleHooks.Set(web::ModelWebModel::kDisplayHookSlot, hook);
  // Display blocks arrive every 20 ms; a request waits for the next one.
  std::atomic<bool> feeding{true};
  std::thread feed([&] {
    const std::vector<float> block(2040, 0.0f);
    while (feeding) {
      hook->Process(block.data(), static_cast<uint32_t>(block.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  StartServer();
  const std::string reply = Json("{\"11714\":{},\"11715\":{},\"13032\":{}}");
  feeding = false;
  feed.join();
  EXPECT_NE(reply.find("\"11714\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"2\""), std::string::npos)
      << reply;
  EXPECT_NE(reply.find("\"11715\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"1\""), std::string::npos)
      << reply;
  // A synchronisation status line, from the instance's GPS record (none).
  EXPECT_NE(reply.find("\"value\": \"Nothing to sync to, fallback to non-GPS behavior\""), std::string::npos) << reply;
  server.reset();
  common->config.reset();
}

// The value of a key in a settings text ("" when absent).
std::string SettingValue(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return text.substr(from, text.find_first_of("\r\n", from) - from);
}

TEST_F(Program, ASaveNeverSeesARequestHalfApplied) {
  StartServer();
  // Every request sets both check boxes to one value, by JSON or by update
  // words that also draw the waveform displays; a save, the walks, another
  // client's redraw preparation and the display feed run all the while.
  std::atomic<bool> running{true};
  std::atomic<int> saves{0}, halves{0};
  std::thread saver([&] {
    while (running) {
      std::string text;
      {
        auto lock = model.LockTree(10000);
        if (lock.owns_lock()) tree->SerializeSettings(text);
      }
      if (SettingValue(text, "Write file on stream drop") != SettingValue(text, "Write file on stream ok")) ++halves;
      ++saves;
    }
  });
  std::thread walker([&] {
    while (running) {
      tree->RedrawParSet();
      tree->ApplyToParSet();
      model.UpdateParSet();
      model.prepareParSet(3);
    }
  });
  std::thread feed([&] {
    std::vector<float> block(2040);
    for (int n = 0; running; ++n) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>((n + i) % 64) / 64.0f - 0.5f;
      for (const auto& history : decoder->histories) history->Write(block.data(), static_cast<int32_t>(block.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string drop = std::to_string(kNotifyOnDrop), ok = std::to_string(kNotifyOnOk);
  const auto hex = [](int32_t id) { return fmt::format("{:X}", id); };
  // Both views of the first and the second waveform display, forced.
  const std::string displays = hex(0x10000 | 10252) + ",400,100/" + hex(0x10000 | (1 << 18) | 10252) + ",400,100/" +
                               hex(0x10000 | 10172) + ",400,100/" + hex(0x10000 | (1 << 18) | 10172) + ",400,100/";
  int n = 0;
  for (; (n < 40 || saves < 20) && n < 10000; ++n) {
    const char* v = n % 2 == 0 ? "1" : "0";
    if (n % 4 < 2) {
      Json("{\"" + drop + "\":{\"new_value\":\"" + v + "\"},\"" + ok + "\":{\"new_value\":\"" + v + "\"}}");
    } else {
      webtest::Exchange(port, "GET /update-1/" + hex(kNotifyOnDrop) + "," + v + "/" + displays + hex(kNotifyOnOk) +
                                  "," + v + "/ HTTP/1.0\r\n\r\n");
    }
  }
  Json("{\"" + drop + "\":{\"new_value\":\"0\"},\"" + ok + "\":{\"new_value\":\"0\"}}");
  running = false;
  saver.join();
  walker.join();
  feed.join();
  EXPECT_LT(n, 10000) << "the saves did not come round";
  EXPECT_EQ(halves.load(), 0) << "of " << saves.load() << " saves";
  // The last request set both off: in the tree, and the running settings
  // followed.
  server.reset();
  std::string text;
  tree->SerializeSettings(text);
  EXPECT_EQ(SettingValue(text, "Write file on stream drop"), "0");
  EXPECT_EQ(SettingValue(text, "Write file on stream ok"), "0");
  EXPECT_FALSE(common->decoderSettings->notifyNoStream);
  EXPECT_FALSE(common->decoderSettings->notifyStreamOk);
}

}  // namespace
