// Param, its records, the per-client flags and the registry.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PInt.h"
#include "params/ParamRegistry.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using paramtest::FakeOwner;

std::set<int> Marked(const ClientFlags& flags) {
  std::set<int> out;
  for (int i = 0; i < kClientCount; ++i)
    if (flags.Get(i)) out.insert(i);
  return out;
}

std::set<int> Range(int from, int to) {
  std::set<int> out;
  for (int i = from; i <= to; ++i) out.insert(i);
  return out;
}

// Every client index against the pairing rule: 0-2 together, (3,4) ...
// (27,28), 29 with the any-client entry 30.
TEST(ClientFlags, MarkingRuleForEveryClient) {
  for (int c = -1; c <= 30; ++c) {
    ClientFlags flags;
    flags.Mark(c);
    std::set<int> expected;
    if (c == -1) expected = Range(0, 30);
    else if (c <= 2) expected = {0, 1, 2, 30};
    else if (c == 30) expected = {30};
    else if (c % 2) expected = {c, c + 1, 30};
    else expected = {c - 1, c, 30};
    EXPECT_EQ(Marked(flags), expected) << "client " << c;

    ClientFlags only;
    only.MarkClients(c);
    std::set<int> clientsOnly = expected;
    if (c != 29) clientsOnly.erase(30);  // 29's partner is entry 30 itself
    EXPECT_EQ(Marked(only), clientsOnly) << "client " << c;
  }
  ClientFlags outside;
  outside.Mark(31);
  outside.Mark(-2);
  EXPECT_TRUE(Marked(outside).empty());
  EXPECT_FALSE(outside.Take(31));
}

TEST(ClientFlags, TakeReadsAndClearsOneEntry) {
  ClientFlags flags;
  flags.Mark(4);
  EXPECT_TRUE(flags.Take(4));
  EXPECT_FALSE(flags.Take(4));
  EXPECT_TRUE(flags.Get(3));
}

TEST(ParamRecords, LabelsNamesAndKeysAreCutAndCounted) {
  ParamLabels labels;
  labels.Set(nullptr, "second");
  EXPECT_EQ(labels.count, 2);
  EXPECT_STREQ(labels.text[0], "");
  const std::string longText(150, 'x');
  ParamLabels cut(longText.c_str());
  EXPECT_EQ(std::string(cut.text[0]), std::string(100, 'x'));
  EXPECT_EQ(ParamLabels().Set(nullptr).count, 0);

  ParamNames names("first", "second");
  EXPECT_EQ(names.count, 2);
  names.Set("only");
  EXPECT_EQ(names.count, 1);
  EXPECT_STREQ(names.name[1], "");

  ParamKey key("TRVXPo001234", nullptr);
  EXPECT_STREQ(key.key, "TRVXPo00");
  EXPECT_STREQ(key.altKey, "");
}

struct Fixture : testing::Test {
  FakeOwner owner;
  ClientTextArea text;
  std::unique_ptr<PBool> Bool(const char* label = "Enable|%s", bool value = false, int style = 0) {
    return std::make_unique<PBool>(&owner, text, 524, value, style, ParamKey("WebEnab"), ParamNames("Web"),
                                   ParamNames("Enable web interface"), ParamLabels(label));
  }
};

TEST_F(Fixture, LabelTextAndCaptionLength) {
  Param base(&owner, text, 1, 99, ParamLabels("Port|%d"));
  EXPECT_STREQ(base.GetLabelText(3, 0), "Port|%d");
  EXPECT_EQ(base.GetLabelText(3, 1), nullptr);  // n equal to the count
  EXPECT_EQ(base.GetLabelText(31, 0), nullptr);  // no such client
  EXPECT_EQ(base.GetCaptionLength(0), 5);
  Param noBar(&owner, text, 1, 99, ParamLabels("Plain caption"));
  EXPECT_EQ(noBar.GetCaptionLength(0), 13);
  Param empty(&owner, text, 1, 99, ParamLabels(""));
  EXPECT_EQ(empty.GetCaptionLength(0), 0);
  const std::string hundred(100, 'a');
  Param full(&owner, text, 1, 99, ParamLabels(hundred.c_str()));
  EXPECT_EQ(std::string(full.GetLabelText(0, 0)), hundred);
  // Each client has its own slot.
  auto onOff = Bool();
  const char* c0 = onOff->GetLabelText(0, 0);
  onOff->SetValue(true);
  const char* c1 = onOff->GetLabelText(1, 0);
  EXPECT_STREQ(c0, "Enable|NO");
  EXPECT_STREQ(c1, "Enable|YES");
}

TEST_F(Fixture, WidgetTypesByKindAndStyle) {
  struct Case {
    int kind, widget;
  } const cases[] = {{3, 7}, {7, 7},   {8, 7},   {9, 9},   {10, 10}, {11, 18}, {12, 12}, {13, 12}, {15, 21},
                     {16, 11}, {34, 11}, {46, 11}, {17, 4}, {18, 5},  {19, 6},  {20, 22}, {21, 1},  {22, 26},
                     {23, 2},  {26, 15}, {30, 16}, {40, 21}, {41, 0}, {43, 0},  {45, 3},  {48, 17}, {49, 19},
                     {50, 20}, {52, 23}, {53, 25}, {2, 0},  {14, 0},  {99, 0}};
  for (const Case& c : cases) {
    Param p(&owner, text, 1, c.kind, ParamLabels("|"));
    EXPECT_EQ(p.GetWidgetType(), c.widget) << "kind " << c.kind;
  }
  EXPECT_EQ(Bool("|", false, 0)->GetWidgetType(), kWidgetBoolCheck);
  EXPECT_EQ(Bool("|", false, 1)->GetWidgetType(), kWidgetBoolSwitch);
  EXPECT_EQ(Bool("|", false, 2)->GetWidgetType(), kWidgetBoolStatus);
  EXPECT_EQ(Bool("|", false, 7)->GetWidgetType(), kWidgetOmitted);
}

// Visibility, listing and write rights from the clients' rights words.
TEST_F(Fixture, ClientAccessFromRights) {
  auto p = Bool();
  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(2);
  edit.fill(0);
  view[5] = 0;   // client 5 may not see it
  edit[7] = 2;   // only the pair (7, 8) may write
  edit[8] = 2;
  p->UpdateClientAccess(0, 1, 2, view, edit);
  EXPECT_FALSE(p->IsVisibleTo(5));
  EXPECT_TRUE(p->IsVisibleTo(6));
  EXPECT_TRUE(p->layoutChanged.Get(5));  // shown: its layout changes for 5 and its partner
  EXPECT_TRUE(p->layoutChanged.Get(6));
  EXPECT_EQ(owner.layoutMarks, std::vector<int32_t>{5});
  EXPECT_TRUE(p->IsWritableBy(7));
  EXPECT_FALSE(p->IsWritableBy(9));
  EXPECT_TRUE(p->IsWritableBy(-1));
  EXPECT_TRUE(p->TakeWriteAccessChanged(9));
  EXPECT_FALSE(p->TakeWriteAccessChanged(7));  // neither 7 nor its partner changed

  // A level below the required one: visible but not listed.
  p->UpdateClientAccess(2, 1, 2, view, edit);
  EXPECT_TRUE(p->IsVisibleTo(6));
  EXPECT_FALSE(p->IsListedFor(6));

  // Exclusive to client 5: nobody else can see it, nor write it, whatever
  // the rights.
  view.fill(-1);
  edit.fill(-1);
  p->SetExclusive(5);
  p->UpdateClientAccess(0, 1, 2, view, edit);
  for (int c = 0; c < kClientCount; ++c) {
    EXPECT_EQ(p->IsVisibleTo(c), c == 5) << c;
    EXPECT_EQ(p->IsWritableBy(c), c == 5) << c;
  }
  edit.fill(0);

  // Not shown: visibility changes without layout marks.
  auto hidden = Bool();
  hidden->SetShown(false);
  hidden->layoutChanged.ClearAll();
  view.fill(0);
  hidden->UpdateClientAccess(0, 1, 2, view, edit);
  EXPECT_FALSE(hidden->IsVisibleTo(3));
  EXPECT_TRUE(Marked(hidden->layoutChanged).empty());
}

TEST_F(Fixture, ShownListedAndHideWhenDefault) {
  auto p = Bool();
  p->SetShown(true);
  EXPECT_TRUE(Marked(p->layoutChanged).empty());  // already shown: nothing marked
  p->SetShown(false);
  EXPECT_EQ(Marked(p->layoutChanged), Range(0, 30));
  EXPECT_FALSE(p->IsShownTo(0));

  // Hidden while at its default; the model not running marks only clients.
  auto h = Bool();
  owner.running = false;
  h->SetHideWhenDefault(true);
  EXPECT_FALSE(h->EffectiveShown());
  EXPECT_TRUE(owner.layoutMarks.empty());
  h->layoutChanged.ClearAll();
  h->SetValue(true);  // leaves the default: shown again
  EXPECT_TRUE(h->EffectiveShown());
  EXPECT_EQ(Marked(h->layoutChanged), Range(0, 30));
  EXPECT_TRUE(owner.layoutMarks.empty());
  owner.running = true;
  h->SetValue(false);
  EXPECT_EQ(owner.layoutMarks, std::vector<int32_t>{-1});  // the tree layout too
  // Inactive counts as at the default.
  h->SetValue(true);
  h->SetActive(false);
  EXPECT_FALSE(h->EffectiveShown());
  EXPECT_EQ(Marked(h->activeChanged), Range(0, 30));

  // Locked: listing follows the active state and SetListed has no effect.
  auto locked = Bool();
  locked->SetLocked(true);
  locked->SetListed(false);
  EXPECT_TRUE(locked->listed());
  locked->SetActive(false);
  EXPECT_FALSE(locked->listed());
}

// Build order, the id table, positions and the rotating format buffers.
TEST_F(Fixture, RegistryKeepsFirstOfEachIdAndEveryNodeInOrder) {
  ParamRegistry tree;
  auto& first = tree.AddParam(std::make_unique<PBool>(&owner, tree.clientText(), 524, false, 0, ParamKey("A"),
                                                      ParamNames(), ParamNames("a"), ParamLabels("a|%s")),
                              0);
  tree.AddParam(std::make_unique<PBool>(&owner, tree.clientText(), 524, true, 0, ParamKey("B"), ParamNames(),
                                        ParamNames("b"), ParamLabels("b|%s")),
                1);
  tree.AddParam(std::make_unique<PCopy>(&owner, tree.clientText(), 600), 2);
  tree.AddParam(std::make_unique<PBr>(&owner, tree.clientText(), false, true, 4), 3);
  tree.AddParam(std::make_unique<PInt>(&owner, tree.clientText(), 14648, kKindInt, 0, 10, 10, 0, ParamKey("I"),
                                       ParamNames(), ParamNames(), ParamLabels("|%d")),
                4);
  EXPECT_EQ(tree.nodes().size(), 5u);
  EXPECT_EQ(tree.GetParam(524), &first);
  EXPECT_EQ(tree.PositionOf(524), 0);
  EXPECT_EQ(tree.GetParam(600), nullptr);  // a placeholder is never in the table
  EXPECT_EQ(tree.GetParam(-1), nullptr);
  EXPECT_EQ(tree.GetParam(14649), nullptr);
  EXPECT_NE(tree.GetParam(14648), nullptr);
  EXPECT_EQ(tree.PositionOf(14648), 4);
  EXPECT_EQ(tree.GetFloatParam(14648), nullptr);  // not a float

  const char* first8[8];
  for (int i = 0; i < 8; ++i) first8[i] = tree.FormatInt("TRVXPo%02d", i);
  EXPECT_STREQ(first8[0], "TRVXPo00");
  EXPECT_STREQ(first8[7], "TRVXPo07");
  EXPECT_EQ(tree.FormatInt("%2dA|%%s", 3), first8[0]);  // the ninth call reuses the first buffer
  EXPECT_STREQ(first8[0], " 3A|%s");
  EXPECT_STREQ(tree.FormatFloat("%.1f|%%s", 87.6f), "87.6|%s");
}

}  // namespace
