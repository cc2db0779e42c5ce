#pragma once
// Processor flags, system error texts and the process-wide user-message slot.
#include <atomic>
#include <cstdint>

namespace platform {

// Set once by DetectSystem during start-up, only read afterwards. Routines
// that run before then take their plain builds.
extern std::atomic<bool> UseAvx2Path;
extern std::atomic<bool> UseSse2Path;

// Raw processor answers, so the decision can be tested for processors this
// machine is not.
struct CpuidWords {
  uint32_t maxLeaf = 0;
  uint32_t leaf1Ecx = 0;
  uint32_t leaf1Edx = 0;
  uint32_t leaf7Ebx = 0;
  uint64_t xcr0 = 0;  // only meaningful when OSXSAVE is set
};

CpuidWords ReadCpuid();
bool HasAvxOsSupport(const CpuidWords& w);
bool HasAvxOsSupport();

struct SystemFlags {
  bool avx2 = false;
  bool sse2 = false;
};
SystemFlags DecideSystemFlags(const CpuidWords& w);

// Examines the processor once and sets UseAvx2Path and UseSse2Path.
void DetectSystem();

// Which build of the large signal-processing routines runs: the AVX build
// when the processor and the system support AVX2, else the generic build.
// Decided once, on first use, from the processor's features.
bool UseAvxBuild();

// Texts for system error codes, one buffer per calling subsystem so that
// threads of different subsystems do not overwrite each other's texts.
enum class ErrorTextUser { UdpSources = 0, NmeaReader = 1 };
const char* SystemErrorText(int errorCode, ErrorTextUser user);

// The process-wide user-message slot.
inline constexpr int kUserMessageSize = 1024;
enum UserMessageStates { kUserMessageNone = 0, kUserMessageNanWarning = 1, kUserMessagePosted = 2, kUserMessageFailure = 3 };
void ShowUserMessage(const char* text);
void SetUserMessage(const char* text, int state);  // the other writers: count unchanged
void ClearUserMessage();
// Copies the slot (tests and diagnostics).
struct UserMessageSnapshot {
  char text[kUserMessageSize];
  int state;
  int count;
};
UserMessageSnapshot ReadUserMessage();

// A write to a pipe nobody reads any more (the standard output's viewer was
// closed) is then an error result of that write, not the end of the process.
void IgnoreBrokenPipes();

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no pipe, socket or file the program opens later takes one
// of those numbers (and receives what is meant for standard output or
// error). The first thing the program does.
void OpenMissingStandardDescriptors();

}  // namespace platform
