/*
 * Turns four termination signals into callback calls on an ordinary thread. The handler only
 * writes the signal number into a pipe; Watch blocks on the read end and maps signal bytes to
 * events. The handler finds the write end through a file-wide atomic, which also limits the
 * process to one active watcher. A zero byte in the same pipe tells the thread to end.
 */
#include "platform/ConsoleControl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "platform/CrashGuard.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr unsigned char kStopByte = 0;

// The one write end the handler uses; -1 while no watcher runs.
std::atomic<int> handlerWriteFd{-1};
// Entry i is what kSignals[i] had before, valid only once Start has replaced that signal's action.
struct sigaction previousActions[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int signalNumber) {
  // The signal may land between a failed call and its caller's look at errno, so write must not
  // leave its own value there.
  const int savedErrno = errno;
  const int fd = handlerWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the signal: the watcher already has work queued.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void RestoreHandlers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ::sigaction(kSignals[i], &previousActions[i], nullptr);
}

}  // namespace

std::optional<ConsoleEvent> ConsoleEventForSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return ConsoleEvent::Interrupt;
    case SIGQUIT: return ConsoleEvent::Break;
    case SIGHUP: return ConsoleEvent::Close;
    case SIGTERM: return ConsoleEvent::Shutdown;
    default: return std::nullopt;
  }
}

const char* ConsoleEventName(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::Interrupt: return "interrupt (SIGINT)";
    case ConsoleEvent::Break: return "break (SIGQUIT)";
    case ConsoleEvent::Close: return "console closed (SIGHUP)";
    case ConsoleEvent::Shutdown: return "shutdown (SIGTERM)";
  }
  return "unknown";
}

bool ConsoleControlWatcher::Start(Callback callback) {
  if (thread_.joinable()) {
    errno = EBUSY;
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The handler must never block; the watcher's read may.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  int expected = -1;
  // Only one watcher can swap -1 for its descriptor. The joinable test above covers this object;
  // this one covers other instances.
  if (!handlerWriteFd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    errno = EBUSY;
    return false;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  callback_ = std::move(callback);

  const auto undo = [this](int savedErrno) {
    handlerWriteFd.store(-1);
    ::close(readFd_);
    ::close(writeFd_);
    readFd_ = writeFd_ = -1;
    errno = savedErrno;
    return false;
  };
  // The thread starts after callback_ is set, because Watch reads it without a lock, and before
  // any handler can queue a byte.
  try {
    thread_ = std::thread(&ConsoleControlWatcher::Watch, this, readFd_);
  } catch (const std::system_error& e) {
    return undo(e.code().value());
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], &action, &previousActions[i]) != 0) {
      const int savedErrno = errno;
      // Only the first i signals were changed: when SIGHUP (i = 2) fails, SIGINT and SIGQUIT are
      // put back.
      RestoreHandlers(i);
      const unsigned char stop = kStopByte;
      [[maybe_unused]] const ssize_t n = ::write(writeFd_, &stop, 1);
      thread_.join();
      return undo(savedErrno);
    }
  }
  return true;
}

void ConsoleControlWatcher::Stop() {
  if (!thread_.joinable()) return;
  RestoreHandlers(std::size(kSignals));
  handlerWriteFd.store(-1);
  const unsigned char stop = kStopByte;
  while (::write(writeFd_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(readFd_);
  ::close(writeFd_);
  readFd_ = writeFd_ = -1;
  callback_ = nullptr;
}

void ConsoleControlWatcher::Watch(int readFd) {
  ThreadActivity activity("Console control");
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(readFd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // Bytes arrive in order, so signals queued ahead of the stop byte still reach the callback.
    // End of file or a read error ends the thread too.
    if (n != 1 || byte == kStopByte) return;
    if (const auto event = ConsoleEventForSignal(byte); event && callback_) callback_(*event);
  }
}

}  // namespace platform
