// The composite spectrum display against a direct DFT computed here in
// double precision, with the window taken from its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/OldSamples.h"
#include "params/PWave.h"
#include "params/WaveCanvas.h"
#include "platform/Fft.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

constexpr int32_t kN = 8192;

// The four-term Blackman-Nuttall half window, rising to 1 at the centre.
double ClosedFormWindow(int32_t i) {
  const double x = static_cast<double>(i) / (kN / 2) * 0.5;
  const double p = 2.0 * std::numbers::pi * x;
  return 0.3635819 - 0.4891775 * std::cos(p) + 0.1365995 * std::cos(2 * p) - 0.0106411 * std::cos(3 * p);
}

// The level the display should show for bin k of the given samples (the
// history's scale), by a direct DFT of the windowed frame.
struct DirectSpectrum {
  explicit DirectSpectrum(const std::vector<double>& frame) : x(frame) {
    for (int32_t j = 0; j < kN; ++j) {
      const int32_t i = j < kN / 2 ? j : kN - 1 - j;
      x[static_cast<size_t>(j)] *= ClosedFormWindow(i);
    }
  }
  double HalfMagnitude(int32_t k) const {
    if (k < 0) return 0.0;
    double re = 0.0;
    double im = 0.0;
    for (int32_t j = 0; j < kN; ++j) {
      const double a = -2.0 * std::numbers::pi * static_cast<double>((int64_t{j} * k) % kN) / kN;
      re += x[static_cast<size_t>(j)] * std::cos(a);
      im += x[static_cast<size_t>(j)] * std::sin(a);
    }
    return 0.5 * std::hypot(re, im);
  }
  // Decibels below the picture's top (90 per picture height), 0 .. 180.
  double DbBelowTop(int32_t k) const {
    const double s = HalfMagnitude(k - 2) + HalfMagnitude(k - 1) + HalfMagnitude(k);
    return std::clamp(-20.0 * std::log10(s / 1.1e8 + 1e-35), 0.0, 180.0);
  }
  std::vector<double> x;
};

struct Spectrum : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(platform::InitFftTable()); }

  // Writes the samples (full scale 1.0) and prepares client 3's redraw.
  void Feed(const std::vector<float>& samples) {
    history->Write(samples.data(), static_cast<int32_t>(samples.size()));
    history->PrepareRedraw(3);
  }
  // The frame the display transforms: the 8192 samples that end 256 before
  // the newest one, in the history's scale.
  std::vector<double> Frame(const std::vector<float>& samples) const {
    std::vector<double> frame(kN);
    const size_t first = samples.size() - 256 - kN;
    for (int32_t j = 0; j < kN; ++j) frame[static_cast<size_t>(j)] = samples[first + static_cast<size_t>(j)] * 32768.0;
    return frame;
  }
  std::vector<uint16_t> Update(int32_t width, int32_t height) {
    WidgetRequest r;
    r.client = 3;
    ClientContext c = Client(3);
    c.canvas = &canvas;
    mpx.HandleClientInput(c, std::vector<int32_t>{0, width, height}, r);
    Words w(100000);
    mpx.WriteClientUpdate(c, r, w.words);
    return w.Written();
  }

  FakeOwner owner;
  ClientTextArea text;
  std::shared_ptr<OldSamples> history = OldSamples::Create(192000, true);
  WaveCanvas canvas;
  PMpx mpx{&owner, text, 10251, history, ParamKey("MPX"), ParamNames("D"), ParamNames(), ParamLabels("Composite|")};
};

TEST_F(Spectrum, WindowCoefficientsFollowTheClosedForm) {
  ASSERT_TRUE(canvas.window);
  canvas.window->SetOrder(13);
  ASSERT_EQ(canvas.window->blockLength, kN / 2);
  for (int32_t i = 0; i < kN / 2; ++i) EXPECT_NEAR(canvas.window->window[i], ClosedFormWindow(i), 2e-6) << i;
  EXPECT_NEAR(canvas.window->window[0], 0.0004, 1e-4);
  EXPECT_NEAR(canvas.window->window[kN / 2 - 1], 1.0, 1e-5);
}

TEST_F(Spectrum, ToneLevelsMatchADirectTransform) {
  // A 19 kHz pilot at 9 % and a 57 kHz tone 40 dB lower, not on bin centres.
  std::vector<float> samples(30000);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 192000.0;
    samples[i] = static_cast<float>(0.09 * std::sin(2 * std::numbers::pi * 19000.0 * t) +
                                    0.0009 * std::sin(2 * std::numbers::pi * 57003.0 * t + 1.0));
  }
  Feed(samples);
  const int32_t m = mpx.ComputeSpectrum(canvas, 3, 0.0f);
  ASSERT_EQ(m, 2645);  // 8192 x 62,000 / 192,000
  const DirectSpectrum direct(Frame(samples));
  const int32_t pilot = static_cast<int32_t>(19000.0 * kN / 192000.0 + 0.5);
  const int32_t tone = static_cast<int32_t>(57003.0 * kN / 192000.0 + 0.5);
  for (int32_t centre : {pilot, tone}) {
    for (int32_t k = centre - 8; k <= centre + 8; ++k) {
      const double expected = direct.DbBelowTop(k);
      if (expected >= 179.9) continue;  // below the picture
      EXPECT_NEAR(PMpx::BinLevel(canvas.scratch, k) * 90.0, expected, 0.1) << k;
    }
  }
  // The pilot stands 40 dB above the upper tone.
  EXPECT_NEAR((PMpx::BinLevel(canvas.scratch, tone + 1) - PMpx::BinLevel(canvas.scratch, pilot + 1)) * 90.0, 40.0, 1.5);
}

TEST_F(Spectrum, WhiteNoiseLevelsMatchADirectTransform) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::vector<float> samples(20000);
  for (float& v : samples) v = noise(rng);
  Feed(samples);
  ASSERT_EQ(mpx.ComputeSpectrum(canvas, 3, 0.0f), 2645);
  const DirectSpectrum direct(Frame(samples));
  for (int32_t k = 0; k < 2645; k += 97) {
    EXPECT_NEAR(PMpx::BinLevel(canvas.scratch, k) * 90.0, direct.DbBelowTop(k), 0.1) << k;
  }
}

TEST_F(Spectrum, PictureOfAToneAndOfSilence) {
  std::vector<float> samples(30000);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 30000.0 * static_cast<double>(i) / 192000.0));
  }
  Feed(samples);
  const std::vector<uint16_t> words = Update(1024, 600);
  ASSERT_EQ(words.size(), 2u + 1024u * 6u);
  EXPECT_EQ(words[0], 1024);
  EXPECT_EQ(words[1], 600);
  // The tone's columns reach up to its strongest level; columns far from
  // it lie at the bottom (silence draws at H - 1.1).
  const DirectSpectrum direct(Frame(samples));
  double strongest = 180.0;
  for (int32_t k = 1278; k <= 1284; ++k) strongest = std::min(strongest, direct.DbBelowTop(k));
  const double row = strongest / 90.0 * 600.0;
  const int32_t column = static_cast<int32_t>(1280 * (1023.0 / 2645.0));  // 30 kHz
  int32_t top = 9999;
  for (int32_t c = column - 2; c <= column + 3; ++c) top = std::min<int32_t>(top, words[2 + 6 * c]);
  EXPECT_NEAR(top, row, 2.0);
  EXPECT_GE(words[2 + 6 * 10 + 2], 590);
}

TEST_F(Spectrum, BandAndColumnLimits) {
  struct Case {
    int32_t rate;
    int32_t width;
    int32_t bins;
    int32_t columns;
  };
  for (const Case c : {Case{192000, 1024, 2645, 1024}, Case{100000, 1024, 4096, 1024}, Case{1015000, 1024, 500, 501},
                       Case{192000, 3000, 2645, 1024}}) {
    SCOPED_TRACE(c.rate);
    auto h = OldSamples::Create(c.rate, false);
    PMpx mpx2(&owner, text, 10251, h, ParamKey("MPX"), ParamNames("D"), ParamNames(), ParamLabels("Composite|"));
    EXPECT_EQ(mpx2.ComputeSpectrum(canvas, 3, 0.0f), c.bins);
    WidgetRequest r;
    r.client = 3;
    ClientContext cc = Client(3);
    cc.canvas = &canvas;
    EXPECT_FALSE(mpx2.HandleClientInput(cc, std::vector<int32_t>{0, c.width, 300, 32770}, r));  // no zoom
    Words w(100000);
    mpx2.WriteClientUpdate(cc, r, w.words);
    EXPECT_EQ(w.Written()[0], c.columns);
    EXPECT_EQ(w.Written().size(), 2u + static_cast<size_t>(c.columns) * 6u);
  }
}

TEST_F(Spectrum, SizeLabelAndValueAreFixed) {
  EXPECT_EQ(Update(1024, 0), (std::vector<uint16_t>{0, 0}));
  EXPECT_STREQ(mpx.GetLabelText(3, 0), "Composite|");
  EXPECT_FLOAT_EQ(mpx.Span(), -8192.0f);
  EXPECT_EQ(mpx.GetWindowSamples(), 8192);
  EXPECT_FALSE(mpx.IsWritableBy(3));
  EXPECT_EQ(mpx.TakeAdvance(3), -1);
  // A display without a history sends no columns.
  PMpx empty(&owner, text, 10251, nullptr, ParamKey("MPX"), ParamNames("D"), ParamNames(), ParamLabels("C|"));
  WidgetRequest r;
  r.client = 3;
  ClientContext c = Client(3);
  c.canvas = &canvas;
  empty.HandleClientInput(c, std::vector<int32_t>{0, 500, 300}, r);
  Words w;
  empty.WriteClientUpdate(c, r, w.words);
  EXPECT_EQ(w.Written(), (std::vector<uint16_t>{0, 300}));
}

}  // namespace
