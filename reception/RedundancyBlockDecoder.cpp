/*
 * Rebuilds lost data packets from erasure-coded groups of k data rows and m recovery rows.
 * Recovery packets create the blocks; data packets go into a matching block or wait in a second
 * pool until one exists. Once any k rows of a block are present, the missing data rows are decoded
 * in place and passed to the deliver callback. Blocks hold pointers into the packet pool, so a
 * block and its packets must be released together. The callback can lead back into the decoder, so
 * releases and resets that touch the block being handed on are held back.
 */
#include "reception/RedundancyBlockDecoder.h"

#include <algorithm>
#include <cstring>

#include "core/MessageRing.h"
#include "core/PacketTimingHistory.h"

namespace reception {

namespace {
// Timestamps are 32 bits wide but kept in 64. A range that crosses the wrap is stored with this
// added to its end, so the end stays greater than the start.
constexpr uint64_t kWrap = uint64_t{1} << 32;
constexpr uint32_t kKindRecovery = 0;
constexpr uint32_t kKindNormal = 1;
constexpr uint32_t kKindEmpty = 2;
constexpr const char* kBitstreamError = "Bitstream error - decoding failed. Check the log for details";

const char* KindName(uint32_t kind) { return kind == kKindNormal ? "normal" : "recovery"; }
}  // namespace

// State 2 marks a packet that lies on the free stack; 1 is a packet waiting for its block, 0 one
// that a block uses.
void RedundancyPacket::Clear() {
  state = 2;
  size = 0;
  timestamp = 0;
  duration = 0;
  port = 0;
  std::memset(payload, 0, sizeof(payload));
}

// Puts the block back to state 1, unclaimed; the first recovery packet then fills in its identity.
// creationTime is left alone here because that same step sets it.
void RedundancyBlock::Reset() {
  state = 1;
  firstTimestamp = lastTimestamp = 0;
  packetSize = 0;
  k = m = 0;
  duration = 0;
  normalCount = recoveryCount = 0;
  port = -1;
  recovered = false;
  for (auto& r : rows) r = RedundancyRow{};
}

// Both ends are inclusive and t is a plain 32-bit value. With start 4294966296 and 1920 samples
// the stored end is kWrap + 919, so t = 500 passes by the second test of the first line. The last
// line covers an end that wrapped without kWrap being added.
bool RedundancyBlock::InRange(uint64_t start, uint64_t end, uint64_t t) {
  if (end >= kWrap) return t >= start || t <= end - kWrap;
  if (start <= end) return start <= t && t <= end;
  return t >= start || t <= end;
}

// Pushes the packets from last to first, so packets[0] is on top of the stack and is taken first.
// Pointers to packets handed out earlier must no longer be in use.
void RedundancyPacketPool::Reset() {
  indexCount = 0;
  freeCount = 0;
  for (uint32_t i = kPackets; i-- > 0;) {
    packets[i].Clear();
    freeStack[freeCount++] = &packets[i];
  }
}

// Gives the position of the first entry at or after t, or indexCount if there is none. The order
// is by plain number, so after a wrap the newer, small timestamps stand at the front.
uint32_t RedundancyPacketPool::LowerBound(uint64_t t) const {
  return static_cast<uint32_t>(
      std::lower_bound(index, index + indexCount, t, [](const IndexEntry& e, uint64_t v) { return e.timestamp < v; }) -
      index);
}

// Equal timestamps go behind those already there, so entries of one timestamp stay in order of
// arrival. The recovery packets of a group rely on duplicates being allowed, since they share its
// start.
void RedundancyPacketPool::Insert(uint64_t t, RedundancyPacket* packet) {
  if (indexCount >= kPackets) return;  // cannot happen: every entry holds a packet of the pool
  const uint32_t at = static_cast<uint32_t>(
      std::upper_bound(index, index + indexCount, t, [](uint64_t v, const IndexEntry& e) { return v < e.timestamp; }) -
      index);
  std::memmove(index + at + 1, index + at, (indexCount - at) * sizeof(IndexEntry));
  index[at] = {t, packet};
  ++indexCount;
}

// The position must be below indexCount. The next entry moves into it, so a loop that releases
// must look at the same position again instead of advancing.
void RedundancyPacketPool::Release(uint32_t position) {
  RedundancyPacket* packet = index[position].packet;
  std::memmove(index + position, index + position + 1, (indexCount - position - 1) * sizeof(IndexEntry));
  --indexCount;
  packet->Clear();
  if (freeCount < kPackets) freeStack[freeCount++] = packet;
}

// The config pointer is kept and read later for the delay and timing settings, so it must outlive
// the decoder. creationTime is set here because Reset does not touch it.
RedundancyBlockDecoder::RedundancyBlockDecoder(DataPacketHandler deliver, const ReceiverConfig* config)
    : deliver_(std::move(deliver)),
      config_(config),
      report_(config->report),
      workspace_(std::make_unique<ErasureWorkspace>()),
      blocks_(std::make_unique<RedundancyBlock[]>(kBlocks)),
      blockPool_(std::make_unique<RedundancyPacketPool>()),
      waitingPool_(std::make_unique<RedundancyPacketPool>()) {
  for (uint32_t i = kBlocks; i-- > 0;) {
    blocks_[i].Reset();
    blocks_[i].creationTime = 0;
    freeBlocks_[freeBlockCount_++] = &blocks_[i];
  }
  blockPool_->Reset();
  waitingPool_->Reset();
}

RedundancyBlockDecoder::~RedundancyBlockDecoder() = default;

// The active list is sorted by start timestamp. The result may be activeCount_ or an entry with a
// later timestamp, so callers compare the entry before using it.
uint32_t RedundancyBlockDecoder::FindActive(uint64_t timestamp) const {
  return static_cast<uint32_t>(std::lower_bound(active_, active_ + activeCount_, timestamp,
                                                [](const ActiveEntry& e, uint64_t v) { return e.timestamp < v; }) -
                               active_);
}

// Drops the blocks, the waiting packets and the learned group shape. The state of the delay
// warning survives, so a reset alone does not make the same warning appear again.
void RedundancyBlockDecoder::ResetAll() {
  if (handingOn_ != nullptr) {
    // The packets being handed on live in the pools; clear once they are done.
    resetDeferred_ = true;
    return;
  }
  report_.Log(Penwick::kLogWarning, "Timestamp moved - clearing redundancy blocks");
  shape_ = GroupShape{};
  candidate_ = GroupShape{};
  // The blocks are not released one by one: resetting both pools below takes back their packets in
  // one go.
  activeCount_ = 0;
  freeBlockCount_ = 0;
  for (uint32_t i = kBlocks; i-- > 0;) {
    blocks_[i].Reset();
    freeBlocks_[freeBlockCount_++] = &blocks_[i];
  }
  blockPool_->Reset();
  waitingPool_->Reset();
}

// A data packet belongs to the first active block with its port whose range holds its timestamp.
// If no block matches, it is copied to the waiting pool, where AddRecoveryPacket looks for it when
// it creates a block.
void RedundancyBlockDecoder::AddNormalPacket(const uint8_t* data, uint32_t length, int32_t port,
                                             const TRP::Header& header) {
  if (blockPool_->freeCount == 0) {
    report_.Log(Penwick::kLogCritical, "No space left to store packets for recovery");
    return;
  }
  if (header.padding != 0) {
    report_.Log(Penwick::kLogError, "Invalid packet - padding expected to be zero. Skipping packet...");
    return;
  }
  for (uint32_t i = 0; i < activeCount_; ++i) {
    RedundancyBlock* block = active_[i].block;
    if (block->port != port || !block->InRange(header.timestamp)) continue;
    // Recovery is tried only after a row was added, as nothing else here can bring the block to k
    // rows. A packet the block rejects is dropped and does not go to the waiting pool.
    if (AcceptNormalPacket(header.timestamp, header.duration, data, length, port, block)) Recover(block);
    return;
  }
  RedundancyPacketPool& pool = *waitingPool_;
  if (pool.freeCount == 0) {
    report_.Log(Penwick::kLogError, "Failed to store normal packet in redundancy decoder - no space left");
    return;
  }
  RedundancyPacket* packet = pool.freeStack[--pool.freeCount];
  pool.Insert(header.timestamp, packet);
  packet->state = 1;
  packet->timestamp = header.timestamp;
  packet->duration = header.duration;
  packet->size = std::min<uint32_t>(length, kMaxDatagramBytes);
  packet->port = port;
  std::memcpy(packet->payload, data, packet->size);
}

// A packet whose start and port match an active block joins that block. Otherwise it must pass
// FitsStream before it gets a block of its own, and the waiting data packets in its range are then
// moved in.
void RedundancyBlockDecoder::AddRecoveryPacket(const uint8_t* data, uint32_t length,
                                               const RecoveryPacketHeader& header, int32_t port) {
  if (blockPool_->freeCount == 0) {
    report_.Log(Penwick::kLogCritical, "No space left to store packets for recovery");
    return;
  }
  if (config_->packetTiming != nullptr) {
    PacketTimingHistory& history = *config_->packetTiming;
    const int slot = history.SlotFor(header.timestamp);
    if (slot >= 0) {
      history.slots[slot].redundancyPackets.fetch_add(1, std::memory_order_relaxed);
      // The release store comes after the count, so a thread that reads this flag as true with
      // acquire order also sees the new count.
      history.changed.store(true, std::memory_order_release);
    }
  }
  // The end is the last sample of the group, not the one after it: start 1000 with 4 packets of
  // 240 samples gives 1959, and the next group can start at 1960.
  const uint64_t end = header.timestamp + header.duration * header.k - 1;
  if (header.duration == 0) {
    // Its block would end before it starts and so take in every packet.
    report_.Log(Penwick::kLogWarning, "Recovery packet for {} refused: its packets last 0 samples", header.timestamp);
    return;
  }

  const uint32_t headerLength = static_cast<uint32_t>(std::max(header.headerLength, 0));
  if (length < headerLength) return;  // the header reader guarantees the header fits
  const uint8_t* payload = data + headerLength;
  const uint32_t size = length - headerLength;
  // A row is kept in a packet of the pool; the packet path never hands on
  // more, other callers may.
  if (size > sizeof(RedundancyPacket::payload)) {
    report_.Log(Penwick::kLogError, "Refusing a recovery packet of {} bytes, more than a packet may have", length);
    return;
  }

  const bool validShape = header.k != 0 && header.m != 0 && header.k + header.m <= RedundancyBlock::kRows;
  for (uint32_t i = 0; i < activeCount_; ++i) {
    RedundancyBlock* block = active_[i].block;
    if (block->firstTimestamp == header.timestamp && block->port == port) {
      // The end is brought to its stored form before the comparison. It catches a packet that has
      // the same k and m but another duration, which would otherwise join a group with a different
      // span.
      if (block->state == 0 && validShape &&
          (block->k != header.k || block->m != header.m || block->lastTimestamp != (end < header.timestamp ? end + kWrap : end))) {
        report_.Log(Penwick::kLogWarning,
                    "Recovery packet for {}-{} (k {}, m {}) refused: its group {}-{} has k {}, m {}", header.timestamp,
                    end, static_cast<uint32_t>(header.k), static_cast<uint32_t>(header.m), block->firstTimestamp,
                    block->lastTimestamp, static_cast<uint32_t>(block->k), static_cast<uint32_t>(block->m));
        return;
      }
      if (validShape) CheckDecoderDelay(header.timestamp, end);
      StoreRecoveryPacket(payload, size, header, end, port, block);
      return;
    }
  }
  // A group of its own: only when it fits the stream's groups. Malformed
  // headers go on to the checks that name their fault.
  if (validShape) {
    // This call does more than test: it can adopt a new shape for the stream and release blocks
    // that no longer fit. It therefore has to run before a block is obtained.
    if (!FitsStream(header, end, port)) return;
    CheckDecoderDelay(header.timestamp, end);
  }
  RedundancyBlock* block = ObtainContext(header.timestamp);
  if (block == nullptr) {
    report_.Log(Penwick::kLogCritical, "Failed to obtain a free redundancy context");
    return;
  }
  // This must come before the loop below, because the first stored packet gives the block the port
  // and range that the waiting packets are compared with.
  StoreRecoveryPacket(payload, size, header, end, port, block);

  // Data packets that arrived before the block existed move into it.
  RedundancyPacketPool& waiting = *waitingPool_;
  for (uint32_t i = 0; i < waiting.indexCount;) {
    RedundancyPacket* packet = waiting.index[i].packet;
    if (packet->port != block->port || !block->InRange(packet->timestamp)) {
      ++i;
      continue;
    }
    // The payload is copied into a packet of the block pool, so the waiting one can be released at
    // once, whether or not the block accepted it.
    AcceptNormalPacket(packet->timestamp, packet->duration, packet->payload, packet->size, packet->port, block);
    waiting.Release(i);
  }
  Recover(block);
}

// Tells whether a timestamp lies a whole number of packets from the known start, in either
// direction. The signed 32-bit difference carries it across the wrap: start 4294967056 and
// timestamp 240 are 480 apart, which is on the grid for 240 samples a packet.
bool RedundancyBlockDecoder::GroupShape::OnGrid(uint64_t timestamp) const {
  const int64_t apart = static_cast<int32_t>(static_cast<uint32_t>(timestamp - start));
  return duration != 0 && static_cast<uint64_t>(apart < 0 ? -apart : apart) % duration == 0;
}

// Blocks of another port, blocks not yet claimed and an unknown shape count as fitting, since
// there is nothing to hold against them. The span is compared too: 1000 to 1959 is 960 samples and
// matches k 4 with 240 samples a packet.
bool RedundancyBlockDecoder::FitsShape(const RedundancyBlock* block) const {
  if (!shape_.known || block->port != shape_.port || block->state != 0) return true;
  return block->k == shape_.k && block->m == shape_.m &&
         block->lastTimestamp - block->firstTimestamp + 1 == shape_.duration * shape_.k &&
         shape_.OnGrid(block->firstTimestamp);
}

// Keeps one odd recovery packet from disturbing a running stream. A packet of a different size or
// off the grid is refused and remembered as the candidate; a second one that agrees with it makes
// that shape the stream's. The second may belong to the same group, because equal starts are on
// the grid.
bool RedundancyBlockDecoder::FitsStream(const RecoveryPacketHeader& header, uint64_t end, int32_t port) {
  const uint64_t start = header.timestamp;
  GroupShape seen;
  seen.known = true;
  seen.port = port;
  seen.k = header.k;
  seen.m = header.m;
  seen.duration = header.duration;
  seen.start = start;
  // A packet from another port replaces the shape at once, without needing a second packet to
  // confirm it.
  if (!shape_.known || shape_.port != port) {
    shape_ = seen;  // the stream's first group
    candidate_ = GroupShape{};
  } else if (!shape_.SameSize(header) || !shape_.OnGrid(start)) {
    if (candidate_.known && candidate_.port == port && candidate_.SameSize(header) && candidate_.OnGrid(start)) {
      // A second packet of the new shape: the sender's groups have changed.
      report_.Log(Penwick::kLogInfo, "Redundancy groups from {} on have k {}, m {} and {} samples a packet", start,
                  static_cast<uint32_t>(header.k), static_cast<uint32_t>(header.m), header.duration);
      shape_ = seen;
      candidate_ = GroupShape{};
    } else {
      // Each refused packet that does not confirm the candidate replaces it. Packets that fit the
      // stream leave the candidate in place, so the two confirming packets need not be adjacent.
      candidate_ = seen;
      if (!shape_.SameSize(header)) {
        report_.Log(Penwick::kLogWarning,
                    "Recovery packet for {}-{} refused: k {}, m {} and {} samples a packet do not fit the stream's "
                    "groups of k {}, m {} and {} samples a packet",
                    start, end, static_cast<uint32_t>(header.k), static_cast<uint32_t>(header.m), header.duration,
                    static_cast<uint32_t>(shape_.k), static_cast<uint32_t>(shape_.m), shape_.duration);
      } else {
        report_.Log(Penwick::kLogWarning,
                    "Recovery packet for {}-{} refused: its start is not on the stream's packets (a group starts at {}, "
                    "{} samples a packet)",
                    start, end, shape_.start, shape_.duration);
      }
      return false;
    }
  }
  // Its span must be clear of the other groups of its port. A group that does
  // not fit the stream (made before the stream's shape was known) gives way.
  const uint64_t last = end < start ? end + kWrap : end;
  for (uint32_t i = 0; i < activeCount_;) {
    RedundancyBlock* block = active_[i].block;
    // Two ranges overlap exactly when one contains the start of the other, so two tests are
    // enough. Against a group 1000-1959, a start of 1240 overlaps and a start of 1960 does not.
    const bool overlaps = block->state == 0 && block->port == port &&
                          (block->InRange(start) || RedundancyBlock::InRange(start, last, block->firstTimestamp));
    if (!overlaps) {
      ++i;
      continue;
    }
    // A fitting group wins over the newcomer, and so does the block being handed on, which
    // ReleaseBlock would leave in place anyway.
    if (FitsShape(block) || block == handingOn_) {
      report_.Log(Penwick::kLogWarning, "Recovery packet for {}-{} refused: it overlaps the group {}-{}", start, end,
                  block->firstTimestamp, block->lastTimestamp);
      return false;
    }
    report_.Log(Penwick::kLogWarning, "Releasing the group {}-{}: it does not fit the stream's groups",
                block->firstTimestamp, block->lastTimestamp);
    i = ReleaseBlock(i);
  }
  // Moving the reference to the latest accepted group keeps the distances in OnGrid short, well
  // inside what its signed 32-bit difference can express.
  shape_.start = start;
  return true;
}

// The packet is only looked at on top of the free stack and taken off once the block has accepted
// it, so a rejection needs no clean-up. The row already points at the payload before it is filled,
// so the bytes must be copied before Recover runs.
void RedundancyBlockDecoder::StoreRecoveryPacket(const uint8_t* payload, uint32_t size,
                                                 const RecoveryPacketHeader& header, uint64_t end, int32_t port,
                                                 RedundancyBlock* block) {
  RedundancyPacketPool& pool = *blockPool_;
  if (pool.freeCount == 0) return;
  RedundancyPacket* packet = pool.freeStack[pool.freeCount - 1];
  if (!AddRecoveryPacketToBlock(header.row, header.k, header.m, header.timestamp, end, packet->payload, size, port,
                                block)) {
    report_.Log(Penwick::kLogTrace, "Rejected redundancy packet {} for {}-{}", static_cast<uint32_t>(header.row),
                header.timestamp, end);
    return;
  }
  --pool.freeCount;
  // Recovery packets are indexed under the start of their group, not under their row. This puts
  // them inside the block's range, where ReleaseBlock finds them.
  pool.Insert(header.timestamp, packet);
  packet->state = 0;
  packet->timestamp = header.timestamp;
  packet->size = size;
  packet->port = port;
  std::memcpy(packet->payload, payload, size);
  report_.Log(Penwick::kLogTrace, "Accepted redundancy packet {} for {}-{}", static_cast<uint32_t>(header.row),
              header.timestamp, end);
  Recover(block);
}

// With a stray counter set, the fault is counted there by port instead of being shown to the user.
// Callers write the details to the log themselves in both cases.
void RedundancyBlockDecoder::ReportMalformed(int32_t port) {
  if (stray_ != nullptr) {
    stray_->Count(port);
  } else {
    report_.Post(kMessageError, "{}", kBitstreamError);
  }
}

// Checks a recovery packet against its block and registers its row. The first packet with a usable
// k and m claims the block and fixes its span, shape and packet size; later packets must match
// these.
bool RedundancyBlockDecoder::AddRecoveryPacketToBlock(uint8_t row, uint8_t k, uint8_t m, uint64_t start,
                                                      uint64_t end, uint8_t* data, uint32_t size, int32_t port,
                                                      RedundancyBlock* block) {
  if (k == 0 || m == 0) {
    report_.Log(Penwick::kLogWarning, "Invalid redundancy packet received - k = {}, m = {}, both must be > 0",
                static_cast<uint32_t>(k), static_cast<uint32_t>(m));
    return false;
  }
  // A block has 256 rows; a larger group cannot be held, whatever its packets say.
  if (static_cast<uint32_t>(k) + m > RedundancyBlock::kRows) {
    ReportMalformed(port);
    report_.Log(Penwick::kLogWarning, "Invalid redundancy packet received - k = {}, m = {}, k + m must not exceed {}",
                static_cast<uint32_t>(k), static_cast<uint32_t>(m), RedundancyBlock::kRows);
    return false;
  }
  if (block->recovered) return false;
  if (block->state == 1) {
    block->creationTime = static_cast<uint64_t>(SteadyNow());
    block->port = port;
    block->firstTimestamp = start;
    block->lastTimestamp = end < start ? end + kWrap : end;
    block->packetSize = size;
    block->k = k;
    block->m = m;
    block->state = 0;
  }
  if (block->firstTimestamp != start || block->port != port) {
    report_.Log(Penwick::kLogError, "Redundancy packet {}-{} not accepted by block {}-{}", start, end,
                block->firstTimestamp, block->lastTimestamp);
    return false;
  }
  if (block->k != k || block->m != m) {
    ReportMalformed(port);
    report_.Log(Penwick::kLogWarning, "Invalid values for redundancy packets, had k,m {},{} but received k,m {},{}",
                static_cast<uint32_t>(block->k), static_cast<uint32_t>(block->m), static_cast<uint32_t>(k),
                static_cast<uint32_t>(m));
    return false;
  }
  // Recovery rows lie behind the k data rows: with k 4, recovery row 1 takes slot 5. The duplicate
  // test comes before the payload checks, so a repeated row is traced and not reported as
  // malformed.
  const uint32_t slot = static_cast<uint32_t>(k) + row;
  if (slot < RedundancyBlock::kRows && block->rows[slot].kind != kKindEmpty) {
    report_.Log(Penwick::kLogTrace, "Received redundancy packet for row {}, but row is already occupied",
                static_cast<uint32_t>(row));
    return false;
  }
  // Since k is at least 1, row 255 would land at slot 256 or beyond, outside the table. Smaller
  // rows are checked against m in AddPacketToRow.
  if (row >= 255) {
    ReportMalformed(port);
    report_.Log(Penwick::kLogWarning, "Invalid redundancy packet received - row index {}", static_cast<uint32_t>(row));
    return false;
  }
  // An empty payload cannot carry a row of the code.
  if (size != block->packetSize || size % 8 != 0 || size == 0) {
    ReportMalformed(port);
    report_.Log(Penwick::kLogWarning, "Invalid payload for redundancy packets - had {} bytes, got {} bytes",
                block->packetSize, size);
    return false;
  }
  return AddPacketToRow(row, data, size, kKindRecovery, block);
}

// Stores the pointer without copying, so data must stay valid as long as the row is in use.
// Occupied rows are refused, which keeps the two counters equal to the number of distinct rows;
// Recover decides by them.
bool RedundancyBlockDecoder::AddPacketToRow(uint32_t row, uint8_t* data, uint32_t size, uint32_t kind,
                                            RedundancyBlock* block) {
  const uint64_t now = static_cast<uint64_t>(SteadyNow());
  // The times are in nanoseconds, counted from when the first recovery packet claimed the block.
  // An over-age block accepts no more rows but stays active until it is released.
  if (static_cast<double>(now - block->creationTime) / 1e9 > kBlockLifetimeSeconds) {
    report_.Log(Penwick::kLogCritical, "Redundancy block decoder too old! {} / {}", block->creationTime, now);
    return false;
  }
  const uint64_t k = block->k;
  const uint64_t m = block->m;
  // With k 4 and m 2, data rows use 0 to 3 and recovery rows 4 and 5; recovery row 2 gives 6 and
  // is refused.
  const uint64_t index = kind == kKindRecovery ? k + row : row;
  const bool invalid = kind == kKindRecovery ? index >= k + m : row >= k;
  if (invalid || index >= RedundancyBlock::kRows) {
    report_.Log(Penwick::kLogCritical, "Invalid {} packet index calculated, row {}, k {}, m {}", KindName(kind), row,
                static_cast<uint32_t>(k), static_cast<uint32_t>(m));
    return false;
  }
  RedundancyRow& slot = block->rows[index];
  if (slot.kind != kKindEmpty) {
    report_.Log(Penwick::kLogTrace, "Received {} packet for row {}, but row is already occupied (k={},m={})",
                KindName(kind), row, static_cast<uint32_t>(k), static_cast<uint32_t>(m));
    return false;
  }
  slot = {data, size, kind, static_cast<int32_t>(row)};
  if (kind == kKindRecovery) {
    ++block->recoveryCount;
  } else {
    ++block->normalCount;
  }
  return true;
}

// Warns when a group spans more samples than the decoder delay holds. At 48000 Hz and 0.5 seconds
// the limit is 24000; a group of 60 packets of 480 samples spans 28799, and the message asks for
// 0.600 seconds.
void RedundancyBlockDecoder::CheckDecoderDelay(uint64_t start, uint64_t end) {
  const float delay = config_->DecoderDelaySeconds();
  const float rate = static_cast<float>(config_->sampleRate);
  float samples = delay * rate;
  // Out-of-range settings must not reach the conversion (undefined for them).
  if (!(samples > 0.0f)) samples = 0.0f;
  // The negated comparison above also turns NaN into 0. 4294967040 is the largest float below
  // 2^32, so whatever reaches the cast fits into 32 bits.
  const uint32_t limit = samples >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(samples);
  // The warning is shown once until the limit changes or a group fits again; either one arms it
  // anew.
  if (limit != delayLimitSamples_) {
    delayWarningShown_ = false;
    delayLimitSamples_ = limit;
  }
  const uint64_t span = end - start;
  if (span <= limit) {
    delayWarningShown_ = false;
    return;
  }
  if (delayWarningShown_) return;
  const double seconds = static_cast<double>(static_cast<float>(span) / rate);
  report_.PostAndLog(kMessageWarning, Penwick::kLogWarning,
                     "The decoder delay is too short for the error correction userSettings. Increase the decoder "
                     "delay to at least {:.3f} seconds or decrease the error correction delay in the encoder.",
                     seconds);
  delayWarningShown_ = true;
}

// Takes a free block and enters it in the active list in timestamp order. It returns the block
// unclaimed, or null when none is free or the timestamp is held by the block being handed on. The
// list has at most one entry per timestamp, whatever the port.
RedundancyBlock* RedundancyBlockDecoder::ObtainContext(uint64_t timestamp) {
  if (freeBlockCount_ == 0) return nullptr;
  const uint32_t at = FindActive(timestamp);
  if (at < activeCount_ && active_[at].timestamp == timestamp) {
    report_.Log(Penwick::kLogCritical, "Context with timestamp {} is already present but should not have been here",
                timestamp);
    ReleaseBlock(at);
    if (at < activeCount_ && active_[at].timestamp == timestamp) return nullptr;  // held by a hand-over
  }
  if (freeBlockCount_ == 0) return nullptr;
  RedundancyBlock* block = freeBlocks_[--freeBlockCount_];
  // The position is looked up again, as ReleaseBlock above may have moved the entries.
  const uint32_t pos = FindActive(timestamp);
  std::memmove(active_ + pos + 1, active_ + pos, (activeCount_ - pos) * sizeof(ActiveEntry));
  active_[pos] = {timestamp, block};
  ++activeCount_;
  return block;
}

// Fills a data packet up to the row length, as decoding needs equally long rows. The pad length
// includes its own count bytes and is stored at the end, high byte first; bits 2 and 3 of byte 1
// tell how many count bytes there are. From 1195 to 1200 the last byte is 5; from 900 to 1200 the
// last two are 1 and 44.
void RedundancyBlockDecoder::Pad(uint8_t* packet, uint32_t length, uint32_t target) {
  if (length >= target) return;
  const uint32_t d = target - length;
  const uint32_t n = d <= 255 ? 1 : 2;
  std::memset(packet + length, 0, d);
  if (n == 1) {
    packet[target - 1] = static_cast<uint8_t>(d);
  } else {
    packet[target - 2] = static_cast<uint8_t>(d >> 8);
    packet[target - 1] = static_cast<uint8_t>(d);
  }
  if (target > 1) packet[1] = static_cast<uint8_t>(packet[1] | (n << 2));
}

// Reads back what Pad wrote: final bytes 1 and 44 mean 300, so 1200 becomes 900. Without count
// bytes the full length is returned. A rebuilt packet can hold any value here, so a pad longer
// than the row gives -1 and Recover drops the packet.
int64_t RedundancyBlockDecoder::UnpaddedLength(const uint8_t* packet, uint32_t target) {
  if (target < 2) return -1;
  const uint32_t n = (packet[1] >> 2) & 3u;
  if (n > target) return -1;
  uint32_t d = 0;
  for (uint32_t i = target - n; i < target; ++i) d = (d << 8) | packet[i];
  if (d > target) return -1;
  return static_cast<int64_t>(target - d);
}

// Works out the row of a data packet from its distance to the block's start. The caller must
// already have matched port and range. A true result means a row was added, and the caller then
// runs Recover.
bool RedundancyBlockDecoder::AcceptNormalPacket(uint64_t timestamp, uint64_t duration, const uint8_t* data,
                                                uint32_t size, int32_t port, RedundancyBlock* block) {
  RedundancyPacketPool& pool = *blockPool_;
  if (pool.freeCount == 0) return false;
  RedundancyPacket* packet = pool.freeStack[pool.freeCount - 1];
  if (block->duration != 0 && block->duration != duration) {
    ReportMalformed(port);
    report_.Log(Penwick::kLogWarning, "Invalid data packet received - duration {} does not match earlier received {}",
                duration, block->duration);
    report_.Log(Penwick::kLogTrace, "Rejected normal packet {} for {}-{}", timestamp, block->firstTimestamp,
                block->lastTimestamp);
    return false;
  }
  if (duration == 0) {
    ReportMalformed(port);
    report_.Log(Penwick::kLogWarning, "Invalid data packet received - duration 0");
    report_.Log(Penwick::kLogTrace, "Rejected normal packet {} for {}-{}", timestamp, block->firstTimestamp,
                block->lastTimestamp);
    return false;
  }
  block->duration = duration;
  // A timestamp below the start lies behind the wrap. With start 4294966296 and timestamp 440 the
  // distance is 1440, which is row 3 at 480 samples a packet.
  const uint64_t t = timestamp < block->firstTimestamp ? timestamp + kWrap : timestamp;
  const uint64_t row = (t - block->firstTimestamp) / duration;
  if (row > UINT32_MAX || !AddPacketToRow(static_cast<uint32_t>(row), packet->payload, size, kKindNormal, block)) {
    report_.Log(Penwick::kLogTrace, "Rejected normal packet {} for {}-{}", timestamp, block->firstTimestamp,
                block->lastTimestamp);
    return false;
  }
  --pool.freeCount;
  pool.Insert(timestamp, packet);
  packet->state = 0;
  packet->timestamp = timestamp;
  packet->size = std::min<uint32_t>(size, kMaxDatagramBytes);
  packet->port = port;
  std::memcpy(packet->payload, data, packet->size);
  // The padding goes behind the copied bytes, so it must follow the copy. packet->size keeps the
  // length without padding.
  Pad(packet->payload, packet->size, std::min<uint32_t>(block->packetSize, kMaxDatagramBytes));
  report_.Log(Penwick::kLogTrace, "Accepted normal packet {} for {}-{}", timestamp, block->firstTimestamp,
              block->lastTimestamp);
  return true;
}

// Decoding writes into the payloads of the recovery rows, so a rebuilt data row is still listed as
// missing here and its bytes appear under a recovery row.
void RedundancyBlockDecoder::LogRowsAfterRecovery(const RedundancyBlock* block) {
  for (uint32_t r = 0; r < block->k; ++r) {
    if (block->rows[r].kind == kKindEmpty) {
      report_.Log(Penwick::kLogTrace, "After recovery: Row {} of normal packets is missing", r);
    } else {
      report_.Log(Penwick::kLogTrace, "After recovery: Row {} of normal packets is version {}", r,
                  static_cast<uint32_t>(block->rows[r].data[0]));
    }
  }
  for (uint32_t j = 0; j < block->m; ++j) {
    const RedundancyRow& row = block->rows[block->k + j];
    if (row.kind == kKindEmpty) {
      report_.Log(Penwick::kLogTrace, "After recovery: Row {} of recovery packets is missing", j);
    } else {
      report_.Log(Penwick::kLogTrace, "After recovery: Row {} of recovery packets first byte {}", j,
                  static_cast<uint32_t>(row.data[0]));
    }
  }
}

// Any k distinct rows are enough, so this runs when data rows are missing but recovery rows make
// up the number. It can be called after every added row: a complete, recovered or still too small
// block returns at once.
void RedundancyBlockDecoder::Recover(RedundancyBlock* block) {
  const uint32_t k = block->k;
  const uint32_t m = block->m;
  if (!(block->normalCount < k && !block->recovered && block->normalCount + block->recoveryCount >= k)) return;
  report_.Log(Penwick::kLogTrace, "Starting recovery of range {} - {}", block->firstTimestamp, block->lastTimestamp);

  uint32_t e = 0;
  for (uint32_t r = 0; r < k; ++r) {
    const RedundancyRow& row = block->rows[r];
    if (row.kind == kKindEmpty) {
      report_.Log(Penwick::kLogTrace, "Row {} of normal packets is missing", r);
    } else {
      erasureBlocks_[e++] = {row.data, static_cast<uint8_t>(r)};
      report_.Log(Penwick::kLogTrace, "Row {} of normal packets is version {}", r,
                  static_cast<uint32_t>(row.data[0]));
    }
  }
  // Recovery rows must follow the data rows. With k 4 and data rows 0, 2 and 3 present, entry 3 is
  // the first recovery row; after decoding it holds the missing row 1 and carries that row number.
  for (uint32_t j = 0; j < m; ++j) {
    const RedundancyRow& row = block->rows[k + j];
    if (row.kind == kKindEmpty) {
      report_.Log(Penwick::kLogTrace, "Row {} of recovery packets is missing", j);
    } else {
      erasureBlocks_[e++] = {row.data, static_cast<uint8_t>(k + j)};
    }
  }
  if (e < k) {
    report_.Log(Penwick::kLogWarning, "RedundancyBlockDecoder: blockIndex {} < k {}", e, k);
    return;
  }
  for (uint32_t i = 0; i < k; ++i) {
    if (erasureBlocks_[i].data == nullptr) {
      report_.Log(Penwick::kLogCritical, "RedundancyBlockDecoder: tried recovering but not all rows were filled");
      return;
    }
  }
  report_.Log(Penwick::kLogTrace, "Restoring packets (k = {}, m = {}; has {} / {})", k, m, block->normalCount,
              block->recoveryCount);
  const uint32_t size = block->packetSize;
  if (CauchyDecode(*workspace_, static_cast<int>(k), static_cast<int>(m), erasureBlocks_, static_cast<int>(size)) !=
      0) {
    report_.Log(Penwick::kLogWarning, "Failed to restore data from redundant blocks");
    return;
  }

  struct Rebuilt {
    const uint8_t* data;
    int64_t length;
    uint32_t row;
  };
  Rebuilt rebuilt[RedundancyBlock::kRows];
  uint32_t count = 0;
  for (uint32_t i = block->normalCount; i < k; ++i) {
    const ErasureBlock& entry = erasureBlocks_[i];
    if (entry.data[0] > 3) {
      LogRowsAfterRecovery(block);
      report_.Log(Penwick::kLogCritical, "An error occurred while trying to recover packets");
    }
    // The results are copied to a local list because erasureBlocks_ belongs to the decoder and is
    // cleared before the callback runs.
    rebuilt[count++] = {entry.data, UnpaddedLength(entry.data, size), entry.row};
  }
  // Set before the hand-over, so a packet that arrives during it cannot start the same recovery
  // again.
  block->recovered = true;
  for (auto& entry : erasureBlocks_) entry = {nullptr, 0};
  report_.Log(Penwick::kLogInfo, "Recovered {} blocks", k - block->normalCount);

  // The handler may move the receive window, which would release this block
  // and reuse its packets: the block is kept until the hand-over ends, and
  // once a reset has been asked for the rest belongs to a stream left behind.
  handingOn_ = block;
  for (uint32_t i = 0; i < count && !resetDeferred_; ++i) {
    if (rebuilt[i].length < 0) {
      report_.Log(Penwick::kLogError, "Rebuilt packet of row {} ({}-{}) has a pad length beyond its {} bytes - dropped",
                  rebuilt[i].row, block->firstTimestamp, block->lastTimestamp, size);
      continue;
    }
    TRP::Header header;
    const SteadyTime now = SteadyNow();
    deliver_(rebuilt[i].data, static_cast<uint32_t>(rebuilt[i].length), true, now, header, block->port);
  }
  // This must be cleared before ResetAll, which would otherwise only postpone the reset once more.
  handingOn_ = nullptr;
  if (resetDeferred_) {
    resetDeferred_ = false;
    ResetAll();
  }
}

// Frees the block together with its packets and returns the position to look at next: the same one
// after a release, the following one when the block is being handed on and stays.
uint32_t RedundancyBlockDecoder::ReleaseBlock(uint32_t position) {
  if (position >= activeCount_) return position;
  RedundancyBlock* block = active_[position].block;
  if (block == handingOn_) return position + 1;  // released once its packets are handed on
  RedundancyPacketPool& pool = *blockPool_;
  auto walk = [&](uint32_t from) {
    while (from < pool.indexCount) {
      const RedundancyPacketPool::IndexEntry& entry = pool.index[from];
      if (entry.packet->port != block->port || !block->InRange(entry.timestamp)) break;
      pool.Release(from);
    }
  };
  walk(pool.LowerBound(block->firstTimestamp));
  // A block across the wrap has packets at both ends of the index: the high timestamps at the back
  // and those after the wrap at the front, which needs a second walk from 0.
  if (block->lastTimestamp >= kWrap) walk(0);
  std::memmove(active_ + position, active_ + position + 1, (activeCount_ - position - 1) * sizeof(ActiveEntry));
  --activeCount_;
  // The walks compare with the block's port and range, so it may be reset only after them.
  block->Reset();
  freeBlocks_[freeBlockCount_++] = block;
  return position;
}

// Releases blocks from the front of the active list until one has not ended before the playout
// position.
void RedundancyBlockDecoder::ReleaseExpiredBlocks(uint64_t playoutTimestamp) {
  while (activeCount_ > 0) {
    RedundancyBlock* block = active_[0].block;
    // The added wrap is cut off again for the comparison: a stored end of kWrap + 919 becomes 919.
    const uint64_t last = static_cast<uint32_t>(block->lastTimestamp);
    // Stopping at the block being handed on is essential: ReleaseBlock would leave it in place and
    // this loop would never end.
    if (!Timestamp::IsLater(playoutTimestamp, last) || block == handingOn_) return;
    report_.Log(Penwick::kLogTrace, "Clearing recovery block {}-{} (moving to {})", block->firstTimestamp,
                block->lastTimestamp, playoutTimestamp);
    ReleaseBlock(0);
  }
}

// Drops the waiting packets with exactly this timestamp, whatever their port. Other timestamps
// stay, including older ones.
void RedundancyBlockDecoder::ReleaseWaitingPackets(uint64_t timestamp) {
  RedundancyPacketPool& pool = *waitingPool_;
  uint32_t i = pool.LowerBound(timestamp);
  while (i < pool.indexCount && pool.index[i].packet->timestamp == timestamp) pool.Release(i);
}

}  // namespace reception
