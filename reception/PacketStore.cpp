/*
 * Tracks received packets in two heaps and a sorted array, and turns holes in the stream into
 * missed-sample reports. Register enters a packet in all three. Update first empties the arrival
 * heap and the sorted array by age, then walks the time stamp heap behind the playout, carrying
 * expectedTimestamp_ from packet to packet. The two passes advance separately, so the three counts
 * may differ. Reset must set the first expected time stamp when a stream begins, or the walk
 * compares against an old one.
 */
#include "reception/PacketStore.h"

#include <algorithm>
#include <cstring>

#include "platform/Aligned.h"
#include "reception/FixedHeap.h"
#include "reception/RedundancyBlockDecoder.h"

namespace reception {

PacketStore::PacketStore(const ReceiverConfig* config) : config_(config), report_(config->report) {
  // Had here, not faulted in by the packet thread as the store fills.
  platform::TouchPages(arrivalHeap_, sizeof arrivalHeap_);
  platform::TouchPages(receivedTimestamps_, sizeof receivedTimestamps_);
  platform::TouchPages(receivedSources_, sizeof receivedSources_);
  platform::TouchPages(timestampHeap_, sizeof timestampHeap_);
}

// Gives the index of the first stamp not below the one sought, which is also where it would be
// inserted. In {100, 200, 300}, 200 gives 1, 250 gives 2 and 400 gives 3, which equals the count,
// so callers check the bound before reading.
uint32_t PacketStore::LowerBound(uint64_t timestamp) const {
  return static_cast<uint32_t>(std::lower_bound(receivedTimestamps_, receivedTimestamps_ + receivedCount_, timestamp) -
                               receivedTimestamps_);
}

bool PacketStore::Contains(uint64_t timestamp) const {
  const uint32_t at = LowerBound(timestamp);
  return at < receivedCount_ && receivedTimestamps_[at] == timestamp;
}

bool PacketStore::Received(uint64_t timestamp, int32_t* port, uint64_t* digest) const {
  const uint32_t at = LowerBound(timestamp);
  // On false, port and digest are left untouched.
  if (at >= receivedCount_ || receivedTimestamps_[at] != timestamp) return false;
  *port = receivedSources_[at].port;
  *digest = receivedSources_[at].digest;
  return true;
}

void PacketStore::Register(uint64_t timestamp, uint64_t duration, SteadyTime arrival, int32_t port, uint64_t digest) {
  // Checked before the first push, so a packet is entered everywhere or nowhere.
  if (arrivalCount_ >= kCapacity || timestampCount_ >= kCapacity || receivedCount_ >= kCapacity) {
    report_.PostAndLog(kMessageSevere, Penwick::kLogCritical, "Packet buffer full - failed to register packet ({}, {}, {})",
                       arrivalCount_, timestampCount_, receivedCount_);
    return;
  }
  const PacketStoreEntry entry{timestamp, arrival, Timestamp::Advance(timestamp, duration)};
  FixedHeapPush(arrivalHeap_, arrivalCount_, arrivedLater_, entry);
  FixedHeapPush(timestampHeap_, timestampCount_, stampedLater_, entry);
  const uint32_t at = LowerBound(timestamp);
  // A repeated time stamp keeps the port and digest of the first packet, though both heaps have
  // gained an entry. Both arrays must shift by the same index, or sources would stand beside the
  // wrong stamps.
  if (at == receivedCount_ || receivedTimestamps_[at] != timestamp) {
    std::memmove(receivedTimestamps_ + at + 1, receivedTimestamps_ + at, (receivedCount_ - at) * sizeof(uint64_t));
    std::memmove(receivedSources_ + at + 1, receivedSources_ + at, (receivedCount_ - at) * sizeof(Source));
    receivedTimestamps_[at] = timestamp;
    receivedSources_[at] = {port, digest};
    ++receivedCount_;
  }
}

void PacketStore::Update(uint64_t playoutTimestamp, RedundancyBlockDecoder* waiting) {
  const SteadyTime now = SteadyNow();
  while (arrivalCount_ > 0) {
    const PacketStoreEntry e = arrivalHeap_[0];
    // The root is the oldest arrival, so the first one still young ends the pass. An entry whose
    // stamp has already left the set, as the second of a repeated pair, goes whatever its age.
    if (AgeSeconds(now, e.arrivalTime) < kMaxAgeSeconds && Contains(e.timestamp)) break;
    if (waiting != nullptr) waiting->ReleaseWaitingPackets(e.timestamp);
    const uint32_t at = LowerBound(e.timestamp);
    if (at < receivedCount_ && receivedTimestamps_[at] == e.timestamp) {
      std::memmove(receivedTimestamps_ + at, receivedTimestamps_ + at + 1,
                   (receivedCount_ - at - 1) * sizeof(uint64_t));
      std::memmove(receivedSources_ + at, receivedSources_ + at + 1, (receivedCount_ - at - 1) * sizeof(Source));
      --receivedCount_;
    }
    FixedHeapPop(arrivalHeap_, arrivalCount_, arrivedLater_);
  }

  while (timestampCount_ > 0) {
    const PacketStoreEntry e = timestampHeap_[0];
    // A packet stamped exactly at the playout position stays; the playout must be later than it.
    if (!Timestamp::IsLater(playoutTimestamp, e.timestamp) && AgeSeconds(now, e.arrivalTime) < kMaxAgeSeconds) break;
    // With 1000 expected, a packet from 1000 to 1500 moves the expectation to 1500. A second copy
    // of it then ends at 1500 and counts as a double, while a packet at 2000 reports 500 missed
    // samples.
    if (e.timestamp == expectedTimestamp_) {
      expectedTimestamp_ = e.endTimestamp;
    } else if (e.endTimestamp == expectedTimestamp_) {
      report_.Log(Penwick::kLogTrace, "Received packet with double timestamp {}, receiving double stream",
                  expectedTimestamp_);
    } else if (Timestamp::IsLater(expectedTimestamp_, e.timestamp)) {
      // A packet behind the one walked before it (a second stream interleaved
      // with the first): nothing between them is missing, and counting the
      // distance the other way round would report billions of samples.
      report_.Log(Penwick::kLogTrace, "Packet stats: packet timestamped {} lies before the expected timestamp {}",
                  e.timestamp, expectedTimestamp_);
      // Moves forward only: with 1500 expected, a packet from 1200 to 1700 gives 1700, but one
      // ending at 1400 changes nothing. Stepping back would make the next packet look like a gap.
      if (Timestamp::IsLater(e.endTimestamp, expectedTimestamp_)) expectedTimestamp_ = e.endTimestamp;
    } else {
      if (auto status = config_->GetStatus()) status->CountMissingPackets(expectedTimestamp_, e.timestamp);
      report_.Log(Penwick::kLogWarning, "Packet stats: Missed {} samples (did not receive packet with timestamp {}, now @ {})",
                  Timestamp::Distance(expectedTimestamp_, e.timestamp), expectedTimestamp_, e.timestamp);
      expectedTimestamp_ = e.endTimestamp;
    }
    FixedHeapPop(timestampHeap_, timestampCount_, stampedLater_);
  }
}

// Zero counts are enough, as old entries beyond them are not read. Copies waiting in the
// redundancy decoder are not released here.
void PacketStore::Reset(uint64_t timestamp) {
  expectedTimestamp_ = timestamp;
  arrivalCount_ = 0;
  timestampCount_ = 0;
  receivedCount_ = 0;
}

}  // namespace reception
