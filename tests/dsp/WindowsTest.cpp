#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/WindowTable.h"
#include "dsp/Windows.h"
#include "platform/Fft.h"
#include "platform/System.h"
#include "tests/dsp/DspTestSupport.h"

namespace {

using dsp_test::AlignedFloats;

TEST(HammingWindowTest, ClosedFormAndTheStoredDigits) {
  HammingWindowFilter<6> w6;
  HammingWindowFilter<16> w16;
  // The closed-form Hamming window with 25/46 and 21/46; the single-precision
  // cosine moves the values in the eighth digit at most.
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(w16.window[k], 25.0 / 46.0 - 21.0 / 46.0 * std::cos(2 * M_PI * k / 15), 1e-7) << k;
  }
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(w6.window[k], 25.0 / 46.0 - 21.0 / 46.0 * std::cos(2 * M_PI * k / 5), 1e-7);

  const double want6[] = {0.086956521739130432, 0.40240529503511346, 0.9128121370854585,
                          0.9128120826638263,   0.40240522700807324, 0.086956521739130432};
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(w6.window[k], want6[k]) << k;
  EXPECT_DOUBLE_EQ(w16.window[7], 0.99002391618231056);
  EXPECT_DOUBLE_EQ(w16.window[8], 0.99002388897149451);
  EXPECT_DOUBLE_EQ(w16.window[0], 2.0 / 23.0);
  EXPECT_DOUBLE_EQ(w16.window[15], 2.0 / 23.0);
  EXPECT_EQ(w16.inverseSize, 0.0625);
  EXPECT_EQ(w6.inverseSize, 1.0 / 6.0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w16.window) % 64, 0u);
}

TEST(HammingWindowTest, ApplyAndTheDecimatedForms) {
  HammingWindowFilter<16> w16;
  alignas(16) double frame[16];
  std::fill(frame, frame + 16, 1.0);
  w16.Apply(frame);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(frame[k], w16.window[k]);

  double eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  w16.ApplyDecimated(eight);
  EXPECT_EQ(eight[0], 1 * w16.window[0]);
  EXPECT_EQ(eight[2], 3 * w16.window[4]);
  EXPECT_EQ(eight[6], 7 * w16.window[12]);
  EXPECT_EQ(eight[1], 2.0);
  EXPECT_EQ(eight[7], 8.0);

  HammingWindowFilter<6> w6;
  float six[6] = {1, 1, 1, 2, 2, 2};
  w6.ApplyDecimated(six);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(six[k], static_cast<float>((k < 3 ? 1.0 : 2.0) * w6.window[k]));
}

// Four-term Blackman-Harris (Nuttall) set over a frame of 2h points.
double Nuttall(int i, int h) {
  const double x = 2 * M_PI * i / (2.0 * h);
  return 0.3635819 - 0.4891775 * std::cos(x) + 0.1365995 * std::cos(2 * x) - 0.0106411 * std::cos(3 * x);
}

TEST(BlackmanHarrisTest, ConstructionGeometryAndWindow) {
  BlackmanHarris* b = new BlackmanHarris();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->fftOrder, 11);
  EXPECT_EQ(b->frameSize, 2048);
  EXPECT_EQ(b->frameMask, 2047);
  EXPECT_EQ(b->halfFrame, 1024);
  EXPECT_EQ(b->blockLength, 1024);
  EXPECT_EQ(b->lengthA, 4096);
  EXPECT_EQ(b->valuesPerHistoryStore, 2048);
  EXPECT_EQ(b->historyLength, 2050);
  EXPECT_EQ(b->lastHistoryIndex, 2049);
  EXPECT_EQ(b->lengthB, 0);
  ASSERT_NE(b->spectrum, nullptr);
  ASSERT_NE(b->output, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->spectrum) % 64, 0u);
  EXPECT_NE(b->fftWorkBuffer, nullptr);
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(b->window[i], Nuttall(i, 1024), 2e-7) << i;
  EXPECT_NEAR(b->window[0], 0.0003628, 1e-7);
  EXPECT_NEAR(b->window[1023], 0.9999947, 1e-6);
  delete static_cast<Audio*>(b);
}

TEST(BlackmanHarrisTest, SetOrderRebuildsOnlyOnAChange) {
  auto b = std::unique_ptr<BlackmanHarris>(new BlackmanHarris());
  b->window[5] = 42.0f;
  b->SetOrder(11);
  EXPECT_EQ(b->window[5], 42.0f);  // same order: untouched
  b->SetOrder(9);
  EXPECT_EQ(b->frameSize, 512);
  EXPECT_EQ(b->blockLength, 256);
  EXPECT_EQ(b->valuesPerHistoryStore, 512);
  EXPECT_EQ(b->historyLength, 514);
  EXPECT_EQ(b->lengthA, 1024);
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(b->window[i], Nuttall(i, 256), 2e-7) << i;
  b->SetOrder(14);  // does not fit the blocks
  EXPECT_EQ(b->fftOrder, 9);
}

TEST(BlackmanHarrisTest, ApplyGivesTheSpectraOfBothWindowedChannels) {
  ASSERT_TRUE(platform::InitFftTable());
  const bool avx2 = platform::UseAvx2Path.load();
  const bool sse2 = platform::UseSse2Path.load();
  std::vector<std::vector<float>> results;
  for (int form = 0; form < 3; ++form) {
    if (form == 2 && !platform::UseAvxBuild()) continue;
    platform::UseAvx2Path = form == 2;
    platform::UseSse2Path = form >= 1;
    auto b = std::unique_ptr<BlackmanHarris>(new BlackmanHarris());
    const int n = b->frameSize;
    AlignedFloats re(n + 8), im(n + 8);
    AudioContext context{re.p, im.p};
    b->Attach({&context, b->fftWorkBuffer});
    for (int i = 0; i < n; ++i) b->spectrum[i] = {1.0f, 9.0f, 0.0f, 9.0f};  // A constant 1, B zeros
    b->Apply();
    EXPECT_TRUE(b->complete);
    EXPECT_TRUE(b->outputReady);
    double windowSum = 0;
    for (int k = 0; k < n; ++k) windowSum += b->window[k < 1024 ? k : n - 1 - k];
    EXPECT_NEAR(b->spectrum[0].aRe, windowSum, 1e-2);
    std::vector<float> flat;
    for (int k = 0; k <= n / 2; ++k) {
      ASSERT_EQ(b->spectrum[k].bRe, 0.0f);
      ASSERT_EQ(b->spectrum[k].bIm, 0.0f);
      flat.push_back(b->spectrum[k].aRe);
      flat.push_back(b->spectrum[k].aIm);
    }
    results.push_back(flat);
    b->Reset();
    EXPECT_FALSE(b->complete);
    EXPECT_FALSE(b->outputReady);
  }
  platform::UseAvx2Path = avx2;
  platform::UseSse2Path = sse2;
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "form " << i;
}

TEST(BlackmanHarrisTest, ApplyWithoutAContextDoesNothing) {
  auto b = std::unique_ptr<BlackmanHarris>(new BlackmanHarris());
  b->spectrum[0] = {1, 2, 3, 4};
  b->Apply();
  EXPECT_FALSE(b->complete);
  EXPECT_EQ(b->spectrum[0].aIm, 2.0f);
}

TEST(WindowTableTest, EdgesAndOverlapAddToOne) {
  auto t1 = std::make_unique<WindowTable<1024, 512>>();
  auto t8 = std::make_unique<WindowTable<8192, 512>>();
  auto t4 = std::make_unique<WindowTable<4096, 2048>>();
  t1->Init();
  t8->Init();
  t4->Init();
  EXPECT_NEAR(t1->analysis[0], 2.35309517e-06, 1e-12);
  EXPECT_NEAR(t1->analysis[511], 0.999997675, 1e-8);
  EXPECT_EQ(t1->analysis[511], t1->analysis[512]);
  EXPECT_NEAR(t1->synthesis[0], 0.000165196, 2e-7);
  EXPECT_NEAR(t1->synthesis[255], 0.997815, 1e-5);
  EXPECT_NEAR(t1->synthesis[256], 1.002172, 1e-5);
  for (int i = 512; i < 7680; ++i) {
    ASSERT_EQ(t8->analysis[i], 1.0f);
    ASSERT_EQ(t8->synthesis[i], 1.0f);
    ASSERT_EQ(t8->inverseOverall[i], 1.0f);
  }
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(t8->analysis[i], t1->analysis[i]);
    ASSERT_EQ(t8->synthesis[i], t1->synthesis[i]);
    ASSERT_EQ(t8->synthesis[8191 - i], t1->synthesis[1023 - i]);
    const float sum1 = t1->analysis[i] * t1->synthesis[i] + t1->analysis[512 + i] * t1->synthesis[512 + i];
    ASSERT_NEAR(sum1, 1.0f, 1e-6) << i;
  }
  for (int i = 0; i < 2048; ++i) {
    ASSERT_NEAR(t4->analysis[i] * t4->synthesis[i] + t4->analysis[2048 + i] * t4->synthesis[2048 + i], 1.0, 1e-6);
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(t1->inverseOverall[i], 1.0f / 1e-5f);
    EXPECT_EQ(t1->inverseOverall[1023 - i], 1.0f / 1e-5f);
  }
  EXPECT_LT(t1->inverseOverall[10], 1.0f / 1e-5f);
}

TEST(WindowTableTest, TheCrossfadeIsTheRaisedSinePower) {
  // B[j] = ((1 - cos((2j + 1) pi / 1024)) / 2)^1.71 / 0.6113237 over the
  // first half of the rising edge, mirrored to one minus itself after it.
  auto t = std::make_unique<WindowTable<1024, 512>>();
  t->Init();
  const double d = 0.6113237;  // p(255) + p(256), so that the halves join at 1/2
  for (int j = 0; j < 256; ++j) {
    const double r = std::pow((1 - std::cos((2 * j + 1) * M_PI / 1024)) / 2, 1.71) / d;
    EXPECT_NEAR(t->analysis[j] * t->synthesis[j], r, 2e-6) << j;
    EXPECT_NEAR(t->analysis[511 - j] * t->synthesis[511 - j], 1 - r, 2e-6) << j;
    EXPECT_NEAR(t->analysis[512 + j] * t->synthesis[512 + j], 1 - r, 2e-6) << j;
  }
}

TEST(RrScaleTest, HeaderByteScale) {
  EXPECT_DOUBLE_EQ(255 / 255.0 * RrScale, 0.05);
  EXPECT_EQ(0 / 255.0 * RrScale, 0.0);
}

}  // namespace
