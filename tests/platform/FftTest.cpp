#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "platform/Aligned.h"
#include "platform/Fft.h"

namespace {

struct AlignedFloats {
  explicit AlignedFloats(std::size_t n) : p(platform::AlignedArray<float>(n)) {}
  ~AlignedFloats() { platform::AlignedFree(p); }
  float* p;
};

// Naive double-precision DFT of a real signal at the bins listed.
std::complex<double> NaiveBin(const std::vector<float>& x, std::size_t k) {
  const std::size_t n = x.size();
  std::complex<double> acc = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const double angle = -2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
    acc += static_cast<double>(x[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return acc;
}

// Every bin for small orders; DC, Nyquist and a spread of bins for the large
// ones, where a full naive DFT would take minutes.
std::vector<int> BinsToCheck(int n) {
  std::vector<int> bins;
  const int step = n <= 1024 ? 1 : n / 512;
  for (int k = 0; k <= n / 2; k += step) bins.push_back(k);
  if (bins.back() != n / 2) bins.push_back(n / 2);
  bins.push_back(std::min(n / 2, 7));
  return bins;
}

class FftOrders : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::InitFftTable()); }
};

TEST_P(FftOrders, ForwardMatchesNaiveDftAndInverseRestoresSignal) {
  const int order = GetParam();
  const int n = 1 << order;
  std::mt19937 rng(order);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  // Single precision: the error grows with log n and the signal's energy.
  const double tol = 1e-5 * std::sqrt(static_cast<double>(n)) * order;

  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "out of place");
    AlignedFloats in(n + 2), out(n + 2);
    std::copy(x.begin(), x.end(), in.p);
    float* dst = inPlace ? in.p : out.p;
    ASSERT_TRUE(platform::FftForward(order, in.p, dst));
    for (int k : BinsToCheck(n)) {
      const auto expected = NaiveBin(x, static_cast<std::size_t>(k));
      ASSERT_NEAR(dst[2 * k], expected.real(), tol) << "bin " << k;
      ASSERT_NEAR(dst[2 * k + 1], expected.imag(), tol) << "bin " << k;
    }
    // The inverse ignores the imaginary parts of DC and Nyquist.
    dst[1] = 123.0f;
    dst[n + 1] = -77.0f;
    AlignedFloats back(n + 2);
    std::vector<float> spectrumCopy(dst, dst + n + 2);
    float* target = inPlace ? dst : back.p;
    ASSERT_TRUE(platform::FftInverse(order, dst, target));
    for (int t = 0; t < n; ++t) ASSERT_NEAR(target[t], x[t], 1e-5 * order) << "sample " << t;
    if (!inPlace) {
      // Out of place, the spectrum survives the inverse.
      for (int k = 0; k < n + 2; ++k) ASSERT_EQ(dst[k], spectrumCopy[k]);
    }
  }
}

// With 1/n folded into the spectrum, the inverse that overwrites it gives
// the bits of the inverse that scales a copy; it refuses to run in place.
TEST_P(FftOrders, OverwritingInverseOfAScaledSpectrumGivesTheSameBits) {
  const int order = GetParam();
  const int n = 1 << order;
  std::mt19937 rng(order + 100);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  AlignedFloats spectrum(n + 2), scaled(n + 2), expected(n), got(n);
  for (int k = 0; k < n + 2; ++k) spectrum.p[k] = dist(rng);
  const float scale = 1.0f / static_cast<float>(n);
  for (int k = 0; k < n + 2; ++k) scaled.p[k] = spectrum.p[k] * scale;
  ASSERT_TRUE(platform::FftInverse(order, spectrum.p, expected.p));
  ASSERT_TRUE(platform::FftInverseOverwriting(order, scaled.p, got.p));
  for (int t = 0; t < n; ++t) ASSERT_EQ(got.p[t], expected.p[t]) << "sample " << t;
  EXPECT_FALSE(platform::FftInverseOverwriting(order, scaled.p, scaled.p));
}

// The complex transform against a double-precision DFT of a complex
// signal (the last bin always among those checked), either direction
// (unscaled), aligned and not; it refuses to run in place.
TEST_P(FftOrders, ComplexTransformMatchesNaiveDft) {
  const int order = GetParam();
  const int n = 1 << order;
  // Every bin up to 1024 points, a spread of them and the last above.
  std::vector<int> bins;
  for (int k = 0; k < n; k += n <= 1024 ? 1 : n / 256) bins.push_back(k);
  if (bins.back() != n - 1) bins.push_back(n - 1);
  std::mt19937 rng(order + 200);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<std::complex<float>> x(n);
  for (auto& v : x) v = {dist(rng), dist(rng)};
  const double tol = 1e-5 * std::sqrt(static_cast<double>(n)) * order;
  for (const bool inverse : {false, true}) {
    for (const int offset : {0, 1}) {
      SCOPED_TRACE(std::string(inverse ? "inverse" : "forward") + (offset ? ", unaligned" : ""));
      AlignedFloats in(2 * n + 2), out(2 * n + 2);
      for (int t = 0; t < n; ++t) {
        in.p[offset + 2 * t] = x[t].real();
        in.p[offset + 2 * t + 1] = x[t].imag();
      }
      ASSERT_TRUE(platform::FftComplexOverwriting(order, inverse, in.p + offset, out.p + offset));
      const double sign = inverse ? 1.0 : -1.0;
      for (const int k : bins) {
        std::complex<double> acc = 0;
        for (int t = 0; t < n; ++t) {
          const double angle = sign * 2.0 * M_PI * static_cast<double>((static_cast<long>(k) * t) % n) / n;
          acc += std::complex<double>(x[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        ASSERT_NEAR(out.p[offset + 2 * k], acc.real(), tol) << "bin " << k;
        ASSERT_NEAR(out.p[offset + 2 * k + 1], acc.imag(), tol) << "bin " << k;
      }
    }
  }
  AlignedFloats a(2 * n + 2);
  EXPECT_FALSE(platform::FftComplexOverwriting(order, false, a.p, a.p));
}

INSTANTIATE_TEST_SUITE_P(AllOrders, FftOrders, ::testing::Range(1, 17));

TEST(Fft, UnalignedBuffersGiveTheSameResult) {
  ASSERT_TRUE(platform::InitFftTable());
  const int order = 8, n = 256;
  AlignedFloats a(n + 8), b(n + 8), c(n + 8), d(n + 8);
  for (int t = 0; t < n; ++t) a.p[t] = c.p[t + 1] = std::sin(0.1f * static_cast<float>(t));
  ASSERT_TRUE(platform::FftForward(order, a.p, b.p));
  ASSERT_TRUE(platform::FftForward(order, c.p + 1, d.p + 1));
  // Different code paths may round differently in the last bits.
  for (int k = 0; k < n + 2; ++k) ASSERT_NEAR(b.p[k], d.p[k + 1], 1e-4f);
}

TEST(Fft, OrdersOutsideTheTableAreRefused) {
  ASSERT_TRUE(platform::InitFftTable());
  AlignedFloats a(8);
  EXPECT_FALSE(platform::FftForward(0, a.p, a.p));
  EXPECT_FALSE(platform::FftInverse(17, a.p, a.p));
  EXPECT_FALSE(platform::FftInverseOverwriting(0, a.p, a.p + 4));
  EXPECT_FALSE(platform::FftComplexOverwriting(17, true, a.p, a.p + 4));
  EXPECT_GT(platform::FftWorkBufferSize(), 0u);
}

}  // namespace
