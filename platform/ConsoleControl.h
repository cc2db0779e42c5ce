#pragma once
// Console control: Ctrl-C (SIGINT), Ctrl-Break (SIGQUIT), console closed
// (SIGHUP) and system shutdown (SIGTERM).
//
// The signal handler only writes the signal number into a pipe; a watcher
// thread reads it and calls the callback, which is where logging and the stop
// sequence happen. One watcher per process.
#include <functional>
#include <optional>
#include <thread>

namespace platform {

enum class ConsoleEvent { Interrupt, Break, Close, Shutdown };

std::optional<ConsoleEvent> ConsoleEventForSignal(int signalNumber);
const char* ConsoleEventName(ConsoleEvent event);

class ConsoleControlWatcher {
 public:
  using Callback = std::function<void(ConsoleEvent)>;

  ConsoleControlWatcher() = default;
  ~ConsoleControlWatcher() { Stop(); }
  ConsoleControlWatcher(const ConsoleControlWatcher&) = delete;
  ConsoleControlWatcher& operator=(const ConsoleControlWatcher&) = delete;

  // Installs the handlers and starts the watcher thread. False (errno set)
  // when another watcher is active or the pipe, the handlers or the thread
  // cannot be set up; nothing stays installed then.
  bool Start(Callback callback);
  // Puts the previous handlers back and ends the watcher thread; a callback
  // that is running finishes first. Never call it from the callback.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Watch(int readFd);

  Callback callback_;
  std::thread thread_;
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace platform
