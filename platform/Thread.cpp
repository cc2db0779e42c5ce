/*
 * Turns priorities into per-thread nice values and back, and sets a thread's name and processor
 * affinity through Linux calls. Setter and reader share one scale, five nice steps per priority.
 * No state is kept here; the kernel holds it all.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {

int NiceForPriority(int priority) { return -5 * std::clamp(priority, -2, 2); }

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void SetCurrentThreadName(const char* name) {
  if (name == nullptr || name[0] == '\0' || CurrentThreadId() == ::getpid()) return;
  // The extra zeroed byte keeps a full 15-character name terminated.
  char cut[kThreadNameLength + 1] = {};
  int n = 0;
  while (n < kThreadNameLength && name[n] != '\0') {
    cut[n] = name[n];
    ++n;
  }
  while (n > 0 && cut[n - 1] == ' ') cut[--n] = '\0';
  ::prctl(PR_SET_NAME, cut);
}

bool SetCurrentThreadPriority(int priority) {
  // On Linux, setpriority on a thread id changes only that thread.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), NiceForPriority(priority)) != 0) {
    std::fprintf(stderr, "Setting thread priority to %d failed\n", priority);
    return false;
  }
  return true;
}

int CurrentThreadPriority() {
  // getpriority may return -1 as a real nice value, so only errno, cleared first, tells failure
  // apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  if (nice == -1 && errno != 0) return kPriorityNormal;
  // nice 10, 5, 0, -5, -10 are priorities -2..2; others go to the nearest.
  const int rounded = nice >= 0 ? (nice + 2) / 5 : -((-nice + 2) / 5);
  // Nice 7 gives (7 + 2) / 5 = 1, priority -1; nice 8 gives 2, priority -2; nice 19 gives 4,
  // clamped to -2.
  return std::clamp(-rounded, -2, 2);
}

bool SetThreadPriority(int threadId, int priority) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), NiceForPriority(priority)) != 0) {
    std::fprintf(stderr, "Setting thread priority to %d failed\n", priority);
    return false;
  }
  return true;
}

bool SetCurrentThreadAffinity(uint64_t mask) {
  if (mask == 0) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1u) CPU_SET(cpu, &set);
  }
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

void ApplyThreadSettings(uint64_t affinityMask, int priority) {
  // Both results are dropped: a refused affinity passes silently, and the priority is still
  // applied.
  SetCurrentThreadAffinity(affinityMask);
  SetCurrentThreadPriority(priority);
}

}  // namespace platform
