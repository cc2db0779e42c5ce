// Datagrams through a fresh stream receiver with the real block decoder,
// exactly as the packet-processing thread hands them on (protection, port
// gate, receive window, redundancy groups, decoding contexts and queue), a
// fake clock moved by the input, and playout cycles into a player that checks
// what it is handed (input format in tests/support/FuzzInput.h). Nothing
// carries over from one input to the next, so every finding replays from its
// file.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/TravoxInstanceConfig.h"
#include "platform/Clock.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TravoxReceiver.h"
#include "tests/support/FuzzInput.h"

namespace {

namespace format = testsupport::fuzz::receiver;
using reception::TravoxReceiver;

// Traps on a piece that does not belong to its block or holds a sample that
// is not finite or lies beyond the decoder's limit.
class CheckingPlayer final : public reception::PlayerLink {
 public:
  void ApplyStreamParameters(float pilotGain, bool) override {
    if (!std::isfinite(pilotGain)) __builtin_trap();
  }
  uint32_t BufferedOutputSamples() const override { return 0; }
  void RequestMoveRead() override {}
  void ResetTimestampTable() override {}
  void SetOutputProgressSlot(std::function<void(uint64_t, uint32_t, bool)>) override {}
  void PlayBlock(const reception::PlayoutBlock& block) override {
    if (block.sampleCount > TravoxReceiver::kFrameLimit) __builtin_trap();
    if (uint64_t{block.offset} + block.sampleCount > block.record->sampleCount) __builtin_trap();
    if (block.offset != expectedOffset_) __builtin_trap();
    expectedOffset_ = block.offset + block.sampleCount < block.record->sampleCount ? block.offset + block.sampleCount : 0;
    if (!(block.gain >= 0.0f)) __builtin_trap();
    for (int k = 0; k < reception::DecodedSampleStore::kChannels; ++k) {
      for (uint32_t i = 0; i < block.sampleCount; ++i) {
        if (!(std::fabs(block.channels[k][i]) <= TravoxBlockDecoder::kSampleLimit)) __builtin_trap();
      }
    }
  }

 private:
  uint32_t expectedOffset_ = 0;
};

// The reception clock for the duration of one input.
struct ClockScope {
  explicit ClockScope(platform::FakeClock* clock) { reception::SetReceptionClock(clock); }
  ~ClockScope() { reception::SetReceptionClock(nullptr); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::fuzz::Reader in(data, size);
  const uint8_t setup = in.Byte();
  const int32_t rate = (setup & format::kRate176) != 0 ? 176'400 : 192'000;

  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);  // well past the clock's start, as on a running machine
  ClockScope scope(&clock);
  TravoxInstanceConfig instance(rate, rate == 176'400 ? 1911 : 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  instance.logger.Enable();  // formats every line, keeps none
  reception::StreamKeyTexts keys;
  if ((setup & format::kProtected) != 0) {
    keys.SetStreamKey(testsupport::fuzz::kStreamKey);
    keys.SetProtectionActive(true);
  }
  reception::ReceiverConfig config;
  config.report = reception::ReceptionReport(&instance.logger, nullptr);
  config.keys = &keys;
  config.sampleRate = rate;
  auto player = std::make_shared<CheckingPlayer>();
  auto receiver = std::make_unique<TravoxReceiver>(player, &config, reception::StreamBlockDecoderFactory(&instance),
                                                   false);

  uint8_t slot[reception::kMaxDatagramBytes];
  while (!in.AtEnd()) {
    const uint8_t control = in.Byte();
    size_t length = in.Word();
    const uint8_t* bytes = in.Bytes(length);
    clock.AdvanceSeconds(format::kClockSteps[control >> format::kClockShift]);
    receiver->watchdog().RunCycle();

    const int32_t port = 9000 + (control & format::kPortMask);
    const bool higher = (control & format::kHigherPriority) != 0;
    if (length <= sizeof(slot)) {
      // The processing thread's path: the ring slot, protection, hand-over.
      std::memcpy(slot, bytes, length);
      const uint32_t usable = receiver->decryptor().Decrypt(slot, static_cast<uint32_t>(length));
      if (usable > 0) receiver->HandlePacket(slot, usable, reception::SteadyNow(), port, higher);
    } else {
      // Longer than any slot: only a caller other than the socket path can
      // hand it over.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
      std::memcpy(copy.get(), bytes, length);
      receiver->HandlePacket(copy.get(), static_cast<uint32_t>(length), reception::SteadyNow(), port, higher);
    }
    if ((control & format::kShortRead) != 0)
      receiver->OnOutputProgress(receiver->GetPlayoutTimestamp(), 1000, false);
    if ((control & format::kPlay) != 0) {
      for (int played = 0; played < 64 && receiver->PlayNextBlock(); ++played) {
      }
    }
  }
  return 0;
}
