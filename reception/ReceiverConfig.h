#pragma once
// What the receiver reads of its decoder instance: the reporting channels,
// the stream-key texts, the thread settings and the status object. The
// application fills it from the instance configuration.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "reception/ReceptionReport.h"
#include "reception/StreamKeys.h"

class FileEventNotifier;
class PacketTimingHistory;

namespace reception {

class AncillarySlot;

// The status calls of the network side.
class ReceptionStatus {
 public:
  virtual ~ReceptionStatus() = default;
  // Once per datagram read, also for a failed read (zero address, count 0).
  virtual void RegisterSender(const sockaddr_storage& sender, int32_t byteCount) = 0;
  // A data packet of a stream generation newer than this decoder.
  virtual void ReportVersionMismatch(uint8_t version) = 0;

  // The stream reports of the data path and the watchdog (nothing by default).
  virtual void ReportSwitchingStream() {}
  virtual void ReportNoPackets(int64_t /*seconds*/) {}
  virtual void ReportStreamBack(int64_t /*seconds*/, int32_t /*uselessPackets*/) {}
  // Packets arrive, but none could be decoded for `seconds`: the stream
  // lost its decoding and waits for its next stream header.
  virtual void ReportStreamUndecodable(int64_t /*seconds*/) {}
  // Packets arrive, but for `seconds` none could be decrypted with the
  // stream key set (a silence as far as the programme goes).
  virtual void ReportStreamUndecryptable(int64_t /*seconds*/) {}
  virtual void CountMissingPackets(uint64_t /*from*/, uint64_t /*to*/) {}
  virtual void CountLatePacket(uint64_t /*timestamp*/, float /*lateMs*/, bool /*recovered*/) {}
  virtual void RecordPacketTiming(uint64_t /*timestamp*/, uint32_t /*duration*/, bool /*recovered*/,
                                  bool /*reset*/) {}
  // The playout had to jump over a stretch nobody asked to skip.
  virtual void BeginLossRecord(uint64_t /*start*/, uint64_t /*end*/) {}
};

struct ReceiverConfig {
  ReceptionReport report{nullptr, nullptr};
  StreamKeyTexts* keys = nullptr;
  int32_t sampleRate = 192'000;
  uint64_t affinityMask = 0;  // 0: none
  int32_t normalPriority = 0;
  int32_t aboveNormalPriority = 1;
  int32_t highestPriority = 2;
  // The decoder delay setting in seconds (the instance's, kept current by the
  // settings push); 1 s when none is given.
  const std::atomic<float>* decoderDelay = nullptr;
  // Writes the stream-lost (0) and stream-back (1) notify files; each event's
  // switch is checked by the notifier. Null: no files.
  FileEventNotifier* notifier = nullptr;
  // Counts recovery packets per block of stream time. Null: not counted.
  PacketTimingHistory* packetTiming = nullptr;
  // Takes the auxiliary block of every reset packet. Null: dropped.
  AncillarySlot* ancillary = nullptr;

  float DecoderDelaySeconds() const {
    return decoderDelay != nullptr ? decoderDelay->load(std::memory_order_relaxed) : 1.0f;
  }

  // The current status object; may be replaced while reports are under way,
  // so every report takes its own reference.
  std::shared_ptr<ReceptionStatus> GetStatus() const { return std::atomic_load(&status); }
  void SetStatus(std::shared_ptr<ReceptionStatus> s) { std::atomic_store(&status, std::move(s)); }

  std::shared_ptr<ReceptionStatus> status;
};

}  // namespace reception
