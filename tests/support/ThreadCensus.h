#pragma once
// Test support: what each thread of this process would report of itself in a
// fault, asked of the thread itself. Every other thread gets a signal whose
// handler runs on the thread's alternate stack when it has one, and records
// whether it does and the thread's activity (platform::CurrentActivity).
// Threads that block the signal (a sanitizer's own) are left out. A thread
// found without either is asked again a little later, up to a second: it may
// have been caught starting, before its own code set them up.
//
//     for (const auto& t : testsupport::TakeThreadCensus()) EXPECT_TRUE(t.altStack) << t.name;
//
// Under ThreadSanitizer a signal may be handed to its handler later, off the
// alternate stack: the census means nothing there.
#include <string>
#include <vector>

namespace testsupport {

struct ThreadSeen {
  int tid = 0;
  std::string name;      // the kernel's name of the thread (comm)
  bool answered = false;
  bool altStack = false;  // the handler ran on the thread's alternate stack
  std::string activity;
};

// The threads present now, but the calling one; waits at most timeoutMs for
// their answers.
std::vector<ThreadSeen> TakeThreadCensus(int timeoutMs = 10000);

}  // namespace testsupport
