/*
 * Checks that the plain, SSE and AVX versions of a spectral gate agree with each other bit for bit
 * and with a double-precision restatement of the formula. In pass 0 a kernel takes its input
 * spectrum from the floors buffer, writes the gated spectrum to spec and replaces the input with
 * each bin's floor. Later passes gate spec in place against those stored floors, so passes must
 * run in order on the same two buffers. The last tests cover the choice of version and the
 * slow-path notice, which depend on process-wide flags and a static call counter.
 */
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

// These are P, T and S of the formula below: P and T are in units of bin magnitude, S is a plain
// factor.
struct Params {
  float reduction;
  float threshold;
  float floorScale;
};

// The gate as the design states it: new magnitude min(m, max(F, m - P)) with
// F = min(m, S max(0, m - T)), phase kept.
std::complex<double> Reference(std::complex<double> x, const Params& q) {
  const double m = std::abs(x);
  // A silent bin has no phase, and the ratio at the end would be 0 / 0.
  if (m == 0.0) return 0.0;
  // The cap at m matters once the scale exceeds 1: m = 1, T = 0.2, S = 1.38 gives 1.104, cut back
  // to 1, so the bin passes unchanged. With S = 0.7 the floor is 0.56, and P = 0.3 then brings the
  // bin to 0.7.
  const double floorValue = std::min(m, q.floorScale * std::max(0.0, m - q.threshold));
  const double target = std::min(m, std::max(floorValue, m - q.reduction));
  return x * (target / m);
}

// x must hold n + 8 floats: the n / 2 + 1 bins take n + 2, and the other six are padding that wide
// steps may touch.
void RandomSpectrum(float* x, int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  for (int i = 0; i < n + 8; ++i) x[i] = d(rng);
  x[1] = 0.0f;  // DC and Nyquist are real in a packed spectrum
  x[n + 1] = 0.0f;
}

using Kernel = void (*)(float, float, float, float*, int32_t, int32_t, float*, TravoxInstanceConfig*);

// The plain routine as a kernel of the same shape.
void PlainGate(float reduction, float threshold, float floorScale, float* spectrum, int32_t n, int32_t pass,
               float* floors, TravoxInstanceConfig* instance) {
  // Gate needs an object, so it cannot sit in the table as a plain function pointer. A fresh
  // object for each call also means that nothing kept in the object can carry over between passes.
  morebits1ch_filter plain;
  plain.Gate(reduction, threshold, floorScale, spectrum, n, pass, floors, instance);
}

std::vector<std::pair<const char*, Kernel>> AllBuilds() {
  std::vector<std::pair<const char*, Kernel>> kernels = {{"plain", &PlainGate},
                                                         {"sse", &morebits1ch_filter::GateSse}};
  // Calling the AVX build on a processor without those instructions would crash the test, so it
  // joins the list only where it can run.
  if (SpectralGateAvxAvailable()) kernels.emplace_back("avx", &morebits1ch_filter::GateAvx);
  return kernels;
}

TEST(SpectralGateTest, EveryBuildGivesIdenticalBitsInEveryPass) {
  CapturedLog log;  // the plain routine's notice
  std::mt19937 rng(42);
  const auto kernels = AllBuilds();
  for (int n : {8, 64, 256, 2048}) {
    AlignedFloats input(n + 8);
    RandomSpectrum(input.p, n, rng);
    input[2] = input[3] = 0.0f;  // a silent bin as well
    const Params q{0.3f, 0.2f, 1.38f};
    std::vector<std::vector<float>> results;
    for (const auto& [label, kernel] : kernels) {
      AlignedFloats spec(n + 8), floors(n + 8);
      std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
      for (int pass = 0; pass < 5; ++pass) {
        // The reduction halves with each pass: 0.3, 0.15, 0.075 and so on.
        kernel(q.reduction / static_cast<float>(1 << pass), q.threshold, q.floorScale, spec.p, n, pass, floors.p,
               nullptr);
      }
      // Spectrum and floors are compared together, bins 0 to n / 2 only; the padding is left out.
      std::vector<float> r(spec.p, spec.p + n + 2);
      r.insert(r.end(), floors.p, floors.p + n + 2);
      results.push_back(std::move(r));
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
      // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different here.
      ASSERT_EQ(std::memcmp(results[0].data(), results[i].data(), sizeof(float) * results[0].size()), 0)
          << kernels[i].first << " against plain, n " << n;
    }
  }
}

TEST(SpectralGateTest, EveryBuildFollowsTheGateFormula) {
  CapturedLog log;
  std::mt19937 rng(7);
  const int n = 256;
  // Magnitudes stay below 2.83. The first case is a mixed one; the second has no reduction and a
  // zero floor, so bins pass unchanged. In the third m - P is negative and the floor alone
  // decides: m = 2 gives 0.75. The fourth has no floor, so m = 0.4 falls to 0.
  const Params cases[] = {{0.3f, 0.2f, 0.7f}, {0.0f, 100.0f, 1.0f}, {100.0f, 0.5f, 0.5f}, {0.5f, 0.1f, 0.0f}};
  for (const Params& q : cases) {
    AlignedFloats input(n + 8);
    RandomSpectrum(input.p, n, rng);
    for (const auto& [label, kernel] : AllBuilds()) {
      AlignedFloats spec(n + 8), floors(n + 8);
      std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
      kernel(q.reduction, q.threshold, q.floorScale, spec.p, n, 0, floors.p, nullptr);
      for (int k = 0; k <= n / 2; ++k) {
        const std::complex<double> x(input[2 * k], input[2 * k + 1]);
        const std::complex<double> want = Reference(x, q);
        const std::complex<double> got(spec[2 * k], spec[2 * k + 1]);
        ASSERT_NEAR(std::abs(got - want), 0.0, 1e-6 * std::abs(x) + 1e-7) << label << " bin " << k;
        ASSERT_LE(std::abs(got), std::abs(x) * (1 + 1e-6)) << label << " bin " << k;  // never grows
        const double floorValue = std::min(std::abs(x), q.floorScale * std::max(0.0, std::abs(x) - q.threshold));
        ASSERT_NEAR(floors[2 * k], floorValue, 1e-6 * std::abs(x) + 1e-7);
        ASSERT_EQ(floors[2 * k], floors[2 * k + 1]);
      }
    }
  }
}

TEST(SpectralGateTest, LaterPassesGateEveryBinInPlaceAgainstTheFloors) {
  CapturedLog log;
  const int n = 64;
  std::mt19937 rng(3);
  AlignedFloats input(n + 8);
  RandomSpectrum(input.p, n, rng);
  const Params q{0.2f, 0.5f, 0.5f};
  for (const auto& [label, kernel] : AllBuilds()) {
    AlignedFloats spec(n + 8), floors(n + 8);
    std::memcpy(floors.p, input.p, sizeof(float) * (n + 8));
    kernel(q.reduction, q.threshold, q.floorScale, spec.p, n, 0, floors.p, nullptr);
    // Pass 1 overwrites spec, so its input has to be copied first.
    const std::vector<float> afterFirst(spec.p, spec.p + n + 2);
    kernel(q.reduction / 2, q.threshold, q.floorScale, spec.p, n, 1, floors.p, nullptr);
    for (int k = 0; k <= n / 2; ++k) {  // DC included
      const double m = std::hypot(afterFirst[2 * k], afterFirst[2 * k + 1]);
      // The floor is the one pass 0 stored, not one worked out again from the reduced bin. For an
      // input of m = 2 it is 0.75; pass 0 gives 1.8 and pass 1 gives 1.7, while a floor taken from
      // 1.8 would be 0.65.
      const double target = std::min(m, std::max<double>(floors[2 * k], m - q.reduction / 2));
      const double got = std::hypot(spec[2 * k], spec[2 * k + 1]);
      EXPECT_NEAR(got, target, 1e-6 * m + 1e-7) << label << " bin " << k;
    }
  }
}

TEST(SpectralGateTest, ZeroBinsStayZeroAndFinite) {
  const int n = 16;
  // Neither buffer is filled, so the test relies on AlignedFloats starting at zero.
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter::GateSse(0.5f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  for (int i = 0; i < n + 2; ++i) {
    EXPECT_EQ(spec[i], 0.0f);
    EXPECT_TRUE(std::isfinite(floors[i]));
  }
  {
    CapturedLog log;
    PlainGate(0.5f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  }
  for (int i = 0; i < n + 2; ++i) EXPECT_EQ(spec[i], 0.0f);
}

TEST(SpectralGateTest, WideStepsCoverTheNyquistBin) {
  // n = 8 with 8 lanes: two steps, bins 0 .. 7; bin 4 is the Nyquist bin.
  if (!SpectralGateAvxAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  const int n = 8;
  AlignedFloats spec(n + 8), floors(n + 8);
  for (int i = 0; i < n + 8; ++i) floors[i] = 1.0f;
  // The -5 marks floats the kernel fails to write. Pass 0 reads its input from floors, where each
  // bin has magnitude 1.41, and a reduction of 10 takes that below the zero floor.
  for (int i = 0; i < n + 8; ++i) spec[i] = -5.0f;
  morebits1ch_filter::GateAvx(10.0f, 0.0f, 0.0f, spec.p, n, 0, floors.p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(spec[i], 0.0f) << i;  // all reduced to the zero floor
}

TEST(SpectralGateTest, PlainRoutineAnnouncesItselfOncePerProcess) {
  // Earlier tests may have run the plain routine in this process, so the counter must restart for
  // the figures below to hold.
  morebits1ch_filter::slowPathCalls = 0;
  CapturedLog log;
  const int n = 16;
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter first, second;
  first.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  first.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 1, floors.p, nullptr);
  first.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  second.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);  // the other modulator's filter
  second.Gate(0.1f, 0.1f, 1.0f, spec.p, -1, 0, floors.p, nullptr);  // no bin, still counted
  // Five calls were made but the one at pass 1 is not counted; the counter is shared by both
  // objects.
  EXPECT_EQ(morebits1ch_filter::slowPathCalls.load(), 4u);
  int notices = 0;
  for (const auto& line : log.Lines()) {
    if (line.find("morebits1ch_filter::XCODEPATH choosing non-optimized code path. CPU load will be high.") !=
        std::string::npos) {
      ++notices;
      EXPECT_NE(line.find("critical"), std::string::npos);
    }
  }
  EXPECT_EQ(notices, 1);
}

TEST(SpectralGateTest, RunChoosesByTheProcessorFlags) {
  // The flags are process-wide and are put back at the end. The checks in between are EXPECTs,
  // which carry on after a failure; an ASSERT could return before the restore.
  const bool avx2 = platform::UseAvx2Path.load();
  const bool sse2 = platform::UseSse2Path.load();
  const int n = 16;
  AlignedFloats spec(n + 8), floors(n + 8);
  morebits1ch_filter filter;
  CapturedLog log;
  morebits1ch_filter::slowPathCalls = 0;
  platform::UseAvx2Path = false;
  platform::UseSse2Path = false;
  filter.Run(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  EXPECT_EQ(morebits1ch_filter::slowPathCalls.load(), 1u);
  platform::UseSse2Path = true;
  filter.Run(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, nullptr);
  // An unchanged count shows that the plain routine was not taken this time.
  EXPECT_EQ(morebits1ch_filter::slowPathCalls.load(), 1u);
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
  morebits1ch_filter::slowPathCalls = 0;
  filter.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, &config);
  filter.Gate(0.1f, 0.1f, 1.0f, spec.p, n, 0, floors.p, &config);
  config.logger.Stop();
  const std::string text = "morebits1ch_filter::XCODEPATH choosing non-optimized code path. CPU load will be high.";
  EXPECT_TRUE(capture->Contains(text));
  int posted = 0;
  // All slots are searched, so the test does not depend on where the ring places the message, and
  // a second copy would be noticed.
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
