#pragma once
// The crash report of guarded activities, in the program's report format:
//
//     <label>
//     (Exception 0x<code> at address 0x<address> of <module>)
//     Offset-info: 0x<address inside the reporter>, version 4.2.010.11 BETA013.
//     <empty line>
//
// An access violation adds ", read/write=<0 read, 1 write, 8 execute>, r/w
// location=0x<address>" inside the parentheses; the two library-loading codes
// have texts of their own. Activities run under platform::RunGuarded
// (platform/CrashGuard.h); InstallCrashReporter() at start-up makes this the
// report that the guard and the processor-fault handler write. A C++
// exception reports code 0xe06d7363 with no fault address (so the module is
// the program itself) and is logged with its text at error level as well.
// A fault signal sent by another process is no exception: its report reads
//
//     <label>
//     (Signal SIGSEGV sent by process <id>)
//     Offset-info: ...
//
// After the report of a fault comes a line naming its signal
// ("Signal: SIGSEGV (invalid memory access)."), then the test hook's line and
// what happens next.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
struct CrashInfo;
}

inline constexpr char kVersionText[] = "4.2.010.11 BETA013";

enum ExceptionCode : uint32_t {
  kExceptionAccessViolation = 0xC0000005,
  kExceptionInPageError = 0xC0000006,
  kExceptionIllegalInstruction = 0xC000001D,
  kExceptionFloatInvalid = 0xC0000090,
  kExceptionIntDivideByZero = 0xC0000094,
  kExceptionIntOverflow = 0xC0000095,
  // An abort (SIGABRT): the code the platform's run time reports for one.
  kExceptionAbort = 0xC0000409,
  kExceptionDelayLoadModule = 0xC06D007E,
  kExceptionDelayLoadProcedure = 0xC06D007F,
  kExceptionCpp = 0xE06D7363,
};

struct ExceptionInfo {
  uint64_t address = 0;        // the faulting instruction; 0: none known
  int64_t accessKind = 0;      // access violation: 0 read, 1 write, 8 execute
  uint64_t accessAddress = 0;  // access violation: the address touched
  const char* moduleName = nullptr;  // null: looked up from the address
  int signal = 0;                    // the signal a fault came as (0: none)
  // A signal sent by another process: its id (the report then names the
  // signal and its sender, not an exception that did not happen).
  int senderPid = 0;
};

inline constexpr int kReportSize = 1024;
// How long a fault waits for the log file to take the last lines.
inline constexpr int kCrashFlushWaitMs = 1000;

// The report text (at most 1023 characters, always terminated); returns its
// length.
size_t FormatExceptionReport(char (&text)[kReportSize], const char* label, uint32_t code, const ExceptionInfo& info,
                             const char* moduleName, uint64_t offsetInfo);

// The run-time address of a fixed place in the reporter, the same for every
// report of a run: it relates fault addresses to the program's own code.
uint64_t OffsetInfo();

// The program's own file (no module is known for address 0).
const char* ProgramFileName();

// Writes one report (and an empty line) to standard error in one write.
// Safe inside a signal handler: fixed buffers, no allocation. Returns 1.
int ReportException(const char* label, uint32_t code, const ExceptionInfo& info);

// The exception code and details the report shows for a guard's crash.
uint32_t ExceptionCodeFor(const platform::CrashInfo& crash);

// The reporter installed into the platform's crash guard.
void WriteCrashReport(const platform::CrashInfo& crash);

// Installs WriteCrashReport and the processor-fault handler. Idempotent.
bool InstallCrashReporter();

// The folder where a processor fault's report is also written, as a file of
// its own beside the log files ("travox_crash_<UTC date>_<time>_UTC.txt", the
// report and what happened next). Empty: no file.
void SetCrashReportFolder(const std::string& folder);
// The file name for a fault at `unixSeconds` (UTC): fixed buffers only.
void CrashReportFileName(char (&name)[64], long long unixSeconds);
// Creates the report file of a fault at `unixSeconds` in the report folder,
// never over another one: the second report of a second is named
// "..._UTC_2.txt", and so on up to kCrashReportsPerSecond. The descriptor
// (-1 when none was made); its path goes to `path`. Fixed buffers only.
inline constexpr int kCrashReportsPerSecond = 9;
int CreateCrashReportFile(char* path, size_t pathSize, long long unixSeconds);
// Whether `path` is a report this program wrote after a fault: the path it
// gives its reports ("<report folder>/travox_crash_<date>_<time>_UTC.txt"),
// naming a regular file of this user's there (not a link). Anything else,
// also a path that reaches such a file some other way, is not.
bool IsOwnCrashReport(const std::string& path);
