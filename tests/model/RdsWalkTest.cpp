/*
 * Runs the RDS walk steps on a small parameter tree and checks what they leave in the running set,
 * the encoder and the nodes. The fixture creates the running set with its encoder first and then
 * builds the tree, whose nodes carry steps made by RdsWalkRules. A typical test writes node
 * values, calls ApplyToParSet or RedrawParSet to run the steps, and reads the results. Some tests
 * change ParSet or the encoder directly, either to prepare a state that a walk must keep or
 * repair, or to check slot handling without a walk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "composite/rds/DynamicText.h"
#include "composite/rds/RDS.h"
#include "composite/rds/RdsEonData.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/ParSet.h"
#include "model/ParamTree.h"
#include "model/RdsWalkRules.h"
#include "model/WalkRules.h"
#include "params/PBool.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "platform/CommandRunner.h"

namespace {

// Ids of the test tree's RDS nodes (the AF rows and the other-network
// items use the program's ids, which the list operations know).
enum : int32_t {
  // The ids count up from 14100 in the order written, so a name put in the middle shifts those
  // after it.
  kPi = 14100, kPs, kRt, kTp, kTa, kTaOn, kTaSeconds, kTaNow, kPinOn, kPinDay, kPinHour, kPinMinute,
  kEccOn, kEcc, kAfMethod, kClock, kCurrentPi, kGs, kEgs,
  kAfRow0 = 127,
  kCounter0 = 14200,
  kAfB0 = 14300,
  kEonList = 13547,
};
constexpr int kItems = 2;

std::unique_ptr<RDS> TestRds() {
  RdsOptions options;
  options.textThreads = false;
  return RDS::Create(options);
}

// A cut-down tree holding the nodes the RDS steps work on. It keeps a reference to the common
// parameters, which must therefore outlive it.
class RdsTree final : public ParamTree {
 public:
  RdsTree(Model& model, TravoxParameters& common) : ParamTree(model, &common), c_(common) {}

  void BuildDecoderParams(TreeWalkContext& ctx) override {
    ClientTextArea& t = clientText();
    Model& m = model();
    RdsWalkRules r(*this, c_);
    // The helpers below build a node, append it and attach its step. This one and the next two
    // also return the node, so that a caller can adjust it, as is done for kTaNow. The id doubles
    // as the node's name.
    auto boolNode = [&](int32_t id, bool v, NodeStep step) {
      return &Append(ctx, std::make_unique<PBool>(&m, t, id, v, PBool::kSwitch, ParamKey("B"), ParamNames("RDS"),
                                                   ParamNames(std::to_string(id).c_str()), ParamLabels("B|%s")),
                     Rules().Then(std::move(step)));
    };
    auto intNode = [&](int32_t id, int64_t lo, int64_t hi, int64_t v, NodeStep step) {
      return &Append(ctx, std::make_unique<PInt>(&m, t, id, kKindInt, lo, hi, hi - lo, v, ParamKey("I"),
                                                 ParamNames("RDS"), ParamNames(std::to_string(id).c_str()),
                                                 ParamLabels("I|%d")),
                     Rules().Then(std::move(step)));
    };
    auto textNode = [&](int32_t id, int32_t length, NodeStep step) {
      return &Append(ctx, std::make_unique<PString>(&m, t, id, length, "", ParamKey("T"), ParamNames("RDS"),
                                                    ParamNames(std::to_string(id).c_str()), ParamLabels("T|%s")),
                     Rules().Then(std::move(step)));
    };
    auto display = [&](int32_t id, NodeStep step) {
      Append(ctx, std::make_unique<PDisplayText>(&m, t, id, 64, "", ParamLabels("D|%s")), Rules().Then(std::move(step)));
    };
    display(kCurrentPi, r.CurrentPi());
    display(kClock, r.LatestClockTime());
    intNode(kPi, 0, 0xFFFF, 0xFFFF, r.Pi());
    textNode(kPs, 8191, r.PsText());
    textNode(kRt, 8191, r.RadioText());
    boolNode(kTp, false, r.Tp());
    // The TA step is given the id of the TP node because TA goes out only while TP is on. TP is
    // appended before it.
    boolNode(kTa, false, r.Ta(kTp));
    boolNode(kTaOn, false, r.TaTimeoutOn());
    Append(ctx, std::make_unique<PFloat>(&m, t, kTaSeconds, kKindFloat, 1.0f, 600.0f, 600.0f, 120.0f, 0, 1.0f,
                                         ParamKey("F"), ParamNames("RDS"), ParamNames("TA time-out"),
                                         ParamLabels("F|%.0f")),
           Rules().Then(r.TaTimeout()));
    boolNode(kTaNow, false, r.TaNow())->SetStored(false);
    // The switch, day and hour have no step of their own. The minute, last of the four, carries
    // the one step that reads them all, so the word is formed from the complete set. The ECC
    // switch and value below are paired in the same way.
    boolNode(kPinOn, false, {});
    intNode(kPinDay, 0, 31, 0, {});
    intNode(kPinHour, 0, 23, 0, {});
    intNode(kPinMinute, 0, 59, 0, r.ProgrammeItemNumber(kPinOn, kPinDay, kPinHour, kPinMinute));
    boolNode(kEccOn, false, {});
    intNode(kEcc, 0, 255, 0, r.SlowLabelling(kEccOn, kEcc, 0, c_.eccOn, c_.ecc));
    textNode(kGs, 1023, r.GroupSequence());
    textNode(kEgs, 1023, r.ExtendedGroupSequence());
    intNode(kAfMethod, 0, 2, 0, r.AfMethod());
    // -1 marks an empty row; 0 to 204 count steps of 0.1 MHz from 87.5, so 204 is 107.9 MHz.
    for (int32_t row = 0; row < kAfMethodAEntries; ++row) intNode(kAfRow0 + row, -1, 204, -1, r.AfMethodARow(row, kAfRow0));
    for (int32_t code = 0; code < 3; ++code) boolNode(14400 + code, false, r.AfGridCell(0, code));
    // Five lists with three texts each; the last id is kAfB0 + 4 * 3 + 2 = kAfB0 + 14.
    for (int32_t m2 = 0; m2 < 5; ++m2)
      for (int32_t k = 0; k < 3; ++k) textNode(kAfB0 + m2 * 3 + k, 1439, r.AfBListRow(m2, k));
    boolNode(14500, false, r.EonOn());
    Append(ctx, std::make_unique<PListManager>(&m, t, kEonList, 1, kItems, 128, 1, ParamKey("EonNAct"),
                                               ParamNames("RDS"), ParamNames("Number of active EON items"), "EON|",
                                               EonListOps()),
           Rules().Then(r.EonCount()));
    using F = RdsWalkRules::EonField;
    // The first id of each field, in the order of the EonField values. The loop uses f both as
    // index and as field, so a change of order on one side would attach steps to the wrong nodes.
    const int32_t bases[13] = {6487, 5897, 6391, 6463, 6403, 6599, 6415, 6439, 6427, 6611, 6475, 6451, 6623};
    for (int item = 0; item < kItems; ++item) {
      for (int f = 0; f < 13; ++f) {
        const auto field = static_cast<F>(f);
        const NodeStep step = r.EonItem(item, field, kEonList);
        const int32_t id = bases[f] + item;
        if (field == F::kPs || field == F::kAf) {
          textNode(id, field == F::kPs ? 8 : 3072, step);
        } else if (field == F::kPi || field == F::kPsn || field == F::kPty || field == F::kPin || field == F::kLinkage) {
          // The network number starts at -1, meaning no network, as 0 is a real number with its
          // own slot.
          intNode(id, field == F::kPsn ? -1 : 0, 0xFFFF, field == F::kPsn ? -1 : 0, step);
        } else {
          boolNode(id, field == F::kPinOn || field == F::kLinkageOn || field == F::kBurst, step);
        }
      }
    }
    for (int32_t code = 0; code < kRdsGroupCodes; ++code) display(kCounter0 + code, r.GroupCounter(code));
  }

 private:
  TravoxParameters& c_;
};

// The members are built in the order declared and destroyed in reverse: common refers to model and
// runner, and tree refers to model and common, so their order must stay as it is.
class RdsWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running set has to exist before the tree is built, because the build already runs steps
    // that use it and its encoder.
    common.parSet = std::make_unique<ParSet>(TestRds());
    ASSERT_NE(common.parSet->rds(), nullptr);
    tree.BuildWithDummyClient();
  }
  template <typename T>
  T& P(int32_t id) {
    auto* p = dynamic_cast<T*>(tree.GetParam(id));
    // ASSERT_NE can't be used in a function that returns a value, so a wrong id or type is
    // reported with EXPECT_NE and the id.
    EXPECT_NE(p, nullptr) << id;
    return *p;
  }
  RDS& rds() { return *common.parSet->rds(); }
  ParSet& set() { return *common.parSet; }

  Model model;
  platform::RecordingCommandRunner runner;
  ModelCommon common{model, runner};
  RdsTree tree{model, common};
};

TEST_F(RdsWalks, UnchangedSettingsNeverReachTheEncoderAgain) {
  P<PString>(kPs).SetValue("STATION");
  P<PInt>(kPi).SetValue(int64_t{0xD123});
  P<PBool>(kTp).SetValue(true);
  P<PBool>(kTa).SetValue(true);
  P<PBool>(kTaOn).SetValue(true);
  tree.ApplyToParSet();
  EXPECT_STREQ(rds().Text(RdsGroupKind::Ps)->sourceText, "STATION");
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Eon).pi.Get(), 0xD123);
  EXPECT_EQ(rds().TaCountdown(), 142500);  // 120 s at 1187.5 bit/s
  EXPECT_TRUE(tree.GetParam(kTaNow)->listed());

  // The encoder moves on; a second copy of the same settings leaves it.
  std::strcpy(rds().Text(RdsGroupKind::Ps)->sourceText, "ON AIR");
  rds().taCountdown.store(5);
  // Both walks are tried. A step that sent its value without comparing it first would put back
  // "STATION" and restart the countdown at 142500.
  tree.ApplyToParSet();
  tree.RedrawParSet();
  EXPECT_STREQ(rds().Text(RdsGroupKind::Ps)->sourceText, "ON AIR");
  EXPECT_EQ(rds().TaCountdown(), 5);

  // An empty RadioText is sent as a single space.
  P<PString>(kRt).SetValue("x");
  tree.ApplyToParSet();
  P<PString>(kRt).SetValue("");
  tree.ApplyToParSet();
  EXPECT_STREQ(set().radioText, "");
  EXPECT_STREQ(rds().Text(RdsGroupKind::RadioText)->sourceText, " ");
}

TEST_F(RdsWalks, TaGoesOutOnlyWithTp) {
  P<PBool>(kTa).SetValue(true);
  tree.ApplyToParSet();
  // The node itself stays on; only the running set and the encoder hold TA back. That is why
  // switching TP on is enough to send it further down.
  EXPECT_FALSE(set().ta);
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).ta.Get(), 0);
  EXPECT_EQ(rds().TaCountdown(), 0);
  EXPECT_FALSE(tree.GetParam(kTaNow)->listed());
  P<PBool>(kTp).SetValue(true);
  tree.ApplyToParSet();
  EXPECT_TRUE(set().ta);
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).ta.Get(), 1);
  // Without the time-out switch the announcement has no countdown.
  EXPECT_EQ(rds().TaCountdown(), 0);
}

TEST_F(RdsWalks, ProgrammeItemNumberAndSlowLabellingPairs) {
  RdsGroupEncoder& meta = rds().Encoder(RdsGroupKind::SlowLabelling);
  // For example, 15 * 2048 + 8 * 64 + 30 = 31262. The last case keeps a valid day and time but has
  // the switch off, which must give -1.
  struct Case {
    bool on;
    int day, hour, minute;
    int32_t word;
  } cases[] = {{true, 1, 0, 0, 2048}, {true, 31, 23, 59, 65019}, {true, 15, 8, 30, 31262}, {false, 31, 23, 59, -1}};
  for (const Case& c : cases) {
    P<PBool>(kPinOn).SetValue(c.on);
    P<PInt>(kPinDay).SetValue(int64_t{c.day});
    P<PInt>(kPinHour).SetValue(int64_t{c.hour});
    P<PInt>(kPinMinute).SetValue(int64_t{c.minute});
    tree.ApplyToParSet();
    EXPECT_EQ(set().pin, c.word);
    EXPECT_EQ(meta.programmeItemNumber.Get(), c.word);
  }
  P<PInt>(kEcc).SetValue(int64_t{0xE0});
  P<PBool>(kEccOn).SetValue(true);
  tree.RedrawParSet();  // the pair rule runs in whichever walk comes first
  EXPECT_EQ(meta.variantValues[0].Get(), 0xE0);
  // Switching off sends -1 to the encoder but leaves the entered value in common.ecc, so it is
  // still there when the switch goes on again.
  P<PBool>(kEccOn).SetValue(false);
  tree.ApplyToParSet();
  EXPECT_EQ(meta.variantValues[0].Get(), -1);
  EXPECT_FALSE(common.eccOn);
  EXPECT_EQ(common.ecc, 0xE0);
}

TEST_F(RdsWalks, AlternativeFrequencyRowsFollowTheMethodAndTheFilledRows) {
  auto shownRows = [&] {
    int n = 0;
    for (int32_t row = 0; row < kAfMethodAEntries; ++row) n += tree.GetParam(kAfRow0 + row)->shown() ? 1 : 0;
    return n;
  };
  tree.ApplyToParSet();
  EXPECT_EQ(shownRows(), 1);  // none filled: the first row only
  for (int32_t row = 0; row < 3; ++row) P<PInt>(kAfRow0 + row).SetValue(int64_t{row + 1});
  tree.ApplyToParSet();
  // Three filled rows plus one empty row for the next entry.
  EXPECT_EQ(shownRows(), 4);
  EXPECT_EQ(set().afEntries[2], 3);
  // Read from the RadioText encoder on purpose: the entries must reach more than the Ps encoder,
  // which the flag checks below use.
  EXPECT_EQ(rds().Encoder(RdsGroupKind::RadioText).afEntries[2].Get(), 3);
  EXPECT_FALSE(tree.GetParam(kAfB0)->shown());
  // Method 2 works with the multiple lists, so the method A rows disappear and the list texts take
  // their place, down to the last one.
  P<PInt>(kAfMethod).SetValue(int64_t{2});
  tree.ApplyToParSet();
  EXPECT_EQ(shownRows(), 0);
  EXPECT_TRUE(tree.GetParam(kAfB0 + 14)->shown());

  // A multiple list: its main text is its tuning frequency, the others flags.
  P<PString>(kAfB0 + 0).SetValue("87.6");
  P<PString>(kAfB0 + 1).SetValue("87.5 108.0 88");
  tree.ApplyToParSet();
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).afTuningFrequencies[1].Get(), 1);
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).afListFlags[1][0][0].Get(), 1);
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).afListFlags[1][0][5].Get(), 1);
  EXPECT_EQ(set().afFlags[1][0][4], 0);

  // The grids go to the encoder from the nodes, and again from the running
  // set at every redraw.
  P<PBool>(14401).SetValue(true);
  tree.ApplyToParSet();
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).afListFlags[0][0][1].Get(), 1);
  // The flag is cleared in the encoder behind the running set's back. Unlike the PS text, the grid
  // is sent without regard to a change, so the redraw must restore it.
  rds().SetAfListFlag(0, 0, 1, false);
  tree.RedrawParSet();
  EXPECT_EQ(rds().Encoder(RdsGroupKind::Ps).afListFlags[0][0][1].Get(), 1);
}

TEST_F(RdsWalks, GroupSequencesReachTheScheduler) {
  int32_t codes[RDS::kSequenceLength];
  // The result is the number of groups, and each code is twice the type plus 1 for version B,
  // which makes 15B the highest at 31.
  EXPECT_EQ(ParseGroupSequence("0A 2A,4A:0B", codes, RDS::kSequenceLength), 4);
  EXPECT_EQ(std::vector<int32_t>(codes, codes + 4), (std::vector<int32_t>{0, 4, 8, 1}));
  EXPECT_EQ(ParseGroupSequence("15B", codes, RDS::kSequenceLength), 1);
  EXPECT_EQ(codes[0], 31);
  // Rejected in turn: a type above 15, a missing version letter, the letter before the number, and
  // a semicolon as separator.
  for (const char* bad : {"16A", "0A 2", "A0", "0A;2A"}) EXPECT_EQ(ParseGroupSequence(bad, codes, 1024), -1) << bad;
  std::string many;
  for (int i = 0; i < 1023; ++i) many += "0A ";
  EXPECT_EQ(ParseGroupSequence(many.c_str(), codes, 1024), 1023);
  // With room for 1024 codes, 1023 groups are the most accepted. One more rejects the whole text
  // instead of cutting it short.
  EXPECT_EQ(ParseGroupSequence((many + "2A").c_str(), codes, 1024), -1);

  P<PString>(kGs).SetValue("0A 2A,4A:0B");
  P<PString>(kEgs).SetValue("0A 2A 4A/5A 15A");
  tree.ApplyToParSet();
  EXPECT_EQ(rds().groupSequenceLength.Get(), 4);
  EXPECT_EQ(rds().groupSequence[2].Get(), 8);
  // Group 0A is followed by 2A and 4A, codes 4 and 8; 5A, code 10, is followed by 15A, code 30.
  EXPECT_EQ(rds().fallThroughCount[0].Get(), 2);
  EXPECT_EQ(rds().fallThrough[0][1].Get(), 8);
  EXPECT_EQ(rds().fallThroughCount[10].Get(), 1);
  EXPECT_EQ(rds().fallThrough[10][0].Get(), 30);
  // A rejected sequence empties the scheduler's; the text stays as typed.
  P<PString>(kGs).SetValue("16A");
  tree.ApplyToParSet();
  EXPECT_EQ(rds().groupSequenceLength.Get(), 0);
  EXPECT_STREQ(set().groupSequence, "16A");
}

TEST_F(RdsWalks, OtherNetworkItemsKeepTheirSlots) {
  RdsEonData& eon = rds().Eon();
  ParSet& p = set();
  // Items 0 and 1 on network 17.
  for (int item : {0, 1}) {
    p.SetEonPi(item, 0xC000 + item);
    p.SetEonPs(item, item == 0 ? "FIRST" : "SECOND");
    p.SetEonAfList(item, "40 87.6 88.0 88.5");
    p.SetEonPsn(item, 17);
  }
  EXPECT_EQ(eon.SlotIndex(0, 0), 17);
  // Moving item 0 to network 20 fills slot 20 from it and refills 17 from item 1.
  p.SetEonPsn(0, 20);
  EXPECT_EQ(eon.piCodes[20].Get(), 0xC000);
  EXPECT_EQ(eon.piCodes[17].Get(), 0xC001);
  EXPECT_EQ(eon.afRecordCounts[20].Get(), 2);
  // In the RDS code table 224 + n announces n frequencies, so 227 stands for the three in the
  // list. The count and the three frequencies make four codes, two to a record, hence the two
  // records.
  EXPECT_EQ(eon.afRecords[20][0][1].Get(), 227);
  // Moving the only item left on 17 away clears the slot.
  p.SetEonPsn(1, -1);
  EXPECT_EQ(eon.SlotIndex(0, 1), 257);
  EXPECT_EQ(eon.piCodes[17].Get(), -1);
  EXPECT_EQ(eon.programmeTypes[17].Get(), -1);
  EXPECT_EQ(eon.afRecordCounts[17].Get(), 0);
  EXPECT_EQ(eon.names[17][0].Get(), '\0');
  EXPECT_EQ(eon.piCodes[257].Get(), 0xC001);

  // Through the walk: a changed item takes its row in the item list.
  P<PInt>(6391 + 1).SetValue(int64_t{0xC0DE});
  tree.ApplyToParSet();
  EXPECT_EQ(p.eon[1].pi, 0xC0DE);
  EXPECT_EQ(P<PListManager>(kEonList).usedCount(), 2);
}

TEST_F(RdsWalks, DisplaysShowTheEncodersState) {
  for (int code = 0; code < kRdsGroupCodes; ++code) rds().statistics[code].store(0);
  // 9 + 3 = 12 groups in all, so code 3 has a share of 25.0 %.
  rds().statistics[3].store(3);
  rds().statistics[0].store(9);
  // The PI is set on the encoder and not through the kPi node, so the display can only get BEEF
  // from the encoder.
  rds().SetPi(0xBEEF);
  tree.RedrawParSet();
  EXPECT_STREQ(P<PDisplayText>(kCounter0 + 3).GetValue(5), "3 (25.0 %)");
  EXPECT_STREQ(P<PDisplayText>(kCounter0 + 1).GetValue(5), "0");
  EXPECT_STREQ(P<PDisplayText>(kCurrentPi).GetValue(5), "BEEF");
  // No group sent yet: every counter shows 0 and nothing divides by zero.
  common.ResetCounters();
  // Rebuilding the page access must refresh the displays too; no redraw is called after the reset.
  tree.RebuildPageAccess();
  EXPECT_STREQ(P<PDisplayText>(kCounter0 + 3).GetValue(5), "0");
}

}  // namespace
