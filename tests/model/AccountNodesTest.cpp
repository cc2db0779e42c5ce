// The password-protection and account nodes of the program's tree: their
// start state, what a save writes of them, who may write them, each client's
// log-in block, and accounts made on the editor and used to log in with the
// digest a browser sends.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <sstream>
#include <string>

#include "model/AccountIds.h"
#include "model/SettingsFile.h"
#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "params/Password.h"
#include "tests/model/ProgramTree.h"
#include "tests/support/LoginSealer.h"

namespace {

namespace ids = account_ids;

class AccountNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }

  static std::string Digest(const char* user, const char* password) {
    char digest[kDigestLength + 1];
    HashPassword(user, password, digest);
    return digest;
  }
  // A client types into its own log-in fields; the copy walk takes them.
  void TypeLogin(int client, const char* user, const char* password) {
    p.P<PString>(ids::kLoginName + client).SetValue(user);
    // Sealed with a challenge of the client's, as a browser sends it.
    const std::string sealed = test_support::SealLogIn(p.common.IssueLoginChallenge(client), Digest(user, password));
    p.P<PString>(ids::kLoginPassword + client).SetValue(sealed.c_str());
    p.tree->ApplyToParSet();
  }
  // The eight nodes of a client's log-in block.
  std::vector<Param*> Block(int client) {
    std::vector<Param*> out;
    for (int32_t base : {ids::kLoginHeading, ids::kLogoutHeading, ids::kLoginName, ids::kLoginPassword,
                         ids::kLoginButton, ids::kLoggedInAs, ids::kLogoutButton, ids::kRightsIssue})
      out.push_back(p.tree->GetParam(base + client));
    return out;
  }

  ProgramTree p;
};

TEST_F(AccountNodes, AFreshStartHasOnlyTheAdministratorAccount) {
  EXPECT_FALSE(p.P<PBool>(ids::kProtection).GetValue(5));
  EXPECT_FALSE(p.P<PBool>(ids::kEditProtection).GetValue(5));
  EXPECT_EQ(p.P<PListManager>(ids::kAccountList).GetValue(5), 1);
  EXPECT_TRUE(p.P<PBool>(ids::kEditEnabled).GetValue(5));
  EXPECT_STREQ(p.P<PString>(ids::kEditName).GetValue(5), "Admin");
  EXPECT_STREQ(p.P<PString>(ids::kSavedName).GetValue(5), "Admin");
  EXPECT_EQ(p.P<PEnum>(ids::kEditAdminMask).GetValue(5), 3);
  EXPECT_EQ(p.P<PEnum>(ids::kEditQuickMask).GetValue(5), 3);
  for (int a = 1; a < kUserAccounts; ++a) {
    EXPECT_FALSE(p.P<PBool>(ids::kEditEnabled + a).GetValue(5)) << a;
    EXPECT_STREQ(p.P<PString>(ids::kEditName + a).GetValue(5), "") << a;
    EXPECT_STREQ(p.P<PEnum>(ids::kSavedAdminMask + a).GetLabelText(0, 0), "Admin|Hide") << a;
    EXPECT_STREQ(p.P<PEnum>(ids::kSavedQuickMask + a).GetLabelText(0, 0), "Settings|Modify") << a;
  }
  // Every password field is masked and salted with its entry's user name.
  for (int a = 0; a < kUserAccounts; ++a) {
    for (int32_t id : {ids::kSavedPassword + a, ids::kEditPassword + a, ids::kEditRepeat + a}) {
      EXPECT_TRUE(p.P<PString>(id).IsPassword()) << id;
      const int32_t salt = id == ids::kSavedPassword + a ? ids::kSavedName + a : ids::kEditName + a;
      EXPECT_EQ(p.P<PString>(id).GetHashWithId(), salt);
    }
  }
}

TEST_F(AccountNodes, ASaveWritesExactlyTheUserRightsKeysAndNoDigest) {
  const std::string digest = Digest("Admin", "secret");
  p.P<PString>(ids::kSavedPassword).SetValue(digest.c_str());
  std::string text;
  p.tree->SerializeSettings(text);
  std::set<std::string> keys;
  std::string value0;
  std::istringstream in(text);
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inSection = line == "[User rights]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    keys.insert(line.substr(0, eq));
    if (line.substr(0, eq) == "Password 0") value0 = line.substr(eq + 1);
  }
  std::set<std::string> expected = {"Password protection on", "Number of active passwords"};
  for (int a = 0; a < kUserAccounts; ++a) {
    expected.insert("Password " + std::to_string(a));
    if (a == 0) continue;
    for (const char* name : {"Password protection on ", "User name ", "Access: Admin ", "Access: Settings "})
      expected.insert(name + std::to_string(a));
  }
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(IsStoredPasswordHash(value0.c_str())) << value0;
  EXPECT_TRUE(VerifyPassword(value0.c_str(), digest.c_str()));
  EXPECT_EQ(text.find(digest), std::string::npos);
}

TEST_F(AccountNodes, NoClientWritesTheAccountsInForceOrTheAdministratorsFixedFields) {
  // Protection off: every client has every right, yet these stay closed.
  for (int client : {0, 1, 29}) {
    for (int32_t id = ids::kProtection; id <= ids::kSavedQuickMask + 9; ++id)
      EXPECT_FALSE(p.tree->GetParam(id)->IsWritableBy(client)) << id;
    for (int a = 0; a < kUserAccounts; ++a) EXPECT_FALSE(p.tree->GetParam(ids::kSavedName + a)->IsWritableBy(client));
    for (int32_t id : {ids::kEditEnabled, ids::kEditName, ids::kEditAdminMask, ids::kEditQuickMask}) {
      EXPECT_FALSE(p.tree->GetParam(id)->IsWritableBy(client)) << id;
      EXPECT_TRUE(p.tree->GetParam(id + 1)->IsWritableBy(client)) << id + 1;
    }
    for (int32_t id : {ids::kEditPassword, ids::kEditRepeat, ids::kEditProtection})
      EXPECT_TRUE(p.tree->GetParam(id)->IsWritableBy(client)) << id;
  }
  // A new user name voids the passwords typed for the old one.
  const std::string digest = Digest("op", "pw");
  p.P<PString>(ids::kEditPassword + 2).SetValue(digest.c_str());
  p.P<PString>(ids::kEditRepeat + 2).SetValue(digest.c_str());
  p.P<PString>(ids::kEditName + 2).SetValue("operator");
  EXPECT_STREQ(p.P<PString>(ids::kEditPassword + 2).GetValue(5), "");
  EXPECT_STREQ(p.P<PString>(ids::kEditRepeat + 2).GetValue(5), "");
}

TEST_F(AccountNodes, EachClientSeesOnlyItsOwnLogInBlock) {
  for (int viewer : {0, 3, 30}) {
    for (int client = 0; client < kLoginClients; ++client)
      for (Param* node : Block(client)) EXPECT_EQ(node->IsVisibleTo(viewer), client == viewer) << node->id();
  }
  // Protection off: no log-in or log-out element for anyone, the note that
  // the pages are open, every rights message hidden.
  EXPECT_FALSE(p.Listed(ids::kAccountPage));
  EXPECT_TRUE(p.Listed(ids::kNoAccountsHeading));
  EXPECT_TRUE(p.Listed(ids::kNoAccountsNote));
  for (int client = 0; client < kLoginClients; ++client) {
    for (int32_t base : {ids::kLoginHeading, ids::kLogoutHeading, ids::kLoginButton, ids::kLoggedInAs,
                         ids::kLogoutButton})
      EXPECT_FALSE(p.Listed(base + client)) << base + client;
    EXPECT_FALSE(p.tree->GetParam(ids::kRightsIssue + client)->shown());
  }
  // The editor's rows show the pending nodes themselves.
  const auto& nodes = p.tree->nodes();
  const size_t row = static_cast<size_t>(p.tree->PositionOf(ids::kApplyButton)) + 2;
  EXPECT_EQ(nodes[row]->kind(), kKindCopy);
  EXPECT_EQ(nodes[row]->id(), ids::kEditEnabled);
  EXPECT_EQ(nodes[row + 1]->id(), ids::kEditName);
}

TEST_F(AccountNodes, AccountsMadeOnTheEditorLogInWithTheBrowsersDigest) {
  // Client 1 (every right while protection is off) sets up the administrator
  // password and an operator account with settings rights only.
  const std::string admin = Digest("Admin", "pw0");
  const std::string op = Digest("op", "pw1");
  p.P<PBool>(ids::kEditProtection).SetValue(true);
  p.P<PString>(ids::kEditPassword).SetValue(admin.c_str());
  p.P<PString>(ids::kEditRepeat).SetValue(admin.c_str());
  p.P<PBool>(ids::kEditEnabled + 1).SetValue(true);
  p.P<PString>(ids::kEditName + 1).SetValue("op");
  p.P<PString>(ids::kEditPassword + 1).SetValue(op.c_str());
  p.P<PString>(ids::kEditRepeat + 1).SetValue(op.c_str());
  p.P<PEnum>(ids::kEditAdminMask + 1).SetValue(0);
  TypeLogin(1, "Admin", "pw0");
  p.common.ApplyUserChanges(1);

  ASSERT_TRUE(p.P<PBool>(ids::kProtection).GetValue(5));
  EXPECT_STREQ(p.P<PString>(ids::kSavedName + 1).GetValue(5), "op");
  EXPECT_TRUE(p.Listed(ids::kAccountPage));
  EXPECT_FALSE(p.Listed(ids::kNoAccountsNote));
  EXPECT_TRUE(p.Listed(ids::kLoginButton + 2));
  EXPECT_FALSE(p.Listed(ids::kLoginButton + 0));  // the local process never logs in
  EXPECT_TRUE(p.Listed(ids::kLogoutButton + 1));  // the applying client is logged in

  // A wrong password: both fields marked, still logged out.
  TypeLogin(4, "op", "wrong");
  p.common.LogInPressed(4);
  EXPECT_FALSE(p.common.loggedIn[4]);
  EXPECT_TRUE(p.tree->TextFieldOf(ids::kLoginPassword + 4)->errorMark());
  EXPECT_TRUE(p.tree->TextFieldOf(ids::kLoginName + 4)->errorMark());

  // The operator logs in on client 2: settings pages yes, accounts no.
  TypeLogin(2, "op", "pw1");
  p.common.LogInPressed(2);
  ASSERT_TRUE(p.common.loggedIn[2]);
  EXPECT_STREQ(p.P<PString>(ids::kLoggedInAs + 2).GetValue(5), "op");
  EXPECT_TRUE(p.Listed(ids::kLogoutButton + 2));
  EXPECT_FALSE(p.Listed(ids::kLoginButton + 2));
  EXPECT_TRUE(p.tree->GetParam(119)->IsWritableBy(2));  // the RDS PI
  EXPECT_FALSE(p.tree->GetParam(ids::kEditName + 3)->IsWritableBy(2));
  EXPECT_FALSE(p.tree->GetParam(ids::kEditName + 3)->IsVisibleTo(2));
  EXPECT_FALSE(p.tree->GetParam(119)->IsVisibleTo(5));  // not logged in: the log-in page only
  EXPECT_TRUE(p.tree->GetParam(ids::kLoginButton + 5)->IsVisibleTo(5));

  // The operator's own credentials do not carry a change of another account.
  p.P<PEnum>(ids::kEditQuickMask + 0).SetValue(1);
  TypeLogin(2, "op", "pw1");
  p.common.ApplyUserChanges(2);
  EXPECT_TRUE(p.tree->GetParam(ids::kRightsIssue + 2)->shown());
  EXPECT_EQ(p.P<PEnum>(ids::kSavedQuickMask).GetValue(5), 3);

  // Log-out returns the client to its log-in elements with empty fields.
  p.common.LogOutPressed(2);
  EXPECT_FALSE(p.common.loggedIn[2]);
  EXPECT_TRUE(p.Listed(ids::kLoginButton + 2));
  EXPECT_STREQ(p.P<PString>(ids::kLoginName + 2).GetValue(5), "");
}

TEST_F(AccountNodes, ALoadedFileShowsItsAccountsOnTheEditor) {
  const std::string digest = Digest("Admin", "pw0");
  SettingsMap map;
  map["User rights"]["Password protection on"] = "1";
  map["User rights"]["Password 0"] = digest;
  map["User rights"]["Number of active passwords"] = "2";
  map["User rights"]["Password protection on 1"] = "1";
  map["User rights"]["User name 1"] = "bob";
  map["User rights"]["Access: Admin 1"] = "Edit";
  map["User rights"]["Access: Settings 1"] = "View";
  p.tree->ApplyLoadedSettings(map);
  EXPECT_TRUE(p.P<PBool>(ids::kEditProtection).GetValue(5));
  EXPECT_TRUE(p.P<PBool>(ids::kEditEnabled + 1).GetValue(5));
  EXPECT_STREQ(p.P<PString>(ids::kEditName + 1).GetValue(5), "bob");
  EXPECT_EQ(p.P<PEnum>(ids::kEditAdminMask + 1).GetValue(5), 3);
  EXPECT_EQ(p.P<PEnum>(ids::kEditQuickMask + 1).GetValue(5), 1);
  EXPECT_TRUE(p.tree->GetParam(ids::kEditName + 1)->shown());
  // The administrator's account is in force again (its switch is never stored).
  TypeLogin(2, "Admin", "pw0");
  p.common.LogInPressed(2);
  EXPECT_TRUE(p.common.loggedIn[2]);

  // The administrator changes only its own password: bob keeps his rights.
  const std::string next = Digest("Admin", "pw2");
  p.P<PString>(ids::kEditPassword).SetValue(next.c_str());
  p.P<PString>(ids::kEditRepeat).SetValue(next.c_str());
  TypeLogin(1, "Admin", "pw0");
  p.common.ApplyUserChanges(1);
  EXPECT_TRUE(VerifyPassword(p.P<PString>(ids::kSavedPassword).GetValue(5), next.c_str()));
  EXPECT_EQ(p.P<PEnum>(ids::kSavedAdminMask + 1).GetValue(5), 3);
  EXPECT_EQ(p.P<PEnum>(ids::kSavedQuickMask + 1).GetValue(5), 1);
  EXPECT_STREQ(p.P<PString>(ids::kSavedName + 1).GetValue(5), "bob");
}

TEST_F(AccountNodes, AnAccountDisabledInForceStaysDisabledAfterALoad) {
  SettingsMap map;
  map["User rights"]["Password protection on"] = "1";
  map["User rights"]["Password 0"] = Digest("Admin", "pw0");
  map["User rights"]["Number of active passwords"] = "2";
  map["User rights"]["Password protection on 1"] = "0";
  map["User rights"]["User name 1"] = "bob";
  map["User rights"]["Password 1"] = Digest("bob", "pw1");
  p.tree->ApplyLoadedSettings(map);
  p.tree->ApplyToParSet();
  p.tree->RebuildPageAccess();
  EXPECT_FALSE(p.P<PBool>(ids::kSavedEnabled + 1).GetValue(5));
  EXPECT_FALSE(p.P<PBool>(ids::kEditEnabled + 1).GetValue(5));
  TypeLogin(2, "bob", "pw1");
  p.common.LogInPressed(2);
  EXPECT_FALSE(p.common.loggedIn[2]);
  EXPECT_STREQ(p.P<PString>(ids::kEditName + 1).GetValue(5), "bob");  // still listed on the editor
  EXPECT_TRUE(p.tree->GetParam(ids::kEditName + 1)->shown());
}

}  // namespace
