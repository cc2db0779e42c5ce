// The cycles of the group kinds: text take-up, AF lists, A/B flags, RT+,
// slow labelling, fast switching, EON choice and pass-through selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsReceivedGroupStore.h"
#include "tests/composite/rds/RdsTestHelpers.h"
#include "tests/support/RdsTestDecoder.h"

namespace {

using rdstest::Build;
using rdstest::Built;
using rdstest::Fill;
using rdstest::Select;
using K = RdsGroupKind;

using rdstest::Fixture;

TEST(RdsGroupFrame, FalseLeavesAllOnesAndCountsNothing) {
  Fixture f;
  for (K k : {K::Ps, K::RadioText, K::PtyName}) {
    const Built g = Build(f.E(k));  // not started: character position 99999
    EXPECT_FALSE(g.ok);
    for (uint32_t w : g.words) EXPECT_EQ(w, 0xFFFFFFFFu);
  }
  EXPECT_EQ(f.rds->groupCounter, 0);
  for (int i = 0; i < kRdsGroupCodes; ++i) EXPECT_EQ(f.Stat(i), 0);
}

TEST(RdsGroupFrame, TextTakeUpRestartsTheSendCounterOnlyForAnotherText) {
  Fixture f;
  RdsGroupEncoder& rt = f.E(K::RadioText);
  RdsGroupEncoder& ps = f.E(K::Ps);
  std::strcpy(rt.textCopy, "OLD");
  std::strcpy(ps.textCopy, "OLD");
  rt.sendCounter = ps.sendCounter = 5;
  Build(rt);  // takes up the empty current text first
  Build(ps);  // kind 0 at 99999 looks at nothing
  EXPECT_EQ(rt.textCopy[0], '\0');
  EXPECT_EQ(rt.sendCounter, 0);
  EXPECT_STREQ(ps.textCopy, "OLD");
  EXPECT_EQ(ps.sendCounter, 5);

  // Two segments with the same characters: moving between them keeps the count.
  Fill(f.T(K::Ps), "AAAAAAAA AAAAAAAA", 0, 2);
  Select(ps, 0);
  Build(ps);
  ps.sendCounter = 3;
  Select(ps, 1);
  Build(ps);
  EXPECT_EQ(ps.sendCounter, 3);
  // Equal up to a NUL counts as unchanged, whatever follows it.
  std::strcpy(f.E(K::PtyName).textCopy, "");
  f.E(K::PtyName).textCopy[1] = 'Z';
  f.E(K::PtyName).sendCounter = 2;
  Build(f.E(K::PtyName));
  EXPECT_EQ(f.E(K::PtyName).sendCounter, 2);
}

TEST(RdsPsGroups, SendsFourSegmentsThenEndsTheSend) {
  Fixture f;
  RdsGroupEncoder& ps = f.E(K::Ps);
  ps.dynamicPty = 1;
  ps.artificialHead = 1;
  Fill(f.T(K::Ps), "        ");  // all spaces still go out
  Select(ps, 0);
  const uint32_t di[4] = {1, 1, 1, 1};
  for (uint32_t seg = 0; seg < 4; ++seg) {
    const Built g = Build(ps);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.Info(1) & 3u, seg);
    EXPECT_EQ(g.Info(1) >> 2 & 1u, di[seg]);
    EXPECT_EQ(g.Info(3), 0x2020u);
  }
  EXPECT_FALSE(Build(ps).ok);
  EXPECT_EQ(f.Stat(0), 4);
  EXPECT_EQ(f.rds->groupCounter, 4);
}

// The segments hold RDS codes (the texts are converted as they are
// expanded): every text kind sends them as they stand, whatever the switch.
TEST(RdsTextGroups, EveryTextKindSendsTheSegmentsCodes) {
  // 5, the euro sign (0xA9), a space and the degree sign (0xBB) on air, in
  // the PS (two groups), the radiotext and the programme-type name.
  for (K kind : {K::Ps, K::RadioText, K::PtyName}) {
    for (const uint8_t mapping : {1, 0}) {
      Fixture f;
      RdsGroupEncoder& e = f.E(kind);
      e.characterMapping = mapping;
      Fill(f.T(kind), "5\xA9 \xBB" "ABCD");  // eight characters: the PS is not centred
      Select(e, 0);
      Built first = Build(e);
      uint32_t c = first.Info(2), d = first.Info(3);
      if (kind == K::Ps) {
        c = d;
        d = Build(e).Info(3);
      }
      EXPECT_EQ(c, 0x35A9u) << static_cast<int>(kind);
      EXPECT_EQ(d, 0x20BBu) << static_cast<int>(kind);
    }
  }
}

// The AF pairs of one complete cycle of the list.
std::vector<std::pair<int, int>> AfCycle(RdsGroupEncoder& ps) {
  ps.BuildAfList();
  std::vector<std::pair<int, int>> pairs;
  for (int k = 0; k < ps.afPairCount; ++k) pairs.emplace_back(ps.afPairs[k][0], ps.afPairs[k][1]);
  return pairs;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(RdsPsGroups, BuildsAfListsOfEveryMethod) {
  struct Case {
    const char* what;
    std::vector<int> entries;
    Pairs pairs;
  } methodA[] = {
      {"none", {}, {{224, 205}}},
      {"87.6 MHz and 153 kHz", {1, 205}, {{226, 1}, {250, 1}}},
      {"153 kHz only", {205}, {{225, 205}, {250, 1}}},
      {"two VHF then LF", {1, 2, 205}, {{227, 1}, {2, 205}, {250, 1}}},
      {"three VHF", {10, 20, 30}, {{227, 10}, {20, 30}}},
      {"two VHF", {10, 20}, {{226, 10}, {20, 205}}},
      {"87.5 MHz is reserved and skipped", {0, 10}, {{225, 10}}},
  };
  for (const auto& c : methodA) {
    Fixture f;
    RdsGroupEncoder& ps = f.E(K::Ps);
    for (size_t i = 0; i < c.entries.size(); ++i) ps.afEntries[i] = c.entries[i];
    EXPECT_EQ(AfCycle(ps), c.pairs) << c.what;
  }

  Fixture f;
  RdsGroupEncoder& ps = f.E(K::Ps);
  ps.afMethod = 1;
  ps.afTuningFrequencies[0] = 66;
  ps.afListFlags[0][0][15] = 1;
  ps.afListFlags[0][1][140] = 1;
  // The header counts every frequency of the list: the tuning frequency and
  // both codes of each pair (1 + 2 x 2).
  EXPECT_EQ(AfCycle(ps), (Pairs{{229, 66}, {15, 66}, {140, 66}}));
  ps.afListFlags[0][0][15] = 0;
  ps.afListFlags[0][1][140] = 0;
  ps.afListFlags[0][0][66] = 1;  // its own tuning frequency
  EXPECT_EQ(AfCycle(ps), (Pairs{{225, 66}}));
  ps.afTuningFrequencies[0] = -1;  // no tuning frequency: no list at all
  EXPECT_EQ(AfCycle(ps), (Pairs{{224, 205}}));
  ps.afTuningFrequencies[0] = 100;
  ps.afListFlags[0][0][66] = 0;
  for (int c = 1; c <= 13; ++c) ps.afListFlags[0][0][c] = 1;
  Pairs thirteen = AfCycle(ps);
  ASSERT_EQ(thirteen.size(), 15u);
  EXPECT_EQ(thirteen[0], std::make_pair(249, 100));  // 25 frequencies, the most a header counts
  EXPECT_EQ(thirteen[1], std::make_pair(1, 100));
  EXPECT_EQ(thirteen[13], std::make_pair(227, 100));
  EXPECT_EQ(thirteen[14], std::make_pair(13, 100));
  ps.afListFlags[0][0][13] = 0;
  EXPECT_EQ(AfCycle(ps).size(), 13u);  // exactly twelve: no empty header at the end
}

// The AF lists a receiver completes from two cycles of the list on air.
testsupport::RdsStation ReceiveAfLists(Fixture& f) {
  RdsGroupEncoder& ps = f.E(K::Ps);
  Fill(f.T(K::Ps), "ABCDEFGH");
  ps.BuildAfList();
  const int groups = 2 * ps.afPairCount;
  ps.afPairIndex = 0;
  testsupport::RdsStation station;
  for (int i = 0; i < groups; ++i) {
    if (ps.characterPosition >= 8) Select(ps, 0);
    const Built g = Build(ps);
    testsupport::RdsGroup group;
    for (int b = 0; b < 4; ++b) group.blocks[b] = static_cast<uint16_t>(g.Info(b));
    station.Add(group);
  }
  return station;
}

TEST(RdsPsGroups, ReceiversCompleteEveryListAndReadEveryFrequency) {
  // Method A: 87.6, 88.0 and 107.9 MHz and 153 kHz; then all 25 entries.
  {
    Fixture f;
    RdsGroupEncoder& ps = f.E(K::Ps);
    const int entries[] = {1, 5, 204, 205};
    for (int i = 0; i < 4; ++i) ps.afEntries[i] = entries[i];
    const testsupport::RdsStation station = ReceiveAfLists(f);
    EXPECT_EQ(station.afListsBroken, 0);
    ASSERT_GE(station.afLists.size(), 1u);
    EXPECT_FALSE(station.afLists[0].methodB);
    EXPECT_EQ(station.afLists[0].frequencies, (std::vector<int>{1, 5, 204}));
    EXPECT_EQ(station.afLists[0].lfMf, (std::vector<int>{1}));
  }
  {
    Fixture f;
    RdsGroupEncoder& ps = f.E(K::Ps);
    std::vector<int> all;
    for (int i = 0; i < RdsGroupEncoder::kAfEntries; ++i) all.push_back(ps.afEntries[i] = 8 * i + 3);
    const testsupport::RdsStation station = ReceiveAfLists(f);
    EXPECT_EQ(station.afListsBroken, 0);
    ASSERT_GE(station.afLists.size(), 1u);
    EXPECT_EQ(station.afLists[0].count, 25);
    EXPECT_EQ(station.afLists[0].frequencies, all);
  }
  // Method B: every flagged frequency arrives with the tuning frequency, the
  // regional variants marked; 1, 2, 12 and 13 frequencies (13 need two lists).
  struct Case {
    std::vector<int> same, regional;
  } cases[] = {{{15}, {}}, {{15}, {140}}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {150}},
               {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {}}};
  for (const Case& c : cases) {
    Fixture f;
    RdsGroupEncoder& ps = f.E(K::Ps);
    ps.afMethod = 1;
    ps.afTuningFrequencies[0] = 66;
    for (int code : c.same) ps.afListFlags[0][0][code] = 1;
    for (int code : c.regional) ps.afListFlags[0][1][code] = 1;
    const testsupport::RdsStation station = ReceiveAfLists(f);
    EXPECT_EQ(station.afListsBroken, 0) << c.same.size();
    std::vector<int> same, regional;
    for (const testsupport::RdsAfList& list : station.afLists) {
      EXPECT_TRUE(list.methodB);
      EXPECT_EQ(list.tuning, 66);
      EXPECT_EQ(list.count % 2, 1);
      for (size_t k = 0; k < list.frequencies.size(); ++k)
        (list.regional[k] ? regional : same).push_back(list.frequencies[k]);
    }
    // Two cycles: every frequency twice.
    std::vector<int> twiceSame, twiceRegional;
    for (int r = 0; r < 2; ++r) {
      twiceSame.insert(twiceSame.end(), c.same.begin(), c.same.end());
      twiceRegional.insert(twiceRegional.end(), c.regional.begin(), c.regional.end());
    }
    std::sort(same.begin(), same.end());
    std::sort(twiceSame.begin(), twiceSame.end());
    EXPECT_EQ(same, twiceSame);
    EXPECT_EQ(regional, twiceRegional);
  }
}

TEST(RdsPsGroups, SeveralListsTakeTurnsAndChangesWaitForTheCycleEnd) {
  Fixture f;
  RdsGroupEncoder& ps = f.E(K::Ps);
  ps.afMethod = 2;
  EXPECT_EQ(AfCycle(ps), (Pairs{{224, 224}}));
  EXPECT_EQ(AfCycle(ps), (Pairs{{224, 224}}));
  for (int list = 1; list <= 5; ++list) ps.afTuningFrequencies[list] = 10 * list;
  std::vector<int> order;
  for (int i = 0; i < 7; ++i) order.push_back(AfCycle(ps)[0].second / 10);
  EXPECT_EQ(order, (std::vector<int>{4, 5, 1, 2, 3, 4, 5}));  // two cycles above already moved the turn

  // On air: a change of the entries shows only after the last pair.
  Fixture g;
  RdsGroupEncoder& p2 = g.E(K::Ps);
  Fill(g.T(K::Ps), "ABCDEFGH");
  for (int i = 0; i < 5; ++i) p2.afEntries[i] = 10 + i;  // three pairs
  std::vector<uint32_t> blocks;
  for (int i = 0; i < 6; ++i) {
    if (i == 1) p2.afEntries[0] = 50;
    if (p2.characterPosition >= 8) Select(p2, 0);
    blocks.push_back(Build(p2).Info(2));
  }
  EXPECT_EQ(blocks, (std::vector<uint32_t>{0xE50A, 0x0B0C, 0x0D0E, 0xE532, 0x0B0C, 0x0D0E}));
}

TEST(RdsPsGroups, SeveralListsFromTheStartBeginWithListTwo) {
  Fixture f;
  RdsGroupEncoder& ps = f.E(K::Ps);
  ps.afMethod = 2;
  for (int list = 1; list <= 5; ++list) ps.afTuningFrequencies[list] = 10 * list;
  std::vector<int> order;
  for (int i = 0; i < 7; ++i) order.push_back(AfCycle(ps)[0].second / 10);
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, 1, 2, 3}));
}

TEST(RdsRadioTextGroups, AbFlagFollowsTheTextAndSixteenGroupsMakeATransmission) {
  Fixture f;
  RdsGroupEncoder& rt = f.E(K::RadioText);
  Fill(f.T(K::RadioText), "FIRST SECOND", 0, 2);
  auto transmit = [&](int segment) {
    Select(rt, segment);
    int flag = -1;
    for (int i = 0; i < 16; ++i) {
      const Built g = Build(rt);
      EXPECT_TRUE(g.ok);
      EXPECT_EQ(g.Info(1) & 15u, static_cast<uint32_t>(i));
      if (i == 0) flag = static_cast<int>(g.Info(1) >> 4 & 1u);
      EXPECT_EQ(static_cast<int>(g.Info(1) >> 4 & 1u), flag);
    }
    EXPECT_FALSE(Build(rt).ok);  // no RT+: straight to the end of the send
    return flag;
  };
  EXPECT_EQ(transmit(0), 0);  // the flag starts at 1 and the first text changes it
  EXPECT_EQ(transmit(0), 0);
  EXPECT_EQ(transmit(1), 1);
  EXPECT_EQ(transmit(0), 0);
  EXPECT_EQ(f.Stat(4), 64);
  EXPECT_EQ(f.Stat(6), 0);
  EXPECT_EQ(f.Stat(24), 0);
}

TEST(RdsRadioTextGroups, RtPlusFollowsEveryTransmissionOnceAnnounced) {
  Fixture f;
  RdsGroupEncoder& rt = f.E(K::RadioText);
  RdsTextSource& src = f.T(K::RadioText);
  Fill(src, "TITLE");
  auto transmission = [&]() {
    std::vector<uint32_t> types;
    Select(rt, 0);
    for (Built g = Build(rt); g.ok; g = Build(rt)) types.push_back(g.Info(1) >> 12);
    return types;
  };
  std::vector<uint32_t> plain(16, 2);
  EXPECT_EQ(transmission(), plain);
  src.tagCopies[1].start = 0;
  src.tagCopies[1].length = 5;
  src.tagCopies[1].changed = 1;
  src.tagCopies[1].active = 1;
  src.tagCopies[4] = src.tagCopies[1];
  src.tagCopies[31] = src.tagCopies[1];
  src.rtPlusTags = src.tagCopies;
  std::vector<uint32_t> withTags = plain;
  withTags.push_back(3);
  withTags.push_back(12);
  EXPECT_EQ(transmission(), withTags);
  EXPECT_EQ(rt.itemToggle, 1);
  EXPECT_EQ(src.tagCopies[1].changed, 0);
  EXPECT_EQ(src.tagCopies[4].changed, 0);
  EXPECT_EQ(src.tagCopies[31].changed, 0);  // beyond the first two, but the items changed as one
  EXPECT_EQ(transmission(), withTags);
  EXPECT_EQ(rt.itemToggle, 1);  // nothing changed
  // Tags gone after the announcement: 3A and an empty 12A still follow.
  src.rtPlusTags = nullptr;
  Select(rt, 0);
  for (int i = 0; i < 16; ++i) Build(rt);
  EXPECT_EQ(Build(rt).Info(1) >> 12, 3u);
  const Built empty = Build(rt);
  EXPECT_EQ(empty.Info(1), 0xC540u | (static_cast<uint32_t>(rt.itemToggle) << 4));
  EXPECT_EQ(empty.Info(2), 0u);
  EXPECT_EQ(empty.Info(3), 0u);
}

// A tag counts in the segment just sent: an item with no character on it
// is not tagged there, one cut by its end is tagged with its part when no
// segment shows it whole, and one without characters names nothing.
TEST(RdsRadioTextGroups, TagsCountInTheSegmentSent) {
  Fixture f;
  RdsGroupEncoder& rt = f.E(K::RadioText);
  RdsTextSource& src = f.T(K::RadioText);
  Fill(src, std::string(74, 'x'), 10);  // two windows, the second from character 10 on
  ASSERT_EQ(src.segmentCount, 2);
  src.tagCopies[1] = RtPlusTag{70, 5, 1, 1, {}, 0};  // on the second window only, cut: characters 70..73
  src.tagCopies[4] = RtPlusTag{2, 5, 0, 1, {}, 1};   // whole on the first window only
  src.tagCopies[9] = RtPlusTag{10, 0, 0, 1, {}, 0};  // no characters
  src.rtPlusTags = src.tagCopies;
  auto tags = [&](int segment) {
    Select(rt, segment);
    for (int i = 0; i < 17; ++i) Build(rt);
    return Build(rt);
  };
  const Built first = tags(0);
  EXPECT_EQ(first.Info(1) & 15u, 0x8u | 0u);        // running; tag 1: content type 4
  EXPECT_EQ(first.Info(2), 4u << 13 | 2u << 7 | 4u << 1);
  EXPECT_EQ(first.Info(3), 0u);
  EXPECT_EQ(src.tagCopies[1].changed, 0);  // the toggle changed for the text as a whole
  const Built second = tags(1);
  EXPECT_EQ(second.Info(2), 1u << 13 | 60u << 7 | 3u << 1);  // start 70 - 10, four characters
  EXPECT_EQ(second.Info(3), 0u);
}

TEST(RdsPtyNameGroups, AbFlagFlipsOnlyForAnotherName) {
  Fixture f;
  RdsGroupEncoder& p = f.E(K::PtyName);
  Fill(f.T(K::PtyName), "JAZZ    ROCK    JAZZ    ", 0, 3);
  // One segment of 24 characters would not do: split by hand into three.
  Fill(f.T(K::PtyName), "JAZZ ROCK JAZZ", 0, 2);
  auto pass = [&](int segment) {
    Select(p, segment);
    const Built a = Build(p);
    const Built b = Build(p);
    EXPECT_FALSE(Build(p).ok);
    EXPECT_EQ(a.Info(1) & 1u, 0u);
    EXPECT_EQ(b.Info(1) & 1u, 1u);
    return static_cast<int>(a.Info(1) >> 4 & 1u);
  };
  EXPECT_EQ(pass(0), 1);
  EXPECT_EQ(pass(0), 1);
  EXPECT_EQ(pass(1), 0);
  EXPECT_EQ(pass(2), 1);  // back to an earlier name: flips again
  // The empty text against an empty copy is unchanged.
  Fixture g;
  RdsGroupEncoder& q = g.E(K::PtyName);
  q.characterPosition = 0;
  EXPECT_EQ(Build(q).Info(1) >> 4 & 1u, 0u);
}

TEST(RdsSlowLabellingGroups, VariantsInTurnAndThePinRepeat) {
  Fixture f;
  RdsGroupEncoder& e = f.E(K::SlowLabelling);
  EXPECT_FALSE(e.ChooseSlowLabellingVariant());
  e.variantValues[0] = 0x20;
  e.variantValues[3] = 0x09;
  e.variantValues[7] = 0x01;
  e.variantValues[5] = 0;  // on with value 0: never chosen
  std::vector<int> variants;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(e.ChooseSlowLabellingVariant());
    variants.push_back(static_cast<int>(Build(e).Info(2) >> 12));
    if (i == 2) e.variantValues[3] = -1;
  }
  EXPECT_EQ(variants, (std::vector<int>{0, 3, 7, 0, 7, 0}));
  EXPECT_EQ(f.Stat(2), 6);

  e.SetProgrammeItemNumber(100);
  EXPECT_EQ(e.pinRepeatCount.load(), 4);
  EXPECT_EQ(e.TakePinRepeat(), 4);
  EXPECT_EQ(e.pinRepeatCount.load(), 3);
  e.SetProgrammeItemNumber(100);  // the same PIN again: no repeat
  EXPECT_EQ(e.pinRepeatCount.load(), 3);
  for (int i = 0; i < 5; ++i) e.TakePinRepeat();
  EXPECT_EQ(e.pinRepeatCount.load(), 0);
}

TEST(RdsFastTuningGroups, BurstOfFourAndARestart) {
  Fixture f;
  RdsGroupEncoder& e = f.E(K::FastTuning);
  e.RequestFastSwitching();
  std::vector<uint32_t> segments;
  for (int i = 0; i < 2; ++i) segments.push_back(Build(e).Info(1) & 3u);
  e.RequestFastSwitching();  // a second TA change during the burst
  EXPECT_TRUE(e.FastSwitchingRequested());
  while (e.FastSwitchingRequested()) segments.push_back(Build(e).Info(1) & 3u);
  EXPECT_EQ(segments, (std::vector<uint32_t>{0, 2, 0, 2, 0, 2}));
  EXPECT_EQ(f.Stat(31), 6);
}

struct EonFixture : Fixture {
  RdsEonData& d = *E(K::Eon).eon;
  void Item(int item, int psn, int pi, const char* name) {
    d.SetItemPsn(item, psn);
    d.SetItemSwitch(item, 1);
    d.SetPi(0, item, pi);
    d.SetPs(0, item, name);
  }
  // The variants of the next n choices, entry x 100 + variant, 14B as -1;
  // a choice that finds nothing as -2.
  std::vector<int> Choices(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      if (!d.ChooseNextGroup()) {
        out.push_back(-2);
      } else if (d.fourteenB != 0) {
        out.push_back(-1);
        Build(E(K::Eon));
      } else {
        out.push_back(d.currentEntry * 100 + d.currentVariant);
        Build(E(K::Eon));
      }
    }
    return out;
  }
};

TEST(RdsEonGroups, ServesEntriesItemByItem) {
  EonFixture f;
  EXPECT_EQ(f.Choices(2), (std::vector<int>{-2, -2}));  // nothing eligible
  f.Item(0, -1, 0x2201, "NEWS");
  f.d.SetLinkageSwitch(0, 0, 0);
  f.d.SetPinSwitch(0, 0, 0);
  EXPECT_EQ(f.Choices(7), (std::vector<int>{25600, 25601, 25602, 25603, 25613, -2, 25600}));
  EonFixture g;
  g.Item(0, 5, 0x5555, "");
  g.Item(1, -1, 0x6666, "");
  g.d.SetPin(0, 0, 0x1234);
  g.d.SetLinkageSwitch(0, 1, 0);
  g.d.SetPinSwitch(0, 1, 0);
  EXPECT_EQ(g.Choices(5), (std::vector<int>{512, 513, 514, 25713, 512}));
}

TEST(RdsEonGroups, AfRecordsTurnByTurnAndTheFilter) {
  EonFixture f;
  f.Item(0, -1, 0x2201, "");
  f.d.SetLinkageSwitch(0, 0, 0);
  f.d.SetPinSwitch(0, 0, 0);
  f.d.SetAfRecord(0, 0, 4, 227, 36);
  f.d.SetAfRecord(0, 1, 4, 47, 58);
  f.d.SetAfRecord(0, 2, 5, 36, 47);
  f.d.SetAfCount(0, 0, 3);
  std::vector<uint32_t> afBlocks;
  // Each pass over the entry: AF, PTY/TA, then a search that finds nothing.
  for (int i = 0; i < 9; ++i) {
    if (!f.d.ChooseNextGroup()) continue;
    const Built g = Build(f.E(K::Eon));
    if (f.d.currentVariant == 4) afBlocks.push_back((g.Info(1) & 15u) << 16 | g.Info(2));
  }
  EXPECT_EQ(afBlocks, (std::vector<uint32_t>{0x4E324, 0x42F3A, 0x5242F}));
  f.d.SetAfCount(0, 0, 2);  // shortened while the cursor stands beyond it
  f.d.afCursors[256] = 4;
  while (!(f.d.ChooseNextGroup() && f.d.currentVariant == 4)) Build(f.E(K::Eon));
  EXPECT_EQ(Build(f.E(K::Eon)).Info(2), 0xE324u);

  EonFixture h;
  h.Item(0, 5, 0x1111, "");
  h.d.SetItemSwitch(1, 0);
  h.d.SetPi(1, 7, 0x7777);  // entry 7 filled, but its item is off
  h.d.SetPsnFilter(1);
  EXPECT_TRUE(h.d.IsEligible(5));
  EXPECT_FALSE(h.d.IsEligible(7));
  h.d.SetPsnFilter(0);
  EXPECT_TRUE(h.d.IsEligible(7));
}

TEST(RdsEonGroups, TaSwitchOnStartsABurstOfEight) {
  EonFixture f;
  f.Item(0, -1, 0x2201, "AB");
  f.d.SetTp(0, 0, 1);
  f.d.SetTa(0, 0, 1);
  std::vector<int> choices = f.Choices(10);
  EXPECT_EQ(std::vector<int>(choices.begin(), choices.begin() + 8), std::vector<int>(8, -1));
  EXPECT_EQ(choices[8], 25600);
  EXPECT_EQ(f.Stat(29), 8);
  f.d.SetTa(0, 0, 1);  // again while set: nothing
  f.d.SetTa(0, 0, 0);
  EXPECT_EQ(f.d.BurstCount(), 0);
  // Burst switch off, or no PI: no burst.
  f.d.SetBurstSwitch(0, 0);
  f.d.SetTa(0, 0, 1);
  EXPECT_EQ(f.d.BurstCount(), 0);
  EonFixture g;
  g.Item(0, -1, -1, "AB");
  g.d.SetTa(0, 0, 1);
  EXPECT_EQ(g.d.BurstCount(), 0);
}

TEST(RdsEonGroups, FourteenBCarriesTheStationPiInBlockC) {
  EonFixture f;
  f.Item(0, -1, 0x2201, "AB");
  f.d.SetTa(0, 0, 1);
  ASSERT_TRUE(f.d.ChooseNextGroup());
  const Built g = Build(f.E(K::Eon));
  EXPECT_EQ(g.Info(1), 0xE800u | 0x400u | 0x140u | 0x08u);
  EXPECT_EQ(g.Info(2), 0x1234u);
  EXPECT_EQ(g.Offset(2), kRdsOffsetCPrime);
  EXPECT_EQ(g.Info(3), 0x2201u);
}

TEST(RdsPassThrough, SelectsNewGroupsThenKeptOnesInRotation) {
  Fixture f;
  RdsGroupEncoder& e = f.E(K::PassThrough);
  RdsReceivedGroupStore& s = *e.receivedGroups;
  EXPECT_FALSE(e.SelectReceivedGroup(false, -1));
  EXPECT_FALSE(e.SelectReceivedGroup(true, 6));
  EXPECT_EQ(s.lastSlot, 0);
  s.Push(6, 1, 0x1111, 0x1111, SendOnce);
  s.Push(24, 2, 0x2222, 0x2222, SendOnce);
  s.lastSlot = 6;
  EXPECT_FALSE(e.SelectReceivedGroup(true, 22));
  ASSERT_TRUE(e.SelectReceivedGroup(false, -1));
  EXPECT_EQ(Build(e).Info(2), 0x2222u);
  ASSERT_TRUE(e.SelectReceivedGroup(false, -1));
  EXPECT_EQ(Build(e).Info(2), 0x1111u);
  EXPECT_FALSE(e.SelectReceivedGroup(false, -1));

  for (int i = 0; i < 3; ++i) s.Push(6, 0, 0x100 + i, 0, SendAndKeep);
  std::vector<uint32_t> sent;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(e.SelectReceivedGroup(false, -1));
    sent.push_back(Build(e).Info(2));
  }
  EXPECT_EQ(sent, (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x100, 0x101, 0x102, 0x100}));
  // A status of 1 is dropped; a ClearKept empties the list and sends nothing.
  s.Push(6, 0, 0x999, 0, 1);
  s.Push(6, 0, 0x555, 0, SendOnce);
  ASSERT_TRUE(e.SelectReceivedGroup(false, -1));  // drops the status-1 entry, then replays a kept group
  EXPECT_EQ(Build(e).Info(2), 0x101u);
  ASSERT_TRUE(e.SelectReceivedGroup(false, -1));
  EXPECT_EQ(Build(e).Info(2), 0x555u);
  s.Push(6, 0, 0, 0, ClearKept);
  EXPECT_FALSE(e.SelectReceivedGroup(false, -1));
  EXPECT_EQ(s.keptCounts[6], 0);
  EXPECT_EQ(f.Stat(6), 10);
  EXPECT_EQ(f.Stat(24), 1);
}

TEST(RdsPassThrough, KeepsAtMost1024AndTheRingWraps) {
  Fixture f;
  RdsGroupEncoder& e = f.E(K::PassThrough);
  RdsReceivedGroupStore& s = *e.receivedGroups;
  for (int i = 0; i < 1025; ++i) {
    ASSERT_TRUE(s.Push(22, 0, i, 0, SendAndKeep));
    ASSERT_TRUE(e.SelectReceivedGroup(true, 22));
    ASSERT_EQ(Build(e).Info(2), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(s.keptCounts[22], 1024);
  EXPECT_EQ(s.readPositions[22], 1);
}

TEST(RdsBitHandOut, HandsOutOneHundredAndFourBitsMostSignificantFirst) {
  platform::FakeClock clock;
  auto rds = RDS::Create(rdstest::Options(clock));
  int32_t bit = 7;
  EXPECT_FALSE(rds->NextBit(&bit));
  EXPECT_EQ(bit, 7);
  EXPECT_EQ(rds->blockIndex, RDS::kNoGroupYet);
  rds->groupWords[0] = 0x2000001;       // first and 26th bit
  rds->groupWords[1] = 0xFFFFFFFF;      // bits 31..26 are never sent
  rds->groupWords[2] = 0;
  rds->groupWords[3] = 0x3FFFFFF;
  rds->StartGroup();
  std::vector<int> bits;
  while (rds->NextBit(&bit)) bits.push_back(bit);
  ASSERT_EQ(bits.size(), 104u);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[24], 0);
  EXPECT_EQ(bits[25], 1);
  for (int i = 26; i < 52; ++i) EXPECT_EQ(bits[i], 1);
  for (int i = 52; i < 78; ++i) EXPECT_EQ(bits[i], 0);
  for (int i = 78; i < 104; ++i) EXPECT_EQ(bits[i], 1);
  EXPECT_FALSE(rds->NextBit(&bit));
  EXPECT_FALSE(rds->NextBit(&bit));
}

}  // namespace
