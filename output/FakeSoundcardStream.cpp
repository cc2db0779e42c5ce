#include "output/FakeSoundcardStream.h"

#include <chrono>
#include <vector>

#include "core/TravoxInstanceConfig.h"

FakeSoundcardStream::FakeSoundcardStream(TravoxInstanceConfig* config, int32_t channelCount, uint32_t sampleRate)
    : AudioCallbackProvider(channelCount, sampleRate), config_(config) {}

FakeSoundcardStream::~FakeSoundcardStream() { Stop(); }

void FakeSoundcardStream::Start() {
  std::lock_guard guard(control_);
  threadRunning_.exchange(true);
  if (!thread_) thread_ = std::make_unique<std::thread>([this] { Run(); });
  SetRunning(true);
}

void FakeSoundcardStream::Stop() {
  std::lock_guard guard(control_);
  threadRunning_.exchange(false);
  if (thread_) {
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
  const auto start = std::chrono::steady_clock::now();
  const double rate = static_cast<double>(sampleRate() > 0 ? sampleRate() : 1);
  while (threadRunning_.load()) {
    Invoke(buffer.data(), buffer.data(), kBlockFrames);
    blocks_.fetch_add(1, std::memory_order_relaxed);
    frameTotal += kBlockFrames;
    const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(frameTotal) / rate * 1e9));
    if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
  }
}
