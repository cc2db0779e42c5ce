#pragma once
// Injectable clocks, so that rules of 1 s, 5 s, 15 s or 30 s and the 03:00 log
// rotation are tested without sleeping.
#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in nanoseconds (CLOCK_MONOTONIC).
  virtual int64_t SteadyNs() const = 0;
  // System time in 100 ns ticks since 1970-01-01 UTC.
  virtual int64_t SystemTicks() const = 0;
  // Local calendar time of a system time in seconds since 1970.
  virtual std::tm LocalTime(int64_t unixSeconds) const = 0;
};

class SystemClock final : public Clock {
 public:
  // Reads the time zone now: the C library reads and keeps it (on the heap)
  // at the first local time asked for, which may be a log line of a
  // real-time thread.
  SystemClock();
  int64_t SteadyNs() const override;
  int64_t SystemTicks() const override;
  std::tm LocalTime(int64_t unixSeconds) const override;
};

// The clock everything uses unless a test installs another one.
const Clock& DefaultClock();

// The time moves on by itself (the system's clocks), not as a test says.
bool IsSystemClock(const Clock& clock);

// Test clock: time moves only when the test says so. Local time is UTC plus a
// fixed offset unless a local-time function is given. The test thread may move
// the time while the code under test reads it on its own threads.
class FakeClock final : public Clock {
 public:
  using LocalTimeFn = std::tm (*)(int64_t unixSeconds);
  int64_t SteadyNs() const override { return steadyNs_.load(std::memory_order_relaxed); }
  int64_t SystemTicks() const override { return systemTicks_.load(std::memory_order_relaxed); }
  std::tm LocalTime(int64_t unixSeconds) const override;

  void AdvanceNs(int64_t ns) {
    steadyNs_.fetch_add(ns, std::memory_order_relaxed);
    systemTicks_.fetch_add(ns / 100, std::memory_order_relaxed);
  }
  void AdvanceSeconds(double s) { AdvanceNs(static_cast<int64_t>(s * 1e9)); }
  void SetSystemTicks(int64_t ticks) { systemTicks_.store(ticks, std::memory_order_relaxed); }
  void SetUtcOffsetSeconds(int64_t offset) { utcOffset_.store(offset, std::memory_order_relaxed); }
  void SetLocalTimeFn(LocalTimeFn fn) { localTimeFn_ = fn; }

 private:
  std::atomic<int64_t> steadyNs_{1'000'000'000};
  std::atomic<int64_t> systemTicks_{0};
  std::atomic<int64_t> utcOffset_{0};
  std::atomic<LocalTimeFn> localTimeFn_{nullptr};
};

inline constexpr int64_t kTicksPerSecond = 10'000'000;

}  // namespace platform
