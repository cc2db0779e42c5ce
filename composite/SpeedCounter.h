#pragma once
// Long-term speed of the stream against the local monotonic clock: audio
// seconds delivered per second, averaged over a window of N blocks and then
// over N such averages. -1.0 until both windows have filled (after a warm-up
// of 128 blocks), from then on the ratio (1.0: exactly real time, above 1.0:
// the stream delivers faster). The receiver's playout uses N = 65536, the
// stream-synced output N = 32768.
//
// AddBlock, Update and Reset run on one thread (the playout thread); the
// result is published by the caller. ratioSum is an atomic for readers that
// look at it from elsewhere.
#include <algorithm>
#include <atomic>
#include <cstdint>

template <uint32_t N>
class SpeedCounter {
 public:
  static constexpr int32_t kWarmUpBlocks = 128;

  // count samples at sampleRate Hz that arrived at arrivalNs (steady clock);
  // arrivalDoesNotCount: the block is taken as arriving exactly on time.
  void AddBlock(uint32_t count, uint32_t sampleRate, int64_t arrivalNs, bool arrivalDoesNotCount) {
    const double audio = static_cast<double>(static_cast<float>(count) / static_cast<float>(sampleRate));
    double wall;
    if (arrivalDoesNotCount) {
      lastArrivalTime += static_cast<int64_t>(audio * 1'000'000'000.0);
      wall = audio;
    } else {
      wall = static_cast<double>(arrivalNs - lastArrivalTime) / 1'000'000'000.0;
      lastArrivalTime = arrivalNs;
    }
    if (warmUpBlocks > 0) {
      --warmUpBlocks;
      return;
    }
    Duration& d = durations[durationIndex];
    if (durationsFilled) {
      audioSum -= d.audioSeconds;
      wallSum -= d.wallSeconds;
    }
    d = {audio, wall};
    audioSum += audio;
    wallSum += wall;
    if (++durationIndex == N) {
      durationIndex = 0;
      durationsFilled = true;
    }
  }

  // The speed, or -1.0 while it is not measured yet.
  double Update() {
    if (!durationsFilled) return -1.0;
    const double ratio = wallSum / std::max(audioSum, 0.00001);
    double s = ratioSum.load(std::memory_order_relaxed);
    if (ratiosFilled) s -= ratios[ratioIndex];
    ratios[ratioIndex] = ratio;
    ratioSum.store(s + ratio, std::memory_order_relaxed);
    if (++ratioIndex == N) {
      ratioIndex = 0;
      ratiosFilled = true;
    } else if (!ratiosFilled) {
      return -1.0;
    }
    return static_cast<double>(N) / std::max(ratioSum.load(std::memory_order_relaxed), 1.0);
  }

  // Starts again from the warm-up; old entries are never read again before
  // they are overwritten.
  void Reset() {
    warmUpBlocks = kWarmUpBlocks;
    audioSum = wallSum = 0.0;
    durationIndex = 0;
    durationsFilled = false;
    ratioSum.store(0.0, std::memory_order_relaxed);
    ratioIndex = 0;
    ratiosFilled = false;
  }

 private:
  struct Duration {
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
  };
  int64_t lastArrivalTime = 0;
  int32_t warmUpBlocks = kWarmUpBlocks;
  Duration durations[N] = {};
  double audioSum = 0.0;
  double wallSum = 0.0;
  uint32_t durationIndex = 0;
  bool durationsFilled = false;
  double ratios[N] = {};
  std::atomic<double> ratioSum{0.0};
  uint32_t ratioIndex = 0;
  bool ratiosFilled = false;
};
