#pragma once
// The built program as a user runs it: a user profile folder of the test's
// own (settings file, log folder), the program started on it with its output
// read all along, and the ways the tests ask it what it does (its web port,
// its log files).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/LoopbackHttp.h"
#include "tests/app/ProgramOutput.h"
#include "tests/support/ReceptionFakes.h"

extern char** environ;

namespace apptest {

using Clock = std::chrono::steady_clock;

// The longest the tests wait for the program to get somewhere: start-up,
// a line, the end. Only a program that hangs ever takes it: the sanitizer
// build on a loaded machine with two cores needs a minute or more to start
// (it sets up some hundreds of megabytes of buffers), so the bound is wide;
// every wait ends as soon as what it waits for has come.
constexpr int kPatienceSeconds = 150;
constexpr auto kPatience = std::chrono::seconds(kPatienceSeconds);

// Reads from fd until `until` appears in out or the time is up; false at end
// of file or time-out.
inline bool ReadUntil(int fd, std::string& out, const std::string& until, std::chrono::milliseconds limit) {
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

// Everything the program wrote into files below a folder whose names end in
// `extension` (the log files by default).
inline std::string FileText(const std::filesystem::path& folder, const std::string& extension = ".log") {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) {
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
  }
  return text;
}
inline std::string LogFileText(const std::filesystem::path& folder) { return FileText(folder); }

// How the program is started.
struct StartOptions {
  const char* program = nullptr;        // null: the program of this build
  const char* workingFolder = nullptr;  // null: the test's own
  std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing) the test's environment
  bool captureStandardError = false;     // standard error into the same pipe as standard output
  bool closeStandardDescriptors = false;  // started with 0, 1 and 2 closed (no output pipe then)
};

// A user profile folder of the test's own, with a settings file that gives
// the program ports of its own, so that tests running side by side do not
// meet; the program's settings and log files stay in it.
class Profile {
 public:
  // `moreSettings`: further lines of the settings file, in sections of
  // their own.
  explicit Profile(const std::string& moreSettings = "") {
    char pattern[] = "/tmp/travox-start-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::ofstream(settingsFile()) << "[Web interface]\nPort=" << webPort_
                                  << "\n[Varkel Travox Decoder]\nVarkel Travox Port=" << streamPort_ << "\n"
                                  << moreSettings;
  }
  ~Profile() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path settingsFile() const { return folder_ / "Travox_Decoder.ini"; }
  uint16_t webPort() const { return webPort_; }
  uint16_t streamPort() const { return streamPort_; }

  // Starts the program with this profile; its standard output comes out of
  // *out (-1 when the standard descriptors are closed). 0 when it did not
  // start.
  pid_t Start(int* out, const StartOptions& options = {}) const {
    int pipeEnds[2] = {-1, -1};
    if (!options.closeStandardDescriptors && ::pipe(pipeEnds) != 0) return 0;
    std::string program = options.program != nullptr ? options.program : TRAVOX_DECODER_PATH;
    char* argv[] = {program.data(), nullptr};
    std::vector<std::string> env;
    // The options' entries take the place of the test's own of their names.
    const auto named = [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (name == "USERPROFILE=") return true;
      for (const std::string& e : options.environment) {
        if (e.rfind(name, 0) == 0) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (!named(*e)) env.emplace_back(*e);
    }
    env.push_back("USERPROFILE=" + folder_.string());
    for (const std::string& e : options.environment) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child tells an exec that failed through a pipe the exec closes.
    int execFailed[2] = {-1, -1};
    if (::pipe2(execFailed, O_CLOEXEC) != 0) {
      for (int fd : pipeEnds) {
        if (fd >= 0) ::close(fd);
      }
      return 0;
    }
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls safe between fork and exec from here on. The program
      // dies with the test: a test stopped by hand (a long run cut short)
      // must not leave it running, joining the next sound server of its
      // name and playing into the next test's card. The signal comes when
      // the thread that started it ends: tests start it from their own.
      int error = 0;
      if (options.closeStandardDescriptors) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
      } else if (::dup2(pipeEnds[1], STDOUT_FILENO) < 0 ||
                 (options.captureStandardError && ::dup2(pipeEnds[1], STDERR_FILENO) < 0)) {
        error = errno;
      }
      if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
      if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
      if (error == 0 && options.workingFolder != nullptr && ::chdir(options.workingFolder) != 0) error = errno;
      if (error == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
      if (error == 0 && ::getppid() != parent) ::_exit(127);  // the test ended before the signal was set
      if (error == 0) {
        ::execve(program.c_str(), argv, envp.data());
        error = errno;
      }
      [[maybe_unused]] const ssize_t told = ::write(execFailed[1], &error, sizeof error);
      ::_exit(127);
    }
    ::close(execFailed[1]);
    if (pid > 0) {
      int error = 0;
      ssize_t got;
      while ((got = ::read(execFailed[0], &error, sizeof error)) < 0 && errno == EINTR) {
      }
      if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        pid = 0;
      }
    } else {
      pid = 0;
    }
    ::close(execFailed[0]);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (pid == 0 && pipeEnds[0] >= 0) {
      ::close(pipeEnds[0]);
      pipeEnds[0] = -1;
    }
    *out = pipeEnds[0];
    return pid;
  }
  pid_t Start(int* out, const char* workingFolder) const {
    StartOptions options;
    options.workingFolder = workingFolder;
    return Start(out, options);
  }

 private:
  std::filesystem::path folder_;
  uint16_t webPort_ = testsupport::FreeUdpPort();
  uint16_t streamPort_ = testsupport::FreeUdpPort();
};

// The program started on a profile, its output read all along; killed at the
// end of the test if it still runs.
class Program {
 public:
  explicit Program(const Profile& profile, const StartOptions& options = {}) {
    int fd = -1;
    pid_ = profile.Start(&fd, options);
    if (pid_ != 0 && fd >= 0) {
      output_ = std::make_unique<ProgramOutput>(fd);
    } else if (pid_ == 0) {
      // Not started (another build's program named by a path that holds
      // none): the test fails on what it waits for and says so, rather
      // than reading the output of nothing.
      int ends[2] = {-1, -1};
      if (::pipe(ends) == 0) {
        const std::string said = "the program could not be started: " +
                                 std::string(options.program != nullptr ? options.program : TRAVOX_DECODER_PATH) + "\n";
        [[maybe_unused]] const ssize_t told = ::write(ends[1], said.data(), said.size());
        ::close(ends[1]);
        output_ = std::make_unique<ProgramOutput>(ends[0]);
      }
    }
  }
  ~Program() {
    if (pid_ != 0) End(SIGKILL, kPatienceSeconds);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Up, with the settings applied.
  bool Ready() { return output_ != nullptr && output_->WaitFor("Tray icon:", kPatienceSeconds); }
  ProgramOutput& output() { return *output_; }

  // Sends the signal and waits at most the seconds for the end: the wait
  // status, or -1 when the program still ran (it is then killed).
  int End(int signal, int seconds) {
    ::kill(pid_, signal);
    return WaitForEnd(seconds);
  }
  // Waits at most the seconds for the end: the wait status, or -1 when the
  // program still ran (it is then killed).
  int WaitForEnd(int seconds) {
    int status = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        PrintStacks(pid_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
    if (output_) output_->WaitForEnd(kPatienceSeconds);
    return status;
  }

 private:
  // A program that does not end is killed: where each of its threads stood
  // first, when a debugger is at hand, so that a hang seen once in a long
  // run can be told from the log.
  static void PrintStacks(pid_t pid) {
    if (!std::filesystem::exists("/usr/bin/gdb")) return;
    const std::string command =
        "timeout 120 /usr/bin/gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 2>&1";
    FILE* gdb = ::popen(command.c_str(), "r");
    if (gdb == nullptr) return;
    std::fprintf(stderr, "The program (pid %d) did not end; its threads:\n", static_cast<int>(pid));
    char line[1024];
    while (std::fgets(line, sizeof line, gdb) != nullptr) std::fputs(line, stderr);
    ::pclose(gdb);
  }

  pid_t pid_ = 0;
  std::unique_ptr<ProgramOutput> output_;
};

// A JSON request for one parameter, with a new value or without: the value
// the reply shows, empty when there is none.
inline std::string JsonValue(uint16_t webPort, int id, const std::string& newValue = {}) {
  const std::string member = newValue.empty() ? "{}" : "{\"new_value\":\"" + newValue + "\"}";
  const std::string reply = HttpGet(webPort, "/json-1/" + UrlEncode("{\"" + std::to_string(id) + "\":" + member + "}"));
  const std::string key = "\"value\": \"";
  const size_t at = reply.find(key);
  if (at == std::string::npos) return {};
  return reply.substr(at + key.size(), reply.find('"', at + key.size()) - at - key.size());
}

// The message list (the error list parameter) as the JSON reply shows it.
inline std::string MessageListPath() {
  constexpr int kMessageListId = 11086;
  return "/json-1/" + UrlEncode("{\"" + std::to_string(kMessageListId) + "\":{}}");
}
inline std::string MessageList(uint16_t webPort) { return HttpGet(webPort, MessageListPath()); }

// The first answer of the web server, which may still be starting: as long
// as a start is given elsewhere (a sanitizer build's start on a loaded
// machine can take over half a minute, and a program started without
// standard output has no line to wait for first).
inline std::string FirstAnswer(uint16_t port, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
  std::string reply = HttpGet(port, path);
  while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = HttpGet(port, path);
  }
  return reply;
}

}  // namespace apptest
