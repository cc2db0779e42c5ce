/*
 * Runs the sample callback on a thread of its own in place of a sound card. Start and Stop take
 * turns under one mutex, and the atomic flag they set is what keeps the thread's loop going or
 * ends it.
 */
#include "output/FakeSoundcardStream.h"

#include <chrono>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "platform/CrashGuard.h"

FakeSoundcardStream::FakeSoundcardStream(TravoxInstanceConfig* config, int32_t channelCount, uint32_t sampleRate,
                                         const platform::Clock& clock)
    : AudioCallbackProvider(channelCount, sampleRate, clock),
      config_(config),
      systemClock_(dynamic_cast<const platform::SystemClock*>(&clock) != nullptr) {}

FakeSoundcardStream::~FakeSoundcardStream() { Stop(); }

void FakeSoundcardStream::Start() {
  std::lock_guard guard(control_);
  // Set before the thread exists, since its loop would otherwise see false and end at once.
  threadRunning_.exchange(true);
  if (!thread_) {
    thread_ = std::make_unique<std::thread>([this] {
      platform::ThreadActivity activity("Sound card without a card");
      Run();
    });
  }
  SetRunning(true);
}

void FakeSoundcardStream::Stop() {
  std::lock_guard guard(control_);
  threadRunning_.exchange(false);
  if (thread_) {
    // Joins with the mutex held, so the sample callback must not call Stop: the thread would wait
    // for itself.
    thread_->join();
    thread_.reset();
  }
  SetRunning(false);
}

void FakeSoundcardStream::Run() {
  config_->logger.Log(Penwick::kLogInfo, "Running fake soundcard - you won't hear any audio.");
  config_->logger.Log(Penwick::kLogWarning, "THIS IS FOR DEBUGGING PURPOSES ONLY.");
  std::vector<float> buffer(kBlockFrames * static_cast<size_t>(channelCount() > 0 ? channelCount() : 1), 0.0f);
  uint64_t frameTotal = 0;
  const int64_t start = clock().SteadyNs();
  const double rate = static_cast<double>(sampleRate() > 0 ? sampleRate() : 1);
  while (threadRunning_.load()) {
    Invoke(buffer.data(), buffer.data(), kBlockFrames);
    blocks_.fetch_add(1, std::memory_order_relaxed);
    frameTotal += kBlockFrames;
    // Due times come from the total, so rounding does not add up: at 48000 Hz one block is due at
    // 21.333 ms, three at 64 ms.
    WaitUntil(start + static_cast<int64_t>(static_cast<double>(frameTotal) / rate * 1e9));
  }
}

void FakeSoundcardStream::WaitUntil(int64_t due) {
  if (systemClock_) {
    const int64_t left = due - clock().SteadyNs();
    // Stop waits out this sleep, up to about one block.
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    return;
  }
  // A test clock moves only when the test moves it.
  while (threadRunning_.load() && clock().SteadyNs() < due) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}
