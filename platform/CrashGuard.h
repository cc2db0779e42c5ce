#pragma once
// Guarded activities.
//
// RunGuarded runs an activity (a background thread's body, a settings load)
// and catches any C++ exception that escapes it: the reporter gets the
// activity's name and the exception's text, and the caller does what the
// activity does after a fault (end, restart its loop, give up the operation).
//
// A processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL), and an abort
// (SIGABRT: a failed assertion, in a library too, or the C library finding
// its heap damaged), cannot be survived safely: the fault handler, on an
// alternate stack, hands the fault to the
// reporter, which writes to standard error, and the process then ends by the
// same signal, or, when the program has enabled it, starts itself again as a
// fresh image (platform/FaultRestart.h, which says why it never runs on).
//
// The report text is the reporter's: the program installs its own; until
// then a plain default reporter writes to standard error.
//
// Every thread of the program begins with a ThreadActivity: an alternate
// signal stack of its own, so that a fault is reported also when the thread's
// stack is what failed (an overflow, a stack pointer gone wrong), the name
// its report starts with, and the same as the thread's name in top -H and
// ps -L (cut to 15 characters: platform/Thread.h). Threads of a library that call into the
// program (the audio library's callback threads) get the same at their first
// call (AdoptLibraryThread).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "platform/FaultRestart.h"

namespace platform {

struct CrashInfo {
  const char* activity = "";   // the guarded activity, "" outside one
  // C++ exception: its what() text (or a fixed text for other types).
  const char* exceptionText = nullptr;
  // Processor fault (signal != 0).
  int signal = 0;
  int signalCode = 0;          // si_code
  uint64_t faultAddress = 0;   // instruction that faulted
  uint64_t accessAddress = 0;  // si_addr: the address touched
  int accessKind = -1;         // 0 read, 1 write, 8 execute, -1 unknown
  // A fault signal another process sent (kill): its id, and no fault
  // happened (the addresses are 0). 0: the processor's fault, or an abort of
  // this process's own.
  int senderPid = 0;
  const char* moduleName = ""; // file of the code that faulted
  // Processor fault: what happens after the report (one line, no newline),
  // null when nothing more than the end by the signal.
  const char* outcome = nullptr;
  // Processor fault: where the reporter puts the path of a file it wrote
  // the report to (left empty when none); null when nobody asks.
  char* reportFile = nullptr;
  std::size_t reportFileSize = 0;
  // Processor fault made on purpose by the test hook (FaultRestart.h).
  bool testFault = false;
  // ... which asks the report to fault as well: the reporter calls
  // MakeTestFaultInReport where it reaches state a damaged heap breaks.
  bool testFaultInReport = false;
};

// The signal's name ("SIGSEGV") and what it says ("invalid memory access").
const char* SignalName(int signal);
const char* SignalMeaning(int signal);

// Writes a line of a report and its line break to standard error in one
// write: other threads go on writing while a fault is reported, and their
// lines must not land inside it. Safe in a signal handler.
void WriteReportLine(const char* text);

// The line a report of a test fault carries after the report itself.
inline constexpr char kTestFaultLine[] = "This fault was made on purpose by the test hook TRAVOX_TEST_FAULT.";

// Called on the thread of the activity. For a processor fault it runs inside
// the signal handler: it must only format into fixed buffers and write(2).
using CrashReporter = void (*)(const CrashInfo& info);

void SetCrashReporter(CrashReporter reporter);  // null: the default one
void ReportCrash(const CrashInfo& info);

// The default report: "<activity>: <text>\n" for an exception; for a fault
// the signal, the addresses and the module.
//
// A fault of the report itself (the handler is entered again on the same
// thread) leaves the report unwritten and has the outcome the fault had: the
// program starts again (without a report file) or ends by the signal.
void DefaultCrashReporter(const CrashInfo& info);

// Installs the processor-fault handler for the whole process and an
// alternate signal stack for the calling thread. Idempotent.
bool InstallFaultHandler();
// Gives the calling thread its own alternate signal stack, so a stack
// overflow there is still reported. RunGuarded does this for its thread.
bool EnsureFaultStack();

// The activity the fault handler reports for the calling thread now ("" when
// none).
const char* CurrentActivity();

// The activity name the fault handler reports for the calling thread.
class ActivityScope {
 public:
  explicit ActivityScope(const char* activity);
  ~ActivityScope();
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;

 private:
  const char* previous_;
};

// The first statement of a thread's body, for the thread's whole life:
//
//     std::thread([this] {
//       platform::ThreadActivity activity("UDP receiver");
//       Receive();
//     });
//
// gives the thread its alternate signal stack and its activity, and is where
// the test hook's fault for that activity comes.
class ThreadActivity {
 public:
  explicit ThreadActivity(const char* activity);
  ThreadActivity(const ThreadActivity&) = delete;
  ThreadActivity& operator=(const ThreadActivity&) = delete;

 private:
  ActivityScope scope_;
};

// A thread another library made and calls the program on: from its first
// call, an alternate signal stack and the activity for the rest of its life.
// Only a thread-local test after the first call; the first sets up the stack
// (one mapping), so a real-time thread pays it once.
void AdoptLibraryThread(const char* activity);

void ReportException(const char* activity, const std::exception_ptr& exception);

// True when the activity ended normally, false after a reported exception.
template <typename Fn>
bool RunGuarded(const char* activity, Fn&& fn) {
  EnsureFaultStack();
  ActivityScope scope(activity);
  TestFaultPoint(activity);
  try {
    fn();
    return true;
  } catch (...) {
    ReportException(activity, std::current_exception());
    return false;
  }
}

}  // namespace platform
