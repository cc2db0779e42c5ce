#pragma once
// A worker thread that follows the thread-start rule and joins with a
// bounded wait:
//
//     TW_Thread worker;
//     worker.Start(*config, ThreadGroup::kHighest, [this] { Run(); });
//     ...
//     running = false; signal.Cancel(); worker.Join();
//
// The new thread first applies the configuration's affinity mask (when not 0)
// and the group's priority, then runs the body. Join waits in 10 ms steps;
// when the thread has not ended after the bound it says so ("Thread didn't
// close in the normal way ...") in the user-message slot and on standard
// error, and goes on waiting.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TravoxInstanceConfig;
enum class ThreadGroup;

class TW_Thread {
 public:
  static constexpr int kJoinStepMs = 10;
  static constexpr int kJoinSteps = 500;  // 5 s before the report

  TW_Thread() = default;
  ~TW_Thread();
  TW_Thread(const TW_Thread&) = delete;
  TW_Thread& operator=(const TW_Thread&) = delete;

  // With the priority of a thread group of the instance configuration.
  void Start(const TravoxInstanceConfig& config, ThreadGroup group, std::function<void()> body);
  // With a fixed priority (-2 lowest .. 2 highest) and affinity mask.
  void Start(uint64_t affinityMask, int priority, std::function<void()> body);
  // Without any priority or affinity change.
  void Start(std::function<void()> body);

  // Waits for the thread to end. Does nothing when none runs.
  void Join();
  bool Joinable() const { return thread_.joinable(); }
  bool Finished() const { return done_ != nullptr && done_->load(std::memory_order_acquire); }

 private:
  void Launch(std::function<void()> prologue, std::function<void()> body);

  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> done_;
};
