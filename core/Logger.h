#pragma once
// The asynchronous logger.
//
// How to log
// ----------
// Every component logs through the logger of its instance configuration:
//
//     #include "core/Logger.h"
//     owner->logger.Log(Penwick::kLogInfo, "Stream changed bitrate from {} to {}", oldRate, newRate);
//
// Code that has no instance configuration at hand (free functions, small
// helpers) uses the process-wide logger of the running instance:
//
//     Penwick::Log(Penwick::kLogWarning, "Cannot open {}: {}", path, reason);
//
// which does nothing while no instance is running (tests without one).
//
// Levels: 0 debug, 1 trace, 2 info, 3 warning, 4 error, 5 critical. Other
// values are refused. (Some older call sites pass a constant 1 before the
// level; it never had an effect and is not part of this call.) The format uses fmt's brace placeholders and is checked
// at compile time, so it must be a literal: a text that is already formatted
// (by snprintf, from a system call, from the network) is passed as an
// argument, Log(level, "{}", text), never as the format.
//
// A call formats on the caller's thread into a fixed 512-byte record (the
// text is cut to 510 characters and ends in a newline), stamps it and pushes
// it into a bounded lock-free queue of 256 records. It never waits, never
// allocates and never fails towards the caller: while the logger is disabled
// (before the sinks are set up, after Stop) the call returns at once, and a
// full queue drops the message. One worker thread hands the records to the
// sinks: the console shows info and above, the daily log file trace and above
// (see core/LogSinks.h).
//
// No kind of line floods the log, whatever arrives from the network: of each
// log call (each format, or each shape of a text passed as "{}") other than
// trace lines only the first few lines of a flood go out in full; the rest are
// counted, and the worker writes one summary line per minute with their number
// and the last of them, and a last one when the flood is over
// (core/LineLimiter.h). A loop that logs many lines of one call at once
// therefore shows its first few and a count. Only lines of events the code
// keeps rare itself go out every time (LogEvery). Trace lines are not counted:
// they are never written as they come, and the trace history that a warning
// replays holds the last 512 trace lines whole, at most one replay a second
// (core/LogSinks.h).
//
// Tests that want to see what was logged add a sink (core/LogCapture.h) to a
// logger of their own, Enable() it, log, and Stop() it: everything queued
// before Stop() has reached the sinks when Stop() returns.
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace Penwick {

enum LogLevel : int32_t {
  kLogDebug = 0,
  kLogTrace = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
  kLogCritical = 5,
  // Control values used by the logger itself, never by callers.
  kLogStopRequest = 6,
  kLogTraceStart = 7,
  kLogTraceEnd = 8,
  kLogFlushRequest = 9,
};

// The printed name of a level ("   debug" ... "critical", and the three
// control names); an empty text for a value outside 0..8.
const char* LevelName(int32_t level);

class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

inline constexpr int kLogTextSize = 513;      // text field of a record
inline constexpr int kLogFormatLimit = 512;   // characters formatted at most
inline constexpr int kLogTextLimit = 510;     // characters kept before the newline

// The record that travels from a caller to the worker, copied by value.
struct LogMessage {
  int32_t level;
  uint8_t flag;
  bool replaysTrace = true;  // a warning or worse has the trace history replayed after it
  char text[kLogTextSize];
  int64_t time;  // 100 ns ticks since 1970-01-01 UTC

  // Level 0, flag 1, empty text, time 0 (callers stamp it).
  LogMessage() : level(0), flag(1), time(0) { text[0] = '\0'; }
  LogMessage(int32_t lvl, int64_t ticks) : level(lvl), flag(1), time(ticks) { text[0] = '\0'; }

  // Ends a text whose full formatted length was n: a newline at min(n, 510)
  // and the NUL after it.
  void FinishText(size_t n);
  // Copies a text (bounded to 512 characters, always NUL-terminated).
  void SetText(const char* s);
};
static_assert(sizeof(LogMessage) == 528);

// Receiver of log messages. The dispatcher hands a message to a sink only when
// the message's level is at least the sink's minimum level.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // One finished line, newline included, NUL-terminated; length in bytes.
  virtual void Write(const char* line, int32_t length) = 0;
  // The record itself (sinks whose WantsText() is false).
  virtual void WriteMessage(const LogMessage& message) = 0;
  virtual bool WantsText() = 0;
  virtual void Flush() = 0;

  int32_t minLevel() const { return minLevel_; }
  void setMinLevel(int32_t level) { minLevel_ = level; }

 private:
  int32_t minLevel_ = 0;
};

// Fan-out to a list of sinks, building each message's line at most once.
class LogSinker {
 public:
  explicit LogSinker(const platform::Clock& clock) : clock_(&clock) {}
  virtual ~LogSinker() = default;
  LogSinker(const LogSinker&) = delete;
  LogSinker& operator=(const LogSinker&) = delete;

  // Only while no message flows (before the logger is enabled).
  void AddSink(std::shared_ptr<LogSink> sink) { sinks_.push_back(std::move(sink)); }

  void Dispatch(const LogMessage& message);
  // Hands what the sinks hold on to the disk (worker thread).
  void FlushSinks();
  // "{:d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d} {}: {}" in local time,
  // ending in a newline; at most 511 bytes. Returns the sinker's own buffer.
  const char* FormatLine(const LogMessage& message, int32_t& length);

  const platform::Clock& clock() const { return *clock_; }

 private:
  const platform::Clock* clock_;
  std::vector<std::shared_ptr<LogSink>> sinks_;
  char line_[kLogFormatLimit + 1];
};

// The limit per kind of line (core/LineLimiter.h).
struct LineLimits {
  uint32_t linesInFull;  // lines of a flood written in full (at most 65535)
  int64_t summaryTicks;  // one summary of the lines left out per interval
  int64_t quietTicks;    // no line of the kind for this long: the flood is over
};
// 10 lines in full, a summary a minute, over after 10 s without a line.
LineLimits DefaultLineLimits();

class Logger : private NonCopyable {
 public:
  static constexpr int kQueueCapacity = 256;

  // Starts the worker at once; the logger stays disabled until Enable().
  explicit Logger(const platform::Clock& clock = platform::DefaultClock());
  ~Logger();

  template <typename... Args>
  void Log(int32_t level, fmt::format_string<Args...> format, Args&&... args) {
    Format(true, true, level, format, std::forward<Args>(args)...);
  }

  // A warning or worse whose cause the trace history cannot show (a sound
  // card lost with its server, while the history holds the decoder's work):
  // no replay follows it; the lines held wait for the next warning.
  template <typename... Args>
  void LogWithoutReplay(int32_t level, fmt::format_string<Args...> format, Args&&... args) {
    Format(true, false, level, format, std::forward<Args>(args)...);
  }

  // A line of an event whose rate the code itself bounds, not the network
  // (a switch of the listening port: a few per receive-window hold-off at
  // most), and which a reader of the log needs one by one with its time:
  // every one goes out in full, none is counted into a summary.
  template <typename... Args>
  void LogEvery(int32_t level, fmt::format_string<Args...> format, Args&&... args) {
    Format(false, true, level, format, std::forward<Args>(args)...);
  }

  // A line formatted elsewhere for a call made earlier (a sound card's, by
  // the thread that drains its events: core/CardEvents.h): stamped as that
  // call was, of its kind (its format) and as limited as any line.
  void Relay(std::string_view format, const LogMessage& message) {
    if (!enabled_.load(std::memory_order_acquire)) return;
    if (message.level < kLogDebug || message.level > kLogCritical) return;
    Push(format, message, true);
  }

  // Level 3 with one text argument ("Failed to join thread: {}").
  void LogWarning(fmt::format_string<const char*> format, const char* arg) {
    Log(kLogWarning, format, static_cast<const char*>(arg));
  }

  // Sinks are added before Enable() and never removed while the logger lives.
  void AddSink(std::shared_ptr<LogSink> sink);
  void Enable() { enabled_.store(true, std::memory_order_release); }
  bool IsEnabled() const { return enabled_.load(std::memory_order_acquire); }

  // Disables the logger, queues the stop request (a full queue first makes
  // room) and waits until the worker has dispatched everything queued before
  // it and ended, at most 2000 ms in all.
  // Calling it again does nothing more.
  void Stop();
  bool IsStopped() const;

  // For the crash reporter, inside a fault handler: asks the worker to hand
  // everything queued so far to the sinks and flush them, and waits for it
  // at most timeoutMs. When the worker itself is the faulting thread, the
  // stand-in (below) does the worker's part, for this and every later call.
  // Only lock-free steps, a write(2) and sleeps; false when nobody
  // confirmed (stopped, no stand-in, or the sinks did not answer in time).
  bool FlushForCrash(int timeoutMs);
  // Keeps a thread that stands in for the worker when the worker faults:
  // without it, a fault of the worker would leave its report and the lines
  // still queued out of the log. For the logger of the running program
  // (the tests of other loggers need none). False when it cannot start.
  bool KeepCrashStandIn();

  const platform::Clock& clock() const { return *clock_; }

  // Test support: how long Stop() waits for the worker.
  void SetStopTimeoutMs(int ms) { stopTimeoutMs_ = ms; }
  // Test support, before Enable(): other limits per kind of line.
  void SetLineLimits(const LineLimits& limits);
  LineLimits lineLimits() const;
  // Test support: waits until the worker has handed everything queued so far
  // to the sinks and written the summaries due by the clock (a full queue
  // first makes room), at most timeoutMs; false when it did not confirm.
  bool Sync(int timeoutMs);

  struct Core;  // queue, flags and sinks, shared with the worker thread

 private:
  template <typename... Args>
  void Format(bool limited, bool replaysTrace, int32_t level, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled_.load(std::memory_order_acquire)) return;
    if (level < kLogDebug || level > kLogCritical) return;
    LogMessage message(level, clock_->SystemTicks());
    message.replaysTrace = replaysTrace;
    const auto result = fmt::format_to_n(message.text, kLogFormatLimit, format, std::forward<Args>(args)...);
    message.FinishText(result.size);
    const fmt::string_view kind = format;
    Push(std::string_view(kind.data(), kind.size()), message, limited);
  }
  // Queues the line unless, limited, its kind has written its share
  // (format: the log call's format, which names the kind).
  void Push(std::string_view format, const LogMessage& message, bool limited);
  bool RequestFlush(int timeoutMs, bool wake);

  const platform::Clock* clock_;
  std::atomic<bool> enabled_{false};
  int stopTimeoutMs_ = 2000;
  std::shared_ptr<Core> core_;
  std::thread worker_;
};

// The activity of the logger's worker thread in fault reports.
inline constexpr char kLoggerActivity[] = "Logger";

// The logger of the running instance, or null. The instance configuration
// registers its logger on construction and removes it on destruction.
Logger* DefaultLogger();
void SetDefaultLogger(Logger* logger);

// Logs through the running instance's logger; does nothing without one.
template <typename... Args>
void Log(int32_t level, fmt::format_string<Args...> format, Args&&... args) {
  if (Logger* logger = DefaultLogger()) logger->Log(level, format, std::forward<Args>(args)...);
}

}  // namespace Penwick
