// A stream of groups from every encoder, handed out bit by bit and read back
// by an independent RDS receiver (offset-word syndromes, block sync, group
// layouts of IEC 62106).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "composite/rds/RdsEonData.h"
#include "tests/composite/rds/RdsTestHelpers.h"
#include "tests/support/RdsTestDecoder.h"

namespace {

using K = RdsGroupKind;
using rdstest::Fill;

constexpr int64_t kStart = 1705326300;  // 2024-01-15 13:45:00 UTC

// Holds only a reference, so the RDS state must outlive it. Bits of successive kinds join without
// a gap, as the receiver needs for block sync.
class GroupStream {
 public:
  explicit GroupStream(RDS& rds) : rds_(rds) {}

  // Builds the next group of the kind, restarting a text kind's send on the
  // next segment when its segment is complete, and appends its 104 bits.
  bool Send(K kind) {
    RdsGroupEncoder& e = rds_.Encoder(kind);
    // These two kinds pick their content before building; with nothing to pick, Send returns false
    // and leaves bits as it was.
    if (kind == K::Eon && !e.eon->ChooseNextGroup()) return false;
    if (kind == K::SlowLabelling && !e.ChooseSlowLabellingVariant()) return false;
    uint32_t words[4];
    if (!e.BuildGroup(words, 0)) {
      // A failed build is taken to mean a completed segment, so a kind that gets here must have a
      // text source; TextSource is null for ClockTime, Eon, SlowLabelling and FastTuning.
      const int32_t count = rds_.TextSource(kind)->segmentCount;
      // With two segments the index goes 0, 1, 0; a single segment starts over at 0.
      e.selectedSegment = e.selectedSegment + 1 >= count ? 0 : e.selectedSegment + 1;
      e.characterPosition = 0;
      if (!e.BuildGroup(words, 0)) return false;
    }
    std::memcpy(rds_.groupWords, words, sizeof words);
    rds_.StartGroup();
    int32_t bit;
    while (rds_.NextBit(&bit)) bits.push_back(bit);
    return true;
  }

  std::vector<int> bits;

 private:
  RDS& rds_;
};

TEST(RdsGroupStream, ReceiverReadsBackEveryKind) {
  platform::FakeClock clock;
  clock.SetSystemTicks(kStart * platform::kTicksPerSecond);
  clock.SetUtcOffsetSeconds(3600);
  auto rds = RDS::Create(rdstest::Options(clock));
  ASSERT_TRUE(rds);
  rdstest::Station(*rds, 0xD3C2);
  for (auto* e : rds->encoders) {
    e->afEntries[0] = 1;
    e->afEntries[1] = 66;
  }
  Fill(*rds->TextSource(K::Ps), "RADIO ONE");
  Fill(*rds->TextSource(K::RadioText), "Now: Artist - Title");
  RdsTextSource& rt = *rds->TextSource(K::RadioText);
  // The array index is the content type, 4 for the artist and 1 for the title. "Artist" starts at
  // character 5 and has 6 characters, "Title" starts at 14 and has 5.
  rt.tagCopies[4] = RtPlusTag{5, 6, 1, 1, {}};
  rt.tagCopies[1] = RtPlusTag{14, 5, 1, 1, {}};
  rt.rtPlusTags = rt.tagCopies;
  Fill(*rds->TextSource(K::PtyName), "JAZZ");
  RdsEonData& eon = *rds->Encoder(K::Eon).eon;
  eon.SetItemSwitch(0, 1);
  eon.SetPi(0, 0, 0xD3C3);
  eon.SetPs(0, 0, "OTHER");
  eon.SetPty(0, 0, 5);
  // Day * 2048 + hour * 64 + minute: the 15th at 14:00.
  eon.SetPin(0, 0, 15 * 2048 + 14 * 64);
  eon.SetAfRecord(0, 0, 4, 226, 10);
  eon.SetAfRecord(0, 1, 4, 20, 205);
  eon.SetAfCount(0, 0, 2);
  rds->Encoder(K::SlowLabelling).variantValues[0] = 0xE0;
  rds->Encoder(K::SlowLabelling).SetProgrammeItemNumber(15 * 2048 + 13 * 64 + 30);

  GroupStream stream(*rds);
  const K rotation[] = {K::Ps, K::RadioText, K::Ps, K::PtyName, K::Eon, K::Ps, K::SlowLabelling, K::RadioText};
  for (int i = 0; i < 400; ++i) {
    // ClockTime is not in the rotation; this extra send is the single group that counts[8] expects
    // below.
    if (i == 200) stream.Send(K::ClockTime);
    stream.Send(rotation[i % 8]);
  }
  rds->Encoder(K::FastTuning).ta = 1;
  // The loop ends when the burst has used up its request, after four groups.
  rds->Encoder(K::FastTuning).RequestFastSwitching();
  while (rds->Encoder(K::FastTuning).FastSwitchingRequested()) stream.Send(K::FastTuning);

  testsupport::RdsBitDecoder decoder;
  // Start in the middle of a block: the receiver has to find block sync.
  decoder.PushBits(std::vector<int>(stream.bits.begin() + 11, stream.bits.end()));
  // One sync means it was found after the 15 leftover bits of the first 26-bit block and not lost
  // again.
  EXPECT_EQ(decoder.syncs, 1);
  EXPECT_EQ(decoder.blockErrors, 0);
  testsupport::RdsStation station;
  station.AddAll(decoder.groups);
  EXPECT_EQ(station.pi, 0xD3C2);
  EXPECT_EQ(station.pty, 10);
  EXPECT_EQ(station.tp, 1);
  auto has = [](const auto& list, const auto& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  // Nine characters exceed the eight of a PS, so each word is a centred segment, with the odd
  // space on the right.
  EXPECT_TRUE(has(station.psHistory, std::string(" RADIO  ")));
  EXPECT_TRUE(has(station.psHistory, std::string("  ONE   ")));
  EXPECT_EQ(station.di[0], 1);  // stereo
  EXPECT_EQ(station.di[2], 1);  // compressed
  EXPECT_EQ(station.rt, std::string("Now: Artist - Title") + std::string(45, ' '));
  EXPECT_EQ(station.odaAid, 0x4BD7);
  EXPECT_EQ(station.rtPlusTags[0].type, 1);
  EXPECT_EQ(station.rtPlusTags[0].start, 14);
  // The marker is the length less one: 4 for "Title", 5 for "Artist".
  EXPECT_EQ(station.rtPlusTags[0].lengthMarker, 4);
  EXPECT_EQ(station.rtPlusTags[1].type, 4);
  EXPECT_EQ(station.rtPlusTags[1].start, 5);
  EXPECT_EQ(station.rtPlusTags[1].lengthMarker, 5);
  EXPECT_EQ(station.rtPlusRunning, 1);
  EXPECT_EQ(station.ptyn, "JAZZ    ");
  EXPECT_EQ(station.mjd, 60324);
  // The group carries UTC, so the hour stays 13; the 3600 s offset travels separately as two half
  // hours with sign 0.
  EXPECT_EQ(station.hour, 13);
  EXPECT_EQ(station.minute, 45);
  EXPECT_EQ(station.offsetSign, 0);
  EXPECT_EQ(station.offsetHalfHours, 2);
  // 226 is 224 + 2, announcing two frequencies; 205 is the filler that completes the second pair.
  EXPECT_TRUE(has(station.afPairs, std::make_pair(226, 1)));
  EXPECT_TRUE(has(station.afPairs, std::make_pair(66, 205)));
  const testsupport::RdsEonNetwork& other = station.eon.at(0xD3C3);
  // The explicit length keeps the trailing zeros, which a plain literal would lose.
  EXPECT_EQ(other.ps, std::string("OTHER\0\0\0", 8));
  EXPECT_EQ(other.pty, 5);
  EXPECT_EQ(other.pin, 15 * 2048 + 14 * 64);
  ASSERT_GE(other.afRecords.size(), 2u);
  EXPECT_EQ(other.afRecords[0], (std::array<int, 3>{4, 226, 10}));
  EXPECT_EQ(other.afRecords[1], (std::array<int, 3>{4, 20, 205}));
  EXPECT_EQ(station.slValues.at(0), 0xE0);
  EXPECT_EQ(station.pin, 15 * 2048 + 13 * 64 + 30);
  EXPECT_EQ(station.fsTa, 1);
  EXPECT_EQ(station.fsDi[0], 1);
  // Codes are type * 2 + version: 31 is 15B, 8 is 4A.
  EXPECT_EQ(station.counts[31], 4);
  EXPECT_EQ(station.counts[8], 1);
}

}  // namespace
