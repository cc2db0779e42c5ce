// The receiver leaves the stream it follows only on the evidence of another
// stream, and hands a packet to decoding only next to another of its stream:
// random datagrams that pass the header checks by chance (without a stream
// key about one in a hundred does, at a random time stamp) never move the
// receive window, never switch ports and never reach a decoding context.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reception/TravoxReceiver.h"
#include "tests/reception/StreamHarness.h"

namespace {

using reception::kHeld;
using testsupport::DataPacket;
using testsupport::StreamHarness;
using testsupport::WindowReceiver;

constexpr uint32_t kDuration = 2040;

// Where a lone packet could take the receiver: after the start, outside the
// window of a stream that played out (a move allowed), on another port (a
// switch allowed), on a preferred port with a stream header (a switch at
// once, even while the followed stream plays).
struct Situation {
  const char* name;
  bool joined;          // a stream is followed (the window took it up)
  bool played;          // it has played out and its move is six seconds ago
  int32_t port;         // of the lone packets
  bool preferred;       // their port has a higher priority
  bool streamHeaders;   // they carry stream headers
};

TEST(StreamEvidence, APacketAloneNeverTakesTheReceiverElsewhere) {
  const Situation situations[] = {
      {"start", false, false, 9000, false, false},
      {"start, stream headers", false, false, 9000, false, true},
      {"outside the window", true, true, 9000, false, false},
      {"outside the window, stream headers", true, true, 9000, false, true},
      {"another port", true, true, 7000, false, false},
      {"a preferred port's stream headers", true, false, 7000, true, true},
  };
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.name);
    StreamHarness h;
    WindowReceiver rx(&h.config);
    auto feed = [&](const std::vector<uint8_t>& d, int32_t port) {
      return rx.HandlePacket(d.data(), static_cast<uint32_t>(d.size()), reception::SteadyNow(), port, s.preferred);
    };
    if (s.joined) {
      feed(DataPacket(1000), 9000);
      ASSERT_EQ(feed(DataPacket(1000 + kDuration), 9000), 1000 + kDuration);
      rx.buffered = !s.played;
      h.clock.AdvanceSeconds(s.played ? 6.0 : 1.0);
    }
    const std::vector<uint64_t> moves = rx.moves;
    const size_t handed = rx.handed.size();
    // Packets that passed the checks by chance, each alone, a tenth of a
    // second apart: over 40 places, more than the receiver holds at once.
    std::mt19937 random(7);
    uint32_t last = 0;
    for (int i = 0; i < 60; ++i) {
      last = 100'000'000 + static_cast<uint32_t>(random() % 1'000'000'000);
      const int64_t result = feed(DataPacket(last, kDuration, 100, s.streamHeaders), s.port);
      EXPECT_TRUE(result == kHeld || result == reception::kOtherPort) << result;
      h.clock.AdvanceSeconds(0.1);
    }
    EXPECT_EQ(rx.moves, moves);
    EXPECT_EQ(rx.handed.size(), handed);
    EXPECT_EQ(rx.GetListeningPort(), s.joined ? 9000 : 0);
    // The packet after the last of them shows a stream: the receiver goes
    // there, and the first of the two is decoded too.
    EXPECT_EQ(feed(DataPacket(last + kDuration), s.port), last + kDuration);
    EXPECT_EQ(rx.GetListeningPort(), s.port);
    ASSERT_EQ(rx.moves.size(), moves.size() + 1);
    EXPECT_EQ(rx.moves.back(), last);
    EXPECT_EQ(std::vector<uint64_t>(rx.handed.begin() + static_cast<std::ptrdiff_t>(handed), rx.handed.end()),
              (std::vector<uint64_t>{last, last + kDuration}));
  }
}

// Taken up on two packets in either order, the earlier first in the window.
TEST(StreamEvidence, TwoPacketsInEitherOrderShowAStream) {
  StreamHarness h;
  WindowReceiver rx(&h.config);
  EXPECT_EQ(rx.Feed(DataPacket(50'000 + kDuration)), kHeld);
  EXPECT_EQ(rx.Feed(DataPacket(50'000)), 50'000);
  EXPECT_EQ(rx.moves, (std::vector<uint64_t>{50'000}));
  EXPECT_EQ(rx.handed, (std::vector<uint64_t>{52'040, 50'000}));
  // A packet whose time stamp follows its own is no stream: it covers no
  // samples.
  h.clock.AdvanceSeconds(7.0);
  EXPECT_EQ(rx.Feed(DataPacket(900'000'000, 0)), kHeld);
  EXPECT_EQ(rx.Feed(DataPacket(900'000'000, 0)), kHeld);
  EXPECT_EQ(rx.moves.size(), 1u);
  // Two neighbours more than a second apart are none.
  EXPECT_EQ(rx.Feed(DataPacket(800'000'000)), kHeld);
  h.clock.AdvanceSeconds(1.5);
  EXPECT_EQ(rx.Feed(DataPacket(800'002'040)), kHeld);
  EXPECT_EQ(rx.moves.size(), 1u);
}

// In the window too: a packet that does not go on from one received waits
// for its neighbour; a lone one never reaches decoding, a stream's next
// packet (after a loss, or arriving out of order) is handed on with it.
TEST(StreamEvidence, APacketNotGoingOnFromOneReceivedWaitsForItsNeighbour) {
  StreamHarness h;
  WindowReceiver rx(&h.config);
  uint32_t ts = 10'000;
  auto next = [&] { return rx.Feed(DataPacket(ts += kDuration)); };
  rx.Feed(DataPacket(ts));
  next();
  // A stream header by chance ten seconds ahead: held, and let go unused.
  EXPECT_EQ(rx.Feed(DataPacket(ts + 1'920'000, kDuration, 100, true)), kHeld);
  for (int i = 0; i < 200; ++i) next();
  // A loss: the packet after it waits for the next.
  ts += kDuration;
  EXPECT_EQ(next(), kHeld);
  next();
  // Out of order: the later one waits, the earlier one takes it along.
  EXPECT_EQ(rx.Feed(DataPacket(ts + 2 * kDuration)), kHeld);
  next();
  ts += kDuration;
  // A stream that goes on where it stopped, long after the packets it
  // received were forgotten, goes on at once.
  h.clock.AdvanceSeconds(30.0);
  EXPECT_EQ(next(), ts);
  std::vector<uint64_t> expected;
  for (uint32_t t = 10'000; t <= ts; t += kDuration) {
    if (t != 10'000 + 202 * kDuration) expected.push_back(t);
  }
  EXPECT_EQ(rx.handed, expected);
  EXPECT_EQ(rx.moves.size(), 1u);
}

// What the receiver hears of random datagrams, with a recording decoder:
// the stream (headers every 96 packets, two groups lost, a three-second
// pause in which the output plays out) decodes exactly as without them, the
// window moves only to take up the stream, and the message list says once
// how many datagrams were ignored instead of a decoding failure for each.
struct Heard {
  std::vector<uint64_t> decoded;
  std::vector<uint64_t> moves;
  int bitstreamErrors = 0;
  int ignoredSaid = 0;
  uint64_t strays = 0;
};

Heard Receive(bool junk) {
  StreamHarness h;
  auto player = std::make_shared<testsupport::RecordingPlayer>();
  testsupport::RecordingBlockDecoder* decoder = nullptr;
  auto rx = std::make_unique<reception::TravoxReceiver>(
      player, &h.config,
      [&decoder](const reception::ReceiverConfig* c, reception::DecodedSampleStore* s) {
        auto d = std::make_unique<testsupport::RecordingBlockDecoder>(c, s);
        decoder = d.get();
        return d;
      },
      false);
  std::vector<uint64_t> moves;
  testsupport::TestStreamPlan plan;
  plan.firstTimestamp = 3'000'000'000u;
  plan.groups = 12 * 96 / 8;  // 12 s
  plan.resetEveryGroup = false;
  std::vector<testsupport::StreamDatagram> stream = testsupport::BuildTestStream(plan);
  // The stream header every 96 packets, as an encoder sends it.
  for (auto& d : stream) {
    const uint32_t packet = (d.timestamp - plan.firstTimestamp) / kDuration;
    if (!d.recovery && packet % 96 == 0) {
      testsupport::TrpHeaderFields f;
      f.timestamp = d.timestamp;
      testsupport::TrpStreamHeaderFields sh;
      sh.block[0] = 200;
      sh.block[4] = 0x80;
      d.bytes = testsupport::MakeDataPacket(f, &sh, testsupport::PatternBytes(300, d.timestamp));
    }
  }
  std::mt19937 random(56);
  const double packetSeconds = kDuration / 192'000.0;
  double now = 0.0;
  for (const auto& d : stream) {
    const int group = d.group;
    if (group == 30 || group == 71) continue;  // lost whole
    // The sender's time: a group's datagrams leave when its last packet is
    // in; three seconds of pause after four seconds.
    const double at = (group + 1) * 8 * packetSeconds + (group >= 48 ? 3.0 : 0.0);
    // The output plays once the stream decodes, and has played out in the
    // pause.
    for (; now < at; now += 0.001) {
      if (junk) {
        const auto bytes = testsupport::RandomDatagram(random);
        rx->HandlePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), reception::SteadyNow(), 9000, false);
      }
      h.clock.AdvanceNs(1'000'000);
      const bool playing = decoder->DecodedCount() > 0 && !(now > 4.2 && now < 7.0);
      player->writePosition = playing ? 1 : 0;
    }
    rx->HandlePacket(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), reception::SteadyNow(), 9000, false);
    rx->RunPlayoutPasses();
  }
  Heard heard;
  for (const auto& p : decoder->Decoded()) heard.decoded.push_back(p.timestamp);
  const std::string log = h.LogText();
  for (size_t at = log.find("Moving to timestamp"); at != std::string::npos; at = log.find("Moving to timestamp", at + 1)) {
    heard.moves.push_back(std::stoull(log.substr(at + 20)));
  }
  heard.bitstreamErrors = h.messages.Count("Bitstream error");
  heard.ignoredSaid = h.messages.Count("not packets of a Travox stream");
  heard.strays = rx->strays().total();
  if (std::getenv("TRAVOX_EVIDENCE_DUMP") != nullptr) std::printf("%s\n", log.c_str());
  return heard;
}

TEST(StreamEvidence, AThousandRandomDatagramsASecondChangeNothingTheStreamDecodes) {
  const Heard clean = Receive(false);
  const Heard junk = Receive(true);
  ASSERT_GT(clean.decoded.size(), 800u);
  EXPECT_EQ(junk.decoded, clean.decoded);
  EXPECT_EQ(junk.moves, clean.moves);
  EXPECT_EQ(clean.moves, (std::vector<uint64_t>{3'000'000'000u}));
  EXPECT_EQ(junk.bitstreamErrors, 0);
  EXPECT_EQ(junk.ignoredSaid, 1);
  EXPECT_GT(junk.strays, 20u);
  EXPECT_EQ(clean.ignoredSaid, 0);
}

}  // namespace
