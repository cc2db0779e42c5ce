#include "platform/FaultRestart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/CrashGuard.h"

extern char** environ;

namespace platform {

namespace {

long long SteadyNowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

void WriteText(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Everything the fault handler needs, made before any fault: the handler
// only reads it and fills fixed buffers.
struct Plan {
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  std::function<const char*()> lastWords;
  int lastWordsMs = 5000;
  long long minRunNs = 0;
  int folderFd = -1;     // the working folder at the start
  int requestFd = -1;    // the handler writes a byte here to wake the last words
  int doneFd = -1;       // ... and waits for their byte here
  long maxDescriptor = 1024;
  char tooEarly[256] = {};
  // The program's file as the run began, by path and by identity: the
  // kernel names the new process after the file the exec is given, and
  // watchdogs (pgrep -x, ps -C) find the program by that name.
  std::string executable;
  dev_t executableDevice = 0;
  ino_t executableInode = 0;
  // The process name at the start (the name it was started under, which a
  // link to the file may have given), for the new run to take again.
  char processName[16] = {};
};
// Made once and never destroyed: a fault may come while static objects are
// being destroyed at the end.
std::atomic<Plan*> plan{nullptr};
std::atomic<bool> cancelled{false};
std::atomic<const char*> lastWordsText{nullptr};

constexpr char kStartsAgain[] = "The program starts again.";
constexpr char kStopping[] = "The program was stopping: it ends.";

// The new run's environment: the present one without an earlier run's
// notes, plus this run's.
constexpr int kMaxEnvironment = 4096;
// The present entries, this run's three and the end.
char* environment[kMaxEnvironment + 4];
char reportEntry[4200];
char noteEntry[1200];
char nameEntry[64];
char becauseEntry[128];

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// name=value into a fixed buffer, cut to fit.
void MakeEntry(char* out, size_t size, const char* name, const char* value) {
  size_t n = 0;
  for (const char* p = name; *p != '\0' && n + 1 < size; ++p) out[n++] = *p;
  if (n + 1 < size) out[n++] = '=';
  for (const char* p = value; *p != '\0' && n + 1 < size; ++p) out[n++] = *p;
  out[n] = '\0';
}

void BuildEnvironment(const char* reportFile, const char* because, const char* note, const char* processName) {
  int n = 0;
  char reportPrefix[64];
  char notePrefix[64];
  char namePrefix[64];
  char becausePrefix[64];
  MakeEntry(reportPrefix, sizeof reportPrefix, kRestartReportVariable, "");
  MakeEntry(notePrefix, sizeof notePrefix, kRestartNoteVariable, "");
  MakeEntry(namePrefix, sizeof namePrefix, kRestartNameVariable, "");
  MakeEntry(becausePrefix, sizeof becausePrefix, kRestartBecauseVariable, "");
  for (char** e = environ; e != nullptr && *e != nullptr && n < kMaxEnvironment; ++e) {
    if (StartsWith(*e, reportPrefix) || StartsWith(*e, notePrefix) || StartsWith(*e, namePrefix) ||
        StartsWith(*e, becausePrefix)) {
      continue;
    }
    environment[n++] = *e;
  }
  if (because != nullptr) {
    MakeEntry(becauseEntry, sizeof becauseEntry, kRestartBecauseVariable, because);
    environment[n++] = becauseEntry;
  } else {
    MakeEntry(reportEntry, sizeof reportEntry, kRestartReportVariable, reportFile != nullptr ? reportFile : "");
    environment[n++] = reportEntry;
  }
  if (note != nullptr && note[0] != '\0') {
    MakeEntry(noteEntry, sizeof noteEntry, kRestartNoteVariable, note);
    environment[n++] = noteEntry;
  }
  if (processName[0] != '\0') {
    MakeEntry(nameEntry, sizeof nameEntry, kRestartNameVariable, processName);
    environment[n++] = nameEntry;
  }
  environment[n] = nullptr;
}

// Waits for the last words' byte at most the time; false on time-out.
bool WaitForLastWords(const Plan& p) {
  const long long deadline = SteadyNowNs() + static_cast<long long>(p.lastWordsMs) * 1'000'000LL;
  for (;;) {
    const long long left = (deadline - SteadyNowNs()) / 1'000'000LL;
    if (left <= 0) return false;
    pollfd f{p.doneFd, POLLIN, 0};
    const int r = ::poll(&f, 1, static_cast<int>(left));
    if (r > 0) {
      char byte = 0;
      return ::read(p.doneFd, &byte, 1) == 1;
    }
    if (r < 0 && errno != EINTR) return false;
  }
}

// The test fault: the activity and the run age from which it fires.
struct TestFault {
  char activity[256] = {};
  std::atomic<bool> armed{false};
};
TestFault testFault;

// Set by the first RunStartNs; read by the fault handler.
std::atomic<long long> runStart{0};

}  // namespace

long long RunStartNs() {
  long long start = runStart.load();
  if (start == 0) {
    const long long now = SteadyNowNs();
    start = runStart.compare_exchange_strong(start, now) ? now : start;
  }
  return start;
}

bool EnableRestartAfterFault(RestartPlan restartPlan) {
  RunStartNs();
  if (restartPlan.arguments.empty() || plan.load() != nullptr) return false;
  auto* p = new Plan;
  p->arguments = std::move(restartPlan.arguments);
  for (std::string& a : p->arguments) p->argv.push_back(a.data());
  p->argv.push_back(nullptr);
  p->lastWords = std::move(restartPlan.lastWords);
  p->lastWordsMs = restartPlan.lastWordsMs;
  p->minRunNs = static_cast<long long>(restartPlan.minRunSeconds) * 1'000'000'000LL;
  p->folderFd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  struct stat file {};
  if (length > 0 && static_cast<size_t>(length) < sizeof path - 1) {
    path[length] = '\0';
    if (::stat(path, &file) == 0) {
      p->executable = path;
      p->executableDevice = file.st_dev;
      p->executableInode = file.st_ino;
    }
  }
  if (::prctl(PR_GET_NAME, p->processName) != 0) p->processName[0] = '\0';
  p->processName[sizeof p->processName - 1] = '\0';
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    p->maxDescriptor = static_cast<long>(limit.rlim_cur);
  }
  std::snprintf(p->tooEarly, sizeof p->tooEarly,
                "The fault came within %d s of the start: the program ends rather than start again, so that a fault "
                "at start-up does not repeat for ever.",
                restartPlan.minRunSeconds);
  int request[2];
  int done[2];
  if (::pipe2(request, O_CLOEXEC) != 0) {
    delete p;
    return false;
  }
  if (::pipe2(done, O_CLOEXEC) != 0) {
    ::close(request[0]);
    ::close(request[1]);
    delete p;
    return false;
  }
  p->requestFd = request[1];
  p->doneFd = done[0];
  try {
    // The thread waits for a fault for the rest of the run.
    std::thread([p, wake = request[0], answer = done[1]] {
      ThreadActivity activity("Last steps before starting again");
      for (;;) {
        char byte = 0;
        const ssize_t n = ::read(wake, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        lastWordsText.store(p->lastWords ? p->lastWords() : nullptr);
        while (::write(answer, &byte, 1) < 0 && errno == EINTR) {
        }
        return;
      }
    }).detach();
  } catch (...) {
    for (int fd : {request[0], request[1], done[0], done[1]}) ::close(fd);
    delete p;
    return false;
  }
  plan.store(p);
  return true;
}

void CancelRestartAfterFault() { cancelled.store(true); }

bool RestartInPlaceEnabled() { return plan.load() != nullptr && !cancelled.load(); }

void RestartInPlace(const char* because) {
  if (!RestartInPlaceEnabled()) return;
  // Only one thread goes on to the exec; a fault meanwhile has its own.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  fault_restart::StartAgain(nullptr, because != nullptr ? because : "");
}

RestartNote TakeRestartNote() {
  RestartNote note;
  if (const char* report = std::getenv(kRestartReportVariable)) {
    note.restarted = true;
    note.reportFile = report;
  }
  if (const char* text = std::getenv(kRestartNoteVariable)) note.lastWords = text;
  if (const char* because = std::getenv(kRestartBecauseVariable)) note.because = because;
  // The name the program had before, where the exec gave another (it ran a
  // file replaced since through /proc/self/exe, or a link named it); only
  // in a run that the run before started.
  if (const char* name = std::getenv(kRestartNameVariable);
      (note.restarted || !note.because.empty()) && name != nullptr && name[0] != '\0') {
    ::prctl(PR_SET_NAME, name);
  }
  ::unsetenv(kRestartBecauseVariable);
  ::unsetenv(kRestartReportVariable);
  ::unsetenv(kRestartNoteVariable);
  ::unsetenv(kRestartNameVariable);
  return note;
}

namespace {

enum class TestFaultKind { kWrite, kAbort, kStack, kReport };

// One fault of the hook's value: "[<kind>:]<activity>[@<seconds>]". False,
// with the reason, for anything else.
bool ReadTestFault(const std::string& text, TestFaultKind& kind, std::string& activity, double& seconds,
                   std::string& reason) {
  kind = TestFaultKind::kWrite;
  std::string rest = text;
  for (const auto& [name, k] : {std::pair{"write:", TestFaultKind::kWrite}, std::pair{"abort:", TestFaultKind::kAbort},
                                std::pair{"stack:", TestFaultKind::kStack},
                                std::pair{"report:", TestFaultKind::kReport}}) {
    if (rest.rfind(name, 0) == 0) {
      kind = k;
      rest = rest.substr(std::strlen(name));
      break;
    }
  }
  seconds = 0.0;
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string number = rest.substr(at + 1);
    char* end = nullptr;
    errno = 0;
    const double value = number.empty() ? -1.0 : std::strtod(number.c_str(), &end);
    // Checked before it becomes nanoseconds: a huge count would overflow
    // the conversion.
    if (errno != 0 || end == nullptr || *end != '\0' || !(value >= 0.0 && value <= kTestFaultMostSeconds)) {
      reason = "the seconds after '@' are no number from 0 to " + std::to_string(static_cast<long long>(kTestFaultMostSeconds));
      return false;
    }
    seconds = value;
    rest = rest.substr(0, at);
  }
  if (rest.empty() || rest.size() >= sizeof testFault.activity) {
    reason = "it names no activity";
    return false;
  }
  activity = rest;
  return true;
}

std::atomic<TestFaultKind> testFaultKind{TestFaultKind::kWrite};
thread_local bool inTestFault = false;

}  // namespace

void ArmTestFaultFromEnvironment() {
  RunStartNs();
  const char* value = std::getenv(kTestFaultVariable);
  if (value == nullptr || value[0] == '\0') return;
  const std::string text = value;
  const size_t next = text.find(';');
  const std::string first = text.substr(0, next);
  // The faults after this one are for the runs that follow (called before
  // any other thread runs, so the environment may change).
  if (next != std::string::npos && next + 1 < text.size()) {
    ::setenv(kTestFaultVariable, text.substr(next + 1).c_str(), 1);
  } else {
    ::unsetenv(kTestFaultVariable);
  }
  TestFaultKind kind;
  std::string activity;
  double seconds = 0.0;
  std::string reason;
  if (!ReadTestFault(first, kind, activity, seconds, reason)) {
    const std::string line = std::string(kTestFaultVariable) + " \"" + first + "\" is refused: " + reason + ".\n";
    WriteText(line.c_str());
    return;
  }
  std::snprintf(testFault.activity, sizeof testFault.activity, "%s", activity.c_str());
  testFaultKind.store(kind);
  if (seconds > 0.0) runStart.fetch_sub(static_cast<long long>(seconds * 1e9));
  testFault.armed.store(true);
}

// The address goes through a volatile so that the optimiser cannot see the
// bad write at compile time.
volatile uintptr_t testFaultAddress = 0x10;

void TestFaultPoint(const char* activity) {
  // Acquire: the activity's name, written before the arming, is read next
  // (a thread may run already when the hook is armed).
  if (!testFault.armed.load(std::memory_order_acquire) || activity == nullptr) return;
  if (std::strcmp(activity, testFault.activity) != 0) return;
  if (!testFault.armed.exchange(false)) return;
  inTestFault = true;
  switch (testFaultKind.load()) {
    case TestFaultKind::kAbort:
      std::abort();
    case TestFaultKind::kStack:
#if defined(__x86_64__)
      // The stack pointer at the low address: the push faults, and the
      // kernel can put the handler's frame only on an alternate stack.
      asm volatile("mov %0, %%rsp\n\tpush %%rax" : : "r"(static_cast<uintptr_t>(testFaultAddress)) : "memory");
#endif
      [[fallthrough]];
    case TestFaultKind::kWrite:
    case TestFaultKind::kReport:
      *reinterpret_cast<volatile int*>(testFaultAddress) = 1;
      break;
  }
  inTestFault = false;
}

void MakeTestFaultInReport() { *reinterpret_cast<volatile int*>(testFaultAddress) = 1; }

namespace fault_restart {

bool IsTestFault() { return inTestFault; }
bool IsTestFaultInReport() { return inTestFault && testFaultKind.load() == TestFaultKind::kReport; }

const char* Outcome(bool& restart) {
  restart = false;
  const Plan* p = plan.load();
  if (p == nullptr) return nullptr;
  if (cancelled.load()) return kStopping;
  if (SteadyNowNs() - RunStartNs() < p->minRunNs) return p->tooEarly;
  restart = true;
  return kStartsAgain;
}

void StartAgain(const char* reportFile, const char* because) {
  Plan* p = plan.load();
  if (p == nullptr) return;
  const char* note = nullptr;
  if (p->lastWords) {
    const char byte = 1;
    if (::write(p->requestFd, &byte, 1) == 1 && WaitForLastWords(*p)) {
      note = lastWordsText.load();
    } else {
      WriteText("The last steps before starting again did not end in time; the program starts again without them.\n");
    }
  }
  BuildEnvironment(reportFile, because, note, p->processName);
  if (p->folderFd >= 0 && ::fchdir(p->folderFd) != 0) WriteText("The working folder is gone; the program starts again where it is.\n");
  // Everything but the standard descriptors goes with the exec: the sound
  // card, the sockets, the files.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < p->maxDescriptor; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  // The new image starts with no signal blocked (the fault's is blocked in
  // this handler, and the mask survives the exec).
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // The program's file by its path while it is still the file this run
  // was made from, so that the new process has the name and the path it
  // had; a file replaced or removed since (an update of the program) is not
  // run: the image that ran goes on, reached through /proc/self/exe.
  struct stat file {};
  if (!p->executable.empty() && ::stat(p->executable.c_str(), &file) == 0 && file.st_dev == p->executableDevice &&
      file.st_ino == p->executableInode) {
    ::execve(p->executable.c_str(), p->argv.data(), environment);
  }
  ::execve("/proc/self/exe", p->argv.data(), environment);
  char text[160];
  const int saved = errno;
  // Digits by hand: the handler formats nothing with the library.
  char digits[16];
  int n = 0;
  int value = saved;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 15);
  size_t k = 0;
  for (const char* s = "The program could not start again (exec failed, error "; *s != '\0'; ++s) text[k++] = *s;
  while (n > 0) text[k++] = digits[--n];
  text[k++] = ')';
  text[k++] = '\n';
  text[k] = '\0';
  WriteText(text);
}

}  // namespace fault_restart

}  // namespace platform
