#include "reception/TrpReceiver.h"

#include "reception/AncillarySlot.h"

namespace reception {

TRPReceiver::TRPReceiver(const ReceiverConfig* config, bool startWatchdogThread)
    : Networking::Receiver(config),
      packetStore_(std::make_unique<PacketStore>(config)),
      watchdog_(config, startWatchdogThread),
      redundancy_(std::make_unique<RedundancyBlockDecoder>(
          [this](const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrival,
                 TRP::Header& header, int32_t port) { OnDataPacket(data, length, recovered, arrival, header, port); },
          config)) {}

TRPReceiver::~TRPReceiver() { StopThreads(); }

void TRPReceiver::Start() {
  StartThreads();
  watchdog_.SetEnabled(true);
}

void TRPReceiver::Stop() {
  StopThreads();
  watchdog_.SetEnabled(false);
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
  report_.Log(Penwick::kLogDebug, "Moving timestamp range to {}", timestamp);
  lastRangeMoveTime_ = SteadyNow();
  rangeMovePending_.store(false, std::memory_order_release);
  MoveToTimestamp(timestamp);
  redundancy_->ResetAll();
  packetStore_->Reset(timestamp);
}

void TRPReceiver::NoteNewest(uint64_t timestamp) {
  if (!newestKnown_ || Timestamp::IsLater(timestamp, newestTimestamp_)) newestTimestamp_ = timestamp;
  newestKnown_ = true;
}

uint32_t TRPReceiver::LossWaitSamples() const {
  const float seconds = config_->DecoderDelaySeconds();
  const double samples = static_cast<double>(seconds) * config_->sampleRate;
  // A Delay that is no number or out of range waits as long as the
  // output buffer can hold.
  if (!(samples >= 1.0) || samples > kMaxDelaySamples) return kMaxDelaySamples;
  return static_cast<uint32_t>(samples);
}

bool TRPReceiver::WaitedTooLong(uint64_t timestamp) const {
  if (!newestKnown_) return false;
  const uint64_t behind = Timestamp::Distance(timestamp, newestTimestamp_);
  return behind > LossWaitSamples() && behind < (uint64_t{1} << 31);
}

uint64_t TRPReceiver::RecoveryHorizon() {
  const uint64_t playout = GetPlayoutTimestamp();
  if (!WaitedTooLong(playout)) return playout;
  return Timestamp::Advance(newestTimestamp_, (uint64_t{1} << 32) - LossWaitSamples());
}

TimestampClass TRPReceiver::ClassifyTimestamp(uint64_t timestamp) {
  const uint32_t w = WindowSamples();
  const uint32_t t = static_cast<uint32_t>(timestamp);
  // d(x, y) = (x - y + W) modulo 2^32: within the window when at most 2W.
  auto d = [w](uint32_t x, uint32_t y) { return x - y + w; };
  const uint32_t fromPlayout = d(t, static_cast<uint32_t>(GetPlayoutTimestamp()));
  if (fromPlayout <= 2 * w) return fromPlayout < w ? TimestampClass::kTooLate : TimestampClass::kInWindow;
  report_.Log(Penwick::kLogTrace, "Received packet with out-of-range timestamp {}", timestamp);
  if (!HasBufferedOutput() && d(t, static_cast<uint32_t>(GetPlaybackTimestamp())) <= 2 * w) {
    return TimestampClass::kNearPlayback;
  }
  if (MayMoveTimestampRange()) return TimestampClass::kRangeMove;
  report_.Log(Penwick::kLogTrace, "Discarding packet {}", timestamp);
  return TimestampClass::kDiscard;
}

void TRPReceiver::TooLate(uint64_t timestamp, bool recovered) {
  const uint64_t playout = GetPlayoutTimestamp();
  if (AgeSeconds(SteadyNow(), lastRangeMoveTime_) < kLateQuietSeconds) {
    report_.Log(Penwick::kLogTrace, "Packet timestamped {} arrived much too late (minimum useful timestamp {})",
                timestamp, playout);
    return;
  }
  const float lateMs = static_cast<float>(Timestamp::Distance(timestamp, playout)) /
                       static_cast<float>(config_->sampleRate) * 1000.0f;
  if (auto status = config_->GetStatus()) status->CountLatePacket(timestamp, lateMs, recovered);
  report_.Log(Penwick::kLogWarning, "Packet timestamped {} arrived {} ms too late (minimum useful timestamp {})",
              timestamp, lateMs, playout);
}

int64_t TRPReceiver::HandlePacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                                  bool higherPriority) {
  // Everything after this keeps packets in slots of kMaxDatagramBytes; the
  // socket path never reads more, other callers may.
  if (length > static_cast<uint32_t>(kMaxDatagramBytes)) {
    report_.Log(Penwick::kLogError, "Refusing a datagram of {} bytes from port {}, more than the {} a packet may have",
                length, port, kMaxDatagramBytes);
    return kTooLong;
  }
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
    if (ClassifyTimestamp(header.timestamp) == TimestampClass::kDiscard) {
      report_.Log(Penwick::kLogTrace, "Ignoring recovery packet with ts {}, k {}, m {} because it is out of range",
                  header.timestamp, static_cast<uint32_t>(header.k), static_cast<uint32_t>(header.m));
      return kRecoveryOutOfRange;
    }
    redundancy_->AddRecoveryPacket(data, length, header, port);
    return kHandledRecovery;
  }

  TRP::Header header;
  if (!OnDataPacket(data, length, false, arrivalTime, header, port)) return kRefusedData;
  // The window may have moved for this very packet.
  if (ClassifyTimestamp(header.timestamp) == TimestampClass::kDiscard) {
    report_.Log(Penwick::kLogTrace, "Ignoring normal packet for recovery with ts {}, it is out of range",
                header.timestamp);
    return kDataOutOfRedundancyRange;
  }
  redundancy_->AddNormalPacket(data, length, port, header);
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
  // A data packet that arrived and is refused counts as of no use (a
  // duplicate is not: its twin is in).
  if (!ParseHeader(data, length, header, recovered)) {
    header.headerLength = 0;
    if (!recovered) watchdog_.CountUselessPacket();
    return false;
  }
  if (rangeMovePending()) MoveTimestampRange(header.timestamp);

  const uint64_t timestamp = header.timestamp;
  const TimestampClass where = ClassifyTimestamp(timestamp);
  switch (where) {
    case TimestampClass::kRangeMove:
      if (watchdog_.packetsFlowing()) {
        report_.Log(Penwick::kLogInfo, "Switching to another stream");
        if (auto status = config_->GetStatus()) status->ReportSwitchingStream();
      }
      MoveTimestampRange(timestamp);
      break;
    case TimestampClass::kDiscard:
      report_.Log(Penwick::kLogTrace, "Ignoring packet timestamped {}, it seems to be out of range", timestamp);
      if (!recovered) watchdog_.CountUselessPacket();
      return false;
    case TimestampClass::kNearPlayback:
      // Once per run of them: a stream that comes back long after the
      // playout stopped arrives so until it plays again.
      report_.Log(nearPlaybackRun_ ? Penwick::kLogTrace : Penwick::kLogWarning,
                  "Received out of range packet {}, but playback timestamp is {}, accepting", timestamp,
                  GetPlaybackTimestamp());
      nearPlaybackRun_ = true;
      break;
    case TimestampClass::kInWindow:
    case TimestampClass::kTooLate:
      nearPlaybackRun_ = false;
      break;
  }

  redundancy_->ReleaseExpiredBlocks(RecoveryHorizon());
  packetStore_->Update(GetPlayoutTimestamp(), redundancy_.get());
  if (packetStore_->Contains(timestamp)) {
    report_.Log(Penwick::kLogTrace, "Skipping packet timestamped {}, it seems to be a duplicate", timestamp);
    return false;
  }
  if (where == TimestampClass::kTooLate) {
    TooLate(timestamp, recovered);
    if (!recovered) watchdog_.CountUselessPacket();
    return false;
  }
  packetStore_->Register(timestamp, header.duration, arrivalTime);

  ReceivedPacket packet;
  if (!TRP::FillReceivedPacket(data, length, header, recovered, arrivalTime, port, packet)) return false;
  NoteNewest(timestamp);
  watchdog_.OnPacketInRange(timestamp);
  watchdog_.ReportStreamBackOnAir();
  if (packet.reset && config_->ancillary != nullptr) {
    TRP::AuxiliaryBlock auxiliary;
    if (TRP::StreamHeaderAreaSize(data, length, header, &auxiliary) > 0 && auxiliary.bytes != nullptr) {
      config_->ancillary->Deliver(static_cast<int64_t>(timestamp), auxiliary.bytes,
                                  static_cast<int32_t>(auxiliary.length));
    }
  }
  OnPacket(packet);
  return true;
}

}  // namespace reception
