#include "tests/support/SoundServers.h"

#include <fcntl.h>
#include <pa_jack.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/JackHost.h"

namespace testsupport {

namespace {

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
// Its output goes to the file given (appended), or nowhere.
pid_t SpawnServer(const std::vector<std::string>& args, const std::string& logPath = "") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int out = logPath.empty() ? open("/dev/null", O_WRONLY)
                                  : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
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

// A JACK client listens for its server's notifications on a socket named
// after the client alone, in a folder all servers share: two processes whose
// clients have one name, each on a server of its own, take that socket from
// each other and one of them cannot connect. Every client this process opens
// is therefore named after the process.
std::string ClientName(const char* role) { return std::string("travox_") + role + "_" + std::to_string(getpid()); }

// Waits until a client can connect to the server and sees its "system"
// ports; false when the server ended or did not answer in time. The client
// is the probe program's, in a process of its own (see JackProbe.cpp: why,
// and why it stays open until an awaited client's ports are there); a probe
// that ends without an answer, as one the client library brought down,
// is run again while there is time.
bool WaitForServer(const std::string& server, pid_t serverPid, int timeoutMs, const std::string& awaited,
                   std::chrono::steady_clock::time_point* readyAt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto gone = [&] {
    int status = 0;
    return waitpid(serverPid, &status, WNOHANG) == serverPid;
  };
  while (std::chrono::steady_clock::now() < deadline && !gone()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::vector<std::string> args{TRAVOX_JACK_PROBE, server, std::to_string(std::max<int64_t>(left.count(), 1)),
                                        awaited};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    const pid_t probe = fork();
    if (probe == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (probe < 0) {
      close(out[0]);
      return false;
    }
    // Its answer, read until it ends; an awaited client may hold it up to
    // half a minute past the server's own answer.
    const auto until = deadline + std::chrono::seconds(awaited.empty() ? 5 : 35);
    std::string said;
    bool ended = false;
    while (!ended) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[64];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
          said.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ended = true;
        }
      }
      if (!ended && (gone() || std::chrono::steady_clock::now() > until)) {
        kill(probe, SIGKILL);
        ended = true;
      }
    }
    close(out[0]);
    int status = 0;
    waitpid(probe, &status, 0);
    // Its line, whatever its exit status (a leak check's at its end says
    // nothing of the server).
    if (!said.empty() && said.back() == '\n') {
      *readyAt = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::atoll(said.c_str())));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

bool JackDummyServer::TakeSlot(int slot) {
  // One lock file per server name: the name is ours while we hold it.
  const std::string lockPath = "/tmp/travox_jack_slot_" + std::to_string(slot) + ".lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  name_ = "travox_test_" + std::to_string(slot);
  lockFd_ = fd;
  return true;
}

bool JackDummyServer::Launch(bool untilDecoderOn) {
  if (name_.empty() || pid_ > 0) return pid_ > 0;
  // A generous client time-out: on a loaded machine without real-time
  // scheduling a client may answer late, and must not be thrown out for it.
  if (logPath_.empty()) logPath_ = "/tmp/travox_jack_" + std::to_string(getpid()) + "_" + name_ + ".log";
  // TRAVOX_JACK_REALTIME=1 (by hand): its clients' process threads at
  // real-time priority, as a sound server on air runs them.
  const char* realtime = std::getenv("TRAVOX_JACK_REALTIME");
  const bool rt = realtime != nullptr && std::string(realtime) == "1";
  std::vector<std::string> args = {"jackd", rt ? "-R" : "-r"};
  if (rt) args.insert(args.end(), {"-P", "70"});
  args.insert(args.end(), {"-t", "10000", "-n", name_, "-d", "dummy", "-r", std::to_string(sampleRate_), "-p",
                           std::to_string(periodFrames_)});
  pid_ = SpawnServer(args, logPath_);
  if (pid_ < 0) {
    failure_ = "jackd cannot be started";
    return false;
  }
  if (!WaitForServer(name_, pid_, 20000, untilDecoderOn ? ClientName("decoder") : std::string(), &readyAt_)) {
    failure_ = untilDecoderOn ? "jackd did not come up with the dummy backend, or the decoder did not join it"
                              : "jackd did not come up with the dummy backend";
    Stop();
    return false;
  }
  return true;
}

JackDummyServer::JackDummyServer(int sampleRate, int periodFrames, bool startNow)
    : sampleRate_(sampleRate), periodFrames_(periodFrames) {
  // Server names come from a few fixed slots, so that the entry a crashed
  // run leaves in the server's shared registry is taken over by the next
  // server of that name instead of filling the registry for good.
  if (!OnPath("jackd")) {
    failure_ = "jackd is not installed (package jackd2)";
    return;
  }
  failure_ = "no JACK server slot became free";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < deadline) {
    // From the highest, so that these runs leave the lowest names to builds
    // of the tests that know only four, run beside them.
    for (int slot = kSlots - 1; slot >= 0; --slot) {
      if (!TakeSlot(slot)) continue;
      if (startNow && !Launch()) {
        close(lockFd_);
        lockFd_ = -1;
        name_.clear();
        continue;
      }
      setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      setenv("JACK_NO_START_SERVER", "1", 1);
      // The decoders this process starts, likewise.
      setenv(JackHost::kTestClientVariable, ClientName("decoder").c_str(), 1);
      // The audio library keeps the pointer; the name lives as long as the process.
      static const std::string libraryClient = ClientName("audio");
      PaJack_SetClientName(libraryClient.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void JackDummyServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  // A server that ends on its own takes its registry entry with it (and the
  // metadata database all servers share: see tests/lsan.supp).
  WaitChild(pid_, 30000);
  pid_ = -1;
}

JackDummyServer::~JackDummyServer() {
  Stop();
  if (lockFd_ >= 0) close(lockFd_);
  if (!logPath_.empty()) unlink(logPath_.c_str());
}

std::string JackDummyServer::Said() const {
  std::ifstream in(logPath_);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kTail = 8000;
  return all.size() > kTail ? all.substr(all.size() - kTail) : all;
}

void JackDummyServer::End(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  kill(pid_, SIGCONT);
  WaitChild(pid_, 30000);
  pid_ = -1;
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
  const std::string file = folder_ + "/asound.conf";
  // The audio library's device list counts on a "default" entry it cannot
  // use (as on a machine without a card); this one names no card.
  std::ofstream(file) << "pcm_type.travox_discard {\n  lib \"" << TRAVOX_ALSA_DISCARD_PLUGIN << "\"\n}\n"
                      << "pcm." << kDeviceName << " {\n  type travox_discard\n}\n"
                      << "pcm.default {\n  type hw\n  card travox_no_card\n}\n";
  if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
    hadOld_ = true;
    old_ = old;
  }
  setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
}

AlsaNullDevice::~AlsaNullDevice() {
  if (folder_.empty()) return;
  if (hadOld_) {
    setenv("ALSA_CONFIG_PATH", old_.c_str(), 1);
  } else {
    unsetenv("ALSA_CONFIG_PATH");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace testsupport
