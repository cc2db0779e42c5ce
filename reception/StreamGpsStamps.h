#pragma once
// The GPS times that the stream carries: each stamp ties a UTC second of the
// day to the stream time stamp (and fraction of a sample) of the sample the
// encoder played at the start of that second. The receiver's packet handling
// adds a stamp for every packet that carries a GPS time; the GPS-synchronised
// output consumes them, one second after the other.
//
//     StreamGpsStampRing& ring = receiver.GpsStamps();
//     ring.Add(second, timestamp, fraction);                 // packet thread
//     StreamGpsStamp s;
//     if (ring.Read(ring.CurrentIndex(), s) && s.valid) ...  // sound-card thread
//     ring.Clear(ring.CurrentIndex()); ring.SetCurrentIndex(next);
//
// One producer, one consumer, no lock: every field is an atomic (released and acquired) and each entry
// carries a sequence count (odd while it is being written), so that the
// consumer never takes a half-written stamp; the write index is published
// after the entry, the latest second after that.
#include <atomic>
#include <cstdint>

namespace reception {

struct StreamGpsStamp {
  uint32_t second = 0;     // UTC second of the day, 0 .. 86399
  int64_t timestamp = 0;   // stream time stamp of the stamped sample
  double fraction = 0.0;   // part of a sample after it
  bool valid = false;
};

class StreamGpsStampRing {
 public:
  static constexpr int32_t kEntries = 10;

  // Producer: writes the entry at the write index, then advances it.
  void Add(uint32_t second, int64_t timestamp, double fraction) {
    const int32_t w = writeIndex_.load(std::memory_order_relaxed);
    Entry& e = entries_[w];
    const uint32_t seq = e.sequence.load(std::memory_order_relaxed);
    // Each field is released, so that a reader that sees any new field also
    // sees the odd count before it.
    e.sequence.store(seq + 1, std::memory_order_relaxed);
    e.second.store(second, std::memory_order_release);
    e.timestamp.store(timestamp, std::memory_order_release);
    e.fraction.store(fraction, std::memory_order_release);
    e.valid.store(true, std::memory_order_release);
    e.sequence.store(seq + 2, std::memory_order_release);
    writeIndex_.store((w + 1) % kEntries, std::memory_order_release);
    latestSecond_.store(second, std::memory_order_release);
  }

  // Consumer: a consistent copy of entry i; false while the producer is
  // writing it (the caller treats it as not valid this time).
  bool Read(int32_t i, StreamGpsStamp& out) const {
    const Entry& e = entries_[Wrap(i)];
    const uint32_t before = e.sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0) return false;
    out.second = e.second.load(std::memory_order_acquire);
    out.timestamp = e.timestamp.load(std::memory_order_acquire);
    out.fraction = e.fraction.load(std::memory_order_acquire);
    out.valid = e.valid.load(std::memory_order_acquire);
    return e.sequence.load(std::memory_order_relaxed) == before;
  }
  // Consumer: marks an entry as used.
  void Clear(int32_t i) { entries_[Wrap(i)].valid.store(false, std::memory_order_relaxed); }

  int32_t CurrentIndex() const { return currentIndex_.load(std::memory_order_relaxed); }
  void SetCurrentIndex(int32_t i) { currentIndex_.store(Wrap(i), std::memory_order_relaxed); }
  int32_t WriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }
  uint32_t LatestSecond() const { return latestSecond_.load(std::memory_order_acquire); }

  static int32_t Wrap(int32_t i) { return ((i % kEntries) + kEntries) % kEntries; }

 private:
  struct Entry {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> second{0};
    std::atomic<int64_t> timestamp{0};
    std::atomic<double> fraction{0.0};
    std::atomic<bool> valid{false};
  };
  Entry entries_[kEntries];
  std::atomic<int32_t> currentIndex_{0};
  std::atomic<int32_t> writeIndex_{0};
  std::atomic<uint32_t> latestSecond_{0};
};

}  // namespace reception
