// The waveform displays: the drawing workspace, the trace's rows and column
// words, the trigger on a steady tone, the scrolling window, zoom and the
// leader link, the view sizes and the poll.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/OldSamples.h"
#include "params/PWave.h"
#include "params/WaveCanvas.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

constexpr int32_t kRate = 192000;
constexpr int32_t kBlock = 2040;

// A model with a display delay per client.
class DelayOwner final : public ParamOwner {
 public:
  bool IsRunning() const override { return true; }
  void MarkClientLayoutChanged(int32_t) override {}
  void NoteClientChange() override { ++clientChanges; }
  float DisplayDelay(int32_t) const override { return delay; }
  float delay = 0.0f;
  int clientChanges = 0;
};

// Writes blocks of a tone of the given frequency (full scale 1.0) into a
// history, continuing its phase from call to call.
// A tone whose period is a whole number of samples repeats exactly the same
// float values.
struct ToneSource {
  double frequency;
  double amplitude = 0.5;
  int64_t sample = 0;
  void Write(OldSamples& h, int32_t blocks) {
    const double period = kRate / frequency;
    const bool whole = period == std::floor(period);
    std::vector<float> block(kBlock);
    for (int32_t b = 0; b < blocks; ++b) {
      for (float& v : block) {
        const double t = whole ? static_cast<double>(sample % static_cast<int64_t>(period)) : static_cast<double>(sample);
        v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t / kRate));
        ++sample;
      }
      h.Write(block.data(), kBlock);
    }
  }
};

struct Display {
  DelayOwner owner;
  ClientTextArea text;
  std::shared_ptr<OldSamples> history = OldSamples::Create(kRate, true);
  WaveCanvas canvas;
  PWave wave{&owner, text, 10252, kKindWave, history, nullptr, 0.025f, true, ParamKey("WAVE"),
             ParamNames("Displays"), ParamNames(), ParamLabels("Output waveform|")};

  // The size a client's view asks for, as its request words carry it.
  void Size(int32_t view, int32_t width, int32_t height) {
    WidgetRequest r;
    r.client = view;
    wave.HandleClientInput(Client(view), std::vector<int32_t>{0, width, height}, r);
  }
  std::vector<uint16_t> Update(int32_t view, bool fullRedraw = false) {
    Words w(100000);
    WidgetRequest r;
    r.client = view;
    r.fullRedraw = fullRedraw;
    ClientContext c = Client(view);
    c.canvas = &canvas;
    wave.WriteClientUpdate(c, r, w.words);
    return w.Written();
  }
};

TEST(WaveCanvas, CoverageLevelsFollowTheBilinearShares) {
  WaveCanvas canvas;
  // On a pixel corner the pixel takes it all; in the middle the four share
  // it equally; the table is symmetric in x and y.
  EXPECT_EQ(std::vector<int>(canvas.coverage[0][0], canvas.coverage[0][0] + 4), (std::vector<int>{3, 0, 0, 0}));
  EXPECT_EQ(std::vector<int>(canvas.coverage[4][4], canvas.coverage[4][4] + 4), (std::vector<int>{2, 2, 2, 2}));
  EXPECT_EQ(std::vector<int>(canvas.coverage[0][4], canvas.coverage[0][4] + 4), (std::vector<int>{2, 2, 0, 0}));
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) {
      EXPECT_EQ(canvas.coverage[a][b][1], canvas.coverage[b][a][2]);
      EXPECT_EQ(canvas.coverage[a][b][0], canvas.coverage[b][a][0]);
      EXPECT_EQ(canvas.coverage[a][b][3], canvas.coverage[b][a][3]);
    }
  }
  uint16_t words[8];
  canvas.ColumnWords(17, words);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 8), (std::vector<uint16_t>{9999, 9999, 9999, 10000, 10000, 10000, 0, 9999}));
}

// Draws a constant signal on a 700-row picture and gives the rows each level
// covers in a middle column.
struct Rows {
  int32_t low = 9999;
  int32_t high = 0;
};
Rows DrawConstant(WaveCanvas& canvas, float value) {
  std::vector<float> samples(400, value);
  PWave::DrawTrace(canvas, 300, 700, 400, 0, samples.data());
  Rows r;
  for (int l = 1; l < 4; ++l) {
    r.low = std::min(r.low, canvas.layerMin[l][150]);
    r.high = std::max(r.high, canvas.layerMax[l][150]);
  }
  return r;
}

TEST(WaveTrace, RowsOfA700PixelPicture) {
  WaveCanvas canvas;
  struct Case {
    float value;
    float row;  // where the sample is drawn
  };
  // Margin 100, usable 500, centre row 349; out-of-range values on row 350.
  for (const Case c : {Case{32768.0f, 99.5f}, Case{-32768.0f, 598.5f}, Case{0.0f, 349.0f}, Case{1e9f, 350.0f},
                       Case{-1e9f, 350.0f}, Case{NAN, 350.0f}}) {
    SCOPED_TRACE(c.value);
    const Rows r = DrawConstant(canvas, c.value);
    EXPECT_EQ(r.low, static_cast<int32_t>(c.row));
    EXPECT_EQ(r.high, static_cast<int32_t>(std::ceil(c.row)));
  }
  // Column 150 of full scale: the points of samples 200 to 202 (x = 149.5,
  // 150.2475, 150.995, all on y = 99.5) put only level 2 into rows 99 and 100;
  // the gap rules give the words of the nested spans.
  uint16_t w[8];
  DrawConstant(canvas, 32768.0f);
  canvas.ColumnWords(150, w);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 8), (std::vector<uint16_t>{9999, 99, 99, 100, 101, 101, 0, 9999}));
  DrawConstant(canvas, -32768.0f);
  canvas.ColumnWords(150, w);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 8), (std::vector<uint16_t>{9999, 598, 598, 599, 600, 600, 0, 9999}));

  // In-range samples never reach the margins: a full-scale square wave.
  std::vector<float> square(400);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32767.0f : -32768.0f;
  PWave::DrawTrace(canvas, 300, 700, 400, 0, square.data());
  for (int32_t c = 0; c < 300; ++c) {
    for (int l = 1; l < 4; ++l) {
      if (canvas.layerMax[l][c] == 0) continue;
      EXPECT_GE(canvas.layerMin[l][c], 99);
      EXPECT_LE(canvas.layerMax[l][c], 600);
    }
  }
}

TEST(WaveTrace, ColumnWordsOfATraceAreNestedSpans) {
  WaveCanvas canvas;
  std::vector<float> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -30000.0f + 60.0f * static_cast<float>(i);
  PWave::DrawTrace(canvas, 500, 700, 1000, 0, ramp.data());
  EXPECT_EQ(canvas.scroll, 500 - 4);
  EXPECT_EQ(canvas.firstColumn, 0);
  for (int32_t c = 1; c < 498; ++c) {
    uint16_t w[8];
    canvas.ColumnWords(c, w);
    // The rising ramp moves up the picture: the strongest span of a column
    // lies around the ramp's row there.
    const float row = 349.0f - (-30000.0f + 60.0f * 2.0f * static_cast<float>(c)) * 499.0f / 65536.0f;
    EXPECT_NEAR(w[2], row, 3.0f) << c;
    EXPECT_NEAR(w[3], row, 4.0f) << c;
    EXPECT_LE(w[2], w[3]);
    EXPECT_EQ(w[6], 0);
    EXPECT_EQ(w[7], 9999);
  }
}

TEST(WaveDisplay, SizesAreClampedAndAZeroHeightSendsOnlyTheSize) {
  Display d;
  d.Size(3, 3000, 300);
  EXPECT_EQ(d.wave.ViewWidth(3), 2048);
  EXPECT_EQ(d.wave.ViewHeight(3), 300);
  d.Size(3, 700, 0);
  EXPECT_EQ(d.wave.ViewWidth(3), 0);
  EXPECT_EQ(d.Update(3), (std::vector<uint16_t>{0, 0}));
  // A view beyond the reader slots is refused (a display with base 1 has
  // views 0..29).
  d.wave.SetReaderBase(1);
  d.Size(30, 700, 300);
  EXPECT_EQ(d.wave.ViewWidth(30), 0);
  EXPECT_EQ(d.Update(30), (std::vector<uint16_t>{0, 0}));
  d.Size(29, 700, 300);
  EXPECT_EQ(d.wave.ViewWidth(29), 700);
}

TEST(WaveDisplay, SteadyToneStandsStillAndPeaksInTheMiddle) {
  for (double frequency : {1000.0, 997.0, 3100.0}) {
    SCOPED_TRACE(frequency);
    Display d;
    ToneSource tone{frequency};
    d.Size(3, 701, 300);
    tone.Write(*d.history, 20);
    std::vector<float> centre;
    std::vector<std::vector<uint16_t>> pictures;
    for (int update = 0; update < 5; ++update) {
      tone.Write(*d.history, 3);
      d.history->PrepareRedraw(3);
      const std::vector<uint16_t> words = d.Update(3);
      ASSERT_EQ(words.size(), 7u + 701u * 8u);
      EXPECT_EQ(words[2], 1);  // triggered
      EXPECT_EQ(words[4], 0);  // a whole picture every time
      EXPECT_EQ(words[5], 51);  // 0.025 s x 2048, rounded down from 51.7
      pictures.push_back(words);
      centre.push_back(d.canvas.scratch[4800 / 2]);
    }
    // The window's middle sample sits at the same phase of the tone every
    // time: within one sample's step of the tone.
    const float step = static_cast<float>(2.0 * std::numbers::pi * frequency / kRate * 0.5 * 32768.0);
    for (size_t i = 2; i < centre.size(); ++i) EXPECT_NEAR(centre[i], centre[1], step);
    if (frequency == 1000.0) {
      // A whole number of samples per period: the same picture every time.
      for (size_t i = 2; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], pictures[1]);
    }
    // The smoothed peak is in the middle of the window: the one-pole
    // smoothing the trigger uses has a maximum at the centre sample.
    const float* w = d.canvas.scratch;
    const float alpha = std::min(0.25f, 2400.0f / 4800.0f * 0.0234375f);
    std::vector<float> y(4800);
    float state = 0.0f;
    float top = 0.0f;
    for (int32_t i = 0; i < 4800; ++i) {
      state = state * (1.0f - alpha) + w[i] * alpha;
      y[static_cast<size_t>(i)] = state;
      if (i >= 1200) top = std::max(top, state);
    }
    EXPECT_GE(y[2400], y[2399] - 1e-3f);
    EXPECT_GE(y[2400], y[2401] - 1e-3f);
    EXPECT_GE(y[2400], 0.99f * top);
  }
}

TEST(WaveDisplay, LongSpanScrollsAndEnds256SamplesBeforeTheNewest) {
  Display d;
  d.wave.SetFromText(0, "0.2");  // not stored: the text sets the value all the same
  ASSERT_FLOAT_EQ(d.wave.Span(), 0.2f);
  EXPECT_FALSE(d.wave.IsTriggered());
  ToneSource tone{440.0};
  tone.Write(*d.history, 30);
  d.Size(3, 1000, 400);
  d.history->PrepareRedraw(3);
  const int32_t n = 38400;
  // The first picture is whole.
  std::vector<uint16_t> words = d.Update(3);
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(words[4], 0);
  // The window ends 256 samples before the newest one.
  const int32_t end = d.history->endPos[3].load();
  {
    OldSamples::SlotHold hold(*d.history, 3);
    EXPECT_EQ(d.canvas.scratch[n - 1], hold.At(end - 257));
    EXPECT_EQ(d.canvas.scratch[0], hold.At(OldSamples::Wrap(int64_t{end} - 256 - n, hold.Length())));
  }

  // The next picture has no earlier start to scroll from; from then on only
  // the new columns and three before them come.
  tone.Write(*d.history, 2);
  d.history->PrepareRedraw(3);
  EXPECT_EQ(d.Update(3)[4], 0);
  tone.Write(*d.history, 2);
  d.history->PrepareRedraw(3);
  words = d.Update(3);
  const int32_t first = words[4];
  EXPECT_NEAR(1000 - first, 2 * kBlock * 999.0 / n + 3, 2.0);
  EXPECT_EQ(words.size(), 7u + static_cast<size_t>(1000 - first) * 8u);
  // The client shifts its old picture left by the scroll.
  EXPECT_NEAR(static_cast<int16_t>(words[3]), 1000 - first - 4, 2.0);

  // A full redraw asked by the client starts from the first column again.
  tone.Write(*d.history, 1);
  d.history->PrepareRedraw(3);
  EXPECT_EQ(d.Update(3, true)[4], 0);
}

TEST(WaveDisplay, PollMarksTheViewOnNewSamplesOrANewSpan) {
  Display d;
  ToneSource tone{1000.0};
  tone.Write(*d.history, 5);
  d.history->PrepareRedraw(3);
  d.wave.GetGraphPoint(3, 0);  // the first poll: a new span
  EXPECT_TRUE(d.wave.valueChanged.Take(3));
  EXPECT_TRUE(d.wave.valueChanged.Take(4));  // the pair partner
  EXPECT_TRUE(d.wave.valueChanged.Take(kAnyClient));
  d.wave.GetGraphPoint(3, 0);
  EXPECT_FALSE(d.wave.valueChanged.Take(3));
  // Fewer new samples than the window: nothing to show yet.
  tone.Write(*d.history, 1);
  d.history->PrepareRedraw(3);
  d.wave.GetGraphPoint(3, 0);
  EXPECT_FALSE(d.wave.valueChanged.Take(3));
  tone.Write(*d.history, 2);
  d.history->PrepareRedraw(3);
  d.wave.GetGraphPoint(3, 0);
  EXPECT_TRUE(d.wave.valueChanged.Take(3));
  // Polls of views without a slot do nothing.
  d.wave.GetGraphPoint(31, 0);
  d.wave.GetGraphPoint(-1, 0);
}

TEST(WaveDisplay, ZoomSteps) {
  struct Case {
    float span;
    int32_t word;
    bool taken;
    float result;
  };
  for (const Case c : {Case{0.025f, 32770, true, 0.025f * 1.0677777f}, Case{0.025f, 32767, true, 0.025f / 1.0333333f},
                       Case{0.025f, 32768, false, 0.025f}, Case{5.0f, 32768, true, 6.4f},
                       Case{4.8f, 32769, true, 6.4f}, Case{9.8f, 32770, true, 10.0f},
                       Case{0.0026f, 32700, true, 0.0025f}}) {
    SCOPED_TRACE(c.word);
    Display d;
    d.wave.SetValue(c.span);
    WidgetRequest r;
    EXPECT_EQ(d.wave.HandleClientInput(Client(3), std::vector<int32_t>{0, c.word}, r), c.taken);
    EXPECT_NEAR(d.wave.Span(), c.result, 1e-6f);
    EXPECT_EQ(d.owner.clientChanges, c.taken ? 1 : 0);
  }
  Display d;
  d.wave.SetValue(0.0026f);
  ASSERT_TRUE(d.wave.HandleClientInput(Client(3), std::vector<int32_t>{0, 700, 300, 30000}, WidgetRequest()));
  EXPECT_STREQ(d.wave.GetLabelText(3, 0), "Output waveform|Disabled by zoom factor");
  d.wave.SetValue(0.025f);
  EXPECT_STREQ(d.wave.GetLabelText(3, 0), "Output waveform|0.025 sec");
  EXPECT_STREQ(d.wave.GetDisplayText(), "0.02500");
  EXPECT_EQ(d.wave.GetValueText(0), nullptr);  // not stored

  // Zooming needs the client's write right.
  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(-1);
  edit.fill(-1);
  edit[5] = 0;
  d.wave.UpdateClientAccess(0, 0, 1, view, edit);
  EXPECT_FALSE(d.wave.HandleClientInput(Client(5), std::vector<int32_t>{0, 32770}, WidgetRequest()));
  EXPECT_FLOAT_EQ(d.wave.Span(), 0.025f);
  EXPECT_TRUE(d.wave.HandleClientInput(Client(3), std::vector<int32_t>{0, 32770}, WidgetRequest()));
}

TEST(WaveDisplay, FollowerShowsAndZoomsItsLeader) {
  DelayOwner owner;
  ClientTextArea text;
  auto first = OldSamples::Create(kRate, true);
  auto second = OldSamples::Create(kRate, false);
  PWave leader(&owner, text, 10172, kKindWave, first, nullptr, 0.025f, true, ParamKey("W2"), ParamNames("D"),
               ParamNames(), ParamLabels("Waveform|"));
  leader.SetReaderBase(1);
  PWave follower(&owner, text, 10173, kKindWave, second, &leader, 0.025f, true, ParamKey("W3"), ParamNames("D"),
                 ParamNames(), ParamLabels("Detilted|"));
  EXPECT_EQ(follower.readerBase(), 1);
  EXPECT_EQ(follower.SlotOf(29), 30);
  EXPECT_EQ(follower.SlotOf(30), -1);

  ASSERT_TRUE(follower.HandleClientInput(Client(3), std::vector<int32_t>{0, 32770}, WidgetRequest()));
  EXPECT_FLOAT_EQ(leader.Span(), 0.025f * 1.0677777f);
  EXPECT_FLOAT_EQ(follower.Span(), leader.Span());
  EXPECT_FLOAT_EQ(follower.GetValue(5), leader.GetValue(5));
  EXPECT_TRUE(follower.valueChanged.Take(3));  // its label changed too

  // The follower's picture ends where its leader's trigger placed the
  // leader's: the same distance behind the newest sample.
  ToneSource a{1000.0}, b{1000.0};
  a.Write(*first, 10);
  b.Write(*second, 10);
  first->PrepareRedraw(3);
  second->PrepareRedraw(3);
  WaveCanvas canvas;
  ClientContext c = Client(3);
  c.canvas = &canvas;
  WidgetRequest r;
  r.client = 3;
  leader.HandleClientInput(c, std::vector<int32_t>{0, 500, 200}, r);
  follower.HandleClientInput(c, std::vector<int32_t>{0, 500, 200}, r);
  Words w1, w2;
  leader.WriteClientUpdate(c, r, w1.words);
  follower.WriteClientUpdate(c, r, w2.words);
  EXPECT_GT(leader.TriggerTime(3), 0.0f);
  EXPECT_FLOAT_EQ(follower.TriggerTime(3), leader.TriggerTime(3));
  EXPECT_EQ(w2.Written(), w1.Written());  // same signal, same place
}

TEST(WaveDisplay, UpdateWithoutItsSlotLockDrawsNothing) {
  Display d;
  ToneSource tone{1000.0};
  tone.Write(*d.history, 10);
  d.history->PrepareRedraw(3);
  d.Size(3, 300, 200);
  std::thread holder;
  std::atomic<bool> held{false}, release{false};
  holder = std::thread([&] {
    std::lock_guard lock(d.wave.SlotLock(3));
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<uint16_t> words = d.Update(3);
  release = true;
  holder.join();
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[4], 300);  // first column = W: no columns
  EXPECT_EQ(d.canvas.scratchUsers, 0);
  EXPECT_EQ(d.Update(3).size(), 7u + 300u * 8u);
}

TEST(WaveDisplay, ShortHistoryGrowsForALongSpan) {
  Display d;
  d.wave.SetValue(1.0f);  // 192,000 samples: more than a new ring holds
  ToneSource tone{50.0};
  tone.Write(*d.history, 5);
  d.history->PrepareRedraw(3);
  d.Size(3, 400, 200);
  const std::vector<uint16_t> words = d.Update(3);
  EXPECT_GE(d.history->length.load(), 192000 + 65536);
  EXPECT_EQ(words.size(), 7u + 400u * 8u);
}

}  // namespace
