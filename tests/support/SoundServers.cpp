#include "tests/support/SoundServers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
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

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string rest = path;
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Starts a server that ends with this process: the kernel sends it SIGTERM
// when the test process dies, so that a crashed test leaves no server behind.
pid_t SpawnServer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  execvp(argv[0], argv.data());
  _exit(127);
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

bool JackDummyServer::TryStart(int slot, int sampleRate, int periodFrames) {
  // One lock file per server name: the name is ours while we hold it.
  const std::string lockPath = "/tmp/travox_jack_slot_" + std::to_string(slot) + ".lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  name_ = "travox_test_" + std::to_string(slot);
  // A generous client time-out: on a loaded machine without real-time
  // scheduling a client may answer late, and must not be thrown out for it.
  pid_ = SpawnServer({"jackd", "-r", "-t", "10000", "-n", name_, "-d", "dummy", "-r", std::to_string(sampleRate), "-p",
                std::to_string(periodFrames)});
  if (pid_ < 0) {
    failure_ = "jackd cannot be started";
    close(fd);
    return false;
  }
  // Ready when a client can connect; jack_wait gives up after its time-out.
  const pid_t waiter = Spawn({"jack_wait", "-w", "-t", "20", "-s", name_});
  const int status = waiter > 0 ? WaitChild(waiter, 30000) : -1;
  int jackStatus = 0;
  if (status != 0 || waitpid(pid_, &jackStatus, WNOHANG) == pid_) {
    failure_ = "jackd did not come up with the dummy backend";
    Stop();
    close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

JackDummyServer::JackDummyServer(int sampleRate, int periodFrames) {
  // Server names come from a few fixed slots, so that the entry a crashed
  // run leaves in the server's shared registry is taken over by the next
  // server of that name instead of filling the registry for good.
  if (!OnPath("jackd") || !OnPath("jack_wait")) {
    failure_ = "jackd is not installed (package jackd2)";
    return;
  }
  failure_ = "no JACK server slot became free";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int slot = 0; slot < kSlots; ++slot) {
      if (TryStart(slot, sampleRate, periodFrames)) {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void JackDummyServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  // A server that ends on its own takes its registry entry with it.
  WaitChild(pid_, 30000);
  pid_ = -1;
}

JackDummyServer::~JackDummyServer() {
  Stop();
  if (lockFd_ >= 0) close(lockFd_);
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
