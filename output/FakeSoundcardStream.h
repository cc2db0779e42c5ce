#pragma once
// A stream without a sound card: a thread of its own calls the sample
// callback with blocks of 1024 frames, paced by the steady clock at the
// stream's sample rate, so that the signal chain can run on a machine without
// audio hardware (for debugging). The same buffer serves as input and output,
// so a block's input is the previous block's output. A thread that falls
// behind runs blocks back to back until it has caught up. On a test clock the
// blocks come as the test moves the time (the thread looks at the clock every
// half millisecond).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "output/AudioCallbackProvider.h"

class TravoxInstanceConfig;

class FakeSoundcardStream : public AudioCallbackProvider {
 public:
  static constexpr unsigned long kBlockFrames = 1024;

  FakeSoundcardStream(TravoxInstanceConfig* config, int32_t channelCount, uint32_t sampleRate,
                      const platform::Clock& clock = platform::DefaultClock());
  ~FakeSoundcardStream() override;

  // Starts the thread once (an existing one is left alone).
  void Start() override;
  // Ends and joins the thread.
  void Stop() override;

  uint64_t BlocksDelivered() const { return blocks_.load(std::memory_order_relaxed); }

 private:
  void Run();
  // Waits until the clock reaches `due` (steady nanoseconds) or the stream
  // is stopped.
  void WaitUntil(int64_t due);

  TravoxInstanceConfig* config_;
  const bool systemClock_;
  std::atomic<bool> threadRunning_{false};
  std::atomic<uint64_t> blocks_{0};
  std::mutex control_;
  std::unique_ptr<std::thread> thread_;
};
