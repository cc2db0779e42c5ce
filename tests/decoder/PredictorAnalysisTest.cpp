// The predictor analyses of the current decoders (order 11 over 320 samples
// in single precision, order 15 over 128 in double) and the taper table they
// share: exact cells, edge cases of the window intake and taper, agreement
// with an independent Levinson solve of the same tapered autocorrelation,
// and identical results from the plain and the AVX2 build.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/synthesis/DoubleLpcAnalyzer.h"
#include "decoder/synthesis/FloatLpcAnalyzer.h"
#include "decoder/synthesis/ShortPredictors.h"
#include "decoder/synthesis/TaperTable.h"
#include "tests/decoder/LevinsonReference.h"

namespace {

using levinson_reference::Lags;
using levinson_reference::Solve;


int64_t UlpDistance(double a, double b) { return std::bit_cast<int64_t>(a) - std::bit_cast<int64_t>(b); }

// 0.54 - 0.46 cos(2 pi n / (N - 1)) with the cosine taken in long double and
// rounded once, every other operation in double, as the table was made.
double HammingCell(int N, int n) {
  const double t = (2.0 * M_PI * n) / (N - 1);
  const double c = static_cast<double>(std::cos(static_cast<long double>(t)));
  return 0.54 - 0.46 * c;
}

// A well-conditioned test signal: two tones and a little noise.
std::vector<float> TestSignal(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> s(count);
  for (size_t i = 0; i < count; ++i)
    s[i] = 0.4f * std::sin(0.05f * i) + 0.2f * std::sin(0.71f * i + 1.0f) + noise(rng);
  return s;
}

ChannelHistory FloatHistoryReset() {
  ChannelHistory h;
  h.pos = 12;
  h.fill = 12;
  return h;
}

void Push(ChannelHistory& h, float v) {
  h.samples[h.pos] = v;
  h.pos = h.pos == 319 ? 0 : h.pos + 1;
  ++h.fill;
}

void Push(SampleHistory& h, double v) {
  h.samples[h.pos] = v;
  h.pos = (h.pos + 1) & 127;
  ++h.fill;
}

// The last c samples of a float history in time order, tapered as the
// analysis tapers them, placed at the end of a 320-position window.
std::vector<long double> ReferenceFloatWindow(const ChannelHistory& h) {
  const uint32_t c = std::min<uint32_t>(h.fill, 320);
  std::vector<long double> w(320 + 16, 0.0L);
  for (uint32_t a = 0; a < c; ++a) w[320 - c + a] = h.samples[(h.pos + 320 - c + a) % 320];
  const float* row = kFloatTaperTable[8];
  for (int m = 0; m < 8; ++m) w[320 - c + m] *= row[m];
  for (int m = 0; m < 8; ++m) w[319 - m] *= row[31 - m];
  w.resize(320);
  return w;
}

TEST(TaperTable, HoldsTheRuleExceptTheTwentySevenListedCells) {
  struct Cell {
    int row, entry;
    double value;
  };
  const Cell listed[] = {
      {3, 29, 0.9121478174124759},   {5, 1, 0.1876195561652701},    {5, 30, 0.1876195561652702},
      {8, 25, 0.9121478174124759},   {9, 28, 0.33496035634279264},  {9, 29, 0.20005589807849705},
      {10, 2, 0.17699536567765894},  {11, 5, 0.5056241569502449},   {12, 1, 0.09705804782001232},
      {12, 4, 0.32837008264367007},  {12, 23, 0.805272948172839},   {12, 28, 0.2260255541194191},
      {13, 4, 0.2935196743096615},   {13, 8, 0.7358584741199335},   {13, 9, 0.8332150352843972},
      {13, 28, 0.20467443138615082}, {14, 3, 0.1876195561652701},   {14, 10, 0.8556711534196174},
      {14, 28, 0.1876195561652702},  {15, 21, 0.798146050066696},   {15, 26, 0.32453211727809644},
      {15, 27, 0.24220230900035922}, {16, 5, 0.29667655524959724},  {16, 12, 0.889028736438684},
      {16, 20, 0.8215687519719249},  {16, 21, 0.7425813097165117},  {16, 27, 0.22307521722518425},
  };
  bool isListed[kTaperRows][kTaperWidth] = {};
  for (const Cell& cell : listed) {
    isListed[cell.row][cell.entry] = true;
    EXPECT_EQ(kDoubleTaperTable[cell.row][cell.entry], cell.value) << cell.row << "," << cell.entry;
    const int N = 2 * cell.row;
    const int n = cell.entry < cell.row ? cell.entry : cell.entry - 32 + N;
    const int64_t d = std::llabs(UlpDistance(cell.value, HammingCell(N, n)));
    EXPECT_GE(d, 1);
    EXPECT_LE(d, 4);
  }
  for (int r = 0; r < kTaperRows; ++r) {
    for (int j = 0; j < kTaperWidth; ++j) {
      double expected = 1.0;
      if (j < r) expected = HammingCell(2 * r, j);
      if (j >= 32 - r) expected = HammingCell(2 * r, j - 32 + 2 * r);
      if (!isListed[r][j]) {
        EXPECT_EQ(kDoubleTaperTable[r][j], expected) << r << "," << j;
      }
      // The single-precision form is each cell rounded to float.
      EXPECT_EQ(kFloatTaperTable[r][j], static_cast<float>(kDoubleTaperTable[r][j]));
    }
  }
  EXPECT_EQ(kDoubleTaperTable[16][0], 0.08000000000000002);
  EXPECT_NEAR(kDoubleTaperTable[16][1], 0.0894162, 1e-7);
  EXPECT_NEAR(kDoubleTaperTable[16][2], 0.1172794, 1e-7);
  // Not a mirror to the last bit: row 5 differs between its two halves.
  EXPECT_NE(kDoubleTaperTable[5][1], kDoubleTaperTable[5][30]);
  // The single-precision rows that the version-3 predictors read.
  const float row8[8] = {0.0799999982f, 0.119769089f, 0.232199922f, 0.397852182f,
                         0.588083088f,  0.769999981f, 0.91214782f,  0.989947915f};
  const float row4[4] = {0.0799999982f, 0.25319469f, 0.642359614f, 0.95444566f};
  for (int m = 0; m < 8; ++m) {
    EXPECT_EQ(kFloatTaperTable[8][m], row8[m]);
    EXPECT_EQ(kFloatTaperTable[8][31 - m], row8[m]);
  }
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(kFloatTaperTable[4][m], row4[m]);
    EXPECT_EQ(kFloatTaperTable[4][31 - m], row4[m]);
  }
}

// --- Single-precision analysis (version 3) --------------------------------------

TEST(FloatLpcAnalyzer, ShortHistoriesGiveZeroCoefficients) {
  for (uint32_t fill : {0u, 1u}) {
    FloatLpcAnalyzer analyzer;
    ChannelHistory h;
    h.fill = fill;
    h.pos = fill;
    h.samples[0] = 0.7f;
    analyzer.Update(h);
    EXPECT_EQ(h.sumsStale, 1);
    for (int m = 1; m <= 11; ++m)
      for (int j = 1; j <= m; ++j) {
        EXPECT_EQ(analyzer.coefficients[m][j], 0.0f);
        EXPECT_FALSE(std::signbit(analyzer.coefficients[m][j]));
      }
  }
  // One sample: it sits at w[319] and takes h[0] twice.
  FloatLpcAnalyzer analyzer;
  ChannelHistory h;
  h.fill = 1;
  h.pos = 1;
  h.samples[0] = 0.5f;
  analyzer.Update(h);
  EXPECT_EQ(analyzer.Window()[319], (0.5f * kFloatTaperTable[8][0]) * kFloatTaperTable[8][31]);
}

TEST(FloatLpcAnalyzer, FollowsALevinsonSolveWhileFillingAndSliding) {
  FloatLpcAnalyzer analyzer;
  ChannelHistory h = FloatHistoryReset();
  const std::vector<float> signal = TestSignal(1400, 7);
  for (int k = 0; k < 12; ++k) h.samples[k] = signal[k];
  for (size_t i = 12; i < signal.size(); ++i) {
    analyzer.Update(h);
    if (h.fill >= 40 && i % 37 == 0) {
      const std::vector<long double> a =
          Solve(Lags(ReferenceFloatWindow(h).data(), 320, 12), 11);
      for (int j = 1; j <= 11; ++j)
        EXPECT_NEAR(analyzer.coefficients[11][j], static_cast<double>(a[j]), 2e-3 * (1.0 + std::fabs(a[j])))
            << "fill " << h.fill << " j " << j;
    }
    if (h.fill == 319) {
      EXPECT_EQ(h.sumsStale, 1);
    }
    if (h.fill == 320) {
      EXPECT_EQ(h.pos, 0u);
      EXPECT_EQ(h.sumsStale, 0);  // rebuilt at the first full window
    }
    Push(h, signal[i]);
  }
  EXPECT_EQ(h.sumsStale, 0);
}

TEST(FloatLpcAnalyzer, StaleFlagRebuildsAndAnyNonZeroValueCounts) {
  const std::vector<float> signal = TestSignal(700, 3);
  ChannelHistory a = FloatHistoryReset();
  for (int k = 0; k < 12; ++k) a.samples[k] = signal[k];
  FloatLpcAnalyzer analyzer;
  for (size_t i = 12; i < 650; ++i) {
    analyzer.Update(a);
    Push(a, signal[i]);
  }
  // A history whose running sums are garbage but marked stale (with 2): the
  // call rebuilds them from the window, stores 0, and the result equals a
  // fresh analyser's on a copy marked stale with 1.
  ChannelHistory b = a;
  ChannelHistory c = a;
  for (double& s : b.lagSums) s = 12345.0;
  b.sumsStale = 2;
  c.sumsStale = 1;
  FloatLpcAnalyzer first, second;
  first.Update(b);
  second.Update(c);
  EXPECT_EQ(b.sumsStale, 0);
  EXPECT_EQ(0, std::memcmp(first.coefficients, second.coefficients, sizeof(first.coefficients)));
  EXPECT_EQ(0, std::memcmp(b.lagSums, c.lagSums, sizeof(b.lagSums)));
  // A reset puts the history back on the filling path.
  ChannelHistory r = FloatHistoryReset();
  first.Update(r);
  EXPECT_EQ(r.sumsStale, 1);
}

TEST(FloatLpcAnalyzer, SilenceAfterSignalKeepsAResidueInTheRunningSums) {
  // After a stretch of signal, 320 and more zero samples leave the window all
  // zero, but the running sums keep the rounding residue of everything that
  // passed through them: the lags the analysis sees are not exactly zero.
  FloatLpcAnalyzer analyzer;
  ChannelHistory h = FloatHistoryReset();
  const std::vector<float> signal = TestSignal(2000, 11);
  for (size_t i = 12; i < signal.size(); ++i) {
    analyzer.Update(h);
    Push(h, signal[i]);
  }
  for (int i = 0; i < 700; ++i) {
    analyzer.Update(h);
    Push(h, 0.0f);
  }
  analyzer.Update(h);
  bool residue = false;
  for (double s : h.lagSums) residue = residue || s != 0.0;
  EXPECT_TRUE(residue);
  // With the window all zero the prediction itself stays zero while the
  // coefficients are finite.
  float p = 0.0f;
  for (int k = 1; k <= 11; ++k) p = p + analyzer.coefficients[11][k] * h.samples[(h.pos + 320 - k) % 320];
  if (std::isfinite(analyzer.coefficients[11][1])) {
    EXPECT_EQ(p, 0.0f);
  }

  // The fragile case: a residue that leaves r[0] at +0 while r[1] and r[2]
  // are not zero floors every divisor at 2^-114, the reflection products
  // overflow, and every cell of the applied row becomes a non-number. The
  // synthesis' clamp then turns the prediction into -1.5 (see the synthesis
  // tests). The analysis is left as the streams were made.
  ChannelHistory silent;
  silent.fill = 5000;
  silent.pos = 5000 % 320;
  silent.sumsStale = 0;
  silent.lagSums[1] = 2.5e-6;
  silent.lagSums[2] = -1e-6;
  FloatLpcAnalyzer fragile;
  fragile.Update(silent);
  for (int j = 1; j <= 11; ++j) EXPECT_TRUE(std::isnan(fragile.coefficients[11][j])) << j;
}

TEST(FloatLpcAnalyzer, IntakeAfterTheCountWrapsStartsFromSlot256) {
  // With the count wrapped to c (< 320) the window takes the c newest samples
  // in time order, ending just before the write position.
  ChannelHistory h;
  for (int k = 0; k < 320; ++k) h.samples[k] = static_cast<float>(k + 1);
  h.fill = 100;
  h.pos = (256 + 100) % 320;  // 2^32 mod 320 = 256 slots ahead of the count
  FloatLpcAnalyzer analyzer;
  analyzer.Update(h);
  const float* w = analyzer.Window();
  // Untapered middle: w[220 + 8 .. 311] are slots 256 + 8 ... in order.
  for (int a = 8; a < 92; ++a) EXPECT_EQ(w[220 + a], h.samples[(256 + a) % 320]) << a;
  for (int n = 0; n < 220; ++n) EXPECT_EQ(w[n], 0.0f);
}

template <typename RunOnce>
void ForEachBuild(RunOnce run) {
  const LpcKernels* avx2 = Avx2LpcKernels();
  if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 on this machine";
  run(GenericLpcKernels(), *avx2);
}

TEST(FloatLpcAnalyzer, PlainAndAvx2BuildsAgreeToTheBitOnALongRandomSignal) {
  ForEachBuild([](const LpcKernels& plain, const LpcKernels& avx2) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    FloatLpcAnalyzer a, b;
    ChannelHistory ha = FloatHistoryReset(), hb = FloatHistoryReset();
    for (int i = 0; i < 6000; ++i) {
      a.Update(ha, plain);
      b.Update(hb, avx2);
      ASSERT_EQ(0, std::memcmp(a.coefficients, b.coefficients, sizeof(a.coefficients))) << i;
      ASSERT_EQ(0, std::memcmp(ha.lagSums, hb.lagSums, sizeof(ha.lagSums))) << i;
      // Feed back a predicted-plus-noise sample, as a decoder would.
      float p = 0.0f;
      for (int k = 1; k <= 11; ++k) p = p + a.coefficients[11][k] * ha.samples[(ha.pos + 320 - k) % 320];
      p = std::fmax(-1.5f, std::fmin(1.5f, p));
      const float v = 0.5f * p + 0.5f * u(rng);
      Push(ha, v);
      Push(hb, v);
    }
  });
}

// Two channels analysed together give each channel's own Update to the bit:
// coefficients, running sums and flag, through filling, the first full window
// and sliding, with the channels in different phases, after the count wraps,
// and on values that drive the recursion to overflow, subnormals and NaN; so
// does the quad channel's short predictor run in the pair's third lane, and
// so do the three with each sample's sums finished from what the sample
// before left ready (none ready at the start of each block of 408).
TEST(FloatLpcAnalyzer, APairAnalysedTogetherGivesEachChannelsOwnResult) {
  struct Start {
    const char* name;
    uint32_t fillA, fillB;  // the count of each history at the start
    bool staleB;
    float scale;  // of the fed samples
  };
  const Start starts[] = {
      {"both from a reset", 12, 12, false, 1.0f},
      {"one filling, one sliding", 12, 900, false, 1.0f},
      {"stale sums on one", 700, 2000, true, 1.0f},
      {"count about to wrap", 0xFFFFFF00u, 12, false, 1.0f},
      {"subnormal samples", 12, 400, false, 1e-41f},
      {"huge samples", 12, 400, false, 1e18f},
  };
  ForEachBuild([&](const LpcKernels& plain, const LpcKernels& avx2) {
    for (const LpcKernels* kernels : {&plain, &avx2}) {
      for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        ChannelHistory ha = FloatHistoryReset(), hb = FloatHistoryReset();
        ha.fill = start.fillA;
        ha.pos = start.fillA % 320;
        hb.fill = start.fillB;
        hb.pos = start.fillB % 320;
        hb.sumsStale = start.staleB ? 1 : 0;
        for (int k = 0; k < 320; ++k) {
          ha.samples[k] = start.scale * u(rng);
          hb.samples[k] = start.scale * u(rng);
        }
        // The quad channel's history (a ring of 32), for the pair with the
        // quad predictor in its third lane.
        ChannelHistory hq;
        hq.pos = hq.fill = start.fillB % 64;
        // Its count wraps too where the main ones' does, a little sooner.
        if (start.fillA > 0xFFFF0000u) hq.fill = start.fillA + 40;
        for (int k = 0; k < 32; ++k) hq.samples[k] = start.scale * u(rng);
        ChannelHistory pa = ha, pb = hb, ta = ha, tb = hb, xa = ha, xb = hb;
        FloatLpcAnalyzer singleA, singleB, pairA, pairB, tripleA, tripleB, aheadA, aheadB;
        ShortPredictor singleQ, tripleQ, aheadQ;
        FloatLpcAnalyzer::Ahead ahead;
        for (int i = 0; i < 1500; ++i) {
          if (i % 408 == 0) ahead = {};
          // Sums made stale in the middle of a block are rebuilt, not
          // finished from what was left ready.
          if (start.staleB && i == 1000)
            for (ChannelHistory* h : {&hb, &pb, &tb, &xb}) h->sumsStale = 1;
          singleA.Update(ha, *kernels);
          singleB.Update(hb, *kernels);
          singleQ.Update(hq);
          FloatLpcAnalyzer::UpdatePair(pairA, pa, pairB, pb, *kernels);
          FloatLpcAnalyzer::UpdatePair(tripleA, ta, tripleB, tb, tripleQ, hq, *kernels);
          FloatLpcAnalyzer::UpdatePair(aheadA, xa, aheadB, xb, aheadQ, hq, ahead, *kernels);
          // Each way against each channel on its own: coefficients, running
          // sums and flag (the quad channel's coefficients where it runs).
          const struct {
            const FloatLpcAnalyzer &a, &b;
            const ChannelHistory &ha, &hb;
            const ShortPredictor* q;
          } ways[] = {{pairA, pairB, pa, pb, nullptr}, {tripleA, tripleB, ta, tb, &tripleQ},
                      {aheadA, aheadB, xa, xb, &aheadQ}};
          for (const auto& way : ways) {
            SCOPED_TRACE(&way - ways);
            ASSERT_EQ(0, std::memcmp(singleA.coefficients, way.a.coefficients, sizeof(singleA.coefficients))) << i;
            ASSERT_EQ(0, std::memcmp(singleB.coefficients, way.b.coefficients, sizeof(singleB.coefficients))) << i;
            if (way.q != nullptr) {
              ASSERT_EQ(0, std::memcmp(singleQ.coefficients, way.q->coefficients, sizeof(singleQ.coefficients))) << i;
            }
            ASSERT_EQ(0, std::memcmp(ha.lagSums, way.ha.lagSums, sizeof(ha.lagSums))) << i;
            ASSERT_EQ(0, std::memcmp(hb.lagSums, way.hb.lagSums, sizeof(hb.lagSums))) << i;
            ASSERT_EQ(ha.sumsStale, way.ha.sumsStale);
            ASSERT_EQ(hb.sumsStale, way.hb.sumsStale);
          }
          // Fed back as a decoder would, unclamped, so that large
          // coefficients and non-numbers reach the history too.
          float p = 0.0f, q = 0.0f;
          for (int k = 1; k <= 11; ++k) {
            p = p + singleA.coefficients[11][k] * ha.samples[(ha.pos + 320 - k) % 320];
            q = q + singleB.coefficients[11][k] * hb.samples[(hb.pos + 320 - k) % 320];
          }
          const float va = 0.5f * p + start.scale * u(rng), vb = 0.5f * q + start.scale * u(rng);
          for (ChannelHistory* h : {&ha, &pa, &ta, &xa}) Push(*h, va);
          for (ChannelHistory* h : {&hb, &pb, &tb, &xb}) Push(*h, vb);
          const float* c = singleQ.Order3();
          hq.samples[hq.pos] = start.scale * u(rng) + c[1] * hq.samples[(hq.pos + 31) % 32];
          hq.pos = (hq.pos + 1) % 32;
          ++hq.fill;
        }
      }
      // The running sums' fragile case on one channel only: its row becomes
      // non-numbers while the other channel's stays finite.
      ChannelHistory silent, quiet = FloatHistoryReset();
      silent.fill = 5000;
      silent.pos = 5000 % 320;
      silent.lagSums[1] = 2.5e-6;
      silent.lagSums[2] = -1e-6;
      quiet.samples[3] = 0.25f;
      ChannelHistory silentPair = silent, quietPair = quiet;
      FloatLpcAnalyzer singleA, singleB, pairA, pairB;
      singleA.Update(silent, *kernels);
      singleB.Update(quiet, *kernels);
      FloatLpcAnalyzer::UpdatePair(pairA, silentPair, pairB, quietPair, *kernels);
      EXPECT_TRUE(std::isnan(pairA.coefficients[11][1]));
      EXPECT_EQ(0, std::memcmp(singleA.coefficients, pairA.coefficients, sizeof(pairA.coefficients)));
      EXPECT_EQ(0, std::memcmp(singleB.coefficients, pairB.coefficients, sizeof(pairB.coefficients)));
    }
  });
}

// --- Double-precision analysis (versions 1 and 2) ------------------------------

TEST(DoubleLpcAnalyzer, TaperRowFollowsTheSamplesPresent) {
  const struct {
    uint32_t c;
    int row;
  } cases[] = {{0, 16},  {1, 16},  {15, 16}, {16, 8},  {17, 8},  {18, 9},  {23, 11},
               {30, 15}, {31, 15}, {32, 16}, {64, 16}, {128, 16}, {0xFFFFFFFFu, 16}};
  for (const auto& c : cases) EXPECT_EQ(DoubleLpcAnalyzer::TaperRowFor(c.c), c.row) << c.c;
}

TEST(DoubleLpcAnalyzer, WindowIntakeAndTaper) {
  DoubleLpcAnalyzer analyzer;
  SampleHistory h;
  for (int k = 0; k < 128; ++k) h.samples[k] = k + 1;
  // Ring wrap, full history: x[0] is slot 5, x[127] slot 4.
  h.pos = 5;
  h.fill = 1000;
  analyzer.Update(h);
  const double* x = analyzer.Window();
  EXPECT_EQ(x[0], 6.0 * kDoubleTaperTable[16][0]);
  EXPECT_EQ(x[127], 5.0 * kDoubleTaperTable[16][31]);
  EXPECT_EQ(x[60], h.samples[65]);
  // Ten samples ending before slot 5: slots 123..127 then 0..4.
  h.fill = 10;
  analyzer.Update(h);
  for (int n = 0; n < 118; ++n) EXPECT_EQ(x[n], 0.0);
  EXPECT_EQ(x[118], (124.0 * kDoubleTaperTable[16][0]) * kDoubleTaperTable[16][22]);
  // Sixteen samples carry exactly the 16-point Hamming window (row 8).
  h.fill = 16;
  analyzer.Update(h);
  for (int k = 0; k < 16; ++k) {
    const double sample = h.samples[(5 + 128 - 16 + k) & 127];
    const double weight = k < 8 ? kDoubleTaperTable[8][k] : kDoubleTaperTable[8][16 + k];
    EXPECT_EQ(x[112 + k], sample * weight) << k;
  }
  // Seventeen: the ninth-oldest keeps weight 1.
  h.fill = 17;
  analyzer.Update(h);
  EXPECT_EQ(x[111 + 8], h.samples[(5 + 128 - 17 + 8) & 127]);
  // The zeros around the window stay zero.
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(analyzer.work[k], 0.0);
    EXPECT_EQ(analyzer.work[16 + 128 + k], 0.0);
  }
}

TEST(DoubleLpcAnalyzer, ZeroAndSingleSampleHistoriesGiveZeroCoefficients) {
  for (uint32_t fill : {0u, 1u, 300u}) {
    DoubleLpcAnalyzer analyzer;
    SampleHistory h;
    h.fill = fill;
    h.pos = 1;
    if (fill == 1) h.samples[0] = -0.9;
    analyzer.Update(h);
    for (int m = 1; m <= 15; ++m)
      for (int j = 1; j <= m; ++j) {
        EXPECT_EQ(analyzer.coefficients[m][j], 0.0);
        EXPECT_FALSE(std::signbit(analyzer.coefficients[m][j]));
      }
  }
}

TEST(DoubleLpcAnalyzer, FollowsALevinsonSolveAndIgnoresLeftovers) {
  const std::vector<float> signal = TestSignal(600, 5);
  SampleHistory h;
  h.pos = 16;
  h.fill = 16;
  for (int k = 0; k < 16; ++k) h.samples[k] = signal[k];
  DoubleLpcAnalyzer analyzer;
  for (size_t i = 16; i < signal.size(); ++i) {
    if (i % 29 == 0) {
      // Garbage in the window and the table changes nothing.
      DoubleLpcAnalyzer dirty;
      for (int n = 0; n < 128; ++n) dirty.Window()[n] = 1e300;
      for (auto& row : dirty.coefficients)
        for (double& v : row) v = -7.0;
      for (int j = 1; j <= 15; ++j) dirty.coefficients[j][0] = 0.0;
      analyzer.Update(h);
      dirty.Update(h);
      for (int m = 1; m <= 15; ++m)
        for (int j = 1; j <= m; ++j) ASSERT_EQ(analyzer.coefficients[m][j], dirty.coefficients[m][j]);
      // Against an exact solve of the same tapered window.
      const uint32_t c = std::min<uint32_t>(h.fill, 128);
      std::vector<long double> w(128, 0.0L);
      for (uint32_t a = 0; a < c; ++a) w[128 - c + a] = analyzer.Window()[128 - c + a];
      const std::vector<long double> a = Solve(Lags(w.data(), 128, 16), 15);
      for (int j = 1; j <= 15; ++j)
        EXPECT_NEAR(analyzer.coefficients[15][j], static_cast<double>(a[j]), 1e-6 * (1.0 + std::fabs(a[j])));
    }
    analyzer.Update(h);
    Push(h, signal[i]);
  }
}

TEST(DoubleLpcAnalyzer, PlainAndAvx2BuildsAgreeToTheBitOnALongRandomSignal) {
  ForEachBuild([](const LpcKernels& plain, const LpcKernels& avx2) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DoubleLpcAnalyzer a, b;
    SampleHistory h;
    h.pos = 16;
    h.fill = 16;
    for (int i = 0; i < 4000; ++i) {
      a.Update(h, plain);
      b.Update(h, avx2);
      ASSERT_EQ(0, std::memcmp(a.coefficients, b.coefficients, sizeof(a.coefficients))) << i;
      Push(h, u(rng));
    }
  });
}

}  // namespace

// --- The all-lags kernels ------------------------------------------------------

namespace {

template <typename T>
void ExpectLagSumsAreLaneSums(void (*lagSums)(const T*, int32_t, int32_t, int32_t, T*),
                              T (*laneSum)(const T*, const T*, int32_t)) {
  constexpr int kLead = 16;
  const struct {
    int32_t start, end, lags;
  } shapes[] = {{0, 128, 16}, {0, 320, 12}, {12, 308, 12}, {0, 32, 4}, {0, 64, 8}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<T> u(T(-1), T(1));
  const T specials[] = {T(-0.0), T(0.0), std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(),
                        std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::denorm_min(),
                        std::numeric_limits<T>::max()};
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<T> buffer(kLead + 320 + kLead);
    for (T& v : buffer) v = u(rng);
    // Some windows carry values whose sums round, overflow or stay signed
    // zeros: every product and addition must still come out the same.
    if (trial % 4 == 1)
      for (int k = 0; k < 6; ++k) buffer[kLead + rng() % 320] = specials[rng() % std::size(specials)];
    if (trial % 4 == 2) std::fill(buffer.begin(), buffer.end(), T(-0.0));
    if (trial % 4 == 3)
      for (T& v : buffer) v = v * T(1e6);
    const T* x = buffer.data() + kLead;
    for (const auto& shape : shapes) {
      T r[16];
      lagSums(x, shape.start, shape.end, shape.lags, r);
      for (int L = 0; L < shape.lags; ++L) {
        const int b = 4 * (L / 4);
        const T expected = laneSum(x + b + shape.start, x + b + shape.start - L, shape.end - b - shape.start);
        // A result that is not a number only has to be one: which operand's
        // payload an operation passes on is the compiler's choice anyway.
        if (std::isnan(expected)) {
          ASSERT_TRUE(std::isnan(r[L])) << "trial " << trial << " lag " << L;
          continue;
        }
        ASSERT_EQ(0, std::memcmp(&expected, &r[L], sizeof(T)))
            << "trial " << trial << " lag " << L << " of " << shape.start << ".." << shape.end;
      }
    }
  }
}

}  // namespace

// The sliding analysis' edge sums of each build against the sums of their
// definition, one product and one addition at a time, on windows with
// signed zeros, infinities, non-numbers, subnormals and overflowing values.
TEST(LpcKernels, EdgeSumsOfEveryBuildAreTheirDefinitionToTheBit) {
  std::vector<const LpcKernels*> builds = {&GenericLpcKernels()};
  if (const LpcKernels* avx2 = Avx2LpcKernels()) builds.push_back(avx2);
  const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<float> buffer(16 + 320 + 16, 0.0f);
    for (int k = 0; k < 320; ++k) buffer[16 + k] = u(rng);
    if (trial % 4 == 1)
      for (int k = 0; k < 8; ++k) buffer[16 + (k % 2 == 0 ? rng() % 24 : 296 + rng() % 24)] = specials[rng() % 7];
    if (trial % 4 == 2) std::fill(buffer.begin() + 16, buffer.begin() + 336, -0.0f);
    if (trial % 4 == 3)
      for (float& v : buffer) v = v * 1e19f;
    const float* w = buffer.data() + 16;
    float expected[12];
    for (int L = 0; L < 12; ++L) {
      const int b = 4 * (L / 4);
      float p[4] = {};
      for (const int n : {b, b + 4, b + 8, 308, 312, 316})
        for (int q = 0; q < 4; ++q) p[q] = p[q] + w[n + q] * w[n + q - L];
      expected[L] = ((p[0] + p[1]) + p[2]) + p[3];
    }
    for (const LpcKernels* build : builds) {
      float e[12];
      build->edgeSumsFloat(w, e);
      for (int L = 0; L < 12; ++L) {
        // A result that is not a number only has to be one (which operand's
        // payload passes on is the compiler's choice).
        if (std::isnan(expected[L])) {
          ASSERT_TRUE(std::isnan(e[L])) << "trial " << trial << " lag " << L;
          continue;
        }
        ASSERT_EQ(0, std::memcmp(&expected[L], &e[L], sizeof(float))) << "trial " << trial << " lag " << L;
      }
    }
  }
}

TEST(LpcKernels, EveryLagOfTheAllLagsSumsIsItsLaneSumToTheBit) {
  std::vector<const LpcKernels*> builds = {&GenericLpcKernels()};
  if (const LpcKernels* avx2 = Avx2LpcKernels()) builds.push_back(avx2);
  for (const LpcKernels* build : builds) {
    // The reference is the plain lane sum, one lag at a time.
    ExpectLagSumsAreLaneSums<float>(build->lagSumsFloat, GenericLpcKernels().laneSumFloat);
    ExpectLagSumsAreLaneSums<double>(build->lagSumsDouble, GenericLpcKernels().laneSumDouble);
  }
}
