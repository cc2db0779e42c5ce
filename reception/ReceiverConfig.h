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

namespace reception {

// The status calls of the network side.
class ReceptionStatus {
 public:
  virtual ~ReceptionStatus() = default;
  // Once per datagram read, also for a failed read (zero address, count 0).
  virtual void RegisterSender(const sockaddr_storage& sender, int32_t byteCount) = 0;
  // A data packet of a stream generation newer than this decoder.
  virtual void ReportVersionMismatch(uint8_t version) = 0;
};

struct ReceiverConfig {
  ReceptionReport report{nullptr, nullptr};
  StreamKeyTexts* keys = nullptr;
  int32_t sampleRate = 192'000;
  uint64_t affinityMask = 0;  // 0: none
  int32_t normalPriority = 0;
  int32_t aboveNormalPriority = 1;
  int32_t highestPriority = 2;

  // The current status object; may be replaced while reports are under way,
  // so every report takes its own reference.
  std::shared_ptr<ReceptionStatus> GetStatus() const { return std::atomic_load(&status); }
  void SetStatus(std::shared_ptr<ReceptionStatus> s) { std::atomic_store(&status, std::move(s)); }

  std::shared_ptr<ReceptionStatus> status;
};

}  // namespace reception
