#include "tests/support/SoundServers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// Runs a program with its output sent to /dev/null; the child's pid or -1.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : -1;
}

// Waits for a child; its exit status, or -1 when it did not end in time (it is killed then).
int WaitChild(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

JackDummyServer::JackDummyServer(int sampleRate, int periodFrames) {
  name_ = "travox_test_" + std::to_string(getpid()) + "_" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  // A generous client time-out: on a loaded machine without real-time
  // scheduling a client may answer late, and must not be thrown out for it.
  pid_ = Spawn({"jackd", "-r", "-t", "10000", "-n", name_, "-d", "dummy", "-r", std::to_string(sampleRate), "-p",
                std::to_string(periodFrames)});
  if (pid_ < 0) {
    failure_ = "jackd cannot be started (is jackd2 installed?)";
    return;
  }
  // Ready when a client can connect; jack_wait gives up after its time-out.
  const pid_t waiter = Spawn({"jack_wait", "-w", "-t", "20", "-s", name_});
  const int status = waiter > 0 ? WaitChild(waiter, 30000) : -1;
  int jackStatus = 0;
  if (status != 0 || waitpid(pid_, &jackStatus, WNOHANG) == pid_) {
    failure_ = "jackd did not come up with the dummy backend";
    kill(pid_, SIGKILL);
    waitpid(pid_, &jackStatus, 0);
    pid_ = -1;
    return;
  }
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
}

JackDummyServer::~JackDummyServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  if (WaitChild(pid_, 5000) < 0) {
    // WaitChild has killed it.
  }
}

void JackDummyServer::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void JackDummyServer::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

AlsaNullDevice::AlsaNullDevice() {
  char pattern[] = "/tmp/travox_alsa_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  folder_ = pattern;
  std::ofstream(folder_ + "/.asoundrc") << "pcm." << kDeviceName << " {\n  type null\n}\n";
  if (const char* home = std::getenv("HOME")) {
    hadHome_ = true;
    oldHome_ = home;
  }
  setenv("HOME", folder_.c_str(), 1);
}

AlsaNullDevice::~AlsaNullDevice() {
  if (folder_.empty()) return;
  if (hadHome_) {
    setenv("HOME", oldHome_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace testsupport
