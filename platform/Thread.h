#pragma once
// Thread priorities and processor affinity.
//
// Priorities lowest, below normal, normal, above normal and highest (-2..2)
// map to nice values 10, 5, 0, -5 and -10 of the calling thread. A thread
// applies its affinity mask first (when the mask is not 0), then its priority.
#include <cstdint>

namespace platform {

enum ThreadPriority : int {
  kPriorityLowest = -2,
  kPriorityBelowNormal = -1,
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHighest = 2,
};

// Nice value for a priority; values outside -2..2 are clamped.
int NiceForPriority(int priority);

// Applies the priority to the calling thread. A refused change prints
// "Setting thread priority to %d failed\n" to standard error and returns
// false; the thread runs on.
bool SetCurrentThreadPriority(int priority);

// The priority (-2..2) whose nice value is nearest to the calling thread's.
int CurrentThreadPriority();

// Applies the priority to another thread of this process, by its kernel
// thread id; a refused change prints the same message as above.
bool SetThreadPriority(int threadId, int priority);

// Binds the calling thread to the processors of the mask (bit n = processor
// n). A mask of 0 leaves the thread as it is.
bool SetCurrentThreadAffinity(uint64_t mask);

// The thread-start rule: affinity first (when not 0), then the priority.
void ApplyThreadSettings(uint64_t affinityMask, int priority);

// Kernel thread id of the calling thread.
int CurrentThreadId();

// Names the calling thread after what it does, as top -H and ps -L show it:
// the text's first 15 characters (the kernel keeps no more). The process's
// main thread keeps its name, which is the process's own (the name watchdogs
// look for).
void SetCurrentThreadName(const char* name);
inline constexpr int kThreadNameLength = 15;

}  // namespace platform
