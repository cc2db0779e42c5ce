// The built decoder starts, prints its banner and stops in order on each
// console control signal.
#include <gtest/gtest.h>

#include <poll.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ReceptionFakes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until `until` appears in out or the time is up; false at end
// of file or time-out.
bool ReadUntil(int fd, std::string& out, const std::string& until, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the program wrote into the log files below a folder.
std::string LogFileText(const std::filesystem::path& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") {
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
  }
  return text;
}

class FirstStart : public ::testing::TestWithParam<int> {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/travox-start-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    profile_ = pattern;
    // Ports of its own, so that tests running side by side do not meet.
    std::ofstream(profile_ / "Travox_Decoder.ini") << "[Web interface]\nPort=" << testsupport::FreeUdpPort()
                                                    << "\n[Varkel Travox Decoder]\nVarkel Travox Port="
                                                    << testsupport::FreeUdpPort() << "\n";
  }
  void TearDown() override { std::filesystem::remove_all(profile_); }

  // The environment of the test with its own user profile folder, so that
  // the program's settings and log files stay in the test's folder.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("USERPROFILE=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("USERPROFILE=" + profile_.string());
    return env;
  }

  std::filesystem::path profile_;
};

// Starts the program, sends the signal once `waitFor` has appeared on its
// standard output, and checks the orderly end.
void StartThenSignal(FirstStart& test, const std::string& waitFor) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  char program[] = TRAVOX_DECODER_PATH;
  char* argv[] = {program, nullptr};
  std::vector<std::string> env = test.Environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  const std::string banner =
      std::string("This is Travox 4.2.010.11 BETA013/build d5dc9622.\n") + Pa_GetVersionText() + "\n\n";
  std::string output;
  const bool started = ReadUntil(out[0], output, waitFor, std::chrono::seconds(60));
  ::kill(pid, test.GetParam());
  EXPECT_TRUE(started) << output;
  EXPECT_EQ(output.substr(0, banner.size()), banner);

  const std::string stopLine = "Received interrupt signal, shutting down";
  EXPECT_TRUE(ReadUntil(out[0], output, stopLine, std::chrono::seconds(10))) << output;
  std::string rest;
  ReadUntil(out[0], rest, "\x01", std::chrono::seconds(10));  // to end of file
  ::close(out[0]);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Start and stop reach the daily log file in the user's folder.
  const std::string logged = LogFileText(test.profile_);
  EXPECT_NE(logged.find("Starting Travox 4.2.0 / build d5dc9622, sample rate 192000 Hz"), std::string::npos) << logged;
  EXPECT_NE(logged.find(stopLine), std::string::npos) << logged;
  EXPECT_NE(logged.find("Travox stopping."), std::string::npos) << logged;
}

// Running: the tray icon appears once the settings are applied.
TEST_P(FirstStart, BannerThenOrderlyStopOnConsoleSignal) { StartThenSignal(*this, "Tray icon:"); }

// A signal right after the banner, while the program is still starting: the
// stop is kept and carried out once start-up is through.
TEST_P(FirstStart, AStopDuringStartUpIsNotLost) { StartThenSignal(*this, "\n\n"); }

INSTANTIATE_TEST_SUITE_P(Signals, FirstStart, ::testing::Values(SIGINT, SIGQUIT, SIGHUP, SIGTERM),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGINT: return "CtrlC";
                             case SIGQUIT: return "CtrlBreak";
                             case SIGHUP: return "ConsoleClosed";
                             default: return "Shutdown";
                           }
                         });

}  // namespace
