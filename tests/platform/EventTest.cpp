#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

namespace {

using namespace std::chrono_literals;

// Waits in real time until the future is ready; the fake clock decides the
// outcome, this only bounds a broken test.
template <typename T>
bool ReadySoon(std::future<T>& f) {
  return f.wait_for(5s) == std::future_status::ready;
}

template <typename T>
bool StillWaiting(std::future<T>& f) {
  return f.wait_for(30ms) == std::future_status::timeout;
}

// A test clock that counts how often it has been read. A timed wait takes
// its deadline from its first reading; the test may move the time on only
// after that, or (on a loaded machine, where the waiter starts late) the
// deadline counts from the moved time and the wait never ends.
class CountingClock final : public platform::Clock {
 public:
  int64_t SteadyNs() const override {
    reads_.fetch_add(1);
    return clock_.SteadyNs();
  }
  int64_t SystemTicks() const override { return clock_.SystemTicks(); }
  std::tm LocalTime(int64_t unixSeconds) const override { return clock_.LocalTime(unixSeconds); }
  void AdvanceNs(int64_t ns) { clock_.AdvanceNs(ns); }
  int64_t Reads() const { return reads_.load(); }
  // Waits in real time until the clock has been read more than `reads`
  // times; only bounds a broken test.
  bool ReadAfter(int64_t reads) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Reads() <= reads) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  platform::FakeClock clock_;
  mutable std::atomic<int64_t> reads_{0};
};

TEST(Event, SetWithoutWaiterStaysSetForOneWait) {
  platform::Event e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();  // auto-reset: two sets before a wait still wake one wait
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedWaitEndsWhenTheFakeClockPassesTheTimeOut) {
  CountingClock clock;
  platform::Event e(clock);
  auto waited = std::async(std::launch::async, [&] { return e.Wait(1000); });
  ASSERT_TRUE(clock.ReadAfter(0)) << "the wait never read the clock";
  EXPECT_TRUE(StillWaiting(waited)) << "no time has passed on the clock";
  clock.AdvanceNs(999'000'000);
  EXPECT_TRUE(StillWaiting(waited)) << "1 ms is still left";
  clock.AdvanceNs(1'000'000);
  ASSERT_TRUE(ReadySoon(waited));
  EXPECT_FALSE(waited.get()) << "timed out, not signalled";
}

TEST(Event, SetWakesAWaiterBeforeItsTimeOut) {
  platform::FakeClock clock;
  platform::Event e(clock);
  auto waited = std::async(std::launch::async, [&] { return e.Wait(30'000); });
  EXPECT_TRUE(StillWaiting(waited));
  e.Set();
  ASSERT_TRUE(ReadySoon(waited));
  EXPECT_TRUE(waited.get());
  EXPECT_FALSE(e.Wait(0)) << "the set was consumed by the waiter";
}

TEST(Event, SystemClockWaitsAreShortAndBounded) {
  platform::Event e;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  std::thread setter([&] { e.Set(); });
  e.Wait();
  setter.join();
}

TEST(RtSignal, NotifyIsTakenOnceAndWakesAWaiter) {
  platform::RtSignal s;
  EXPECT_FALSE(s.TryTake());
  s.Notify();
  s.Notify();
  EXPECT_TRUE(s.TryTake());
  EXPECT_FALSE(s.TryTake());

  auto waited = std::async(std::launch::async, [&] {
    s.Wait();
    return true;
  });
  EXPECT_TRUE(StillWaiting(waited));
  s.Notify();
  ASSERT_TRUE(ReadySoon(waited));
  EXPECT_FALSE(s.TryTake());
}

TEST(RtSignal, TimedWaitFollowsTheFakeClock) {
  CountingClock clock;
  platform::RtSignal s(clock);
  auto timedOut = std::async(std::launch::async, [&] { return s.Wait(500); });
  ASSERT_TRUE(clock.ReadAfter(0)) << "the wait never read the clock";
  EXPECT_TRUE(StillWaiting(timedOut));
  clock.AdvanceNs(500'000'000);
  ASSERT_TRUE(ReadySoon(timedOut));
  EXPECT_FALSE(timedOut.get());

  auto notified = std::async(std::launch::async, [&] { return s.Wait(500); });
  s.Notify();
  ASSERT_TRUE(ReadySoon(notified));
  EXPECT_TRUE(notified.get());
}

TEST(RtSignal, ManyNotificationsFromAnotherThreadAreNeverLost) {
  // Each round the producer waits for the consumer's answer, so a lost wake-up
  // would hang the round (bounded by the time-out and reported).
  platform::RtSignal toConsumer, toProducer;
  constexpr int kRounds = 2000;
  std::thread consumer([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!toConsumer.Wait(5000)) return;
      toProducer.Notify();
    }
  });
  int answered = 0;
  for (int i = 0; i < kRounds; ++i) {
    toConsumer.Notify();
    if (!toProducer.Wait(5000)) break;
    ++answered;
  }
  consumer.join();
  EXPECT_EQ(answered, kRounds);
}

TEST(TimedMutex, ATimedOutWaitNeverRunsTheGuardedCode) {
  platform::TimedMutex m;
  int guarded = 0;
  std::promise<void> locked, release;
  std::thread holder([&] {
    std::lock_guard lock(m);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  EXPECT_FALSE(platform::WithLock(m, 10, [&] { ++guarded; }));
  EXPECT_FALSE(platform::LockFor(m, 0).owns_lock());
  release.set_value();
  holder.join();
  EXPECT_EQ(guarded, 0);
  EXPECT_TRUE(platform::WithLock(m, 10, [&] { ++guarded; }));
  EXPECT_EQ(guarded, 1);
}

TEST(TimedMutex, RecursiveMutexTakesTheSameThreadAgain) {
  platform::RecursiveTimedMutex m;
  int depth = 0;
  EXPECT_TRUE(platform::WithLock(m, 10, [&] {
    EXPECT_TRUE(platform::WithLock(m, 10, [&] { depth = 2; }));
  }));
  EXPECT_EQ(depth, 2);
  // Another thread cannot have it while this one holds it.
  auto outer = platform::LockFor(m, 10);
  ASSERT_TRUE(outer.owns_lock());
  auto other = std::async(std::launch::async, [&] { return platform::LockFor(m, 10).owns_lock(); });
  EXPECT_FALSE(other.get());
}

TEST(TimedMutex, GuardsSharedStateAcrossThreads) {
  platform::TimedMutex m;
  platform::RecursiveTimedMutex r;
  long plain = 0, recursive = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        while (!platform::WithLock(m, 1000, [&] { ++plain; })) {
        }
        std::lock_guard outer(r);
        std::lock_guard inner(r);
        ++recursive;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 4000);
  EXPECT_EQ(recursive, 4000);
}

}  // namespace
