#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "model/SettingsFile.h"
#include "params/Password.h"
#include "tests/core/TempFolder.h"
#include "tests/model/FixtureTree.h"
#include "tests/support/LoginSealer.h"

namespace {

namespace ids = account_ids;
using fixture::FakeDecoder;

std::string Digest(char c) { return std::string(64, c); }

// A running model with its parameter model and a built fixture tree.
struct Program {
  Program() {
    auto d = std::make_unique<FakeDecoder>();
    decoder = d.get();
    common.decoder = std::move(d);
    common.adapters.Assign({{"eth0", "192.0.2.10", "", 2},
                            {"wlan0", "192.0.2.20", "", 3},
                            {"eth0", "192.0.2.11", "", 4},  // same name: the later adapter wins
                            {"eth1", "", "2001:db8::1", 5}});
    tree.BuildWithDummyClient();
    model.Start(std::move(ownedCommon), std::move(ownedTree));
  }
  template <typename T>
  T& P(int32_t id) {
    auto* p = dynamic_cast<T*>(tree.GetParam(id));
    EXPECT_NE(p, nullptr) << id;
    return *p;
  }
  DecoderSettings& settings() { return *common.decoderSettings; }

  platform::RecordingCommandRunner runner;
  Model model;
  std::unique_ptr<ModelCommon> ownedCommon = std::make_unique<ModelCommon>(model, runner);
  ModelCommon& common = *ownedCommon;
  std::unique_ptr<fixture::Tree> ownedTree = std::make_unique<fixture::Tree>(model, common);
  fixture::Tree& tree = *ownedTree;
  FakeDecoder* decoder = nullptr;
};

class Walks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }
  Program p;
};

TEST_F(Walks, EveryStoredParameterSurvivesASaveAndALoad) {
  TempFolder folder;
  const std::string file = folder / "Travox_Decoder.ini";
  EXPECT_TRUE(fixture::ChangeEveryStoredValue(p.tree).empty());
  ASSERT_TRUE(p.tree.SaveSettings(file.c_str()));

  Program q;
  SettingsMap map;
  ASSERT_TRUE(ReadSettingsFile(map, file.c_str()));
  ASSERT_TRUE(q.tree.ApplyLoadedSettings(map));
  const auto before = fixture::StoredNodes(p.tree);
  const auto after = fixture::StoredNodes(q.tree);
  ASSERT_EQ(before.size(), after.size());
  for (size_t k = 0; k < before.size(); ++k) {
    auto* pw = dynamic_cast<PString*>(before[k]);
    if (pw && pw->IsPassword() && !pw->masked()) {
      // The file holds the password's Argon2id hash, which verifies the digest.
      const std::string digest = pw->GetValue(5);
      EXPECT_TRUE(VerifyPassword(dynamic_cast<PString*>(after[k])->GetValue(5), digest.c_str())) << pw->id();
      EXPECT_EQ(std::string(map["User rights"]["Password 0"]).rfind("$argon2id$", 0), 0u);
      continue;
    }
    if (before[k]->id() == ids::kAccountList) {
      // The display refresh after the load gives every row that holds an
      // account its place in the list, so the count covers them all.
      EXPECT_GE(std::atoi(after[k]->GetValueText(0)), std::atoi(before[k]->GetValueText(0)));
      continue;
    }
    EXPECT_STREQ(before[k]->GetValueText(0), after[k]->GetValueText(0)) << before[k]->id();
  }
}

TEST_F(Walks, TheCopyCarriesValuesAndTextsOnlyWhenTheyChanged) {
  p.P<PBool>(524).SetValue(false);
  p.P<PDec>(525).SetValue(int64_t{8181});
  p.P<PString>(4121).SetValue("192.0.2.0/24");
  p.P<PDec>(8431 + 1).SetValue(int64_t{9001});
  p.P<PString>(8438 + 1).SetValue("239.1.2.3");
  p.P<PBool>(8453 + 1).SetValue(true);
  p.P<PFloat>(7967).SetValue(60.0f);
  p.tree.ApplyToParSet();
  EXPECT_FALSE(p.common.webEnabled);
  EXPECT_EQ(p.common.webPort, 8181);
  EXPECT_EQ(p.common.webWhiteList, "192.0.2.0/24");
  EXPECT_EQ(p.settings().ports[1], 9001);
  EXPECT_STREQ(p.settings().multicastGroup[1], "239.1.2.3");
  EXPECT_EQ(p.settings().portPriority[1], 1);
  EXPECT_EQ(p.settings().backupMeasureTime, 60.0f);

  // A text that did not change since the last copy leaves its destination
  // alone, even when other code wrote it in between.
  std::strcpy(p.settings().multicastGroup[1], "written elsewhere");
  p.common.webWhiteList = "elsewhere";
  p.P<PDec>(525).SetValue(int64_t{8282});
  p.tree.ApplyToParSet();
  EXPECT_STREQ(p.settings().multicastGroup[1], "written elsewhere");
  EXPECT_EQ(p.common.webWhiteList, "elsewhere");
  EXPECT_EQ(p.common.webPort, 8282);
  // The redraw copies no value.
  p.P<PDec>(525).SetValue(int64_t{8383});
  p.tree.RedrawParSet();
  EXPECT_EQ(p.common.webPort, 8282);
}

TEST_F(Walks, APortsAdapterChoiceBecomesTheAdaptersAddress) {
  struct Case {
    int32_t choice;
    const char* address;
  } cases[] = {{0, "192.0.2.11"},  // "eth0": the later of two adapters of that name
               {2, "192.0.2.20"},  // "wlan0"
               {1, ""},            // "eth1" has no IPv4 address
               {-1, ""}};          // "Automatic"
  for (const Case& c : cases) {
    std::strcpy(p.settings().multicastInterface[0], "stale");
    p.P<PEnum>(7395).SetValue(c.choice);
    p.tree.RedrawParSet();  // whichever walk comes first resolves it
    EXPECT_STREQ(p.settings().multicastInterface[0], c.address) << c.choice;
  }
  // Without a new choice the interface text is not resolved again.
  std::strcpy(p.settings().multicastInterface[0], "kept");
  p.tree.ApplyToParSet();
  p.tree.RebuildPageAccess();
  EXPECT_STREQ(p.settings().multicastInterface[0], "kept");
  // A choice naming no present adapter leaves it empty.
  ResolveMulticastInterface(p.common, "eth9", p.settings().multicastInterface[0]);
  EXPECT_STREQ(p.settings().multicastInterface[0], "");
}

TEST_F(Walks, InterfaceRulesFollowTheSettings) {
  // NMEA device choice: -1 custom name, -2 system clock, else a port.
  struct Case {
    int32_t device;
    bool name, offset, baud;
  } cases[] = {{-1, true, false, true}, {-2, false, true, false}, {0, false, false, true}};
  for (const Case& c : cases) {
    p.P<PEnum>(6759).SetValue(c.device);
    p.tree.RedrawParSet();
    EXPECT_EQ(p.tree.GetParam(6760)->listed() && p.tree.GetParam(6760)->shown(), c.name) << c.device;
    EXPECT_EQ(p.tree.GetParam(8469)->listed() && p.tree.GetParam(8469)->shown(), c.offset) << c.device;
    EXPECT_EQ(p.tree.GetParam(8213)->listed() && p.tree.GetParam(8213)->shown(), c.baud) << c.device;
  }
  // Low-bandwidth mode hides the output displays at the next walk.
  p.P<PBool>(8522).SetValue(true);
  p.tree.RedrawParSet();
  EXPECT_FALSE(p.tree.GetParam(10252)->shown());
  EXPECT_FALSE(p.tree.GetParam(10251)->shown());
  p.P<PBool>(8522).SetValue(false);
  p.tree.ApplyToParSet();
  EXPECT_TRUE(p.tree.GetParam(10251)->shown());

  // Thresholds and the measured loss are shown in seconds of the window.
  p.P<PFloat>(7967).SetValue(10.0f);
  p.decoder->loss = 0.5f;
  p.tree.ApplyToParSet();
  EXPECT_EQ(p.P<PFloat>(13185).GetValue(5), 0.5f);
  EXPECT_STREQ(p.P<PFloat>(13185).GetLabelText(1, 0), "Measured loss|5.0 seconds silence");
  EXPECT_EQ(p.settings().backupOnAbove, 0.25f);  // the block keeps the share

  // The warning keeps its fixed text whatever a client wrote.
  p.P<PDisplayText>(14497).SetValue("scribbled");
  p.tree.ApplyToParSet();
  EXPECT_STREQ(p.P<PDisplayText>(14497).GetValue(5), fixture::kWarning);
}

TEST_F(Walks, ANewStreamKeyReachesTheDecoderOnce) {
  const std::string key(32, 'a');
  p.P<PString>(5350).SetValue(Digest('a').c_str());
  p.tree.ApplyToParSet();
  ASSERT_EQ(p.decoder->keys.size(), 1u);
  EXPECT_EQ(p.decoder->keys[0], key);
  p.tree.ApplyToParSet();  // unchanged
  p.tree.RedrawParSet();
  EXPECT_EQ(p.decoder->keys.size(), 1u);
  // A key that differs only beyond its 32nd character is the same key.
  p.P<PString>(5350).SetValue((std::string(32, 'a') + std::string(32, 'b')).c_str());
  p.tree.ApplyToParSet();
  EXPECT_EQ(p.decoder->keys.size(), 1u);
  p.P<PString>(5350).SetValue(Digest('c').c_str());
  p.tree.ApplyToParSet();
  EXPECT_EQ(p.decoder->keys.size(), 2u);
}

// Turns protection on with account 0 "Admin" (password digest 'a') and
// account 1 "op" (digest 'b', the given masks), all through the saved nodes.
void Protect(Program& p, int opAdmin, int opQuick) {
  p.P<PString>(ids::kSavedPassword + 0).SetValue(Digest('a').c_str());
  p.P<PBool>(ids::kSavedEnabled + 0).SetValue(true);
  p.P<PBool>(ids::kSavedEnabled + 1).SetValue(true);
  p.P<PString>(ids::kSavedName + 1).SetValue("op");
  p.P<PString>(ids::kSavedPassword + 1).SetValue(Digest('b').c_str());
  p.P<PEnum>(ids::kSavedAdminMask + 1).SetValue(opAdmin);
  p.P<PEnum>(ids::kSavedQuickMask + 1).SetValue(opQuick);
  p.P<PBool>(ids::kProtection).SetValue(true);
  p.tree.ApplyToParSet();
  for (int c = 0; c < kLoginClients; ++c) p.common.LogIn(c);
}

void TypeLogIn(Program& p, int client, const char* name, const std::string& digest) {
  p.P<PString>(ids::kLoginName + client).SetValue(name);
  // Sealed with a challenge of the client's, as a browser sends it.
  const std::string sealed = test_support::SealLogIn(p.common.IssueLoginChallenge(client), digest);
  p.P<PString>(ids::kLoginPassword + client).SetValue(sealed.c_str());
  p.tree.ApplyToParSet();
  p.P<PButton>(ids::kLoginButton + client).Trigger(client);
}

TEST_F(Walks, PageAccessFollowsTheRightsOfEachClient) {
  // Protection off: every node visible and writable for every client.
  p.tree.RebuildPageAccess();
  for (const auto& node : p.tree.nodes())
    for (int c : {0, 7, 29}) EXPECT_TRUE(node->IsVisibleTo(c)) << node->id();
  EXPECT_TRUE(p.tree.GetParam(525)->IsWritableBy(7));

  Protect(p, 0, 3);
  // Not logged in: only the log-in page.
  EXPECT_FALSE(p.tree.GetParam(525)->IsVisibleTo(7));
  EXPECT_FALSE(p.tree.GetParam(525)->IsWritableBy(7));
  EXPECT_TRUE(p.tree.GetParam(ids::kLoginName + 7)->IsVisibleTo(7));
  EXPECT_FALSE(p.tree.GetParam(ids::kEditName)->IsVisibleTo(7));
  // Client 0 is the local process: every right.
  EXPECT_TRUE(p.tree.GetParam(ids::kEditName)->IsWritableBy(0));

  // ADMIN 0 QUICK 3: the settings pages, not the account pages.
  TypeLogIn(p, 7, "op", Digest('b'));
  EXPECT_EQ(p.common.viewRights[7], 0x406);
  EXPECT_TRUE(p.tree.GetParam(525)->IsWritableBy(7));
  EXPECT_FALSE(p.tree.GetParam(ids::kEditName)->IsVisibleTo(7));

  // ADMIN 3 QUICK 0: the account pages, none of the settings pages.
  Program q;
  Protect(q, 3, 0);
  TypeLogIn(q, 7, "op", Digest('b'));
  EXPECT_EQ(q.common.editRights[7], 0x403);
  EXPECT_TRUE(q.tree.GetParam(ids::kEditName)->IsWritableBy(7));
  EXPECT_FALSE(q.tree.GetParam(525)->IsVisibleTo(7));
}

TEST_F(Walks, LogInAndOutThroughTheLogInPage) {
  auto shown = [&](int32_t id) { return p.tree.GetParam(id)->listed() && p.tree.GetParam(id)->shown(); };
  // Protection off: no client sees log-in or log-out elements.
  p.tree.ApplyToParSet();
  EXPECT_FALSE(shown(ids::kLoginButton + 5));
  EXPECT_FALSE(shown(ids::kLogoutButton + 5));

  Protect(p, 0, 3);
  EXPECT_TRUE(shown(ids::kLoginButton + 5));
  EXPECT_FALSE(shown(ids::kLoginButton + 0));  // the local interface never logs in
  EXPECT_FALSE(shown(ids::kLogoutButton + 0));

  // A wrong password and an unknown name get the same marks.
  TypeLogIn(p, 5, "op", Digest('c'));
  EXPECT_TRUE(p.tree.TextFieldOf(ids::kLoginName + 5)->errorMark());
  EXPECT_TRUE(p.tree.TextFieldOf(ids::kLoginPassword + 5)->errorMark());
  EXPECT_EQ(p.common.viewRights[5], kRightsBasic);
  // A name typed again clears both marks at the next walk.
  p.P<PString>(ids::kLoginName + 5).SetValue("o");
  p.tree.ApplyToParSet();
  EXPECT_FALSE(p.tree.TextFieldOf(ids::kLoginName + 5)->errorMark());
  EXPECT_FALSE(p.tree.TextFieldOf(ids::kLoginPassword + 5)->errorMark());

  TypeLogIn(p, 5, "op", Digest('b'));
  EXPECT_TRUE(p.common.loggedIn[5]);
  EXPECT_STREQ(p.P<PDisplayText>(ids::kLoggedInAs + 5).GetValue(5), "op");
  EXPECT_STREQ(p.P<PString>(ids::kLoginPassword + 5).GetValue(5), "");  // the entry is emptied
  EXPECT_TRUE(shown(ids::kLogoutButton + 5));
  EXPECT_FALSE(shown(ids::kLoginButton + 5));

  p.P<PButton>(ids::kLogoutButton + 5).Trigger(5);
  EXPECT_FALSE(p.common.loggedIn[5]);
  EXPECT_TRUE(shown(ids::kLoginButton + 5));
}

TEST_F(Walks, TheFirstApplyTurnsProtectionOnWithANewAdminPassword) {
  TempFolder folder;
  const std::string file = folder / "Travox_Decoder.ini";
  // Client 4 edits account 0 on the account page and types its log-in.
  p.P<PBool>(ids::kEditProtection).SetValue(true);
  p.P<PString>(ids::kEditPassword).SetValue(Digest('d').c_str());
  p.P<PString>(ids::kEditRepeat).SetValue(Digest('e').c_str());
  p.tree.ApplyToParSet();
  // A repetition that differs marks both password fields.
  EXPECT_TRUE(p.tree.TextFieldOf(ids::kEditPassword)->errorMark());
  EXPECT_TRUE(p.tree.TextFieldOf(ids::kEditRepeat)->errorMark());
  p.P<PString>(ids::kEditRepeat).SetValue(Digest('d').c_str());
  p.P<PString>(ids::kLoginName + 4).SetValue("Admin");
  p.P<PString>(ids::kLoginPassword + 4).SetValue(test_support::SealLogIn(p.common.IssueLoginChallenge(4), Digest('d')).c_str());
  p.tree.ApplyToParSet();
  EXPECT_FALSE(p.tree.TextFieldOf(ids::kEditRepeat)->errorMark());

  p.P<PButton>(ids::kApplyButton).Trigger(4);
  EXPECT_TRUE(p.common.protection.oldValue);
  EXPECT_TRUE(p.common.loggedIn[4]);  // the applying client stays logged in
  EXPECT_EQ(p.common.editRights[4], 0x407);
  EXPECT_EQ(p.common.viewRights[9], kRightsBasic);
  // The values in force went back into the saved nodes, which are saved.
  EXPECT_TRUE(p.P<PBool>(ids::kProtection).GetValue(5));
  ASSERT_TRUE(p.tree.SaveSettings(file.c_str()));
  SettingsMap map;
  ASSERT_TRUE(ReadSettingsFile(map, file.c_str()));
  EXPECT_EQ(map["User rights"]["Password protection on"], "1");
  EXPECT_TRUE(VerifyPassword(map["User rights"]["Password 0"].c_str(), Digest('d').c_str()));
  EXPECT_EQ(map["User rights"]["Password 0"].find(Digest('d')), std::string::npos);
}

TEST_F(Walks, ListEntriesMoveTheirParametersAndSources) {
  auto& ports = p.P<PListManager>(8431);
  ports.SetValue(int64_t{3});
  EXPECT_EQ(p.decoder->live.size(), 3u);
  EXPECT_TRUE(p.tree.GetParam(8431 + 2)->shown());
  EXPECT_FALSE(p.tree.GetParam(8431 + 2)->valueChanged.Get(kAnyClient));
  p.P<PDec>(8431 + 2).SetValue(int64_t{9100});
  const int32_t source2 = p.common.decoder->ports[2].sourceId;
  // Removing port 1 moves port 2 into its place with its listening source.
  ports.Remove(0, 1);
  EXPECT_EQ(p.P<PDec>(8431 + 1).GetValue(5), 9100);
  EXPECT_EQ(p.P<PDec>(8431 + 2).GetValue(5), 8854);
  EXPECT_EQ(p.common.decoder->ports[1].sourceId, source2);
  EXPECT_EQ(p.decoder->live.size(), 2u);
  EXPECT_TRUE(p.decoder->live.count(source2));
  EXPECT_FALSE(p.tree.GetParam(8431 + 2)->shown());

  // An edit of account 7 makes the account list take its row.
  auto& accounts = p.P<PListManager>(ids::kAccountList);
  const int64_t used = accounts.usedCount();
  p.P<PString>(ids::kEditName + 7).SetValue("seven");
  p.tree.ApplyToParSet();
  EXPECT_EQ(accounts.usedCount(), used + 1);
  EXPECT_STREQ(p.common.users[7].name.newValue, "seven");
  // Clearing account 0 gives "Admin" with no password, enabled pending.
  p.tree.ClearUserAccount(0);
  EXPECT_STREQ(p.common.users[0].name.oldValue, "Admin");
  EXPECT_TRUE(p.common.users[0].enabled.newValue);
  EXPECT_FALSE(p.common.users[0].enabled.oldValue);
}

TEST_F(Walks, TheDummyClientRefreshWalksEveryNodeWhateverTheRights) {
  Protect(p, 0, 0);
  size_t visited = 0;
  p.tree.AddStep(525, [&](WalkKind kind, TreeWalkContext& ctx, Param&) {
    if (kind != WalkKind::kRefresh) return;
    ++visited;
    EXPECT_EQ(ctx.position, p.tree.PositionOf(525));
    EXPECT_STREQ(ctx.section.name, "FAKE DUMMY");
  });
  EXPECT_TRUE(p.tree.RefreshWithDummyClient());
  EXPECT_EQ(visited, 1u);
  const TreeWalkContext ctx = p.tree.MakeContext();
  EXPECT_EQ(ctx.cursor, 0u);
  EXPECT_EQ(ctx.level, -1);
  EXPECT_EQ(ctx.viewRights[9], kRightsBasic);
}

}  // namespace
