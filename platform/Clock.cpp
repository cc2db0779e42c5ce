#include "platform/Clock.h"

#include <time.h>

namespace platform {

SystemClock::SystemClock() { ::tzset(); }

int64_t SystemClock::SteadyNs() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t SystemClock::SystemTicks() const {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

std::tm SystemClock::LocalTime(int64_t unixSeconds) const {
  std::tm out{};
  const time_t t = static_cast<time_t>(unixSeconds);
  ::localtime_r(&t, &out);
  return out;
}

bool IsSystemClock(const Clock& clock) { return dynamic_cast<const SystemClock*>(&clock) != nullptr; }

const Clock& DefaultClock() {
  // Never destroyed: threads that still run while the process ends (a worker
  // abandoned after the stop bound, a logger's worker) go on reading it.
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

std::tm FakeClock::LocalTime(int64_t unixSeconds) const {
  if (LocalTimeFn fn = localTimeFn_.load(std::memory_order_relaxed); fn != nullptr) return fn(unixSeconds);
  std::tm out{};
  const time_t t = static_cast<time_t>(unixSeconds + utcOffset_.load(std::memory_order_relaxed));
  ::gmtime_r(&t, &out);
  return out;
}

}  // namespace platform
