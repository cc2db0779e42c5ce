#pragma once
// Five sample planes that move together through one lock-free single-
// producer, single-consumer ring of 32768 samples per plane: the decoded
// frames entering a modulator (plane 0 left, 1 right, 2 quadrature, 3 and 4
// the tolerances of planes 0 and 1). The same ring arithmetic, messages and
// shortage handling as SlidingSampleBuffer, with one pair of counters for all
// five planes. (Also known as FiveLaneSlidingBuffer.)
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "dsp/SlidingSampleBuffer.h"

class PlanarSlidingBuffer {
 public:
  static constexpr int kPlanes = 5;
  static constexpr uint32_t kCapacity = 32768;

  PlanarSlidingBuffer(std::string bufferName, TravoxInstanceConfig* bufferOwner)
      : owner(bufferOwner), name(std::move(bufferName)) {
    std::memset(planes, 0, sizeof(planes));
  }
  PlanarSlidingBuffer(const PlanarSlidingBuffer&) = delete;
  PlanarSlidingBuffer& operator=(const PlanarSlidingBuffer&) = delete;

  // Writer side: stores min(count, free) samples of each of the first
  // `planeCount` planes and returns that number; a shortfall is logged. The
  // planes left out hold nothing of these samples until the reader has gone
  // past them (AllPlanesWritten).
  uint32_t Write(const float* const source[kPlanes], uint32_t count, int planeCount = kPlanes) {
    planeCount = std::clamp(planeCount, 0, kPlanes);
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    const uint32_t space = kCapacity - static_cast<uint32_t>(w - r);
    const uint32_t n = std::min(space, count);
    if (n < count) sliding_buffer_detail::LogFull(owner, name, count, n);
    const uint32_t p = static_cast<uint32_t>(w) & (kCapacity - 1);
    const uint32_t first = std::min(kCapacity - p, n);
    for (int k = 0; k < planeCount; ++k) {
      Copy(planes[k] + p, source[k], first);
      Copy(planes[k], source[k] + first, n - first);
    }
    if (planeCount < kPlanes && n != 0) partialEnd.store(w + n);
    writeCount.fetch_add(n);
    return n;
  }

  // Reader side: whether every plane holds all the samples waiting, none of
  // them written with planes left out.
  bool AllPlanesWritten() const { return readCount.load() >= partialEnd.load(); }

  // Reader side: copies min(waiting, count) samples of each of the first
  // `planes` planes (count at most kCapacity) and releases min(slide, that)
  // of all of them; a shortfall is logged and the rest of every destination
  // plane copied is zero.
  void Read(float* const destination[kPlanes], uint32_t count, uint32_t slide, int planeCount = kPlanes) {
    const float* window[kPlanes];
    Release(View(window, destination, count, slide, planeCount, false));
  }

  // Reader side, for a reader that makes its own copy as it goes (a copy
  // that tapers, say): the same samples of the first `planes` planes as
  // Read, each plane's in window[k], in place in the ring where they all lie
  // in one run; only a window across the ring's end, or short of samples
  // (logged and zero-filled as in Read), is copied into destination. Nothing
  // is released until Release(the number returned), which releases what
  // Read would have.
  uint32_t View(const float* window[kPlanes], float* const destination[kPlanes], uint32_t count, uint32_t slide,
                int planeCount = kPlanes, bool inPlace = true) {
    planeCount = std::clamp(planeCount, 0, kPlanes);
    count = std::min(count, kCapacity);
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    const uint32_t waiting = static_cast<uint32_t>(w - r);
    const uint32_t n = std::min(waiting, count);
    const uint32_t p = static_cast<uint32_t>(r) & (kCapacity - 1);
    if (inPlace && n == count && kCapacity - p >= count) {
      for (int k = 0; k < planeCount; ++k) window[k] = planes[k] + p;
      return std::min(slide, n);
    }
    const uint32_t first = std::min(kCapacity - p, n);
    for (int k = 0; k < planeCount; ++k) {
      Copy(destination[k], planes[k] + p, first);
      Copy(destination[k] + first, planes[k], n - first);
      window[k] = destination[k];
    }
    if (n < count) {
      sliding_buffer_detail::LogEmpty(owner, name, count, n, slide);
      for (int k = 0; k < planeCount; ++k) std::fill(destination[k] + n, destination[k] + count, 0.0f);
    }
    return std::min(slide, n);
  }
  void Release(uint32_t released) { readCount.fetch_add(released); }

  uint32_t Available() const {
    const uint64_t w = writeCount.load();
    const uint64_t r = readCount.load();
    return r < w ? static_cast<uint32_t>(w - r) : 0;
  }

  // Empties the ring (write count first); the samples stay.
  void Reset() {
    writeCount.store(0);
    readCount.store(0);
    partialEnd.store(0);
  }

  TravoxInstanceConfig* owner;
  std::string name;
  alignas(64) float planes[kPlanes][kCapacity];
  std::atomic<uint64_t> readCount{0};
  std::atomic<uint64_t> writeCount{0};
  // The write count after the last samples written with planes left out.
  std::atomic<uint64_t> partialEnd{0};

 private:
  static void Copy(float* target, const float* source, uint32_t n) {
    if (n != 0) std::memcpy(target, source, n * sizeof(float));
  }
};
