#include "core/CrashReport.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Logger.h"
#include "platform/CrashGuard.h"
#include "platform/System.h"

namespace {

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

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
    ReportException(label, code, info);
    // The process ends after this: the report and every line logged before
    // it reach the log file first (fixed buffers and a bounded wait only).
    if (Penwick::Logger* logger = Penwick::DefaultLogger()) {
      char text[kReportSize];
      const bool named = crash.moduleName != nullptr && crash.moduleName[0] != '\0';
      FormatExceptionReport(text, label, code, info, named ? crash.moduleName : ProgramFileName(), OffsetInfo());
      logger->Log(Penwick::kLogCritical, "{}", static_cast<const char*>(text));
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
