// The jitter-corrected stream's rate measurement and the clock-paced stream
// without a card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "output/FakeSoundcardStream.h"
#include "output/JitterCorrectedSoundcardStream.h"
#include "output/PortaudioWrapper.h"
#include "platform/Clock.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using testsupport::FakePortaudio;

class JitterCorrectedStreamTest : public ::testing::Test {
 protected:
  JitterCorrectedStreamTest() {
    const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
    fake.AddDevice({"system", jack, 2, 2});
    capture.owner()->settings.streamWaitPeriod = 0.01f;
    capture.owner()->settings.callbackWatchdogTimeout = 1e6f;
    wrapper.Start(capture.shared());
    stream = std::make_unique<JitterCorrectedSoundcardStream>(capture.owner(), 0, 2, 192000, kDirectionDuplex,
                                                              &wrapper);
    stream->Start();
    // Opened: the next buffer is the first one.
    for (int i = 0; i < 5000 && !(fake.Streams().size() == 1 && fake.Streams()[0].started); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~JitterCorrectedStreamTest() override { stream->Stop(); }

  // One buffer with both time stamps at t; the callbacks come from this
  // thread, like the library's callback thread.
  int Buffer(double t, unsigned long frames = 1024) {
    PaStreamCallbackTimeInfo time{};
    time.currentTime = t;
    time.inputBufferAdcTime = t;
    time.outputBufferDacTime = t;
    return stream->OnAudio(in, out, frames, &time, 0);
  }

  FakePortaudio fake;
  MessageCapture capture;
  PortaudioWrapper wrapper{fake, 5.0};
  std::unique_ptr<JitterCorrectedSoundcardStream> stream;
  float in[2048] = {};
  float out[2048] = {};
};

TEST_F(JitterCorrectedStreamTest, BuffersAtTheNominalRateMeasureItAndCorrectTheTimes) {
  ASSERT_TRUE(stream->FirstCallback());
  double t = 10.0;
  for (int k = 0; k < 2000; ++k, t += 1024.0 / 192000.0) EXPECT_EQ(Buffer(t), paContinue);
  EXPECT_NEAR(stream->MeasuredOutputRate(), 192000.0, 1e-6);
  EXPECT_NEAR(stream->MeasuredInputRate(), 192000.0, 1e-6);
  EXPECT_NEAR(stream->CorrectedOutputTime(), t - 1024.0 / 192000.0, 1e-9);
  EXPECT_NEAR(stream->CorrectedInputTime(), t - 1024.0 / 192000.0, 1e-9);
  EXPECT_FALSE(stream->OutputDeviates());
  EXPECT_FALSE(stream->InputDeviates());
}

TEST_F(JitterCorrectedStreamTest, RepeatedOrEmptyBuffersNeverDivideByZeroOrCount) {
  Buffer(1.0);
  Buffer(1.0 + 1024.0 / 192000.0);
  const double before = stream->MeasuredOutputRate();
  Buffer(5.0, 0);  // no frames: neither the average nor the previous time change
  EXPECT_EQ(stream->MeasuredOutputRate(), before);
  Buffer(1.0 + 2 * 1024.0 / 192000.0);
  EXPECT_NEAR(stream->MeasuredOutputRate(), 192000.0, 1e-6);
  // A time stamp that repeats counts as 1 us: a huge but finite rate.
  Buffer(1.0 + 2 * 1024.0 / 192000.0);
  EXPECT_TRUE(std::isfinite(stream->MeasuredOutputRate()));
  EXPECT_GT(stream->MeasuredOutputRate(), 192000.0);
  EXPECT_TRUE(std::isfinite(stream->CorrectedOutputTime()));
}

TEST_F(JitterCorrectedStreamTest, AnInputRateOffTheNominalRateIsReportedOnceEachWay) {
  double t = 0.0;
  for (int k = 0; k < 200; ++k, t += 1024.0 / 192000.0) Buffer(t);
  EXPECT_FALSE(stream->InputDeviates());
  for (int k = 0; k < 200; ++k, t += 1024.0 / 192100.0) Buffer(t);
  EXPECT_TRUE(stream->InputDeviates());
  // Back at the nominal rate, the average needs its time to settle.
  for (int k = 0; k < 40000 && stream->InputDeviates(); ++k, t += 1024.0 / 192000.0) Buffer(t);
  EXPECT_FALSE(stream->InputDeviates());
  stream->Stop();
  EXPECT_EQ(Buffer(t), paContinue);  // whatever the stream's state
  const std::vector<std::string> lines = capture.Lines();
  int critical = 0, ok = 0;
  for (const auto& line : lines) {
    critical += line.rfind("Input sample rate deviates too much, measured rate is ", 0) == 0 &&
                line.find("Hz instead of 192000Hz") != std::string::npos;
    ok += line.rfind("Measured sample rate is now ", 0) == 0 && line.find("Hz, this is OK") != std::string::npos;
  }
  EXPECT_EQ(critical, 1);
  EXPECT_EQ(ok, 1);
}

TEST(FakeSoundcardStreamTest, DeliversBlocksOf1024FramesNoFasterThanTheClockAllows) {
  MessageCapture capture;
  FakeSoundcardStream stream(capture.owner(), 2, 192000);
  std::atomic<int> badBlocks{0};
  float previous = 0.0f;
  int index = 0;
  stream.SetCallback([&](const float* input, float* output, unsigned long frames) {
    // One buffer serves both ways: the input is the previous block's output.
    if (frames != 1024 || input != output || input[0] != previous || stream.FirstCallback() ||
        stream.HadHiccup()) {
      ++badBlocks;
    }
    previous = static_cast<float>(++index);
    for (unsigned long i = 0; i < 2 * frames; ++i) output[i] = previous;
    return int64_t{0};
  });
  const auto started = std::chrono::steady_clock::now();
  stream.Start();
  stream.Start();  // the thread runs once
  EXPECT_TRUE(stream.IsRunning());
  while (stream.BlocksDelivered() < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stream.Stop();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t blocks = stream.BlocksDelivered();
  EXPECT_EQ(badBlocks.load(), 0);
  EXPECT_FALSE(stream.IsRunning());
  // 187.5 blocks a second at most (one block may be early: it is due at its end).
  EXPECT_LE(static_cast<double>(blocks), elapsed * 192000.0 / 1024.0 + 1.0);
  EXPECT_TRUE(capture.WaitForLines("Running fake soundcard - you won't hear any audio.", 1));
  EXPECT_TRUE(capture.LevelOf("THIS IS FOR DEBUGGING PURPOSES ONLY.", " warning"));
}

TEST(FakeSoundcardStreamTest, OnATestClockTakesABlockWhenTheClockReachesItsTime) {
  MessageCapture capture;
  platform::FakeClock clock;
  FakeSoundcardStream stream(capture.owner(), 1, 192000, clock);
  std::atomic<int64_t> lastTime{0};
  stream.SetCallback([&](const float*, float*, unsigned long) {
    lastTime.store(stream.clock().SteadyNs());
    return int64_t{0};
  });
  const int64_t start = clock.SteadyNs();
  stream.Start();
  // The first block at once, at the time the stream started.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stream.BlocksDelivered() == 1; }, 30000));
  EXPECT_EQ(lastTime.load(), start);
  // 1024 frames at 192 kHz: the next block is due 5,333,333 ns later.
  clock.AdvanceNs(5'333'332);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stream.BlocksDelivered(), 1u) << "a block before its time";
  clock.AdvanceNs(1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stream.BlocksDelivered() == 2; }, 30000));
  // A clock that leapt ahead gets its blocks back to back, and no more.
  clock.AdvanceNs(3 * 5'333'334);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stream.BlocksDelivered() == 5; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stream.BlocksDelivered(), 5u);
  stream.Stop();  // also while it waits for the clock
  EXPECT_FALSE(stream.IsRunning());
}

}  // namespace
