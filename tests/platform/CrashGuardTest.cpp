#include <gtest/gtest.h>

#include <cstdint>
#include <gmock/gmock.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CrashGuard.h"
#include "platform/Thread.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

struct Seen {
  std::string activity;
  std::string text;
};
std::vector<Seen> seen;

void Record(const platform::CrashInfo& info) {
  seen.push_back({info.activity, info.exceptionText != nullptr ? info.exceptionText : ""});
}

class CrashGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    platform::SetCrashReporter(Record);
  }
  void TearDown() override { platform::SetCrashReporter(nullptr); }
};

TEST_F(CrashGuard, ExceptionsAreReportedWithTheActivityAndTheActivityIsAbandoned) {
  int reached = 0;
  EXPECT_FALSE(platform::RunGuarded("HTTP Worker", [&] {
    ++reached;
    throw std::length_error("vector::reserve");
    ++reached;
  }));
  EXPECT_EQ(reached, 1);
  EXPECT_FALSE(platform::RunGuarded("LoadTws", [] { throw 42; }));
  EXPECT_TRUE(platform::RunGuarded("Model AutoSave", [&] { ++reached; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].activity, "HTTP Worker");
  EXPECT_EQ(seen[0].text, "vector::reserve");
  EXPECT_EQ(seen[1].activity, "LoadTws");
  EXPECT_EQ(seen[1].text, "unknown exception");
}

TEST_F(CrashGuard, DefaultReporterWritesToStandardError) {
  platform::SetCrashReporter(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::RunGuarded("HTTP Server", [] { throw std::runtime_error("bad_alloc"); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HTTP Server\n(Exception: bad_alloc)\n");
}

// The address goes through a volatile so that the optimiser cannot see the
// bad write at compile time (and refuse it as out of bounds).
volatile uintptr_t faultAddress = 0x10;
void WriteTo0x10() { *reinterpret_cast<volatile int*>(faultAddress) = 1; }

TEST(CrashGuardDeathTest, ProcessorFaultIsReportedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallFaultHandler();
        platform::RunGuarded("HTTP Worker", WriteTo0x10);
      },
      ::testing::KilledBySignal(SIGSEGV),
      AllOf(HasSubstr("HTTP Worker\n(SIGSEGV"), HasSubstr("access 1 at 0x10)")));
}

// An abort (a failed assertion, the C library's heap check) is a fault like
// the others: reported under the activity, on the alternate stack.
TEST(CrashGuardDeathTest, AnAbortIsReportedLikeAProcessorFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallFaultHandler();
        platform::RunGuarded("HTTP Worker", [] { std::abort(); });
      },
      ::testing::KilledBySignal(SIGABRT), HasSubstr("HTTP Worker\n(SIGABRT"));
}

void CustomReport(const platform::CrashInfo& info) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "custom: %s signal %d\n", info.activity, info.signal);
  [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, text, static_cast<std::size_t>(n));
}

TEST(CrashGuardDeathTest, TheProgramsReportFormatIsUsedForFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallFaultHandler();
        platform::SetCrashReporter(CustomReport);
        platform::RunGuarded("RDS::RunDecodeThread", [] { ::raise(SIGFPE); });
      },
      ::testing::KilledBySignal(SIGFPE), HasSubstr("custom: RDS::RunDecodeThread signal 8\n"));
}

// What top -H and ps -L show for a thread of this process.
std::string ThreadNameSeen(int threadId) {
  std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A thread is named after its activity, cut to what the kernel keeps; a
// library's thread after the activity it is adopted for; the main thread
// keeps the process's name, which watchdogs look for.
TEST(CrashGuardThreadNames, EveryThreadIsNamedAfterItsActivity) {
  const struct {
    bool adopted;
    const char* activity;
    const char* seen;
  } cases[] = {{false, "UDP receiver", "UDP receiver"},
               {false, "Packet processing", "Packet processi"},
               {false, "Sound card without a card", "Sound card with"},
               {true, "Sound card callback", "Sound card call"},
               {true, "Packet arrival watchdog", "Packet arrival"}};
  for (const auto& c : cases) {
    std::string seen;
    std::thread([&] {
      if (c.adopted) {
        platform::AdoptLibraryThread(c.activity);
        // Only the first call counts: the process thread of a card is named
        // once, in its first cycle.
        platform::AdoptLibraryThread("Something else");
      } else {
        platform::ThreadActivity activity(c.activity);
      }
      seen = ThreadNameSeen(platform::CurrentThreadId());
    }).join();
    EXPECT_EQ(seen, c.seen) << c.activity;
  }
  const std::string process = ThreadNameSeen(::getpid());
  {
    platform::ThreadActivity activity("Main thread activity");
    EXPECT_EQ(ThreadNameSeen(::getpid()), process);
  }
}

}  // namespace
