/*
 * Checks a counting signal and a restartable thread wrapper with real threads. Posting adds units
 * and wakes a waiter, adding alone just counts them, Wait takes one unit, WaitFor takes all that
 * are pending, and cancelling ends waiting for good. The last test joins both classes in a worker
 * loop.
 */
#include "core/WorkSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/TW_Thread.h"

namespace {

// Polls about once a millisecond, for five seconds or more, and returns as soon as the condition
// holds, so the long limit costs time only on failure.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(WorkSignal, EachWaitTakesOneUnitAndTheNextBlocksUntilAPost) {
  WorkSignal signal;
  signal.Post(3);
  for (int i = 0; i < 3; ++i) signal.Wait();
  EXPECT_EQ(signal.Count(), 0);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    signal.Wait();
    returned = true;
  });
  // Gives the waiter time to block. If it starts later than this, the check still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  signal.Post(1);
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(signal.Count(), 0);
}

TEST(WorkSignal, UnitsAddedQuietlyWaitForTheWakeButAreTakenByALookingThread) {
  WorkSignal signal;
  // A thread that looks takes them without a wake.
  signal.Add(2);
  signal.Wait();
  signal.Wait();
  EXPECT_EQ(signal.Count(), 0);
  std::atomic<int> taken{0};
  std::thread waiter([&] {
    signal.Wait();
    ++taken;
  });
  // The thread must be blocked before the quiet add; one arriving later would find the unit and
  // take it without a wake.
  ASSERT_TRUE(Eventually([&] { return signal.Waiting(); }));
  signal.Add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(taken.load(), 0) << "a quiet unit woke the waiter";
  signal.Wake();
  waiter.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(signal.Count(), 0);
}

TEST(WorkSignal, CancelWakesTheWaiterAndIsPermanent) {
  WorkSignal signal;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    signal.Wait();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  signal.Cancel();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(signal.Cancelled());
  // Posts still count, but waits return at once and take nothing.
  signal.Post(2);
  signal.Wait();
  signal.Wait();
  EXPECT_EQ(signal.Count(), 2);
  // Reset clears the units but not the cancellation.
  signal.Reset();
  EXPECT_EQ(signal.Count(), 0);
  EXPECT_TRUE(signal.Cancelled());
  signal.WaitFor(10.0);  // returns at once
}

TEST(WorkSignal, WaitForTakesAllPendingOrTimesOut) {
  WorkSignal signal;
  signal.Post(3);
  signal.WaitFor(1.0);
  EXPECT_EQ(signal.Count(), 0);
  const auto start = std::chrono::steady_clock::now();
  signal.WaitFor(0.0);
  signal.WaitFor(-1.0);
  signal.WaitFor(0.02);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(signal.Count(), 0);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    signal.Post(2);
  });
  signal.WaitFor(30.0);  // woken by the post, takes both units
  poster.join();
  EXPECT_EQ(signal.Count(), 0);
}

TEST(TW_Thread, JoinWaitsForTheBodyAndRestartsCleanly) {
  TW_Thread thread;
  EXPECT_FALSE(thread.Joinable());
  thread.Join();  // nothing runs: nothing happens
  WorkSignal signal;
  std::atomic<int> units{0};
  std::atomic<bool> running{true};
  thread.Start([&] {
    for (;;) {
      signal.Wait();
      // running is cleared before Cancel, so the woken thread sees it and leaves without counting
      // a sixth unit.
      if (!running.load()) break;
      ++units;
    }
  });
  signal.Post(5);
  EXPECT_TRUE(Eventually([&] { return units.load() == 5; }));
  running = false;
  signal.Cancel();
  thread.Join();
  EXPECT_TRUE(thread.Finished());
  EXPECT_FALSE(thread.Joinable());
  // Units falling from 5 to 0 shows that the second body ran.
  thread.Start(0, 0, [&] { units = 0; });
  thread.Join();
  EXPECT_EQ(units.load(), 0);
}

}  // namespace
