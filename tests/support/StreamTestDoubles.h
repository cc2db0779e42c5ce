#pragma once
// Test support for the stream receiver's decoding side: a status object that
// keeps the stream reports, a block decoder that records what it decodes, a
// player that records what is played, and a paced sender of a whole TRP
// stream (data packets with reset packets, recovery packets computed with the
// test erasure code, protection on or off) over UDP.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decoder/DecodingContext.h"
#include "reception/ReceiverConfig.h"
#include "reception/ReceiverLinks.h"

namespace testsupport {

// Keeps every stream report (any thread).
class StreamStatus final : public reception::ReceptionStatus {
 public:
  void RegisterSender(const sockaddr_storage&, int32_t) override {}
  void ReportVersionMismatch(uint8_t) override {}
  void ReportSwitchingStream() override { switches++; }
  void ReportNoPackets(int64_t seconds) override {
    std::lock_guard lock(mutex_);
    noPackets.push_back(seconds);
  }
  void ReportStreamBack(int64_t seconds, int32_t useless) override {
    std::lock_guard lock(mutex_);
    streamBack.emplace_back(seconds, useless);
  }
  void ReportStreamUndecodable(int64_t seconds) override {
    std::lock_guard lock(mutex_);
    undecodable.push_back(seconds);
  }
  void ReportStreamUndecryptable(int64_t seconds) override {
    std::lock_guard lock(mutex_);
    undecryptable.push_back(seconds);
  }
  void CountMissingPackets(uint64_t from, uint64_t to) override {
    std::lock_guard lock(mutex_);
    missing.emplace_back(from, to);
  }
  void CountLatePacket(uint64_t timestamp, float lateMs, bool) override {
    std::lock_guard lock(mutex_);
    late.emplace_back(timestamp, lateMs);
  }
  void RecordPacketTiming(uint64_t, uint32_t, bool, bool) override { timings++; }
  void BeginLossRecord(uint64_t start, uint64_t end) override {
    std::lock_guard lock(mutex_);
    losses.emplace_back(start, end);
  }

  std::atomic<int> switches{0};
  std::atomic<int> timings{0};
  std::vector<int64_t> noPackets;
  std::vector<std::pair<int64_t, int32_t>> streamBack;
  std::vector<int64_t> undecodable;
  std::vector<int64_t> undecryptable;
  std::vector<std::pair<uint64_t, uint64_t>> missing;
  std::vector<std::pair<uint64_t, float>> late;
  std::vector<std::pair<uint64_t, uint64_t>> losses;
  std::mutex mutex_;
};

// What the recording block decoder saw of one packet.
struct DecodedPacketRecord {
  uint64_t timestamp;
  bool recovered;
  bool reset;
  uint32_t payloadSize;
  std::vector<uint8_t> payload;  // the bytes behind the header
};

// Decodes nothing: a packet becomes a block of `duration` samples, each
// channel filled with the packet's time stamp modulo 1000, and a record in
// the heap; the context moves on by the duration. Stream parameters come from
// the stream header (pilot gain byte 0 / 255 x 0.18, flag byte bit 7).
class RecordingBlockDecoder final : public reception::BlockDecoder {
 public:
  RecordingBlockDecoder(const reception::ReceiverConfig* config, reception::DecodedSampleStore* store)
      : config_(config), store_(store) {}

  void ProcessStreamPacket(const reception::ReceivedPacket& packet, DecodingContext& context) override;
  void DecodePacket(const reception::ReceivedPacket& packet, DecodingContext& context) override;

  std::vector<DecodedPacketRecord> Decoded() {
    std::lock_guard lock(mutex_);
    return decoded_;
  }
  size_t DecodedCount() {
    std::lock_guard lock(mutex_);
    return decoded_.size();
  }
  // Packets at these time stamps fail to decode (error state).
  std::set<uint64_t> failAt;

 private:
  const reception::ReceiverConfig* config_;
  reception::DecodedSampleStore* store_;
  std::mutex mutex_;
  std::vector<DecodedPacketRecord> decoded_;
};

// Records each block once (time stamp, restart, gain, first sample), and
// every piece with its samples.
class RecordingPlayer final : public reception::PlayerLink {
 public:
  void ApplyStreamParameters(float pilotGain, bool streamFlag) override {
    lastPilotGain = pilotGain;
    lastStreamFlag = streamFlag;
    streamParameters++;
  }
  // The output's own count, as far as a receiver needs it: what is written
  // ahead of what is read.
  uint32_t BufferedOutputSamples() const override { return writePosition.load() - readPosition.load(); }
  void RequestMoveRead() override { moveReads++; }
  void FadeOutBeforeGap() override { fadeOuts++; }
  void ResetTimestampTable() override { tableResets++; }
  void SetOutputProgressSlot(std::function<void(uint64_t, uint32_t, bool)> s) override { slot = std::move(s); }
  void PlayBlock(const reception::PlayoutBlock& block) override;
  void NoteReceivedUpTo(uint64_t, int64_t arrivalNs, uint64_t arrivedEnd, int64_t path) override {
    std::lock_guard lock(mutex_);
    notes_.push_back({arrivedEnd, arrivalNs});
    notePaths_.push_back(path);
  }

  void NoteArrival(uint64_t end, int64_t arrivalNs, int64_t path) override {
    std::lock_guard lock(mutex_);
    groupNotes_.push_back({end, arrivalNs});
    groupPaths_.push_back(path);
  }
  void NotePathArrival(uint64_t end, int64_t arrivalNs, int64_t path) override {
    std::lock_guard lock(mutex_);
    pathNotes_.push_back({end, arrivalNs});
    pathNotePaths_.push_back(path);
  }
  void NoteGroupArrival(uint64_t end, int64_t arrivalNs, int64_t path) override {
    std::lock_guard lock(mutex_);
    firstNotes_.push_back({end, arrivalNs});
    firstPaths_.push_back(path);
  }

  // Every arrival noted: (the end of the packet that came, when it came).
  std::vector<std::pair<uint64_t, int64_t>> Notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  // Every recovery packet's arrival noted: (its group's end, when it came).
  std::vector<std::pair<uint64_t, int64_t>> GroupNotes() {
    std::lock_guard lock(mutex_);
    return groupNotes_;
  }
  // The path each arrival noted (NoteReceivedUpTo), each arrival for the
  // speed law alone (NoteArrival) and each group's first came by.
  std::vector<int64_t> NotePaths() {
    std::lock_guard lock(mutex_);
    return notePaths_;
  }
  std::vector<int64_t> GroupPaths() {
    std::lock_guard lock(mutex_);
    return groupPaths_;
  }
  std::vector<int64_t> FirstPaths() {
    std::lock_guard lock(mutex_);
    return firstPaths_;
  }
  // Every data packet's arrival on every path of the stream (NotePathArrival).
  std::vector<std::pair<uint64_t, int64_t>> PathNotes() {
    std::lock_guard lock(mutex_);
    return pathNotes_;
  }
  std::vector<int64_t> PathNotePaths() {
    std::lock_guard lock(mutex_);
    return pathNotePaths_;
  }
  // Every group's first datagram noted: (its group's end, when it came).
  std::vector<std::pair<uint64_t, int64_t>> FirstNotes() {
    std::lock_guard lock(mutex_);
    return firstNotes_;
  }
  std::vector<uint64_t> Played() {
    std::lock_guard lock(mutex_);
    return played_;
  }
  std::vector<bool> Restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  std::vector<float> Gains() {
    std::lock_guard lock(mutex_);
    return gains_;
  }
  // The first sample of channel 0 of each played block.
  std::vector<float> FirstSamples() {
    std::lock_guard lock(mutex_);
    return firstSamples_;
  }
  // Every piece handed over: (offset in its block, sample count).
  std::vector<std::pair<uint32_t, uint32_t>> Pieces() {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  // Channel k of everything played, piece after piece.
  std::vector<float> Samples(int k) {
    std::lock_guard lock(mutex_);
    return samples_[k];
  }

  std::atomic<uint32_t> readPosition{0};
  std::atomic<uint32_t> writePosition{0};
  int32_t sampleRate = 192'000;
  std::atomic<float> lastPilotGain{0};
  std::atomic<bool> lastStreamFlag{false};
  std::atomic<int> streamParameters{0};
  std::atomic<int> moveReads{0};
  std::atomic<int> fadeOuts{0};  // one a playout pass that found nothing to follow on with
  std::atomic<int> tableResets{0};
  std::function<void(uint64_t, uint32_t, bool)> slot;

 private:
  std::vector<std::pair<uint64_t, int64_t>> notes_;
  std::vector<std::pair<uint64_t, int64_t>> groupNotes_;
  std::vector<int64_t> groupPaths_;
  std::vector<int64_t> notePaths_;
  std::vector<int64_t> firstPaths_;
  std::vector<std::pair<uint64_t, int64_t>> pathNotes_;
  std::vector<int64_t> pathNotePaths_;
  std::vector<std::pair<uint64_t, int64_t>> firstNotes_;
  std::mutex mutex_;
  std::vector<uint64_t> played_;
  std::vector<bool> restarts_;
  std::vector<float> gains_;
  std::vector<float> firstSamples_;
  std::vector<std::pair<uint32_t, uint32_t>> pieces_;
  std::vector<float> samples_[reception::DecodedSampleStore::kChannels];
};

// The padded form of a data packet for the erasure code (independent of the
// receiver's): zeros up to the target, the pad length in the last one or two
// bytes, most significant first, and their number in byte 1 bits 3-2.
std::vector<uint8_t> PadForErasure(std::vector<uint8_t> packet, size_t target);

// One datagram of a test stream.
struct StreamDatagram {
  std::vector<uint8_t> bytes;  // as sent (protected when the stream is)
  uint32_t timestamp;          // data packet: its own; recovery packet: its group's start
  bool recovery;
  int row;                     // within its group: data 0..k-1, recovery k..k+m-1
  int group;
};

struct TestStreamPlan {
  uint32_t firstTimestamp = 0;
  uint16_t duration = 2040;
  int groups = 4;
  int k = 8;  // data packets per redundancy group
  int m = 3;  // recovery packets per group (0: none)
  uint8_t version = 3;
  bool resetEveryGroup = true;  // the group's first data packet carries the stream header
  const uint8_t* key = nullptr;  // 16 key bytes: protection on
  uint32_t seed = 1;
};

// Data packets with varied payload lengths (the group's recovery packets are
// computed over them in padded form), each group followed by its recovery
// packets. With `packets`, those (groups x k complete data packets, in
// stream order) are sent instead of generated ones.
std::vector<StreamDatagram> BuildTestStream(const TestStreamPlan& plan,
                                            const std::vector<std::vector<uint8_t>>* packets = nullptr);

// A datagram of random bytes (1 to maxBytes of them), as anyone on the
// network may send to a stream's port: about one in a hundred passes the
// header checks as a data packet, at a random time stamp.
std::vector<uint8_t> RandomDatagram(std::mt19937& random, size_t maxBytes = 1400);

// Sends the datagrams to 127.0.0.1:port, pausing pauseUs microseconds after
// each. False when a send failed.
bool SendPaced(const std::vector<StreamDatagram>& datagrams, uint16_t port, int pauseUs = 200);

}  // namespace testsupport
