// The stages of the composite modulator: band-limit responses, the filter
// stage (against a plain double-precision DFT), the peak limiter's
// invariants, the RDS shaping and carrier tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <complex>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "composite/BandLimitResponse.h"
#include "composite/BlockMix.h"
#include "composite/BlockTaper.h"
#include "composite/CarrierFill.h"
#include "composite/InputFilter.h"
#include "composite/Limiter.h"
#include "composite/LimiterReduction.h"
#include "composite/MPXModulator.h"
#include "composite/PilotRamp.h"
#include "composite/PlanarSlidingBuffer.h"
#include "composite/RdsCarrierTables.h"
#include "composite/RdsShaping.h"
#include "composite/RdsSpectrum.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/WindowTable.h"
#include "platform/Fft.h"
#include "platform/System.h"
#include "tests/composite/CompositeTestSupport.h"

namespace {

using composite_test::Dft;
using composite_test::Floats;
using composite_test::InverseDft;

class StageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::InitFftTable()); }
};

struct RegionCase {
  const char* label;
  uint32_t rate;
  int32_t low, high, slope;
  bool joinBandPass;  // the limiter's full band: 21.5 .. 54.5 kHz joined
  uint32_t passEnd, rollStart, rollEnd;
};

template <uint32_t N>
std::unique_ptr<BandLimitResponse<N>> MakeResponse(const RegionCase& c) {
  auto r = std::make_unique<BandLimitResponse<N>>();
  r->Configure(c.low, c.high, c.slope);
  r->Build(c.rate);
  if (c.joinBandPass) {
    auto bandPass = std::make_unique<BandLimitResponse<N>>();
    bandPass->Configure(21500, 54500, c.slope);
    bandPass->Build(c.rate);
    r->Join(*bandPass);
  }
  return r;
}

template <uint32_t N>
void CheckRegions(const RegionCase& c) {
  auto r = MakeResponse<N>(c);
  EXPECT_EQ(r->passEnd, c.passEnd) << c.label;
  EXPECT_EQ(r->rollStart, c.rollStart) << c.label;
  EXPECT_EQ(r->rollEnd, c.rollEnd) << c.label;
  // The promises the stages rely on.
  for (uint32_t i = r->passEnd + 1; i < r->rollStart; ++i) ASSERT_EQ(r->gains[i], 1.0f) << c.label << " " << i;
  for (uint32_t i = r->rollEnd + 2; i < N; ++i) ASSERT_EQ(r->gains[i], 0.0f) << c.label << " " << i;
  for (uint32_t i = r->rollEnd; i < std::min(N, r->rollEnd + 2); ++i) ASSERT_LT(r->gains[i], 1.9073486e-06f);
  for (uint32_t b = 0; b <= N / 2; ++b) ASSERT_EQ(r->gains[2 * b], r->gains[2 * b + 1]);
}

TEST_F(StageTest, BandLimitRegionsAtBothRates) {
  // Filter stage (500 Hz skirt at the output rate) and the limiter's masks
  // (150 Hz skirt at four times the rate), at 192 and 176.4 kHz.
  const RegionCase cases[] = {
      {"filter B 192k", 192000, 0, 16500, 500, false, 0, 176, 200},
      {"filter B 176.4k", 176400, 0, 16500, 500, false, 0, 192, 224},
      {"low band B 192k", 768000, 0, 16500, 150, false, 0, 176, 200},
      {"full band B 192k", 768000, 0, 16500, 150, true, 0, 176, 608},
      {"low band B 176.4k", 705600, 0, 16500, 150, false, 0, 192, 216},
      {"full band B 176.4k", 705600, 0, 16500, 150, true, 0, 192, 656},
  };
  CheckRegions<1024>(cases[0]);
  CheckRegions<1024>(cases[1]);
  for (int i = 2; i < 6; ++i) CheckRegions<4096>(cases[i]);
  const RegionCase large[] = {
      {"low band A 192k", 768000, 0, 16500, 150, false, 0, 1408, 1472},
      {"full band A 192k", 768000, 0, 16500, 150, true, 0, 1408, 4720},
      {"low band A 176.4k", 705600, 0, 16500, 150, false, 0, 1536, 1608},
      {"full band A 176.4k", 705600, 0, 16500, 150, true, 0, 1536, 5136},
  };
  for (const auto& c : large) CheckRegions<32768>(c);
  // The filter stage of instance A: the 1408 the rule gives (not 1410).
  auto a = MakeResponse<8192>({"filter A 192k", 192000, 0, 16500, 500, false, 0, 1408, 0});
  EXPECT_EQ(a->rollStart, 1408u);
  EXPECT_NEAR(a->gains[2 * 705], 0.8869f, 1e-4f);  // 0.953125^2.5
}

TEST_F(StageTest, BandLimitGainsFollowTheGeometricSkirts) {
  auto low = MakeResponse<4096>({"", 768000, 0, 16500, 150, false, 0, 0, 0});
  for (int b = 0; b <= 88; ++b) EXPECT_EQ(low->gains[2 * b], 1.0f) << b;
  for (int b = 89; b <= 98; ++b) EXPECT_FLOAT_EQ(low->gains[2 * b], std::pow(0.25f, b - 88)) << b;
  for (int b = 99; b <= 2048; ++b) ASSERT_EQ(low->gains[2 * b], 0.0f) << b;

  auto full = MakeResponse<4096>({"", 768000, 0, 16500, 150, true, 0, 0, 0});
  for (int b = 99; b <= 103; ++b) EXPECT_EQ(full->gains[2 * b], 0.0f) << b;
  EXPECT_NEAR(full->gains[2 * 104], 9.5367e-07f, 1e-11f);
  for (int b = 114; b <= 291; ++b) EXPECT_EQ(full->gains[2 * b], 1.0f) << b;
  for (int b = 292; b <= 301; ++b) EXPECT_FLOAT_EQ(full->gains[2 * b], std::pow(0.25f, b - 291)) << b;
  for (int b = 302; b <= 2048; ++b) ASSERT_EQ(full->gains[2 * b], 0.0f) << b;

  auto filter = MakeResponse<1024>({"", 192000, 0, 16500, 500, false, 0, 0, 0});
  EXPECT_NEAR(filter->gains[2 * 89], 0.30881616f, 1e-7f);
  EXPECT_NEAR(filter->gains[2 * 99], 2.44e-6f, 0.01e-6f);

  // A second build for the same rate changes nothing; another rate starts
  // from all ones again.
  const float before = filter->gains[2 * 95];
  filter->gains[2 * 95] = 42.0f;
  filter->Build(192000);
  EXPECT_EQ(filter->gains[2 * 95], 42.0f);
  filter->Build(176400);
  EXPECT_NE(filter->gains[2 * 95], 42.0f);
  EXPECT_EQ(filter->rollStart, 192u);
  (void)before;

  // An upper edge beyond half the rate: no skirt, only the top float cleared.
  auto wide = MakeResponse<1024>({"", 192000, 0, 120000, 500, false, 0, 0, 0});
  EXPECT_EQ(wide->rollEnd, 1024u);
  // A lower edge of at least two bins has a falling lower skirt; bin 0 gets
  // the same gain in both floats.
  auto bandPass = MakeResponse<1024>({"", 192000, 1000, 16500, 500, false, 0, 0, 0});
  EXPECT_EQ(bandPass->gains[2 * 5], 1.0f);
  EXPECT_NEAR(bandPass->gains[2 * 4], 0.30881616f, 1e-7f);
  EXPECT_EQ(bandPass->gains[0], bandPass->gains[1]);
  EXPECT_LT(bandPass->gains[0], 0.01f);
}

TEST_F(StageTest, ApplyEqualsMultiplyingByEveryGainAndClearingTheTop) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  auto full = MakeResponse<4096>({"", 768000, 0, 16500, 150, true, 0, 0, 0});
  Floats spectrum(4096 + 32);
  for (int i = 0; i < 4098; ++i) spectrum[i] = d(rng);
  std::vector<float> want(4098);
  for (int i = 0; i <= 4096; ++i) want[i] = static_cast<uint32_t>(i) >= full->rollEnd ? 0.0f : spectrum[i] * full->gains[i];
  want[4097] = spectrum[4097];
  full->Apply(spectrum.p);
  for (int i = 0; i < 4098; ++i) ASSERT_EQ(spectrum[i], want[i]) << i;
}

// The band-limit path against the DFT: multiply by the gains, clear from
// rollEnd, invert; one plane alone and two together (the pair's complex
// transforms, the second plane of another level).
template <int N>
void CheckBandLimitAgainstDft(uint32_t rate, uint32_t seed) {
  auto filter = std::make_unique<MPXInputFilter<N>>();
  filter->SetUp(nullptr, rate);
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.3f);
  Floats block(N + 32), left(N + 32), right(N + 32);
  const auto want = [&](const std::vector<double>& x) {
    auto bins = Dft(x);
    for (int k = 0; k <= N / 2; ++k) {
      const double g = static_cast<uint32_t>(2 * k) >= filter->response.rollEnd ? 0.0 : filter->response.gains[2 * k];
      bins[k] *= g;
    }
    return InverseDft(bins, N);
  };
  std::vector<double> x(N), l(N), r(N);
  for (int i = 0; i < N; ++i) {
    x[i] = block[i] = d(rng);
    l[i] = left[i] = d(rng);
    r[i] = right[i] = 3.0f * d(rng);
  }
  filter->Process(block.p, nullptr, 0.0f, 0.0f, 0.0f);
  filter->BandLimitPair(left.p, right.p);
  const auto worst = [&](const float* got, const std::vector<double>& expected) {
    double w = 0.0;
    for (int i = 0; i < N; ++i) w = std::max(w, std::fabs(got[i] - expected[i]));
    return w;
  };
  EXPECT_LT(worst(block.p, want(x)), 2e-5) << "N " << N << " rate " << rate;
  EXPECT_LT(worst(left.p, want(l)), 2e-5) << "N " << N << " rate " << rate;
  EXPECT_LT(worst(right.p, want(r)), 6e-5) << "N " << N << " rate " << rate;
}

TEST_F(StageTest, BandLimitPathMatchesTheDoublePrecisionReference) {
  CheckBandLimitAgainstDft<1024>(192000, 1);
  CheckBandLimitAgainstDft<1024>(176400, 2);
  CheckBandLimitAgainstDft<8192>(192000, 3);
}

// A plane of zeros is left as it is: it holds the values the transforms
// give of it (zeros); a plane with one sample that is not zero, however
// small, or one that is no number, is filtered to the reference's bits.
TEST_F(StageTest, BandLimitLeavesOnlyASilentPlaneAsItIs) {
  auto spared = std::make_unique<MPXInputFilter<1024>>();
  auto reference = std::make_unique<MPXInputFilter<1024>>();
  spared->SetUp(nullptr, 192000);
  reference->SetUp(nullptr, 192000);
  reference->skipSilentPlanes = false;
  Floats a(1024 + 32), b(1024 + 32);
  for (const float last : {0.0f, -0.0f, 1e-30f, NAN}) {
    std::fill(a.p, a.p + 1024, 0.0f);
    a[1023] = last;
    std::copy(a.p, a.p + 1024, b.p);
    spared->Process(a.p, nullptr, 0.0f, 0.0f, 0.0f);
    reference->Process(b.p, nullptr, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 1024; ++i) {
      if (last == 0.0f) {
        ASSERT_EQ(a[i], b[i]) << last << " " << i;
        ASSERT_EQ(a[i], 0.0f);
      } else {
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << last << " " << i;
      }
    }
  }
}

// Of a pair to band-limit, a plane of zeros is left as it is and the other
// takes the single plane's way, to its bits; so do both where the pair's
// way is switched off (the reference).
TEST_F(StageTest, BandLimitPairLeavesASilentPlaneAndTakesTheSingleWayForTheOther) {
  auto pair = std::make_unique<MPXInputFilter<1024>>();
  auto single = std::make_unique<MPXInputFilter<1024>>();
  pair->SetUp(nullptr, 192000);
  single->SetUp(nullptr, 192000);
  constexpr int n = 1024;
  Floats a(n + 32), b(n + 32), expectA(n + 32), expectB(n + 32);
  std::mt19937 rng(3);
  std::normal_distribution<float> d(0.0f, 0.3f);
  struct Case {
    bool aSilent, bSilent, pairOn;
  };
  for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{true, true, true},
                       Case{false, false, false}}) {
    for (int i = 0; i < n; ++i) {
      a[i] = expectA[i] = c.aSilent ? (i % 3 == 0 ? -0.0f : 0.0f) : d(rng);
      b[i] = expectB[i] = c.bSilent ? 0.0f : d(rng);
    }
    pair->pairPlanes = c.pairOn;
    pair->BandLimitPair(a.p, b.p);
    single->Process(expectA.p, nullptr, 0.0f, 0.0f, 0.0f);
    single->Process(expectB.p, nullptr, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(0, std::memcmp(a.p, expectA.p, n * sizeof(float))) << c.aSilent << c.bSilent << c.pairOn;
    ASSERT_EQ(0, std::memcmp(b.p, expectB.p, n * sizeof(float))) << c.aSilent << c.bSilent << c.pairOn;
  }
}

// The noise-reducing path written out in double precision from the DFT.
std::vector<double> NoiseReduceReference(const std::vector<double>& signal, const std::vector<double>& tol,
                                         const BandLimitResponse<1024>& response, double thresholdScale,
                                         double toleranceScale, double kneeSlope) {
  const int n = 1024, q = 256;
  auto s = Dft(signal);
  auto t = Dft(tol);
  std::vector<std::complex<double>> sq(s.begin(), s.begin() + q / 2 + 1), tq(t.begin(), t.begin() + q / 2 + 1);
  auto x0 = InverseDft(sq, q);
  auto y = InverseDft(tq, q);
  auto dec = Dft(x0);
  const int kA = 91, kB = 96;
  for (int j = 0; j < kB - kA; ++j) dec[kA + j] *= 1.0 - (j + 1) / static_cast<double>(kB - kA + 1);
  for (int k = kB; k <= q / 2; ++k) dec[k] = 0.0;
  auto x = InverseDft(dec, q);
  double low = 1.0, high = 1.0;
  for (int k = 2; k < 21; ++k) low += std::abs(dec[k]);
  for (int j = 0; j < 53; ++j) high += std::abs(dec[32 + j]) * (j + 1) / 53.0;
  double power = 0.0;
  for (double& v : y) {
    v = std::max(0.0, v);
    power += v * v;
  }
  const double c = std::min(1.0, std::max(0.0, 1.1 * high / low - 1.0) / 3.0);
  const double thr = thresholdScale * 12.0 * (1.0 + 0.25 * c) * std::sqrt(power / q);
  const double a2 = 1.0 + kneeSlope;
  const double a1 = thr * (2.0 - 1.0 / a2);
  std::vector<double> floors(q / 2 + 1);
  std::vector<std::complex<double>> g = dec;
  std::vector<double> projected(q);
  for (int pass = 0; pass < 5; ++pass) {
    const double th = thr / (1 << pass);
    for (int k = 0; k <= q / 2; ++k) {
      const double m = std::max(std::abs(g[k]), 1e-5);
      if (pass == 0) floors[k] = m * std::min(1.0, a2 * std::max(0.0, (m - a1) / m));
      g[k] *= std::min(1.0, std::max(floors[k], m - th) / m);
    }
    auto time = InverseDft(g, q);
    for (int i = 0; i < q; ++i) {
      const double e = 0.4 * toleranceScale * y[i];
      projected[i] = std::max(x[i] - e, std::min(x[i] + e, time[i]));
    }
    g = Dft(projected);
  }
  std::vector<std::complex<double>> out(n / 2 + 1, 0.0);
  for (int k = 0; k <= q / 2; ++k) {
    const double gain = static_cast<uint32_t>(2 * k) >= response.rollEnd ? 0.0 : response.gains[2 * k];
    out[k] = g[k] * gain;
  }
  return InverseDft(out, n);
}

TEST_F(StageTest, NoiseReducingPathMatchesTheDoublePrecisionReference) {
  auto filter = std::make_unique<MPXInputFilter<1024>>();
  filter->SetUp(nullptr, 192000);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (int trial = 0; trial < 3; ++trial) {
    Floats signal(1024 + 32), tolerance(1024 + 32);
    std::vector<double> s(1024), t(1024);
    for (int i = 0; i < 1024; ++i) {
      // A strong tone, weak noise, and a tolerance of the noise's size.
      s[i] = signal[i] = 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 7.0f * i / 1024.0f) + noise(rng);
      t[i] = tolerance[i] = 0.03f + noise(rng);
    }
    const auto want = NoiseReduceReference(s, t, filter->response, 0.9, 0.78, 0.38);
    filter->Process(signal.p, tolerance.p, 0.9f, 0.78f, 0.38f);
    double worst = 0.0;
    for (int i = 0; i < 1024; ++i) worst = std::max(worst, std::fabs(signal[i] - want[i]));
    EXPECT_LT(worst, 1e-4) << "trial " << trial;
    for (int i = 0; i < 256; ++i) ASSERT_GE(tolerance[i], 0.0f);  // decimated, never negative
  }
}

TEST_F(StageTest, NoiseReducingWithoutToleranceOnlyBandLimits) {
  // Tolerance zero: every projection returns the decimated input, so the
  // result is the input decimated, tapered at 17..18 kHz and brought back.
  auto filter = std::make_unique<MPXInputFilter<1024>>();
  filter->SetUp(nullptr, 192000);
  Floats signal(1024 + 32), tolerance(1024 + 32), silent(1024 + 32), silentTolerance(1024 + 32);
  for (int i = 0; i < 1024; ++i) {
    signal[i] = 0.3f * std::sin(2.0f * static_cast<float>(M_PI) * 20.0f * i / 1024.0f);
    silentTolerance[i] = 1.0f;
  }
  std::vector<float> input(signal.p, signal.p + 1024);
  filter->Process(signal.p, tolerance.p, 0.9f, 0.78f, 0.38f);
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(signal[i], input[i], 1e-5f) << i;  // 3.75 kHz passes
  filter->Process(silent.p, silentTolerance.p, 0.9f, 0.78f, 0.38f);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(silent[i], 0.0f) << i;  // silence stays silent
}

// Limiter fixture: instance B's limiter at 192 kHz.
struct LimiterFixture {
  LimiterFixture() : limiter(std::make_unique<MPXLimiter<1024>>()) { limiter->SetUp(nullptr, 192000); }
  std::unique_ptr<MPXLimiter<1024>> limiter;
};

// Pilot plus RDS-like content, tapered as the block process hands it over.
void CarrierPart(float* p, int n, float level) {
  for (int i = 0; i < n; ++i) {
    const double t = i / 192000.0;
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
    p[i] = static_cast<float>(w * (level * std::sin(2.0 * M_PI * 19000.0 * t) +
                                   0.03 * std::sin(2.0 * M_PI * 57000.0 * t) * std::cos(2.0 * M_PI * 1000.0 * t)));
  }
}

TEST_F(StageTest, LimiterLeavesABlockWithinTheLimitAlone) {
  LimiterFixture f;
  Floats block(1024 + 32), carriers(1024 + 32);
  CarrierPart(carriers.p, 1024, 0.09f);
  for (int i = 0; i < 1024; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / 1024);
    block[i] = carriers[i] + static_cast<float>(w * 0.3 * std::sin(2.0 * M_PI * 1000.0 * i / 192000.0));
  }
  std::vector<float> input(block.p, block.p + 1024);
  for (bool refine : {false, true}) {
    std::copy(input.begin(), input.end(), block.p);
    f.limiter->Process(block.p, carriers.p, 1.0f, 1.0f, refine, false);
    for (int i = 0; i < 1024; ++i) {
      ASSERT_NEAR(block[i], input[i], 2e-6f) << i;
      ASSERT_EQ(f.limiter->gainReduction[i], 0.0f);
    }
  }
}

// One limiter against a reference built otherwise (the way it spares work
// switched off), over band-limited random audio of three levels (the last
// beyond the limit) on pilot and RDS, at gains 1 and 0.5, with and without
// refinement and the low band. The gain reduction is the reference's to the
// bit, and so is the correction of a block that took the whole way; the
// block is too where `exact` says so for its level, and otherwise within
// float rounding (a block it corrected without its correction at 4x has
// the reference's correction of rounding size). exact(level, refine). A
// reference that goes to 4x otherwise (interpolatedAlike false) has the
// reduction and the correction within rounding too, but with refinement.
// *largest: the largest difference of the blocks held within rounding.
template <typename Setup, typename Exact>
void LimiterAgainstReference(Setup setUpReference, Exact exact, double* largest, bool interpolatedAlike = true) {
  LimiterFixture spared, reference;
  setUpReference(*reference.limiter);
  constexpr int n = 1024;
  Floats a(n + 32), b(n + 32), carriers(n + 32), audio(n + 32), spectrum(n + 32);
  std::mt19937 rng(11);
  std::normal_distribution<float> d(0.0f, 1.0f);
  *largest = 0.0;
  for (const float level : {0.28f, 0.7f, 3.0f}) {  // 3: beyond the limit
    for (int trial = 0; trial < 4; ++trial) {
      const bool refine = trial % 2 == 1;
      const bool lowBand = trial >= 2;
      const float gain = trial == 2 ? 0.5f : 1.0f;
      CarrierPart(carriers.p, n, 0.09f);
      for (int i = 0; i < n; ++i) audio[i] = d(rng);
      platform::FftForward(10, audio.p, spectrum.p);
      std::fill(spectrum.p + 2 * 80, spectrum.p + n + 2, 0.0f);  // audio below 15 kHz
      platform::FftInverse(10, spectrum.p, audio.p);
      float peak = 0.0f;
      for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(audio[i]));
      for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
        a[i] = b[i] = carriers[i] + static_cast<float>(w * audio[i] * (level / peak));
      }
      spared.limiter->Process(a.p, carriers.p, 1.0f, gain, refine, lowBand);
      reference.limiter->Process(b.p, carriers.p, 1.0f, gain, refine, lowBand);
      const bool alike = interpolatedAlike || refine;
      for (int i = 0; i < n; ++i) {
        if (exact(level, refine)) {
          ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << level << " " << trial << " " << i;
        } else {
          ASSERT_NEAR(a[i], b[i], 2e-6f) << level << " " << trial << " " << i;
          *largest = std::max<double>(*largest, std::fabs(a[i] - b[i]));
        }
        if (alike) {
          ASSERT_EQ(spared.limiter->gainReduction[i], reference.limiter->gainReduction[i]) << i;
        } else {
          // A share of the audio part, divided by it: its rounding grows
          // where that is small, and so moves the block no more.
          ASSERT_NEAR(spared.limiter->gainReduction[i], reference.limiter->gainReduction[i], 1e-4f) << i;
        }
      }
      const float* correction = spared.limiter->Correction();
      const float* expected = reference.limiter->Correction();
      const bool wholeWay = std::any_of(correction, correction + 4 * n, [](float v) { return v != 0.0f; });
      for (int i = 0; i < 4 * n; ++i) {
        if (!alike && wholeWay) {
          ASSERT_NEAR(correction[i], expected[i], 2e-6f) << level << " " << trial << " " << i;
        } else if (wholeWay || exact(level, refine)) {
          ASSERT_EQ(correction[i], expected[i]) << level << " " << trial << " " << i;
        } else {
          ASSERT_NEAR(expected[i], 0.0f, 1e-6f) << level << " " << trial << " " << i;
        }
      }
    }
  }
}

// A block within the limit everywhere is given back without the transforms;
// held against the limiter that takes them for every block: within float
// rounding for blocks within the limit, the same bits for a block beyond it.
TEST_F(StageTest, LimiterTakesAClearBlockShortWithinRoundingOfTheTransforms) {
  double largest = 0.0;
  LimiterAgainstReference([](MPXLimiter<1024>& l) { l.takeClearBlocksShort = false; },
                          [](float level, bool) { return level > 1.0f; }, &largest);
  std::printf("largest difference of a clear block taken short: %.3g\n", largest);
}

// A block beyond the limit only at its ends, where the limit's envelope is
// all but zero and the block's taper is not yet (tones on pilot and RDS,
// tapered), has only that corrected, at the output rate: within float
// rounding of the whole way, no reduction in either. The whole way stays
// for a block beyond the limit inside, with refinement, and for a value
// that is no number at an end: the same bits as the reference.
// Tones on pilot and RDS carriers, tapered as the block process tapers its
// planes and carriers: at levels up to about 0.5 beyond the limit only at
// the block's ends, where the limit's envelope falls to zero faster.
struct TaperedTones {
  static constexpr int n = 1024;
  TaperedTones() : window(std::make_unique<WindowTable<n, 512>>()), carriers(n + 32) {
    window->Init();
    for (int i = 0; i < n; ++i) {
      const double t = i / 192000.0;
      carriers[i] = static_cast<float>(window->analysis[i] * (0.09 * std::sin(2.0 * M_PI * 19000.0 * t + 0.3) +
                                                              0.03 * std::sin(2.0 * M_PI * 57000.0 * t + 0.9)));
    }
  }
  // Two blocks alike: the carriers and the tones at level.
  void Fill(float level, Floats& a, Floats& b) const {
    for (int i = 0; i < n; ++i) {
      const double w = window->analysis[i];
      const double t = i / 192000.0;
      a[i] = b[i] = carriers.p[i] + static_cast<float>(w * level * (0.6 * std::sin(2.0 * M_PI * 1000.0 * t + 0.7) +
                                                                  0.4 * std::sin(2.0 * M_PI * 5100.0 * t + 1.9)));
    }
  }
  std::unique_ptr<WindowTable<n, 512>> window;
  Floats carriers;
};

bool AnyCorrection(const MPXLimiter<1024>& l) {
  return std::any_of(l.Correction(), l.Correction() + 4 * 1024, [](float v) { return v != 0.0f; });
}

TEST_F(StageTest, LimiterCorrectsABlockBeyondTheLimitOnlyAtItsEndsShort) {
  LimiterFixture spared, reference;
  reference.limiter->correctEdgesShort = false;
  constexpr int n = TaperedTones::n;
  Floats a(n + 32), b(n + 32);
  const TaperedTones tones;
  const Floats& carriers = tones.carriers;
  const auto fill = [&](float level) { tones.Fill(level, a, b); };
  double largest = 0.0;
  for (const float level : {0.15f, 0.4f}) {
    for (const float gain : {1.0f, 0.5f}) {
      for (const bool lowBand : {false, true}) {
        fill(level);
        spared.limiter->Process(a.p, carriers.p, 1.0f, gain, false, lowBand);
        reference.limiter->Process(b.p, carriers.p, 1.0f, gain, false, lowBand);
        ASSERT_TRUE(AnyCorrection(*reference.limiter)) << level;  // the ends were beyond the limit
        ASSERT_FALSE(AnyCorrection(*spared.limiter)) << level;    // and only they, corrected short
        for (int i = 0; i < n; ++i) {
          ASSERT_NEAR(a[i], b[i], 1e-7f) << level << " " << gain << " " << lowBand << " " << i;
          largest = std::max<double>(largest, std::fabs(a[i] - b[i]));
          ASSERT_EQ(spared.limiter->gainReduction[i], 0.0f);
          ASSERT_EQ(reference.limiter->gainReduction[i], 0.0f);
        }
      }
    }
  }
  std::printf("largest difference of a block corrected at its ends only: %.3g\n", largest);
  struct WholeWay {
    float level;
    bool refine;
    bool noNumberAtTheEnd;
  };
  for (const WholeWay c : {WholeWay{3.0f, false, false}, WholeWay{0.8f, true, false}, WholeWay{0.8f, false, true}}) {
    fill(c.level);
    if (c.noNumberAtTheEnd) a[0] = b[0] = std::numeric_limits<float>::quiet_NaN();
    spared.limiter->Process(a.p, carriers.p, 1.0f, 1.0f, c.refine, false);
    reference.limiter->Process(b.p, carriers.p, 1.0f, 1.0f, c.refine, false);
    ASSERT_EQ(std::memcmp(a.p, b.p, n * sizeof(float)), 0) << c.level << " " << c.refine;
    ASSERT_EQ(std::memcmp(spared.limiter->Correction(), reference.limiter->Correction(), 4 * n * sizeof(float)), 0);
    ASSERT_TRUE(AnyCorrection(*spared.limiter));
  }
}

// The edge correction made at the output rate from the band-limit's impulse
// response: an excess held at the block's sixteen end sub-samples (random
// values of unit size), band-limited by each mask, at every output sample,
// against the definition summed in double precision from the mask's gains
// (h(t) = (G0 + 2 sum G_b cos(2 pi b t / K)) / K over the bins the short
// block carries, circular). In the block process the held excess is of
// rounding size (the block's taper leaves next to nothing at its ends), so
// the block itself could not tell a wrong sum from a right one.
TEST_F(StageTest, LimiterEdgeCorrectionInTimeIsTheBandLimitedExcess) {
  LimiterFixture f;
  ASSERT_TRUE(f.limiter->EdgesInTimeReady());
  constexpr int n = 1024, k = 4 * n;
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 1.0f);
  Floats out(n + 32);
  for (const bool lowBand : {false, true}) {
    float head[8], tail[8];
    for (int j = 0; j < 8; ++j) {
      head[j] = d(rng);
      tail[j] = j == 3 ? 0.0f : d(rng);  // a sub-sample with nothing held
    }
    f.limiter->EdgeCorrection(head, tail, lowBand, out.p);
    const BandLimitResponse<k>& mask = lowBand ? f.limiter->lowBandMask : f.limiter->fullBandMask;
    const int bins = static_cast<int>(std::min<uint32_t>(mask.rollEnd, n + 2) + 1) / 2;
    const auto h = [&](int t) {
      double sum = mask.gains[0];
      for (int b = 1; b < bins; ++b) sum += 2.0 * mask.gains[2 * b] * std::cos(2.0 * M_PI * b * ((t % k + k) % k) / k);
      return sum / k;
    };
    double largest = 0.0;
    for (int m = 0; m < n; ++m) {
      double expected = 0.0;
      for (int j = 0; j < 8; ++j) expected += head[j] * h(4 * m - j) + tail[j] * h(4 * m - (k - 8 + j));
      ASSERT_NEAR(out[m], expected, 2e-6) << lowBand << " " << m;
      largest = std::max(largest, std::fabs(expected));
    }
    EXPECT_GT(largest, 0.01) << lowBand;
  }
}

// The short ways clear the correction and the reduction only after a block
// that took the whole way, and the edge correction sums only the bins its
// mask keeps: over a run of blocks within the limit, beyond it at the ends
// only and beyond it inside, in either band and in every order, the blocks,
// the reductions and the corrections are the reference's to the bit (the
// reference clears both and sums every bin on each such block).
TEST_F(StageTest, LimiterSparesTheShortWaysWorkToTheBit) {
  LimiterFixture spared, reference;
  reference.limiter->spareShortWork = false;
  constexpr int n = TaperedTones::n;
  Floats a(n + 32), b(n + 32), silence(n + 32);
  std::fill(silence.p, silence.p + n + 32, 0.0f);
  const TaperedTones tones;
  struct Step {
    float level;  // 0: within the limit (zeros), 3: beyond it inside
    bool lowBand;
    bool wholeWay;
  };
  const Step steps[] = {{0.15f, false, false}, {0.4f, true, false}, {3.0f, false, true}, {0.0f, false, false},
                        {0.0f, true, false},   {3.0f, true, true},  {0.15f, true, false}, {0.4f, false, false},
                        {3.0f, false, true},   {3.0f, false, true}, {0.15f, false, false}};
  int step = 0;
  for (const Step& s : steps) {
    if (s.level == 0.0f) {
      std::fill(a.p, a.p + n, 0.0f);
      std::fill(b.p, b.p + n, 0.0f);
    } else {
      tones.Fill(s.level, a, b);
    }
    const float* carriers = s.level == 0.0f ? silence.p : tones.carriers.p;
    spared.limiter->Process(a.p, carriers, 1.0f, 1.0f, false, s.lowBand);
    reference.limiter->Process(b.p, carriers, 1.0f, 1.0f, false, s.lowBand);
    ASSERT_EQ(AnyCorrection(*reference.limiter), s.wholeWay) << step;
    ASSERT_EQ(std::memcmp(a.p, b.p, n * sizeof(float)), 0) << step;
    ASSERT_EQ(std::memcmp(spared.limiter->gainReduction, reference.limiter->gainReduction, n * sizeof(float)), 0)
        << step;
    ASSERT_EQ(std::memcmp(spared.limiter->Correction(), reference.limiter->Correction(), 4 * n * sizeof(float)), 0)
        << step;
    ++step;
  }
}

// The corrected block comes back to the output rate from its spectrum, not
// from a transform of it at 4x: within float rounding of that (blocks
// within the limit have their edges corrected too, where the limit tapers).
TEST_F(StageTest, LimiterReturnsFromTheSpectraWithinRoundingOfTheTransform) {
  double largest = 0.0;
  LimiterAgainstReference([](MPXLimiter<1024>& l) { l.returnFromSpectra = false; },
                          [](float, bool) { return false; }, &largest);
  std::printf("largest difference of a block brought back from its spectrum: %.3g\n", largest);
  EXPECT_GT(largest, 0.0);  // the two ways were both taken
}

// Without refinement the block goes to 4x phase by phase, three short
// inverses in place of the long one: within float rounding of that, the
// reduction and the correction of a block beyond the limit included; with
// refinement the long inverse as before, the same bits.
TEST_F(StageTest, LimiterInterpolatesPhaseByPhaseWithinRoundingOfTheLongInverse) {
  double largest = 0.0;
  LimiterAgainstReference([](MPXLimiter<1024>& l) { l.interpolateByPhases = false; },
                          [](float, bool refine) { return refine; }, &largest, false);
  std::printf("largest difference of a block interpolated phase by phase: %.3g\n", largest);
  EXPECT_GT(largest, 0.0);
}

// The reduction step four output samples at a time against the plain loop:
// the same bits for the corrected block and the reduction, over values
// within, at and beyond the limit, zeros of both signs, the smallest
// numbers, infinities and values that are no number.
TEST_F(StageTest, LimiterReductionInLanesGivesThePlainBits) {
  constexpr int n = 1024;
  Floats mpxPlain(4 * n), mpxLanes(4 * n), correction(4 * n), pilotRds(4 * n), envelope(4 * n);
  Floats plain(n), lanes(n);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  const float special[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 0.9f, -0.9f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 4 * n; ++k) {
      const auto pick = [&] { return rng() % 13 == 0 ? special[rng() % std::size(special)] : u(rng); };
      mpxPlain[k] = mpxLanes[k] = pick();
      correction[k] = round == 0 ? 0.0f : 0.1f * pick();
      pilotRds[k] = 0.1f * pick();
      envelope[k] = std::fabs(u(rng));
    }
    limiter_detail::ReducePlain(mpxPlain.p, correction.p, pilotRds.p, envelope.p, 0.9f, plain.p, n);
    limiter_detail::Reduce(mpxLanes.p, correction.p, pilotRds.p, envelope.p, 0.9f, lanes.p, n);
    ASSERT_EQ(std::memcmp(mpxPlain.p, mpxLanes.p, sizeof(float) * 4 * n), 0) << round;
    for (int i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&plain[i], &lanes[i], sizeof(float)), 0) << round << " " << i;
  }
}

TEST_F(StageTest, LimiterHoldsPeaksAndNeverTouchesPilotAndRds) {
  LimiterFixture f;
  std::mt19937 rng(9);
  std::normal_distribution<float> d(0.0f, 1.0f);
  constexpr int n = 1024;
  Floats block(n + 32), carriers(n + 32), audio(n + 32);
  for (int trial = 0; trial < 6; ++trial) {
    const bool peaky = trial % 2 == 1;
    CarrierPart(carriers.p, n, 0.09f);
    // Band-limited audio well above the limit, plus single spikes.
    for (int i = 0; i < n; ++i) audio[i] = d(rng);
    platform::FftForward(10, audio.p, block.p);
    std::fill(block.p + 2 * 80, block.p + n + 2, 0.0f);
    platform::FftInverse(10, block.p, audio.p);
    for (int i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
      audio[i] = static_cast<float>(w * audio[i] * (peaky ? 0.5 : 2.0));
      if (peaky && i % 97 == 40) audio[i] += static_cast<float>(3.0 * w);
      block[i] = audio[i] + carriers[i];
    }
    const bool refine = trial >= 2;
    const bool lowBand = trial >= 4;
    f.limiter->Process(block.p, carriers.p, 0.9f, 1.0f, refine, lowBand);
    for (int i = 0; i < n; ++i) {
      const float g = f.limiter->gainReduction[i];
      ASSERT_GE(g, 0.0f);
      ASSERT_LE(g, 1.0f);
      // What is left of the audio part is the corrected audio scaled down by
      // (1 - g); where g is 1 only pilot and RDS remain.
      if (g == 1.0f) {
        ASSERT_EQ(block[i], carriers[i]);
      }
    }
    // The peaks sit at the limit (up to the small overshoot the reduction
    // cannot see between its four sub-samples).
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(block[i]));
    EXPECT_LT(peak, 0.9f * 1.05f) << "trial " << trial;
    EXPECT_GT(peak, 0.5f) << "trial " << trial;

  }
}

TEST_F(StageTest, LimiterPassesPilotAndRdsAboveTheLimitUnreduced) {
  LimiterFixture f;
  constexpr int n = 1024;
  Floats block(n + 32), carriers(n + 32);
  for (bool refine : {false, true}) {
    for (bool lowBand : {false, true}) {
      CarrierPart(carriers.p, n, 0.6f);  // far above a limit of 0.2
      for (float gain : {1.0f, 0.5f}) {
        std::copy(carriers.p, carriers.p + n, block.p);
        f.limiter->Process(block.p, carriers.p, 0.2f, gain, refine, lowBand);
        // With no audio part, the excess is all taken from what the
        // correction left of it: pilot and RDS remain as given, never
        // scaled by gain, wherever the reduction is complete.
        int complete = 0;
        for (int i = 0; i < n; ++i) {
          const float g = f.limiter->gainReduction[i];
          if (i >= 128 && i < n - 128) {
            ASSERT_GT(g, 0.9f) << i;
          }
          if (g == 1.0f) {
            ++complete;
            ASSERT_EQ(block[i], carriers[i]) << i;
          }
          ASSERT_LE(std::fabs(block[i] - carriers[i]), (1.0f - g) * 1.0f + 1e-5f) << i;
        }
        EXPECT_GT(complete, n / 4);
      }
    }
  }
}

TEST_F(StageTest, LimiterCorrectionStaysOutOfThePilotBand) {
  LimiterFixture f;
  constexpr int n = 1024;
  Floats block(n + 32), carriers(n + 32), spectrum(4 * n + 32), correction(4 * n + 32);
  for (bool lowBand : {false, true}) {
    std::mt19937 rng(4);
    std::normal_distribution<float> d(0.0f, 1.0f);
    for (int i = 0; i < n; ++i) block[i] = d(rng);
    platform::FftForward(10, block.p, spectrum.p);
    std::fill(spectrum.p + 2 * 80, spectrum.p + n + 2, 0.0f);  // audio below 15 kHz
    platform::FftInverse(10, spectrum.p, block.p);
    CarrierPart(carriers.p, n, 0.09f);
    for (int i = 0; i < n; ++i) block[i] += carriers[i];
    f.limiter->Process(block.p, carriers.p, 0.5f, 1.0f, false, lowBand);
    std::copy(f.limiter->Correction(), f.limiter->Correction() + 4 * n, correction.p);
    platform::FftForward(12, correction.p, spectrum.p);
    double total = 0.0;
    for (int b = 0; b <= 2 * n; ++b) total = std::max<double>(total, std::hypot(spectrum[2 * b], spectrum[2 * b + 1]));
    ASSERT_GT(total, 1.0);  // there was something to correct
    // Nothing in bins 99 .. 103 (18.56 .. 19.31 kHz) nor from bin 302 up
    // (above 54.5 kHz plus the skirt); with the low band nothing from 99 up.
    for (int b = 99; b <= 2 * n; ++b) {
      if (!lowBand && b > 103 && b < 302) continue;
      ASSERT_LT(std::hypot(spectrum[2 * b], spectrum[2 * b + 1]), 1e-5 * total) << b;
    }
  }
}

// The RDS train's lowest bins summed directly: zeros for a silent block, the
// transform's values within float rounding for a train of the short blocks;
// a block with too many samples that are not zero (noise; a train of the
// long blocks, two hundred bins) is left to the transform, nothing written.
template <int N>
void CheckRdsSpectrum(int floats, bool trainSummed) {
  auto direct = std::make_unique<RdsSpectrum<N>>();
  direct->SetUp();
  Floats block(2 * N + 32), expected(2 * N + 32), got(2 * N + 32);
  std::fill(block.p, block.p + 2 * N, 0.0f);
  ASSERT_TRUE(direct->Forward(block.p, floats, got.p));
  for (int i = 0; i < floats; ++i) ASSERT_EQ(got[i], 0.0f) << i;
  // Biphase impulse pairs of the generator's kind: two samples each, every
  // half bit (192000 / 2375 samples), alternating in sign, at 0.3 a side.
  for (double at = 3.3, sign = 1.0; at + 1.0 < N; at += 192000.0 / 2375.0, sign = -sign) {
    const int j = static_cast<int>(at);
    const float f = static_cast<float>(at - j);
    block[j] = static_cast<float>(sign * 0.3 * (1.0 - f));
    block[j + 1] = static_cast<float>(sign * 0.3 * f);
  }
  got[0] = 7.0f;
  ASSERT_EQ(direct->Forward(block.p, floats, got.p), trainSummed);
  if (trainSummed) {
    platform::FftForward(platform::FftOrderOf(2 * N), block.p, expected.p);
    float peak = 0.0f;
    for (int i = 0; i < floats; ++i) peak = std::max(peak, std::fabs(expected[i]));
    for (int i = 0; i < floats; ++i) ASSERT_NEAR(got[i], expected[i], 1e-6f * peak) << N << " " << i;
  } else {
    EXPECT_EQ(got[0], 7.0f);
  }
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 0.1f);
  for (int i = 0; i < N; ++i) block[i] = d(rng);
  got[0] = 7.0f;
  EXPECT_FALSE(direct->Forward(block.p, floats, got.p));
  EXPECT_EQ(got[0], 7.0f);
}

TEST_F(StageTest, RdsSpectrumSummedDirectlyIsTheTransformsWithinRounding) {
  CheckRdsSpectrum<1024>(56, true);
  CheckRdsSpectrum<8192>(408, false);
}

// The RDS train shaped in the time domain by the response's impulse
// response is the shaping by the transforms (forward, the response, the
// inverse) within float rounding, a train at its edges of the block and
// one of a single impulse at each end included; a silent block is zeros,
// and a block of more samples that are not zero than pays (noise) is left
// to the transforms, nothing written.
TEST_F(StageTest, RdsShapedInTheTimeDomainIsTheTransformsWithinRounding) {
  constexpr int n = 1024;
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  ASSERT_TRUE(m);
  Floats block(2 * n + 32), spectrum(2 * n + 32), expected(2 * n + 32), got(2 * n + 32);
  const auto transforms = [&] {
    platform::FftForward(11, block.p, spectrum.p);
    for (int i = 0; i < m->rdsResponseLength; ++i) spectrum[i] = (spectrum[i] * m->rdsResponse[i]) * m->kRdsScale;
    std::fill(spectrum.p + m->rdsResponseLength, spectrum.p + 2 * n + 2, 0.0f);
    platform::FftInverseOverwriting(11, spectrum.p, expected.p);
  };
  std::fill(block.p, block.p + 2 * n + 32, 0.0f);
  std::fill(got.p, got.p + n, 7.0f);
  ASSERT_TRUE(m->rdsShaping.Shape(block.p, got.p));
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], 0.0f) << i;
  double largest = 0.0;
  for (const double first : {3.3, 0.0}) {
    std::fill(block.p, block.p + 2 * n, 0.0f);
    for (double at = first, sign = 1.0; at + 1.0 < n; at += 192000.0 / 2375.0, sign = -sign) {
      const int j = static_cast<int>(at);
      block[j] = static_cast<float>(sign * 0.3 * (1.0 - (at - j)));
      block[j + 1] = static_cast<float>(sign * 0.3 * (at - j));
    }
    block[n - 1] = -0.2f;
    transforms();
    ASSERT_TRUE(m->rdsShaping.Shape(block.p, got.p)) << first;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(expected[i]));
    ASSERT_GT(peak, 1e-3f);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(got[i], expected[i], 1e-6f * peak) << first << " " << i;
      largest = std::max<double>(largest, std::fabs(got[i] - expected[i]) / peak);
    }
  }
  std::printf("largest difference of the RDS shaped in the time domain: %.3g of its peak\n", largest);
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 0.1f);
  for (int i = 0; i < n; ++i) block[i] = d(rng);
  got[0] = 7.0f;
  EXPECT_FALSE(m->rdsShaping.Shape(block.p, got.p));
  EXPECT_EQ(got[0], 7.0f);
}

// The search for the samples of a block that are not zero, four at a time,
// finds what the plain one finds, in order: one at each place of a group of
// four, groups full and empty, zeros of both signs, a value that is no
// number, the smallest, and one sample more than the shaping takes.
TEST_F(StageTest, RdsNonzeroSamplesFoundInLanesAreThePlainOnes) {
  using Shaping = RdsShaping<1024>;
  constexpr int n = 1024;
  std::vector<float> block(n, 0.0f);
  block[0] = 1.0f;
  block[5] = -0.0f;
  block[6] = 0.25f;
  block[11] = std::numeric_limits<float>::quiet_NaN();
  block[12] = block[13] = block[14] = block[15] = -2.0f;
  block[40] = std::numeric_limits<float>::denorm_min();
  block[n - 1] = 3.0f;
  for (const int extra : {0, Shaping::kMost - 9, Shaping::kMost - 8}) {  // 9 + extra found
    std::vector<float> b = block;
    for (int e = 0; e < extra; ++e) b[100 + 7 * e] = 0.5f;
    int32_t plain[Shaping::kMost] = {}, lanes[Shaping::kMost] = {};
    const int count = Shaping::FindNonzeroPlain(b.data(), plain);
    ASSERT_EQ(count, Shaping::FindNonzero(b.data(), lanes)) << extra;
    ASSERT_EQ(count, extra == Shaping::kMost - 8 ? -1 : 9 + extra);
    for (int m = 0; m < count; ++m) ASSERT_EQ(plain[m], lanes[m]) << extra << " " << m;
  }
}

TEST_F(StageTest, RdsShapingFollowsTheStandardsCosineResponse) {
  TravoxInstanceConfig config(192000, 2040);
  auto a = MPXModulatorA::Create(&config);
  auto b = MPXModulatorB::Create(&config);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rdsResponseLength, 408);
  EXPECT_EQ(b->rdsResponseLength, 56);
  EXPECT_FLOAT_EQ(a->rdsResponse[0], 0.70710677f);
  EXPECT_FLOAT_EQ(a->rdsResponse[1], 0.70710677f);
  EXPECT_NEAR(a->rdsResponse[404], 0.00366f, 0.00002f);  // cos(pi 2367.2 / 4750) / sqrt 2
  for (int i = 406; i < 16386; ++i) ASSERT_EQ(a->rdsResponse[i], 0.0f) << i;
  // IEC 62106: H(f) = cos(pi f / 4750) for f up to 2375 Hz.
  for (int k = 0; 2 * k < 406; ++k) {
    const double f = k * 192000.0 / 16384.0;
    ASSERT_NEAR(a->rdsResponse[2 * k], std::cos(M_PI * f / 4750.0) / std::sqrt(2.0), 1e-6) << k;
  }
  for (int k = 0; 2 * k < 52; ++k) {
    const double f = k * 192000.0 / 2048.0;
    ASSERT_NEAR(b->rdsResponse[2 * k], std::cos(M_PI * f / 4750.0) / std::sqrt(2.0), 1e-6) << k;
  }
  TravoxInstanceConfig slower(176400, 1911);
  auto a176 = MPXModulatorA::Create(&slower);
  EXPECT_EQ(a176->rdsResponseLength, 448);
}

TEST_F(StageTest, CarrierTableHoldsOnePilotCycleWithGuardRows) {
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  const float* r0 = m->carrierTable[0];
  EXPECT_EQ(r0[0], 0.0f);
  EXPECT_EQ(r0[1], 0.0f);
  EXPECT_EQ(r0[2], 0.0f);
  EXPECT_FLOAT_EQ(r0[3], 1.0f);
  const float* quarter = m->carrierTable[1024];
  EXPECT_NEAR(quarter[0], 1.0f, 1e-6f);
  EXPECT_NEAR(quarter[1], 0.0f, 1e-6f);
  EXPECT_NEAR(quarter[2], -1.0f, 1e-6f);
  EXPECT_NEAR(quarter[3], -1.0f, 1e-6f);
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(m->carrierTable[4096][c], m->carrierTable[0][c], 1e-6f);
    EXPECT_NEAR(m->carrierTable[4097][c], m->carrierTable[1][c], 1e-6f);
  }
  EXPECT_NEAR(m->carrierCos57[1024], 0.0f, 1e-6f);
  EXPECT_EQ(m->carrierCos57[0], 1.0f);
}

// The carriers mixed a row of four at a time are the plain loop's to the
// bit: frames of every length around the vector's four, phases at the ends
// of the cycle and of a step as well as a ramp, either RDS carrier.
TEST_F(StageTest, CarriersInLanesGiveThePlainBits) {
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  ASSERT_TRUE(m);
  constexpr uint32_t n = 2051;
  std::vector<float> phase(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double v = 0.71 + i * 19000.3 / 192000.0;
    phase[i] = static_cast<float>(v - std::floor(v));
  }
  const float edges[] = {0.0f, std::nextafter(1.0f, 0.0f), 0.5f, 1.0f / 4096.0f, std::nextafter(1.0f / 4096.0f, 0.0f),
                         0.25f};
  std::copy(std::begin(edges), std::end(edges), phase.begin() + 9);
  for (const bool quadrature : {false, true}) {
    for (const uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 2040u, n}) {
      std::vector<float> plain(4 * n + 4, -3.0f), lanes(4 * n + 4, -3.0f);
      float* const p[4] = {&plain[0], &plain[n + 1], &plain[2 * n + 2], &plain[3 * n + 3]};
      float* const l[4] = {&lanes[0], &lanes[n + 1], &lanes[2 * n + 2], &lanes[3 * n + 3]};
      carrier_detail::FillCarriersPlain(phase.data(), count, m->carrierTable, m->carrierCos57, quadrature, p);
      carrier_detail::FillCarriers(phase.data(), count, m->carrierTable, m->carrierCos57, quadrature, l);
      ASSERT_EQ(0, std::memcmp(plain.data(), lanes.data(), plain.size() * sizeof(float))) << quadrature << " " << count;
    }
  }
}

// The carriers made straight in their rings are the plain loop's, each at
// its own ring's next places, whether a ring's end falls within the frame
// (at another sample in each ring), right after it or nowhere; nothing
// else in a ring is touched. A ring without room for the frame leaves
// every ring as it was.
TEST_F(StageTest, CarriersInTheirRingsGiveThePlainBitsAtTheirPlaces) {
  TravoxInstanceConfig config(192000, 2040);
  auto m = MPXModulatorB::Create(&config);
  ASSERT_TRUE(m);
  using Ring = SlidingSampleBuffer<64>;
  constexpr uint32_t count = 40;
  std::vector<float> phase(count);
  for (uint32_t i = 0; i < count; ++i) {
    const double v = 0.93 + i * 19000.3 / 192000.0;
    phase[i] = static_cast<float>(v - std::floor(v));
  }
  struct Case {
    uint64_t start[4];
    uint32_t unread[4];
    bool fits;
  };
  const Case cases[] = {{{0, 30, 50, 63}, {0, 0, 0, 0}, true},
                        {{88, 88, 88, 88}, {0, 5, 10, 24}, true},  // every frame ends at a ring's end
                        {{7, 30, 50, 63}, {0, 0, 25, 0}, false}};
  for (const bool quadrature : {false, true}) {
    for (const Case& c : cases) {
      std::vector<float> plain(4 * count);
      float* const p[4] = {&plain[0], &plain[count], &plain[2 * count], &plain[3 * count]};
      carrier_detail::FillCarriersPlain(phase.data(), count, m->carrierTable, m->carrierCos57, quadrature, p);
      std::vector<std::unique_ptr<Ring>> rings;
      Ring* r[4];
      for (int k = 0; k < 4; ++k) {
        rings.push_back(std::make_unique<Ring>("carrier", &config));
        r[k] = rings.back().get();
        std::fill(std::begin(r[k]->samples), std::end(r[k]->samples), -3.0f);
        r[k]->writeCount = c.start[k];
        r[k]->readCount = c.start[k] - c.unread[k];
      }
      EXPECT_EQ(c.fits,
                carrier_detail::FillCarrierRings(phase.data(), count, m->carrierTable, m->carrierCos57, quadrature, r));
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c.start[k] + (c.fits ? count : 0), r[k]->writeCount.load()) << k;
        for (uint32_t j = 0; j < 64; ++j) {
          const uint32_t i = (j + 64 - static_cast<uint32_t>(c.start[k] % 64)) % 64;
          const float expected = c.fits && i < count ? p[k][i] : -3.0f;
          ASSERT_EQ(0, std::memcmp(&expected, &r[k]->samples[j], sizeof(float)))
              << quadrature << " ring " << k << " start " << c.start[k] << " place " << j;
        }
      }
    }
  }
}

// The block's mix four samples at a time is the plain loop's to the bit,
// the RDS input apart or in the very array the pilot-and-RDS part goes to
// (as the block process hands it over where it shaped the RDS by the
// transforms), values that are no number or infinite included.
TEST_F(StageTest, BlockMixInLanesGivesThePlainBits) {
  constexpr int n = 64;
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 1.0f);
  for (const bool rdsInPlace : {false, true}) {
    std::vector<float> in(9 * n);
    for (float& v : in) v = d(rng);
    in[7] = std::numeric_limits<float>::quiet_NaN();
    in[n + 12] = std::numeric_limits<float>::infinity();
    in[5 * n + 20] = -0.0f;
    std::vector<float> rdsPlain(in.begin() + 5 * n, in.begin() + 6 * n), rdsLanes = rdsPlain;
    std::vector<float> plain(n), lanes(n);
    mix_detail::MixInputs mix = {&in[0],     &in[n],     &in[2 * n], &in[3 * n], &in[4 * n],
                                 &in[5 * n], &in[6 * n], &in[7 * n], &in[8 * n]};
    std::vector<float> pilotPlain(n), pilotLanes(n);
    if (rdsInPlace) mix.rds = rdsPlain.data();
    mix_detail::MixPlain(mix, rdsInPlace ? rdsPlain.data() : pilotPlain.data(), plain.data(), n);
    if (rdsInPlace) mix.rds = rdsLanes.data();
    mix_detail::Mix(mix, rdsInPlace ? rdsLanes.data() : pilotLanes.data(), lanes.data(), n);
    ASSERT_EQ(0, std::memcmp(plain.data(), lanes.data(), n * sizeof(float))) << rdsInPlace;
    ASSERT_EQ(0, std::memcmp(pilotPlain.data(), pilotLanes.data(), n * sizeof(float))) << rdsInPlace;
    ASSERT_EQ(0, std::memcmp(rdsPlain.data(), rdsLanes.data(), n * sizeof(float))) << rdsInPlace;
  }
}

// The pilot's phase ramp four samples at a time is the plain loop's to the
// bit: frames of every length around four, a ramp that crosses whole
// cycles, starts at the ends of the cycle, a step below zero (phases that
// turn negative), and phases beyond 2^23 and no number, which take the
// plain steps.
TEST_F(StageTest, PilotRampInLanesGivesThePlainBits) {
  struct Case {
    double offset, step;
  };
  const Case cases[] = {{0.37, 19000.3 / 192000.0},
                        {0.0, 19000.0 / 192000.0},
                        {std::nextafter(1.0, 0.0), 19000.0 / 176400.0},
                        {0.01, -0.0021},
                        {8388607.0, 0.4},
                        {0.5, std::numeric_limits<double>::quiet_NaN()}};
  for (const Case& c : cases) {
    for (const uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 2040u}) {
      std::vector<float> plain(count + 1, -3.0f), lanes(count + 1, -3.0f);
      pilot_detail::RampPlain(c.offset, c.step, plain.data(), count);
      pilot_detail::Ramp(c.offset, c.step, lanes.data(), count);
      ASSERT_EQ(0, std::memcmp(plain.data(), lanes.data(), plain.size() * sizeof(float)))
          << c.offset << " " << c.step << " " << count;
    }
  }
}

TEST_F(StageTest, RdsCarrierTablesForTheOutputRates) {
  auto t = std::make_unique<RdsCarrierTables>();
  t->InitCarrierTables();
  EXPECT_EQ(t->period, 192);
  EXPECT_EQ(t->samplesPerBit, 162);
  EXPECT_FLOAT_EQ(t->cyclesPerSample, 0.098958336f);
  const int starts[] = {0, 11, 21, 31, 41, 51, 61, 71, 81, 91, 102, 112, 122, 132, 142, 152, 162, 172, 182};
  int found = 0;
  for (int i = 0; i < 192; ++i) {
    const bool start = std::find(std::begin(starts), std::end(starts), i) != std::end(starts);
    EXPECT_EQ(t->cycleStarts[i], start ? 1 : 0) << i;
    found += t->cycleStarts[i];
  }
  EXPECT_EQ(found, 19);
  EXPECT_NEAR(t->sine57[64], std::sin(3 * 2 * M_PI * 64 * 19000.0 / 192000.0), 1e-6);
  struct Case {
    float rate;
    int32_t period;
    int32_t perBit;
  };
  for (const Case& c : {Case{176400.0f, 882, 149}, Case{48000.0f, 48, 40}, Case{44100.0f, 441, 37},
                        Case{191999.0f, 191999, 162}}) {
    t->SetUpCarrier(c.rate);
    EXPECT_EQ(t->period, c.period) << c.rate;
    EXPECT_EQ(t->samplesPerBit, c.perBit) << c.rate;
  }
  // Too long a period, and a rate that is no whole number: period 0, the
  // per-sample tables stay as they were, the bit sine follows the rate.
  const float kept = t->pilotSine[100];
  t->SetUpCarrier(192001.0f);
  EXPECT_EQ(t->period, 0);
  EXPECT_EQ(t->pilotSine[100], kept);
  t->SetUpCarrier(44100.5f);
  EXPECT_EQ(t->period, 0);
  EXPECT_EQ(t->rate, 44100.5f);
  EXPECT_NEAR(t->bitSine[1], std::sin(2 * M_PI / 37), 1e-6);
}

// The frame ring's window gives the planes Read copies and releases what
// Read releases, on Release: in place where the window lies in one run,
// copied across the ring's end, zero-filled when short.
TEST_F(StageTest, FrameRingWindowsGiveWhatReadCopies) {
  struct Case {
    uint32_t start, written, count;
    bool inPlace;
  };
  constexpr uint32_t kEnd = PlanarSlidingBuffer::kCapacity;
  const Case cases[] = {{0, 1536, 1024, true},
                        {kEnd - 1024, 1024, 1024, true},
                        {kEnd - 512, 1536, 1024, false},
                        {100, 600, 1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " written " << c.written);
    auto viewed = std::make_unique<PlanarSlidingBuffer>("T.frames", nullptr);
    auto read = std::make_unique<PlanarSlidingBuffer>("T.frames", nullptr);
    std::vector<std::vector<float>> data(5, std::vector<float>(c.written));
    const float* in[5];
    for (int k = 0; k < 5; ++k) {
      for (uint32_t i = 0; i < c.written; ++i) data[k][i] = static_cast<float>(k * 10000 + i + 1);
      in[k] = data[k].data();
    }
    for (auto* ring : {viewed.get(), read.get()}) {
      ring->readCount = c.start;
      ring->writeCount = c.start;
      ASSERT_EQ(ring->Write(in, c.written), c.written);
    }
    std::vector<std::vector<float>> copied(5, std::vector<float>(c.count, -1.0f)), scratch = copied;
    float* copiedPlanes[5];
    float* scratchPlanes[5];
    for (int k = 0; k < 5; ++k) {
      copiedPlanes[k] = copied[k].data();
      scratchPlanes[k] = scratch[k].data();
    }
    read->Read(copiedPlanes, c.count, 512, 3);
    const float* window[5] = {};
    const uint32_t released = viewed->View(window, scratchPlanes, c.count, 512, 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(window[k] == viewed->planes[k] + c.start % kEnd, c.inPlace);
      EXPECT_EQ(std::vector<float>(window[k], window[k] + c.count), copied[k]) << "plane " << k;
    }
    EXPECT_EQ(window[3], nullptr);  // planes not asked for are left alone
    EXPECT_EQ(viewed->Available(), c.written);
    viewed->Release(released);
    EXPECT_EQ(viewed->readCount.load(), read->readCount.load());
  }
}

// Tapering a window straight out of its ring gives the bits of a copy
// tapered in place, for blocks tapered whole and at their ends only.
TEST_F(StageTest, TaperIntoIsTheCopyTapered) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  const auto check = [&](auto size) {
    constexpr int n = decltype(size)::value;
    std::vector<float> source(n), table(n), copy(n), into(n, 9.0f);
    for (int i = 0; i < n; ++i) {
      source[i] = d(rng);
      table[i] = d(rng);
    }
    copy = source;
    taper_detail::TaperEnds<n, 512>(copy.data(), table.data());
    taper_detail::TaperInto<n, 512>(into.data(), source.data(), table.data());
    EXPECT_EQ(std::memcmp(into.data(), copy.data(), n * sizeof(float)), 0) << n;
    taper_detail::TaperInto<n, 512>(source.data(), source.data(), table.data());  // in place
    EXPECT_EQ(std::memcmp(source.data(), copy.data(), n * sizeof(float)), 0) << n;
  };
  check(std::integral_constant<int, 1024>{});
  check(std::integral_constant<int, 8192>{});
}

}  // namespace
