#include "platform/HeldLocks.h"

namespace platform {

namespace {

// The innermost registration of the thread.
thread_local HeldLock* t_innermost = nullptr;

// The letting go stops at the registration of this thread that took it:
// while the work runs there is none, so that work which asks again holds
// nothing to let go of.
struct Unregistered {
  HeldLock* saved;
  Unregistered() : saved(t_innermost) { t_innermost = nullptr; }
  ~Unregistered() { t_innermost = saved; }
};

}  // namespace

HeldLock::HeldLock(std::function<void()> giveBack, std::function<void()> retake, LetGo letGo)
    : giveBack_(std::move(giveBack)), retake_(std::move(retake)), letGo_(letGo), outer_(t_innermost) {
  t_innermost = this;
}

HeldLock::~HeldLock() { t_innermost = outer_; }

bool HeldLock::WorkMayLetGo() { return t_innermost != nullptr && t_innermost->letGo_ == kWorkMayLetGo; }

void HeldLock::Without(const std::function<void()>& work) {
  HeldLock* innermost = t_innermost;
  if (!WorkMayLetGo()) {
    work();
    return;
  }
  const Unregistered none;
  LetGoFrom(innermost, work);
}

void HeldLock::LetGoFrom(HeldLock* lock, const std::function<void()>& work) {
  if (lock == nullptr) {
    work();
    return;
  }
  lock->giveBack_();
  LetGoFrom(lock->outer_, work);
  lock->retake_();
}

}  // namespace platform
