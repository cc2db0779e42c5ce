#include "reception/TrpReceiver.h"

namespace reception {

TRPReceiver::TRPReceiver(const ReceiverConfig* config) : Networking::Receiver(config) {}

TRPReceiver::~TRPReceiver() { StopThreads(); }

void TRPReceiver::Start() { StartThreads(); }

void TRPReceiver::Stop() {
  StopThreads();
  rangeMovePending_.store(true, std::memory_order_release);
}

bool TRPReceiver::MayMoveTimestampRange() {
  if (HasBufferedOutput()) return false;
  if (AgeSeconds(SteadyNow(), lastRangeMoveTime_) < kMoveHoldOffSeconds) {
    report_.Log(Penwick::kLogWarning, "Last timestamp move was within the last second, another move not yet allowed");
    return false;
  }
  return true;
}

void TRPReceiver::MoveTimestampRange(uint64_t timestamp) {
  lastRangeMoveTime_ = SteadyNow();
  rangeMovePending_.store(false, std::memory_order_release);
  MoveToTimestamp(timestamp);
}

int64_t TRPReceiver::HandlePacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                                  bool higherPriority) {
  if (port != GetListeningPort()) {
    // Only a packet that parses may take the receiver to another port.
    const bool wellFormed = TRP::IsWellFormed(data, length);
    if (wellFormed && (MayMoveTimestampRange() || (higherPriority && TRP::CarriesStreamHeader(data, length)))) {
      listeningPort_.store(port, std::memory_order_release);
      rangeMovePending_.store(true, std::memory_order_release);
      report_.Log(Penwick::kLogInfo, "Switching to stream(s) on port {}", port);
    } else {
      report_.Log(Penwick::kLogTrace, "Skipping packet from port {} as that is not the current listening port", port);
      return kOtherPort;
    }
  }

  if (TRP::IsRecoveryPacket(data, length)) {
    RecoveryPacketHeader header;
    if (!TRP::ParseRecoveryHeader(data, length, header)) {
      report_.Log(Penwick::kLogError, "Received invalid recovery packet");
      return kInvalidRecovery;
    }
    if (header.version > kNewestVersion) {
      report_.Log(Penwick::kLogError, "Recovery packet received is from a newer version of Travox! Packet version is {}.",
                  header.version + 1);
    }
    return kHandledRecovery;
  }

  TRP::Header header;
  if (!OnDataPacket(data, length, false, arrivalTime, header, port)) return kRefusedData;
  return static_cast<int64_t>(header.timestamp);
}

bool TRPReceiver::ParseHeader(const uint8_t* data, uint32_t length, TRP::Header& header, bool recovered) {
  switch (TRP::ReadHeader(data, length, header)) {
    case TRP::HeaderStatus::kOk:
      return true;
    case TRP::HeaderStatus::kTooSmall:
    case TRP::HeaderStatus::kHeaderTruncated:
      report_.Post(kMessageError, "Bitstream error - decoding failed. Check the log for details");
      report_.Log(Penwick::kLogError, "Invalid packet received - too small for valid header! Received {} bytes", length);
      return false;
    case TRP::HeaderStatus::kStreamHeaderTruncated:
      report_.Post(kMessageError, "Bitstream error - decoding failed. Check the log for details");
      report_.Log(Penwick::kLogError, "Invalid packet received - too small for its stream header! Received {} bytes",
                  length);
      return false;
    case TRP::HeaderStatus::kNewerVersion:
      if (auto status = config_->GetStatus()) status->ReportVersionMismatch(header.version);
      report_.Log(Penwick::kLogError,
                  "Packet received is from a newer version of Travox! Packet version is {}. Cannot decode. "
                  "(Recovered: {})",
                  header.version + 1, recovered);
      return false;
  }
  return false;
}

bool TRPReceiver::OnDataPacket(const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrivalTime,
                               TRP::Header& header, int32_t port) {
  if (!ParseHeader(data, length, header, recovered)) return false;
  if (rangeMovePending()) MoveTimestampRange(header.timestamp);
  ReceivedPacket packet;
  if (!TRP::FillReceivedPacket(data, length, header, recovered, arrivalTime, port, packet)) return false;
  OnPacket(packet);
  return true;
}

}  // namespace reception
