#pragma once
// Remembers which data packets of the current stream have arrived: the set of
// received time stamps refuses duplicates; 15 s after its arrival a packet's
// waiting copy in the redundancy decoder is released; and once the playout
// has passed a packet (or it is 15 s old) the packets are walked in stream
// order and every gap is reported as missed samples.
//
// Three containers of 8,192 entries each, in storage of the store: a heap by
// arrival, the sorted set of time stamps (each with the port and digest of
// the packet received) and a heap by time stamp. Runs on the
// packet-processing thread only.
#include <cstdint>

#include "reception/ReceiverConfig.h"
#include "reception/Timestamp.h"

namespace reception {

class RedundancyBlockDecoder;

class PacketStore {
 public:
  static constexpr uint32_t kCapacity = 8'192;
  static constexpr double kMaxAgeSeconds = 15.0;

  explicit PacketStore(const ReceiverConfig* config);
  PacketStore(const PacketStore&) = delete;
  PacketStore& operator=(const PacketStore&) = delete;

  // Records one data packet; a full store refuses it with a message. port
  // and digest: where it came from and a digest of its bytes
  // (StreamLikeness::Digest), or 0 where it came from no port's bytes (it
  // was rebuilt).
  void Register(uint64_t timestamp, uint64_t duration, SteadyTime arrival, int32_t port = 0, uint64_t digest = 0);
  // Expiry pass, then the statistics walk, against the current steady time.
  // playoutTimestamp: the next block the playout expects; waiting: the pool
  // whose expired copies are released (may be null).
  void Update(uint64_t playoutTimestamp, RedundancyBlockDecoder* waiting);
  // Empties the store; the next packet is expected at the time stamp.
  void Reset(uint64_t timestamp);
  // Whether a packet with this time stamp was received.
  bool Contains(uint64_t timestamp) const;
  // The port and digest the packet of this time stamp was recorded with
  // (false where none was received): another port's packet of the same
  // time stamp is of the very same stream where its digest is the same,
  // however long after this one it came.
  bool Received(uint64_t timestamp, int32_t* port, uint64_t* digest) const;

  uint64_t expectedTimestamp() const { return expectedTimestamp_; }
  uint32_t arrivalCount() const { return arrivalCount_; }
  uint32_t timestampCount() const { return timestampCount_; }
  uint32_t receivedCount() const { return receivedCount_; }

 private:
  using LaterFn = bool (*)(const PacketStoreEntry&, const PacketStoreEntry&);
  uint32_t LowerBound(uint64_t timestamp) const;

  const ReceiverConfig* config_;
  ReceptionReport report_;
  PacketStoreEntry arrivalHeap_[kCapacity];
  uint32_t arrivalCount_ = 0;
  LaterFn arrivedLater_ = &PacketStoreEntry::ArrivedLater;
  uint64_t receivedTimestamps_[kCapacity];
  // Beside each received time stamp, in the same order.
  struct Source {
    int32_t port = 0;
    uint64_t digest = 0;
  };
  Source receivedSources_[kCapacity];
  uint32_t receivedCount_ = 0;
  PacketStoreEntry timestampHeap_[kCapacity];
  uint32_t timestampCount_ = 0;
  LaterFn stampedLater_ = &PacketStoreEntry::StampedLater;
  uint64_t expectedTimestamp_ = 0;
};

}  // namespace reception
