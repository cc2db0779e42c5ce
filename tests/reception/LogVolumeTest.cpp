// How much the log grows under hostile and impaired streams: datagrams go
// through the TRP layer with its redundancy decoder, and the log lines through
// the program's own sinks (console, trace keeper, daily file) into a log
// folder, all on one fake clock that the test moves, so that a minute of
// stream takes a second or two. The figures are printed and recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/LogSinks.h"
#include "tests/core/TempFolder.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/StreamTestDoubles.h"

namespace {

using testsupport::WindowReceiver;

constexpr int64_t kStart = 1709647200LL;  // 2024-03-05 14:00:00 UTC
constexpr double kPacketSeconds = 2040.0 / 192000.0;

class LogVolume {
 public:
  LogVolume() {
    clock.SetSystemTicks(kStart * platform::kTicksPerSecond);
    testing::internal::CaptureStdout();  // the console sink's lines
    Penwick::SetUpLogSinks(logger, nullptr, folder);
    config.report = reception::ReceptionReport(&logger, &messages);
    config.SetStatus(status);
    config.decoderDelay = &delay;
    reception::SetReceptionClock(&clock);
    rx = std::make_unique<WindowReceiver>(&config);
  }
  ~LogVolume() {
    rx.reset();
    reception::SetReceptionClock(nullptr);
    logger.Stop();
    testing::internal::GetCapturedStdout();
  }

  // Moves the clock to `seconds` after the start (never back); every tenth of
  // a second the logger's worker writes what is due by then, keeping up with
  // the lines as it does in real time (its queue holds 256).
  void At(double seconds) {
    const int64_t target = kStart * platform::kTicksPerSecond + static_cast<int64_t>(seconds * 1e7);
    const int64_t now = clock.SystemTicks();
    if (target > now) clock.AdvanceNs((target - now) * 100);
    if (seconds >= nextSync_) {
      Sync();
      nextSync_ = static_cast<double>(static_cast<int64_t>(seconds * 10)) / 10 + 0.1;
    }
  }

  // Waits until the worker has written everything logged so far, however
  // loaded the machine.
  void Sync() {
    if (!logger.Sync(120'000)) ADD_FAILURE() << "the logger's worker did not confirm a flush";
  }

  void Feed(const std::vector<uint8_t>& datagram) {
    rx->Feed(datagram);
  }
  // A stream datagram: the receive window follows the stream, a second behind.
  void FeedStream(const testsupport::StreamDatagram& d) {
    if (d.timestamp > 192'000u && d.timestamp - 192'000u > rx->playout) rx->playout = rx->playback = d.timestamp - 192'000u;
    rx->Feed(d.bytes);
    // Once the stream plays, the window moves only as the output does.
    rx->buffered = !rx->handed.empty();
  }

  std::vector<uint8_t> Garbage() {
    // Half of them three bytes, half 100 to 1,400 random bytes.
    const size_t n = random() % 2 == 0 ? 3 : 100 + random() % 1301;
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  }

  // Bytes in the log folder, everything logged so far written out.
  int64_t Bytes() {
    Sync();
    int64_t total = 0;
    for (const auto& name : TempFolder::List(folder)) total += TempFolder::Read(folder + "/" + name).size();
    return total;
  }

  // `seconds` of a stream in groups of 8 data and 3 recovery packets, from
  // `from` seconds on: each datagram lost with `loss`, and before each one
  // `garbagePerPacket` garbage datagrams on average.
  void Stream(double from, double seconds, double loss, double garbagePerPacket) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const int groups = static_cast<int>(seconds / kPacketSeconds / 8);
    const uint64_t base = firstTimestamp_;
    double garbageOwed = 0.0;
    for (int chunk = 0; chunk < groups; chunk += 100) {
      testsupport::TestStreamPlan plan;
      plan.firstTimestamp = static_cast<uint32_t>(base + static_cast<uint64_t>(chunk) * 8 * 2040);
      plan.groups = std::min(100, groups - chunk);
      plan.seed = static_cast<uint32_t>(chunk + 1);
      for (const auto& d : testsupport::BuildTestStream(plan)) {
        const double t = from + static_cast<double>(d.timestamp - base) / 192000.0 + (d.recovery ? 8 * kPacketSeconds : 0.0);
        garbageOwed += garbagePerPacket;
        for (; garbageOwed >= 1.0; garbageOwed -= 1.0) {
          At(t - garbageOwed * kPacketSeconds / (garbagePerPacket + 1.0));
          Feed(Garbage());
        }
        At(t);
        if (chance(random) >= loss) FeedStream(d);
      }
    }
    firstTimestamp_ = base + static_cast<uint64_t>(groups) * 8 * 2040;
  }

  TempFolder temp;
  std::string folder = temp / "Travox_Decoder.log";
  platform::FakeClock clock;
  Penwick::Logger logger{clock};
  testsupport::RecordingMessages messages;
  std::shared_ptr<testsupport::StreamStatus> status = std::make_shared<testsupport::StreamStatus>();
  std::atomic<float> delay{1.0f};
  reception::ReceiverConfig config;
  std::unique_ptr<WindowReceiver> rx;
  std::mt19937 random{20240305};

 private:
  uint64_t firstTimestamp_ = 1'000'000;
  double nextSync_ = 0.0;
};

// A thousand garbage datagrams a second (about 6 Mbit/s) beside a stream,
// for a minute: the log grows by what a few kinds of line write, not by a
// line per datagram and a trace replay per warning.
TEST(LogVolume, AMinuteOfAThousandGarbageDatagramsASecondWritesUnderAMegabyte) {
  LogVolume v;
  v.Stream(0.0, 60.0, 0.0, 1000.0 * kPacketSeconds);
  const int64_t bytes = v.Bytes();
  std::fprintf(stderr, "log bytes for 60 s of 1,000 garbage datagrams a second: %lld\n", static_cast<long long>(bytes));
  ::testing::Test::RecordProperty("log_bytes_garbage_minute", std::to_string(bytes));
  EXPECT_GT(bytes, 0);
  EXPECT_LT(bytes, 1'000'000);
}

// An impaired stream (5 % of its datagrams lost, 1 % garbage beside it) for
// five minutes: what the last four write, taken to a day, stays under 100 MB.
TEST(LogVolume, AnImpairedStreamWritesUnderAHundredMegabytesADay) {
  LogVolume v;
  v.Stream(0.0, 60.0, 0.05, 0.01);
  const int64_t firstMinute = v.Bytes();
  v.Stream(60.0, 240.0, 0.05, 0.01);
  const int64_t steady = v.Bytes() - firstMinute;
  const double perDay = static_cast<double>(steady) / 240.0 * 86400.0;
  std::fprintf(stderr, "log bytes: first minute %lld, next four minutes %lld, a day at that rate %.0f\n",
              static_cast<long long>(firstMinute), static_cast<long long>(steady), perDay);
  ::testing::Test::RecordProperty("log_bytes_impaired_per_day", std::to_string(static_cast<int64_t>(perDay)));
  EXPECT_LT(perDay, 100e6);
}

}  // namespace
