// The group encoders: block values of worked groups, the common frame and
// each kind's cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "composite/rds/RdsBlockCoding.h"
#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsReceivedGroupStore.h"
#include "tests/composite/rds/RdsTestHelpers.h"

namespace {

using rdstest::Build;
using rdstest::Built;
using rdstest::Fill;
using rdstest::Select;
using K = RdsGroupKind;

constexpr int64_t kTicks = platform::kTicksPerSecond;
// 2024-01-15 13:45:00 UTC.
constexpr int64_t kJan15_1345 = 1705326300;

using rdstest::Fixture;

// The length counts characters, but the group carries it less one: Tag(3, 5, true) under content
// type 1 gives block C = 1 << 13 | 3 << 7 | 4 << 1 = 0x2188. As a second tag it has only five bits
// for the length, so 32 characters is the most that fits there.
RtPlusTag Tag(int start, int length, bool changed) {
  RtPlusTag t;
  t.start = start;
  t.length = length;
  t.changed = changed ? 1 : 0;
  t.active = 1;
  return t;
}

// A radiotext of 64 characters, for tags anywhere in the segment.
constexpr const char* kLong = "0123456789012345678901234567890123456789012345678901234567890123";

// Sends the sixteen radiotext groups of a segment, so the next call of the
// RadioText encoder builds the RT+ groups.
void SendRadioText(RdsGroupEncoder& e) {
  Select(e, 0);
  // ASSERT_TRUE can stand only in a void function, and a failure leaves just this helper; the
  // caller goes on with its next Build.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(Build(e).ok);
}

// The RadioText encoder after a transmission of "text" with these tags
// (content type, record), with `extra` RT+ groups already sent.
RdsGroupEncoder& AfterTransmission(Fixture& f, const char* text, std::initializer_list<std::pair<int, RtPlusTag>> tags,
                                   int extra) {
  RdsTextSource& src = f.T(K::RadioText);
  Fill(src, text);
  // The index is the content type, so the order in the case's list does not matter. ARTIST (4) is
  // listed before TITLE (1), yet the title comes first on air: 0x2488 in block C, then 4 << 11 | 0
  // << 5 | 5 = 0x2005 in block D.
  for (const auto& [type, tag] : tags) src.tagCopies[type] = tag;
  src.rtPlusTags = src.tagCopies;
  SendRadioText(f.E(K::RadioText));
  // After the text come 3A and then 12A: with extra = 0 the case's own Build gives the 3A, with
  // extra = 1 that one is used up here and the 12A is next.
  for (int i = 0; i < extra; ++i) Build(f.E(K::RadioText));
  return f.E(K::RadioText);
}

// One row of the table: setUp leaves the encoder exactly one Build short of the group under test,
// and b, c and d are its information words without checkwords. Block A is the station's PI in
// every row, so it is not listed.
struct GroupCase {
  const char* what;
  std::function<RdsGroupEncoder&(Fixture&)> setUp;
  uint32_t b, c, d;
  uint32_t offsetC = kRdsOffsetC;
};

TEST(RdsGroupEncoder, BuildsKnownGroupsBitForBit) {
  // Block B shares 0x540 in nearly all rows: TP as 0x400 and programme type 10 as 10 << 5 = 0x140.
  // The group type and version sit above it, the five bits of the kind's own below.
  const GroupCase cases[] = {
      {"0A segment 0",
       [](Fixture& f) -> RdsGroupEncoder& {
         Fill(f.T(K::Ps), "ABCDEFGH");
         Select(f.E(K::Ps), 0);
         return f.E(K::Ps);
       },
       0x0548, 0xE0CD, 0x4142},
      {"0A segment 3, stereo",
       [](Fixture& f) -> RdsGroupEncoder& {
         Fill(f.T(K::Ps), "ABCDEFGH");
         Select(f.E(K::Ps), 0);
         // Character 6 starts segment 3, whose decoder bit tells stereo: 0x540 | 8 (music) | 4
         // (decoder bit) | 3 = 0x54F.
         f.E(K::Ps).characterPosition = 6;
         return f.E(K::Ps);
       },
       0x054F, 0xE0CD, 0x4748},
      {"2A first group, flag 0",
       [](Fixture& f) -> RdsGroupEncoder& {
         Fill(f.T(K::RadioText), "HELLO WORLD");
         Select(f.E(K::RadioText), 0);
         return f.E(K::RadioText);
       },
       0x2540, 0x4845, 0x4C4C},
      {"2A position 60, flag 1",
       [](Fixture& f) -> RdsGroupEncoder& {
         Fill(f.T(K::RadioText), "HELLO WORLD");
         RdsGroupEncoder& e = f.E(K::RadioText);
         // With the last text equal to the current one the encoder sees no new text and leaves the
         // flag at 1. Without this copy it would flip to 0, as in the row above. Position 60 is
         // segment 15, so the low bits are 16 + 15 = 0x1F.
         std::memcpy(e.lastRtText, f.T(K::RadioText).segmentText.data, 64);
         e.rtAbFlag = 1;
         Select(e, 0);
         e.characterPosition = 60;
         return e;
       },
       0x255F, 0x2020, 0x2020},
      {"3A announcement",
       [](Fixture& f) -> RdsGroupEncoder& { return AfterTransmission(f, kLong, {{1, Tag(3, 5, true)}}, 0); },
       0x3558, 0x0000, 0x4BD7},
      {"12A first changed tag",
       [](Fixture& f) -> RdsGroupEncoder& { return AfterTransmission(f, kLong, {{1, Tag(3, 5, true)}}, 1); },
       0xC558, 0x2188, 0x0000},
      {"12A two unchanged tags",
       [](Fixture& f) -> RdsGroupEncoder& { return AfterTransmission(f, kLong, {{1, Tag(3, 5, false)}, {4, Tag(20, 10, false)}}, 1); },
       0xC548, 0x2188, 0x2289},
      {"12A artist and title, tags in rising content type",
       [](Fixture& f) -> RdsGroupEncoder& { return AfterTransmission(f, "ARTIST - TITLE", {{4, Tag(0, 6, true)}, {1, Tag(9, 5, true)}}, 1); },
       0xC558, 0x2488, 0x2005},
      {"12A long second tag exchanged",
       [](Fixture& f) -> RdsGroupEncoder& { return AfterTransmission(f, kLong, {{1, Tag(3, 5, false)}, {4, Tag(20, 40, false)}}, 1); },
       0xC548, 0x8A4E, 0x0864},
      // Too long for the second tag's five bits: left out rather than sent
      // shorter, which would name another text.
      {"12A second tag too long for its marker",
       [](Fixture& f) -> RdsGroupEncoder& { return AfterTransmission(f, kLong, {{1, Tag(3, 50, false)}, {4, Tag(20, 40, false)}}, 1); },
       0xC548, 0x21E2, 0x0000},
      {"4A",
       [](Fixture& f) -> RdsGroupEncoder& {
         f.clock.SetSystemTicks(kJan15_1345 * kTicks);
         // The hour and date stay in UTC, and the offset goes out apart in half hours: block D is
         // 13 << 12 | 45 << 6 | 2 = 0xDB42.
         f.clock.SetUtcOffsetSeconds(3600);
         return f.E(K::ClockTime);
       },
       0x4541, 0xD748, 0xDB42},
      {"10A flag 1, segment 1",
       [](Fixture& f) -> RdsGroupEncoder& {
         Fill(f.T(K::PtyName), "FOOTBALL");
         Select(f.E(K::PtyName), 0);
         // Sends segment 0 (FOOT), which also flips the flag to 1, so the group checked carries
         // BALL.
         Build(f.E(K::PtyName));
         return f.E(K::PtyName);
       },
       0xA551, 0x4241, 0x4C4C},
      {"1A PIN only",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::SlowLabelling);
         // Day 31, hour 23, minute 59, the highest of each field: 63488 + 1472 + 59 = 0xFDFB. No
         // variant has a value, so block C goes out as variant 3 with value 0.
         e.SetProgrammeItemNumber(31 * 2048 + 23 * 64 + 59);
         e.ChooseSlowLabellingVariant();
         return e;
       },
       0x1540, 0x3000, 0xFDFB},
      {"1A ECC only",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::SlowLabelling);
         e.variantValues[0] = 0xE0;
         e.ChooseSlowLabellingVariant();
         return e;
       },
       0x1540, 0x00E0, 0x0000},
      {"15B first of a burst",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::FastTuning);
         e.ta = 1;
         e.stereo = 1;
         // A 15B group carries two segments, one in block B and one in block D. Here these are 0
         // and 1, and the compressed bit belongs to segment 1: 0xFD58 and 0xFD5D.
         e.compressed = 1;
         e.RequestFastSwitching();
         return e;
       },
       0xFD58, 0x1234, 0xFD5D, kRdsOffsetCPrime},
      {"15B second of a burst",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::FastTuning);
         e.ta = 1;
         e.RequestFastSwitching();
         // Uses up segments 0 and 1, leaving 2 and 3 for the group checked; stereo shows in
         // segment 3, hence 0xFD5F in block D.
         Build(e);
         return e;
       },
       0xFD5A, 0x1234, 0xFD5F, kRdsOffsetCPrime},
      {"14A name of another network",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::Eon);
         // Clears the station's own TP, so 0x400 is missing from block B and the 0x10 in 0xE150
         // can only be the other network's TP.
         for (auto* x : f.rds->encoders) x->tp = 0;
         RdsEonData& d = *e.eon;
         d.SetItemSwitch(0, 1);
         d.SetPi(0, 0, 0x2201);
         d.SetPs(0, 0, "NEWS");
         d.SetTp(0, 0, 1);
         d.SetPty(0, 0, 1);
         d.SetLinkageSwitch(0, 0, 0);
         d.SetPinSwitch(0, 0, 0);
         EXPECT_TRUE(d.ChooseNextGroup());
         return e;
       },
       0xE150, 0x4E45, 0x2201},
      {"11A passed on",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::PassThrough);
         // Group codes are twice the type plus one for version B: 22 is 11A, 23 is 11B. The 5
         // returns as the low five bits of block B.
         e.receivedGroups->Push(22, 5, 0x1234, 0x5678, SendOnce);
         EXPECT_TRUE(e.SelectReceivedGroup(false, -1));
         return e;
       },
       0xB545, 0x1234, 0x5678},
      {"11B passed on: the station's PI in block C",
       [](Fixture& f) -> RdsGroupEncoder& {
         RdsGroupEncoder& e = f.E(K::PassThrough);
         // The received block C, 0x9999, must not appear on air: a version B group repeats the
         // station's PI there, under offset C'.
         e.receivedGroups->Push(23, 5, 0x9999, 0x5678, SendOnce);
         EXPECT_TRUE(e.SelectReceivedGroup(false, -1));
         return e;
       },
       0xBD45, 0x1234, 0x5678, kRdsOffsetCPrime},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, since flags, positions and counters carry over from one Build to
    // the next.
    Fixture f;
    RdsGroupEncoder& e = c.setUp(f);
    // Read after setUp, which may already have sent groups: the 12A rows have sent seventeen by
    // now. The index comes from the expected block B, for example 0xC558 >> 11 = 24 for 12A.
    const int64_t before = f.rds->statistics[RdsGroupCode(c.b)].load();
    const int32_t groupsBefore = f.rds->groupCounter;
    const Built g = Build(e);
    // A refused Build leaves all ones in the words, so comparing them would tell nothing; this
    // ends the whole table, while the EXPECT lines below let the later rows run.
    ASSERT_TRUE(g.ok) << c.what;
    EXPECT_EQ(g.Info(0), 0x1234u) << c.what;
    EXPECT_EQ(g.Info(1), c.b) << c.what;
    EXPECT_EQ(g.Info(2), c.c) << c.what;
    EXPECT_EQ(g.Info(3), c.d) << c.what;
    EXPECT_EQ(g.Offset(0), kRdsOffsetA) << c.what;
    EXPECT_EQ(g.Offset(1), kRdsOffsetB) << c.what;
    EXPECT_EQ(g.Offset(2), c.offsetC) << c.what;
    EXPECT_EQ(g.Offset(3), kRdsOffsetD) << c.what;
    EXPECT_EQ(f.rds->statistics[RdsGroupCode(c.b)].load(), before + 1) << c.what;
    EXPECT_EQ(f.rds->groupCounter, groupsBefore + 1) << c.what;
  }
}

}  // namespace
