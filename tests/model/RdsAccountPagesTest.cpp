// The RDS, password and account pages of the program's tree in the web walk
// and the display refresh: what is in effect and shown, the identification
// values and the programme item number handed to the encoder, the rows the
// lists give to edited items and accounts, the group statistics, and the
// log-in controls of each client.
#include <gtest/gtest.h>

#include <string>

#include "composite/rds/RDS.h"
#include "model/AccountIds.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "tests/model/ProgramTree.h"

namespace {

namespace ids = account_ids;

ProgramTree WithRds() {
  ProgramTree::Options o;
  o.rds = true;
  return ProgramTree(std::move(o));
}

bool InEffect(ProgramTree& p, int32_t id) { return p.tree->GetParam(id)->active(); }
const char* Text(ProgramTree& p, int32_t id) { return dynamic_cast<TextParam&>(*p.tree->GetParam(id)).GetValue(5); }
RdsGroupEncoder& SlowLabelling(ProgramTree& p) { return p.rds().Encoder(RdsGroupKind::SlowLabelling); }

TEST(RdsPages, TheProgrammeItemNumberReachesTheEncoderOnceAChangeIsTaken) {
  // Day in bits 11 and up, hour in bits 6..10, minute in bits 0..5.
  struct Case {
    bool on;
    int32_t day, hour, minute, word;
  } cases[] = {{true, 1, 0, 0, 2048}, {true, 15, 10, 30, 31390}, {true, 31, 23, 59, 65019}, {false, 15, 10, 30, -1}};
  ProgramTree p = WithRds();
  for (const Case& c : cases) {
    p.P<PBool>(6328).SetValue(c.on);
    p.P<PEnum>(6329).SetValue(c.day);
    p.P<PEnum>(6330).SetValue(c.hour);
    p.P<PEnum>(6331).SetValue(c.minute);
    SlowLabelling(p).pinRepeatCount.store(0);
    ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
    EXPECT_EQ(p.set().pin, c.word);
    EXPECT_EQ(SlowLabelling(p).programmeItemNumber.Get(), c.word);
    EXPECT_EQ(SlowLabelling(p).pinRepeatCount.load(), 4) << c.word;
    // Day, hour and minute count only while the PIN is sent.
    EXPECT_EQ(InEffect(p, 6329), c.on);
    EXPECT_EQ(p.tree->GetParam(6329)->shown(), c.on);
  }
  // The same values marked changed again: the copy is set, no new repeats.
  SlowLabelling(p).pinRepeatCount.store(0);
  p.tree->GetParam(6331)->valueChanged.SetAll();
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(SlowLabelling(p).pinRepeatCount.load(), 0);
}

TEST(RdsPages, IdentificationValuesGoOutOnlyWhenTheyChange) {
  ProgramTree p = WithRds();
  p.P<PBool>(5910).SetValue(true);
  p.P<PHex>(5911).SetValue(int64_t{0xE0});
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(SlowLabelling(p).variantValues[0].Get(), 0xE0);
  EXPECT_TRUE(InEffect(p, 5911));
  // Nothing changed: the encoder keeps what something else gave it.
  SlowLabelling(p).variantValues[0] = 0x12;
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(SlowLabelling(p).variantValues[0].Get(), 0x12);
  // Switched off: -1, and the value is out of effect.
  p.P<PBool>(5910).SetValue(false);
  p.tree->RedrawParSet();
  EXPECT_EQ(SlowLabelling(p).variantValues[0].Get(), -1);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_FALSE(InEffect(p, 5911));
}

TEST(RdsPages, AlternativeFrequenciesFollowTheMethod) {
  ProgramTree p = WithRds();
  const auto shownRows = [&p] {
    std::vector<int32_t> rows;
    for (int32_t j = 0; j < 25; ++j)
      if (p.tree->GetParam(127 + j)->shown()) rows.push_back(j);
    return rows;
  };
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(shownRows(), std::vector<int32_t>{0});
  for (int32_t j = 0; j < 3; ++j) p.P<PEnum>(127 + j).SetValue(10 + j);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(shownRows(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(InEffect(p, 127) && InEffect(p, 11401));
  // The same-programme and regional grids need method 1, which no choice
  // offers.
  EXPECT_FALSE(InEffect(p, 5916) || InEffect(p, 6122 + 204) || InEffect(p, 5915));

  p.P<PEnum>(5914).SetValue(2);
  p.tree->ApplyToParSet();
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(shownRows().empty());
  EXPECT_FALSE(InEffect(p, 127) || InEffect(p, 11401));
  for (int32_t first : {6516, 6526, 6536})
    for (int32_t m = 0; m < 5; ++m) {
      EXPECT_TRUE(InEffect(p, first + m)) << first + m;
      EXPECT_TRUE(p.tree->GetParam(first + m)->shown()) << first + m;
    }
}

TEST(RdsPages, AnEditedOtherNetworkItemTakesItsRowInBothListModes) {
  ProgramTree p = WithRds();
  auto& list = p.P<PListManager>(13547);
  ASSERT_FALSE(list.compacted());
  const int64_t used = list.usedCount();
  p.P<PHex>(6391 + 3).SetValue(int64_t{0xC123});  // item 3's PI
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(list.usedCount(), used + 1);
  EXPECT_GE(list.GetValue(5), list.usedCount());
  // An item whose values did not change takes no row.
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(list.usedCount(), used + 1);

  // Once a client inserted or removed an item, the list counts a prefix.
  list.SetValue(3);
  list.Remove(0, 2);
  ASSERT_TRUE(list.compacted());
  ASSERT_EQ(list.GetValue(5), 2);
  p.P<PString>(6463 + 5).SetValue("OTHER");  // item 5's PS
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(list.GetValue(5), 6);
}

TEST(RdsPages, GroupStatisticsTextsAndTheTaIndicator) {
  ProgramTree p = WithRds();
  p.rds().statistics[0].store(3);  // 0A
  p.rds().statistics[4].store(1);  // 2A
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_STREQ(Text(p, 11444), "3 (75.0 %)");
  EXPECT_STREQ(Text(p, 11446), "1 (25.0 %)");
  for (int32_t id : {11445, 11447, 11459, 11461, 11476}) EXPECT_STREQ(Text(p, id), "0") << id;
  // The A lines stand in the order of the types 0, 4, 8, 12, 1, ...
  const auto& nodes = p.tree->nodes();
  size_t first = 0;
  while (nodes[first]->id() != 11444) ++first;
  const int32_t order[] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(nodes[first + static_cast<size_t>(i)]->id(), 11444 + order[i]);

  EXPECT_FALSE(p.Listed(11249));
  p.rds().taCountdown.store(100);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(p.Listed(11249));
  EXPECT_FALSE(InEffect(p, 11249));
}

TEST(RdsPages, TheCurrentRadioTextIsWhatGoesOutWhileRadioTextIsOn) {
  ProgramTree p = WithRds();
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(InEffect(p, 10259));
  EXPECT_STREQ(Text(p, 10259), "");  // nothing sent yet
  p.set().SetRadioText("HELLO");
  p.set().SetPsText("RADIO1");
  for (int bit = 0, n = 0; n < 300 * 104; ++n) p.rds().ScheduleGroup(&bit);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_EQ(std::string(Text(p, 10258)), " RADIO1 ");  // centred, as sent
  EXPECT_EQ(std::string(Text(p, 10259)).substr(0, 6), "HELLO ");
  p.P<PBool>(125).SetValue(false);
  p.tree->ApplyToParSet();
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_STREQ(Text(p, 10259), "");
  EXPECT_FALSE(InEffect(p, 10259));
  EXPECT_FALSE(InEffect(p, 9042));
}

TEST(RdsPages, TheRefreshShowsTheRunningSetAndSendsTheModelsValues) {
  ProgramTree p = WithRds();
  p.set().SetPi(0x1234);
  p.set().SetTp(true);
  p.common.eccOn = true;
  p.common.ecc = 0xE2;
  ASSERT_TRUE(p.tree->RefreshWithDummyClient());
  EXPECT_EQ(p.P<PHex>(119).GetValue(5), 0x1234);
  EXPECT_TRUE(p.P<PBool>(120).GetValue(5));
  EXPECT_TRUE(p.P<PBool>(5910).GetValue(5));
  EXPECT_EQ(p.P<PHex>(5911).GetValue(5), 0xE2);
  EXPECT_EQ(SlowLabelling(p).variantValues[0].Get(), 0xE2);
}

// ---- Password and account pages ----

struct Client {
  int32_t c;
  bool login, logout;  // A and E listed; B, F and G listed
};

void ExpectClient(ProgramTree& p, const Client& k) {
  SCOPED_TRACE(k.c);
  EXPECT_EQ(p.Listed(ids::kLoginHeading + k.c), k.login);
  EXPECT_EQ(p.Listed(ids::kLoginButton + k.c), k.login);
  EXPECT_EQ(p.Listed(ids::kLogoutHeading + k.c), k.logout);
  EXPECT_EQ(p.Listed(ids::kLoggedInAs + k.c), k.logout);
  EXPECT_EQ(p.Listed(ids::kLogoutButton + k.c), k.logout);
}

TEST(AccountPages, ProtectionOffLeavesOnlyTheNoAccountsNote) {
  ProgramTree p;
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  for (int32_t id :
       {ids::kSavedEnabled + 0, ids::kSavedName + 3, ids::kEditEnabled + 2, ids::kEditName + 2, ids::kAccountList,
        ids::kLoginHeading + 5, ids::kLogoutHeading + 5, ids::kLoginName + 5, ids::kLoginPassword + 5})
    EXPECT_FALSE(InEffect(p, id)) << id;
  EXPECT_FALSE(p.Listed(ids::kAccountPage));
  EXPECT_TRUE(p.Listed(ids::kNoAccountsHeading));
  EXPECT_TRUE(p.Listed(ids::kNoAccountsNote));
  for (int32_t c : {0, 5, 29}) ExpectClient(p, {c, false, false});
}

TEST(AccountPages, EditedProtectionOpensTheEditorButNoLogIn) {
  ProgramTree p;
  p.P<PBool>(ids::kEditProtection).SetValue(true);
  p.P<PBool>(ids::kEditEnabled + 1).SetValue(true);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(InEffect(p, ids::kSavedEnabled + 1));
  EXPECT_TRUE(InEffect(p, ids::kEditName + 1));
  EXPECT_FALSE(InEffect(p, ids::kEditName + 2));
  EXPECT_TRUE(InEffect(p, ids::kAccountList));
  EXPECT_TRUE(InEffect(p, ids::kLoginName + 5));
  ExpectClient(p, {5, false, false});
  // Switching the edited protection checks every row: row 1 is on without
  // a user name.
  EXPECT_TRUE(p.tree->TextFieldOf(ids::kEditName + 1)->errorMark());
}

TEST(AccountPages, ProtectionInForceGivesEachClientItsLogInOrLogOut) {
  ProgramTree p;
  p.P<PBool>(ids::kProtection).SetValue(true);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(p.Listed(ids::kAccountPage));
  EXPECT_FALSE(p.Listed(ids::kNoAccountsNote));
  ExpectClient(p, {0, false, false});
  ExpectClient(p, {5, true, false});
  EXPECT_FALSE(InEffect(p, ids::kLoginButton + 5));
  p.P<PString>(ids::kLoginName + 5).SetValue("op");
  p.P<PString>(ids::kLoginPassword + 5).SetValue(std::string(64, 'b').c_str());
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(InEffect(p, ids::kLoginButton + 5));
  p.common.loggedIn[5] = true;
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  ExpectClient(p, {5, false, true});
  EXPECT_TRUE(InEffect(p, ids::kLoggedInAs + 5) && InEffect(p, ids::kLogoutButton + 5));
  ExpectClient(p, {6, true, false});
  EXPECT_FALSE(InEffect(p, ids::kLogoutButton + 6));
}

TEST(AccountPages, ApplyIsInEffectOnlyWhileAnEditDiffers) {
  ProgramTree p;
  // A fresh editor offers the administrator's account switched on, which is
  // not in force yet.
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(InEffect(p, ids::kApplyButton));
  p.P<PBool>(ids::kEditEnabled + 0).SetValue(false);
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_FALSE(InEffect(p, ids::kApplyButton));
  p.P<PString>(ids::kEditPassword + 4).SetValue(std::string(64, 'c').c_str());
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(InEffect(p, ids::kApplyButton));
  p.P<PString>(ids::kEditPassword + 4).SetValue("");
  p.P<PString>(ids::kEditName + 4).SetValue("new");
  ASSERT_TRUE(p.tree->ApplyToParSetForWeb());
  EXPECT_TRUE(InEffect(p, ids::kApplyButton));
}

}  // namespace
