#include "platform/CrashGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/Thread.h"

namespace platform {

namespace {

std::atomic<CrashReporter> installedReporter{nullptr};
thread_local const char* currentActivity = "";

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::atomic<bool> handlerInstalled{false};
std::atomic<bool> faultBeingReported{false};
// Resolved at installation: the handler must not allocate.
char executablePath[4096] = "-";

void WriteAll(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// The alternate stack this code gave a thread is undone at the thread's exit
// by a thread key's destructor. A thread_local with a destructor would do it
// too, but its registration at the first use in each thread takes a heap
// block, and the first use of a sound library's real-time thread is its
// first period. The key is made at the program's start (InstallFaultHandler),
// among the process's first: a low key's value lives in the thread itself,
// and setting it never allocates either.
constexpr std::size_t kFaultStackSize = 64 * 1024;

void ReleaseFaultStack(void* memory) {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kFaultStackSize);
  }
}

pthread_key_t FaultStackKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    ::pthread_key_create(&k, &ReleaseFaultStack);
    return k;
  }();
  return key;
}

[[noreturn]] void EndBySignal(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Where the report of a fault is, on the faulting thread: a fault while the
// handler runs is one of the report itself, or of the start again.
enum class HandlerStep { kNone, kReport, kStartAgain };
thread_local HandlerStep handlerStep = HandlerStep::kNone;

constexpr char kReportFaulted[] = "The report of the fault faulted itself: it is left unwritten.\n";

// The report reads the logger's state and formats with the C library: what a
// damaged heap breaks. Its own fault (the handler runs again, which
// SA_NODEFER allows for the same signal) must not keep the program off air:
// it starts again without the report, or ends as a fault does when it may
// not start again. A fault of the start again itself ends the program.
[[noreturn]] void OnFaultInReport(int signal) {
  if (handlerStep == HandlerStep::kStartAgain) EndBySignal(signal);
  handlerStep = HandlerStep::kStartAgain;
  WriteAll(kReportFaulted, sizeof kReportFaulted - 1);
  bool restart = false;
  if (const char* outcome = fault_restart::Outcome(restart)) WriteReportLine(outcome);
  if (restart) fault_restart::StartAgain(nullptr);
  EndBySignal(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  if (handlerStep != HandlerStep::kNone) OnFaultInReport(signal);
  handlerStep = HandlerStep::kReport;
  if (faultBeingReported.exchange(true)) {
    // Another thread is writing its report and will end the process.
    for (;;) ::pause();
  }
  CrashInfo c;
  c.activity = currentActivity;
  c.signal = signal;
  c.signalCode = info != nullptr ? info->si_code : 0;
  c.accessAddress = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  // A signal sent by a process (kill, tgkill) carries the sender's id where
  // a fault carries the address; this process's own (abort, raise) is a
  // fault of its own all the same.
  const bool sent = info != nullptr && info->si_code <= 0;
  if (sent && info->si_pid != ::getpid()) {
    c.senderPid = info->si_pid;
    c.accessAddress = 0;
  }
#if defined(__x86_64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    c.faultAddress = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    if (signal == SIGSEGV) {
      // Page-fault error code: bit 1 write, bit 4 instruction fetch.
      const auto err = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
      c.accessKind = (err & 0x10) != 0 ? 8 : ((err & 0x2) != 0 ? 1 : 0);
    }
  }
#else
  (void)context;
#endif
  c.testFault = fault_restart::IsTestFault();
  c.testFaultInReport = c.testFault && fault_restart::IsTestFaultInReport();
  c.moduleName = executablePath;
  Dl_info dl{};
  if (c.faultAddress != 0 && ::dladdr(reinterpret_cast<void*>(c.faultAddress), &dl) != 0 && dl.dli_fname != nullptr &&
      dl.dli_fname[0] != '\0') {
    c.moduleName = dl.dli_fname;
  }
  bool restart = false;
  c.outcome = fault_restart::Outcome(restart);
  char reportFile[4096] = {};
  c.reportFile = reportFile;
  c.reportFileSize = sizeof reportFile;
  ReportCrash(c);
  if (restart) {
    handlerStep = HandlerStep::kStartAgain;
    fault_restart::StartAgain(reportFile);
  }
  EndBySignal(signal);
}

}  // namespace

void WriteReportLine(const char* text) {
  char line[1024];
  const std::size_t length = std::strlen(text);
  if (length >= sizeof line) {
    // Longer than any line a report has: in two writes rather than cut.
    WriteAll(text, length);
    WriteAll("\n", 1);
    return;
  }
  std::memcpy(line, text, length);
  line[length] = '\n';
  WriteAll(line, length + 1);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

const char* SignalMeaning(int signal) {
  switch (signal) {
    case SIGSEGV: return "invalid memory access";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic error";
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "abort";
    default: return "fault";
  }
}

void SetCrashReporter(CrashReporter reporter) { installedReporter.store(reporter); }

void ReportCrash(const CrashInfo& info) {
  const CrashReporter r = installedReporter.load();
  (r != nullptr ? r : DefaultCrashReporter)(info);
}

void DefaultCrashReporter(const CrashInfo& info) {
  if (info.testFaultInReport) MakeTestFaultInReport();
  char text[1024];
  int n;
  if (info.signal == 0) {
    n = std::snprintf(text, sizeof text, "%s\n(Exception: %s)\n", info.activity,
                      info.exceptionText != nullptr ? info.exceptionText : "");
  } else if (info.senderPid != 0) {
    n = std::snprintf(text, sizeof text, "%s\n(%s sent by process %d)\n", info.activity, SignalName(info.signal),
                      info.senderPid);
  } else {
    n = std::snprintf(text, sizeof text,
                      "%s\n(%s, code %d, at address 0x%llx of %s, access %d at 0x%llx)\n", info.activity,
                      SignalName(info.signal), info.signalCode, static_cast<unsigned long long>(info.faultAddress),
                      info.moduleName, info.accessKind, static_cast<unsigned long long>(info.accessAddress));
  }
  if (n < 0) return;
  WriteAll(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
  if (info.testFault) WriteReportLine(kTestFaultLine);
  if (info.outcome != nullptr) WriteReportLine(info.outcome);
}

const char* CurrentActivity() { return currentActivity; }

ThreadActivity::ThreadActivity(const char* activity) : scope_(activity) {
  EnsureFaultStack();
  SetCurrentThreadName(activity);
  TestFaultPoint(activity);
}

void AdoptLibraryThread(const char* activity) {
  thread_local bool adopted = false;
  if (adopted) return;
  adopted = true;
  EnsureFaultStack();
  SetCurrentThreadName(activity);
  currentActivity = activity != nullptr ? activity : "";
  TestFaultPoint(activity);
}

ActivityScope::ActivityScope(const char* activity) : previous_(currentActivity) {
  currentActivity = activity != nullptr ? activity : "";
}

ActivityScope::~ActivityScope() { currentActivity = previous_; }

void ReportException(const char* activity, const std::exception_ptr& exception) {
  CrashInfo c;
  c.activity = activity != nullptr ? activity : "";
  try {
    if (exception) std::rethrow_exception(exception);
    c.exceptionText = "no exception";
    ReportCrash(c);
  } catch (const std::exception& e) {
    c.exceptionText = e.what();
    ReportCrash(c);
  } catch (...) {
    c.exceptionText = "unknown exception";
    ReportCrash(c);
  }
}

bool EnsureFaultStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  // A stack set up earlier (by this code or a sanitizer's runtime) serves.
  if ((current.ss_flags & SS_DISABLE) == 0) return true;
  const pthread_key_t key = FaultStackKey();
  void* memory = ::mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t s{};
  s.ss_sp = memory;
  s.ss_size = kFaultStackSize;
  if (::sigaltstack(&s, nullptr) != 0) {
    ::munmap(memory, kFaultStackSize);
    return false;
  }
  ::pthread_setspecific(key, memory);
  return true;
}

bool InstallFaultHandler() {
  (void)FaultStackKey();  // whether or not this thread needs a stack of its own
  if (!EnsureFaultStack()) return false;
  if (handlerInstalled.exchange(true)) return true;
  const ssize_t n = ::readlink("/proc/self/exe", executablePath, sizeof executablePath - 1);
  if (n > 0) executablePath[n] = '\0';
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: a fault of the report itself comes to the handler again
  // (a fault signal blocked while it is handled ends the process at once).
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  bool ok = true;
  for (int s : kFaultSignals) ok = ::sigaction(s, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace platform
