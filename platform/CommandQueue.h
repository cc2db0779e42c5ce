#pragma once
// The main thread's message loop: other threads post commands, the main
// thread runs them in order. An empty command only wakes the loop (it is
// taken and dropped), so the loop looks at its stop flag again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class CommandQueue {
 public:
  using Command = std::function<void()>;

  enum class Step { Ran, Dropped, Quit, TimedOut };

  // Any thread.
  void Post(Command command);
  void PostWake() { Post(nullptr); }
  // Ends Run() once the commands posted before it have run.
  void PostQuit();

  // Main thread: takes one message, waiting at most timeoutMs (< 0: no limit)
  // and runs it. A command runs without the queue's lock held, so it may post.
  Step RunOne(int64_t timeoutMs);
  // Main thread: runs commands until the stop flag is seen (it is checked
  // before every wait) or a quit message arrives.
  void Run(const std::atomic<bool>& stopRequested);
  // Runs the commands queued now without waiting; returns how many ran. A
  // quit message met on the way is taken and ends it.
  int RunPending();

 private:
  struct Message {
    Command command;
    bool quit = false;
  };

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> messages_;
};

}  // namespace platform
