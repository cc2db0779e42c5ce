// The program's clock is read by threads that may still run while the
// process ends: a worker abandoned after the stop bound, or a logger's
// worker that nobody stopped. Ending the process must not take the clock
// away from under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/Clock.h"

namespace {

TEST(ClockDeathTest, TheDefaultClockOutlivesTheThreadsStillRunningAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> reading{false};
        std::thread([] {
          for (;;) {
            (void)platform::DefaultClock().SystemTicks();
            reading.store(true, std::memory_order_release);
          }
        }).detach();
        while (!reading.load(std::memory_order_acquire)) std::this_thread::yield();
        // Static objects are destroyed here while the thread reads on.
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
