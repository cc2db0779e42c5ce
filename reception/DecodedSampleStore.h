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

#include "decoder/DecodedAudio.h"
#include "reception/ReceptionReport.h"
#include "reception/Timestamp.h"

namespace reception {

// The record of one decoded block is the block decoder's (decoder/DecodedAudio.h).
using DecodedAudioMetadata = ::DecodedAudioMetadata;

// A binary heap of at most 19,591 records, earliest time stamp on top, in
// storage of its own. Every access holds mutex().
class DecodedAudioMetadataHeap {
 public:
  static constexpr uint32_t kCapacity = DecodedAudioStore::kMetadataCapacity;  // 19,591
  using LaterFn = bool (*)(const DecodedAudioMetadata&, const DecodedAudioMetadata&);

  DecodedAudioMetadataHeap() = default;
  DecodedAudioMetadataHeap(const DecodedAudioMetadataHeap&) = delete;
  DecodedAudioMetadataHeap& operator=(const DecodedAudioMetadataHeap&) = delete;

  std::recursive_mutex& mutex() { return mutex_; }

  // The checked push: refuses when the heap is full. Takes the mutex itself.
  bool Push(const DecodedAudioMetadata& record);
  // The same, logging the refusal as the block decoder does.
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
  // Removes the records from this time stamp on (with the mutex held); how
  // many.
  uint32_t RemoveFrom(uint64_t timestamp);

  static bool Later(const DecodedAudioMetadata& a, const DecodedAudioMetadata& b) {
    return Timestamp::IsLater(a.timestamp, b.timestamp);
  }

 private:
  std::recursive_mutex mutex_;
  LaterFn later_ = &Later;
  uint32_t count_ = 0;
  DecodedAudioMetadata records_[kCapacity];
};

// The five decoded-sample rings and the record heap: the store the block
// decoder writes into.
struct DecodedSampleStore final : public DecodedAudioStore {
  static constexpr int kChannels = 5;
  static constexpr uint32_t kCapacity = DecodedAudioStore::kRingLength;  // addressed samples per ring (2,880,000)
  static constexpr uint32_t kRingLength = 2'880'032;     // allocated samples per ring

  // Throws std::bad_alloc when the rings cannot be had.
  DecodedSampleStore();
  ~DecodedSampleStore() override;
  DecodedSampleStore(const DecodedSampleStore&) = delete;
  DecodedSampleStore& operator=(const DecodedSampleStore&) = delete;

  // The block decoder's side.
  float* Ring(int k) override { return channels[k]; }
  uint32_t RingLength() const override { return kCapacity; }
  void SetLastTimestamp(uint64_t timestamp) override { lastPacketTimestamp = timestamp; }
  // Under the heap's mutex; false (nothing stored) when the heap is full.
  bool PushMetadata(const DecodedAudioMetadata& record) override;

  // Writes count samples of each channel at the time stamp, continuing at the
  // ring start.
  void WriteSamples(uint64_t timestamp, const float* const channelSamples[kChannels], uint32_t count);
  // Copies count samples of each channel from the time stamp on.
  void ReadSamples(uint64_t timestamp, float* const out[kChannels], uint32_t count) const;
  // The samples ReadSamples copies, each channel's in window[c]: where they
  // lie in one run, in place in the ring, which the decoder writes again only
  // at time stamps a ring's length later; copied into out only across the
  // rings' end. The playout hands them on from there instead of copying every
  // block out first.
  void ViewSamples(uint64_t timestamp, const float* window[kChannels], float* const out[kChannels],
                   uint32_t count) const;

  // kRingLength samples each, 64-byte aligned, starting as silence. They come
  // from the system's zeroed pages, so a ring costs memory only where
  // samples have been written.
  float* channels[kChannels];
  const uint32_t capacity = kCapacity;
  DecodedAudioMetadataHeap metadata;
  uint64_t lastPacketTimestamp = 0;

 private:
  void* rings_ = nullptr;
};

}  // namespace reception
