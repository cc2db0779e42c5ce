#pragma once
// The built program's standard output, read all the time by a thread of its
// own (a full pipe would hold the program's logger up).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace apptest {

class ProgramOutput {
 public:
  // Takes the reading end of the program's output pipe and closes it.
  explicit ProgramOutput(int fd) : fd_(fd), reader_([this] { Read(); }) {}
  ~ProgramOutput() {
    reader_.join();
    ::close(fd_);
  }
  ProgramOutput(const ProgramOutput&) = delete;
  ProgramOutput& operator=(const ProgramOutput&) = delete;

  // True once the text has appeared (at or after the offset `from` of the
  // output); waits at most the seconds, and no longer than the output goes
  // on (nothing comes after its end: a program that died or never started
  // fails the wait at once).
  bool WaitFor(const std::string& text, int seconds, size_t from = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(seconds),
                      [&] { return ended_ || all_.find(text, from) != std::string::npos; });
    return all_.find(text, from) != std::string::npos;
  }
  // True once the text has appeared `count` times; waits at most the seconds.
  bool WaitForCount(const std::string& text, int count, int seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return ended_ || Count(text) >= count; });
    return Count(text) >= count;
  }
  // Waits for the end of the output (the program has ended); true when it came.
  bool WaitForEnd(int seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return ended_; });
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  int Count(const std::string& text) const {
    int n = 0;
    for (size_t at = all_.find(text); at != std::string::npos; at = all_.find(text, at + text.size())) ++n;
    return n;
  }
  void Read() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      std::lock_guard lock(mutex_);
      all_.append(buffer, static_cast<size_t>(n));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string all_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace apptest
