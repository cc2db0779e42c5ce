/*
 * Sends lines through a logger to sinks that capture, record or block, and checks their format,
 * the cut at 510 characters, the bounded queue and the ways a stop can go. Log calls put records
 * into a queue and a worker thread hands them to the sinks, so a test stops the logger before it
 * reads what arrived. Where the worker has to be caught in the middle, a sink with a gate holds it
 * until the test opens the gate.
 */
#include "core/Logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "core/LogCapture.h"

namespace {

using Penwick::LogCapture;
using Penwick::Logger;
using Penwick::LogMessage;

// 2024-03-05 07:08:09.004 UTC, in 100 ns ticks.
constexpr int64_t kStamp = 1709622489LL * platform::kTicksPerSecond + 4 * 10'000 + 123;

// clock comes before logger, which is built from it. The logger is left disabled so that a test
// can try what happens before Enable.
struct LoggerFixture : ::testing::Test {
  platform::FakeClock clock;
  Logger logger{clock};
  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  LoggerFixture() {
    clock.SetSystemTicks(kStamp);
    logger.AddSink(capture);
  }
};

// The level name is set right in eight columns, the width of "critical", so that the texts line
// up. The stamp has 4 ms and 123 ticks; the rest below a millisecond is dropped, not rounded.
TEST_F(LoggerFixture, LineFormatWithLocalTimeMillisecondsAndLevelNames) {
  logger.Enable();
  logger.Log(Penwick::kLogInfo, "value {} {:.2f} {} {}", 42, 1.5, true, "text");
  logger.Log(Penwick::kLogDebug, "d");
  logger.Log(Penwick::kLogTrace, "t");
  logger.Log(Penwick::kLogWarning, "w");
  logger.Log(Penwick::kLogError, "e");
  logger.Log(Penwick::kLogCritical, "c");
  logger.LogWarning("Failed to join thread: {}", "No such process");
  logger.Stop();
  const auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "2024-03-05 07:08:09.004     info: value 42 1.50 true text\n");
  EXPECT_EQ(lines[1], "2024-03-05 07:08:09.004    debug: d\n");
  EXPECT_EQ(lines[2], "2024-03-05 07:08:09.004    trace: t\n");
  EXPECT_EQ(lines[3], "2024-03-05 07:08:09.004  warning: w\n");
  EXPECT_EQ(lines[4], "2024-03-05 07:08:09.004    error: e\n");
  EXPECT_EQ(lines[5], "2024-03-05 07:08:09.004 critical: c\n");
  EXPECT_EQ(lines[6], "2024-03-05 07:08:09.004  warning: Failed to join thread: No such process\n");
}

// A line leaves no trace if it comes before Enable, after Stop or with a level outside the
// accepted ones. The kept line in between shows that the refused levels do not disturb the logger.
TEST_F(LoggerFixture, DisabledLoggerAndRefusedLevelsLeaveNoTrace) {
  logger.Log(Penwick::kLogCritical, "before enable");
  logger.Enable();
  for (int level : {-1, 6, 7, 8, 9, 1000}) logger.Log(level, "bad level {}", level);
  logger.Log(Penwick::kLogInfo, "kept");
  logger.Stop();
  logger.Log(Penwick::kLogInfo, "after stop");
  const auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
  EXPECT_TRUE(logger.IsStopped());
}

// The limit counts the text without its newline, which is added after the cut: 511 characters
// become 510 and a newline, and an empty text becomes a lone newline.
TEST(LogMessage, TextIsCutAt510CharactersAndEndsInNewline) {
  struct Case {
    size_t length;
    size_t kept;
  };
  for (const Case c : {Case{0, 0}, Case{509, 509}, Case{510, 510}, Case{511, 510}, Case{2000, 510}}) {
    platform::FakeClock clock;
    Logger logger(clock);
    auto capture = std::make_shared<Penwick::LogCapture>();
    logger.AddSink(capture);
    // A sink that wants the record sees the text itself.
    struct RecordSink : Penwick::LogSink {
      std::string text;
      void Write(const char*, int32_t) override {}
      // Reached because WantsText returns false; a sink that returns true gets the finished line
      // through Write instead.
      void WriteMessage(const LogMessage& m) override { text = m.text; }
      bool WantsText() override { return false; }
      void Flush() override {}
    };
    auto record = std::make_shared<RecordSink>();
    logger.AddSink(record);
    logger.Enable();
    logger.Log(Penwick::kLogInfo, "{}", std::string(c.length, 'x'));
    logger.Stop();
    EXPECT_EQ(record->text, std::string(c.kept, 'x') + "\n") << c.length;
  }
}

// Here the whole line is cut, not the message. The date, level and separators take 34 characters,
// so of the 500 in the text 476 fit within 510, and the newline makes 511. The short line after it
// shows that nothing of the long one is left behind.
TEST(LogSinker, LineIsCutTo510CharactersAndNewlineAndBuiltOnceForTwoSinks) {
  platform::FakeClock clock;
  clock.SetSystemTicks(kStamp);
  Logger logger(clock);
  auto first = std::make_shared<LogCapture>();
  auto second = std::make_shared<LogCapture>();
  logger.AddSink(first);
  logger.AddSink(second);
  logger.Enable();
  logger.Log(Penwick::kLogInfo, "{}", std::string(500, 'y'));
  logger.Log(Penwick::kLogInfo, "short");
  logger.Stop();
  const auto a = first->Lines();
  const auto b = second->Lines();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0].size(), 511u);
  EXPECT_EQ(a[0].substr(0, 34), "2024-03-05 07:08:09.004     info: ");
  EXPECT_EQ(a[0].back(), '\n');
  EXPECT_EQ(a[0][509], 'y');
  EXPECT_EQ(a[1], "2024-03-05 07:08:09.004     info: short\n");
}

// A marker has no text set, yet its line must end in a newline: 23 characters of time, a space, 15
// of marker and the newline give 40.
TEST(LogSinker, FormatsEmptyMarkerTextsAndDistantYears) {
  platform::FakeClock clock;
  Penwick::LogSinker sinker(clock);
  int32_t length = 0;
  LogMessage marker(Penwick::kLogTraceStart, 0);
  EXPECT_STREQ(sinker.FormatLine(marker, length), "1970-01-01 00:00:00.000 --------Trace: \n");
  EXPECT_EQ(length, 40);
  // The year with as many digits as it has.
  std::tm t{};
  // Month stays 0, which is January, and the year is counted from 1900.
  t.tm_year = 12000 - 1900;
  t.tm_mday = 1;
  LogMessage future(Penwick::kLogInfo, static_cast<int64_t>(::timegm(&t)) * platform::kTicksPerSecond);
  future.SetText("x\n");
  EXPECT_STREQ(sinker.FormatLine(future, length), "12000-01-01 00:00:00.000     info: x\n");
}

// A sink that holds the worker until the test lets it go.
struct GateSink : Penwick::LogSink {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  // Lines let through. It is raised after the wait, so a line stuck at the gate does not count
  // yet.
  int count = 0;
  // Reports that the worker has arrived and then blocks it. The wait gives the mutex back, so the
  // test can lock it meanwhile. Once the gate is open, later lines pass without stopping.
  void Write(const char*, int32_t) override {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ++count;
  }
  void WriteMessage(const LogMessage&) override {}
  bool WantsText() override { return true; }
  void Flush() override {
    std::lock_guard lock(mutex);
    flushed = true;
    cv.notify_all();
  }
  // The worker flushes its sinks as the last thing it does when it stops.
  void WaitFlushed() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return flushed; });
  }
  bool flushed = false;
  void WaitEntered() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  // Opens for good, as nothing sets it back.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Lines of one call beyond the first few of a flood are counted, not queued:
// the queue tests lift that limit.
constexpr Penwick::LineLimits kNoLimit{0xFFFF, 60 * platform::kTicksPerSecond, 10 * platform::kTicksPerSecond};

// A full queue makes Log drop the record instead of blocking its caller. One record is in the
// worker's hands, 256 fill the queue and the one after them is lost, so 257 lines arrive.
TEST(Logger, QueueHolds256RecordsAndDropsTheNext) {
  platform::FakeClock clock;
  Logger logger(clock);
  auto gate = std::make_shared<GateSink>();
  logger.AddSink(gate);
  logger.SetLineLimits(kNoLimit);
  logger.Enable();
  logger.Log(Penwick::kLogInfo, "first");  // taken by the worker, which then waits in the sink
  // Without this wait the first record might still be in the queue, and one more of the following
  // would be dropped.
  gate->WaitEntered();
  for (int i = 0; i < Logger::kQueueCapacity + 1; ++i) logger.Log(Penwick::kLogInfo, "queued {}", i);
  gate->Open();
  // Let the worker empty the queue before the stop request goes in behind.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard lock(gate->mutex);
      // Leaves the loop once the queue is drained; otherwise it gives up after 5000 rounds of at
      // least a millisecond, and the count below fails.
      if (gate->count >= 1 + Logger::kQueueCapacity) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  logger.Stop();
  EXPECT_TRUE(logger.IsStopped());
  std::lock_guard lock(gate->mutex);
  EXPECT_EQ(gate->count, 1 + Logger::kQueueCapacity);
}

// A stop that finds the queue full waits for room instead of leaving its
// request out: the worker dispatches everything queued and ends.
TEST(Logger, StopWithAFullQueueStillEndsTheWorker) {
  platform::FakeClock clock;
  Logger logger(clock);
  auto gate = std::make_shared<GateSink>();
  logger.AddSink(gate);
  logger.SetLineLimits(kNoLimit);
  logger.Enable();
  // Long enough that the stop does not run out while the gate is still closed.
  logger.SetStopTimeoutMs(10'000);
  logger.Log(Penwick::kLogInfo, "first");  // taken by the worker, which then waits in the sink
  gate->WaitEntered();
  // Fills the queue exactly, so no line is dropped and the stop request finds no room.
  for (int i = 0; i < Logger::kQueueCapacity; ++i) logger.Log(Penwick::kLogInfo, "queued {}", i);
  // Stop blocks until the worker moves on, so it needs a thread of its own while this one opens
  // the gate.
  std::thread stopper([&] { logger.Stop(); });
  while (logger.IsEnabled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its request meets the full queue
  gate->Open();
  stopper.join();
  EXPECT_TRUE(logger.IsStopped());
  std::lock_guard lock(gate->mutex);
  EXPECT_EQ(gate->count, 1 + Logger::kQueueCapacity);
}

// A sink that never returns must not hang the caller: Stop comes back after its 20 ms, and the
// logger can be destroyed with the worker still running.
TEST(Logger, StopGivesUpAfterItsBoundWhenTheWorkerHangs) {
  platform::FakeClock clock;
  // Outside the block, like the clock, because the worker uses both after the logger is gone.
  auto gate = std::make_shared<GateSink>();
  {
    Logger logger(clock);
    logger.AddSink(gate);
    logger.Enable();
    logger.SetStopTimeoutMs(20);
    logger.Log(Penwick::kLogInfo, "blocks the worker");
    gate->WaitEntered();
    logger.Stop();
    EXPECT_FALSE(logger.IsStopped());
  }
  // The detached worker still holds what it needs; let it finish (it reads
  // the test's clock until then).
  gate->Open();
  gate->WaitFlushed();
}

// The free Log function follows the registered pointer, so a logger gets its lines only between
// the two SetDefaultLogger calls.
TEST(Logger, DefaultLoggerLogsOnlyWhileRegistered) {
  platform::FakeClock clock;
  Logger logger(clock);
  auto capture = std::make_shared<LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  Penwick::Logger* previous = Penwick::DefaultLogger();
  Penwick::Log(Penwick::kLogInfo, "not registered");
  Penwick::SetDefaultLogger(&logger);
  Penwick::Log(Penwick::kLogInfo, "registered {}", 1);
  // Put back before the local logger is destroyed, or the global pointer would be left dangling.
  Penwick::SetDefaultLogger(previous);
  logger.Stop();
  EXPECT_FALSE(capture->Contains("not registered"));
  EXPECT_TRUE(capture->Contains("registered 1"));
}

}  // namespace
