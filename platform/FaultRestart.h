#pragma once
// Starting again after a processor fault.
//
// After a processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or an abort
// (SIGABRT) nothing in the process can be vouched for: the faulting thread
// may hold locks (the parameter tree's, the allocator's, the logger's), what
// it was changing is half-written, and the fault may be the first sign of
// memory overwritten long before. Unwinding out of the signal handler would
// skip destructors and leave those locks held. So the program never runs on
// inside the faulted process: once the report is written
// (platform/CrashGuard.h), it starts itself again as a fresh image, in place:
//
//     platform::RestartPlan plan;
//     plan.arguments.assign(argv, argv + argc);
//     plan.lastWords = [&app] { return app.SaveBeforeRestart(); };
//     platform::EnableRestartAfterFault(std::move(plan));
//
// After the report the fault handler, still on the faulting thread:
//   1. wakes the last-words thread, which runs plan.lastWords (saving what
//      must not be lost) while the handler waits for it at most
//      plan.lastWordsMs;
//   2. marks every descriptor above 2 close-on-exec, so that the exec
//      releases the sound card, the sockets and the files;
//   3. executes the program's own file again with the same arguments, in the
//      same working folder, with its environment plus variables that tell
//      the new run what happened (TakeRestartNote): the report file, the
//      text the last words returned and the process name. The file is run
//      by its path while that still names the file the run was made from,
//      so that the process keeps its name (the kernel names it after the
//      file the exec is given) and its executable path; a file replaced or
//      removed since (an update of the program) is not run: the image that
//      ran goes on through /proc/self/exe, and the new run takes its name
//      back itself.
// The process keeps its id, its name, its standard descriptors and its
// parent.
//
// The program ends instead (by the fault's signal, with a line saying why)
// when the fault comes within plan.minRunSeconds of the start, so that a
// fault at start-up never repeats for ever, and when a stop was asked for
// (CancelRestartAfterFault): starting again would undo it.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct RestartPlan {
  std::vector<std::string> arguments;  // as main received them, the program's name first
  // Run on a thread of their own while the faulting thread waits; the text
  // they return (static storage, or null) goes to the next run.
  std::function<const char*()> lastWords;
  int lastWordsMs = 5000;
  int minRunSeconds = 30;
};

// Early in main, once. False (nothing changes) when the plan cannot be set
// up (no arguments, the last-words thread cannot start).
bool EnableRestartAfterFault(RestartPlan plan);
// A stop was asked for: a fault from now on ends the program.
void CancelRestartAfterFault();

// Starts the program again in place outside a fault, as after one (the last
// words, the descriptors, the exec), for a part of the program that cannot
// go on in this image: a library call that never returns holds the
// library's own locks, and nothing but a fresh image frees them. The new
// run's note carries the reason (one of the kRestartBecause texts) instead
// of a report. Returns only when nothing was done (no plan enabled, a stop
// asked for) or the exec failed.
void RestartInPlace(const char* because);
// Whether RestartInPlace would start the program again now.
bool RestartInPlaceEnabled();
// A call to the sound server did not return.
inline constexpr char kRestartBecauseSoundServerCall[] = "sound-server-call";

// What the run before this one left when it started this one after a fault;
// the process takes back the name it had. The variables are removed from the
// environment; call it before other threads run.
struct RestartNote {
  bool restarted = false;
  std::string reportFile;  // empty when no file could be written
  std::string lastWords;   // the last words' text, empty when none
  // Started again by RestartInPlace (restarted is false then): its reason.
  std::string because;
};
RestartNote TakeRestartNote();
inline constexpr char kRestartReportVariable[] = "TRAVOX_RESTART_REPORT";
inline constexpr char kRestartNoteVariable[] = "TRAVOX_RESTART_NOTE";
inline constexpr char kRestartNameVariable[] = "TRAVOX_RESTART_NAME";
inline constexpr char kRestartBecauseVariable[] = "TRAVOX_RESTART_BECAUSE";

// The steady-clock time of the run's start in ns: the first call of this,
// of EnableRestartAfterFault or of ArmTestFaultFromEnvironment (which may set
// it back for a test).
long long RunStartNs();

// Test support. TRAVOX_TEST_FAULT="[<kind>:]<activity>[@<seconds>]", read
// once at the start (and removed from the environment, so that a run started
// again does not fault again): the first time the activity of that name is
// entered (a guarded activity or a thread's activity), it makes a real fault
// of the kind:
//   write  (the default) a write to address 0x10: SIGSEGV;
//   abort  std::abort(): SIGABRT, as a failed assertion makes;
//   stack  a write through a stack pointer gone wrong: SIGSEGV that only a
//          handler on an alternate stack can report;
//   report a write to address 0x10 whose report faults as well (at the place
//          where the reporter reaches the logger's state, which a damaged
//          heap breaks).
// With @<seconds> (a number from 0 to kTestFaultMostSeconds) the run counts
// as that old from its start, so that a test sees a fault past the start-up
// time without waiting for it. Several faults, separated by ';', are made one
// per run: the first in this run, the rest are left to the run started again
// after it. A value that is none of these makes no fault; the refusal is on
// standard error. The report of such a fault says that the hook made it
// (kTestFaultLine). Without the variable nothing of this is reachable.
inline constexpr char kTestFaultVariable[] = "TRAVOX_TEST_FAULT";
inline constexpr double kTestFaultMostSeconds = 86400.0 * 365;
void ArmTestFaultFromEnvironment();
// Called by RunGuarded and ThreadActivity as an activity begins.
void TestFaultPoint(const char* activity);
// The report's own fault of the kind "report" (a write to address 0x10).
void MakeTestFaultInReport();

namespace fault_restart {
// For the fault handler (signal context, fixed buffers only). What happens
// after the report: sets restart and returns the line saying so (null when no
// plan was enabled: the process ends as it always did).
const char* Outcome(bool& restart);
// The last words and the exec; returns only when the exec failed. A null
// report file: none was written. A reason (RestartInPlace's) instead of a
// report: no fault came.
void StartAgain(const char* reportFile, const char* because = nullptr);
// Whether the calling thread's fault is the test hook's, and whether its
// report is to fault as well.
bool IsTestFault();
bool IsTestFaultInReport();
}  // namespace fault_restart

}  // namespace platform
