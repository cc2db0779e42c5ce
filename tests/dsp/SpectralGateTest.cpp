#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/SpectralGate.h"
#include "platform/System.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

using dsp_test::AlignedFloats;
using dsp_test::CapturedLog;

struct Params {
  float reduction;
  float threshold;
  float floorScale;
};

// The gate as the design states it: new magnitude min(m, max(F, m - P)) with
// F = min(m, S max(0, m - T)), phase kept.
std::complex<double> Reference(std::complex<double> x, const Params& q) {
  const double m = std::abs(x);
  if (m == 0.0) return 0.0;
  const double floorValue = std::min(m, q.floorScale * std::max(0.0, m - q.threshold));
  const double target = std::min(m, std::max(floorValue, m - q.reduction));
  return x * (target / m);
}

void RandomSpectrum(float* x, int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  for (int i = 0; i < n + 8; ++i) x[i] = d(rng);
  x[1] = 0.0f;  // DC and Nyquist are real in a packed spectrum
  x[n + 1] = 0.0f;
}

using Kernel = void (*)(float, float, float, float*, int32_t, int32_t, float*, TravoxInstanceConfig*);

TEST(SpectralGateTest, AvxAndSseBuildsGiveIdenticalBits) {
  if (!SpectralGateAvxAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(42);
  for (int n : {8, 64, 1024, 4096}) {
    AlignedFloats input(n + 8), specA(n + 8), floorA(n + 8), specB(n + 8), floorB(n + 8);
    RandomSpectrum(input.p, n, rng);
    const Params q{0.3f, 0.2f, 0.7f};
    std::memcpy(floorA.p, input.p, sizeof(float) * (n + 8));
    std::memcpy(floorB.p, input.p, sizeof(float) * (n + 8));
    for (int pass = 0; pass < 5; ++pass) {
      const float reduction = q.reduction / static_cast<float>(1 << pass);
      morebits1ch_filter::GateAvx(reduction, q.threshold, q.floorScale, specA.p, n, pass, floorA.p, nullptr);
      morebits1ch_filter::GateSse(reduction, q.threshold, q.floorScale, specB.p, n, pass, floorB.p, nullptr);
      ASSERT_EQ(std::memcmp(specA.p, specB.p, sizeof(float) * (n + 2)), 0) << "n " << n << " pass " << pass;
      ASSERT_EQ(std::memcmp(floorA.p, floorB.p, sizeof(float) * (n + 2)), 0) << "n " << n << " pass " << pass;
    }
  }
}

TEST(SpectralGateTest, EveryBuildFollowsTheGateFormula) {
  std::mt19937 rng(7);
  const int n = 256;
  const Params cases[] = {{0.3f, 0.2f, 0.7f}, {0.0f, 100.0f, 1.0f}, {100.0f, 0.5f, 0.5f}, {0.5f, 0.1f, 0.0f}};
  std::vector<std::pair<const char*, Kernel>> kernels = {{"sse", &morebits1ch_filter::GateSse}};
  if (SpectralGateAvxAvailable()) kernels.emplace_back("avx", &morebits1ch_filter::GateAvx);
  for (const Params& q : cases) {
    AlignedFloats input(n + 8);
    RandomSpectrum(input.p, n, rng);
    for (const auto& [label, kernel] : kernels) {
      AlignedFloats spec(n + 8), floors(n + 8);
      std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
      kernel(q.reduction, q.threshold, q.floorScale, spec.p, n, 0, floors.p, nullptr);
      for (int k = 0; k <= n / 2; ++k) {
        const std::complex<double> x(input[2 * k], input[2 * k + 1]);
        const std::complex<double> want = Reference(x, q);
        const std::complex<double> got(spec[2 * k], spec[2 * k + 1]);
        // The approximate reciprocals carry about 12 bits.
        ASSERT_NEAR(std::abs(got - want), 0.0, 2e-3 * std::abs(x) + 1e-6) << label << " bin " << k;
        ASSERT_LE(std::abs(got), std::abs(x) * (1 + 1e-6)) << label << " bin " << k;  // never grows
        const double floorValue = std::min(std::abs(x), q.floorScale * std::max(0.0, std::abs(x) - q.threshold));
        ASSERT_NEAR(floors[2 * k], floorValue, 2e-3 * std::abs(x) + 1e-6);
        ASSERT_EQ(floors[2 * k], floors[2 * k + 1]);
      }
    }
    // The plain routine: exact, one floor per bin.
    morebits1ch_filter plain;
    AlignedFloats spec(n + 8), floors(n + 8);
    std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
    plain.Gate(q.reduction, q.threshold, q.floorScale, spec.p, n, 0, floors.p, nullptr);
    for (int k = 0; k <= n / 2; ++k) {
      const std::complex<double> x(input[2 * k], input[2 * k + 1]);
      const std::complex<double> want = Reference(x, q);
      ASSERT_NEAR(spec[2 * k], want.real(), 1e-5) << k;
      ASSERT_NEAR(spec[2 * k + 1], want.imag(), 1e-5) << k;
    }
  }
}

TEST(SpectralGateTest, LaterPassesGateInPlaceAgainstTheFloors) {
  const int n = 64;
  std::mt19937 rng(3);
  AlignedFloats input(n + 8);
  RandomSpectrum(input.p, n, rng);
  const Params q{0.2f, 0.5f, 0.5f};
  for (bool vector : {false, true}) {
    AlignedFloats spec(n + 8), floors(n + 8);
    std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
    morebits1ch_filter plain;
    auto run = [&](int pass, float reduction) {
      if (vector) {
        morebits1ch_filter::GateSse(reduction, q.threshold, q.floorScale, spec.p, n, pass, floors.p, nullptr);
      } else {
        plain.Gate(reduction, q.threshold, q.floorScale, spec.p, n, pass, floors.p, nullptr);
      }
    };
    run(0, q.reduction);
    const std::vector<float> afterFirst(spec.p, spec.p + n + 2);
    run(1, q.reduction / 2);
    for (int k = 0; k <= n / 2; ++k) {
      const std::complex<double> x(afterFirst[2 * k], afterFirst[2 * k + 1]);
      const double m = std::abs(x);
      const double f = vector ? floors[2 * k] : floors[k];
      const double target = std::min(m, std::max(f, m - q.reduction / 2));
      const double got = std::hypot(spec[2 * k], spec[2 * k + 1]);
      if (k == 0 && !vector) {
        EXPECT_EQ(spec[0], afterFirst[0]);  // the plain routine leaves DC alone
        EXPECT_EQ(spec[1], afterFirst[1]);
      } else {
        EXPECT_NEAR(got, target, 2e-3 * m + 1e-6) << (vector ? "sse" : "plain") << " bin " << k;
      }
    }
  }
}

TEST(SpectralGateTest, ZeroBinsStayZeroAndFinite) {
  const int n = 16;
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter::GateSse(0.5f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  for (int i = 0; i < n + 2; ++i) {
    EXPECT_EQ(spec[i], 0.0f);
    EXPECT_TRUE(std::isfinite(floors[i]));
  }
  morebits1ch_filter plain;
  plain.Gate(0.5f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  for (int i = 0; i < n + 2; ++i) EXPECT_EQ(spec[i], 0.0f);
}

TEST(SpectralGateTest, WideStepsCoverTheNyquistBin) {
  // n = 8 with 8 lanes: two steps, bins 0 .. 7; bin 4 is the Nyquist bin.
  if (!SpectralGateAvxAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  const int n = 8;
  AlignedFloats spec(n + 8), floors(n + 8);
  for (int i = 0; i < n + 8; ++i) floors[i] = 1.0f;
  for (int i = 0; i < n + 8; ++i) spec[i] = -5.0f;
  morebits1ch_filter::GateAvx(10.0f, 0.0f, 0.0f, spec.p, n, 0, floors.p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(spec[i], 0.0f) << i;  // all reduced to the zero floor
}

TEST(SpectralGateTest, PlainRoutineAnnouncesItselfOncePerFilter) {
  CapturedLog log;
  const int n = 16;
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter first, second;
  first.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  first.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 1, floors.p, nullptr);
  first.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  second.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  EXPECT_EQ(first.slowPathCalls, 2u);
  int notices = 0;
  for (const auto& line : log.Lines()) {
    if (line.find("morebits1ch_filter::XCODEPATH choosing non-optimized code path. CPU load will be high.") !=
        std::string::npos) {
      ++notices;
      EXPECT_NE(line.find("critical"), std::string::npos);
    }
  }
  EXPECT_EQ(notices, 2);
}

TEST(SpectralGateTest, RunChoosesByTheProcessorFlags) {
  const bool avx2 = platform::UseAvx2Path.load();
  const bool sse2 = platform::UseSse2Path.load();
  const int n = 16;
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter filter;
  platform::UseAvx2Path = false;
  platform::UseSse2Path = false;
  filter.Run(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  EXPECT_EQ(filter.slowPathCalls, 1u);
  platform::UseSse2Path = true;
  filter.Run(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  EXPECT_EQ(filter.slowPathCalls, 1u);
  platform::UseAvx2Path = avx2;
  platform::UseSse2Path = sse2;
}

}  // namespace

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"

namespace {

TEST(SpectralGateTest, SlowPathNoticeGoesToTheInstancesMessagesAndLog) {
  TravoxInstanceConfig config(192000, 2040);
  auto capture = std::make_shared<Penwick::LogCapture>();
  config.logger.AddSink(capture);
  config.logger.Enable();
  const int n = 16;
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter filter;
  filter.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, &config);
  filter.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, &config);
  config.logger.Stop();
  const std::string text = "morebits1ch_filter::XCODEPATH choosing non-optimized code path. CPU load will be high.";
  EXPECT_TRUE(capture->Contains(text));
  int posted = 0;
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = config.messages.Slot(i);
    if (std::string(m.text).find(text) != std::string::npos) {
      ++posted;
      EXPECT_EQ(m.kind, kMessageSevere);
      EXPECT_EQ(m.key, 0);
    }
  }
  EXPECT_EQ(posted, 1);
}

}  // namespace
