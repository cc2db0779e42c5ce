#pragma once
// A decoded-audio store for tests: five rings of a chosen length and the
// metadata records in the order they were filed, with a chosen capacity.
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoder/DecodedAudio.h"

namespace testsupport {

class TestAudioStore final : public DecodedAudioStore {
 public:
  explicit TestAudioStore(uint32_t ringLength = 1u << 20, uint32_t capacity = kMetadataCapacity)
      : length_(ringLength), capacity_(capacity) {
    for (auto& ring : rings_) ring.assign(ringLength, 0.0f);
  }

  float* Ring(int k) override { return rings_[k].data(); }
  uint32_t RingLength() const override { return length_; }
  void SetLastTimestamp(uint64_t timestamp) override { lastTimestamp = timestamp; }
  bool PushMetadata(const DecodedAudioMetadata& record) override {
    std::lock_guard lock(mutex_);
    if (records.size() >= capacity_) return false;
    records.push_back(record);
    return true;
  }

  // Samples [from, from + count) of ring k, wrapping at the ring's end.
  std::vector<float> Read(int k, uint64_t from, uint32_t count) const {
    std::vector<float> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = rings_[k][(from + i) % length_];
    return out;
  }

  uint64_t lastTimestamp = 0;
  std::vector<DecodedAudioMetadata> records;

 private:
  uint32_t length_;
  uint32_t capacity_;
  std::vector<float> rings_[kDecodedChannels];
  std::mutex mutex_;
};

}  // namespace testsupport
