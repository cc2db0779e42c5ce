#include <gtest/gtest.h>

#include <cstdint>
#include <gmock/gmock.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/CrashGuard.h"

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

}  // namespace
