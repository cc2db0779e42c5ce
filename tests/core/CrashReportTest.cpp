#include "core/CrashReport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/LogCapture.h"
#include "core/LogSinks.h"
#include "core/Logger.h"
#include "core/Sanitizers.h"
#include "platform/CrashGuard.h"
#include "platform/FaultRestart.h"
#include "platform/Folders.h"
#include "platform/System.h"
#include "tests/core/TempFolder.h"

namespace {

TEST(CrashReport, TextsByExceptionCode) {
  struct Case {
    uint32_t code;
    ExceptionInfo info;
    const char* text;
  };
  const Case cases[] = {
      {kExceptionAccessViolation, {0x401000, 1, 0x10, nullptr},
       "HTTP Worker\n(Exception 0xc0000005 at address 0x401000 of /opt/travox/travox_decoder, read/write=1, "
       "r/w location=0x10)\nOffset-info: 0x1234, version 4.2.010.11 BETA013.\n"},
      {kExceptionAccessViolation, {0x401000, 0, 0xdeadbeef, nullptr},
       "HTTP Worker\n(Exception 0xc0000005 at address 0x401000 of /opt/travox/travox_decoder, read/write=0, "
       "r/w location=0xdeadbeef)\nOffset-info: 0x1234, version 4.2.010.11 BETA013.\n"},
      {kExceptionDelayLoadModule, {0x7f00, 0, 0, nullptr},
       "HTTP Worker:\nRequired DLL file not found. Some functions will not work properly.\nAddress 0x7f00 of "
       "/opt/travox/travox_decoder).\nOffset-info: 0x1234, version 4.2.010.11 BETA013.\n"},
      {kExceptionDelayLoadProcedure, {0x7f00, 0, 0, nullptr},
       "HTTP Worker:\nDLL version mismatch (an unexpected DLL version was found).\nAddress 0x7f00 of "
       "/opt/travox/travox_decoder).\nOffset-info: 0x1234, version 4.2.010.11 BETA013.\n"},
      {kExceptionIntDivideByZero, {0x401000, 0, 0, nullptr},
       "HTTP Worker\n(Exception 0xc0000094 at address 0x401000 of /opt/travox/travox_decoder)\n"
       "Offset-info: 0x1234, version 4.2.010.11 BETA013.\n"},
  };
  for (const Case& c : cases) {
    char text[kReportSize];
    const size_t n = FormatExceptionReport(text, "HTTP Worker", c.code, c.info, "/opt/travox/travox_decoder", 0x1234);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(n, std::strlen(c.text));
  }
}

TEST(CrashReport, ALongLabelIsCutAt1023Characters) {
  const std::string label(1100, 'L');
  char text[kReportSize];
  const size_t n = FormatExceptionReport(text, label.c_str(), kExceptionCpp, {}, "/p", 1);
  EXPECT_EQ(n, 1023u);
  EXPECT_EQ(std::string(text), label.substr(0, 1023));
}

TEST(CrashReport, OffsetInfoIsTheSameForEveryReport) {
  EXPECT_NE(OffsetInfo(), 0u);
  EXPECT_EQ(OffsetInfo(), OffsetInfo());
}

TEST(CrashReport, ACppExceptionInAGuardedActivityIsReportedLoggedAndLeftBehind) {
  ASSERT_TRUE(InstallCrashReporter());
  platform::FakeClock clock;
  Penwick::Logger logger(clock);
  auto capture = std::make_shared<Penwick::LogCapture>();
  logger.AddSink(capture);
  logger.Enable();
  Penwick::SetDefaultLogger(&logger);

  testing::internal::CaptureStderr();
  const bool completed = platform::RunGuarded("HTTP Worker", [] { throw std::runtime_error("request table broken"); });
  const std::string errors = testing::internal::GetCapturedStderr();
  Penwick::SetDefaultLogger(nullptr);
  logger.Stop();

  EXPECT_FALSE(completed);
  const std::string report = fmt::format(
      "HTTP Worker\n(Exception 0xe06d7363 at address 0x0 of {})\nOffset-info: 0x{:x}, version 4.2.010.11 BETA013.\n",
      ProgramFileName(), OffsetInfo());
  EXPECT_EQ(errors, report + "\n");
  const platform::UserMessageSnapshot slot = platform::ReadUserMessage();
  EXPECT_EQ(std::string(slot.text), report);
  EXPECT_EQ(slot.state, platform::kUserMessageFailure);
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_EQ(capture->Lines()[0].substr(24), "   error: HTTP Worker: request table broken\n");
  EXPECT_STREQ(ProgramFileName(), platform::ModuleFileName().c_str());
}

TEST(CrashReportDeathTest, AProcessorFaultIsReportedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallCrashReporter();
        platform::RunGuarded("HTTP Worker", [] {
          volatile uintptr_t address = 0x10;
          *reinterpret_cast<volatile int*>(address) = 1;
        });
      },
      ::testing::KilledBySignal(SIGSEGV),
      "HTTP Worker\n\\(Exception 0xc0000005 at address 0x[0-9a-f]+ of [^\n]+, read/write=1, r/w location=0x10\\)\n"
      "Offset-info: 0x[0-9a-f]+, version 4\\.2\\.010\\.11 BETA013\\.\n\nSignal: SIGSEGV \\(invalid memory access\\)\\.\n");
}

// A fault signal another process sends (kill) is no fault of the program's:
// the report names the signal and its sender, not an exception code and the
// sender's id as the address of an access; an abort of the process's own
// (which the C library sends itself) is reported as the fault it is.
TEST(CrashReportDeathTest, ASignalSentByAnotherProcessNamesItsSender) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGSEGV, SIGABRT}) {
    const std::string name = signal == SIGSEGV ? "SIGSEGV" : "SIGABRT";
    EXPECT_EXIT(
        {
          InstallCrashReporter();
          const pid_t target = ::getpid();
          platform::RunGuarded("HTTP Worker", [&] {
            if (::fork() == 0) {
              ::kill(target, signal);
              ::_exit(0);
            }
            for (;;) ::pause();
          });
        },
        ::testing::KilledBySignal(signal),
        "HTTP Worker\n\\(Signal " + name + " sent by process [0-9]+\\)\n"
        "Offset-info: 0x[0-9a-f]+, version 4\\.2\\.010\\.11 BETA013\\.\n\n$")
        << name;
  }
  EXPECT_EXIT(
      {
        InstallCrashReporter();
        platform::RunGuarded("HTTP Worker", [] { std::abort(); });
      },
      ::testing::KilledBySignal(SIGABRT),
      "HTTP Worker\n\\(Exception 0xc0000409 at address 0x[0-9a-f]+ of [^\n]+\\)\n"
      "Offset-info: 0x[0-9a-f]+, version 4\\.2\\.010\\.11 BETA013\\.\n\nSignal: SIGABRT \\(abort\\)\\.\n");
}

// The program's log and fault reports in a folder (in a death test's child).
void LogFaultsInto(Penwick::Logger& logger, const std::string& folder) {
  Penwick::SetUpLogSinks(logger, nullptr, folder);
  Penwick::SetDefaultLogger(&logger);
  InstallCrashReporter();
  SetCrashReportFolder(folder);
}

// The log file holds every line logged before a processor fault, and the
// report itself, when the process has ended: nothing is left in a buffer. A
// file of its own beside the log holds the report too.
TEST(CrashReportDeathTest, AFaultFlushesTheLogFileFirst) {
  // Forked, so the child writes into this test's folder; it starts the
  // logger's thread itself.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  EXPECT_EXIT(
      {
        Penwick::Logger logger;
        LogFaultsInto(logger, folder.path());
        logger.Log(Penwick::kLogInfo, "the last line before the fault");
        platform::RunGuarded("Decoder controller", [] {
          volatile uintptr_t address = 0x10;
          *reinterpret_cast<volatile int*>(address) = 1;
        });
      },
      ::testing::KilledBySignal(SIGSEGV), "Decoder controller");
  std::string text;
  std::string report;
  for (const std::string& name : TempFolder::List(folder.path())) {
    if (name.rfind("travox_crash_", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == "_UTC.txt") {
      report += TempFolder::Read(folder / name);
    } else {
      text += TempFolder::Read(folder / name);
    }
  }
  EXPECT_NE(text.find("info: the last line before the fault"), std::string::npos) << text;
  EXPECT_NE(text.find("critical: Decoder controller\n(Exception 0xc0000005"), std::string::npos) << text;
  EXPECT_NE(text.find("critical: The report is also in " + folder.path() + "/travox_crash_"), std::string::npos) << text;
  EXPECT_EQ(report.rfind("Decoder controller\n(Exception 0xc0000005 at address 0x", 0), 0u) << report;
  EXPECT_NE(report.find(", read/write=1, r/w location=0x10)\nOffset-info: 0x"), std::string::npos) << report;
}

// A fault of the report itself, where it reaches the logger's state (what a
// damaged heap breaks first): what was written before it stays (standard
// error, the report's file), the rest is left, and the fault ends the process
// as it would have (here, with no start again enabled) with a line saying so.
// The same signal came blocked in the handler and ended the process at once.
TEST(CrashReportDeathTest, AFaultOfTheReportItselfLeavesTheRestUnwritten) {
#if defined(TRAVOX_TSAN)
  GTEST_SKIP() << "ThreadSanitizer runs the handler from its own, with the signal blocked: a second fault in it ends the process at once";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  EXPECT_EXIT(
      {
        Penwick::Logger logger;
        LogFaultsInto(logger, folder.path());
        ::setenv(platform::kTestFaultVariable, "report:Decoder controller", 1);
        platform::ArmTestFaultFromEnvironment();
        platform::RunGuarded("Decoder controller", [] {});
      },
      ::testing::KilledBySignal(SIGSEGV),
      std::string("Decoder controller\n\\(Exception 0xc0000005 [^\n]*\nOffset-info: [^\n]*\n\n"
                  "Signal: SIGSEGV \\(invalid memory access\\)\\.\n") +
          platform::kTestFaultLine + "\nThe report of the fault faulted itself: it is left unwritten\\.\n$");
  std::string log;
  std::string report;
  for (const std::string& name : TempFolder::List(folder.path())) {
    (name.rfind("travox_crash_", 0) == 0 ? report : log) += TempFolder::Read(folder / name);
  }
  EXPECT_EQ(report.rfind("Decoder controller\n(Exception 0xc0000005 at address 0x", 0), 0u) << report;
  EXPECT_EQ(log.find("critical:"), std::string::npos) << log;
}

// A fault of the logger's own thread: its stand-in writes the report, and
// the lines still queued, into the log file before the process ends.
TEST(CrashReportDeathTest, AFaultOfTheLoggersOwnThreadStillReachesTheLogFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  EXPECT_EXIT(
      {
        Penwick::Logger logger;
        LogFaultsInto(logger, folder.path());
        logger.KeepCrashStandIn();
        ::setenv(platform::kTestFaultVariable, Penwick::kLoggerActivity, 1);
        platform::ArmTestFaultFromEnvironment();
        // The first line meets the fault in the worker's hands; the second
        // waits in the queue.
        logger.Log(Penwick::kLogInfo, "the line that meets the fault");
        logger.Log(Penwick::kLogInfo, "a line queued behind it");
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::KilledBySignal(SIGSEGV), "Logger");
  std::string text;
  for (const std::string& name : TempFolder::List(folder.path())) {
    if (name.rfind("travox_crash_", 0) != 0) text += TempFolder::Read(folder / name);
  }
  EXPECT_NE(text.find("critical: Logger\n(Exception 0xc0000005"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("critical: ") + platform::kTestFaultLine), std::string::npos) << text;
  EXPECT_NE(text.find("info: a line queued behind it"), std::string::npos) << text;
}

// Standard error is shared with every other thread, which goes on writing
// while a fault is reported: each line of a report goes out in one write, so
// that no other line lands inside it. Standard error is a datagram socket
// here, which keeps every write apart as it came.
TEST(CrashReport, EveryLineOfAReportOnStandardErrorIsOneWrite) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  const int savedError = ::dup(STDERR_FILENO);
  ASSERT_GE(savedError, 0);
  const struct {
    const char* name;
    void (*report)(const platform::CrashInfo&);
  } reporters[] = {{"the program's", WriteCrashReport}, {"the default", platform::DefaultCrashReporter}};
  for (const auto& r : reporters) {
    platform::CrashInfo crash;
    crash.activity = "HTTP Worker";
    crash.signal = SIGSEGV;
    crash.testFault = true;
    crash.outcome = "The program starts again.";
    ASSERT_EQ(::dup2(sockets[0], STDERR_FILENO), STDERR_FILENO);
    r.report(crash);
    ::dup2(savedError, STDERR_FILENO);
    std::string said;
    char datagram[8192];
    for (ssize_t n; (n = ::recv(sockets[1], datagram, sizeof datagram, MSG_DONTWAIT)) > 0;) {
      const std::string write(datagram, static_cast<size_t>(n));
      EXPECT_EQ(write.back(), '\n') << r.name << " reporter wrote a part of a line alone: \"" << write << "\"";
      said += write;
    }
    EXPECT_NE(said.find(std::string("\n") + platform::kTestFaultLine + "\nThe program starts again.\n"),
              std::string::npos)
        << r.name << "\n" << said;
  }
  ::close(savedError);
  ::close(sockets[0]);
  ::close(sockets[1]);
}

// A report of the program's own is a regular file of the report's name in
// the report folder, reached by the path the program gives its reports.
TEST(CrashReport, OwnReportsAreTheProgramsFilesInItsReportFolder) {
  TempFolder folder;
  TempFolder elsewhere;
  const std::string name = "travox_crash_2026-01-02_03-04-05_UTC.txt";
  TempFolder::Write(folder / name, "report");
  TempFolder::Write(folder / "travox_crash_2026-01-02_03-04-05_UTC_2.txt", "report");
  TempFolder::Write(folder / "travox_crash_2026-01-02_03-04-05_UTC_1.txt", "report");
  TempFolder::Write(folder / "travox_crash_2026-01-02_03-04-05_UTC.log", "report");
  TempFolder::Write(elsewhere / name, "report");
  ASSERT_EQ(::symlink((elsewhere / name).c_str(), (folder / "travox_crash_2026-01-02_03-04-06_UTC.txt").c_str()), 0);
  ASSERT_EQ(::mkdir((folder / "travox_crash_2026-01-02_03-04-07_UTC.txt").c_str(), 0700), 0);
  EXPECT_FALSE(IsOwnCrashReport(folder / name));  // no report folder yet
  SetCrashReportFolder(folder.path());
  const struct {
    std::string path;
    bool own;
  } cases[] = {
      {folder / name, true},
      {folder / "travox_crash_2026-01-02_03-04-05_UTC_2.txt", true},  // the second report of that second
      {folder / "travox_crash_2026-01-02_03-04-05_UTC_1.txt", false},
      {folder / "travox_crash_2026-01-02_03-04-05_UTC.log", false},   // another name
      {folder / "travox_crash_2026-01-02_03-04-06_UTC.txt", false},   // a link
      {folder / "travox_crash_2026-01-02_03-04-07_UTC.txt", false},   // a folder
      {folder / "travox_crash_2026-01-02_03-04-08_UTC.txt", false},   // none there
      {elsewhere / name, false},                                      // another folder
      {folder.path() + "/../" + name, false},
      {folder.path() + "//" + name, false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnCrashReport(c.path), c.own) << c.path;
  SetCrashReportFolder("");
}

// Faults within one second (a fault right at the start of the run the one
// before started) each keep a report file of their own: none is written over.
TEST(CrashReport, ReportsOfOneSecondEachKeepAFile) {
  TempFolder folder;
  SetCrashReportFolder(folder.path());
  std::vector<std::string> written;
  for (const char* activity : {"UDP receiver", "Logger"}) {
    char file[4096] = {};
    platform::CrashInfo crash;
    crash.activity = activity;
    crash.signal = SIGSEGV;
    crash.reportFile = file;
    crash.reportFileSize = sizeof file;
    ::testing::internal::CaptureStderr();
    WriteCrashReport(crash);
    ::testing::internal::GetCapturedStderr();
    written.push_back(file);
  }
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0], written[1]);
  EXPECT_EQ(TempFolder::Read(written[0]).rfind("UDP receiver\n", 0), 0u);
  EXPECT_EQ(TempFolder::Read(written[1]).rfind("Logger\n", 0), 0u);
  for (const std::string& file : written) EXPECT_TRUE(IsOwnCrashReport(file)) << file;
  SetCrashReportFolder("");
}

// The report file is named after the fault's time in UTC, worked out in
// arithmetic only (the fault handler cannot ask the C library).
TEST(CrashReport, TheReportFileIsNamedAfterTheTimeInUtc) {
  const struct {
    long long seconds;
    const char* name;
  } cases[] = {
      {0, "travox_crash_1970-01-01_00-00-00_UTC.txt"},
      {951782399, "travox_crash_2000-02-28_23-59-59_UTC.txt"},
      {951782400 + 86399, "travox_crash_2000-02-29_23-59-59_UTC.txt"},
      {1709251200, "travox_crash_2024-03-01_00-00-00_UTC.txt"},
      {4102444799, "travox_crash_2099-12-31_23-59-59_UTC.txt"},
  };
  for (const auto& c : cases) {
    char name[64];
    CrashReportFileName(name, c.seconds);
    EXPECT_STREQ(name, c.name) << c.seconds;
  }
}

}  // namespace
