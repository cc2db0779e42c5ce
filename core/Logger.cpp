#include "core/Logger.h"

#include <boost/lockfree/queue.hpp>

#include "core/LineLimiter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "platform/CrashGuard.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace Penwick {

namespace {

constexpr const char* kLevelNames[] = {
    "   debug", "   trace", "    info", " warning", "   error", "critical",
    "--------Shutdown", "--------Trace", "--------End trace",
};

std::atomic<Logger*> g_defaultLogger{nullptr};

}  // namespace

const char* LevelName(int32_t level) {
  if (level < 0 || level > kLogTraceEnd) return "";
  return kLevelNames[level];
}

void LogMessage::FinishText(size_t n) {
  const size_t end = std::min<size_t>(n, kLogTextLimit);
  text[end] = '\n';
  text[end + 1] = '\0';
}

void LogMessage::SetText(const char* s) {
  size_t i = 0;
  for (; i < kLogFormatLimit && s[i] != '\0'; ++i) text[i] = s[i];
  text[i] = '\0';
}

void LogSinker::Dispatch(const LogMessage& message) {
  const char* line = nullptr;
  int32_t length = 0;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    std::shared_ptr<LogSink> sink = sinks_[i];
    if (message.level < sink->minLevel()) continue;
    if (sink->WantsText()) {
      if (line == nullptr) line = FormatLine(message, length);
      sink->Write(line, length);
    } else {
      sink->WriteMessage(message);
    }
  }
}

void LogSinker::FlushSinks() {
  for (const auto& sink : sinks_) sink->Flush();
}

const char* LogSinker::FormatLine(const LogMessage& message, int32_t& length) {
  const int64_t seconds = message.time / platform::kTicksPerSecond;
  const std::tm t = clock_->LocalTime(seconds);
  // Stamps before 1970 give a negative remainder; the field is never negative.
  const int millis = static_cast<int>(((message.time / 10'000) % 1000 + 1000) % 1000);
  const auto result = fmt::format_to_n(line_, kLogFormatLimit, "{:d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d} {}: {}",
                                       t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                       millis, LevelName(message.level), message.text);
  const size_t n = result.size;
  size_t newline;
  const size_t last = std::min<size_t>(n == 0 ? 0 : n - 1, kLogTextLimit);
  if (n > 0 && line_[last] == '\n') {
    newline = last;
  } else {
    newline = std::min<size_t>(n, kLogTextLimit);
    line_[newline] = '\n';
  }
  line_[newline + 1] = '\0';
  length = static_cast<int32_t>(newline + 1);
  return line_;
}

struct Logger::Core : LogSinker {
  explicit Core(const platform::Clock& clock) : LogSinker(clock) {}

  boost::lockfree::queue<LogMessage, boost::lockfree::capacity<Logger::kQueueCapacity>> queue;
  // Trace lines in the queue. They are not cut by the flood limiter, and a
  // burst of them (a queue of packets taken at once) must never leave a
  // warning no room: beyond their share they are left out.
  static constexpr int kTraceShare = Logger::kQueueCapacity * 3 / 4;
  std::atomic<int> tracesQueued{0};
  // Trace lines queued that wake the worker: they wait for a replay, not for
  // the file, so a few dozen go in one wake-up; a flood still leaves the
  // worker the time to take them before their share is full.
  static constexpr int kTracesToWake = 32;
  std::atomic<bool> stopped{false};
  // The worker sleeps on `work` when the queue is empty, a second at most
  // (the summaries of lines left out are due once a second): a line above
  // trace level, a run of trace lines, a flush or a stop wakes it. Real-time
  // safe for the producers: an atomic exchange, and a wake-up call only
  // while the worker sleeps. A worker that looked every 100 ms instead cost
  // ten wake-ups a second with nothing to write.
  static constexpr int64_t kIdleWaitMs = 1000;
  platform::RtSignal work;
  // Stop() waits here for the worker's confirmation.
  std::mutex wakeMutex;
  std::condition_variable wake;
  // Flush requests the worker has carried out, and its thread.
  std::atomic<uint64_t> flushes{0};
  std::atomic<pthread_t> workerThread{};
  // The logger is gone while its worker, which did not confirm a stop in
  // time, still ran: the worker ends at its next step without touching the
  // clock or anything else of the logger's owner.
  std::atomic<bool> abandoned{false};
  LineLimiter limiter;
  // The crash stand-in: woken by a byte on its pipe, it hands the queue to
  // the sinks as the worker would, once the worker is the thread that
  // faulted (it never runs its loop again then).
  std::atomic<int> standInWake{-1};
  std::atomic<bool> workerDown{false};
  std::atomic<uint64_t> standInFlushes{0};

  static void Run(std::shared_ptr<Core> core);
  static void StandIn(std::shared_ptr<Core> core, int wake);
  // Everything queued to the sinks, and the sinks flushed.
  void DrainForCrash();
  // Writes the summaries of lines left out that are due (all of them when
  // the logger stops); looks at most once a second unless asked.
  // True when it wrote any.
  bool Summarise(bool now, bool final);

 private:
  int64_t nextSweep_ = 0;
};

bool Logger::Core::Summarise(bool now, bool final) {
  const int64_t ticks = clock().SystemTicks();
  if (!now && !final && ticks < nextSweep_) return false;
  nextSweep_ = ticks + platform::kTicksPerSecond;
  bool wrote = false;
  limiter.Sweep(ticks, final, [&](const LogMessage& summary) {
    Dispatch(summary);
    wrote = true;
  });
  return wrote;
}

void Logger::Core::DrainForCrash() {
  LogMessage message;
  while (queue.pop(message)) {
    if (message.level == kLogTrace) tracesQueued.fetch_sub(1, std::memory_order_relaxed);
    if (message.level <= kLogCritical) Dispatch(message);
  }
  FlushSinks();
}

void Logger::Core::StandIn(std::shared_ptr<Core> core, int wake) {
  platform::ThreadActivity activity("Logger stand-in");
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(wake, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    core->DrainForCrash();
    core->standInFlushes.fetch_add(1, std::memory_order_acq_rel);
  }
}

void Logger::Core::Run(std::shared_ptr<Core> core) {
  // Not a ThreadActivity: the test hook's fault in this thread comes with a
  // line to write (below), once the sinks are there.
  platform::EnsureFaultStack();
  platform::SetCurrentThreadName(kLoggerActivity);
  platform::ActivityScope activity(kLoggerActivity);
  core->workerThread.store(::pthread_self(), std::memory_order_release);
  LogMessage message;
  bool unflushed = false;
  for (;;) {
    if (core->abandoned.load(std::memory_order_acquire)) {
      core->FlushSinks();
      return;
    }
    if (!core->queue.pop(message)) {
      // Idle: what was written reaches the disk before the worker sleeps,
      // so a log file is never more than a burst behind.
      if (core->Summarise(false, false)) unflushed = true;
      if (unflushed) {
        core->FlushSinks();
        unflushed = false;
      }
      (void)core->work.Wait(Core::kIdleWaitMs);
      continue;
    }
    if (message.level == kLogTrace) core->tracesQueued.fetch_sub(1, std::memory_order_relaxed);
    if (message.level == kLogStopRequest) {
      std::lock_guard lock(core->wakeMutex);
      core->Summarise(true, true);
      core->stopped.store(true, std::memory_order_release);
      core->wake.notify_all();
      core->FlushSinks();
      return;
    }
    if (message.level == kLogFlushRequest) {
      core->Summarise(true, false);
      core->FlushSinks();
      unflushed = false;
      core->flushes.fetch_add(1, std::memory_order_acq_rel);
      continue;
    }
    platform::TestFaultPoint(kLoggerActivity);
    core->Dispatch(message);
    core->Summarise(false, false);
    unflushed = true;
  }
}

Logger::Logger(const platform::Clock& clock) : clock_(&clock), core_(std::make_shared<Core>(clock)) {
  // The worker holds its own reference, so a worker that does not confirm a
  // stop in time never touches freed memory.
  worker_ = std::thread(&Core::Run, core_);
}

Logger::~Logger() {
  Stop();
  // The stand-in reads the end of its pipe and ends.
  if (const int wake = core_->standInWake.exchange(-1); wake >= 0) ::close(wake);
  {
    std::lock_guard lock(core_->wakeMutex);
    core_->abandoned.store(true, std::memory_order_release);
  }
  core_->work.Notify();
  // What is still queued is discarded, never dispatched.
  LogMessage message;
  while (core_->queue.pop(message)) {
  }
}

void Logger::AddSink(std::shared_ptr<LogSink> sink) { core_->AddSink(std::move(sink)); }

bool Logger::IsStopped() const { return core_->stopped.load(std::memory_order_acquire); }

void Logger::Push(std::string_view format, const LogMessage& message, bool limited) {
  // Trace lines are never written as they come: the trace keeper holds them
  // back and writes them only in a replay, which it bounds itself (its last
  // 512, one replay a second). Counting them here would leave the history
  // after a warning with the first lines of a flood and a count instead of
  // what led up to it. Debug lines reach no output at all; a flood of them is
  // still cut here, so that it cannot crowd the queue.
  if (message.level == kLogTrace) {
    const int queued = core_->tracesQueued.fetch_add(1, std::memory_order_relaxed);
    if (queued >= Core::kTraceShare || !core_->queue.bounded_push(message)) {
      core_->tracesQueued.fetch_sub(1, std::memory_order_relaxed);
    } else if (queued + 1 == Core::kTracesToWake) {
      core_->work.Notify();
    }
    return;
  }
  if (limited && !core_->limiter.Admit(LineLimiter::KindOf(format, message), message)) return;
  if (core_->queue.bounded_push(message)) core_->work.Notify();
}

void Logger::SetLineLimits(const LineLimits& limits) { core_->limiter.SetLimits(limits); }
LineLimits Logger::lineLimits() const { return core_->limiter.limits(); }

void Logger::Stop() {
  enabled_.store(false, std::memory_order_release);
  if (!worker_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopTimeoutMs_);
  // A full queue takes the request as soon as the worker has made room; a
  // request left out would leave the worker running for good.
  const LogMessage request(kLogStopRequest, clock_->SystemTicks());
  while (!core_->queue.bounded_push(request) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  core_->work.Notify();
  bool confirmed;
  {
    std::unique_lock lock(core_->wakeMutex);
    confirmed = core_->wake.wait_until(lock, deadline, [&] { return core_->stopped.load(std::memory_order_acquire); });
  }
  if (confirmed) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

bool Logger::FlushForCrash(int timeoutMs) {
  Core& core = *core_;
  if (core.stopped.load(std::memory_order_acquire)) return false;
  const bool workerFaulted = ::pthread_equal(core.workerThread.load(std::memory_order_acquire), ::pthread_self()) ||
                             core.workerDown.load(std::memory_order_acquire);
  if (!workerFaulted) return RequestFlush(timeoutMs, false);
  const int wake = core.standInWake.load(std::memory_order_acquire);
  if (wake < 0) return false;
  core.workerDown.store(true, std::memory_order_release);
  const uint64_t before = core.standInFlushes.load(std::memory_order_acquire);
  const char byte = 1;
  if (::write(wake, &byte, 1) != 1) return false;
  const timespec step{0, 2'000'000};
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (core.standInFlushes.load(std::memory_order_acquire) != before) return true;
    ::nanosleep(&step, nullptr);
  }
  return core.standInFlushes.load(std::memory_order_acquire) != before;
}

bool Logger::KeepCrashStandIn() {
  if (core_->standInWake.load() >= 0) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  try {
    // Detached, holding the core: it waits for a fault for the rest of the run.
    std::thread(&Core::StandIn, core_, ends[0]).detach();
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  core_->standInWake.store(ends[1], std::memory_order_release);
  return true;
}

bool Logger::Sync(int timeoutMs) { return RequestFlush(timeoutMs, true); }

bool Logger::RequestFlush(int timeoutMs, bool wake) {
  Core& core = *core_;
  if (core.stopped.load(std::memory_order_acquire)) return false;
  if (::pthread_equal(core.workerThread.load(std::memory_order_acquire), ::pthread_self())) return false;
  const uint64_t before = core.flushes.load(std::memory_order_acquire);
  // The worker takes the request at once: it is woken for it.
  const timespec step{0, wake ? 200'000 : 5'000'000};
  const int stepUs = wake ? 200 : 5000;
  int64_t waitedUs = 0;
  // A fault handler tries once; a caller that may wait (Sync) waits for the
  // worker to make room in a full queue.
  while (!core.queue.bounded_push(LogMessage(kLogFlushRequest, 0))) {
    if (!wake || waitedUs >= int64_t{timeoutMs} * 1000) return false;
    ::nanosleep(&step, nullptr);
    waitedUs += stepUs;
  }
  // Safe from a fault handler too: no lock, one atomic exchange and a
  // wake-up call.
  core.work.Notify();
  for (; waitedUs < int64_t{timeoutMs} * 1000; waitedUs += stepUs) {
    if (core.flushes.load(std::memory_order_acquire) != before) return true;
    ::nanosleep(&step, nullptr);
  }
  return core.flushes.load(std::memory_order_acquire) != before;
}

Logger* DefaultLogger() { return g_defaultLogger.load(std::memory_order_acquire); }
void SetDefaultLogger(Logger* logger) { g_defaultLogger.store(logger, std::memory_order_release); }

}  // namespace Penwick
