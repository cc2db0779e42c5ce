// The program's tree on a running parameter model: the RDS settings copied
// on a web worker reach the encoder while the playout thread sends groups,
// and the buttons act on the running model.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include "composite/rds/RdsEonData.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "params/Password.h"
#include "tests/model/ProgramTree.h"
#include "tests/support/LoginSealer.h"

namespace {

// The main thread edits parameters and applies them while a second thread keeps scheduling groups
// on the same RDS state. Values alternate between odd and even rounds, so texts, lists and
// switches keep changing length or state under the playout thread. The final checks rest on the
// last round alone, i = 149, which is odd.
TEST(RdsSettingsThreads, CopiesReachTheEncoderWhileThePlayoutSendsGroups) {
  ProgramTree::Options o;
  o.rds = true;
  o.textThreads = true;
  ProgramTree p(std::move(o));
  RDS& rds = p.rds();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> bits{0};
  std::thread playout([&] {
    // The bit position belongs to this thread alone; the test's own shared variables, stop and
    // bits, are atomic.
    int32_t bit = 0;
    while (!stop.load()) {
      for (int i = 0; i < 1000; ++i) rds.ScheduleGroup(&bit);
      bits.fetch_add(1000);
    }
  });
  constexpr int kRounds = 150;
  for (int i = 0; i < kRounds; ++i) {
    const bool odd = (i & 1) != 0;
    p.P<PString>(9041).SetValue(odd ? "ONE/TWO" : "THREE");
    p.P<PString>(9042).SetValue(odd ? "Radio text" : "");
    p.P<PHex>(119).SetValue(int64_t{0x1000 + i});
    p.P<PBool>(120).SetValue(true);
    p.P<PBool>(121).SetValue(odd);
    p.P<PBool>(5226).SetValue(odd);
    p.P<PString>(6597).SetValue(odd ? "0A 2A" : "0A 4A 15B");
    p.P<PString>(6598).SetValue(odd ? "0A 2A/4A 0B" : "");
    p.P<PBool>(6596).SetValue(odd);
    p.P<PBool>(5896).SetValue(true);
    p.P<PBool>(6487).SetValue(true);
    p.P<PHex>(6391).SetValue(int64_t{0x2000 + i});
    p.P<PEnum>(5897).SetValue(odd ? 17 : -1);
    p.P<PBool>(6427).SetValue(odd);
    p.P<PString>(6451).SetValue(odd ? "40 87.6 88.0" : "50 88.0 88.5");
    // The remainder spreads the edits over the 25 ids 127 to 151, one per round, so each is
    // written six times in 150 rounds.
    p.P<PEnum>(127 + i % 25).SetValue(i % 200);
    p.P<PBool>(5916 + i % 205).SetValue(odd);
    p.tree->ApplyToParSet();
    p.tree->RedrawParSet();
  }
  // Let the playout side take at least one round after the last copy.
  const int64_t seen = bits.load();
  while (bits.load() == seen) std::this_thread::yield();
  stop = true;
  playout.join();
  // The last round wrote 0x1000 + 149, which is 0x1095; the set and the encoder must both hold it.
  EXPECT_EQ(p.set().pi, 0x1000 + kRounds - 1);
  EXPECT_EQ(rds.Encoder(RdsGroupKind::Ps).pi.Get(), 0x1000 + kRounds - 1);
  // 17 is the odd rounds' choice; after an even last round it would be -1.
  EXPECT_EQ(rds.Eon().SlotIndex(0, 0), 17);
  EXPECT_EQ(rds.Eon().piCodes[17].Get(), 0x2000 + kRounds - 1);
  // The last sequence was "0A 2A", two groups.
  EXPECT_EQ(rds.groupSequenceLength.Get(), 2);
  EXPECT_GT(rds.statistics[0].load(), 0);
}

TEST(ProgramButtons, ActOnTheRunningModel) {
  // Lowest cost libsodium accepts, set before the first hash so that hashing here stays quick.
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  platform::RecordingCommandRunner runner;
  Model model;
  auto owned = std::make_unique<ModelCommon>(model, runner);
  RdsOptions options;
  options.textThreads = false;
  owned->parSet = std::make_unique<ParSet>(RDS::Create(options));
  // This reference and the one to the tree are taken before Start receives ownership of both
  // objects, and are not used after Stop.
  ModelCommon& c = *owned;
  auto ownedTree = std::make_unique<DecoderParamTree>(model, c, std::vector<SoundDevice>{});
  DecoderParamTree& tree = *ownedTree;
  model.Start(std::move(owned), std::move(ownedTree));
  // The cast to a reference throws std::bad_cast if the id belongs to a node that is not a button.
  const auto press = [&](int32_t id, int client) { dynamic_cast<PButton&>(*tree.GetParam(id)).Trigger(client); };

  c.parSet->rds()->statistics[4].store(7);
  press(11478, 3);
  EXPECT_EQ(c.parSet->rds()->statistics[4].load(), 0);

  // Protection on with the administrator's password in force, as a
  // settings file brings them.
  char digest[kDigestLength + 1];
  // The same digest goes into the stored password and into the sealed log-in below, so the two
  // match.
  HashPassword("Admin", "pw", digest);
  dynamic_cast<PBool&>(*tree.GetParam(7854)).SetValue(true);
  dynamic_cast<PBool&>(*tree.GetParam(7855)).SetValue(true);
  dynamic_cast<PString&>(*tree.GetParam(7865)).SetValue(MakeStoredPassword(digest).c_str());
  // The per-client controls lie at a base id plus the client number, hence the + 2 for client 2
  // throughout.
  dynamic_cast<PString&>(*tree.GetParam(13573 + 2)).SetValue("Admin");
  // The log-in is sealed with a challenge issued to client 2, so the button has to be pressed as
  // that same client.
  dynamic_cast<PString&>(*tree.GetParam(13623 + 2))
      .SetValue(test_support::SealLogIn(c.IssueLoginChallenge(2), digest).c_str());
  // Applied after all the edits and before the press, so that the log-in works on the values just
  // entered.
  tree.ApplyToParSet();
  press(13673 + 2, 2);
  EXPECT_TRUE(c.loggedIn[2]);
  // Account 0 is the administrator's; the log-in flag alone would not tell which account was
  // matched.
  EXPECT_EQ(c.LoggedInAccount(2), 0);
  press(13773 + 2, 2);
  EXPECT_FALSE(c.loggedIn[2]);
  model.Stop();
}

}  // namespace
