/*
 * Keeps decoded audio in one circular buffer per channel and the block records in a heap ordered
 * by time stamp. A time stamp modulo kCapacity gives the position in every ring, so writer and
 * reader find the same place without a shared index. The sample copies take no lock themselves;
 * only the record heap has a mutex, so the order of sample write and record push matters.
 */
#include "reception/DecodedSampleStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Aligned.h"
#include "reception/FixedHeap.h"

namespace reception {

bool DecodedAudioMetadataHeap::Push(const DecodedAudioMetadata& record) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the insertion, so no other push can take the last place in
  // between.
  if (Full()) return false;
  PushUnchecked(record);
  return true;
}

bool DecodedAudioMetadataHeap::Push(const DecodedAudioMetadata& record, const ReceptionReport& report) {
  if (Push(record)) return true;
  report.Log(Penwick::kLogCritical, "Cannot store decoded audio metadata, no space left");
  return false;
}

void DecodedAudioMetadataHeap::PushUnchecked(const DecodedAudioMetadata& record) {
  FixedHeapPush(records_, count_, later_, record);
}

void DecodedAudioMetadataHeap::Pop() { FixedHeapPop(records_, count_, later_); }

void DecodedAudioMetadataHeap::Clear() {
  std::lock_guard lock(mutex_);
  while (count_ > 0) Pop();
}

uint32_t DecodedAudioMetadataHeap::RemoveFrom(uint64_t timestamp) {
  // The records kept move to the front, then go back into the heap one by
  // one: a push into place i touches places up to i only.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    // A record at exactly the given time stamp goes too: with 100, 200 and 300 stored, 200 keeps
    // only 100 and returns 2. Since kept never exceeds i, no unread record is overwritten.
    if (Timestamp::IsLater(timestamp, records_[i].timestamp)) records_[kept++] = records_[i];
  }
  const uint32_t removed = count_ - kept;
  count_ = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    // A copy, because the push rearranges the array this record lies in.
    const DecodedAudioMetadata record = records_[i];
    FixedHeapPush(records_, count_, later_, record);
  }
  return removed;
}

bool DecodedSampleStore::PushMetadata(const DecodedAudioMetadata& record) { return metadata.Push(record); }

namespace {

constexpr size_t kRingBytes = size_t{DecodedSampleStore::kRingLength} * sizeof(float);
static_assert(kRingBytes % 64 == 0, "every ring starts on a 64-byte boundary");

}  // namespace

DecodedSampleStore::DecodedSampleStore() {
  // calloc hands out large blocks as fresh zero pages without writing them:
  // they are committed here, not one fault at a time on the packet thread
  // through the stream's first 15 s.
  rings_ = std::calloc(1, kChannels * kRingBytes + 64);
  if (rings_ == nullptr) throw std::bad_alloc();
  platform::TouchPages(rings_, kChannels * kRingBytes + 64);
  // Rounds up to a multiple of 64, by at most 63 bytes, which the 64 extra bytes allocated cover.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(rings_) + 63) & ~uintptr_t{63};
  for (int c = 0; c < kChannels; ++c) channels[c] = reinterpret_cast<float*>(first + c * kRingBytes);
}

// Frees the pointer calloc returned; channels[0] may lie beyond it after the rounding.
DecodedSampleStore::~DecodedSampleStore() { std::free(rings_); }

void DecodedSampleStore::WriteSamples(uint64_t timestamp, const float* const channelSamples[kChannels],
                                      uint32_t count) {
  count = std::min(count, kCapacity);
  const uint32_t start = static_cast<uint32_t>(timestamp % kCapacity);
  // Samples up to the ring's end; the rest continue at its start. From start 2,879,900, a count of
  // 256 splits into 100 and 156.
  const uint32_t first = std::min(count, kCapacity - start);
  for (int c = 0; c < kChannels; ++c) {
    std::memcpy(channels[c] + start, channelSamples[c], first * sizeof(float));
    std::memcpy(channels[c], channelSamples[c] + first, (count - first) * sizeof(float));
  }
}

void DecodedSampleStore::ReadSamples(uint64_t timestamp, float* const out[kChannels], uint32_t count) const {
  count = std::min(count, kCapacity);
  const uint32_t start = static_cast<uint32_t>(timestamp % kCapacity);
  const uint32_t first = std::min(count, kCapacity - start);
  for (int c = 0; c < kChannels; ++c) {
    std::memcpy(out[c], channels[c] + start, first * sizeof(float));
    std::memcpy(out[c] + first, channels[c], (count - first) * sizeof(float));
  }
}

void DecodedSampleStore::ViewSamples(uint64_t timestamp, const float* window[kChannels], float* const out[kChannels],
                                     uint32_t count) const {
  count = std::min(count, kCapacity);
  const uint32_t start = static_cast<uint32_t>(timestamp % kCapacity);
  // A block ending exactly at the ring's end still counts as one run, and out stays untouched.
  if (count <= kCapacity - start) {
    for (int c = 0; c < kChannels; ++c) window[c] = channels[c] + start;
    return;
  }
  ReadSamples(timestamp, out, count);
  for (int c = 0; c < kChannels; ++c) window[c] = out[c];
}

}  // namespace reception
