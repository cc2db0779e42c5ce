// The web walk, the display refresh, the update walk and the ancillary-data
// line on the program's own tree: which settings are in effect under which
// others, what the pages show after a load, the backup player's switch-off
// limit, and a second walk that finds nothing to do.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "model/AncillaryText.h"
#include "model/DecoderParamTree.h"
#include "tests/model/ProgramTree.h"

namespace {

// Both adapters have an IPv4 address, so the adapter choice offers eth0 and wlan0 beside
// "Automatic". The instance configuration is needed because two tests below store a measured loss
// through p.common.config.
ProgramTree::Options PageOptions() {
  ProgramTree::Options o;
  o.adapters = {{"eth0", "192.0.2.10", "", 2}, {"wlan0", "192.0.2.20", "", 3}};
  o.instanceConfig = true;
  return o;
}

// Settings made on the nodes change no flag a test can rely on until a walk has run, so a test
// sets values, calls Web() and then asks InEffect(). The id must belong to a registered node,
// since GetParam gives null for others.
struct Program : ProgramTree {
  Program() : ProgramTree(PageOptions()) {}
  bool InEffect(int32_t id) { return tree->GetParam(id)->active(); }
  // ASSERT_TRUE returns from this helper alone: after a failed walk the calling test is marked as
  // failed but runs on.
  void Web() { ASSERT_TRUE(tree->ApplyToParSetForWeb()); }
  // The option value of the adapter choice whose key is `key`.
  int32_t Adapter(const char* key) {
    auto& nic = P<PEnum>(7395);
    for (int32_t k = 0; k < nic.optionCount(); ++k)
      if (nic.options()[k].key == key) return nic.options()[k].value;
    // The 0 returned after a miss is also the value of "Automatic", so the reported failure is
    // what tells the two apart.
    ADD_FAILURE() << key;
    return 0;
  }
};

// Each case names nodes that must be in effect and nodes that must not be after one web walk. A
// node in neither list is not checked, so a new dependency needs its id added here.
TEST(DecoderPageWalks, WhatIsInEffectFollowsTheSettingsItDependsOn) {
  struct Case {
    const char* name;
    std::function<void(Program&)> set;
    std::vector<int32_t> in, out;
  };
  const std::vector<Case> cases = {
      {"defaults",
       [](Program&) {},
       {524,   525,   4121, 8522,  10174, 461,  6671, 4646,  8431,  4648, 14582, 8097,
        13185, 11159, 6679, 11284, 11286, 6676, 6677, 11714, 11715, 8470, 14497, 14619},
       {10175, 10176, 462,   6672, 6673, 6674,  4649,  4650, 6675, 7966,  13262, 8098,
        7967,  7968,  7969,  8099, 6759, 6760,  8469,  8213, 6885, 7731,  11771, 13034,
        13025, 13032, 13033, 5349, 5350, 11285, 11287, 8471, 116,  14496, 14498}},
      {"decoding off",
       [](Program& p) { p.P<PBool>(4646).SetValue(false); },
       {4646, 11284, 11286, 11283, 11791, 14619},
       {8431, 4648, 14582, 11797, 11801, 11802, 8097, 4649, 13185, 11159, 11795, 11498, 6679, 6759, 5349, 5350, 11496,
        6676, 6677, 11714, 11715,
        // the stream inputs 0 and 7: port, group, adapter, priority
        4647, 5889, 7395, 8453, 8438, 8445, 8452, 8460}},
      {"web server off", [](Program& p) { p.P<PBool>(524).SetValue(false); }, {524}, {525, 4121, 8522}},
      {"test tone and tilt on",
       [](Program& p) {
         // The four switches are set together, so this case proves that the seven dependent nodes
         // come into effect, not which switch brings in which.
         p.P<PBool>(10174).SetValue(true);
         p.P<PBool>(461).SetValue(true);
         p.P<PBool>(5256).SetValue(true);
         p.P<PBool>(6671).SetValue(true);
       },
       {10175, 10176, 462, 5257, 6672, 6673, 6674},
       {}},
      {"backup on without a file",
       [](Program& p) { p.P<PBool>(8097).SetValue(true); },
       {4649},
       {4650, 6675, 7966, 13262, 8098, 7967}},
      {"backup ready with short drops",
       [](Program& p) {
         // The case before has the switch on without a file, and there 4650, 6675, 7966, 13262,
         // 8098 and 7967 stay out. Here the file name and 8098 are set as well, and the whole
         // group comes in.
         p.P<PBool>(8097).SetValue(true);
         p.P<PString>(4649).SetValue("/srv/backup.wav");
         p.P<PBool>(8098).SetValue(true);
       },
       {4649, 4650, 6675, 7966, 13262, 8098, 7967, 7970, 7968, 7969, 8099},
       {}},
      {"GPS on, custom device, no lock, loopback off",
       [](Program& p) {
         // The device choice picks the extra line: -1 brings in 6760, -2 brings in 8469, and a
         // numbered port such as 3 brings in neither. 8213 is in effect in all three cases.
         p.P<PBool>(6679).SetValue(true);
         p.P<PEnum>(6759).SetValue(-1);
       },
       {11794, 6759, 6760, 8213, 11793, 6885, 7731, 13023, 11771, 13034, 13030, 13024, 13026, 13032, 13033},
       {8469, 13031, 13025, 13027, 13028, 13029}},
      {"GPS on, system clock, locked, measuring the loopback",
       [](Program& p) {
         // Against the case before, 13025 and 13028 come into effect and 13034 drops out, while
         // 13029 stays out in both.
         p.P<PBool>(6679).SetValue(true);
         p.P<PEnum>(6759).SetValue(-2);
         p.P<PBool>(11771).SetValue(true);
         p.P<PBool>(7731).SetValue(true);
         p.P<PBool>(13024).SetValue(true);
       },
       {8469, 8213, 13028, 13025},
       {6760, 13034, 13029}},
      {"GPS on, COM3",
       [](Program& p) {
         p.P<PBool>(6679).SetValue(true);
         p.P<PEnum>(6759).SetValue(3);
       },
       {8213},
       {6760, 8469}},
      {"stream key held, protection on, password and key typed",
       [](Program& p) {
         // The held key and the typed texts go straight into the settings block; only 5349 is set
         // through its node. All four nodes listed for this case are out of effect by default.
         p.settings().streamKeyPresent = true;
         p.P<PBool>(5349).SetValue(true);
         std::strcpy(p.settings().streamPassword, "secret");
         std::strcpy(p.settings().newStreamHash, "00112233445566778899aabbccddeeff");
       },
       {5349, 5350, 11285, 11287},
       {}},
      {"override off", [](Program& p) { p.P<PEnum>(8471).SetValue(5); }, {8470}, {8471, 116, 14496, 14498}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program for each case keeps the settings of one case from leaking into the next.
    Program p;
    c.set(p);
    p.Web();
    for (int32_t id : c.in) EXPECT_TRUE(p.InEffect(id)) << id;
    for (int32_t id : c.out) EXPECT_FALSE(p.InEffect(id)) << id;
  }
}

// One program serves all five sources, so each walk must also take back what the last one set: the
// warning is on at 3, off at 4 and on again at 5.
TEST(DecoderPageWalks, OverrideSourceDecidesTheLevelAndTheWarnings) {
  // In effect, and shown with it: injection level, "RDS settings", the
  // composite warning.
  struct Case {
    int32_t source;
    bool level, settings, warning;
  } cases[] = {{0, false, false, false},
               {2, false, true, false},
               {3, false, true, true},
               {4, true, true, false},
               {5, true, true, true}};
  Program p;
  // The source counts only while this switch is on; the "override off" case above sets source 5
  // and still finds all three nodes out of effect.
  p.P<PBool>(8470).SetValue(true);
  for (const Case& c : cases) {
    p.P<PEnum>(8471).SetValue(c.source);
    p.Web();
    EXPECT_EQ(p.InEffect(116), c.level) << c.source;
    EXPECT_EQ(p.InEffect(14496), c.settings) << c.source;
    EXPECT_EQ(p.InEffect(14498), c.warning) << c.source;
    EXPECT_EQ(p.tree->GetParam(116)->shown(), c.level) << c.source;
    EXPECT_EQ(p.tree->GetParam(14496)->shown(), c.settings) << c.source;
    EXPECT_EQ(p.tree->GetParam(14498)->shown(), c.warning) << c.source;
  }
}

TEST(DecoderPageWalks, LowBandwidthHidesTheScopeOnlyWhileTheWebServerIsOn) {
  Program p;
  p.P<PBool>(8522).SetValue(true);
  p.Web();
  EXPECT_FALSE(p.tree->GetParam(10252)->shown());
  EXPECT_FALSE(p.tree->GetParam(10251)->shown());
  // With the web server off the switch is out of effect and reads as off.
  p.P<PBool>(524).SetValue(false);
  // 8522 itself is never switched back, so the two scope nodes can return only because the walk
  // sets the shown flag again as well as clearing it.
  p.Web();
  EXPECT_TRUE(p.tree->GetParam(10252)->shown());
  EXPECT_TRUE(p.tree->GetParam(10251)->shown());
}

// Every node's flags, as the clients see them.
std::map<int32_t, std::vector<bool>> Flags(ParamTree& tree) {
  std::map<int32_t, std::vector<bool>> flags;
  for (const auto& n : tree.nodes()) {
    // Nodes with a negative id cannot be told apart by id and would overwrite each other in the
    // map.
    if (n->id() < 0) continue;
    flags[n->id()] = {n->active(),
                      n->listed(),
                      n->shown(),
                      n->valueChanged.Get(kAnyClient),
                      n->activeChanged.Get(kAnyClient),
                      n->layoutChanged.Get(kAnyClient)};
  }
  return flags;
}

// Clears the change marks and leaves values and the other flags as they are. A mark still up from
// building or setting up the tree would hide one raised by the walk under test.
void ClearClientMarks(ParamTree& tree) {
  for (const auto& n : tree.nodes()) {
    n->valueChanged.ClearAll();
    n->activeChanged.ClearAll();
    n->layoutChanged.ClearAll();
  }
}

TEST(DecoderPageWalks, ASecondWalkWithoutAChangeChangesNothing) {
  Program p;
  p.P<PBool>(4646).SetValue(false);
  p.P<PBool>(6679).SetValue(true);
  p.P<PEnum>(7395).SetValue(p.Adapter("wlan0"));
  // These three calls let the changed settings settle, so that the walks further down have nothing
  // left to do.
  p.tree->ApplyToDecoder();
  p.Web();
  p.tree->UpdateWalk();
  const int applies = p.decoder->applies;
  // A copy of the text, because the array in the settings block would be changed in place and
  // would then always equal itself.
  const std::string interface = p.settings().multicastInterface[0];
  ClearClientMarks(*p.tree);
  // Taken after the marks are cleared, so equality later also means that no walk raised a mark.
  const auto before = Flags(*p.tree);
  for (WalkKind kind : {WalkKind::kWebCopy, WalkKind::kRedraw, WalkKind::kUpdate}) ASSERT_TRUE(p.tree->Walk(kind));
  EXPECT_EQ(Flags(*p.tree), before);
  EXPECT_EQ(p.decoder->applies, applies);
  EXPECT_EQ(p.settings().multicastInterface[0], interface);
}

TEST(DecoderPageWalks, TheRefreshShowsWhatTheRunningSideHolds) {
  Program p;
  // The values go into the settings block, the common settings and the configuration, behind the
  // nodes' backs; only the refresh can carry them to the nodes.
  DecoderSettings& s = p.settings();
  s.fmVolume = 0.5f;
  s.ports[2] = 9000;
  s.portPriority[2] = 1;
  std::strcpy(s.backupFile, "/srv/backup.wav");
  s.nmeaDevice = -2;
  std::strcpy(s.streamKey, "0123456789abcdef0123456789abcdef");
  s.multicastNic[1] = p.Adapter("wlan0");
  s.backupMeasureTime = 180.0f;
  p.common.webLowBandwidth = true;
  p.common.config->packetTiming.measuredLoss.store(0.5f);
  p.P<PString>(11078).SetValue("scribbled");
  // Must follow the last SetValue, so that the marks checked below can come from the refresh
  // alone.
  ClearClientMarks(*p.tree);

  TreeWalkContext ctx = p.tree->MakeContext();
  ASSERT_TRUE(p.tree->Walk(WalkKind::kRefresh, ctx));
  // The context is kept by the test to read where the walk ended: a position equal to the node
  // count means it did not stop early.
  EXPECT_EQ(ctx.position, p.tree->nodeCount());

  EXPECT_FLOAT_EQ(p.P<PFloat>(153).GetCurrentValue(), 0.5f);
  EXPECT_TRUE(p.tree->GetParam(153)->valueChanged.Get(3));
  EXPECT_EQ(p.P<PInt>(8433).GetValue(5), 9000);
  EXPECT_TRUE(p.P<PBool>(8455).GetValue(5));
  EXPECT_STREQ(p.P<PString>(4649).GetValue(5), "/srv/backup.wav");
  EXPECT_STREQ(p.P<PString>(5350).GetValue(5), "0123456789abcdef0123456789abcdef");
  EXPECT_STREQ(p.P<PString>(11078).GetValue(5), "4.2.010.11 BETA013");
  // The adapter choice taken from the block resolves the input's interface.
  EXPECT_STREQ(s.multicastInterface[1], "192.0.2.20");
  // The device choice decides the GPS lines, low bandwidth the scope.
  EXPECT_TRUE(p.Listed(8469));
  EXPECT_FALSE(p.Listed(6760));
  // Listed and in effect are separate flags: with device -2 and GPS on, the table of cases above
  // finds 8213 in effect.
  EXPECT_FALSE(p.Listed(8213));
  EXPECT_FALSE(p.tree->GetParam(10252)->shown());
  // The measured loss shows the fraction in seconds of the measuring window.
  EXPECT_FLOAT_EQ(p.P<PFloat>(13185).GetCurrentValue(), 0.5f);
  // 0.5 of the 180 second window is 90 seconds; the node's own value stays the fraction.
  EXPECT_STREQ(p.P<PFloat>(13185).GetDisplayText(), "90.0000");
  // A node that holds its source's value already is left alone.
  EXPECT_FALSE(p.tree->GetParam(4650)->valueChanged.Get(3));
  EXPECT_FALSE(p.tree->GetParam(8432)->valueChanged.Get(3));
  // An adapter choice that did not change leaves the interface text alone.
  std::strcpy(s.multicastInterface[1], "198.51.100.1");
  // The text written above belongs to neither adapter, so it survives only if the refresh does not
  // resolve the unchanged choice again.
  ASSERT_TRUE(p.tree->RefreshWithDummyClient());
  EXPECT_STREQ(s.multicastInterface[1], "198.51.100.1");
}

TEST(DecoderPageWalks, TheUpdateWalkKeepsTheSwitchOffLevelAtOrBelowTheSwitchOnLevel) {
  Program p;
  auto& onAbove = p.P<PFloat>(7968);
  auto& offBelow = p.P<PFloat>(7969);
  onAbove.SetValue(0.3f);
  offBelow.SetValue(0.4f);
  p.tree->RedrawParSet();
  EXPECT_FLOAT_EQ(offBelow.GetCurrentValue(), 0.4f);  // the redraw leaves it
  // The redraw in between has not used up the change: this walk still sees it and lowers 0.4 to
  // the switch-on level of 0.3.
  p.tree->UpdateWalk();
  EXPECT_FLOAT_EQ(offBelow.GetCurrentValue(), 0.3f);
  offBelow.SetValue(0.1f);
  p.tree->UpdateWalk();
  EXPECT_FLOAT_EQ(offBelow.GetCurrentValue(), 0.1f);
  // Only after a change of the switch-off level.
  onAbove.SetValue(0.05f);
  // Lowering the switch-on level does not pull the other one down, so the pair can stand at 0.05
  // and 0.1.
  p.tree->UpdateWalk();
  EXPECT_FLOAT_EQ(offBelow.GetCurrentValue(), 0.1f);

  // A longer measuring window shows the same shares as more seconds.
  p.P<PFloat>(7967).SetValue(360.0f);
  p.common.config->packetTiming.measuredLoss.store(0.25f);
  p.tree->UpdateWalk();
  // With the 360 second window, 0.05 reads as 18 seconds, 0.1 as 36 and the measured 0.25 as 90.
  EXPECT_STREQ(onAbove.GetDisplayText(), "18.0000");
  EXPECT_STREQ(offBelow.GetDisplayText(), "36.0000");
  EXPECT_STREQ(p.P<PFloat>(13185).GetDisplayText(), "90.0000");
  EXPECT_FLOAT_EQ(onAbove.GetCurrentValue(), 0.05f);
}

TEST(AncillaryText, ValueThenBytesInHexAtMost126Characters) {
  struct Case {
    int64_t value;
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {{0, {}, "0 "}, {-42, {}, "-42 "}, {7, {0x01, 0xAB}, "7 01 AB "}};
  for (const Case& c : cases) {
    char out[AncillaryText::kSize];
    // The returned length leaves out the terminating zero but counts the trailing space, which
    // stays even without bytes. For an empty vector data() may be null, with a count of 0.
    EXPECT_EQ(FormatAncillaryText(out, c.value, c.bytes.data(), static_cast<int32_t>(c.bytes.size())),
              static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }
  // 41 whole bytes after "1 ", then the first digit of the 42nd.
  std::vector<uint8_t> fifty(50);
  // Rising values from 0xA0 to 0xD1 make a skipped or repeated byte visible in the text.
  for (size_t i = 0; i < fifty.size(); ++i) fifty[i] = static_cast<uint8_t>(0xA0 + i);
  char out[AncillaryText::kSize];
  // In full the text would take 2 + 50 * 3 = 152 characters. The first 41 bytes end at 2 + 41 * 3
  // = 125, which leaves room for one more digit.
  EXPECT_EQ(FormatAncillaryText(out, 1, fifty.data(), 50), 126);
  std::string expected = "1 ";
  for (int i = 0; i < 41; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", fifty[static_cast<size_t>(i)]);
    expected += hex;
  }
  expected += "C";  // 0xA0 + 41 = 0xC9, cut after its first digit
  EXPECT_EQ(std::string(out), expected);
}

TEST(AncillaryText, TheLineShowsTheLastBlockAndIsLeftAloneWhenItRepeats) {
  Program p;
  ASSERT_EQ(p.decoder->ancillaryContext, p.tree.get());
  auto& line = p.P<PDisplayText>(14619);
  p.decoder->SendAncillary(7, {0x01, 0xAB});
  p.tree->RedrawParSet();
  EXPECT_STREQ(line.GetValue(5), "7 01 AB ");
  EXPECT_TRUE(line.valueChanged.Get(5));
  // Cleared before the same block is sent again, so a mark found afterwards would come from the
  // repeat.
  line.valueChanged.ClearAll();
  p.decoder->SendAncillary(7, {0x01, 0xAB});
  p.tree->RedrawParSet();
  EXPECT_FALSE(line.valueChanged.Get(5));
  // A block without bytes must replace the longer line completely, leaving nothing of "01 AB"
  // behind.
  p.decoder->SendAncillary(8, {});
  p.tree->RedrawParSet();
  EXPECT_STREQ(line.GetValue(5), "8 ");
}

}  // namespace
