// The receiver's packet path after protection: one redundancy group of 64
// data and 16 recovery packets with 16 losses inserted, rebuilt and released;
// and packets per second through the receive window, the packet store and the
// redundancy decoder on a loss-free stream (the playout one second behind).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "reception/RedundancyBlockDecoder.h"
#include "reception/TrpReceiver.h"
#include "tests/support/ErasureTestCode.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

using namespace reception;

std::vector<uint8_t> PadForCode(std::vector<uint8_t> packet, size_t target) {
  if (packet.size() >= target) return packet;
  const size_t pad = target - packet.size();
  packet.resize(target, 0);
  packet[target - 1] = static_cast<uint8_t>(pad);
  if (pad >= 256) packet[target - 2] = static_cast<uint8_t>(pad >> 8);
  packet[1] = static_cast<uint8_t>(packet[1] | ((pad >= 256 ? 2 : 1) << 2));
  return packet;
}

struct Group {
  std::vector<std::vector<uint8_t>> data;
  std::vector<std::vector<uint8_t>> recovery;
};

Group MakeGroup(uint32_t start, int k, int m, size_t payload) {
  Group g;
  std::vector<testsupport::Block> padded;
  for (int j = 0; j < k; ++j) {
    testsupport::TrpHeaderFields h;
    h.timestamp = start + static_cast<uint32_t>(j) * 2040;
    g.data.push_back(testsupport::MakeDataPacket(h, nullptr, testsupport::PatternBytes(payload - 40 + (j % 5) * 8, j)));
  }
  size_t longest = 0;
  for (const auto& d : g.data) longest = std::max(longest, d.size());
  const size_t target = (longest + 7) / 8 * 8;
  for (const auto& d : g.data) padded.push_back(PadForCode(d, target));
  for (int r = 0; r < m; ++r) {
    g.recovery.push_back(testsupport::MakeRecoveryPacket(3, start, 2040, static_cast<uint8_t>(r), static_cast<uint8_t>(k),
                                                         static_cast<uint8_t>(m),
                                                         testsupport::MakeRecoveryBlock(k, m, r, padded)));
  }
  return g;
}

void BM_RebuildAndReleaseGroup(benchmark::State& state) {
  const int k = 64;
  const int m = 16;
  const Group g = MakeGroup(1'000'000, k, m, static_cast<size_t>(state.range(0)));
  std::vector<TRP::Header> headers(k);
  for (int j = 0; j < k; ++j) TRP::ReadHeader(g.data[j].data(), g.data[j].size(), headers[j]);
  std::vector<RecoveryPacketHeader> recoveryHeaders(m);
  for (int r = 0; r < m; ++r) TRP::ParseRecoveryHeader(g.recovery[r].data(), g.recovery[r].size(), recoveryHeaders[r]);

  ReceiverConfig config;
  uint64_t delivered = 0;
  auto decoder = std::make_unique<RedundancyBlockDecoder>(
      [&](const uint8_t*, uint32_t length, bool, const SteadyTime&, TRP::Header&, int32_t) { delivered += length; },
      &config);
  for (auto _ : state) {
    for (int j = 0; j < k; ++j) {
      if (j % 4 == 1) continue;  // 16 losses spread over the group
      decoder->AddNormalPacket(g.data[j].data(), static_cast<uint32_t>(g.data[j].size()), 9000, headers[j]);
    }
    for (int r = 0; r < m; ++r) {
      decoder->AddRecoveryPacket(g.recovery[r].data(), static_cast<uint32_t>(g.recovery[r].size()), recoveryHeaders[r],
                                 9000);
    }
    decoder->ReleaseBlock(0);
  }
  if (delivered == 0) state.SkipWithError("nothing rebuilt");
  state.SetItemsProcessed(state.iterations());
  state.counters["group_bytes"] = static_cast<double>(g.recovery[0].size() - 11);
}
BENCHMARK(BM_RebuildAndReleaseGroup)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The TRP layer with a playout one second behind the newest packet.
class FollowingReceiver final : public TRPReceiver {
 public:
  explicit FollowingReceiver(const ReceiverConfig* config) : TRPReceiver(config, false) {}
  void OnPacket(const ReceivedPacket& packet) override {
    handed++;
    newest = packet.timestamp;
  }
  uint64_t GetPlayoutTimestamp() override { return Timestamp::Advance(newest, 4'294'967'296ull - 192'000); }
  uint64_t GetPlaybackTimestamp() override { return GetPlayoutTimestamp(); }
  bool HasBufferedOutput() override { return handed > 0; }  // playing once the stream is followed
  void MoveToTimestamp(uint64_t timestamp) override { newest = timestamp; }
  uint64_t newest = 0;
  uint64_t handed = 0;
};

void BM_WindowAndStore(benchmark::State& state) {
  // 256 groups of 8 data and 2 recovery packets, about 22 s of stream.
  std::vector<std::vector<uint8_t>> stream;
  for (int g = 0; g < 256; ++g) {
    const Group group = MakeGroup(static_cast<uint32_t>(g) * 8 * 2040, 8, 2, 600);
    for (const auto& d : group.data) stream.push_back(d);
    for (const auto& r : group.recovery) stream.push_back(r);
  }
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);  // long after start-up: the first packet may move the window
  SetReceptionClock(&clock);
  ReceiverConfig config;
  std::unique_ptr<FollowingReceiver> rx;
  size_t next = stream.size();
  uint64_t packets = 0;
  for (auto _ : state) {
    if (next == stream.size()) {
      state.PauseTiming();
      rx.reset();
      rx = std::make_unique<FollowingReceiver>(&config);
      // The first packet moves the window, which clears the whole redundancy
      // state once: set-up, not steady state.
      rx->HandlePacket(stream[0].data(), static_cast<uint32_t>(stream[0].size()), clock.SteadyNs(), 9000, false);
      next = 1;
      state.ResumeTiming();
    }
    const auto& d = stream[next++];
    clock.AdvanceNs(8'500'000);  // a data packet every 10.6 ms, recovery packets between them
    rx->HandlePacket(d.data(), static_cast<uint32_t>(d.size()), clock.SteadyNs(), 9000, false);
    ++packets;
  }
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  if (rx && rx->handed == 0) state.SkipWithError("nothing handed on");
  rx.reset();
  SetReceptionClock(nullptr);
}
BENCHMARK(BM_WindowAndStore)->Unit(benchmark::kNanosecond);

}  // namespace
