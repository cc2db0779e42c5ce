#pragma once
// The receiver's store of decoded blocks: five sample rings addressed by time
// stamp modulo 2,880,000 (15 s at 192 kHz) and the heap of block records that
// the playout thread takes earliest first.
//
// Blocks may be decoded out of order (rebuilt packets, queued packets, several
// decoding contexts); the heap restores stream order with the wrap-aware
// comparison of Timestamp::IsLater. Samples are written into the rings before
// the block's record is pushed, and read by the playout thread only after it
// has taken the record under the same lock, so a record is never visible
// before its samples.
#include <cstdint>
#include <mutex>

#include "reception/ReceptionReport.h"
#include "reception/Timestamp.h"

namespace reception {

// The RDS data carried with one decoded block.
struct RdsBlockBits {
  uint64_t bits[2] = {0, 0};  // bit i in word i / 64, position i % 64
  uint32_t bitCount = 0;      // valid bits (0..63)
  float fraction = 0.0f;
  bool flagBit7 = false;
  bool flagBit6 = false;

  bool Bit(uint32_t i) const { return i < 128 && ((bits[i / 64] >> (i % 64)) & 1u) != 0; }
  void SetBit(uint32_t i, bool value) {
    if (i >= 100) return;
    const uint64_t mask = uint64_t{1} << (i % 64);
    bits[i / 64] = value ? bits[i / 64] | mask : bits[i / 64] & ~mask;
  }
};

// One decoded block as the playout thread needs it.
struct DecodedAudioMetadata {
  uint64_t timestamp = 0;      // first sample of the block
  uint32_t sampleCount = 0;    // samples written into the rings at timestamp
  RdsBlockBits rds;
  float rdsGain = 0.0f;
  float leadingFraction = 0.0f;
  uint64_t endTimestamp = 0;   // timestamp + the packet's duration (32-bit wrap)
  bool flagBit1 = false;
  SteadyTime arrivalTime = 0;
  bool recovered = false;
  float gain = 1.0f;
};

// A binary heap of at most 19,591 records, earliest time stamp on top, in
// storage of its own. Every access holds mutex().
class DecodedAudioMetadataHeap {
 public:
  static constexpr uint32_t kCapacity = 19'591;
  using LaterFn = bool (*)(const DecodedAudioMetadata&, const DecodedAudioMetadata&);

  DecodedAudioMetadataHeap() = default;
  DecodedAudioMetadataHeap(const DecodedAudioMetadataHeap&) = delete;
  DecodedAudioMetadataHeap& operator=(const DecodedAudioMetadataHeap&) = delete;

  std::recursive_mutex& mutex() { return mutex_; }

  // The checked push of the block decoder: refuses (with the critical line)
  // when the heap is full. Takes the mutex itself.
  bool Push(const DecodedAudioMetadata& record, const ReceptionReport& report);

  // With the mutex held.
  uint32_t Count() const { return count_; }
  bool Full() const { return count_ >= kCapacity; }
  // Inserts a record; the caller has checked Full().
  void PushUnchecked(const DecodedAudioMetadata& record);
  const DecodedAudioMetadata& Top() const { return records_[0]; }
  // Removes the top record; the caller has checked Count().
  void Pop();
  // Removes every record, one at a time from the top. Takes the mutex itself.
  void Clear();

  static bool Later(const DecodedAudioMetadata& a, const DecodedAudioMetadata& b) {
    return Timestamp::IsLater(a.timestamp, b.timestamp);
  }

 private:
  std::recursive_mutex mutex_;
  LaterFn later_ = &Later;
  uint32_t count_ = 0;
  DecodedAudioMetadata records_[kCapacity];
};

// The five decoded-sample rings and the record heap.
struct DecodedSampleStore {
  static constexpr int kChannels = 5;
  static constexpr uint32_t kCapacity = 2'880'000;       // addressed samples per ring
  static constexpr uint32_t kRingLength = 2'880'032;     // allocated samples per ring

  DecodedSampleStore();
  DecodedSampleStore(const DecodedSampleStore&) = delete;
  DecodedSampleStore& operator=(const DecodedSampleStore&) = delete;

  // Writes count samples of each channel at the time stamp, continuing at the
  // ring start.
  void WriteSamples(uint64_t timestamp, const float* const channelSamples[kChannels], uint32_t count);
  // Copies count samples of each channel from the time stamp on.
  void ReadSamples(uint64_t timestamp, float* const out[kChannels], uint32_t count) const;

  alignas(64) float channels[kChannels][kRingLength];
  const uint32_t capacity = kCapacity;
  DecodedAudioMetadataHeap metadata;
  uint64_t lastPacketTimestamp = 0;
};

}  // namespace reception
