#pragma once
// How a decoder instance hands its services to its stream receiver: the
// receiver's configuration filled from the instance configuration (logger,
// message ring, sample rate, thread settings, decoder delay, notify files,
// packet-timing history) and its status reports forwarded to the instance's
// current TravoxStatus.
//
//     reception::InstanceBinding binding(instanceConfig);
//     reception::TravoxReceiver receiver(player, binding.config(),
//                                        reception::StreamBlockDecoderFactory(instanceConfig));
//
// The binding must outlive the receiver. The stream-key texts are the
// receiver's own (receiver.keys()): the settings apply and the key actions
// write them there.
#include <cstdint>

#include "reception/ReceiverConfig.h"
#include "reception/ReceptionReport.h"

class TravoxInstanceConfig;

namespace reception {

// Forwards every report to the instance's status object of the moment.
class InstanceStatus final : public ReceptionStatus {
 public:
  explicit InstanceStatus(TravoxInstanceConfig* instance) : instance_(instance) {}
  void RegisterSender(const sockaddr_storage& sender, int32_t byteCount) override;
  void ReportVersionMismatch(uint8_t version) override;
  void ReportSwitchingStream() override;
  void ReportNoPackets(int64_t seconds) override;
  void ReportStreamBack(int64_t seconds, int32_t uselessPackets) override;
  void ReportStreamUndecodable(int64_t seconds) override;
  void ReportStreamUndecryptable(int64_t seconds) override;
  void CountMissingPackets(uint64_t from, uint64_t to) override;
  void CountLatePacket(uint64_t timestamp, float lateMs, bool recovered) override;
  void RecordPacketTiming(uint64_t timestamp, uint32_t duration, bool recovered, bool reset) override;
  void BeginLossRecord(uint64_t start, uint64_t end) override;

 private:
  TravoxInstanceConfig* instance_;
};

class InstanceBinding {
 public:
  // `ancillary`, when given, takes the stream's ancillary data; it must
  // outlive the receiver.
  explicit InstanceBinding(TravoxInstanceConfig* instance, AncillarySlot* ancillary = nullptr);
  InstanceBinding(const InstanceBinding&) = delete;
  InstanceBinding& operator=(const InstanceBinding&) = delete;

  const ReceiverConfig* config() const { return &config_; }

 private:
  MessageRingSink messages_;
  ReceiverConfig config_;
};

}  // namespace reception
