#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "dsp/SyncResampler.h"
#include "platform/System.h"

namespace {

std::unique_ptr<SyncResampler> Built() {
  std::unique_ptr<SyncResampler> r(new SyncResampler(192000, nullptr));
  r->BuildKernel();
  return r;
}

// Builds the kernel of another half-length and places both positions at
// readPosition (the write position on its whole frame).
void Rebuild(SyncResampler& r, int halfLength, double readPosition) {
  r.kernelHalfLength = halfLength;
  r.BuildKernel();
  r.resample.readPosition = readPosition;
  r.resample.writePosition = static_cast<int32_t>(readPosition);
}

TEST(SyncResamplerTest, Construction) {
  std::unique_ptr<SyncResampler> r(new SyncResampler(176400, nullptr));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.get()) % 64, 0u);
  EXPECT_EQ(r->outputRate, 176400u);
  EXPECT_EQ(r->kernelHalfLength, 6);
  EXPECT_FLOAT_EQ(r->gain1, 0.001f);
  EXPECT_FLOAT_EQ(r->gain2, 0.001f);
  EXPECT_FLOAT_EQ(r->speedLimit, 1.0f / 9500.0f);
  EXPECT_FLOAT_EQ(r->speedMargin, 1.0f / 4750.0f);
  EXPECT_TRUE(r->kernelRebuild);
  EXPECT_TRUE(r->KernelNeedsBuild());
  EXPECT_EQ(r->resample.kernel, r->kernelArrays.window);
  EXPECT_EQ(r->resample.halfWidth, 0);
  EXPECT_EQ(r->resample.writePosition, 0);
  EXPECT_EQ(r->resample.readPosition, 0.0);
  // The sinc table is ready before any audio runs.
  const float* t = r->kernelArrays.table;
  const int c = ResampleKernel::kTableCentre;
  EXPECT_EQ(t[c], 1.0f);
  for (int j : {1, 77, 128, 256, 300, 1000, 100000, 264191}) {
    const double x = M_PI * j / 256.0;
    EXPECT_NEAR(t[c + j], std::sin(x) / x, 1e-7) << j;
    EXPECT_EQ(t[c - j], t[c + j]);
  }
  EXPECT_NEAR(t[c + 256], 0.0f, 1e-7);
  EXPECT_EQ(r->resample.kernel + ResampleKernel::kWindowSize, t);
}

TEST(SyncResamplerTest, KernelBuild) {
  auto r = Built();
  EXPECT_FALSE(r->KernelNeedsBuild());
  EXPECT_EQ(r->resample.halfWidth, 6);
  EXPECT_EQ(r->resample.tapStep, 1.0f);
  EXPECT_EQ(r->resample.advance, 1.0f);
  const float* w = r->kernelArrays.window;
  EXPECT_FLOAT_EQ(w[6], 1.0f);
  for (int k = -6; k <= 6; ++k) {
    EXPECT_NEAR(w[k + 6], 0.5 - 0.5 * std::cos(M_PI * (1.0 - std::abs(k) / 7.0)), 1e-7);
  }
  r->kernelHalfLength = 1;
  EXPECT_TRUE(r->KernelNeedsBuild());
  r->BuildKernel();
  EXPECT_EQ(r->resample.halfWidth, 2);  // at least 2
}

TEST(SyncResamplerTest, WritesWrapAndMoveBack) {
  auto r = Built();
  auto& rs = r->resample;
  std::vector<float> in(20);
  std::iota(in.begin(), in.end(), 1.0f);
  rs.writePosition = 32760;
  r->WriteFrames(in.data(), 20, 1);
  EXPECT_EQ(rs.writePosition, 12);
  EXPECT_EQ(rs.ring[2 * 32760], 1.0f);
  EXPECT_EQ(rs.ring[2 * 32767], 8.0f);
  EXPECT_EQ(rs.ring[0], 9.0f);
  EXPECT_EQ(rs.ring[2 * 11], 20.0f);
  EXPECT_EQ(rs.ring[1], 0.0f);  // one channel leaves the right float alone
  r->WriteFrames(in.data(), 0, 1);
  EXPECT_EQ(rs.writePosition, 12);
  r->WriteFrames(in.data(), -20, 1);
  EXPECT_EQ(rs.writePosition, 32760);
  EXPECT_EQ(rs.ring[0], 9.0f);  // nothing stored
  std::vector<float> stereo = {1, 2, 3, 4};
  r->WriteFrames(stereo.data(), 2, 2);
  EXPECT_EQ(rs.ring[2 * 32760 + 1], 2.0f);
  EXPECT_EQ(rs.ring[2 * 32761 + 1], 4.0f);
}

TEST(SyncResamplerTest, ConstantPassesAtEveryFractionAndStep) {
  for (float a : {1.0f, 0.73f, 1.37f, 2.0f}) {
    auto r = Built();
    r->resample.advance = a;
    r->resample.tapStep = std::min(1.0f, 1.0f / a);
    std::vector<float> in(8192, 0.8f), out(4096);
    r->WriteFrames(in.data(), 8192, 1);
    r->Interpolate(out.data(), 6, 1);  // the first frames reach back into the zeros before 0
    const int produced = r->Interpolate(out.data(), 1000, 1);
    ASSERT_EQ(produced, 1000);
    for (float v : out) {
      if (&v - out.data() >= produced) break;
      ASSERT_NEAR(v, 0.8f, 1e-6) << a;
    }
  }
}

TEST(SyncResamplerTest, StepOneDelaysByExactlyTheHalfWidth) {
  auto r = Built();
  const int h = r->resample.halfWidth;
  std::vector<float> in(3000);
  for (int i = 0; i < 3000; ++i) in[i] = std::sin(0.37 * i) + 0.01f * static_cast<float>(i % 7);
  r->WriteFrames(in.data(), 3000, 1);
  std::vector<float> out(4096);
  // Output frame i is input frame i; it needs input i + H: K inputs give K - H outputs.
  const int produced = r->Interpolate(out.data(), 4096, 1);
  EXPECT_EQ(produced, 3000 - h);
  for (int i = h; i < produced; ++i) ASSERT_NEAR(out[i], in[i], 2e-6) << i;
  // Nothing more until more input arrives; one more frame frees one output.
  EXPECT_EQ(r->Interpolate(out.data(), 10, 1), 0);
  r->WriteFrames(in.data(), 1, 1);
  EXPECT_EQ(r->Interpolate(out.data(), 10, 1), 1);
}

TEST(SyncResamplerTest, FullBlocksWithTheSpeedControlsFetch) {
  // Right after a build, a block of 4096 at a = 1 asks for 4097 + H frames.
  auto r = Built();
  const int h = r->resample.halfWidth;
  std::vector<float> in(4097 + h, 0.5f), out(4096);
  r->WriteFrames(in.data(), 4097 + h, 1);
  EXPECT_EQ(r->Interpolate(out.data(), 4096, 1), 4096);
}

TEST(SyncResamplerTest, PositionsWrapAndEmptyRingsProduceNothing) {
  auto r = Built();
  auto& rs = r->resample;
  std::vector<float> out(8, -3.0f);
  rs.readPosition = 32767.5;
  rs.writePosition = (32767 + 6 + 4) & 32767;
  EXPECT_EQ(r->Interpolate(out.data(), 1, 1), 1);
  EXPECT_EQ(rs.readPosition, 0.5);
  rs.readPosition = 32767.0;
  r->Interpolate(out.data(), 1, 1);
  EXPECT_EQ(rs.readPosition, 0.0);
  // Distance exactly H: nothing is produced and the output stays as it was.
  rs.readPosition = 100.0;
  rs.writePosition = 106;
  std::fill(out.begin(), out.end(), -3.0f);
  EXPECT_EQ(r->Interpolate(out.data(), 8, 1), 0);
  EXPECT_EQ(out[0], -3.0f);
}

TEST(SyncResamplerTest, UnusableStepsAreGuarded) {
  auto r = Built();
  std::vector<float> in(4096, 0.25f), out(200);
  r->WriteFrames(in.data(), 4096, 1);
  r->resample.advance = std::numeric_limits<float>::quiet_NaN();
  r->resample.tapStep = 7.0f;
  EXPECT_GT(r->Interpolate(out.data(), 100, 1), 0);
  EXPECT_TRUE(std::isfinite(r->resample.readPosition));
  r->resample.readPosition = std::numeric_limits<double>::infinity();
  r->Interpolate(out.data(), 10, 1);
  EXPECT_TRUE(std::isfinite(r->resample.readPosition));
}

// A sine resampled by a fractional step against the same sine sampled at the
// output instants.
double ResampledSineSnrDb(double advance, double cyclesPerInput, int channels) {
  auto r = Built();
  r->resample.advance = static_cast<float>(advance);
  r->resample.tapStep = static_cast<float>(std::min(1.0, 1.0 / advance));
  const int inputs = 20000;
  std::vector<float> in(static_cast<std::size_t>(inputs) * channels);
  for (int i = 0; i < inputs; ++i) {
    for (int c = 0; c < channels; ++c) {
      in[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * M_PI * cyclesPerInput * i + c));
    }
  }
  r->WriteFrames(in.data(), inputs, channels);
  std::vector<float> out(4096 * channels);
  double signal = 0, noise = 0;
  int64_t index = 0;
  while (true) {
    const int n = r->Interpolate(out.data(), 4096, channels);
    if (n == 0) break;
    for (int i = 0; i < n; ++i, ++index) {
      const double t = index * advance;
      if (t < 20) continue;  // the start reaches into the zeros before the data
      for (int c = 0; c < channels; ++c) {
        const double want = 0.5 * std::sin(2 * M_PI * cyclesPerInput * t + c);
        signal += want * want;
        noise += (out[i * channels + c] - want) * (out[i * channels + c] - want);
      }
    }
  }
  return 10 * std::log10(signal / noise);
}

TEST(SyncResamplerTest, FractionalStepKeepsASineClean) {
  // 1 kHz at 192 kHz through the 13-tap kernel, one and two channels.
  EXPECT_GT(ResampledSineSnrDb(1.0001, 1000.0 / 192000.0, 1), 70.0);
  EXPECT_GT(ResampledSineSnrDb(0.9999, 1000.0 / 192000.0, 2), 70.0);
  EXPECT_GT(ResampledSineSnrDb(1.37, 1000.0 / 192000.0, 1), 70.0);
  // 15 kHz (the top of the audio band) with the stereo pilot region's margin.
  EXPECT_GT(ResampledSineSnrDb(1.0001, 15000.0 / 192000.0, 1), 50.0);
}

}  // namespace

namespace {

TEST(SyncResamplerTest, AReadPositionPastTheLastSafeFrameGivesNothingStale) {
  // An advance above 1 can leave the read position within H of w; the
  // guarded call then waits for input instead of replaying old ring frames.
  auto r = Built();
  r->resample.advance = 1.37f;
  r->resample.tapStep = 1.0f / 1.37f;
  std::vector<float> in(1000, 0.5f), out(4096);
  r->WriteFrames(in.data(), 1000, 1);
  while (r->Interpolate(out.data(), 4096, 1) > 0) {
  }
  const int32_t distance = (r->resample.writePosition - static_cast<int32_t>(r->resample.readPosition)) & 32767;
  EXPECT_LE(distance, r->resample.halfWidth);
  EXPECT_EQ(r->Interpolate(out.data(), 4096, 1), 0);
}

}  // namespace

namespace {

// The eight-lane build against the plain loop: the same calls on two
// resamplers, one per build, give the same frames bit for bit and leave the
// same read positions; across steps, half-widths, one and two channels,
// read positions that wrap, blocks that are no multiple of eight and a
// guarded stop in the middle of a block of eight.
TEST(SyncResamplerTest, TheVectorBuildGivesThePlainBits) {
  if (!platform::DecideSystemFlags(platform::ReadCpuid()).avx2) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    float advance;
    int halfLength;
    int channels;
    double readPosition;
  };
  const Case cases[] = {{1.0f, 6, 1, 0.0},         {1.0001f, 6, 1, 0.37},    {0.9999f, 6, 2, 32000.25},
                        {1.000037f, 6, 2, 0.0},    {1.37f, 6, 1, 32767.9},   {0.73f, 2, 2, 5.5},
                        {1.0f / 1.0001f, 20, 1, 1.0}, {1.9f, 511, 2, 16000.125}};
  const bool avx2 = platform::UseAvx2Path.load();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (const Case& c : cases) {
    std::unique_ptr<SyncResampler> plain = Built(), vector = Built();
    for (SyncResampler* r : {plain.get(), vector.get()}) {
      Rebuild(*r, c.halfLength, c.readPosition);
      r->resample.advance = c.advance;
      r->resample.tapStep = std::min(1.0f, 1.0f / c.advance);
    }
    std::vector<float> in(9000 * c.channels);
    // Blocks the speed control asks for, short and odd ones, and blocks
    // the ring cannot serve whole (the guard stops within them).
    for (const int block : {4096, 13, 4101, 7, 4096, 4096, 1000, 8, 4096}) {
      for (float& v : in) v = noise(random);
      const int frames = block == 4096 ? 4200 : block == 4101 ? 2500 : block + 3;
      std::vector<float> a(static_cast<std::size_t>(block) * c.channels, -7.0f), b = a;
      plain->WriteFrames(in.data(), frames, c.channels);
      vector->WriteFrames(in.data(), frames, c.channels);
      platform::UseAvx2Path = false;
      const int producedPlain = plain->Interpolate(a.data(), block, c.channels);
      platform::UseAvx2Path = true;
      const int producedVector = vector->Interpolate(b.data(), block, c.channels);
      platform::UseAvx2Path = avx2;
      ASSERT_EQ(producedPlain, producedVector) << c.advance << " " << block;
      ASSERT_EQ(plain->resample.readPosition, vector->resample.readPosition) << c.advance << " " << block;
      for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(std::memcmp(&a[k], &b[k], sizeof(float)), 0)
            << "advance " << c.advance << " H " << c.halfLength << " channels " << c.channels << " block " << block
            << " float " << k << ": " << a[k] << " against " << b[k];
      }
    }
  }
}

}  // namespace

// At a step of one from a whole frame (a card in step, or playing the pilot
// or the silence alone) the frames go out as they were written, bit for
// bit, and within rounding of what the kernel's sums give for them: one and
// two channels, half-widths, a read position that wraps, a guarded stop
// within a block, and exact zeros among the frames (where the pilot crosses
// zero the kernel's neighbours' 4e-17 shares are all it has).
TEST(SyncResamplerTest, AStepOfOneFromAWholeFrameHandsOutTheFramesAsWritten) {
  struct Case {
    int halfLength;
    int channels;
    int32_t readPosition;
  };
  const Case cases[] = {{6, 1, 0}, {6, 2, 0}, {2, 1, 32700}, {20, 2, 32760}, {511, 1, 100}};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  double largest = 0.0;  // at the outputs' 13 taps
  for (const Case& c : cases) {
    std::unique_ptr<SyncResampler> copying = Built(), summing = Built();
    for (SyncResampler* r : {copying.get(), summing.get()}) Rebuild(*r, c.halfLength, c.readPosition);
    summing->resample.copyWholeSteps = false;
    const int h = copying->resample.halfWidth;
    std::vector<float> written;  // every frame's floats in the order written
    for (const int block : {4096, 7, 4096, 1000}) {
      const int frames = block == 1000 ? 600 : block + (written.empty() ? h + 1 : 0);
      std::vector<float> in(static_cast<std::size_t>(frames) * c.channels);
      for (std::size_t k = 0; k < in.size(); ++k) in[k] = k % 5 == 0 ? 0.0f : noise(random);
      written.insert(written.end(), in.begin(), in.end());
      copying->WriteFrames(in.data(), frames, c.channels);
      summing->WriteFrames(in.data(), frames, c.channels);
      const std::size_t done = static_cast<std::size_t>(std::lround(copying->resample.readPosition - c.readPosition + 32768.0) % 32768);
      std::vector<float> a(static_cast<std::size_t>(block) * c.channels, -7.0f), b = a;
      const int produced = copying->Interpolate(a.data(), block, c.channels);
      ASSERT_EQ(produced, summing->Interpolate(b.data(), block, c.channels)) << c.halfLength << " " << block;
      ASSERT_EQ(copying->resample.readPosition, summing->resample.readPosition);
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (k >= static_cast<std::size_t>(produced) * c.channels) {
          ASSERT_EQ(a[k], -7.0f);  // not produced: left as it was
          continue;
        }
        const float frame = written[done * c.channels + k];
        ASSERT_EQ(std::memcmp(&a[k], &frame, sizeof(float)), 0)
            << "H " << h << " channels " << c.channels << " float " << k << ": " << a[k] << " against " << frame;
        const double off = std::fabs(static_cast<double>(a[k]) - b[k]);
        if (h == 6) largest = std::max(largest, off);
        // Each neighbour's weight below 1.5e-16 (4e-17 within six taps),
        // every frame within 1.
        ASSERT_LE(off, 2 * h * (h <= 6 ? 4e-17 : 1.5e-16) + 0x1p-24 * std::fabs(frame)) << "H " << h << " float " << k;
      }
    }
  }
  std::printf("largest difference from the kernel's sums at 13 taps: %.3g\n", largest);
}

namespace {

// Where in the ring the frames lie changes nothing of what comes out: the
// same frames written at the ring's start and high in it, read from the
// same fraction at a step a little off 1 (the level's walk back, 0.04 Hz
// of the pilot; the speed's bound, 1.95 Hz), give the same output frames
// within the kernel's own rounding, in both builds. A fraction taken from
// the read position in single precision is only 1/512 of a frame sure high
// in the ring: as the step carries it across that grid the output jumps by
// up to 0.001 frames of the programme, sparse clicks 80 dB down that fill
// the band above 70 kHz.
TEST(SyncResamplerTest, TheReadPositionsPlaceInTheRingChangesNothing) {
  constexpr int kFrames = 8200;
  std::vector<float> in(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double t = i / 192000.0;
    in[i] = static_cast<float>(0.09 * std::sin(2 * M_PI * 19000 * t) + 0.2 * std::sin(2 * M_PI * 37000 * t) +
                               0.2 * std::sin(2 * M_PI * 39000 * t + 1.0) + 0.04 * std::sin(2 * M_PI * 57000 * t));
  }
  const bool avx2 = platform::UseAvx2Path.load();
  const bool vector = platform::DecideSystemFlags(platform::ReadCpuid()).avx2;
  for (const bool useVector : {false, true}) {
    if (useVector && !vector) continue;
    for (const float advance : {1.0f + 0x1p-19f, 1.0f + 1e-4f, 1.0f - 1e-4f}) {
      std::unique_ptr<SyncResampler> low = Built(), high = Built();
      Rebuild(*low, 6, 0.3);
      Rebuild(*high, 6, 24000.3);
      std::vector<float> a(kFrames, 0.0f), b(kFrames, 0.0f);
      for (SyncResampler* r : {low.get(), high.get()}) {
        r->resample.advance = advance;
        r->WriteFrames(in.data(), kFrames, 1);
      }
      platform::UseAvx2Path = useVector;
      const int produced = low->Interpolate(a.data(), 8000, 1);
      ASSERT_EQ(produced, high->Interpolate(b.data(), 8000, 1));
      platform::UseAvx2Path = avx2;
      ASSERT_GT(produced, 7900);
      double worst = 0.0;
      int at = 0;
      for (int i = 0; i < produced; ++i) {
        const double off = std::fabs(static_cast<double>(a[i]) - b[i]);
        if (off > worst) {
          worst = off;
          at = i;
        }
      }
      EXPECT_LT(worst, 1e-6) << "step " << advance << (useVector ? ", eight lanes" : ", plain") << ": frame " << at
                             << " is " << b[at] << " high in the ring, " << a[at] << " at its start";
    }
  }
}

}  // namespace

// The write and the read in one pass hand out the frames, and leave the
// positions, that the write and then the read give, to the bit, and the
// frames every later read reaches are the same: at a step of one from a
// whole frame (the pass that keeps most frames out of the ring), at other
// steps, with writes of every size (none, fewer than the read takes, more,
// a ring's length that overruns the unread frames), and after a new kernel
// that starts both positions at 0 and reads the ring's end.
TEST(SyncResamplerTest, TheWriteAndTheReadInOnePassAreTheWriteThenTheRead) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const int32_t sizes[] = {0, 1, 7, 13, 4095, 4096, 4097, 4100, 8192, 333, 20000, 32768};
  const int32_t counts[] = {4096, 1, 333, 4096, 8192, 4096};
  for (const int halfLength : {6, 2, 40}) {
    std::unique_ptr<SyncResampler> apart = Built(), together = Built();
    for (SyncResampler* r : {apart.get(), together.get()}) Rebuild(*r, halfLength, 0.0);
    for (int step = 0; step < 3000; ++step) {
      // Now and then a stretch at another speed, then a new kernel (both
      // positions at 0), whose first read has taps before frame 0.
      const bool rebuilt = step % 125 == 0 && step > 0;
      if (rebuilt) {
        for (SyncResampler* r : {apart.get(), together.get()}) Rebuild(*r, halfLength, 0.0);
      }
      // The first read after the new kernel at the other speed: its taps
      // reach the ring's end.
      const bool off = (step % 500 >= 400 && step % 500 < 420) || rebuilt;
      for (SyncResampler* r : {apart.get(), together.get()}) {
        r->resample.advance = off ? 1.00003f : 1.0f;
        r->resample.tapStep = off ? 1.0f / 1.00003f : 1.0f;
      }
      // Mostly a read's worth, as a card in step writes.
      const int32_t m = step % 3 == 0 ? sizes[random() % std::size(sizes)] : 4096;
      const int32_t count = step % 3 == 1 ? counts[random() % std::size(counts)] : 4096;
      std::vector<float> a(static_cast<std::size_t>(std::max(m, count)) + 8);
      for (float& v : a) v = noise(random);
      std::vector<float> b = a;
      apart->WriteFrames(a.data(), m, 1);
      const int32_t madeApart = apart->Interpolate(a.data(), count, 1);
      const int32_t madeTogether = together->Pass(b.data(), m, count, 1);
      ASSERT_EQ(madeApart, madeTogether) << halfLength << " step " << step;
      ASSERT_EQ(apart->resample.writePosition, together->resample.writePosition) << step;
      ASSERT_EQ(apart->resample.readPosition, together->resample.readPosition) << step;
      ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<std::size_t>(madeApart)), 0)
          << halfLength << " step " << step << " m " << m << " count " << count;
    }
  }
}
