// Library loading, the command runner and the priority failure message.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/CommandRunner.h"
#include "platform/SharedLibrary.h"
#include "platform/Thread.h"

namespace {

TEST(SharedLibrary, LoadsTheSoundFileLibraryBySoname) {
  platform::SharedLibrary lib;
  ASSERT_TRUE(lib.Open("libsndfile.so.1")) << lib.Error();
  using VersionFn = const char* (*)();
  const auto version = lib.Function<VersionFn>("sf_version_string");
  ASSERT_NE(version, nullptr) << lib.Error();
  EXPECT_EQ(std::string(version()).rfind("libsndfile", 0), 0u) << version();
  EXPECT_EQ(lib.Symbol("sf_no_such_function"), nullptr);
  EXPECT_FALSE(lib.Error().empty());
  lib.Close();
  EXPECT_FALSE(lib.IsOpen());
}

TEST(SharedLibrary, MissingLibrariesAndPathsFailCleanly) {
  platform::SharedLibrary lib;
  EXPECT_FALSE(lib.Open("libtravox-missing.so.9"));
  EXPECT_FALSE(lib.Error().empty());
  // Only sonames: never a library from the working directory or a folder.
  for (const char* name : {"./libsndfile.so.1", "/usr/lib/x86_64-linux-gnu/libsndfile.so.1", ""}) {
    EXPECT_FALSE(lib.Open(name)) << name;
  }
  EXPECT_EQ(lib.Symbol("sf_version_string"), nullptr);
}

TEST(CommandRunner, RunsArgumentVectorsWithoutAShell) {
  platform::SpawnCommandRunner runner;
  // A shell would split "a b" and read ';' as a command separator.
  auto r = runner.Run({"test", "a b;c", "=", "a b;c"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, 0);
  r = runner.Run({"false"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, 1);
  r = runner.Run({"travox-no-such-program"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_FALSE(runner.Run({}).started);
}

TEST(CommandRunner, RecordingRunnerStandsInForTheRealOne) {
  platform::RecordingCommandRunner fake;
  platform::CommandRunner& runner = fake;
  EXPECT_EQ(runner.Run({"sync"}).exitStatus, 0);
  fake.SetResult({true, 1, 0});
  EXPECT_EQ(runner.Run({"sudo", "reboot"}).exitStatus, 1);
  const auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"sync"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"sudo", "reboot"}));
}

// Exit codes of the child below.
enum { kRefusedAndReported = 0, kCannotDrop = 2, kRaiseAllowed = 3, kLowerFailed = 4 };

// The raise runs in a child that has given up the right to raise priorities:
// RLIMIT_NICE of 0 and, when the tests run as root, an unprivileged user.
TEST(ThreadPriority, ARefusedRaiseIsReportedAndTheThreadRunsOn) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NICE, &none) != 0) ::_exit(kCannotDrop);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kCannotDrop);
    if (platform::SetCurrentThreadPriority(platform::kPriorityHighest)) ::_exit(kRaiseAllowed);
    // Lowering needs no right: the thread runs on at the lower priority.
    if (!platform::SetCurrentThreadPriority(platform::kPriorityLowest)) ::_exit(kLowerFailed);
    ::_exit(::getpriority(PRIO_PROCESS, static_cast<id_t>(platform::CurrentThreadId())) == 10 ? kRefusedAndReported
                                                                                              : kLowerFailed);
  }
  ::close(err[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "cannot give up the right to raise priorities here";
  if (WEXITSTATUS(status) == kRaiseAllowed) GTEST_SKIP() << "this system allows the raise without the right";
  EXPECT_EQ(WEXITSTATUS(status), kRefusedAndReported);
  EXPECT_EQ(output, "Setting thread priority to 2 failed\n");
}

}  // namespace
