// The group scheduler: decision order, rotation, group sequence with its
// fall-through rows, EON and 1A turns, TA time-out, text hand-over and a run
// of one hour read back by an independent receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsReceivedGroupStore.h"
#include "tests/composite/rds/RdsAirTest.h"

namespace {

using K = RdsGroupKind;
using rdstest::Air;

constexpr int64_t kStart = 1705326310;  // 2024-01-15 13:45:10 UTC
constexpr int k0A = 0, k1A = 2, k2A = 4, k3A = 6, k4A = 8, k8A = 16, k10A = 20, k11A = 22, k12A = 24, k14A = 28,
              k14B = 29, k15B = 31;

int Count(const std::vector<int>& codes, int code) { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }

TEST(RdsState, StartsWithTheSettingsDefaults) {
  platform::FakeClock clock;
  auto rds = RDS::Create(rdstest::Options(clock));
  ASSERT_TRUE(rds);
  for (RdsGroupEncoder* e : rds->encoders) {
    EXPECT_EQ(e->pi, 0xFFFF);
    EXPECT_EQ(e->pty, 0);
    EXPECT_EQ(e->tp, 0);
    EXPECT_EQ(e->ta, 0);
    EXPECT_EQ(e->music, 1);
    EXPECT_EQ(e->stereo, 1);
    EXPECT_EQ(e->compressed, 1);
    EXPECT_EQ(e->artificialHead, 0);
    EXPECT_EQ(e->dynamicPty, 0);
    EXPECT_EQ(e->characterMapping, 1);
    for (const auto& af : e->afEntries) EXPECT_EQ(af, -1);
  }
  RdsGroupEncoder& ps = rds->Encoder(K::Ps);
  EXPECT_EQ(ps.afMethod, 0);
  for (const auto& t : ps.afTuningFrequencies) EXPECT_EQ(t, -1);
  EXPECT_EQ(rds->ctEnabled, 1);
  EXPECT_EQ(rds->rtEnabled, 1);
  EXPECT_EQ(rds->ptynEnabled, 0);
  EXPECT_EQ(rds->taTimeout, 120.0f);
  EXPECT_EQ(rds->TaCountdown(), 0);
  EXPECT_EQ(rds->groupSequenceEnabled, 0);
  EXPECT_EQ(rds->groupSequenceLength, 0);
  EXPECT_EQ(rds->Encoder(K::Eon).eonSwitch, 0);
  EXPECT_EQ(rds->Encoder(K::SlowLabelling).programmeItemNumber, -1);
  EXPECT_EQ(rds->Encoder(K::FastTuning).FastSwitchingCount(), 0);  // TA was off: no burst
  EXPECT_EQ(rds->blockIndex, RDS::kNoGroupYet);
  EXPECT_EQ(rds->groupCounter, 0);
  for (K k : {K::Ps, K::RadioText, K::PtyName}) EXPECT_STREQ(rds->Text(k)->sourceText, " ");
  for (K k : {K::ClockTime, K::PassThrough, K::Eon, K::SlowLabelling, K::FastTuning}) {
    EXPECT_EQ(rds->TextSource(k), nullptr);
    EXPECT_EQ(rds->Text(k), nullptr);
  }
  EXPECT_TRUE(rds->Text(K::RadioText)->rtPlusEnabled);
  EXPECT_FALSE(rds->Text(K::Ps)->rtPlusEnabled);
}

TEST(RdsScheduler, FirstCallSendsTheFirstBitOfAFreshGroup) {
  Air air(kStart);
  air.Bits(1);
  ASSERT_EQ(air.groups.size(), 1u);
  EXPECT_EQ(air.rds->groupCounter, 1);
  EXPECT_EQ(air.groups[0].Code(), k0A);
  EXPECT_EQ(air.groups[0].blocks[0], 0xFFFF);
  air.Bits(103);
  EXPECT_EQ(air.groups.size(), 1u);
  air.Bits(1);
  EXPECT_EQ(air.groups.size(), 2u);
}

TEST(RdsScheduler, RadioTextShareGrowsWithThePsPasses) {
  Air air(kStart);
  air.Groups(8);
  EXPECT_EQ(air.Codes(), (std::vector<int>{k0A, k0A, k0A, k0A, k0A, k0A, k0A, k2A}));
  air.Groups(400);
  const std::vector<int> late = air.Codes(200);
  EXPECT_EQ(Count(late, k2A), 104);  // every second decision once the PS has gone out six times
  EXPECT_EQ(Count(late, k0A), 104);
}

TEST(RdsScheduler, GroupSequenceWithFallThroughRows) {
  struct Case {
    const char* what;
    std::vector<int> sequence;
    std::map<int, std::vector<int>> rows;
    bool rtOn, ptynOn;
    std::vector<int> expected;  // codes of the first groups
  } cases[] = {
      {"0A 2A", {k0A, k2A}, {}, true, false, {k0A, k2A, k0A, k2A}},
      {"2A with RT off: its row is tried", {k2A, k0A}, {{k2A, {k10A}}}, false, true, {k10A, k0A, k10A, k0A}},
      {"rows are not followed into rows", {k8A, k2A}, {{k8A, {k3A}}, {k3A, {k10A}}}, true, true, {k2A, k2A, k2A}},
      {"only B versions, 4A and 15A: the rotation decides", {1, k4A, 30, k15B}, {}, true, false,
       {k0A, k0A, k0A, k0A, k0A, k0A, k0A, k2A}},
      {"14A with EON off: the rotation decides", {k14A}, {}, true, false, {k0A, k0A, k0A}},
  };
  for (const auto& c : cases) {
    Air air(kStart);
    RDS& rds = *air.rds;
    rds.SetRadioTextEnabled(c.rtOn);
    rds.SetPtynEnabled(c.ptynOn);
    rds.SetGroupSequence(c.sequence.data(), static_cast<int32_t>(c.sequence.size()));
    for (const auto& [key, row] : c.rows) rds.SetFallThrough(key, row.data(), static_cast<int32_t>(row.size()));
    rds.SetGroupSequenceEnabled(true);
    air.Groups(c.expected.size());
    EXPECT_EQ(air.Codes(), c.expected) << c.what;
  }
}

TEST(RdsScheduler, SequenceWalkThatFindsNothingLeavesItsPlace) {
  Air air(kStart);
  const int32_t sequence[] = {k8A, k11A, k8A};
  air.rds->SetGroupSequence(sequence, 3);
  air.rds->SetGroupSequenceEnabled(true);
  air.Groups(3);
  EXPECT_EQ(air.rds->sequencePosition, 0);  // a full cycle per walk returns to the same entry
  // A received 11A group is found at its entry.
  air.rds->Encoder(K::PassThrough).receivedGroups->Push(k11A, 3, 0x1111, 0x2222, SendOnce);
  air.Groups(1);
  EXPECT_EQ(air.groups.back().Code(), k11A);
  EXPECT_EQ(air.rds->sequencePosition, 2);
}

TEST(RdsScheduler, EonTurnEveryFifthDecision) {
  Air air(kStart);
  RDS& rds = *air.rds;
  RdsEonData& eon = rds.Eon();
  eon.SetItemSwitch(0, 1);
  eon.SetPi(0, 0, 0x2201);
  eon.SetPs(0, 0, "OTHER");
  rds.SetEonEnabled(true);
  air.Groups(50);
  const std::vector<int> codes = air.Codes();
  // Every turn sends an item of the entry, but for the one that ends each
  // pass over it (name, linkage, PTY/TA: then the search finds nothing).
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == k14A) {
      EXPECT_EQ(i % 5, 4u) << i;
    }
  }
  EXPECT_EQ(Count(codes, k14A), 9);
  // Nothing eligible: the turn falls through to PS/RT.
  eon.SetPi(0, 0, -1);
  air.Groups(20);
  EXPECT_EQ(Count(air.Codes(50), k14A), 0);
}

TEST(RdsScheduler, FourteenBBurstTakesPrecedenceOnceStarted) {
  Air air(kStart);
  RDS& rds = *air.rds;
  RdsEonData& eon = rds.Eon();
  eon.SetItemSwitch(0, 1);
  eon.SetPi(0, 0, 0x2201);
  rds.SetEonEnabled(true);
  eon.SetTa(0, 0, 1);
  air.Groups(14);
  // First 14B at the fifth decision (the EON turn), then seven more in a row,
  // then an ordinary 14A at once.
  EXPECT_EQ(air.Codes(), (std::vector<int>{k0A, k0A, k0A, k0A, k14B, k14B, k14B, k14B, k14B, k14B, k14B, k14B, k14A,
                                           k0A}));
}

TEST(RdsScheduler, SlowLabellingTurnsAndThePinRepeat) {
  Air air(kStart);
  RDS& rds = *air.rds;
  rds.SetSlowLabellingValue(0, 0xE0);
  air.Groups(36);
  std::vector<int> codes = air.Codes();
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i] == k1A, i % 9 == 8) << i;
  // A new PIN: the next four turns come every 4th decision, then every 9th.
  rds.SetProgrammeItemNumber(15 * 2048 + 10 * 64);
  air.Groups(40);
  codes = air.Codes(36);
  std::vector<size_t> at;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == k1A) at.push_back(i);
  }
  ASSERT_GE(at.size(), 6u);
  EXPECT_EQ(at[1] - at[0], 4u);
  EXPECT_EQ(at[2] - at[1], 4u);
  EXPECT_EQ(at[3] - at[2], 4u);
  EXPECT_EQ(at[4] - at[3], 9u);
  EXPECT_EQ(at[5] - at[4], 9u);
}

TEST(RdsScheduler, PassThroughTurnAsksAgainAfterAMiss) {
  Air air(kStart);
  air.Groups(7);  // the turns at decisions 3, 4, 5, ... miss and ask again
  EXPECT_EQ(air.rds->passThroughCounter, -1);
  air.rds->Encoder(K::PassThrough).receivedGroups->Push(k12A, 1, 2, 3, SendOnce);
  air.Groups(1);
  EXPECT_EQ(air.groups.back().Code(), k12A);
}

TEST(RdsScheduler, TaTimeOutAndBursts) {
  {
    Air air(kStart);
    RDS& rds = *air.rds;
    rds.SetTp(true);
    rds.SetTa(true);
    EXPECT_EQ(rds.TaCountdown(), 142500);
    air.Groups(5);
    EXPECT_EQ(air.Codes(), (std::vector<int>{k15B, k15B, k15B, k15B, k0A}));
    EXPECT_EQ(air.groups[0].blocks[1] >> 4 & 1, 1);
    air.Bits(142500 - air.bits - 1);
    EXPECT_EQ(rds.Encoder(K::Ps).ta, 1);
    air.Bits(1);
    for (RdsGroupEncoder* e : rds.encoders) EXPECT_EQ(e->ta, 0);
    const size_t before = air.groups.size();
    air.Groups(6);
    std::vector<int> after = air.Codes(before);
    after.erase(std::remove(after.begin(), after.end(), k4A), after.end());  // a clock-time group may go first
    EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 4), std::vector<int>(4, k15B));
    EXPECT_EQ(air.groups[before].blocks[1] >> 4 & 1, 0);
  }
  {
    Air air(kStart);
    air.rds->SetTaTimeout(0.0f);
    air.rds->SetTp(true);
    air.rds->SetTa(true);
    EXPECT_EQ(air.rds->TaCountdown(), 0);
    air.Bits(10000);
    EXPECT_EQ(air.rds->Encoder(K::Ps).ta, 1);
  }
  {
    Air air(kStart);
    air.rds->SetTa(true);  // TP off: no TA, no burst
    EXPECT_EQ(air.rds->Encoder(K::Ps).ta, 0);
    EXPECT_FALSE(air.rds->Encoder(K::FastTuning).FastSwitchingRequested());
    air.rds->SetTp(true);  // now it goes out, with its burst
    EXPECT_EQ(air.rds->Encoder(K::Ps).ta, 1);
    EXPECT_TRUE(air.rds->Encoder(K::FastTuning).FastSwitchingRequested());
    air.Groups(4);
    air.rds->SetTp(false);  // TP off while TA is on: TA 0 and a burst carrying it
    air.Groups(5);
    EXPECT_EQ(air.groups[4].Code(), k15B);
    EXPECT_EQ(air.groups[4].blocks[1] >> 4 & 1, 0);
    EXPECT_EQ(air.rds->TaCountdown(), 0);
  }
}

TEST(RdsScheduler, ChangedRadioTextWaitsForTheTransmissionOnAir) {
  Air air(kStart);
  RDS& rds = *air.rds;
  rds.SetText(K::RadioText, "60s:FIRST");
  // Until the first RT transmission starts.
  while (rds.Encoder(K::RadioText).characterPosition != 4) air.Bits(1);
  rds.SetText(K::RadioText, "SECOND");
  EXPECT_EQ(rds.textChanged[1], 1);
  testsupport::RdsStation station;
  air.Groups(200);
  for (size_t i = 0; i < air.groups.size(); ++i) {
    testsupport::RdsGroup g;
    std::copy(air.groups[i].blocks, air.groups[i].blocks + 4, g.blocks);
    station.Add(g);
  }
  ASSERT_GE(station.rtHistory.size(), 2u);
  EXPECT_EQ(station.rtHistory[0].substr(0, 6), "FIRST ");  // completed, not broken into
  EXPECT_EQ(station.rtHistory[1].substr(0, 7), "SECOND ");  // at once, not after the 60 s of FIRST
  EXPECT_LT(air.Seconds(air.bits), 30.0);
}

// Two texts in turn, each taken up when the transmission on air is complete:
// every 12A group carries the tags of the radiotext a receiver holds at that
// moment, never those of the text that follows it.
TEST(RdsScheduler, RtPlusTagsBelongToTheRadioTextOnAir) {
  Air air(kStart);
  RDS& rds = *air.rds;
  struct Text {
    const char* entered;
    std::string title, artist;
  } texts[] = {
      {"\\+tiFirst Song\\- by \\+arBand One\\-", "First Song", "Band One"},
      {"\\+tiSecond Song\\- by \\+arBand Two\\-", "Second Song", "Band Two"},
  };
  testsupport::RdsStation station;
  size_t read = 0;
  int checked[2] = {};
  const Text* previous = nullptr;
  int toggle = -1;
  for (int change = 0; change < 24; ++change) {
    rds.SetText(K::RadioText, texts[change % 2].entered);
    air.Bits(5000);  // about 4.2 s: the texts change in the middle of transmissions
    for (; read < air.groups.size(); ++read) {
      testsupport::RdsGroup g;
      std::copy(air.groups[read].blocks, air.groups[read].blocks + 4, g.blocks);
      station.Add(g);
      if (g.Code() != k12A) continue;
      const std::string& onAir = station.rt;
      ASSERT_EQ(onAir.find('\0'), std::string::npos) << "12A before a complete radiotext, group " << read;
      const Text* text = nullptr;
      for (const Text& t : texts) {
        if (onAir.rfind(t.title + " by " + t.artist, 0) == 0) text = &t;
      }
      ASSERT_NE(text, nullptr) << onAir;
      ASSERT_EQ(station.rtPlusRunning, 1);
      for (const testsupport::RdsRtPlusTag& tag : station.rtPlusTags) {
        const std::string item = onAir.substr(static_cast<size_t>(tag.start), static_cast<size_t>(tag.lengthMarker + 1));
        EXPECT_EQ(item, tag.type == 1 ? text->title : text->artist)
            << "type " << tag.type << " in \"" << onAir << "\", group " << read;
      }
      // The item toggle changes with the items, and only then.
      if (previous != nullptr) {
        EXPECT_EQ(station.rtPlusToggle != toggle, text != previous) << "group " << read;
      }
      previous = text;
      toggle = station.rtPlusToggle;
      ++checked[text - texts];
    }
  }
  // Each text had its turns on air.
  EXPECT_GE(checked[0], 12);
  EXPECT_GE(checked[1], 12);
}

TEST(RdsScheduler, TextHoldSendsTheLastSegmentOnceMore) {
  Air air(kStart);
  RDS& rds = *air.rds;
  rds.SetText(K::Ps, "RADIO 1 NEWS");
  air.Groups(4000);  // on air long enough for a few refills
  RdsTextSource& ps = *rds.TextSource(K::Ps);
  DynamicText& d = *rds.Text(K::Ps);
  ASSERT_EQ(ps.segmentCount, 2);
  RdsGroupEncoder& e = rds.Encoder(K::Ps);
  // The settings side is busy with the text hand-over when the refill comes.
  std::unique_lock lock(d.handOver);
  while (!(e.selectedSegment == 1 && e.characterPosition == 8)) air.Bits(1);
  while (e.selectedSegment != 0 || e.characterPosition != 2) air.Bits(1);
  EXPECT_EQ(ps.segmentCount, 1);
  EXPECT_EQ(std::string(ps.segmentText.data, 8), "  NEWS  ");
  EXPECT_EQ(ps.minimumTransmissions[0], 1);
  EXPECT_EQ(ps.minimumTime[0], -1.0f);
  lock.unlock();
  while (e.characterPosition != 8) air.Bits(1);
  while (e.characterPosition != 2) air.Bits(1);
  EXPECT_EQ(ps.segmentCount, 2);  // the expansion is taken again
}

// A 4A group handed out `delayTicks` before it goes on air (the Air clock
// runs with the bits) ends within 0.1 s of a minute edge, and carries the UTC
// hour and minute that begin there.
void ExpectEndsOnItsMinute(const rdstest::OnAir& g, int64_t delayTicks) {
  const int64_t end = kStart * platform::kTicksPerSecond + (g.bit + 104) * 160000 / 19 + delayTicks;
  const int64_t minuteTicks = 60 * platform::kTicksPerSecond;
  const int64_t edge = (end + minuteTicks / 2) / minuteTicks * minuteTicks;
  EXPECT_LE(std::abs(end - edge), platform::kTicksPerSecond / 10) << "group at bit " << g.bit;
  const int64_t minutes = edge / minuteTicks;
  EXPECT_EQ((g.blocks[2] & 1) << 4 | g.blocks[3] >> 12, minutes / 60 % 24) << "group at bit " << g.bit;
  EXPECT_EQ(g.blocks[3] >> 6 & 63, minutes % 60) << "group at bit " << g.bit;
}

// The time from handing a group out to its leaving the sound card (the
// output Delay and buffers) does not move the clock-time group off the
// minute edge.
TEST(RdsScheduler, ClockTimeGroupEndsOnTheMinuteEdgeAsItGoesOnAir) {
  for (const double delay : {0.0, 0.1, 1.0, 5.0}) {
    SCOPED_TRACE(delay);
    Air air(kStart);  // 13:45:10
    const int64_t delayTicks = std::llround(delay * platform::kTicksPerSecond);
    air.rds->SetAirDelay(delayTicks);
    air.Bits(1187 * 200);  // up to 13:48:30
    int ct = 0;
    for (const auto& g : air.groups) {
      if (g.Code() != k4A) continue;
      ++ct;
      ExpectEndsOnItsMinute(g, delayTicks);
    }
    EXPECT_EQ(ct, 3);
  }
}

// One hour on air: TA with its time-out, CT every minute, PS, RT with RT+,
// PTYN, EON and 1A, read back by the receiver of the tests.
TEST(RdsScheduler, OneHourOnAir) {
  Air air(kStart, true);
  RDS& rds = *air.rds;
  rds.SetPi(0xD3C2);
  rds.SetPty(10);
  rds.SetTp(true);
  rds.SetTa(true);
  rds.SetAfEntry(0, 1);
  rds.SetAfEntry(1, 100);
  rds.SetText(K::Ps, "RADIO ONE");
  rds.SetText(K::RadioText, "NOW \\+arTHE BAND\\- - \\+tiTHE SONG\\-/TRAFFIC NEWS AT \\T02H");
  rds.SetText(K::PtyName, "JAZZ");
  rds.SetPtynEnabled(true);
  rds.SetProgrammeItemNumber(15 * 2048 + 13 * 64);
  RdsEonData& eon = rds.Eon();
  eon.SetItemSwitch(0, 1);
  eon.SetPi(0, 0, 0xD3C3);
  eon.SetPs(0, 0, "OTHER");
  rds.SetEonEnabled(true);

  air.Bits(3600 * 2375 / 2);
  const std::vector<int> codes = air.Codes();
  EXPECT_EQ(air.decoder.blockErrors, 0);
  EXPECT_EQ(air.decoder.syncs, 1);
  testsupport::RdsStation station;
  station.AddAll(air.decoder.groups);

  // Clock time: once a minute, ending on the minute edge.
  int ct = 0;
  for (const auto& g : air.groups) {
    if (g.Code() != k4A) continue;
    ++ct;
    ExpectEndsOnItsMinute(g, 0);
  }
  EXPECT_EQ(ct, 60);
  // TA on for 120 s, then four 15B groups with TA 0.
  EXPECT_EQ(Count(codes, k15B), 8);
  int taOffBursts = 0;
  for (const auto& g : air.groups) {
    if (g.Code() == k0A) {
      EXPECT_EQ(g.blocks[1] >> 4 & 1, g.bit < 142500 ? 1 : 0) << g.bit;
    }
    if (g.Code() == k15B && g.bit > 142500) ++taOffBursts;
  }
  EXPECT_EQ(taOffBursts, 4);
  // The texts as a receiver shows them.
  EXPECT_EQ(station.pi, 0xD3C2);
  EXPECT_NE(std::find(station.psHistory.begin(), station.psHistory.end(), " RADIO  "), station.psHistory.end());
  EXPECT_NE(std::find(station.psHistory.begin(), station.psHistory.end(), "  ONE   "), station.psHistory.end());
  EXPECT_EQ(station.ptyn, "JAZZ    ");
  EXPECT_EQ(station.eon.at(0xD3C3).ps, std::string("OTHER\0\0\0", 8));
  EXPECT_EQ(station.pin, 15 * 2048 + 13 * 64);
  EXPECT_EQ(station.odaAid, 0x4BD7);
  EXPECT_EQ(station.rtPlusTags[0].type, 1);   // title
  EXPECT_EQ(station.rtPlusTags[0].start, 15);
  EXPECT_EQ(station.rtPlusTags[1].type, 4);   // artist
  EXPECT_EQ(station.rtPlusTags[1].start, 4);
  // Each radiotext stays on air at least 30 s, each PS segment at least 3 s.
  std::vector<std::pair<int64_t, std::string>> rtChanges, psChanges;
  for (const auto& g : air.groups) {
    if (g.Code() == k2A && (g.blocks[1] & 15) == 0) {
      const std::string start{static_cast<char>(g.blocks[2] >> 8), static_cast<char>(g.blocks[2] & 0xFF)};
      if (rtChanges.empty() || rtChanges.back().second != start) rtChanges.emplace_back(g.bit, start);
    }
    if (g.Code() == k0A && (g.blocks[1] & 3) == 1) {
      const std::string middle{static_cast<char>(g.blocks[3] >> 8), static_cast<char>(g.blocks[3] & 0xFF)};
      if (psChanges.empty() || psChanges.back().second != middle) psChanges.emplace_back(g.bit, middle);
    }
  }
  ASSERT_GT(rtChanges.size(), 60u);
  ASSERT_GT(psChanges.size(), 1000u);
  for (size_t i = 1; i < rtChanges.size(); ++i) {
    EXPECT_GE(air.Seconds(rtChanges[i].first - rtChanges[i - 1].first), 30.0) << i;
  }
  for (size_t i = 1; i < psChanges.size(); ++i) {
    EXPECT_GE(air.Seconds(psChanges[i].first - psChanges[i - 1].first), 3.0) << i;
  }
  // The mix: PS most, then RT (with its RT+ pair), EON, PTYN and 1A in
  // their turns.
  for (int code : {k0A, k1A, k2A, k3A, k10A, k12A, k14A}) EXPECT_GT(Count(codes, code), 0) << code;
  EXPECT_GT(Count(codes, k0A), Count(codes, k2A));
  EXPECT_EQ(Count(codes, k3A), Count(codes, k12A));
  for (int code = 0; code < 32; ++code) EXPECT_EQ(rds.statistics[code].load(), Count(codes, code)) << code;
}

// A programme type beyond its five bits (the settings side stores what it is
// given) goes out masked: TP, the version bit and the group type beside it in
// block B, and the other network's TA beside its PTY in a 14A group, stay as
// set.
TEST(RdsScheduler, ProgrammeTypeStaysInItsFiveBits) {
  for (int32_t pty : {42, 0x3EA, 0x7FFFFFEA}) {  // 10 in the low five bits
    Air air(kStart, true);
    RDS& rds = *air.rds;
    rds.SetPi(0xD3C2);
    rds.SetPty(pty);
    RdsEonData& eon = rds.Eon();
    eon.SetItemSwitch(0, 1);
    eon.SetPi(0, 0, 0xD3C3);
    eon.SetPty(0, 0, pty);
    rds.SetEonEnabled(true);
    air.Groups(120);
    EXPECT_EQ(air.decoder.blockErrors, 0) << pty;
    testsupport::RdsStation station;
    station.AddAll(air.decoder.groups);
    EXPECT_GT(station.counts[k14A], 0) << pty;
    for (int code : station.codes) EXPECT_TRUE(code == k0A || code == k2A || code == k14A) << pty << " " << code;
    EXPECT_EQ(station.tp, 0) << pty;
    EXPECT_EQ(station.pty, 10) << pty;
    ASSERT_EQ(station.eon.count(0xD3C3), 1u) << pty;
    EXPECT_EQ(station.eon.at(0xD3C3).pty, 10) << pty;
    EXPECT_EQ(station.eon.at(0xD3C3).ta, 0) << pty;
  }
}

// When neither of the two attempts builds a group (here both text kinds of
// the sequence take up a changed text whose expansion gives nothing), a 0A
// group goes out, never 104 one-bits.
TEST(RdsScheduler, NoGroupBuiltSendsZeroA) {
  Air air(kStart, true);
  RDS& rds = *air.rds;
  rds.SetPi(0xD3C2);
  rds.SetText(K::Ps, "RADIO1");
  rds.SetPtynEnabled(true);
  const int32_t sequence[] = {k2A, k10A};
  rds.SetGroupSequence(sequence, 2);
  rds.SetGroupSequenceEnabled(true);
  for (K k : {K::RadioText, K::PtyName}) {
    rds.Text(k)->sourceText[0] = '\0';
    rds.textChanged[static_cast<int>(k)] = 1;
  }
  air.Groups(6);
  ASSERT_GE(air.groups.size(), 1u);
  EXPECT_EQ(air.groups[0].Code(), k0A);
  EXPECT_EQ(air.groups[0].blocks[0], 0xD3C2);
  EXPECT_EQ(air.decoder.blockErrors, 0);
  ASSERT_FALSE(air.decoder.groups.empty());
  EXPECT_EQ(air.decoder.groups[0].Code(), k0A);
  EXPECT_EQ(air.decoder.groups[0].blocks[0], 0xD3C2);
  EXPECT_EQ(air.decoder.groups[0].blocks[1] & 3, 0);  // the first PS segment
}

}  // namespace

namespace {

// The PS and RadioText segments on air, as the settings side reads them,
// agree with what an independent receiver shows from the groups, accented
// letters and signs included.
TEST(RdsScheduler, SegmentOnAirIsWhatAReceiverReads) {
  Air air(kStart);
  RDS& rds = *air.rds;
  EXPECT_EQ(rds.SegmentOnAir(K::Ps), "");
  EXPECT_EQ(rds.SegmentOnAir(K::ClockTime), "");
  rds.SetText(K::Ps, "CAF\xC3\x89 1");                 // "CAFÉ 1"
  rds.SetText(K::RadioText, "HELLO W\xC3\x96RLD 5\xE2\x82\xAC");  // "HELLO WÖRLD 5€"
  air.Groups(300);
  testsupport::RdsStation station;
  for (const auto& g : air.groups) {
    testsupport::RdsGroup group;
    std::copy(g.blocks, g.blocks + 4, group.blocks);
    station.Add(group);
  }
  ASSERT_FALSE(station.psHistory.empty());
  ASSERT_FALSE(station.rtHistory.empty());
  EXPECT_EQ(rds.SegmentOnAir(K::Ps), testsupport::RdsToUtf8(station.psHistory.back()));
  EXPECT_EQ(rds.SegmentOnAir(K::Ps), " CAF\xC3\x89 1 ");
  EXPECT_EQ(rds.SegmentOnAir(K::RadioText), testsupport::RdsToUtf8(station.rtHistory.back()));
  EXPECT_EQ(rds.SegmentOnAir(K::RadioText), "HELLO W\xC3\x96RLD 5\xE2\x82\xAC" + std::string(50, ' '));
}

}  // namespace
