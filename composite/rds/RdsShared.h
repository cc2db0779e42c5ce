#pragma once
// A value that the settings threads store while the playout thread reads it
// (station data, switches, texts' bookkeeping of the RDS encoder). Each access
// is one relaxed atomic load or store of the value's own width: a group built
// while settings change may combine old and new values of different fields,
// and each of them was valid at some moment, which is all the encoder needs.
#include <atomic>

template <typename T>
class RdsShared {
 public:
  constexpr RdsShared() noexcept : value_{} {}
  constexpr RdsShared(T v) noexcept : value_{v} {}  // NOLINT: reads like the plain field it replaces
  RdsShared(const RdsShared&) = delete;
  RdsShared& operator=(const RdsShared&) = delete;

  operator T() const noexcept { return value_.load(std::memory_order_relaxed); }  // NOLINT
  T Get() const noexcept { return value_.load(std::memory_order_relaxed); }
  RdsShared& operator=(T v) noexcept {
    value_.store(v, std::memory_order_relaxed);
    return *this;
  }
  std::atomic<T>& Atomic() noexcept { return value_; }

 private:
  std::atomic<T> value_;
};
