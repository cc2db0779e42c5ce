// Arbitrary datagrams through the packet protection, the header readers and
// the TRP layer's packet path. The first input byte picks the set-up: bit 0
// protection on, bit 1 an alternative key, bits 2-3 the port.
#include <cstdint>
#include <cstring>
#include <memory>

#include "reception/TrpReceiver.h"
#include "tests/support/FuzzInput.h"

namespace {

using namespace reception;

class FuzzReceiver final : public TRPReceiver {
 public:
  explicit FuzzReceiver(const ReceiverConfig* config) : TRPReceiver(config) {}
  void OnPacket(const ReceivedPacket& packet) override {
    // Touch what the decoder side reads.
    volatile uint8_t sink = packet.payload[packet.payloadSize > 0 ? (packet.payloadSize - 1) % kMaxDatagramBytes : 0];
    sink = static_cast<uint8_t>(sink + packet.streamHeader[40]);
  }
  uint64_t GetPlayoutTimestamp() override { return 0; }
  uint64_t GetPlaybackTimestamp() override { return 0; }
  bool HasBufferedOutput() override { return false; }
  void MoveToTimestamp(uint64_t) override {}
};

struct Setup {
  Setup() {
    config.keys = &keys;
    keys.SetStreamKey(testsupport::fuzz::kStreamKey);
    receiver = std::make_unique<FuzzReceiver>(&config);
  }
  StreamKeyTexts keys;
  ReceiverConfig config;
  std::unique_ptr<FuzzReceiver> receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (size > kMaxDatagramBytes) size = kMaxDatagramBytes;

  // The readers on the bytes as they are.
  TRP::Header header;
  if (TRP::ReadHeader(data, size, header) == TRP::HeaderStatus::kOk) {
    ReceivedPacket packet;
    TRP::FillReceivedPacket(data, size, header, false, 0, 1, packet);
  }
  RecoveryPacketHeader recovery;
  TRP::ParseRecoveryHeader(data, size, recovery);
  TRP::IsWellFormed(data, size);

  // The processing thread's path: protection, then the packet handling.
  setup.keys.SetProtectionActive(mode & 1);
  if ((mode & 2) && setup.keys.AlternativeKey().empty()) setup.keys.SetAlternativeKey("0f0e0d0c0b0a09080706050403020100");
  uint8_t slot[kMaxDatagramBytes];
  std::memcpy(slot, data, size);
  const uint32_t usable = setup.receiver->decryptor().Decrypt(slot, static_cast<uint32_t>(size));
  if (usable > 0) setup.receiver->HandlePacket(slot, usable, 0, 5000 + ((mode >> 2) & 3), (mode & 16) != 0);
  return 0;
}
