// End to end on loopback: a paced stream of real TRP packets (reset packets,
// recovery packets, protection on and off) crosses the 32-bit time-stamp wrap
// on its way to the receiver's UDP port, with packets dropped, reordered and
// duplicated. Every packet the code can rebuild must reach the block decoder
// exactly once, in time-stamp order, and the playout must play them in order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <cmath>

#include "core/LogCapture.h"
#include "core/MessageRing.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TrpPacket.h"
#include "reception/TravoxReceiver.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using reception::Timestamp;
using testsupport::StreamDatagram;

constexpr int kGroups = 6;
constexpr int kK = 8;
constexpr int kM = 3;

struct Pattern {
  std::vector<StreamDatagram> sent;
  std::vector<uint64_t> expected;  // time stamps the decoder must see, in order
  std::set<uint64_t> rebuilt;      // of those, the ones rebuilt from recovery packets
};

// Drops, reorders and duplicates packets of the stream group by group.
Pattern Manipulate(const std::vector<StreamDatagram>& stream) {
  // Lost data rows per group; group 2 loses more than its recovery packets
  // can replace.
  const std::map<int, std::set<int>> lost = {{0, {3}}, {1, {0, 5}}, {2, {1, 2, 4, 6}}, {3, {1, 7}}, {5, {7}}};
  Pattern p;
  std::vector<const StreamDatagram*> byGroup[kGroups];
  for (const auto& d : stream) byGroup[d.group].push_back(&d);
  for (int g = 0; g < kGroups; ++g) {
    std::vector<const StreamDatagram*> order;
    const auto it = lost.find(g);
    const std::set<int> drop = it == lost.end() ? std::set<int>{} : it->second;
    for (const StreamDatagram* d : byGroup[g]) {
      if (!d->recovery && drop.count(d->row) != 0) continue;
      order.push_back(d);
    }
    if (g == 1) {
      std::swap(order[4], order[5]);     // rows 6 and 7 (rows 0 and 5 are gone)
      order.insert(order.begin() + 2, order[1]);  // row 2 twice
    }
    if (g == 3) {
      // A recovery packet first, so that the data packets find their block,
      // and a recovery packet twice.
      auto rec = std::find_if(order.begin(), order.end(), [](const StreamDatagram* d) { return d->recovery; });
      const StreamDatagram* first = *rec;
      order.erase(rec);
      order.insert(order.begin(), first);
      order.push_back(order.back());
    }
    if (g == 4) {
      order.push_back(order[0]);
      order.push_back(order[4]);
    }
    for (const StreamDatagram* d : order) p.sent.push_back(*d);

    // What reaches the decoder: everything the group can rebuild; after a gap
    // that cannot be filled, nothing more of the group (no reset packet).
    const bool rebuildable = drop.size() <= static_cast<size_t>(kM);
    for (const StreamDatagram* d : byGroup[g]) {
      if (d->recovery) continue;
      if (drop.count(d->row) != 0) {
        if (!rebuildable) break;
        p.rebuilt.insert(d->timestamp);
      }
      p.expected.push_back(d->timestamp);
    }
  }
  return p;
}

void RunStream(bool protect) {
  SCOPED_TRACE(protect ? "protected" : "plain");
  testsupport::StreamHarness h(false);
  const char* keyText = "00112233445566778899aabbccddeeff";
  uint8_t key[16];
  ASSERT_TRUE(testsupport::ParseTestKey(keyText, key));

  auto player = std::make_shared<testsupport::RecordingPlayer>();
  // An output with a second to play: a gap is waited for, not skipped.
  player->writePosition = 192'000;
  testsupport::RecordingBlockDecoder* decoder = nullptr;
  auto rx = std::make_unique<reception::TravoxReceiver>(
      player, &h.config, [&](const reception::ReceiverConfig* c, reception::DecodedSampleStore* s) {
        auto d = std::make_unique<testsupport::RecordingBlockDecoder>(c, s);
        decoder = d.get();
        return d;
      });
  if (protect) {
    rx->keys().SetStreamKey(keyText);
    rx->keys().SetProtectionActive(true);
  }
  const uint16_t port = testsupport::FreeUdpPort();
  const int id = rx->AddDestination();
  ASSERT_TRUE(rx->SetPort(id, std::to_string(port)));
  rx->Start();

  testsupport::TestStreamPlan plan;
  plan.groups = kGroups;
  plan.k = kK;
  plan.m = kM;
  // Group 3 starts 1000 samples before the wrap of the 32-bit stream clock.
  plan.firstTimestamp = static_cast<uint32_t>(4'294'967'296ull - 3ull * kK * plan.duration - 1000);
  plan.key = protect ? key : nullptr;
  plan.seed = protect ? 7 : 11;
  const Pattern pattern = Manipulate(testsupport::BuildTestStream(plan));
  ASSERT_TRUE(testsupport::SendPaced(pattern.sent, port));

  EXPECT_TRUE(testsupport::WaitUntil([&] { return decoder->DecodedCount() >= pattern.expected.size(); }, 10'000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a copy too many
  const size_t gapAt = std::find(pattern.expected.begin(), pattern.expected.end(),
                                 std::find_if(pattern.sent.begin(), pattern.sent.end(),
                                              [](const StreamDatagram& d) { return d.group == 2; })
                                     ->timestamp) -
                       pattern.expected.begin();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return player->Played().size() >= gapAt + 1; }, 5'000));
  rx->Stop();

  const auto decoded = decoder->Decoded();
  std::vector<uint64_t> order;
  std::set<uint64_t> recovered;
  for (const auto& d : decoded) {
    order.push_back(d.timestamp);
    if (d.recovered) recovered.insert(d.timestamp);
  }
  EXPECT_EQ(order, pattern.expected);
  EXPECT_EQ(recovered, pattern.rebuilt);
  // The playout plays them in order up to the gap nothing could fill.
  const std::vector<uint64_t> played = player->Played();
  EXPECT_EQ(played, std::vector<uint64_t>(pattern.expected.begin(), pattern.expected.begin() + gapAt + 1));
  EXPECT_GE(player->streamParameters.load(), kGroups - 1);
}

TEST(StreamLoopback, EveryRebuildablePacketReachesTheDecoderOnceAndInOrder) {
  RunStream(false);
  RunStream(true);
}

// A stream protected with another key than the one set: its packets arrive
// and none of them can be decrypted. The message list says so, in the place
// of the silence's line, and the log says it once; before the packets came,
// the silence was said as always. The key is in no log line.
TEST(StreamLoopback, PacketsThatCannotBeDecryptedAreSaidAsSuch) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  reception::SetReceptionClock(&clock);
  {
    TravoxInstanceConfig instance(192'000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
    instance.status = std::make_shared<StandaloneTravoxStatus>(&instance);
    const auto log = std::make_shared<Penwick::LogCapture>();
    Penwick::StartCapture(instance.logger, log);
    const auto listed = [&](const std::string& text) {
      int n = 0;
      for (int i = 0; i < MessageRing::kSlots; ++i) {
        n += std::string(instance.messages.Slot(i).text).find(text) != std::string::npos;
      }
      return n;
    };
    reception::InstanceBinding binding(&instance);
    auto player = std::make_shared<testsupport::RecordingPlayer>();
    auto rx = std::make_unique<reception::TravoxReceiver>(
        player, binding.config(),
        [](const reception::ReceiverConfig* c, reception::DecodedSampleStore* s) {
          return std::make_unique<testsupport::RecordingBlockDecoder>(c, s);
        },
        false);
    const char* setKey = "00112233445566778899aabbccddeeff";
    const char* sentKey = "ffeeddccbbaa99887766554433221100";
    rx->keys().SetStreamKey(setKey);
    rx->keys().SetProtectionActive(true);
    const uint16_t port = testsupport::FreeUdpPort();
    ASSERT_TRUE(rx->SetPort(rx->AddDestination(), std::to_string(port)));
    rx->Start();

    clock.AdvanceSeconds(6.0);
    rx->watchdog().RunCycle();
    EXPECT_EQ(listed("Receiving no Travox packets since 6s"), 1);

    uint8_t key[16];
    ASSERT_TRUE(testsupport::ParseTestKey(sentKey, key));
    testsupport::TestStreamPlan shape;
    shape.groups = 3;
    shape.key = key;
    const std::vector<StreamDatagram> stream = testsupport::BuildTestStream(shape);
    ASSERT_TRUE(testsupport::SendPaced(stream, port));
    // One in 256 passes the check by chance with the wrong key (and is then
    // refused as what it is): most of them count.
    const int32_t most = static_cast<int32_t>(stream.size() / 2);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return rx->watchdog().undecryptablePackets() >= most; }, 10'000));
    for (int second = 1; second <= 2; ++second) {
      clock.AdvanceSeconds(1.0);
      if (second == 2) {
        ASSERT_TRUE(testsupport::SendPaced(stream, port));
      }
      EXPECT_TRUE(testsupport::WaitUntil([&] { return rx->watchdog().undecryptablePackets() >= most; }, 10'000));
      rx->watchdog().RunCycle();
    }
    rx->Stop();
    EXPECT_EQ(listed("Receiving packets for 2s, but they cannot be decrypted: check the stream key"), 1);
    EXPECT_EQ(listed("Receiving no Travox packets"), 0);  // the line taken over
    instance.logger.Stop();
    int said = 0;
    for (const std::string& line : log->Lines()) {
      said += line.find("cannot be decrypted: check the stream key") != std::string::npos;
      EXPECT_EQ(line.find("00112233"), std::string::npos) << line;
      EXPECT_EQ(line.find("ffeeddcc"), std::string::npos) << line;
    }
    EXPECT_GE(said, 1);
  }
  reception::SetReceptionClock(nullptr);
}

float Tone(double frequency, double amplitude, uint64_t i) {
  return static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 38400.0));
}

TEST(StreamLoopback, AToneInIsTheToneOutOfTheStreamDecoder) {
  constexpr int kGroupsHere = 4;
  constexpr uint32_t kCodecSamples = 408;  // 2040 samples at 192 kHz
  testsupport::StreamHarness h(false);
  TravoxInstanceConfig instance(192'000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  testsupport::ClosedLoopEncoder encoder(&instance, 192'000);
  testsupport::StreamSettings settings;  // version 3 at 320 kbit/s
  settings.headerLength = testsupport::FramedHeaderLength(settings.version);
  encoder.Reset(settings);

  testsupport::TestStreamPlan plan;
  plan.groups = kGroupsHere;
  plan.k = kK;
  plan.m = kM;
  plan.firstTimestamp = static_cast<uint32_t>(4'294'967'296ull - 2ull * kK * plan.duration - 500);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<float> targets[3];
  uint32_t ts = plan.firstTimestamp;
  for (int p = 0; p < kGroupsHere * kK; ++p) {
    for (auto& t : targets) t.resize(kCodecSamples);
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      const uint64_t n = uint64_t{static_cast<uint32_t>(p)} * kCodecSamples + i;
      targets[0][i] = Tone(1000.0, 0.5, n);
      targets[1][i] = Tone(1700.0, 0.4, n);
      targets[2][i] = Tone(300.0, 0.1, n);
    }
    const testsupport::EncodedPacket e =
        encoder.Encode(ts, plan.duration, targets[0].data(), targets[1].data(), targets[2].data());
    ASSERT_FALSE(e.payload.empty());
    if (e.reset) {
      ASSERT_EQ(e.streamHeader.size(), 41u);
      ASSERT_EQ(e.streamHeader[4] & 0x70, 0);  // full form, no extension or auxiliary bytes
    }
    packets.push_back(testsupport::FrameEncodedPacket(e));
    ts += plan.duration;
  }
  // Every loss can be rebuilt. (Not the stream's very first packet: the
  // window is anchored at the first packet that arrives, and a rebuilt
  // packet before it is too late.)
  const std::map<int, std::set<int>> lost = {{0, {3, 5}}, {1, {2}}, {2, {1, 6, 7}}, {3, {4}}};
  std::vector<StreamDatagram> sent;
  for (const auto& d : testsupport::BuildTestStream(plan, &packets)) {
    const auto it = lost.find(d.group);
    if (!d.recovery && it != lost.end() && it->second.count(d.row) != 0) continue;
    sent.push_back(d);
    if (d.group == 1 && d.row == 3) sent.push_back(d);  // a copy too many
  }
  std::swap(sent[10], sent[11]);

  auto player = std::make_shared<testsupport::RecordingPlayer>();
  auto rx = std::make_unique<reception::TravoxReceiver>(player, &h.config,
                                                        reception::StreamBlockDecoderFactory(&instance));
  const uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(rx->SetPort(rx->AddDestination(), std::to_string(port)));
  rx->Start();
  ASSERT_TRUE(testsupport::SendPaced(sent, port));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return player->Played().size() >= packets.size(); }, 10'000));
  rx->Stop();

  const std::vector<uint64_t> played = player->Played();
  ASSERT_EQ(played.size(), packets.size());
  const reception::DecodedSampleStore& store = rx->sampleStore();
  for (int c = 0; c < 2; ++c) {
    double signal = 0.0, noise = 0.0;
    for (size_t p = 8; p < played.size(); ++p) {  // once the predictor has settled
      EXPECT_EQ(played[p], Timestamp::Advance(plan.firstTimestamp, p * plan.duration));
      for (uint32_t i = 0; i < kCodecSamples; ++i) {
        const float want = c == 0 ? Tone(1000.0, 0.5, p * kCodecSamples + i) : Tone(1700.0, 0.4, p * kCodecSamples + i);
        const float got = store.channels[c][(played[p] + i * 5) % reception::DecodedSampleStore::kCapacity];
        signal += double(want) * want;
        noise += (double(got) - want) * (double(got) - want);
      }
    }
    EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1e-30)), 50.0) << "channel " << c;
  }
  EXPECT_EQ(h.messages.Count("Bitstream error"), 0);
}

}  // namespace

// The ports the tests hand to servers (a decoder's web port, its stream
// ports) stay free to listen on while the machine is busy with connections:
// a browser's and other tests' outgoing connections take their local ends
// from the system's own range, and a web server given such a port could not
// listen on it for as long as the connection lasted.
TEST(TestPorts, APortHandedToATestIsFreeWhileManyConnectionsAreOpen) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4096), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  std::vector<int> ends;
  for (int k = 0; k < 1500; ++k) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ends.push_back(c);
    ends.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  }
  int taken = 0;
  for (int k = 0; k < 300; ++k) {
    const uint16_t port = testsupport::FreeUdpPort();
    ASSERT_NE(port, 0);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    taken += ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(s, 1) == 0 ? 0 : 1;
    ::close(s);
  }
  for (const int fd : ends) ::close(fd);
  ::close(listener);
  EXPECT_EQ(taken, 0) << "ports handed out that a server could not listen on";
}
