/*
 * Posting threads append to one mutex-guarded queue and signal; RunOne takes the oldest message,
 * and Run and RunPending loop over it, blocking and polling respectively.
 */
#include "platform/CommandQueue.h"

#include <chrono>

namespace platform {

void CommandQueue::Post(Command command) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(Message{std::move(command), false});
  }
  cv_.notify_one();
}

void CommandQueue::PostQuit() {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(Message{nullptr, true});
  }
  cv_.notify_one();
}

CommandQueue::Step CommandQueue::RunOne(int64_t timeoutMs) {
  Message message;
  {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !messages_.empty(); };
    if (timeoutMs < 0) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return Step::TimedOut;
    }
    message = std::move(messages_.front());
    messages_.pop_front();
  }
  if (message.quit) return Step::Quit;
  if (!message.command) return Step::Dropped;
  message.command();
  return Step::Ran;
}

void CommandQueue::Run(const std::atomic<bool>& stopRequested) {
  // Setting the flag does not end a wait in progress: the setter must store it first, then post a
  // wake.
  while (!stopRequested.load(std::memory_order_acquire)) {
    if (RunOne(-1) == Step::Quit) return;
  }
}

int CommandQueue::RunPending() {
  int ran = 0;
  for (;;) {
    // Commands posted by a running command run in this call too. A queue of command, wake, command
    // returns 2.
    const Step step = RunOne(0);
    if (step == Step::TimedOut || step == Step::Quit) return ran;
    if (step == Step::Ran) ++ran;
  }
}

}  // namespace platform
