/*
 * Checks the aligned allocation helpers, the history ring and geometry of the audio base class,
 * the coefficient maths of the tilt filter and the reset rules of the calibration tone. The tests
 * set public members directly, call one step and read the members back. For the filter, the sample
 * rate and time constants must be in place before Update, which derives the slope and the
 * coefficients of two sections and also cleans the filter state. Reset is a separate, narrower
 * operation that leaves part of the state alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "dsp/Audio.h"
#include "dsp/Calibrate.h"

namespace {

TEST(AlignedNewTest, ObjectsSitOn64ByteBoundaries) {
  for (int i = 0; i < 8; ++i) {
    Tilt* t = new Tilt();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 64, 0u);
    Audio* asBase = t;
    delete asBase;  // virtual destructor, aligned release
  }
  Tilt::operator delete(nullptr);  // a null release is ignored
}

struct Huge : AlignedNew<Huge> {
  Huge() { constructed = true; }
  static inline bool constructed = false;
  char bytes[64];
};

TEST(AlignedNewTest, FailedAllocationYieldsNullWithoutConstructingAndSaysSo) {
  testing::internal::CaptureStderr();
  // Calling the operator directly asks for 2^62 bytes without needing an object of that size.
  // Failure shows as a null result with a message on stderr, not as std::bad_alloc, so callers
  // have to test the pointer.
  void* p = Huge::operator new(std::size_t{1} << 62);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(err.find("Memory allocation of size"), std::string::npos);
  EXPECT_NE(err.find("failed.\n"), std::string::npos);

  testing::internal::CaptureStderr();
  void* z = AlignedZeroAlloc(std::size_t{1} << 62);
  EXPECT_EQ(z, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory allocation of size"), std::string::npos);

  void* block = AlignedZeroAlloc(4096);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  const auto* bytes = static_cast<const unsigned char*>(block);
  EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](unsigned char b) { return b == 0; }));
  // Memory from the aligned allocator goes back through its matching release, not through free or
  // delete.
  platform::AlignedFree(block);
}

TEST(AudioTest, BaseGeometryAndReset) {
  Audio a;
  EXPECT_EQ(a.fftOrder, 13);
  // The sizes depend on one another: 2^13 = 8192, the masks are one less than their power of two,
  // and 14336 is 14 blocks of 1024. The history is two values longer than one store, so successive
  // stores start at shifting positions.
  EXPECT_EQ(a.frameSize, 8192);
  EXPECT_EQ(a.frameMask, 8191);
  EXPECT_EQ(a.halfFrame, 4096);
  EXPECT_EQ(a.halfFrameMask, 4095);
  EXPECT_EQ(a.blockLength, 1024);
  EXPECT_EQ(a.valuesPerHistoryStore, 14336);
  EXPECT_EQ(a.historyLength, 14338);
  EXPECT_EQ(a.lastHistoryIndex, 14337);
  a.runningCounter1 = a.runningCounter2 = a.runningCounter3 = 5;
  a.running = true;
  a.Reset();
  EXPECT_EQ(a.runningCounter1 + a.runningCounter2 + a.runningCounter3, 0);
  EXPECT_FALSE(a.running);

  // The addresses 16 and 32 are made up and never read through. They differ so that swapped
  // scratch pointers would show.
  AudioContext context{reinterpret_cast<float*>(16), reinterpret_cast<float*>(32)};
  int work = 0;
  a.Attach({&context, &work});
  EXPECT_EQ(a.scratch1, context.scratchReal);
  EXPECT_EQ(a.scratch2, context.scratchImaginary);
  EXPECT_EQ(a.fftWorkBuffer, &work);
  a.Attach({});
  EXPECT_EQ(a.scratch1, nullptr);
  EXPECT_EQ(a.scratch2, nullptr);
}

TEST(AudioTest, StoreHistoryWrapsAtTheHistoryLength) {
  Audio a;
  const int n = 6;
  // The history is again two longer than the block, and -1 marks slots that have not been written.
  std::vector<int32_t> block(n), history(n + 2, -1);
  std::iota(block.begin(), block.end(), 100);
  a.currentBlock = block.data();
  a.history = history.data();
  a.valuesPerHistoryStore = n;
  a.historyLength = n + 2;
  a.StoreHistory();
  EXPECT_EQ(a.historyPosition, 6);
  a.StoreHistory();
  // Two stores of 6 in a ring of 8 leave the position at 12 % 8 = 4.
  EXPECT_EQ(a.historyPosition, (2 * n) % (n + 2));
  // The second store went on at index 0 after filling 6 and 7.
  EXPECT_EQ(history[6], 100);
  EXPECT_EQ(history[7], 101);
  EXPECT_EQ(history[0], 102);
  EXPECT_EQ(history[3], 105);

  // A count of zero or below must leave the position alone.
  for (int count : {0, -4}) {
    a.valuesPerHistoryStore = count;
    const int before = a.historyPosition;
    a.StoreHistory();
    EXPECT_EQ(a.historyPosition, before);
  }
}

TEST(TiltTest, StateGuard) {
  struct Case {
    double in;
    double out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The guard treats the signs differently: -3.95e27 is raised to -3.9e27 while 3.95e27 passes
  // unchanged. Magnitudes of 4e27 and more, and NaN, become 0.
  const Case cases[] = {{-3.95e27, -3.9e27}, {3.95e27, 3.95e27}, {4e27, 0.0}, {-4e27, 0.0},
                        {nan, 0.0},          {1.5, 1.5},         {-INFINITY, 0.0}};
  for (const Case& c : cases) {
    Tilt t;
    t.sampleRate = 192000.0f;
    t.state[3] = c.in;
    t.stateF[1] = static_cast<float>(c.in);
    t.Update();
    EXPECT_EQ(t.state[3], c.out) << c.in;
    // Of these cases just 1.5 reaches this exact check of the float state; for the others it only
    // has to be finite.
    if (std::isfinite(c.in) && std::fabs(c.in) < 3.9e27) {
      EXPECT_EQ(t.stateF[1], static_cast<float>(c.out));
    }
    EXPECT_TRUE(std::isfinite(t.stateF[1]));
  }
}

TEST(TiltTest, ResetValuesSwitchBothSectionsOff) {
  Tilt t;
  t.sampleRate = 192000.0f;
  t.Update();
  EXPECT_EQ(t.a1, 0.0);
  EXPECT_EQ(t.b1, 0.0);
  EXPECT_EQ(t.a2, 0.0);
  EXPECT_EQ(t.b2, 0.0);
  EXPECT_TRUE(t.singleSection);
}

TEST(TiltTest, LinkedConstantGivesTheSingleSectionOfTheRcCorrection) {
  // An RC high-pass of time constant RC: the correcting section has
  // w = 1 / (1 + RC fs), a = 1 - k w, b = w.
  for (float rc : {0.001f, 0.05f, -0.02f, 4.4f}) {
    Tilt t;
    t.sampleRate = 192000.0f;
    t.timeConstant1 = rc;
    t.Update();
    // Linked constants have no difference between their reciprocals, so the 1e-5 floor applies: -1
    // / 1e-5 = -100000.
    EXPECT_FLOAT_EQ(t.slope, -100000.0f);
    EXPECT_EQ(t.a1, 0.0);
    EXPECT_TRUE(t.singleSection);
    // For RC = 0.001, w = 1 / 193, about 0.005181, so a2 is about 0.997409. A negative constant
    // flips the sign of b2 and leaves a2 as it is.
    const double w = 1.0 / (1.0 + std::fabs(static_cast<double>(rc)) * 192000.0);
    EXPECT_NEAR(t.a2, 1.0 - 0.5 * w, 1e-12) << rc;
    EXPECT_NEAR(t.b2, rc < 0 ? -w : w, 1e-12) << rc;
    EXPECT_EQ(t.a2f, static_cast<float>(t.a2));
  }
}

TEST(TiltTest, BoundariesOfTheTimeConstants) {
  Tilt t;
  t.sampleRate = 192000.0f;
  t.sameConstant = false;
  // 4.5 already counts as off, whereas the 4.4 in the test above still gives an active section.
  t.timeConstant1 = 4.5f;  // off in the slope
  t.timeConstant2 = 1.0f;
  t.UpdateSlope();
  // i1 = 0, i2 = 1: slope = -1 / max(1e-5, 1) = -1.
  EXPECT_FLOAT_EQ(t.slope, -1.0f);

  // Two distinct constants: slope 1 / (1/0.5 - 1/1) = 1 switches section 1 on.
  t.timeConstant1 = 0.5f;
  t.timeConstant2 = 1.0f;
  t.Update();
  EXPECT_FLOAT_EQ(t.slope, 1.0f);
  EXPECT_FALSE(t.singleSection);
  // This is the same w for a time constant of 1 second, written another way: it equals 1 / 192001,
  // about 5.2e-6.
  const double v = 1.0 - 1.0 / (1.0 / 192000.0 + 1.0);
  EXPECT_NEAR(t.a1, 1.0 - 0.5 * v, 1e-15);
  EXPECT_NEAR(t.b1, v, 1e-15);
}

TEST(TiltTest, ResetLeavesTheSecondSectionAsLastUpdated) {
  Tilt t;
  t.sampleRate = 192000.0f;
  t.timeConstant1 = 0.01f;
  t.Update();
  const double a2 = t.a2, b2 = t.b2;
  t.a1 = 0.3;
  t.b1 = 0.2;
  t.Reset();
  // Reset sets a1 to 1, while Update stores 0 there when the first section is off, so the two idle
  // states are not the same.
  EXPECT_EQ(t.a1, 1.0);
  EXPECT_EQ(t.b1, 0.0);
  EXPECT_EQ(t.a2, a2);
  EXPECT_EQ(t.b2, b2);
}

TEST(TiltTest, ZeroOrNanTimeConstantMeansOffNeverNanCoefficients) {
  for (float rc : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    for (bool linked : {true, false}) {
      Tilt t;
      t.sampleRate = 192000.0f;
      t.sameConstant = linked;
      t.timeConstant1 = rc;
      // The unlinked case gives both constants the bad value, so neither reciprocal may be taken
      // blindly. The linked case puts 5 in the second, beyond the 4.5 limit.
      t.timeConstant2 = linked ? 5.0f : rc;
      t.Update();
      for (double v : {t.a1, t.b1, t.a2, t.b2, static_cast<double>(t.slope)}) EXPECT_TRUE(std::isfinite(v)) << rc;
      EXPECT_EQ(t.a2, 0.0);
      EXPECT_EQ(t.b2, 0.0);
    }
  }
}

TEST(CalibrateTest, ConstructionAndReset) {
  ToneParams params;
  Calibrate c(&params);
  EXPECT_EQ(c.fftOrder, 13);
  EXPECT_EQ(c.frameSize, 8192);
  EXPECT_EQ(c.phase, 0.0f);
  EXPECT_EQ(c.positivePeak, 1.0f);
  EXPECT_EQ(c.negativePeak, 1.0f);
  EXPECT_EQ(c.sweepFrequency, 400.0f);
  EXPECT_EQ(c.sweepFactor, 1.0f);
  EXPECT_EQ(c.scratch1, nullptr);
  c.phase = 0.3f;
  c.sweepFrequency = 9000.0f;
  c.sweepFactor = 1.001f;
  c.Reset();
  // The sweep goes back to 400 with factor 1, but the phase is kept, so the tone continues without
  // a jump in phase.
  EXPECT_EQ(c.phase, 0.3f);
  EXPECT_EQ(c.sweepFrequency, 400.0f);
  EXPECT_EQ(c.sweepFactor, 1.0f);
}

}  // namespace
