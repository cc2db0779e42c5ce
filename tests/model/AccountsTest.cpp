#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <utility>
#include <string>

#include "core/LogCapture.h"
#include "model/CommonBase.h"
#include "model/OldNew.h"
#include "params/Password.h"
#include "platform/Clock.h"
#include "platform/HeldLocks.h"
#include "tests/support/LoginSealer.h"

#include <sodium.h>

namespace {

// A digest as a browser sends it (any 64 hexadecimal digits).
std::string Digest(char c) { return std::string(64, c); }

class FakePages final : public AccountPages {
 public:
  struct Client {
    bool nameError = false;
    bool passwordError = false;
    bool rightsIssue = false;
    int fieldClears = 0;
    std::string loggedInAs;
  };
  Client clients[kLoginClients];
  bool accountNameError[kUserAccounts] = {};
  bool accountPasswordErrors[kUserAccounts] = {};
  std::map<int, AccountEdit> edits;
  bool protectionParam = false;
  bool savedEnabled[kUserAccounts] = {};
  int accountWrites = 0;
  int refreshes = 0;

  void SetLoginNameError(int c, bool on) override { clients[c].nameError = on; }
  void SetLoginPasswordError(int c, bool on) override { clients[c].passwordError = on; }
  void ClearLoginFieldTexts(int c) override { ++clients[c].fieldClears; }
  void SetLoggedInAs(int c, const char* name) override { clients[c].loggedInAs = name; }
  void ShowRightsIssue(int c, bool shown) override { clients[c].rightsIssue = shown; }
  void SetAccountNameError(int a, bool on) override { accountNameError[a] = on; }
  void SetAccountPasswordErrors(int a, bool on) override { accountPasswordErrors[a] = on; }
  AccountEdit ReadAccountEdit(int a) override { return edits[a]; }
  void SetProtectionParam(bool on) override { protectionParam = on; }
  void SetSavedAccountEnabled(int a, bool on) override { savedEnabled[a] = on; }
  void WriteAccountParams(int, const UserAccount&) override { ++accountWrites; }
  void RefreshClientAccess() override { ++refreshes; }
};

class TestCommon final : public CommonBase {
 public:
  int32_t GetNetworkAdapterCount() override { return 0; }
  void GetNetworkAdapter(NetworkAdapterEntry&, int32_t) override {}
  void PrepareClientParSet(int32_t) override {}
  void Reboot() override {}
};

class Accounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }
  void SetUp() override {
    common.AttachPages(&pages);
    // Each client a browser of its own, as the web server tells.
    for (int c = 0; c < kLoginClients; ++c) common.SetClientAddress(c, ("198.51.100." + std::to_string(c)).c_str());
  }

  // An account in force: enabled, named, with a password and two masks.
  void InForce(int i, const char* name, const std::string& digest, int admin, int quick) {
    UserAccount& u = common.users[i];
    u.enabled.Set(true);
    u.name.Set(name);
    u.passwordHash.oldValue = digest.empty() ? "" : MakeStoredPassword(digest.c_str());
    u.masks[kMaskAdmin].Set(admin);
    u.masks[kMaskQuick].Set(quick);
  }
  void Type(int client, const char* name, const std::string& digest) {
    common.loginName[client].SetNew(name);
    common.loginHash[client].SetNew(digest.c_str());
  }
  void LogIn(int client, const char* name, const std::string& digest) {
    Type(client, name, digest);
    common.LogInPressed(client);
  }
  const FakePages::Client& C(int client) const { return pages.clients[client]; }

  TestCommon common;
  FakePages pages;
};

TEST(OldNewHolders, TextsAreCutAndComparedOverTheirLength) {
  OldNew_cstr<32> name;
  name.Set("abc");
  EXPECT_FALSE(name.IsChanged());
  name.Set(std::string(40, 'x').c_str());
  EXPECT_EQ(std::string(name.oldValue), std::string(32, 'x'));
  EXPECT_FALSE(name.IsChanged());
  name.SetNew((std::string(32, 'x') + "tail").c_str());  // differs only beyond 32
  EXPECT_FALSE(name.IsChanged());
  name.SetNew("edit");
  EXPECT_TRUE(name.IsChanged());
  name.Revert();
  EXPECT_FALSE(name.IsChanged());
  EXPECT_EQ(std::string(name.oldValue), std::string(32, 'x'));

  OldNew<bool> flag;
  flag.newValue = true;
  OldNew_base<bool>& base = flag;  // the same rules through the virtual operations
  EXPECT_TRUE(base.IsChanged());
  base.Accept();
  EXPECT_FALSE(base.IsChanged());
  base.Set(false);
  EXPECT_FALSE(flag.oldValue || flag.newValue);
}

TEST_F(Accounts, ProtectionOffGivesEveryClientEveryRight) {
  Type(5, "nobody", Digest('1'));
  for (int c : {0, 5, 29, 30}) {
    common.LogInPressed(c);
    EXPECT_EQ(common.viewRights[c], kRightsAll);
    EXPECT_EQ(common.editRights[c], kRightsAll);
    EXPECT_EQ(common.loggedIn[c], c == 0) << c;
    EXPECT_FALSE(C(c).nameError || C(c).passwordError);
  }
  EXPECT_GT(pages.refreshes, 0);
}

TEST_F(Accounts, LogInTruthTable) {
  common.protection.Set(true);
  InForce(0, "Admin", Digest('a'), 3, 3);
  InForce(1, "quick", Digest('b'), 0, 3);
  InForce(2, "viewer", Digest('c'), 1, 0);
  InForce(3, "mixed", Digest('d'), 1, 3);
  InForce(4, "dup", Digest('e'), 3, 3);
  InForce(5, "dup", Digest('f'), 3, 3);
  InForce(6, "off", Digest('9'), 3, 3);
  common.users[6].enabled.Set(false);
  InForce(7, "nopass", "", 3, 3);
  InForce(8, std::string(32, 'L').c_str(), Digest('8'), 3, 0);

  struct Case {
    const char* what;
    int client;
    std::string name;
    std::string digest;
    int32_t view;
    int32_t edit;
    bool loggedIn;
    bool marked;  // both log-in fields marked
  };
  const Case cases[] = {
      {"administrator", 3, "Admin", Digest('a'), 0x407, 0x407, true, false},
      {"quick only", 4, "quick", Digest('b'), 0x406, 0x406, true, false},
      {"admin view only", 5, "viewer", Digest('c'), 0x403, 2, true, false},
      {"admin view, quick modify", 6, "mixed", Digest('d'), 0x407, 0x406, true, false},
      {"wrong password", 7, "Admin", Digest('b'), 2, 2, false, true},
      {"unknown user looks the same", 8, "stranger", Digest('a'), 2, 2, false, true},
      {"disabled account is unknown", 9, "off", Digest('9'), 2, 2, false, true},
      {"first of two equal names decides", 10, "dup", Digest('f'), 2, 2, false, true},
      {"empty password never logs in", 11, "nopass", "", 2, 2, false, true},
      {"empty password typed against none", 12, "nopass", Digest('0'), 2, 2, false, true},
      {"names compared over 32 characters", 13, std::string(32, 'L') + "extra", Digest('8'), 0x403, 0x403, true,
       false},
      {"slot 29 never logs in", kSessionlessClient, "Admin", Digest('a'), 2, 2, false, false},
      {"native client keeps every right", 0, "stranger", Digest('0'), -1, -1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogIn(c.client, c.name.c_str(), c.digest);
    EXPECT_EQ(common.viewRights[c.client], c.view);
    EXPECT_EQ(common.editRights[c.client], c.edit);
    EXPECT_EQ(common.loggedIn[c.client], c.loggedIn);
    EXPECT_EQ(C(c.client).nameError, c.marked);
    EXPECT_EQ(C(c.client).passwordError, c.marked);
    EXPECT_EQ(!C(c.client).loggedInAs.empty(), c.loggedIn && c.client != 0);
  }
  // A refused client stays refused at every evaluation until it logs out.
  common.LogIn(7);
  EXPECT_EQ(common.viewRights[7], 2);
  common.LogOutPressed(7);
  EXPECT_FALSE(C(7).nameError || C(7).passwordError);
  EXPECT_EQ(common.loginName[7].oldValue[0], '\0');
  // One that logs out shows nobody logged in: its client index may serve
  // another browser next.
  common.LogOutPressed(3);
  EXPECT_EQ(C(3).loggedInAs, "");
}

TEST_F(Accounts, LegacyDigestFromAnOlderFileLogsIn) {
  common.protection.Set(true);
  InForce(0, "Admin", "", 3, 3);
  common.users[0].passwordHash.oldValue = Digest('a');  // as an old file stored it
  LogIn(3, "Admin", Digest('a'));
  EXPECT_TRUE(common.loggedIn[3]);
  LogIn(4, "Admin", Digest('b'));
  EXPECT_FALSE(common.loggedIn[4]);
}

TEST_F(Accounts, FirstApplySwitchesProtectionOnWithANewAdministratorPassword) {
  UserAccount& admin = common.users[0];
  admin.passwordHash.SetNew(Digest('a').c_str());
  std::snprintf(admin.repeatHash, sizeof admin.repeatHash, "%s", Digest('a').c_str());
  common.protection.newValue = true;
  Type(5, "Admin", Digest('a'));
  Type(6, "Admin", Digest('a'));  // typed but not the one pressing

  common.ApplyUserChanges(5);
  EXPECT_TRUE(common.protection.oldValue);
  EXPECT_TRUE(pages.protectionParam);
  EXPECT_TRUE(admin.enabled.oldValue);
  EXPECT_TRUE(VerifyPassword(admin.passwordHash.oldValue.c_str(), Digest('a').c_str()));
  EXPECT_EQ(admin.passwordHash.newValue[0], '\0');
  EXPECT_EQ(admin.repeatHash[0], '\0');
  EXPECT_EQ(pages.accountWrites, kUserAccounts);
  EXPECT_TRUE(common.loggedIn[5]);
  EXPECT_EQ(common.viewRights[5], 0x407);
  EXPECT_FALSE(common.loggedIn[6]);
  EXPECT_EQ(common.viewRights[6], 2);
  EXPECT_EQ(common.viewRights[0], -1);
  EXPECT_EQ(common.loginName[6].newValue[0], '\0');  // every client's entries emptied
}

// An action's password work is made with the locks let go: what another
// request changes meanwhile (done here by the hook, at the named hash or
// check) is what the action finds and acts on when it runs on, not what it
// read before: the later edit's password is the one stored, and a log-in
// checked against an account that went meanwhile logs nobody in. What the
// change asks for is made in a second round with the locks let go again,
// not under them.
TEST_F(Accounts, WhatChangesWhileThePasswordWorkIsMadeIsWhatTheActionActsOn) {
  static std::function<void()> meanwhile;
  static int untilCall = 0;
  SetPasswordWorkHook([] {
    if (--untilCall == 0 && meanwhile) std::exchange(meanwhile, nullptr)();
  });
  int letGo = 0;
  const platform::HeldLock held([&] { ++letGo; }, [] {}, platform::HeldLock::kWorkMayLetGo);
  common.protection.Set(true);
  InForce(0, "Admin", Digest('a'), 3, 3);
  InForce(1, "operator", Digest('0'), 3, 3);
  UserAccount& admin = common.users[0];
  const auto edit = [&](char c) {
    admin.passwordHash.SetNew(Digest(c).c_str());
    std::snprintf(admin.repeatHash, sizeof admin.repeatHash, "%s", Digest(c).c_str());
  };

  // The apply checks the typed password, then hashes the new one.
  edit('b');
  Type(5, "Admin", Digest('a'));
  untilCall = 2;
  meanwhile = [&] { edit('c'); };
  common.ApplyUserChanges(5);
  EXPECT_EQ(letGo, 2);
  EXPECT_TRUE(VerifyPassword(admin.passwordHash.oldValue.c_str(), Digest('c').c_str()));
  EXPECT_FALSE(VerifyPassword(admin.passwordHash.oldValue.c_str(), Digest('b').c_str()));
  EXPECT_EQ(admin.passwordHash.newValue[0], '\0');

  letGo = 0;
  Type(7, "operator", Digest('0'));
  untilCall = 1;
  meanwhile = [&] { common.users[1].enabled.Set(false); };
  common.LogInPressed(7);
  EXPECT_EQ(letGo, 2);
  EXPECT_FALSE(common.loggedIn[7]);
  EXPECT_EQ(common.viewRights[7], kRightsBasic);
  SetPasswordWorkHook(nullptr);
}

// A press acts on the entries it was pressed with: others typed into its
// fields meanwhile (the page sending them again and again) change nothing
// of it. A log-in whose account another request changes at every check it
// makes (the password set anew each time) is not checked in the end, as
// after a wait: a few rounds of work, nothing made under the locks, its
// fields marked, and nothing counted against its address.
TEST_F(Accounts, ALogInWhoseAccountChangesAtEachCheckIsNotChecked) {
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  static CommonBase* changing = nullptr;
  static int checks = 0;
  static std::vector<std::string> forms;
  changing = &common;
  checks = 0;
  common.protection.Set(true);
  InForce(1, "operator", Digest('0'), 3, 3);
  int letGo = 0;
  const platform::HeldLock held([&] { ++letGo; }, [] {}, platform::HeldLock::kWorkMayLetGo);
  SetPasswordWorkHook([] {
    ++checks;
    changing->loginHash[7].SetNew(Digest(static_cast<char>('0' + checks)).c_str());
  });
  LogIn(7, "operator", Digest('0'));
  EXPECT_TRUE(common.loggedIn[7]) << "with the entries it was pressed with";
  EXPECT_EQ(checks, 1);
  // The same password stored anew at each check: each form is another hash.
  common.LogOutPressed(7);
  forms.clear();
  for (int i = 0; i < 10; ++i) forms.push_back(MakeStoredPassword(Digest('0').c_str()));
  checks = 0;
  letGo = 0;
  SetPasswordWorkHook([] {
    ++checks;
    changing->users[1].passwordHash.oldValue = forms[static_cast<size_t>(checks) % forms.size()];
  });
  LogIn(7, "operator", Digest('0'));
  SetPasswordWorkHook(nullptr);
  EXPECT_FALSE(common.loggedIn[7]);
  EXPECT_TRUE(C(7).nameError && C(7).passwordError);
  EXPECT_EQ(letGo, checks);
  EXPECT_GT(checks, 1);
  EXPECT_LT(checks, 10);
  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  EXPECT_TRUE(capture->Contains("Web log-in of client 7 from 198.51.100.7 not checked: its account changed each time "
                                "it was checked"));
  EXPECT_FALSE(capture->Contains("refused")) << "counted as a failure";
}

// A press whose client index goes to another session while its password is
// checked (the web server starts the client afresh for a new page, which
// types its own entries) does nothing: the new session's entries are its
// own, neither checked nor counted for the press.
TEST_F(Accounts, APressWhoseSessionEndsWhileItIsCheckedIsDropped) {
  static CommonBase* changing = nullptr;
  static int32_t sessions = 0;
  changing = &common;
  common.protection.Set(true);
  InForce(1, "operator", Digest('0'), 3, 3);
  const platform::HeldLock held([] {}, [] {}, platform::HeldLock::kWorkMayLetGo);
  SetPasswordWorkHook([] {
    changing->SetClientSession(7, ++sessions);
    changing->loginName[7].SetNew("operator");
    changing->loginHash[7].SetNew(Digest('0').c_str());
  });
  sessions = 0x1111;
  common.SetClientSession(7, sessions);
  LogIn(7, "operator", Digest('1'));
  EXPECT_FALSE(common.loggedIn[7]) << "the new session's entries taken up by the old one's press";
  EXPECT_STREQ(common.loginHash[7].newValue, Digest('0').c_str());
  Type(7, "operator", Digest('1'));
  common.ApplyUserChanges(7);
  SetPasswordWorkHook(nullptr);
  EXPECT_FALSE(C(7).rightsIssue) << "an apply of a session that ended";
  // Nothing was counted against the address: a right password now logs in.
  LogIn(7, "operator", Digest('0'));
  EXPECT_TRUE(common.loggedIn[7]);
}

TEST_F(Accounts, ApplyRules) {
  common.protection.Set(true);
  InForce(0, "Admin", Digest('a'), 3, 3);
  InForce(1, "user", Digest('b'), 0, 3);

  // A user may change the own password without admin rights.
  common.users[1].passwordHash.SetNew(Digest('c').c_str());
  std::snprintf(common.users[1].repeatHash, 65, "%s", Digest('c').c_str());
  Type(4, "user", Digest('b'));
  common.ApplyUserChanges(4);
  EXPECT_FALSE(C(4).rightsIssue);
  EXPECT_TRUE(VerifyPassword(common.users[1].passwordHash.oldValue.c_str(), Digest('c').c_str()));

  // The same apply that also changes another account's mask is refused.
  common.users[1].passwordHash.SetNew(Digest('d').c_str());
  std::snprintf(common.users[1].repeatHash, 65, "%s", Digest('d').c_str());
  common.users[0].masks[kMaskQuick].newValue = 1;
  Type(4, "user", Digest('c'));
  common.ApplyUserChanges(4);
  EXPECT_TRUE(C(4).rightsIssue);
  EXPECT_TRUE(VerifyPassword(common.users[1].passwordHash.oldValue.c_str(), Digest('c').c_str()));
  EXPECT_EQ(common.users[0].masks[kMaskQuick].oldValue, 3);

  // The administrator may; a wrong password is refused with both fields marked.
  Type(3, "Admin", Digest('x'));
  common.ApplyUserChanges(3);
  EXPECT_TRUE(C(3).nameError && C(3).passwordError);
  EXPECT_EQ(common.users[0].masks[kMaskQuick].oldValue, 3);
  Type(3, "Admin", Digest('a'));
  common.ApplyUserChanges(3);
  EXPECT_FALSE(C(3).rightsIssue || C(3).nameError || C(3).passwordError);
  EXPECT_EQ(common.users[0].masks[kMaskQuick].oldValue, 1);

  // An unknown name applies nothing and is marked like a wrong password.
  Type(3, "ghost", Digest('a'));
  common.ApplyUserChanges(3);
  EXPECT_TRUE(C(3).nameError && C(3).passwordError);

  // A disabled account authorises nothing, even with its right password.
  common.users[0].enabled.Set(false);
  common.users[0].masks[kMaskQuick].newValue = 3;
  Type(3, "Admin", Digest('a'));
  common.ApplyUserChanges(3);
  EXPECT_EQ(common.users[0].masks[kMaskQuick].oldValue, 1);
  common.users[0].enabled.Set(true);

  // Two enabled accounts with one name, and a password that differs from its
  // repetition: marked, nothing accepted.
  std::snprintf(common.users[1].name.newValue, 34, "Admin");
  std::snprintf(common.users[0].repeatHash, 65, "%s", Digest('z').c_str());
  common.users[0].passwordHash.SetNew(Digest('y').c_str());
  common.ApplyUserChanges(3);
  EXPECT_TRUE(pages.accountNameError[0] && pages.accountNameError[1]);
  EXPECT_TRUE(pages.accountPasswordErrors[0]);
  EXPECT_EQ(common.users[0].masks[kMaskQuick].oldValue, 1);
}

// A new password that came sealed but could not be opened (its challenge
// gone stale while the editor stood open) fails the apply with its fields
// marked: the apply went through before, saying nothing, and the old
// password stayed. Emptying the fields takes the mark away.
TEST_F(Accounts, ANewPasswordThatCannotBeOpenedFailsTheApply) {
  common.protection.Set(true);
  InForce(1, "user", Digest('b'), 3, 3);
  char digest[65];
  for (const char* text : {"00ff", "00ff"}) EXPECT_FALSE(common.OpenSealedPassword(4, 1, text, digest));
  EXPECT_STREQ(digest, "");
  Type(4, "user", Digest('b'));
  common.ApplyUserChanges(4);
  EXPECT_TRUE(pages.accountPasswordErrors[1]);
  EXPECT_TRUE(VerifyPassword(common.users[1].passwordHash.oldValue.c_str(), Digest('b').c_str()));
  common.users[1].masks[kMaskQuick].newValue = 1;
  common.ApplyUserChanges(4);
  EXPECT_EQ(common.users[1].masks[kMaskQuick].oldValue, 3) << "applied while the new password was lost";

  EXPECT_FALSE(common.OpenSealedPassword(4, 1, "", digest));
  pages.accountPasswordErrors[1] = false;
  common.ApplyUserChanges(4);
  EXPECT_FALSE(pages.accountPasswordErrors[1]);
  EXPECT_EQ(common.users[1].masks[kMaskQuick].oldValue, 1);
}

// What reaches a log-in field logs in only sealed with the client's own
// challenge, once, while the challenge is fresh: a copy of it, seen on the
// way or in a log, logs nobody in again, in the same session or another.
TEST_F(Accounts, OnlyAFreshSealedPasswordLogsInAndOnlyOnce) {
  platform::FakeClock clock;
  common.SetLoginClock(clock);
  common.protection.Set(true);
  InForce(1, "operator", Digest('b'), 3, 3);
  const auto enter = [&](int client, const std::string& text) {
    common.loginName[client].SetNew("operator");
    common.TakeLoginEntry(client, text.c_str());
    common.LogInPressed(client);
    const bool in = common.loggedIn[client];
    common.LogOutPressed(client);
    return in;
  };

  const std::string sealed = test_support::SealLogIn(common.IssueLoginChallenge(5), Digest('b'));
  EXPECT_TRUE(enter(5, sealed));
  EXPECT_FALSE(enter(5, sealed)) << "replayed in its session";
  common.IssueLoginChallenge(7);
  EXPECT_FALSE(enter(7, sealed)) << "replayed in another session";

  const std::string issued = common.IssueLoginChallenge(7);
  const std::string forSeven = test_support::SealLogIn(issued, Digest('b'));
  // A client holds a few challenges at once (a page seals several passwords
  // before it sends them); the oldest gives way.
  for (int i = 0; i < LoginSeal::kPendingPerClient; ++i) common.IssueLoginChallenge(7);
  EXPECT_FALSE(enter(7, forSeven)) << "sealed with a challenge replaced since";

  const std::string stale = test_support::SealLogIn(common.IssueLoginChallenge(7), Digest('b'));
  clock.AdvanceNs(LoginSeal::kChallengeLifeNs + 1);
  EXPECT_FALSE(enter(7, stale)) << "sealed with a challenge too old";

  const std::string n = test_support::IssuedMember(issued, "n");
  const std::string e = test_support::IssuedMember(issued, "e");
  // Texts that are no sealed password of the client's challenge, or hold no
  // digest, or name no session id to go on with, or one out of range, or one
  // a session holds (known before the log-in): the client's own or
  // another's.
  common.SetClientSession(9, 0x2345);
  common.SetClientSession(11, 0x6789abc);
  const std::function<std::string(const std::string&)> refused[] = {
      [&](const std::string&) { return Digest('b'); },
      [&](const std::string&) { return std::string(LoginSeal::kSealedLength, 'f'); },
      [&](const std::string&) { return sealed.substr(0, sealed.size() - 2); },
      [&](const std::string&) { return test_support::SealLogin(n, e, std::string(32, '0'), Digest('b')); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, "b"); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, Digest('b')); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, Digest('b') + "00000000"); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, Digest('b') + "80000000"); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, Digest('b') + "1234"); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, Digest('b') + "00002345"); },
      [&](const std::string& c) { return test_support::SealLogin(n, e, c, Digest('b') + "06789abc"); },
  };
  for (const auto& make : refused) {
    clock.AdvanceNs(LoginThrottle::kLongestWaitNs);  // checked, not held by the refusals before
    const std::string text = make(test_support::IssuedMember(common.IssueLoginChallenge(9), "challenge"));
    EXPECT_FALSE(enter(9, text)) << text;
  }
  // A session id in range is taken with the digest, for after the log-in.
  common.loginName[9].SetNew("operator");
  clock.AdvanceNs(LoginThrottle::kLongestWaitNs);
  common.TakeLoginEntry(9, test_support::SealLogin(n, e, test_support::IssuedMember(common.IssueLoginChallenge(9), "challenge"),
                                                   Digest('b') + "7fffffff")
                               .c_str());
  common.LogInPressed(9);
  EXPECT_TRUE(common.loggedIn[9]);
  EXPECT_EQ(common.TakeNextSession(9), 0x7fffffff);
  EXPECT_EQ(common.TakeNextSession(9), 0) << "once";
  common.LogOutPressed(9);
  clock.AdvanceNs(LoginThrottle::kLongestWaitNs);  // the refusals made it wait
  const std::string fresh = test_support::SealLogIn(common.IssueLoginChallenge(9), Digest('b'));
  EXPECT_TRUE(enter(9, fresh));
}

// Guesses spread over many addresses share one rate: 300 addresses (more
// than a /24 white list admits), each past its free failures and trying
// every second for ten minutes, get at most one check a second in all, and
// every one of them stays remembered. An address within its free failures,
// an engineer who mistyped a few times, is checked at once all the while;
// one that logged in before and mistyped more waits its own wait only.
TEST(LoginThrottleAcrossAddresses, ManyAddressesShareOneRateAndNoneHoldsUpAnother) {
  platform::FakeClock clock;
  LoginThrottle throttle(clock);
  constexpr int kGuessers = 300;
  const auto address = [](int i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  for (int i = 0; i < kGuessers; ++i)
    for (int k = 0; k < LoginThrottle::kFreeFailures; ++k) throttle.Failed(address(i));
  for (int k = 0; k < LoginThrottle::kFreeFailures - 1; ++k) throttle.Failed("192.0.2.9");
  // An engineer's machine that logged in before, then mistyped seven times.
  throttle.Succeeded("192.0.2.20");
  for (int k = 0; k < LoginThrottle::kFreeFailures + 2; ++k) throttle.Failed("192.0.2.20");

  int checks = 0;
  constexpr int kSeconds = 600;
  for (int second = 0; second < kSeconds; ++second) {
    clock.AdvanceSeconds(1);
    for (int i = 0; i < kGuessers; ++i) {
      if (throttle.WaitNs(address(i)) > 0) continue;
      throttle.Failed(address(i));
      ++checks;
    }
    EXPECT_EQ(throttle.WaitNs("192.0.2.9"), 0) << "held up by the others at " << second << " s";
    EXPECT_EQ(throttle.WaitNs("192.0.2.10"), 0);
    EXPECT_LE(throttle.WaitNs("192.0.2.20"), LoginThrottle::WaitAfter(LoginThrottle::kFreeFailures + 2))
        << "a machine that logged in before held up by the others at " << second << " s";
  }
  EXPECT_GT(checks, 0);
  EXPECT_LE(checks, kSeconds);
  EXPECT_GT(throttle.WaitNs(address(0)), 0) << "the first address was forgotten";
}

// Password guesses are slowed per address: after five failures in a row an
// address waits 1 s, then 2, 4, 8, 16 and at most 30 s before its next
// attempt is checked; attempts within the wait are not checked (nor
// counted), so a right password is taken as soon as the wait is over. Every
// failure is logged with its address and its count; other addresses are not
// held up.
TEST_F(Accounts, FailedLogInsMakeTheirAddressWaitAGrowingTime) {
  Penwick::Logger logger;
  logger.SetLineLimits({1000, 60 * platform::kTicksPerSecond, 10 * platform::kTicksPerSecond});
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  platform::FakeClock clock;
  common.SetLoginClock(clock);
  common.protection.Set(true);
  InForce(1, "operator", Digest('b'), 3, 3);
  common.SetClientAddress(3, "192.0.2.7");
  common.SetClientAddress(5, "192.0.2.8");
  const auto second = [](double s) { return static_cast<int64_t>(s * 1e9); };

  for (int i = 0; i < 5; ++i) LogIn(3, "operator", Digest('x'));
  EXPECT_FALSE(common.loggedIn[3]);
  // Within the wait even the right password is not checked.
  LogIn(3, "operator", Digest('b'));
  EXPECT_FALSE(common.loggedIn[3]);
  EXPECT_TRUE(C(3).passwordError);
  // Another address is not held up.
  LogIn(5, "operator", Digest('b'));
  EXPECT_TRUE(common.loggedIn[5]);
  clock.AdvanceNs(second(1));
  LogIn(3, "operator", Digest('b'));
  EXPECT_TRUE(common.loggedIn[3]) << "the wait is over";

  // A success starts the address afresh; the waits grow up to 30 s.
  common.LogOutPressed(3);
  for (int i = 0; i < 5; ++i) LogIn(3, "operator", Digest('x'));
  for (const double wait : {1.0, 2.0, 4.0, 8.0, 16.0, 30.0, 30.0}) {
    clock.AdvanceNs(second(wait) - 1);
    LogIn(3, "operator", Digest('x'));  // not checked: the wait stays
    clock.AdvanceNs(1);
    LogIn(3, "operator", Digest('x'));  // checked and failed: the next wait
  }
  clock.AdvanceNs(second(30));
  LogIn(3, "operator", Digest('b'));
  EXPECT_TRUE(common.loggedIn[3]);

  // The apply's password is a log-in attempt as well.
  common.LogOutPressed(3);
  for (int i = 0; i < 5; ++i) {
    Type(3, "operator", Digest('x'));
    common.ApplyUserChanges(3);
  }
  LogIn(3, "operator", Digest('b'));
  EXPECT_FALSE(common.loggedIn[3]);

  logger.Stop();
  Penwick::SetDefaultLogger(nullptr);
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(capture->Contains("Web log-in of client 3 from 192.0.2.7 refused: " + std::to_string(n) +
                                  " failed in a row from this address"))
        << n;
  }
  EXPECT_TRUE(capture->Contains("Web log-in of client 3 from 192.0.2.7 refused: 5 failed in a row from this "
                                "address, its next attempt is checked in 1 s"));
  EXPECT_TRUE(capture->Contains("refused: 12 failed in a row from this address, its next attempt is checked in 30 s"));
  EXPECT_TRUE(capture->Contains("Web log-in of client 3 from 192.0.2.7 not checked: the address waits"));
  EXPECT_TRUE(capture->Contains("Web client 5 from 192.0.2.8 logged in"));
}

TEST_F(Accounts, TurningProtectionOffDiscardsEditsAndFreesEveryClient) {
  common.protection.Set(true);
  InForce(0, "Admin", Digest('a'), 3, 3);
  InForce(2, "other", Digest('b'), 0, 3);
  common.users[2].name.SetNew("renamed");
  common.users[2].masks[kMaskAdmin].newValue = 3;
  common.protection.newValue = false;
  Type(3, "Admin", Digest('a'));
  common.ApplyUserChanges(3);
  EXPECT_FALSE(common.protection.oldValue);
  EXPECT_STREQ(common.users[2].name.newValue, "other");
  EXPECT_EQ(common.users[2].masks[kMaskAdmin].newValue, 0);
  for (int c = 0; c < kLoginClients; ++c) EXPECT_EQ(common.viewRights[c], -1) << c;
}

TEST_F(Accounts, ValidationMarksAndReEnabling) {
  pages.edits[0] = {true, true, "Admin", Digest('a'), Digest('b')};
  pages.edits[1] = {true, true, "Admin", "", ""};
  pages.edits[2] = {true, true, "", "", ""};
  pages.edits[3] = {false, true, "", Digest('a'), Digest('b')};
  for (int i = 0; i < 4; ++i) common.ValidateUserAccount(i);
  EXPECT_FALSE(pages.accountNameError[0]);  // account 0 is never a duplicate
  EXPECT_TRUE(pages.accountPasswordErrors[0]);
  EXPECT_TRUE(pages.accountNameError[1]);
  EXPECT_FALSE(pages.accountPasswordErrors[1]);
  EXPECT_TRUE(pages.accountNameError[2]);
  EXPECT_FALSE(pages.accountNameError[3] || pages.accountPasswordErrors[3]);  // protection edit off

  // An account that only waits for its enabled flag and has a password is
  // enabled at once.
  InForce(4, "back", Digest('4'), 0, 3);
  common.users[4].enabled.oldValue = false;
  pages.edits[4] = {true, true, "back", "", ""};
  common.ValidateUserAccount(4);
  EXPECT_TRUE(common.users[4].enabled.oldValue);
  EXPECT_TRUE(pages.savedEnabled[4]);

  // The walks validate an account in force at every edit of it: a new
  // password typed for it is not checked against the one in force there (a
  // memory-hard check under the tree's lock), and it stays as it was.
  InForce(5, "edited", Digest('5'), 0, 3);
  common.users[5].passwordHash.SetNew(Digest('6').c_str());
  pages.edits[5] = {true, true, "edited", Digest('6'), Digest('6')};
  static int hashes = 0;
  SetPasswordWorkHook([] { ++hashes; });
  common.ValidateUserAccount(5);
  SetPasswordWorkHook(nullptr);
  EXPECT_EQ(hashes, 0);
  EXPECT_TRUE(common.users[5].enabled.oldValue);
  EXPECT_FALSE(pages.savedEnabled[5]);
  EXPECT_FALSE(pages.accountPasswordErrors[5]);
}

TEST_F(Accounts, ClearedAndMovedAccountRecords) {
  common.users[0].masks[kMaskAdmin].Set(0);
  common.ResetAccountRecord(0);
  const UserAccount& a0 = common.users[0];
  EXPECT_STREQ(a0.name.oldValue, "Admin");
  EXPECT_TRUE(a0.passwordHash.oldValue.empty());
  EXPECT_FALSE(a0.enabled.oldValue);
  EXPECT_TRUE(a0.enabled.newValue);
  for (const auto& m : a0.masks) EXPECT_EQ(m.oldValue, 3);

  InForce(2, "someone", Digest('2'), 3, 3);
  common.ResetAccountRecord(2);
  const UserAccount& a2 = common.users[2];
  EXPECT_STREQ(a2.name.newValue, "");
  EXPECT_FALSE(a2.enabled.oldValue || a2.enabled.newValue);
  EXPECT_EQ(a2.masks[kMaskAdmin].newValue, 0);
  EXPECT_EQ(a2.masks[4].newValue, 3);
  EXPECT_EQ(a2.masks[8].newValue, 1);

  InForce(3, "mover", Digest('3'), 1, 3);
  common.users[3].name.SetNew("edited");
  common.CopyAccountRecord(3, 5);
  EXPECT_STREQ(common.users[5].name.oldValue, "mover");
  EXPECT_STREQ(common.users[5].name.newValue, "edited");
  EXPECT_TRUE(VerifyPassword(common.users[5].passwordHash.oldValue.c_str(), Digest('3').c_str()));
  EXPECT_EQ(common.users[5].masks[kMaskAdmin].oldValue, 1);
}

}  // namespace
