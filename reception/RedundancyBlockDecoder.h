#pragma once
// The redundancy decoder of the receiver: for every redundancy block (k data
// packets protected by m recovery packets) it keeps copies of the packets that
// arrive, and once k of the k + m rows are there it rebuilds the missing data
// packets with CauchyDecode and hands each one, unpadded, to the data path as
// if it had arrived.
//
// A recovery packet must fit the stream's groups before it opens or joins a
// block: its k, m and packet duration those of the groups so far, its start on
// their grid of packets, its span clear of the other groups, and for a block
// that exists its k, m and end the block's. One that does not (a corrupted
// or forged header) is refused with one line and changes no block, so that it
// costs at most its own group's recovery. Groups of another shape are taken
// once two recovery packets agree on it (the sender's settings changed).
//
// All storage is fixed and allocated once: 1024 blocks, a pool of 4275 packets
// stored in blocks and a pool of 4275 data packets waiting for their block's
// first recovery packet, each pool with a free stack and a sorted time index.
// Everything runs on the packet-processing thread; nothing here locks.
#include <cstdint>
#include <functional>
#include <memory>

#include "reception/CauchyDecode.h"
#include "reception/ReceiverConfig.h"
#include "reception/StrayDatagramReport.h"
#include "reception/TrpPacket.h"

namespace reception {

struct RedundancyRow {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t kind = 2;  // 1 data, 0 recovery, 2 empty
  int32_t row = -1;
};

struct RedundancyPacket {
  uint32_t state = 2;  // 0 stored in a block, 1 waiting for its block, 2 free
  uint32_t size = 0;
  uint8_t payload[kMaxDatagramBytes] = {};
  uint64_t timestamp = 0;
  uint64_t duration = 0;
  int32_t port = 0;

  void Clear();
};

struct RedundancyBlock {
  static constexpr int kRows = 256;

  uint8_t state = 1;  // 1 unused, 0 in use
  uint64_t firstTimestamp = 0;
  uint64_t lastTimestamp = 0;  // 2^32 or more when the block crosses the wrap
  uint32_t packetSize = 0;
  uint8_t k = 0;
  uint8_t m = 0;
  uint64_t duration = 0;
  uint32_t normalCount = 0;
  uint32_t recoveryCount = 0;
  int32_t port = -1;
  bool recovered = false;
  uint64_t creationTime = 0;
  RedundancyRow rows[kRows];

  void Reset();
  // Whether a time stamp lies in the block's range, both ends included.
  bool InRange(uint64_t t) const { return InRange(firstTimestamp, lastTimestamp, t); }
  static bool InRange(uint64_t start, uint64_t end, uint64_t t);
};

// A fixed pool of packets with its free stack (last in, first out) and its
// index sorted by time stamp (equal stamps in arrival order).
struct RedundancyPacketPool {
  static constexpr uint32_t kPackets = 4275;
  struct IndexEntry {
    uint64_t timestamp;
    RedundancyPacket* packet;
  };

  RedundancyPacket packets[kPackets];
  RedundancyPacket* freeStack[kPackets];
  uint32_t freeCount = 0;
  IndexEntry index[kPackets];
  uint32_t indexCount = 0;

  void Reset();
  // Position of the first index entry whose time stamp is not below t.
  uint32_t LowerBound(uint64_t t) const;
  // Files a packet taken from the free stack under t, behind equal stamps.
  void Insert(uint64_t t, RedundancyPacket* packet);
  // Removes the index entry at a position and returns its packet, cleared,
  // to the free stack.
  void Release(uint32_t position);
};

class RedundancyBlockDecoder {
 public:
  static constexpr uint32_t kBlocks = 1024;
  // A block takes packets for this long after its first recovery packet.
  static constexpr double kBlockLifetimeSeconds = 3.0;

  using DataPacketHandler =
      std::function<void(const uint8_t*, uint32_t, bool, const SteadyTime&, TRP::Header&, int32_t)>;
  struct ActiveEntry {
    uint64_t timestamp;
    RedundancyBlock* block;
  };

  RedundancyBlockDecoder(DataPacketHandler deliver, const ReceiverConfig* config);
  ~RedundancyBlockDecoder();
  RedundancyBlockDecoder(const RedundancyBlockDecoder&) = delete;
  RedundancyBlockDecoder& operator=(const RedundancyBlockDecoder&) = delete;

  // A data packet the data path accepted (whole datagram, header included).
  void AddNormalPacket(const uint8_t* data, uint32_t length, int32_t port, const TRP::Header& header);
  // A recovery packet (whole datagram, header included).
  void AddRecoveryPacket(const uint8_t* data, uint32_t length, const RecoveryPacketHeader& header, int32_t port);

  // Where packets that cannot belong to a group are counted (without one,
  // each is reported as a decoding failure).
  void SetStrayReport(StrayDatagramReport* stray) { stray_ = stray; }

  // Empties the whole redundancy state (a move of the receive window).
  void ResetAll();
  // Releases the block at a position of the active list; returns the position
  // of the block that follows it.
  uint32_t ReleaseBlock(uint32_t position);
  // Releases the blocks at the front of the active list that end before the
  // playout time stamp, stopping at the first live one.
  void ReleaseExpiredBlocks(uint64_t playoutTimestamp);
  // Returns the waiting copies of a time stamp to their pool (packet store
  // expiry).
  void ReleaseWaitingPackets(uint64_t timestamp);

  // Inspection.
  uint32_t activeCount() const { return activeCount_; }
  const ActiveEntry& active(uint32_t i) const { return active_[i]; }
  uint32_t freeBlocks() const { return freeBlockCount_; }
  const RedundancyPacketPool& blockPool() const { return *blockPool_; }
  const RedundancyPacketPool& waitingPool() const { return *waitingPool_; }
  const ErasureBlock& erasureBlock(int i) const { return erasureBlocks_[i]; }

  // The operations of one block, public for tests.
  bool AcceptNormalPacket(uint64_t timestamp, uint64_t duration, const uint8_t* data, uint32_t size, int32_t port,
                          RedundancyBlock* block);
  bool AddRecoveryPacketToBlock(uint8_t row, uint8_t k, uint8_t m, uint64_t start, uint64_t end,
                                uint8_t* data, uint32_t size, int32_t port, RedundancyBlock* block);
  bool AddPacketToRow(uint32_t row, uint8_t* data, uint32_t size, uint32_t kind, RedundancyBlock* block);
  void Recover(RedundancyBlock* block);
  void CheckDecoderDelay(uint64_t start, uint64_t end);
  RedundancyBlock* ObtainContext(uint64_t timestamp);

  // The padded form on which the erasure code works: a packet of length
  // bytes in a buffer of at least target bytes is brought to target bytes.
  static void Pad(uint8_t* packet, uint32_t length, uint32_t target);
  // Length of a rebuilt packet of target bytes, or -1 when its pad length
  // does not fit it.
  static int64_t UnpaddedLength(const uint8_t* packet, uint32_t target);

 private:
  void StoreRecoveryPacket(const uint8_t* payload, uint32_t size, const RecoveryPacketHeader& header, uint64_t end,
                           int32_t port, RedundancyBlock* block);
  // The shape of a stream's groups: k, m, samples a packet, and the start of
  // one group, which sets the grid of packets the others start on.
  struct GroupShape {
    bool known = false;
    int32_t port = -1;
    uint8_t k = 0;
    uint8_t m = 0;
    uint64_t duration = 0;
    uint64_t start = 0;

    bool SameSize(const RecoveryPacketHeader& header) const {
      return k == header.k && m == header.m && duration == header.duration;
    }
    // Whether a start lies a whole number of packets from this shape's start
    // (on the 32-bit stream clock, either way).
    bool OnGrid(uint64_t timestamp) const;
  };
  // Whether a recovery packet that opens a new group fits the stream's groups
  // (or is the first, or confirms a new shape); false after its refusal line.
  bool FitsStream(const RecoveryPacketHeader& header, uint64_t end, int32_t port);
  // Whether a block holds up against the stream's shape (one made before the
  // shape was known may not).
  bool FitsShape(const RedundancyBlock* block) const;
  void LogRowsAfterRecovery(const RedundancyBlock* block);
  uint32_t FindActive(uint64_t timestamp) const;
  void ReportMalformed(int32_t port);

  DataPacketHandler deliver_;
  bool delayWarningShown_ = false;
  uint32_t delayLimitSamples_ = 0;
  const ReceiverConfig* config_;
  ReceptionReport report_;
  StrayDatagramReport* stray_ = nullptr;
  ErasureBlock erasureBlocks_[RedundancyBlock::kRows] = {};
  std::unique_ptr<ErasureWorkspace> workspace_;
  std::unique_ptr<RedundancyBlock[]> blocks_;
  RedundancyBlock* freeBlocks_[kBlocks];
  uint32_t freeBlockCount_ = 0;
  ActiveEntry active_[kBlocks];
  uint32_t activeCount_ = 0;
  std::unique_ptr<RedundancyPacketPool> blockPool_;
  std::unique_ptr<RedundancyPacketPool> waitingPool_;

  GroupShape shape_;      // of the stream's groups
  GroupShape candidate_;  // another shape, seen once

  // The block whose rebuilt packets are being handed on: it is not released
  // meanwhile, and a reset asked for meanwhile runs once the hand-over ends.
  RedundancyBlock* handingOn_ = nullptr;
  bool resetDeferred_ = false;
};

}  // namespace reception
