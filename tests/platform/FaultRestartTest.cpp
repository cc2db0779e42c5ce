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
#include <functional>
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

// Runs `child` in a forked child of this test with its standard output into
// a pipe: what it wrote (the runs it started again too) and how it ended.
struct ChildRun {
  std::string output;
  int status = -1;
  bool EndedWell() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

ChildRun RunInChild(const std::function<void()>& child) {
  ChildRun run;
  int output[2];
  if (::pipe(output) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    child();
    _exit(7);
  }
  ::close(output[1]);
  if (pid > 0) run.output = ReadAll(output[0]);
  ::close(output[0]);
  if (pid > 0) ::waitpid(pid, &run.status, 0);
  return run;
}

std::string ProcessName();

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
  std::error_code error;
  std::printf("\nSTARTED AGAIN restarted=%d report=%s words=%s folder=%s arguments=%s open=[%s] left=%s name=%s exe=%s\n",
              note.restarted ? 1 : 0, note.reportFile.c_str(), note.lastWords.c_str(),
              std::filesystem::current_path().c_str(), arguments.c_str(), open.c_str(),
              std::getenv(platform::kRestartReportVariable) == nullptr && std::getenv(platform::kRestartNameVariable) == nullptr
                  ? "none"
                  : "some",
              ProcessName().c_str(), std::filesystem::read_symlink("/proc/self/exe", error).c_str());
  std::fflush(stdout);
}

// The kernel's name of this process (what pgrep -x and ps -C look for).
std::string ProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The program's own file, its arguments, its working folder and its
// environment come back; the last words ran first and their text reaches the
// new run with the report's file; the descriptors above 2 were released. The
// process keeps its name and its executable's path (after an exec of
// /proc/self/exe the kernel named it "exe", and pgrep -x found nothing).
TEST(FaultRestart, AFaultStartsTheProgramAgainInPlace) {
  if (std::getenv(platform::kRestartReportVariable) != nullptr) {
    SayWhatItWasStartedWith();
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("restart-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path wordsFile = folder / "last-words";
  const ChildRun run = RunInChild([&] {
    if (::chdir(folder.c_str()) != 0) _exit(3);
    // A descriptor without close-on-exec, as a library may leave one.
    const int kept = ::open("/dev/zero", O_RDONLY);
    if (kept < 3) _exit(4);
    platform::RestartPlan plan;
    plan.arguments = {"its own name", "--gtest_filter=FaultRestart.AFaultStartsTheProgramAgainInPlace", "an argument"};
    plan.lastWords = [wordsFile] {
      std::ofstream(wordsFile) << "ran";
      return "Settings were saved.";
    };
    plan.minRunSeconds = 0;
    if (!platform::EnableRestartAfterFault(std::move(plan))) _exit(6);
    platform::InstallFaultHandler();
    platform::SetCrashReporter(ReportWithFile);
    platform::RunGuarded("HTTP Worker", FaultAtLowAddress);
  });
  const std::string& text = run.output;
  EXPECT_TRUE(run.EndedWell()) << run.status << "\n" << text;
  EXPECT_THAT(text, HasSubstr("STARTED AGAIN restarted=1 report=/var/log/the-report.txt words=Settings were saved. folder=" +
                              folder.string() + " arguments="));
  EXPECT_THAT(text, HasSubstr(" arguments=its own name --gtest_filter=FaultRestart.AFaultStartsTheProgramAgainInPlace "
                              "an argument  open=[] left=none name=" +
                              ProcessName() + " exe=" + std::filesystem::read_symlink("/proc/self/exe").string() + "\n"));
  EXPECT_TRUE(std::filesystem::exists(wordsFile));
  std::filesystem::remove_all(folder);
}

// The program's file replaced while it ran (an update of the program, which
// renames the new file over the old): the image that ran starts again, not
// the new file, under the name and the path it had (the old file's, which
// the kernel marks deleted).
TEST(FaultRestart, AReplacedFileStartsAgainAsTheImageThatRanUnderItsName) {
  static constexpr char kTest[] = "--gtest_filter=FaultRestart.AReplacedFileStartsAgainAsTheImageThatRanUnderItsName";
  static constexpr char kReplaceVariable[] = "TRAVOX_TEST_REPLACE_AND_FAULT";
  if (std::getenv(platform::kRestartReportVariable) != nullptr) {
    SayWhatItWasStartedWith();
    return;
  }
  if (const char* file = std::getenv(kReplaceVariable)) {
    // The copy the test started: replaces its file, then faults.
    platform::RestartPlan plan;
    plan.arguments = {file, kTest};
    plan.minRunSeconds = 0;
    if (!platform::EnableRestartAfterFault(std::move(plan))) _exit(6);
    platform::InstallFaultHandler();
    const std::string replacement = std::string(file) + ".new";
    std::ofstream(replacement) << "#!/bin/sh\necho THE NEW FILE RAN\n";
    std::filesystem::permissions(replacement, std::filesystem::perms::owner_all);
    std::filesystem::rename(replacement, file);
    platform::RunGuarded("HTTP Worker", FaultAtLowAddress);
    _exit(7);
  }
  // Beside this test's own file (a link where the file system allows one).
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path folder = self.parent_path() / ("replaced-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "travox_copy";
  std::error_code error;
  std::filesystem::create_hard_link(self, copy, error);
  if (error) std::filesystem::copy_file(self, copy);
  const ChildRun run = RunInChild([&] {
    ::setenv(kReplaceVariable, copy.c_str(), 1);
    ::execl(copy.c_str(), copy.c_str(), kTest, static_cast<char*>(nullptr));
  });
  const std::string& text = run.output;
  EXPECT_TRUE(run.EndedWell()) << run.status << "\n" << text;
  EXPECT_THAT(text, HasSubstr("STARTED AGAIN restarted=1 "));
  EXPECT_THAT(text, HasSubstr(" left=none name=travox_copy exe=" + copy.string() + " (deleted)\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("THE NEW FILE RAN")));
  std::filesystem::remove_all(folder);
}

// A fault of the report itself (it reads the logger's state and formats
// with the C library, what a damaged heap breaks) starts the program again
// without the report, as the fault would have: a reporter that faults, or
// aborts as the C library does on a damaged heap, and the test hook's fault
// whose report faults. The same signal came blocked in the handler, and the
// process ended by it.
struct ReportFaultCase {
  const char* name;
  platform::CrashReporter reporter;  // null: the test hook's "report" kind
};

void PrintTo(const ReportFaultCase& c, std::ostream* out) { *out << c.name; }

class FaultInTheReport : public ::testing::TestWithParam<ReportFaultCase> {};

TEST_P(FaultInTheReport, StartsTheProgramAgainWithoutTheReport) {
  if (std::getenv(platform::kRestartReportVariable) != nullptr) {
    SayWhatItWasStartedWith();
    return;
  }
  const ReportFaultCase c = GetParam();
  const ChildRun run = RunInChild([&] {
    const std::string test = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) _exit(5);
    platform::RestartPlan plan;
    plan.arguments = {exe, test};
    plan.minRunSeconds = 0;
    if (!platform::EnableRestartAfterFault(std::move(plan))) _exit(6);
    platform::InstallFaultHandler();
    if (c.reporter != nullptr) {
      platform::SetCrashReporter(c.reporter);
      platform::RunGuarded("HTTP Worker", FaultAtLowAddress);
    } else {
      ::setenv(platform::kTestFaultVariable, "report:HTTP Worker", 1);
      platform::ArmTestFaultFromEnvironment();
      platform::RunGuarded("HTTP Worker", [] {});
    }
  });
  const std::string& text = run.output;
  EXPECT_TRUE(run.EndedWell()) << run.status << "\n" << text;
  EXPECT_THAT(text, HasSubstr("STARTED AGAIN restarted=1 report= words= "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultInTheReport,
    ::testing::Values(ReportFaultCase{"AFaultingReporter", [](const platform::CrashInfo&) { FaultAtLowAddress(); }},
                      ReportFaultCase{"AnAbortingReporter", [](const platform::CrashInfo&) { std::abort(); }},
                      ReportFaultCase{"TheTestHooksReportKind", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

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
