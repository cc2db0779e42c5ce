#pragma once
// Lock-free single-producer, single-consumer ring of float samples.
//
// Audio passes between processing stages and threads through these rings.
// Besides plain reads and writes they offer the two operations that
// block-wise FFT processing needs: a sliding read that returns a window of
// samples but releases only part of it, and an overlapped write that
// overlap-adds consecutive output frames.
//
// The counters count every sample ever released (readCount) and published
// (writeCount) since construction or the last Reset; a sample's place is its
// count modulo N. Only the reader advances readCount and only the writer
// writeCount, each after it has finished with the samples, so a sample is
// complete before the other side can see it. Both are 64-bit atomics and never
// wrap in a process's life; fill level and free space fit in 32 bits.
//
// Shortfalls are logged at error level to the owner's logger; nothing on the
// normal path allocates, locks or logs.
#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "dsp/InstanceLink.h"

namespace sliding_buffer_detail {
void LogEmpty(TravoxInstanceConfig* owner, const std::string& name, uint32_t count, uint32_t taken, uint32_t slide);
void LogFull(TravoxInstanceConfig* owner, const std::string& name, uint32_t count, uint32_t stored);
void LogFullOverlapped(TravoxInstanceConfig* owner, const std::string& name, uint32_t frame);
void LogBadHop(TravoxInstanceConfig* owner, const std::string& name, uint32_t frame, uint32_t hop);
}  // namespace sliding_buffer_detail

template <uint32_t N>
class SlidingSampleBuffer {
 public:
  static constexpr uint32_t kCapacity = N;

  SlidingSampleBuffer(std::string bufferName, TravoxInstanceConfig* bufferOwner)
      : owner(bufferOwner), name(std::move(bufferName)) {
    std::fill(std::begin(samples), std::end(samples), 0.0f);
  }
  SlidingSampleBuffer(const SlidingSampleBuffer&) = delete;
  SlidingSampleBuffer& operator=(const SlidingSampleBuffer&) = delete;

  // Reader side. Copies n = min(waiting, count) samples into destination and
  // releases min(slide, n) of them; the rest come first in the next read.
  // Always fills count samples: a shortfall is logged and zero-filled.
  uint32_t Read(float* destination, uint32_t count, uint32_t slide) {
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    const uint32_t waiting = static_cast<uint32_t>(w - r);
    const uint32_t n = CopyOut(destination, static_cast<uint32_t>(r % N), waiting, count, slide);
    readCount.fetch_add(std::min(slide, n));
    return n;
  }

  // Reader side, for a reader that only reads its window: the same count
  // samples as Read, but in place in the ring where all of them are waiting
  // in one run, so that nothing is copied; only a window across the ring's
  // end, or short of samples (logged and zero-filled as in Read), is copied
  // into destination. Nothing is released until Release(window), which
  // releases what Read would have: min(slide, samples taken). The window
  // stays valid until then, the writer never reaching unreleased samples.
  struct Window {
    const float* samples;
    uint32_t release;
  };
  Window View(float* destination, uint32_t count, uint32_t slide) {
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    const uint32_t waiting = static_cast<uint32_t>(w - r);
    const uint32_t p = static_cast<uint32_t>(r % N);
    if (waiting >= count && N - p >= count) return {samples + p, std::min(slide, count)};
    const uint32_t n = CopyOut(destination, p, waiting, count, slide);
    return {destination, std::min(slide, n)};
  }
  void Release(const Window& window) { readCount.fetch_add(window.release); }

  // Writer side. Stores and publishes what fits; the rest of the source is
  // dropped (and logged), nothing in the ring is overwritten.
  uint32_t Write(const float* source, uint32_t count) {
    const Runs runs = Reserve(count);
    Copy(runs.first, source, runs.firstCount);
    Copy(runs.second, source + runs.firstCount, runs.secondCount);
    Publish(runs.firstCount + runs.secondCount);
    return runs.firstCount + runs.secondCount;
  }

  // Writer side, for a writer that makes its samples in the ring itself
  // rather than copying them in: where the next min(free, count) samples
  // go, the run up to the ring's end and the run from its start (empty
  // where the samples do not reach the end). A shortfall is logged as in
  // Write. Nothing is published until Publish.
  struct Runs {
    float* first;
    uint32_t firstCount;
    float* second;
    uint32_t secondCount;
  };
  Runs Reserve(uint32_t count) {
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    const uint32_t space = N - static_cast<uint32_t>(w - r);
    const uint32_t n = std::min(space, count);
    if (n < count) sliding_buffer_detail::LogFull(owner, name, count, n);
    const uint32_t p = static_cast<uint32_t>(w % N);
    const uint32_t first = std::min(N - p, n);
    return {samples + p, first, samples, n - first};
  }
  // Publishes n samples made in the runs of the last Reserve.
  void Publish(uint32_t n) { writeCount.fetch_add(n); }

  // Writer side. Overlap-adds one frame: its first frame - hop samples are
  // added to the tail the previous frame left beyond the write count, the last
  // hop samples are copied behind them, and hop samples are published. A frame
  // that does not fit as a whole is refused (logged) and the ring is unchanged.
  void WriteOverlapped(const float* source, uint32_t frame, uint32_t hop) {
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    const uint32_t waiting = static_cast<uint32_t>(w - r);
    if (static_cast<uint64_t>(waiting) + frame > N) {
      sliding_buffer_detail::LogFullOverlapped(owner, name, frame);
      return;
    }
    if (hop > frame) {  // would add far beyond the frame
      sliding_buffer_detail::LogBadHop(owner, name, frame, hop);
      return;
    }
    const uint32_t overlap = frame - hop;
    const uint32_t p = static_cast<uint32_t>(w % N);
    const uint32_t firstAdd = std::min(N - p, overlap);
    AddTo(samples + p, source, firstAdd);
    AddTo(samples, source + firstAdd, overlap - firstAdd);
    const uint32_t q = (p + overlap) % N;
    const uint32_t firstCopy = std::min(N - q, hop);
    Copy(samples + q, source + overlap, firstCopy);
    Copy(samples, source + overlap + firstCopy, hop - firstCopy);
    writeCount.fetch_add(hop);
  }

  // Published, unread samples (either side).
  uint32_t Available() const {
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    return r < w ? static_cast<uint32_t>(w - r) : 0;
  }

  // Empties the ring without touching the samples. Only while neither side is
  // inside an operation.
  void Reset() {
    writeCount.store(0);
    readCount.store(0);
  }

  TravoxInstanceConfig* owner;
  std::string name;
  alignas(64) float samples[N];
  std::atomic<uint64_t> readCount{0};
  std::atomic<uint64_t> writeCount{0};

 private:
  // Copies n = min(waiting, count) samples from place p on into destination
  // and returns n; a shortfall is logged and the rest zero-filled.
  uint32_t CopyOut(float* destination, uint32_t p, uint32_t waiting, uint32_t count, uint32_t slide) {
    const uint32_t n = std::min(waiting, count);
    const uint32_t first = std::min(N - p, n);
    Copy(destination, samples + p, first);
    Copy(destination + first, samples, n - first);
    if (n < count) {
      sliding_buffer_detail::LogEmpty(owner, name, count, n, slide);
      std::fill(destination + n, destination + count, 0.0f);
    }
    return n;
  }
  static void Copy(float* target, const float* source, uint32_t n) {
    if (n != 0) std::memcpy(target, source, n * sizeof(float));
  }
  static void AddTo(float* target, const float* source, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) target[i] += source[i];
  }
};
