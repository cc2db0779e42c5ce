#include "platform/System.h"

#include <cpuid.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

std::atomic<bool> UseAvx2Path{false};
std::atomic<bool> UseSse2Path{false};

CpuidWords ReadCpuid() {
  CpuidWords w;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return w;
  w.maxLeaf = a;
  if (w.maxLeaf >= 1) {
    __cpuid(1, a, b, c, d);
    w.leaf1Ecx = c;
    w.leaf1Edx = d;
  }
  if (w.maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    w.leaf7Ebx = b;
  }
  if ((w.leaf1Ecx & (1u << 27)) != 0) {  // OSXSAVE: xgetbv is allowed
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    w.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  return w;
}

bool HasAvxOsSupport(const CpuidWords& w) {
  const uint32_t osxsaveAndAvx = (1u << 27) | (1u << 28);
  if ((w.leaf1Ecx & osxsaveAndAvx) != osxsaveAndAvx) return false;
  return (w.xcr0 & 0x6) == 0x6;  // SSE and AVX register state enabled
}

bool HasAvxOsSupport() { return HasAvxOsSupport(ReadCpuid()); }

SystemFlags DecideSystemFlags(const CpuidWords& w) {
  SystemFlags f;
  f.sse2 = w.maxLeaf >= 1 && (w.leaf1Edx & (1u << 26)) != 0;
  const bool avx2 = w.maxLeaf >= 7 && (w.leaf7Ebx & (1u << 5)) != 0;
  f.avx2 = avx2 && HasAvxOsSupport(w);
  return f;
}

void DetectSystem() {
  const SystemFlags f = DecideSystemFlags(ReadCpuid());
  UseAvx2Path.store(f.avx2, std::memory_order_relaxed);
  UseSse2Path.store(f.sse2, std::memory_order_relaxed);
}

bool UseAvxBuild() {
  static const bool avx = DecideSystemFlags(ReadCpuid()).avx2;
  return avx;
}

namespace {
char errorTextBuffers[2][256];
}

const char* SystemErrorText(int errorCode, ErrorTextUser user) {
  char* buf = errorTextBuffers[static_cast<int>(user) & 1];
  // strerror_r (GNU form) may return a static string instead of filling buf.
  const char* text = strerror_r(errorCode, buf, 255);
  if (text != buf) {
    std::strncpy(buf, text, 255);
  }
  buf[255] = '\0';
  for (std::size_t n = std::strlen(buf); n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'); --n) {
    buf[n - 1] = '\0';
  }
  return buf;
}

namespace {
// Writers run on many threads; a lock keeps each text whole.
std::mutex userMessageMutex;
char userMessageText[kUserMessageSize];
int userMessageState = kUserMessageNone;
int userMessageCount = 0;

void CopyUserText(const char* text) {
  std::memset(userMessageText, 0, sizeof userMessageText);
  if (text != nullptr) std::strncpy(userMessageText, text, kUserMessageSize - 1);
  userMessageText[kUserMessageSize - 1] = '\0';
}
}  // namespace

void ShowUserMessage(const char* text) {
  std::lock_guard lock(userMessageMutex);
  CopyUserText(text);
  userMessageState = kUserMessagePosted;
  ++userMessageCount;
}

void SetUserMessage(const char* text, int state) {
  // Also called from the sound-card callback: never wait there. When another
  // writer holds the slot, its text wins, as a later writer's would.
  std::unique_lock lock(userMessageMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  CopyUserText(text);
  userMessageState = state;
}

void ClearUserMessage() {
  std::lock_guard lock(userMessageMutex);
  CopyUserText("");
  userMessageState = kUserMessageNone;
}

UserMessageSnapshot ReadUserMessage() {
  std::lock_guard lock(userMessageMutex);
  UserMessageSnapshot s;
  std::memcpy(s.text, userMessageText, sizeof s.text);
  s.state = userMessageState;
  s.count = userMessageCount;
  return s;
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace platform
