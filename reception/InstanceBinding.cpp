/*
 * Connects a stream receiver to the decoder instance that owns it. The constructor fills one
 * configuration with pointers and settings from the instance. It also installs a status object,
 * which passes each report on to whatever GetStatus() returns at that moment. A status replaced
 * between two reports therefore takes effect with the next one, and a report made while there is
 * none is dropped.
 */
#include "reception/InstanceBinding.h"

#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"

namespace reception {

void InstanceStatus::RegisterSender(const sockaddr_storage& sender, int32_t byteCount) {
  // The result is fetched once and kept in a local, so the test and the call use the same object.
  if (auto s = instance_->GetStatus()) s->RegisterSender(sender, static_cast<uint32_t>(byteCount));
}
void InstanceStatus::ReportVersionMismatch(uint8_t version) {
  if (auto s = instance_->GetStatus()) s->ReportVersionMismatch(version);
}
void InstanceStatus::ReportSwitchingStream() {
  if (auto s = instance_->GetStatus()) s->ReportSwitchingStream();
}
void InstanceStatus::ReportNoPackets(int64_t seconds) {
  if (auto s = instance_->GetStatus()) s->ReportNoPackets(seconds);
}
void InstanceStatus::ReportStreamBack(int64_t seconds, int32_t uselessPackets) {
  if (auto s = instance_->GetStatus()) s->ReportStreamBack(seconds, uselessPackets);
}
void InstanceStatus::ReportStreamUndecodable(int64_t seconds) {
  if (auto s = instance_->GetStatus()) s->ReportStreamUndecodable(seconds);
}
void InstanceStatus::ReportStreamUndecryptable(int64_t seconds) {
  if (auto s = instance_->GetStatus()) s->ReportStreamUndecryptable(seconds);
}
void InstanceStatus::CountMissingPackets(uint64_t from, uint64_t to) {
  if (auto s = instance_->GetStatus()) s->CountMissingPackets(from, to);
}
void InstanceStatus::CountLatePacket(uint64_t timestamp, float lateMs, bool recovered) {
  if (auto s = instance_->GetStatus()) s->CountLatePacket(timestamp, lateMs, recovered);
}
void InstanceStatus::RecordPacketTiming(uint64_t timestamp, uint32_t duration, bool recovered, bool reset) {
  if (auto s = instance_->GetStatus()) s->RecordPacketTiming(timestamp, duration, recovered, reset);
}
void InstanceStatus::BeginLossRecord(uint64_t start, uint64_t end) {
  if (auto s = instance_->GetStatus()) s->BeginLossRecord(start, end);
}

InstanceBinding::InstanceBinding(TravoxInstanceConfig* instance, AncillarySlot* ancillary)
    : messages_(instance->messages) {
  config_.ancillary = ancillary;
  // The report keeps the address of this binding's own message sink, so a copied binding would
  // still point into the original.
  config_.report = ReceptionReport(&instance->logger, &messages_);
  config_.sampleRate = instance->sampleRate;
  config_.affinityMask = instance->affinityMask;
  config_.normalPriority = instance->settings.normalPriority;
  config_.aboveNormalPriority = instance->settings.aboveNormalPriority;
  config_.highestPriority = instance->settings.highestPriority;
  // Passed by address, like the notifier and the packet timing below: the instance must outlive
  // every user of this configuration.
  config_.decoderDelay = &instance->settings.delay;
  config_.notifier = &instance->notifier;
  config_.packetTiming = &instance->packetTiming;
  // Shared ownership covers the forwarder only; the instance inside it is a raw pointer.
  config_.SetStatus(std::make_shared<InstanceStatus>(instance));
}

}  // namespace reception
