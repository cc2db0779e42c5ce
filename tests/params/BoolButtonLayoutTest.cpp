// On/off settings, buttons, layout elements and the level meter.
#include <gtest/gtest.h>

#include <cmath>

#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PLevelMeter.h"
#include "params/ParamRegistry.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

// Drives each kind of parameter directly, without a server: a client's input goes in as a list of
// integers, and what the client would receive comes out as 16-bit words. The fixture holds the
// owner, which counts changes made by clients, and the text area that most of the parameters are
// built on; the layout tests use a registry's own text area instead. Access rights and pending
// changes are kept per client, so many checks depend on the calls made before them in the same
// test.
struct BoolTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;
  // The %s in the label is filled with the display text, so the label reads "Correction
  // enabled|NO" while off.
  std::unique_ptr<PBool> Bool(int32_t style, bool value = false) {
    return std::make_unique<PBool>(&owner, text, 461, value, style, ParamKey("ScFmTiEn"), ParamNames("S"),
                                   ParamNames("Tilt correction - Enabled"), ParamLabels("Correction enabled|%s"));
  }
};

TEST_F(BoolTest, ValueTextsAndClientInput) {
  auto p = Bool(0);
  EXPECT_STREQ(p->GetValueText(0), "0");
  EXPECT_STREQ(p->GetDisplayText(), "NO");
  EXPECT_STREQ(p->GetLabelText(0, 0), "Correction enabled|NO");
  // The second integer is the value, and anything but zero means on, so 7 switches it on. The
  // result tells whether the input was accepted as a change: repeating the present state gives
  // false, and so does a list too short to hold a value.
  EXPECT_TRUE(p->HandleClientInput(Client(2), std::vector<int32_t>{0, 7}, Request(2)));
  EXPECT_TRUE(p->IsOn());
  EXPECT_STREQ(p->GetValueText(0), "1");
  EXPECT_STREQ(p->GetDisplayText(), "YES");
  EXPECT_EQ(owner.clientChanges, 1);
  EXPECT_FALSE(p->HandleClientInput(Client(2), std::vector<int32_t>{0, 1}, Request(2)));  // already on
  EXPECT_TRUE(p->HandleClientInput(Client(2), std::vector<int32_t>{0, 0}, Request(2)));
  EXPECT_FALSE(p->IsOn());
  EXPECT_FALSE(p->HandleClientInput(Client(2), std::vector<int32_t>{0}, Request(2)));

  struct Case {
    const char* text;
    bool on;
  } const cases[] = {{"2", true}, {"1", true}, {"0", false}, {"letters", false}, {"", false}, {" -1", true}};
  // Here text without a number means off, unlike SetFromText below, which falls back to the
  // default.
  for (const Case& c : cases) EXPECT_EQ(p->ParseText(0, c.text), c.on) << c.text;
  // A settings text that is no number (nor true/false) sets the default,
  // never "off" by accident.
  auto on = Bool(0, true);
  // The default is on, so the value is switched off before each text to make the fallback visible.
  // "0.9" must not be cut to 0 and read as off.
  for (const char* text : {"letters", "", "yes", "1 2", ".5", "0.9", "2"}) {
    on->SetValue(false);
    on->SetFromText(0, text);
    EXPECT_TRUE(on->IsOn()) << text;
  }
  on->SetFromText(0, " 0 ");
  EXPECT_FALSE(on->IsOn());
  on->SetFromText(0, "True");
  EXPECT_TRUE(on->IsOn());
  // The halfway point itself counts as on.
  EXPECT_TRUE(p->ValueFromNormalized(0.5));
  EXPECT_FALSE(p->ValueFromNormalized(0.49));
}

TEST_F(BoolTest, StatusLampIsReadOnlyAndNotStored) {
  auto lamp = Bool(2);
  // Style 2 refuses even a valid change from a client.
  EXPECT_FALSE(lamp->HandleClientInput(Client(0), std::vector<int32_t>{0, 1}, Request(0)));
  EXPECT_FALSE(lamp->IsOn());
  EXPECT_FALSE(lamp->IsStored());
  EXPECT_TRUE(lamp->SetValue(true));  // the program sets it
}

TEST_F(BoolTest, Words) {
  auto p = Bool(1, true);
  Words info;
  p->WriteWidgetInfo(info.words);
  // The widget word is 0 although the value is on, so it does not carry the value.
  EXPECT_EQ(info.Written(), std::vector<uint16_t>{0});
  Words none;
  // A fresh parameter has nothing pending for client 5; only the SetValue below gives it a word to
  // send.
  p->WriteClientUpdate(Client(5), Request(5), none.words);
  EXPECT_TRUE(none.Written().empty());
  p->SetValue(false);
  Words update;
  p->WriteClientUpdate(Client(5), Request(5), update.words);
  EXPECT_EQ(update.Written(), std::vector<uint16_t>{0});
}

struct Counter {
  int presses = 0;
  int lastClient = -1;
  int Press(int32_t client) {
    ++presses;
    lastClient = client;
    // An arbitrary non-zero result, so that the check at the end can tell a real call from the 0
    // of an empty action.
    return 7;
  }
};

TEST_F(BoolTest, ButtonRunsItsActionForClientsThatMayPress) {
  Counter counter;
  PButton button(&owner, text, 13165, BindMember(&counter, &Counter::Press),
                 ParamLabels("Apply changes (BE CAREFUL!)|"));
  EXPECT_EQ(button.text(), "Apply changes (BE CAREFUL!)");
  EXPECT_STREQ(button.GetLabelText(0, 0), "Apply changes (BE CAREFUL!)|");
  EXPECT_TRUE(button.HandleClientInput(Client(9), std::vector<int32_t>{0, 1}, Request(9)));
  EXPECT_EQ(counter.presses, 1);
  EXPECT_EQ(counter.lastClient, 9);

  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(2);
  edit.fill(2);
  // Clients 9 and 10 drop to 0, below the level of 2 passed to UpdateClientAccess, and lose the
  // right to press; client 4 keeps it.
  edit[9] = edit[10] = 0;
  button.UpdateClientAccess(0, 0, 2, view, edit);
  EXPECT_TRUE(button.TakeWriteAccessChanged(10));
  EXPECT_TRUE(button.HandleClientInput(Client(9), std::vector<int32_t>{0, 1}, Request(9)));  // answered
  EXPECT_EQ(counter.presses, 1);  // but not run
  // Client 4 has the right, so only the inactive state can hold this press back. The same press
  // counts once the button is active again.
  button.SetActive(false);
  button.HandleClientInput(Client(4), std::vector<int32_t>{0, 1}, Request(4));
  EXPECT_EQ(counter.presses, 1);
  button.SetActive(true);
  button.HandleClientInput(Client(4), std::vector<int32_t>{0, 1}, Request(4));
  EXPECT_EQ(counter.presses, 2);

  // Taking a mark also clears it. Without this pass, marks left by the access update above would
  // fail the checks that follow.
  for (int c = 0; c < kClientCount; ++c) button.TakeWriteAccessChanged(c);
  button.SetWritable(false);  // only the any-client entry is marked
  for (int c = 0; c < kAnyClient; ++c) EXPECT_FALSE(button.TakeWriteAccessChanged(c));
  EXPECT_TRUE(button.TakeWriteAccessChanged(30));
  EXPECT_FALSE(button.IsWritableBy(4));

  // A button with no action bound still answers the press.
  PButton empty(&owner, text, 1, MemberAction(), ParamLabels("Nothing|"));
  EXPECT_TRUE(empty.HandleClientInput(Client(0), std::vector<int32_t>{0, 1}, Request(0)));
  EXPECT_EQ(InvokeMemberFunction(MemberAction(), 3), 0);
  EXPECT_EQ(InvokeMemberFunction(BindMember(&counter, &Counter::Press), 3), 7);
}

TEST_F(BoolTest, LayoutElements) {
  ParamRegistry tree;
  PHr hr(&owner, tree.clientText(), 10200, "Stream", 4);
  EXPECT_STREQ(hr.GetLabelText(0, 0), "Stream|");
  EXPECT_TRUE(hr.IsDefault());
  EXPECT_EQ(hr.GetWidgetType(), kWidgetHeader);
  PBr br(&owner, tree.clientText(), false, true, 13);
  EXPECT_STREQ(br.GetLabelText(0, 0), "");
  // A null pointer, not an empty string, says that there is no further label.
  EXPECT_EQ(br.GetLabelText(0, 1), nullptr);
  EXPECT_EQ(br.id(), -1);
  PSubLevel page(&owner, tree.clientText(), 10178, 0, "Configuration", ParamNames("Main"), ParamLabels("Main"));
  EXPECT_TRUE(page.IsDefault());
  EXPECT_TRUE(page.hasMessage());
  EXPECT_TRUE(page.IsWritableBy(-1));
  EXPECT_STREQ(page.GetSectionNames()->name[0], "Main");

  PCopy copy(&owner, tree.clientText(), 524);
  EXPECT_EQ(copy.boxWidth(), -1);
  EXPECT_EQ(copy.GetWidgetType(), kWidgetOmitted);
  // Clears the marks first, so that the one found at entry 30 can only come from SetWritable.
  for (int c = 0; c < kClientCount; ++c) copy.TakeWriteAccessChanged(c);
  copy.SetWritable(false);
  EXPECT_FALSE(copy.TakeWriteAccessChanged(0));
  EXPECT_TRUE(copy.TakeWriteAccessChanged(30));

  // Write rights of a page header change with every rights word.
  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(4);
  edit.fill(0);
  page.UpdateClientAccess(0, 0, 4, view, edit);
  EXPECT_FALSE(page.IsWritableBy(3));
}

TEST_F(BoolTest, PageExtentEndsAtTheNextHeaderOfTheSameOrASmallerLevel) {
  ParamRegistry tree;
  int position = 0;
  // Adds each header at the next position, so the numbers beside the calls below are the positions
  // that PageExtent reports.
  auto header = [&](int32_t id, int32_t level) {
    tree.AddParam(std::make_unique<PSubLevel>(&owner, tree.clientText(), id, level, nullptr, ParamNames(),
                                              ParamLabels("Page")),
                  position++);
  };
  auto node = [&] { tree.AddParam(std::make_unique<PBr>(&owner, tree.clientText(), true, false, 0), position++); };
  header(10178, 0);  // 0
  header(10184, 1);  // 1
  node();            // 2
  header(10300, 2);  // 3
  node();            // 4
  header(10301, 3);  // 5
  node();            // 6
  header(10302, 2);  // 7
  node();            // 8
  header(10191, 1);  // 9
  size_t first = 0, end = 0;
  // An extent starts after its own header and stops before the position in end. Page 10300 sits at
  // 3 with level 2: the level-3 header at 5 stays inside, and the level-2 header at 7 ends it,
  // giving 4 to 7.
  ASSERT_TRUE(tree.PageExtent(10300, first, end));
  EXPECT_EQ(std::make_pair(first, end), std::make_pair(size_t{4}, size_t{7}));  // through the level-3 page
  ASSERT_TRUE(tree.PageExtent(10184, first, end));
  EXPECT_EQ(std::make_pair(first, end), std::make_pair(size_t{2}, size_t{9}));
  // No later header has level 0, so the page runs to the end of the ten nodes.
  ASSERT_TRUE(tree.PageExtent(10178, first, end));
  EXPECT_EQ(end, size_t{10});
  // The root has no header of its own to skip and therefore starts at 0.
  ASSERT_TRUE(tree.PageExtent(ParamRegistry::kRootPageId, first, end));
  EXPECT_EQ(std::make_pair(first, end), std::make_pair(size_t{0}, size_t{10}));
  EXPECT_FALSE(tree.PageExtent(12345, first, end));
}

TEST_F(BoolTest, MeterWords) {
  PLevelMeter meter(&owner, text, 700, ParamLabels("Level|"));
  EXPECT_STREQ(meter.GetLabelText(0, 0), "Metering");
  EXPECT_EQ(meter.GetLabelText(0, 1), nullptr);
  // Full scale is 16384, so 0.5 gives 8192 and larger levels stop at 16384. Any negative level,
  // however small, gives 0xFFFF, while not-a-number gives 0.
  EXPECT_EQ(PLevelMeter::LevelWord(0.5f), 8192);
  EXPECT_EQ(PLevelMeter::LevelWord(1.0f), 16384);
  EXPECT_EQ(PLevelMeter::LevelWord(7.0f), 16384);
  EXPECT_EQ(PLevelMeter::LevelWord(0.0f), 0);
  EXPECT_EQ(PLevelMeter::LevelWord(-0.001f), 0xFFFF);
  EXPECT_EQ(PLevelMeter::LevelWord(NAN), 0);

  // With colour -1 the fifth word follows the second value: -3.2 gives 3, 0.5 gives 0, and -6.5
  // and 1.0 give 0xFFFF. A colour set to 2 is sent as it is, whatever the second value.
  struct Case {
    float main, second;
    int32_t colour;
    std::vector<uint16_t> words;
  } const cases[] = {
      {0.25f, -3.2f, -1, {16384, 0xFFFF, 0, 0, 3, 0}},  // -3: full-scale main
      {0.25f, -6.5f, -1, {4096, 0xFFFF, 0, 0, 0xFFFF, 0}},
      {0.25f, 0.5f, -1, {4096, 8192, 0, 0, 0, 0}},
      {0.25f, 1.0f, -1, {4096, 16384, 0, 0, 0xFFFF, 0}},
      {0.25f, -1.5f, 2, {4096, 0xFFFF, 0, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    meter.SetColour(c.colour);
    meter.SetBand(6, {c.main, c.second, 0, 0, 0, 0});
    Words w;
    meter.WriteClientUpdate(Client(6), Request(6), w.words);
    EXPECT_EQ(w.Written(), c.words) << c.second;
  }
  // Not shown to the asking client, or not in effect: nothing, and the flag stays.
  meter.SetBand(6, {0.5f, 0, 0, 0, 0, 0});
  meter.SetActive(false);
  Words off;
  meter.WriteClientUpdate(Client(6), Request(6), off.words);
  EXPECT_TRUE(off.Written().empty());
  EXPECT_TRUE(meter.valueChanged.Get(6));
}

TEST_F(BoolTest, MeterValuesThatAreNotNumbers) {
  PLevelMeter meter(&owner, text, 700, ParamLabels("Level|"));
  // The first two values are stored as 0 and named in the diagnostic. The third is limited to the
  // float nearest -3.9e11 and is not reported.
  meter.SetBand(1, {NAN, 5e11f, -3.95e11f, 0.5f, 0, 0});
  const auto band = meter.ReadBand(1);
  EXPECT_EQ(band[0], 0.0f);
  EXPECT_EQ(band[1], 0.0f);
  EXPECT_EQ(band[2], -389999984640.0f);
  EXPECT_EQ(band[3], 0.5f);
  char message[PLevelMeter::kDiagnosticSize + 1];
  ASSERT_TRUE(meter.TakeDiagnostic(message));
  EXPECT_STREQ(message,
               "GUI: Saw NAN.\n\nThis is not a serious problem but it should not happen.\n\nmain700 second700 ");
  // The message is handed out once; a second call finds none.
  EXPECT_FALSE(meter.TakeDiagnostic(message));
}

}  // namespace
