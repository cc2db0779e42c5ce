#pragma once
// Shared set-up of the stream-reception tests: a receiver configuration whose
// log lines, user messages and stream reports are kept, an optional fake
// steady clock, and a TRP receiver whose playout side the test sets by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "platform/Clock.h"
#include "reception/TrpReceiver.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/TrpTestEncoder.h"

namespace testsupport {

struct StreamHarness {
  explicit StreamHarness(bool fakeClock = true) {
    Penwick::StartCapture(logger, capture);
    config.report = reception::ReceptionReport(&logger, &messages);
    config.SetStatus(status);
    config.decoderDelay = &delay;
    // Well past the start of the clock, as on a machine that has been running.
    clock.AdvanceSeconds(1000.0);
    if (fakeClock) reception::SetReceptionClock(&clock);
  }
  ~StreamHarness() { reception::SetReceptionClock(nullptr); }
  // Stops the logger; everything logged before has reached the capture.
  std::string LogText() {
    logger.Stop();
    if (!logger.IsStopped())
      ADD_FAILURE() << "the logger's worker did not stop within " << Penwick::kCaptureStopWaitMs << " ms";
    std::string all;
    for (const auto& l : capture->Lines()) all += l;
    return all;
  }
  int Count(const std::string& text) {
    const std::string all = LogText();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  platform::FakeClock clock;
  Penwick::Logger logger;
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
  RecordingMessages messages;
  std::shared_ptr<StreamStatus> status = std::make_shared<StreamStatus>();
  std::atomic<float> delay{1.0f};
  reception::ReceiverConfig config;
};

// The TRP layer with a playout side set by the test; records what it hands on.
class WindowReceiver final : public reception::TRPReceiver {
 public:
  explicit WindowReceiver(const reception::ReceiverConfig* config) : TRPReceiver(config, false) {}
  ~WindowReceiver() override { StopThreads(); }

  void OnPacket(const reception::ReceivedPacket& packet) override {
    handed.push_back(packet.timestamp);
    recovered.push_back(packet.recovered);
    if (onPacket) onPacket(packet);
  }
  uint64_t GetPlayoutTimestamp() override { return playout; }
  uint64_t GetPlaybackTimestamp() override { return playback; }
  bool HasBufferedOutput() override { return buffered; }
  void MoveToTimestamp(uint64_t timestamp) override {
    moves.push_back(timestamp);
    playout = timestamp;
  }
  int64_t Feed(const std::vector<uint8_t>& datagram, int32_t port = 9000) {
    return HandlePacket(datagram.data(), static_cast<uint32_t>(datagram.size()), reception::SteadyNow(), port, false);
  }

  uint64_t playout = 0;
  uint64_t playback = 0;
  bool buffered = false;
  std::vector<uint64_t> moves;
  std::vector<uint64_t> handed;
  std::vector<bool> recovered;
  std::function<void(const reception::ReceivedPacket&)> onPacket;
};

inline std::vector<uint8_t> DataPacket(uint32_t timestamp, uint16_t duration = 2040, size_t payload = 100,
                                       bool reset = false) {
  TrpHeaderFields h;
  h.timestamp = timestamp;
  h.duration = duration;
  if (reset) {
    TrpStreamHeaderFields sh;
    sh.block[0] = 200;
    sh.block[4] = 0x80;
    return MakeDataPacket(h, &sh, PatternBytes(payload, timestamp));
  }
  return MakeDataPacket(h, nullptr, PatternBytes(payload, timestamp));
}

}  // namespace testsupport
