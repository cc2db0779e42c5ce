// The RDS, password and account builders' nodes against their table
// (tests/model/data/BuilderNodes.tsv), the RDS nodes' build-time states, and
// the running set's RDS fields as the RDS nodes reach the live encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "composite/rds/DynamicText.h"
#include "composite/rds/RdsEonData.h"
#include "idnames/ParamIdName.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "tests/core/TempFolder.h"
#include "tests/model/Catalogue.h"
#include "tests/model/ProgramTree.h"

namespace {

// The three builders' nodes lie one after another in the tree, so each base is the one before it
// plus that builder's node count. A change in the RDS node count therefore moves the password and
// account bases without an edit here.
constexpr int32_t kRdsBase = DecoderParamTree::kFirstRdsBuilderPosition;
constexpr int32_t kPasswordBase = kRdsBase + DecoderParamTree::kRdsNodeCount;
constexpr int32_t kAccountBase = kPasswordBase + DecoderParamTree::kPasswordNodeCount;

// The optional callback gets the running set before the nodes are built, so a test can check what
// building alone makes of it, with no ApplyToParSet in between.
ProgramTree WithRds(std::function<void(ParSet&)> beforeBuild = {}) {
  ProgramTree::Options o;
  o.rds = true;
  o.beforeBuild = std::move(beforeBuild);
  return ProgramTree(std::move(o));
}

TEST(BuilderNodes, EveryNodeStandsWhereTheTableSaysIt) {
  ProgramTree p;
  const auto& nodes = p.tree->nodes();
  const std::vector<catalogue::Row> rows = catalogue::Read("BuilderNodes.tsv", true);
  // The exact total, 1186, is checked first because the loop below would also pass on a shortened
  // table, testing just the rows it still had.
  ASSERT_EQ(rows.size(), 731u + 124u + 331u);
  const std::map<std::string, int32_t> base = {{"rds", kRdsBase}, {"password", kPasswordBase},
                                               {"account", kAccountBase}};
  // The decoder's two closing nodes follow the last builder.
  ASSERT_EQ(nodes.size(), static_cast<size_t>(kAccountBase + DecoderParamTree::kUserAccountNodeCount + 2));
  for (const catalogue::Row& r : rows) {
    // Positions in the table count from 1 within their builder, hence the - 1: password node 1
    // stands at kPasswordBase itself. base.at throws on an unknown builder name.
    const int32_t position = base.at(r.builder) + std::stoi(r.position) - 1;
    SCOPED_TRACE(r.builder + " node " + r.position + " id " + std::to_string(r.id));
    const Param& node = *nodes[static_cast<size_t>(position)];
    EXPECT_EQ(node.kind(), catalogue::KindOf(r.className)) << r.className;
    EXPECT_EQ(node.id(), r.id);
    EXPECT_STREQ(node.GetKey(), r.key.c_str());
    EXPECT_STREQ(node.GetName(0), r.name.c_str());
    EXPECT_EQ(node.IsStored(), r.stored);
    if (r.stored) {
      EXPECT_STREQ(node.GetSectionName(), r.builder == "rds" ? "Travox RDS override" : "User rights");
    }
    if (r.className != "PBr" && r.className != "PCopy") {
      // This must be an ASSERT: the loop after it indexes text[n] by the table's label count and
      // would read past the end of a node with fewer labels.
      ASSERT_EQ(node.labels().count, static_cast<int32_t>(r.labels.size()));
      for (size_t n = 0; n < r.labels.size(); ++n) EXPECT_STREQ(node.labels().text[n], r.labels[n].c_str());
    }
    if (!r.identifier.empty()) {
      EXPECT_STREQ(ParamIdName(r.id), r.identifier.c_str());
    }
    // The lookup has to return this very node, so the addresses are compared. Two nodes answering
    // to the same id would fail here for at least one of them. Negative ids and PCopy nodes are
    // left out of the check.
    if (r.id >= 0 && r.className != "PCopy") {
      EXPECT_EQ(p.tree->GetParam(r.id), &node);
      EXPECT_EQ(p.tree->PositionOf(r.id), position);
    }
  }
}

// ------------------------------------------------------------- RDS nodes --

int ShownMethodARows(ProgramTree& p) {
  int n = 0;
  // Ids 127 to 151 are the 25 method A entries. The result of GetParam is used unchecked, so these
  // ids must be in the tree.
  for (int32_t id = 127; id < 127 + 25; ++id) n += p.tree->GetParam(id)->shown() ? 1 : 0;
  return n;
}

int ShownMultipleLists(ProgramTree& p) {
  int n = 0;
  // The three groups of ids start ten apart and use five ids each, so the result lies between 0
  // and 15.
  for (int32_t first : {6516, 6526, 6536})
    for (int32_t m = 0; m < 5; ++m) n += p.tree->GetParam(first + m)->shown() ? 1 : 0;
  return n;
}

TEST(RdsNodes, BuildTimeStatesFollowTheRunningSetAndTheEncoder) {
  {
    ProgramTree p = WithRds();
    // With no entry filled, one empty row stays on view so that a first frequency can be entered.
    EXPECT_EQ(ShownMethodARows(p), 1);
    EXPECT_TRUE(p.tree->GetParam(127)->shown());
    EXPECT_EQ(ShownMultipleLists(p), 0);
    EXPECT_FALSE(p.tree->GetParam(11249)->listed());  // no announcement running
    // The two ranges are the A and B versions of the 16 group types: 11444 to 11459 and 11461 to
    // 11476. Id 11460 lies between them and belongs to neither.
    for (int32_t type = 0; type < 16; ++type) {
      EXPECT_STREQ(p.P<PDisplayText>(11444 + type).GetValue(5), "0");
      EXPECT_STREQ(p.P<PDisplayText>(11461 + type).GetValue(5), "0");
    }
    EXPECT_EQ(p.P<PHex>(13259).GetValue(5), 0xFFFF);
  }
  // These values are in place before the nodes exist. No walk is started afterwards, so the checks
  // below see the result of the build alone.
  ProgramTree p = WithRds([](ParSet& s) {
    s.afMethod = 2;
    s.afFlags[0][1][7] = 1;  // the encoder does not have this flag yet
    // A counter's index is twice the group type, plus 1 for version B: 2 * 5 + 1 = 11 is group 5B.
    // Its display is 11461 + 5, while that of 5A, 11444 + 5, has to stay at 0. As 5B is the only
    // group counted, 3 of 3 gives 100.0 %.
    s.rds()->statistics[2 * 5 + 1].store(3);
    s.rds()->taCountdown.store(100);
  });
  EXPECT_EQ(ShownMethodARows(p), 0);
  EXPECT_EQ(ShownMultipleLists(p), 15);
  EXPECT_TRUE(p.Listed(11249));
  EXPECT_STREQ(p.P<PDisplayText>(11461 + 5).GetValue(5), "3 (100.0 %)");
  EXPECT_STREQ(p.P<PDisplayText>(11444 + 5).GetValue(5), "0");
  // Building hands the flag from the running set to the encoder and also to the node of the same
  // cell, 6122 + 7.
  EXPECT_EQ(p.rds().Encoder(RdsGroupKind::Ps).afListFlags[0][1][7].Get(), 1);
  EXPECT_TRUE(p.P<PBool>(6122 + 7).GetValue(5));
}

// Two trees share one file: the first sets values and saves, the second only loads. The first tree
// is gone at the end of its block, before the file is read.
TEST(RdsNodes, SettingsReachTheEncoderAndComeBackFromTheFile) {
  TempFolder folder;
  const std::string file = folder / "Travox_Decoder.ini";
  {
    ProgramTree p = WithRds();
    p.P<PString>(9041).SetValue("STATION");
    p.P<PHex>(119).SetValue(int64_t{0xD123});
    // The countdown checked below needs TP, TA and the time-out switch on together. The time-out
    // length is not set here, so the 120 s are the node's default.
    p.P<PBool>(120).SetValue(true);
    p.P<PBool>(121).SetValue(true);
    p.P<PBool>(5226).SetValue(true);
    // Space, comma and colon all separate groups. With twice the type plus 1 for B as the code,
    // this text becomes 0, 4, 8, 1.
    p.P<PString>(6597).SetValue("0A 2A,4A:0B");
    // A slash starts a new list. The first group of a list is the key and the rest are its
    // fall-through groups: 0A (code 0) gets 2A and 4A, and 5A (code 10) gets 15A.
    p.P<PString>(6598).SetValue("0A 2A 4A/5A 15A");
    p.P<PEnum>(128).SetValue(12);  // method A, second entry: 88.7 MHz
    // This id and the next three belong to other-network item 1: each is the field's id for item 0
    // plus 1. Item 0 is left alone, so the second tree can show that it stays off.
    p.P<PBool>(6488).SetValue(true);
    p.P<PEnum>(5898).SetValue(17);
    p.P<PHex>(6392).SetValue(int64_t{0xC0DE});
    p.P<PString>(6452).SetValue("40 87.6 88.0 88.5");
    p.tree->ApplyToParSet();
    RDS& rds = p.rds();
    EXPECT_STREQ(rds.Text(RdsGroupKind::Ps)->sourceText, "STATION");
    EXPECT_EQ(rds.Encoder(RdsGroupKind::Eon).pi.Get(), 0xD123);
    EXPECT_EQ(rds.TaCountdown(), 142500);  // 120 s at 1187.5 bit/s
    EXPECT_EQ(rds.groupSequenceLength.Get(), 4);
    EXPECT_EQ(rds.fallThroughCount[10].Get(), 1);
    EXPECT_EQ(rds.Encoder(RdsGroupKind::Ps).afEntries[1].Get(), 12);
    EXPECT_EQ(rds.Eon().SlotIndex(0, 1), 17);
    EXPECT_EQ(rds.Eon().piCodes[17].Get(), 0xC0DE);
    EXPECT_EQ(rds.Eon().afRecordCounts[17].Get(), 2);
    ASSERT_TRUE(p.tree->SaveSettings(file.c_str()));
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The PI was set as 0xD123 but is stored in decimal, 53539. The last line shows that a switch
  // left off is written too.
  for (const char* line : {"[Travox RDS override]\r\n", "RDS PI=53539\r\n", "Group sequence=0A 2A,4A:0B\r\n",
                           "PSN   1=17\r\n", "EON Enable   1=1\r\n", "AF same 87.5=0\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("RDS TA="), std::string::npos);  // an announcement is never stored

  ProgramTree q = WithRds();
  // LoadSettings has to bring the values as far as the encoder by itself; no ApplyToParSet follows
  // it.
  q.tree->LoadSettings(file.c_str());
  RDS& rds = q.rds();
  EXPECT_STREQ(rds.Text(RdsGroupKind::Ps)->sourceText, "STATION");
  EXPECT_EQ(rds.Encoder(RdsGroupKind::Eon).pi.Get(), 0xD123);
  // TP and the time-out switch come back from the file but TA does not, so no countdown starts.
  EXPECT_EQ(rds.TaCountdown(), 0);
  EXPECT_EQ(rds.groupSequence[3].Get(), 1);
  EXPECT_EQ(rds.fallThrough[0][1].Get(), 8);
  EXPECT_EQ(rds.Eon().piCodes[17].Get(), 0xC0DE);
  EXPECT_EQ(rds.Eon().afRecordCounts[17].Get(), 2);
  // Item 0 stays off, though the list shows it again once item 1 takes its row.
  EXPECT_FALSE(q.P<PBool>(6487).GetValue(5));
  EXPECT_EQ(rds.Eon().itemSwitches[0].Get(), 0);
  EXPECT_EQ(rds.Eon().itemSwitches[1].Get(), 1);
}

// ------------------------------------------------ the running set's fields --

// The other networks' names hold eight characters as typed, in UTF-8 as
// the browser sends them, and keep them through the settings file.
TEST(RdsNodes, NamesHoldEightCharactersAsTyped) {
  TempFolder folder;
  const std::string file = folder / "Travox_Decoder.ini";
  // The escape \x9C ends only because N is not a hex digit; a letter from A to F right after it
  // would be read as part of the escape.
  const std::string munich = "M\xC3\x9CNCHEN1";  // eight characters, nine bytes
  {
    ProgramTree p = WithRds();
    auto& name = p.P<PString>(6463);
    // The request is a row of numbers: a leading 0, the byte count 9 + 2 = 11, then the bytes. The
    // position starts at 1, on the byte count.
    std::vector<int32_t> numbers{0, static_cast<int32_t>(munich.size() + 2)};
    // The cast keeps bytes above 127 positive: where char is signed, \xC3 would otherwise arrive
    // as -61 and not as 195.
    for (const char c : munich + " X") numbers.push_back(static_cast<unsigned char>(c));
    size_t position = 1;
    EXPECT_TRUE(name.HandleTextRequest(numbers, position, true));
    EXPECT_EQ(std::string(name.GetValue(5)), munich);  // the ninth and tenth are left out
    p.tree->ApplyToParSet();
    EXPECT_EQ(std::string(p.set().eon[0].ps), munich);
    ASSERT_TRUE(p.tree->SaveSettings(file.c_str()));
  }
  ProgramTree q = WithRds();
  q.tree->LoadSettings(file.c_str());
  EXPECT_EQ(std::string(q.P<PString>(6463).GetValue(5)), munich);
}

TEST(RdsRunningSet, ReadersCopyWithinTheirBuffers) {
  // This set has no encoder, so the setters below must also work without one.
  ParSet s(nullptr);
  s.SetAfMethodEntry(3, 42);
  EXPECT_EQ(s.GetAfMethodEntry(3), 42);
  EXPECT_EQ(s.GetAfMethodEntry(0), -1);
  // An index outside 0 to 24 reads as 0, which is also the code of 87.5 MHz, whereas an unfilled
  // entry reads as -1. A caller can't detect a bad index from the result.
  EXPECT_EQ(s.GetAfMethodEntry(25), 0);
  EXPECT_EQ(s.GetAfMethodEntry(-1), 0);
  s.SetAfMethodEntry(25, 7);  // no such entry: nothing changes
  EXPECT_EQ(s.afEntries[24], -1);

  s.SetAfBList(4, 2, "88.0 89.0");
  char list[kAfBTextSize];
  // A reader given a bad index leaves the buffer as it was and does not empty it, so a caller has
  // to fill the buffer beforehand if the index may be out of range.
  std::strcpy(list, "untouched");
  s.GetAfBList(4, 3, list);
  EXPECT_STREQ(list, "untouched");
  s.GetAfBList(20, 0, list);
  EXPECT_STREQ(list, "untouched");
  s.GetAfBList(4, 2, list);
  EXPECT_STREQ(list, "88.0 89.0");

  s.SetEonPs(2, "LONGER THAN EIGHT");
  char ps[kEonPsSize];
  s.GetEonPs(2, ps);
  EXPECT_STREQ(ps, "LONGER T");
  s.SetEonPs(2, "M\xC3\x9CNCHEN1 FM");  // eight characters are kept, not eight bytes
  s.GetEonPs(2, ps);
  EXPECT_STREQ(ps, "M\xC3\x9CNCHEN1");
  s.SetEonPs(2, "MU\xCC\x88NCHEN1 FM");  // the U and its accent are one character on air
  s.GetEonPs(2, ps);
  // Eight characters take ten bytes here, so kEonPsSize must leave room for more than eight bytes
  // and the terminator.
  EXPECT_STREQ(ps, "MU\xCC\x88NCHEN1");
  // The text is no valid sequence, yet it is kept as typed; only its length is cut.
  const std::string long_(3000, 'x');
  s.SetGroupSequence(long_.c_str());
  char sequence[kGroupSequenceSize];
  s.GetGroupSequence(sequence);
  EXPECT_EQ(std::strlen(sequence), 1023u);
}

TEST(RdsRunningSet, ATextGivenWhileTheExpanderIsBusyWaitsForIt) {
  RdsOptions options;
  // With the text threads off, the test can play the busy expander itself by setting its flags.
  options.textThreads = false;
  ParSet s(RDS::Create(options));
  DynamicText& rt = *s.rds()->Text(RdsGroupKind::RadioText);
  {
    // The lock is held just for the change of the flag. If it were still held at SetRadioText, a
    // hand-over taking the same lock would wait for its own thread.
    std::lock_guard lock(rt.handOver);
    rt.requestOutstanding = true;
  }
  s.SetRadioText("NEW TEXT");
  EXPECT_STREQ(s.radioText, "NEW TEXT");
  EXPECT_STREQ(rt.sourceText, "NEW TEXT");
  EXPECT_STREQ(rt.templateText, " ");  // the busy expander keeps its template
  EXPECT_TRUE(rt.reloadPending);
  {
    std::lock_guard lock(rt.handOver);
    rt.requestOutstanding = false;
    rt.reloadPending = false;
  }
  s.SetRadioText("");
  EXPECT_STREQ(s.radioText, "");
  EXPECT_STREQ(rt.templateText, " ");
}

TEST(RdsRunningSet, OtherNetworkSlotsAndTheirFrequencyLists) {
  RdsOptions options;
  options.textThreads = false;
  ParSet s(RDS::Create(options));
  RdsEonData& eon = s.rds()->Eon();
  s.SetEonPsn(3, 17);
  EXPECT_EQ(eon.SlotIndex(0, 3), 17);
  // Without a network number an item uses a private slot after the 256 numbered ones: 256 + 3 =
  // 259.
  s.SetEonPsn(3, -1);
  EXPECT_EQ(eon.SlotIndex(0, 3), 259);
  EXPECT_EQ(eon.SlotIndex(2, 3), 256);
  // An item that stays on its network keeps its own values there.
  s.SetEonPi(4, 0x1234);
  s.SetEonPsn(4, 30);
  s.SetEonPsn(4, 30);
  EXPECT_EQ(eon.piCodes[30].Get(), 0x1234);
  // The PIN switch reaches the item's slot.
  s.SetEonPinOn(4, false);
  EXPECT_EQ(eon.pinSwitches[30].Get(), 0);

  // A long list fills its own slot only: items 0 and 1 have slots 256 and 257.
  s.SetEonAfList(1, "50 88.0 88.5");
  std::string pairs;
  // Each group of three numbers makes one record, so 300 records are expected. Item 1's list,
  // codes 5 and 10 for 88.0 and 88.5, lies in the next slot and would show a write that ran over.
  for (int i = 0; i < 300; ++i) pairs += "50 88 89 ";
  s.SetEonAfList(0, pairs.c_str());
  EXPECT_EQ(eon.afRecordCounts[256].Get(), 300);
  EXPECT_EQ(eon.afRecordCounts[257].Get(), 1);
  EXPECT_EQ(eon.afRecords[257][0][1].Get(), 5);
  EXPECT_EQ(eon.afRecords[257][0][2].Get(), 10);
  // A record past the slot's room is refused.
  eon.SetAfRecord(1, RdsEonData::kAfRecords, 5, 1, 1);
  EXPECT_EQ(eon.afRecords[257][0][1].Get(), 5);
}

}  // namespace
