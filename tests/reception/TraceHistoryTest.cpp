// The trace history a warning replays into the log file, after a stream has
// run for a while: the receiver's own trace lines at packet rate, on a fake
// clock the test moves, through the program's own sinks into a log folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/LogSinks.h"
#include "reception/TravoxReceiver.h"
#include "tests/core/TempFolder.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/StreamTestDoubles.h"

namespace {

constexpr int64_t kRunStart = 1709647200LL;  // 2024-03-05 14:00:00 UTC
constexpr uint32_t kBlock = 2040;           // samples of a packet at 192 kHz

// The lines of the last replay in a log text (between its "--------Trace"
// and "--------End trace" lines); empty when there is none.
std::vector<std::string> LastReplay(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("--------Trace") != std::string::npos) {
      lines.clear();
      inside = true;
    } else if (line.find("--------End trace") != std::string::npos) {
      inside = false;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// An output that takes every block and keeps nothing of it.
class DiscardingPlayer final : public reception::PlayerLink {
 public:
  void ApplyStreamParameters(float, bool) override {}
  uint32_t BufferedOutputSamples() const override { return 0; }
  void RequestMoveRead() override {}
  void ResetTimestampTable() override {}
  void SetOutputProgressSlot(std::function<void(uint64_t, uint32_t, bool)>) override {}
  void PlayBlock(const reception::PlayoutBlock&) override {}
};

bool Holds(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Two minutes of a stream, a packet every 10.6 ms, then a warning: the
// replay it brings holds the stream's last second whole, every packet's
// lines of it, not the first lines of each kind and a count.
TEST(TraceHistory, AWarningAfterTwoMinutesOfStreamReplaysItsLastSecond) {
  TempFolder temp;
  const std::string folder = temp / "Travox_Decoder.log";
  platform::FakeClock clock;
  clock.SetSystemTicks(kRunStart * platform::kTicksPerSecond);
  Penwick::Logger logger{clock};
  testing::internal::CaptureStdout();  // the console sink's lines
  Penwick::SetUpLogSinks(logger, nullptr, folder);
  testsupport::RecordingMessages messages;
  auto status = std::make_shared<testsupport::StreamStatus>();
  std::atomic<float> delay{1.0f};
  reception::ReceiverConfig config;
  config.report = reception::ReceptionReport(&logger, &messages);
  config.SetStatus(status);
  config.decoderDelay = &delay;
  reception::SetReceptionClock(&clock);
  auto player = std::make_shared<DiscardingPlayer>();
  auto rx = std::make_unique<reception::TravoxReceiver>(
      player, &config,
      [](const reception::ReceiverConfig* c, reception::DecodedSampleStore* s) {
        return std::make_unique<testsupport::RecordingBlockDecoder>(c, s);
      },
      false);

  const uint32_t packets = 120 * 192'000 / kBlock;
  const int64_t packetNs = int64_t{kBlock} * 1'000'000'000 / 192'000;
  std::vector<uint32_t> lastSecond;
  for (uint32_t i = 0; i < packets; ++i) {
    const uint32_t timestamp = 1'000'000 + i * kBlock;
    const auto datagram = testsupport::DataPacket(timestamp, kBlock, 100, i == 0);
    rx->HandlePacket(datagram.data(), static_cast<uint32_t>(datagram.size()), reception::SteadyNow(), 9000, true);
    rx->PlayNextBlock();
    if (packets - i <= 192'000 / kBlock) lastSecond.push_back(timestamp);
    clock.AdvanceNs(packetNs);
    // The worker keeps up with the lines as it does in real time (its queue
    // holds 256).
    if (i % 50 == 0) {
      ASSERT_TRUE(logger.Sync(120'000));
    }
  }
  logger.Log(Penwick::kLogWarning, "The stream's source went away");
  ASSERT_TRUE(logger.Sync(120'000));
  rx.reset();
  reception::SetReceptionClock(nullptr);
  logger.Stop();
  testing::internal::GetCapturedStdout();

  std::string log;
  for (const auto& name : TempFolder::List(folder)) log += TempFolder::Read(folder + "/" + name);
  const std::vector<std::string> replay = LastReplay(log);
  EXPECT_EQ(replay.size(), static_cast<size_t>(Penwick::LogTracer::kHistory))
      << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
  for (const uint32_t t : lastSecond) {
    EXPECT_TRUE(Holds(replay, "Decoded packet " + std::to_string(t) + " from stream on port 9000")) << t;
    EXPECT_TRUE(Holds(replay, ", ts " + std::to_string(t) + ", duration 2040")) << t;
  }
  EXPECT_FALSE(Holds(replay, "left out"));
  ASSERT_FALSE(replay.empty());
  EXPECT_NE(replay.back().find("Decoded packet " + std::to_string(lastSecond.back())), std::string::npos)
      << replay.back();
}

}  // namespace
