#include "core/CrashReport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/Logger.h"
#include "platform/CrashGuard.h"
#include "platform/System.h"

namespace {

void WriteAllTo(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void WriteAll(const char* text, size_t length) { WriteAllTo(STDERR_FILENO, text, length); }

// The report file's folder, read by the fault handler: written once while no
// fault can be reported yet (at the set-up of the log), then only read.
char reportFolder[4096] = {};
std::atomic<bool> reportFolderSet{false};

// Days since 1970-01-01 to a calendar date (proleptic Gregorian), in
// arithmetic only.
void CivilFromDays(long long days, int& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Appends a number with at least `width` digits.
size_t PutNumber(char* out, size_t at, long long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 23);
  while (n < width) digits[n++] = '0';
  while (n > 0) out[at++] = digits[--n];
  return at;
}

size_t PutText(char* out, size_t at, size_t size, const char* text) {
  while (*text != '\0' && at + 1 < size) out[at++] = *text++;
  out[at] = '\0';
  return at;
}

// Writes the report and the outcome into a file of their own in the report
// folder; the path goes to `path` (empty when nothing was written).
// The lines after the report (null: none), each after an empty line.
void WriteReportFile(const char* report, size_t length, std::initializer_list<const char*> lines, char* path,
                     size_t pathSize) {
  if (path != nullptr && pathSize > 0) path[0] = '\0';
  if (path == nullptr || pathSize == 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int fd = CreateCrashReportFile(path, pathSize, static_cast<long long>(now.tv_sec));
  if (fd < 0) return;
  WriteAllTo(fd, report, length);
  for (const char* line : lines) {
    if (line == nullptr) continue;
    WriteAllTo(fd, "\n", 1);
    WriteAllTo(fd, line, std::strlen(line));
    WriteAllTo(fd, "\n", 1);
  }
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SetCrashReportFolder(const std::string& folder) {
  reportFolderSet.store(false);
  if (folder.empty() || folder.size() >= sizeof reportFolder) return;
  std::memcpy(reportFolder, folder.c_str(), folder.size() + 1);
  reportFolderSet.store(true);
}

int CreateCrashReportFile(char* path, size_t pathSize, long long unixSeconds) {
  if (path == nullptr || pathSize == 0) return -1;
  path[0] = '\0';
  if (!reportFolderSet.load()) return -1;
  char name[64];
  CrashReportFileName(name, unixSeconds);
  const size_t dot = std::strlen(name) - 4;  // ".txt"
  for (int number = 1; number <= kCrashReportsPerSecond; ++number) {
    size_t at = PutText(path, 0, pathSize, reportFolder);
    at = PutText(path, at, pathSize, "/");
    name[dot] = '\0';
    at = PutText(path, at, pathSize, name);
    name[dot] = '.';
    if (number > 1) {
      at = PutText(path, at, pathSize, "_");
      at = PutNumber(path, at, number, 1);
      path[at] = '\0';
    }
    at = PutText(path, at, pathSize, name + dot);
    if (at + 1 >= pathSize) break;  // cut: no such file
    // Never over another report: a fault in the same second as the one
    // before (a fault right at the start of the run it started) takes the
    // next number.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  path[0] = '\0';
  return -1;
}

void CrashReportFileName(char (&name)[64], long long unixSeconds) {
  const long long days = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
  const long long secondOfDay = unixSeconds - days * 86400;
  int year = 1970, month = 1, day = 1;
  CivilFromDays(days, year, month, day);
  size_t at = PutText(name, 0, sizeof name, "travox_crash_");
  at = PutNumber(name, at, year, 4);
  name[at++] = '-';
  at = PutNumber(name, at, month, 2);
  name[at++] = '-';
  at = PutNumber(name, at, day, 2);
  name[at++] = '_';
  at = PutNumber(name, at, secondOfDay / 3600, 2);
  name[at++] = '-';
  at = PutNumber(name, at, secondOfDay / 60 % 60, 2);
  name[at++] = '-';
  at = PutNumber(name, at, secondOfDay % 60, 2);
  PutText(name, at, sizeof name, "_UTC.txt");
}

bool IsOwnCrashReport(const std::string& path) {
  if (!reportFolderSet.load()) return false;
  const std::string folder = std::string(reportFolder) + "/";
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  // travox_crash_YYYY-MM-DD_hh-mm-ss_UTC.txt, digits where the pattern has
  // 9; the n-th report of a second (2 to 9) carries "_<n>" before ".txt".
  static constexpr char kPattern[] = "travox_crash_9999-99-99_99-99-99_UTC.txt";
  constexpr size_t kNumberAt = sizeof kPattern - 1 - 4;
  std::string name = path.substr(folder.size());
  if (name.size() == sizeof kPattern + 1 && name[kNumberAt] == '_' && name[kNumberAt + 1] >= '2' &&
      name[kNumberAt + 1] <= '9') {
    name.erase(kNumberAt, 2);
  }
  if (name.size() != sizeof kPattern - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kPattern[i] == '9' ? !digit : name[i] != kPattern[i]) return false;
  }
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

const char* ProgramFileName() {
  // Resolved once (InstallCrashReporter does it at start-up, so that the
  // fault handler only reads it).
  struct ProgramPath {
    char text[260];
    ProgramPath() {
      const ssize_t n = ::readlink("/proc/self/exe", text, sizeof text - 1);
      // A path that does not fit is no path: the dash says so.
      if (n > 0 && static_cast<size_t>(n) < sizeof text - 1) {
        text[n] = '\0';
      } else {
        std::strcpy(text, "-");
      }
    }
  };
  static const ProgramPath path;
  return path.text;
}

uint64_t OffsetInfo() { return reinterpret_cast<uint64_t>(&ReportException); }

size_t FormatExceptionReport(char (&text)[kReportSize], const char* label, uint32_t code, const ExceptionInfo& info,
                             const char* moduleName, uint64_t offsetInfo) {
  const auto address = static_cast<unsigned long long>(info.address);
  const auto offset = static_cast<unsigned long long>(offsetInfo);
  int n;
  if (info.senderPid != 0) {
    // No fault happened: the signal came from another process (kill).
    n = std::snprintf(text, sizeof text, "%s\n(Signal %s sent by process %d)\nOffset-info: 0x%llx, version %s.\n", label,
                      platform::SignalName(info.signal), info.senderPid, offset, kVersionText);
    text[kReportSize - 1] = '\0';
    return n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kReportSize - 1);
  }
  switch (code) {
    case kExceptionAccessViolation:
      n = std::snprintf(text, sizeof text,
                        "%s\n(Exception 0x%x at address 0x%llx of %s, read/write=%lld, r/w location=0x%llx)\n"
                        "Offset-info: 0x%llx, version %s.\n",
                        label, code, address, moduleName, static_cast<long long>(info.accessKind),
                        static_cast<unsigned long long>(info.accessAddress), offset, kVersionText);
      break;
    case kExceptionDelayLoadModule:
    case kExceptionDelayLoadProcedure:
      n = std::snprintf(text, sizeof text, "%s:\n%s\nAddress 0x%llx of %s).\nOffset-info: 0x%llx, version %s.\n", label,
                        code == kExceptionDelayLoadModule
                            ? "Required DLL file not found. Some functions will not work properly."
                            : "DLL version mismatch (an unexpected DLL version was found).",
                        address, moduleName, offset, kVersionText);
      break;
    default:
      n = std::snprintf(text, sizeof text, "%s\n(Exception 0x%x at address 0x%llx of %s)\nOffset-info: 0x%llx, version %s.\n",
                        label, code, address, moduleName, offset, kVersionText);
      break;
  }
  text[kReportSize - 1] = '\0';
  return n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kReportSize - 1);
}

int ReportException(const char* label, uint32_t code, const ExceptionInfo& info) {
  const char* module = info.moduleName != nullptr && info.moduleName[0] != '\0' ? info.moduleName : ProgramFileName();
  char text[kReportSize];
  const size_t n = FormatExceptionReport(text, label != nullptr ? label : "", code, info, module, OffsetInfo());
  // The report and its closing line break in one write, so that reports of
  // several threads never mix.
  char out[kReportSize + 1];
  std::memcpy(out, text, n);
  out[n] = '\n';
  WriteAll(out, n + 1);
  return 1;
}

uint32_t ExceptionCodeFor(const platform::CrashInfo& crash) {
  switch (crash.signal) {
    case 0:
      return kExceptionCpp;
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGBUS:
      return kExceptionInPageError;
    case SIGILL:
      return kExceptionIllegalInstruction;
    case SIGABRT:
      return kExceptionAbort;
    case SIGFPE:
      if (crash.signalCode == FPE_INTDIV) return kExceptionIntDivideByZero;
      if (crash.signalCode == FPE_INTOVF) return kExceptionIntOverflow;
      return kExceptionFloatInvalid;
    default:
      return kExceptionAccessViolation;
  }
}

void WriteCrashReport(const platform::CrashInfo& crash) {
  const char* label = crash.activity != nullptr ? crash.activity : "";
  ExceptionInfo info;
  const uint32_t code = ExceptionCodeFor(crash);
  if (crash.signal != 0) {
    info.address = crash.faultAddress;
    info.accessKind = crash.accessKind < 0 ? 0 : crash.accessKind;
    info.accessAddress = crash.accessAddress;
    info.moduleName = crash.moduleName;
    info.signal = crash.signal;
    info.senderPid = crash.senderPid;
    ReportException(label, code, info);
    // The fault's signal by name (a signal another process sent names it
    // in the report itself).
    char signalText[96];
    const char* signalLine = nullptr;
    if (crash.senderPid == 0) {
      std::snprintf(signalText, sizeof signalText, "Signal: %s (%s).", platform::SignalName(crash.signal),
                    platform::SignalMeaning(crash.signal));
      signalLine = signalText;
      platform::WriteReportLine(signalLine);
    }
    const char* note = crash.testFault ? platform::kTestFaultLine : nullptr;
    if (note != nullptr) platform::WriteReportLine(note);
    if (crash.outcome != nullptr) platform::WriteReportLine(crash.outcome);
    char text[kReportSize];
    const bool named = crash.moduleName != nullptr && crash.moduleName[0] != '\0';
    const size_t length =
        FormatExceptionReport(text, label, code, info, named ? crash.moduleName : ProgramFileName(), OffsetInfo());
    WriteReportFile(text, length, {signalLine, note, crash.outcome}, crash.reportFile, crash.reportFileSize);
    // The process ends or starts again after this: the report and every
    // line logged before it reach the log file first (fixed buffers and a
    // bounded wait only). The logger's state is what a damaged heap breaks
    // first: a fault here is handled as the report's own (CrashGuard.h).
    if (crash.testFaultInReport) platform::MakeTestFaultInReport();
    if (Penwick::Logger* logger = Penwick::DefaultLogger()) {
      logger->Log(Penwick::kLogCritical, "{}", static_cast<const char*>(text));
      if (signalLine != nullptr) logger->Log(Penwick::kLogCritical, "{}", signalLine);
      if (note != nullptr) logger->Log(Penwick::kLogCritical, "{}", note);
      if (crash.reportFile != nullptr && crash.reportFile[0] != '\0') {
        logger->Log(Penwick::kLogCritical, "The report is also in {}", static_cast<const char*>(crash.reportFile));
      }
      if (crash.outcome != nullptr) logger->Log(Penwick::kLogCritical, "{}", crash.outcome);
      logger->FlushForCrash(kCrashFlushWaitMs);
    }
    return;
  }
  // A C++ exception: the report goes to the user-message slot as well, and
  // its text to the log, where the operator sees what went wrong.
  char text[kReportSize];
  FormatExceptionReport(text, label, code, info, ProgramFileName(), OffsetInfo());
  platform::SetUserMessage(text, platform::kUserMessageFailure);
  ReportException(label, code, info);
  Penwick::Log(Penwick::kLogError, "{}: {}", label, crash.exceptionText != nullptr ? crash.exceptionText : "");
}

bool InstallCrashReporter() {
  ProgramFileName();
  platform::SetCrashReporter(&WriteCrashReport);
  return platform::InstallFaultHandler();
}
