#pragma once
// Test support: a sink that keeps every line it is given, so that tests of
// any folder can check what a component logged.
//
//     Penwick::Logger logger;
//     auto capture = std::make_shared<Penwick::LogCapture>();
//     Penwick::StartCapture(logger, capture);
//     ... code under test logs through `logger` ...
//     logger.Stop();                       // everything queued has arrived
//     EXPECT_TRUE(capture->Contains("Stream changed bitrate"));
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace Penwick {

class LogCapture final : public LogSink {
 public:
  explicit LogCapture(int32_t minLevel = kLogDebug) { setMinLevel(minLevel); }

  void Write(const char* line, int32_t length) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line, static_cast<size_t>(length));
  }
  void WriteMessage(const LogMessage&) override {}
  bool WantsText() override { return true; }
  void Flush() override {}

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // True when some line holds the text.
  bool Contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// How long a test's Stop() waits for the worker to write out its queue. A
// loaded machine can hold the worker up far past the program's own bound,
// and a capture read before its last line arrived fails a test for nothing;
// only a worker that hangs ever takes this long.
inline constexpr int kCaptureStopWaitMs = 120'000;

// Adds the capture to the logger, gives its Stop() the test's patience and
// starts it.
inline void StartCapture(Logger& logger, const std::shared_ptr<LogCapture>& capture) {
  logger.SetStopTimeoutMs(kCaptureStopWaitMs);
  logger.AddSink(capture);
  logger.Enable();
}

}  // namespace Penwick
