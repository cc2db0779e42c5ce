// Starting again after a processor fault: a forked child of this test faults
// in a guarded activity and starts this test program again, which reports
// what it was started with.
#include "platform/FaultRestart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/CrashGuard.h"

namespace {

using ::testing::HasSubstr;

void FaultAtLowAddress() {
  volatile uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Stands in for the program's reporter: names a report file, as the
// program's reporter does when it has written one.
void ReportWithFile(const platform::CrashInfo& info) {
  static const char kFile[] = "/var/log/the-report.txt";
  if (info.reportFile != nullptr && info.reportFileSize > sizeof kFile) std::memcpy(info.reportFile, kFile, sizeof kFile);
  platform::DefaultCrashReporter(info);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 1000) < 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// In the run the test below starts again: says what it was started with.
void SayWhatItWasStartedWith() {
  std::ifstream cmdline("/proc/self/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::replace(arguments.begin(), arguments.end(), '\0', ' ');
  std::string open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    std::error_code error;
    // The standard descriptors, and the listing's own.
    if (fd > 2 && std::filesystem::read_symlink(entry.path(), error).string().find("/proc/") == std::string::npos) {
      open += std::to_string(fd) + "->" + std::filesystem::read_symlink(entry.path(), error).string() + " ";
    }
  }
  const platform::RestartNote note = platform::TakeRestartNote();
  std::printf("\nSTARTED AGAIN restarted=%d report=%s words=%s folder=%s arguments=%s open=[%s] left=%s\n",
              note.restarted ? 1 : 0, note.reportFile.c_str(), note.lastWords.c_str(),
              std::filesystem::current_path().c_str(), arguments.c_str(), open.c_str(),
              std::getenv(platform::kRestartReportVariable) == nullptr ? "none" : "some");
  std::fflush(stdout);
}

// The program's own file, its arguments, its working folder and its
// environment come back; the last words ran first and their text reaches the
// new run with the report's file; the descriptors above 2 were released.
TEST(FaultRestart, AFaultStartsTheProgramAgainInPlace) {
  if (std::getenv(platform::kRestartReportVariable) != nullptr) {
    SayWhatItWasStartedWith();
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("restart-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path wordsFile = folder / "last-words";
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    if (::chdir(folder.c_str()) != 0) _exit(3);
    // A descriptor without close-on-exec, as a library may leave one.
    const int kept = ::open("/dev/zero", O_RDONLY);
    if (kept < 3) _exit(4);
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) _exit(5);
    platform::RestartPlan plan;
    plan.arguments = {exe, "--gtest_filter=FaultRestart.AFaultStartsTheProgramAgainInPlace", "an argument"};
    plan.lastWords = [wordsFile] {
      std::ofstream(wordsFile) << "ran";
      return "Settings were saved.";
    };
    plan.minRunSeconds = 0;
    if (!platform::EnableRestartAfterFault(std::move(plan))) _exit(6);
    platform::InstallFaultHandler();
    platform::SetCrashReporter(ReportWithFile);
    platform::RunGuarded("HTTP Worker", FaultAtLowAddress);
    _exit(7);
  }
  ::close(output[1]);
  const std::string text = ReadAll(output[0]);
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
  EXPECT_THAT(text, HasSubstr("STARTED AGAIN restarted=1 report=/var/log/the-report.txt words=Settings were saved. folder=" +
                              folder.string() + " arguments="));
  EXPECT_THAT(text, HasSubstr(" --gtest_filter=FaultRestart.AFaultStartsTheProgramAgainInPlace an argument  open=[] "
                              "left=none"));
  EXPECT_TRUE(std::filesystem::exists(wordsFile));
  std::filesystem::remove_all(folder);
}

// Starting again is refused with a line saying why when the fault comes
// too soon after the start (a fault at start-up would repeat for ever) and
// after a stop was asked for; the process ends by the signal, without the
// last words.
struct EndingCase {
  const char* name;
  int minRunSeconds;
  bool stopping;
  const char* line;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class FaultRestartEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(FaultRestartEnding, TheProgramEndsWithALineSayingWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EndingCase c = GetParam();
  EXPECT_EXIT(
      {
        platform::RestartPlan plan;
        plan.arguments = {"/bin/false"};
        plan.lastWords = [] {
          std::fprintf(stderr, "last words ran\n");
          return nullptr;
        };
        plan.minRunSeconds = c.minRunSeconds;
        platform::EnableRestartAfterFault(std::move(plan));
        if (c.stopping) platform::CancelRestartAfterFault();
        platform::InstallFaultHandler();
        platform::RunGuarded("Model AutoSave", FaultAtLowAddress);
      },
      ::testing::KilledBySignal(SIGSEGV), std::string("Model AutoSave\n\\(SIGSEGV[^\n]*\n") + c.line + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultRestartEnding,
    ::testing::Values(EndingCase{"SoonAfterTheStart", 3600, false,
                                 "The fault came within 3600 s of the start: the program ends rather than start again, "
                                 "so that a fault at start-up does not repeat for ever\\."},
                      EndingCase{"WhileStopping", 0, true, "The program was stopping: it ends\\."}),
    [](const auto& info) { return std::string(info.param.name); });

// The test hook's faults: each kind is a real fault of its signal, reported
// under the thread's activity with the line saying the hook made it. The
// stack kind leaves the thread no stack of its own: only a thread that set up
// its alternate stack (every thread's ThreadActivity does) gets a report.
struct HookCase {
  const char* name;
  const char* value;
  int signal;
  const char* report;
};

void PrintTo(const HookCase& c, std::ostream* out) { *out << c.name; }

class TestFaultHook : public ::testing::TestWithParam<HookCase> {};

TEST_P(TestFaultHook, MakesAFaultOfItsKindThatItsReportNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const HookCase c = GetParam();
  EXPECT_EXIT(
      {
        ::setenv(platform::kTestFaultVariable, c.value, 1);
        platform::ArmTestFaultFromEnvironment();
        platform::InstallFaultHandler();
        std::thread([] { platform::ThreadActivity activity("UDP receiver"); }).join();
      },
      ::testing::KilledBySignal(c.signal),
      std::string(c.report) + "[^\n]*\n" + platform::kTestFaultLine + "\n$");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TestFaultHook,
                         ::testing::Values(HookCase{"Write", "UDP receiver", SIGSEGV, "UDP receiver\n\\(SIGSEGV"},
                                           HookCase{"Abort", "abort:UDP receiver@5", SIGABRT,
                                                    "UDP receiver\n\\(SIGABRT"},
                                           HookCase{"Stack", "stack:UDP receiver", SIGSEGV,
                                                    "UDP receiver\n\\(SIGSEGV"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is no fault of the hook is refused with a line, makes no fault and
// leaves the run's age as it was: seconds that are no number, out of range
// (1e30 s overflowed the conversion to nanoseconds) or no activity. The
// faults after the first are left in the variable for the run that follows.
TEST(TestFaultHookValues, WhatIsNoFaultIsRefusedAndTheRestIsLeftForTheNextRun) {
  const long long start = platform::RunStartNs();
  for (const char* value : {"Logger@1e30", "Logger@-1", "Logger@nan", "Logger@", "Logger@5s", "@30", "stack:"}) {
    ::setenv(platform::kTestFaultVariable, value, 1);
    ::testing::internal::CaptureStderr();
    platform::ArmTestFaultFromEnvironment();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr(std::string("TRAVOX_TEST_FAULT \"") + value + "\" is refused: ")) << value;
    EXPECT_EQ(std::getenv(platform::kTestFaultVariable), nullptr) << value;
    platform::TestFaultPoint("Logger");  // no fault
  }
  EXPECT_EQ(platform::RunStartNs(), start);

  ::setenv(platform::kTestFaultVariable, "Nothing@1e30;abort:HTTP Worker@30;Logger", 1);
  ::testing::internal::CaptureStderr();
  platform::ArmTestFaultFromEnvironment();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("\"Nothing@1e30\" is refused"));
  ASSERT_NE(std::getenv(platform::kTestFaultVariable), nullptr);
  EXPECT_STREQ(std::getenv(platform::kTestFaultVariable), "abort:HTTP Worker@30;Logger");
  ::unsetenv(platform::kTestFaultVariable);
}

}  // namespace
