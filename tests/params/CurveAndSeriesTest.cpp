// The equaliser curve (PPeq) and the level-series display (PDcWave): band
// names and texts as the settings file holds them, client edits in value
// words, the redraw marks of a sample history, and the series display's poll
// and update.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp/OldSamples.h"
#include "params/PDcWave.h"
#include "params/PPeq.h"
#include "params/WaveCanvas.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

struct CurveTest : testing::Test {
  std::unique_ptr<PPeq> Curve(int32_t bands, std::shared_ptr<OldSamples> history = nullptr) {
    return std::make_unique<PPeq>(&owner, text, 1004, bands, std::move(history), ParamKey("EQ"),
                                  ParamNames("Equalizer"), ParamNames("Curve"), ParamLabels("Equalizer curve|"));
  }
  static std::vector<int32_t> Numbers(std::vector<int32_t> numbers) { return numbers; }
  FakeOwner owner;
  ClientTextArea text;
};

TEST_F(CurveTest, BandNamesAndValueTexts) {
  auto curve = Curve(256);
  EXPECT_EQ(curve->GetValueCount(), 256);
  struct Name {
    int32_t band;
    const char* name;
  };
  for (const Name n : {Name{0, "Curve 10 Hz"}, Name{1, "Curve 10 Hz"}, Name{212, "Curve 6298 Hz"},
                       Name{255, "Curve 23281 Hz"}}) {
    EXPECT_STREQ(curve->GetName(n.band), n.name) << n.band;
    const ParamNames* names = curve->GetNames(n.band);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->count, 1);
    EXPECT_STREQ(names->name[0], n.name);
  }

  struct Text {
    const char* in;
    const char* out;
  };
  for (const Text t : {Text{"1.5", "1.5"}, Text{"2.0", "2"}, Text{"-3.25", "-3.25"}, Text{"0.0", "0"},
                       Text{"0.1234567", "0.1234567"}}) {
    curve->SetFromText(7, t.in);
    EXPECT_STREQ(curve->GetValueText(7), t.out) << t.in;
    EXPECT_EQ(curve->Gain(7, ValueCopy::kEdited), curve->Gain(7)) << t.in;
  }
  // A gain from a client (a 512th) reads back as itself from its text.
  ASSERT_TRUE(curve->HandleClientInput(Client(2), Numbers({0, 10, 10, 1, 9, 32769}), Request(2)));
  const std::string small = curve->GetValueText(9);
  auto twin = Curve(256);
  twin->SetFromText(9, small.c_str());
  EXPECT_EQ(twin->Gain(9), 1.0f / 512) << small;
  EXPECT_FALSE(curve->SetFromText(7, ""));
  EXPECT_FALSE(curve->SetFromText(256, "1"));  // beyond the curve
  EXPECT_EQ(curve->GetValueText(256), nullptr);
  // A text that is no number (in whole) sets the band's default.
  for (const char* bad : {"nan", "4 dB", "0,5"}) {
    curve->SetFromText(7, "4");
    EXPECT_TRUE(curve->SetFromText(7, bad)) << bad;
    EXPECT_STREQ(curve->GetValueText(7), "0") << bad;
  }
  EXPECT_STREQ(curve->GetDisplayText(), "peq");
  EXPECT_STREQ(curve->GetLabelText(2, 0), "Equalizer curve|");
  EXPECT_EQ(WidgetTypeOfKind(curve->kind()), kWidgetPeq);
}

TEST_F(CurveTest, ClientEditsInValueWords) {
  auto curve = Curve(8);
  WidgetRequest view = Request(3);
  // Size of view 3, then command 1 with (band, value word) pairs; a band
  // outside the curve is ignored.
  EXPECT_TRUE(curve->HandleClientInput(
      Client(3), Numbers({0, 3000, 400, 1, 2, 33280, 5, 32768 - 256, 8, 40000, -1, 1}), view));
  EXPECT_EQ(curve->ViewWidth(3), 2048);
  EXPECT_EQ(curve->ViewHeight(3), 400);
  EXPECT_EQ(curve->Gain(2), 1.0f);
  EXPECT_EQ(curve->Gain(5), -0.5f);
  EXPECT_EQ(curve->changeCount(), 2);
  EXPECT_EQ(owner.clientChanges, 1);
  EXPECT_TRUE(curve->valueChanged.Get(kAnyClient));
  // The same values again change nothing.
  EXPECT_FALSE(curve->HandleClientInput(Client(3), Numbers({0, 3000, 400, 1, 2, 33280}), view));
  EXPECT_EQ(owner.clientChanges, 1);

  // Command 3 takes the default curve, command 2 the edited one.
  curve->SetFromText(4, "6");
  EXPECT_TRUE(curve->HandleClientInput(Client(3), Numbers({0, 3}), view));
  EXPECT_EQ(curve->Gain(2), 0.0f);
  EXPECT_EQ(curve->Gain(4), 0.0f);
  EXPECT_TRUE(curve->HandleClientInput(Client(3), Numbers({0, 2}), view));
  EXPECT_EQ(curve->Gain(4), 6.0f);
  EXPECT_FALSE(curve->HandleClientInput(Client(3), Numbers({0, 9}), view));

  // Height 0 forces width 0; a client without write right only sizes.
  curve->writeAccess().SetRight(4, false);
  EXPECT_FALSE(curve->HandleClientInput(Client(4), Numbers({0, 500, 0, 1, 1, 40000}), Request(4)));
  EXPECT_EQ(curve->ViewWidth(4), 0);
  EXPECT_EQ(curve->Gain(1), 0.0f);
}

TEST_F(CurveTest, TheHistoryMarksRedrawsAndTheUpdateTakesThem) {
  auto history = OldSamples::Create(192000, false);
  ASSERT_NE(history, nullptr);
  auto curve = Curve(16, history);
  std::vector<float> block(1000, 0.1f);

  // Less than 2048 samples on: no mark.
  history->Write(block.data(), 1000);
  history->PrepareRedraw(5);
  curve->GetGraphPoint(5, 0);
  EXPECT_FALSE(curve->PeekOptionsChanged(5));
  for (int i = 0; i < 2; ++i) history->Write(block.data(), 1000);
  history->PrepareRedraw(5);
  curve->GetGraphPoint(5, 0);
  EXPECT_TRUE(curve->PeekOptionsChanged(5));
  EXPECT_TRUE(curve->PeekOptionsChanged(6));  // the client's partner

  // The update: width and height only; shown to the client, it takes the
  // view's flags.
  curve->HandleClientInput(Client(5), Numbers({0, 300, 200}), Request(5));
  curve->valueChanged.Set(5);
  Words words;
  curve->WriteClientUpdate(Client(5), Request(5), words.words);
  EXPECT_EQ(words.Written(), (std::vector<uint16_t>{300, 200}));
  EXPECT_FALSE(curve->PeekOptionsChanged(5));
  EXPECT_FALSE(curve->valueChanged.Get(5));
  curve->GetGraphPoint(5, 0);  // nothing moved since the update
  EXPECT_FALSE(curve->PeekOptionsChanged(5));
}

struct SeriesTest : testing::Test {
  FakeOwner owner;
  ClientTextArea text;
  DcWaveSeries series;
  PDcWave display{&owner, text, 10431, &series, nullptr, ParamLabels("Levels|")};
};

TEST_F(SeriesTest, APollWithNewDataMarksItsClientAndTheFollowers) {
  PDcWave follower(&owner, text, 10432, nullptr, &display, ParamLabels("Levels 2|"));
  series.valueCount = 2000;
  display.GetGraphPoint(7, 0);
  EXPECT_FALSE(display.valueChanged.Get(7));

  series.dataChanged.Set(7);
  display.GetGraphPoint(7, 0);
  EXPECT_TRUE(display.valueChanged.Get(7));
  EXPECT_TRUE(display.valueChanged.Get(8));
  EXPECT_TRUE(display.valueChanged.Get(kAnyClient));
  EXPECT_EQ(display.View(7).samples, PDcWave::kMaxValues);
  // The follower's poll takes what its leader's poll left for it.
  follower.GetGraphPoint(7, 0);
  EXPECT_TRUE(follower.valueChanged.Get(7));

  // A follower's poll asks its leader first.
  display.valueChanged.ClearAll();
  follower.valueChanged.ClearAll();
  series.dataChanged.Set(12);
  follower.GetGraphPoint(12, 0);
  EXPECT_TRUE(display.valueChanged.Get(12));
  EXPECT_TRUE(follower.valueChanged.Get(12));
}

TEST_F(SeriesTest, TheUpdateSendsTheFlagAndEmptyColumns) {
  WaveCanvas canvas;
  // Another display's picture left in the workspace does not go out.
  canvas.ClearColumns(8, true);
  canvas.Stamp(1.0f, 10.0f);
  series.flag = 1;
  display.HandleClientInput(Client(2), std::vector<int32_t>{0, 3, 50}, Request(2));
  ClientContext client = Client(2);
  client.canvas = &canvas;
  Words words;
  display.WriteClientUpdate(client, Request(2), words.words);
  const std::vector<uint16_t> empty{9999, 9999, 9999, 10000, 10000, 10000, 0, 9999};
  EXPECT_EQ(words.Written(), Cat({{3, 50, 1, 0, 0, 0, 0}, empty, empty, empty}));

  // Height 0: width 0, and only the two size words go out.
  EXPECT_FALSE(display.HandleClientInput(Client(2), std::vector<int32_t>{0, 3, 0}, Request(2)));
  Words none;
  display.WriteClientUpdate(client, Request(2), none.words);
  EXPECT_EQ(none.Written(), (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(WidgetTypeOfKind(display.kind()), kWidgetDcWave);
}

}  // namespace
