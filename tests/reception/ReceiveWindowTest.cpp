// The data-packet path of the TRP layer: receive window, duplicates, late
// packets, window moves, the auxiliary blocks of reset packets, and the
// redundancy decoder with its erasure recovery.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "reception/AncillarySlot.h"
#include "reception/RedundancyBlockDecoder.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/ErasureTestCode.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

using reception::TimestampClass;
using testsupport::DataPacket;
using testsupport::StreamHarness;
using testsupport::WindowReceiver;

struct WindowFixture {
  WindowFixture() : rx(std::make_unique<WindowReceiver>(&h.config)) {}
  // The receiver takes up a stream on two packets that follow each other:
  // the two before `next`, so that the stream goes on at `next`. What they
  // leave in the records is cleared (the window's move stays).
  void Join(uint32_t next) {
    EXPECT_EQ(rx->Feed(DataPacket(next - 4080)), reception::kHeld);
    EXPECT_EQ(rx->Feed(DataPacket(next - 2040)), next - 2040);
    rx->handed.clear();
    rx->recovered.clear();
  }
  StreamHarness h;
  std::unique_ptr<WindowReceiver> rx;
};

TEST(ReceiveWindow, ClassifiesAgainstThePlayoutTimestamp) {
  for (int32_t rate : {192'000, 176'400}) {
    WindowFixture f;
    f.h.config.sampleRate = rate;
    const uint64_t w = 15ull * rate;
    f.rx->playout = 100;
    f.rx->playback = 100;
    f.rx->buffered = true;  // outside the window nothing may move
    struct Case {
      uint64_t t;
      TimestampClass expected;
    };
    const Case cases[] = {
        {100, TimestampClass::kInWindow},
        {99, TimestampClass::kTooLate},
        {(100 - w) & 0xFFFFFFFFull, TimestampClass::kTooLate},
        {100 + w, TimestampClass::kInWindow},
        {101 + w, TimestampClass::kDiscard},
        {(99 - w) & 0xFFFFFFFFull, TimestampClass::kDiscard},
    };
    for (const auto& c : cases) EXPECT_EQ(f.rx->ClassifyTimestamp(c.t), c.expected) << rate << " " << c.t;
  }
}

TEST(ReceiveWindow, NearPlaybackIsAcceptedWithAWarning) {
  WindowFixture f;
  f.Join(5080);
  f.rx->playout = 1000;
  f.rx->playback = 10'000'000;
  EXPECT_EQ(f.rx->ClassifyTimestamp(10'000'100), TimestampClass::kNearPlayback);
  // The first of them waits for the packet after it, as every packet that
  // does not go on from one received.
  EXPECT_EQ(f.rx->Feed(DataPacket(10'000'100)), reception::kHeld);
  EXPECT_TRUE(f.rx->handed.empty());
  // The warning once per run of such packets (a stream coming back long
  // after the playout stopped sends them until it plays again).
  EXPECT_EQ(f.rx->Feed(DataPacket(10'002'140)), 10'002'140);
  EXPECT_EQ(f.rx->handed, (std::vector<uint64_t>{10'000'100, 10'002'140}));
  f.rx->playout = 10'002'140;
  f.rx->Feed(DataPacket(10'004'180));
  f.rx->playout = 1000;
  f.rx->Feed(DataPacket(10'006'220));
  const std::string log = f.h.LogText();
  for (const char* ts : {"10000100", "10006220"}) {
    EXPECT_NE(log.find(std::string("warning: Received out of range packet ") + ts), std::string::npos) << ts;
  }
  EXPECT_EQ(log.find("warning: Received out of range packet 10002140"), std::string::npos);
}

TEST(ReceiveWindow, NewStreamIsAdoptedOnlySixSecondsAfterAMove) {
  WindowFixture f;
  f.Join(5080);
  ASSERT_EQ(f.rx->moves, (std::vector<uint64_t>{1000}));
  f.h.clock.AdvanceSeconds(4.0);
  EXPECT_EQ(f.rx->Feed(DataPacket(500'000'000)), reception::kRefusedData);
  EXPECT_EQ(f.rx->Feed(DataPacket(500'002'040)), reception::kRefusedData);
  f.h.clock.AdvanceSeconds(2.0);
  EXPECT_EQ(f.rx->Feed(DataPacket(500'004'080)), reception::kHeld);
  EXPECT_EQ(f.rx->Feed(DataPacket(500'006'120)), 500'006'120);
  EXPECT_EQ(f.rx->moves, (std::vector<uint64_t>{1000, 500'004'080}));
  EXPECT_EQ(f.rx->handed, (std::vector<uint64_t>{500'004'080, 500'006'120}));
  EXPECT_EQ(f.h.status->switches.load(), 1);
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Last timestamp move was within the last second, another move not yet allowed"),
            std::string::npos);
  EXPECT_NE(log.find("Discarding packet 500000000"), std::string::npos);
  EXPECT_NE(log.find("Ignoring packet timestamped 500000000, it seems to be out of range"), std::string::npos);
  EXPECT_NE(log.find("Switching to another stream"), std::string::npos);
}

TEST(ReceiveWindow, DuplicatesAndLatePacketsAreRefused) {
  WindowFixture f;
  f.Join(102'040);  // 97,960 and 100,000
  EXPECT_EQ(f.rx->Feed(DataPacket(100'000)), reception::kRefusedData);  // duplicate
  f.rx->playout = 200'000;
  f.h.clock.AdvanceSeconds(0.5);
  EXPECT_EQ(f.rx->Feed(DataPacket(100'000)), reception::kRefusedData);  // duplicate and late: a duplicate
  EXPECT_EQ(f.rx->Feed(DataPacket(180'800)), reception::kRefusedData);  // late, right after the move
  EXPECT_TRUE(f.h.status->late.empty());
  f.h.clock.AdvanceSeconds(1.5);
  EXPECT_EQ(f.rx->Feed(DataPacket(180'800)), reception::kRefusedData);
  ASSERT_EQ(f.h.status->late.size(), 1u);
  EXPECT_EQ(f.h.status->late[0].first, 180'800u);
  EXPECT_FLOAT_EQ(f.h.status->late[0].second, 100.0f);
  EXPECT_TRUE(f.rx->handed.empty());
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Skipping packet timestamped 100000, it seems to be a duplicate"), std::string::npos);
  EXPECT_NE(log.find("Packet timestamped 180800 arrived much too late (minimum useful timestamp 200000)"),
            std::string::npos);
  EXPECT_NE(log.find("Packet timestamped 180800 arrived 100 ms too late (minimum useful timestamp 200000)"),
            std::string::npos);
}

// Packets behind the playout position are late while the stream on air is
// there. Once it has handed nothing on for the loss wait (the Delay) and
// played out, the playout position stands where it stopped, and a stream
// behind it is another one (an encoder restarted with its counter behind):
// taken up on two packets that follow each other, as a stream outside the
// window is. Packets the stream on air already brought (over a slower path)
// stay what they are: duplicates, never a stream to play again.
TEST(ReceiveWindow, AStreamBehindThePlayoutIsNewOnceTheOneOnAirHasGoneQuiet) {
  constexpr uint32_t kStopped = 2'800'000;  // where the playout stands
  struct Case {
    const char* what;
    double quietSeconds;  // since the stream on air handed its last packet on
    bool buffered;        // its samples still play
    uint32_t first;       // of the two packets that come then
    bool taken;
    size_t late;  // of them counted as late
  };
  const Case cases[] = {
      {"restarted 1 s behind", 2.0, false, kStopped - 192'000, true, 0},
      {"restarted 13.9 s behind", 2.0, false, kStopped - 2'668'800, true, 0},
      {"late packets while the stream on air keeps coming", 0.1, false, kStopped - 844'800, false, 2},
      {"quiet, but the stream on air still plays", 2.0, true, kStopped - 844'800, false, 2},
      {"the stream on air's own packets again", 2.0, false, 100'000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFixture f;
    f.Join(102'040);  // 97,960 and 100,000
    f.h.clock.AdvanceSeconds(7.0);  // long after the move
    ASSERT_EQ(f.rx->Feed(DataPacket(102'040)), 102'040);
    f.rx->playout = kStopped;
    f.h.clock.AdvanceSeconds(c.quietSeconds);
    f.rx->buffered = c.buffered;
    const int64_t a = f.rx->Feed(DataPacket(c.first));
    const int64_t b = f.rx->Feed(DataPacket(c.first + 2040));
    if (c.taken) {
      EXPECT_EQ(a, reception::kHeld);
      EXPECT_EQ(b, c.first + 2040);
      EXPECT_EQ(f.rx->moves.back(), c.first);
      EXPECT_EQ(f.rx->handed, (std::vector<uint64_t>{102'040, c.first, c.first + 2040}));
    } else {
      EXPECT_EQ(a, reception::kRefusedData);
      EXPECT_EQ(b, reception::kRefusedData);
      EXPECT_EQ(f.rx->moves.size(), 1u);
      EXPECT_EQ(f.rx->handed, (std::vector<uint64_t>{102'040}));
    }
    EXPECT_EQ(f.h.status->late.size(), c.late);
  }
}

TEST(ReceiveWindow, HeaderErrorChangesNothing) {
  WindowFixture f;
  std::vector<uint8_t> bad = DataPacket(5000);
  bad.resize(5);
  reception::TRP::Header header;
  EXPECT_FALSE(f.rx->OnDataPacket(bad.data(), static_cast<uint32_t>(bad.size()), false, 0, header, 9000));
  EXPECT_EQ(header.headerLength, 0);
  EXPECT_TRUE(f.rx->moves.empty());
  EXPECT_TRUE(f.rx->rangeMovePending());
}

// What the ancillary slot was handed: (value, bytes) per call.
struct Ancillary {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> calls;
  static void Record(int64_t value, const uint8_t* data, int32_t length, void* context) {
    static_cast<Ancillary*>(context)->calls.emplace_back(value, std::vector<uint8_t>(data, data + length));
  }
};

std::vector<uint8_t> ResetPacket(uint32_t timestamp, const std::vector<uint8_t>* auxiliary, bool compact = false) {
  testsupport::TrpHeaderFields h;
  h.timestamp = timestamp;
  testsupport::TrpStreamHeaderFields sh;
  sh.block[0] = 200;
  sh.compact = compact;
  sh.extension = compact;  // the auxiliary block then follows the extension bytes
  if (auxiliary != nullptr) {
    sh.auxiliary = true;
    sh.auxiliaryBytes = *auxiliary;
  }
  return testsupport::MakeDataPacket(h, &sh, testsupport::PatternBytes(100, timestamp));
}

TEST(ReceiveWindow, ResetPacketsHandTheirAuxiliaryBlockOnOnce) {
  WindowFixture f;
  reception::AncillarySlot slot;
  Ancillary seen;
  slot.Set(&Ancillary::Record, &seen);
  f.h.config.ancillary = &slot;
  const std::vector<uint8_t> bytes = {0x01, 0xAB, 0x00, 0xFF};
  const std::vector<uint8_t> none;
  // The stream's first packet waits for the second, and goes on with it.
  EXPECT_EQ(f.rx->Feed(ResetPacket(1000, &bytes)), reception::kHeld);
  EXPECT_TRUE(seen.calls.empty());
  EXPECT_EQ(f.rx->Feed(ResetPacket(3040, nullptr)), 3040);                   // no auxiliary block
  EXPECT_EQ(f.rx->Feed(ResetPacket(1000, &bytes)), reception::kRefusedData);  // a duplicate
  EXPECT_EQ(f.rx->Feed(DataPacket(5080)), 5080);
  EXPECT_EQ(f.rx->Feed(ResetPacket(7120, &none, true)), 7120);  // an empty block, compact form
  // A block longer than the datagram: the packet is refused, nothing handed on.
  std::vector<uint8_t> cut = ResetPacket(9160, &bytes);
  cut.resize(cut.size() - 100 - 2);
  EXPECT_LT(f.rx->Feed(cut), 0);
  const decltype(seen.calls) expected = {{1000, bytes}, {7120, none}};
  EXPECT_EQ(seen.calls, expected);
}

// The packet path keeps packets in slots of 2,048 bytes: a longer datagram
// handed in by a caller other than the socket path is refused whole, with a
// log line, before it reaches the port gate, the window or the decoder.
TEST(ReceiveWindow, DatagramsLongerThanASlotAreRefusedAtTheEntry) {
  WindowFixture f;
  f.Join(5000);
  uint32_t ts = 5000;
  for (size_t payload : {size_t{2039}, size_t{2040}, size_t{3000}}) {
    const auto datagram = DataPacket(ts, 2040, payload);
    const int64_t result = f.rx->Feed(datagram);
    if (datagram.size() <= 2048) {
      EXPECT_EQ(result, ts);
      ts += 2040;
    } else {
      EXPECT_EQ(result, reception::kTooLong) << datagram.size();
    }
  }
  EXPECT_EQ(f.rx->handed.size(), 1u);
  EXPECT_EQ(f.h.Count("Refusing a datagram of 3009 bytes from port 9000, more than the 2048 a packet may have"), 1);
}

// ----------------------------------------------------------------- redundancy

// A group of k data packets (payloads of varied length) and its m recovery
// packets, built with the test erasure code.
struct Group {
  uint32_t start = 0;
  std::vector<std::vector<uint8_t>> data;
  std::vector<std::vector<uint8_t>> payloads;  // of the data packets, behind their headers
  std::vector<std::vector<uint8_t>> recovery;
};

Group MakeGroup(uint32_t start, int k, int m, uint16_t duration = 2040, uint32_t seed = 3) {
  Group g;
  g.start = start;
  size_t longest = 0;
  for (int j = 0; j < k; ++j) {
    testsupport::TrpHeaderFields h;
    h.timestamp = start + static_cast<uint32_t>(j) * duration;
    h.duration = duration;
    g.payloads.push_back(testsupport::PatternBytes(150 + (j * 37 + seed) % 300, seed + j));
    g.data.push_back(testsupport::MakeDataPacket(h, nullptr, g.payloads.back()));
    longest = std::max(longest, g.data.back().size());
  }
  const size_t target = (longest + 7) / 8 * 8;
  std::vector<testsupport::Block> padded;
  for (const auto& d : g.data) padded.push_back(testsupport::PadForErasure(d, target));
  for (int r = 0; r < m; ++r) {
    g.recovery.push_back(testsupport::MakeRecoveryPacket(3, start, duration, static_cast<uint8_t>(r),
                                                         static_cast<uint8_t>(k), static_cast<uint8_t>(m),
                                                         testsupport::MakeRecoveryBlock(k, m, r, padded)));
  }
  return g;
}

// The stream back after a silence tells how many packets came of no use in
// the meantime: refused ones (out of range, malformed), not a duplicate of
// one that came, nor the packet that ends the silence, nor recovery packets.
TEST(ReceiveWindow, WatchdogCountsThePacketsThatCameOfNoUse) {
  WindowFixture f;
  f.rx->watchdog().SetEnabled(true);
  f.Join(4080);  // 0 and 2040
  f.h.clock.AdvanceSeconds(5.0);
  f.rx->watchdog().RunCycle();
  EXPECT_FALSE(f.rx->watchdog().packetsFlowing());
  f.rx->buffered = true;                   // nothing may move the window now
  f.rx->Feed(DataPacket(0));               // a duplicate
  f.rx->Feed(DataPacket(50'000'000));      // out of range
  f.rx->Feed(std::vector<uint8_t>{0x00});  // malformed
  f.rx->Feed(DataPacket(4080));
  f.rx->watchdog().OnProgrammePlayed(4080);
  f.rx->Feed(DataPacket(6120));  // the next packet tells the status
  ASSERT_EQ(f.h.status->streamBack.size(), 1u);
  EXPECT_EQ(f.h.status->streamBack[0].second, 2);
  // Without any such packet: none. (The first after the silence, held for
  // the one after it, is no such packet either: it comes of use.)
  f.h.clock.AdvanceSeconds(5.0);
  f.rx->watchdog().RunCycle();
  f.rx->Feed(DataPacket(10'200));
  f.rx->Feed(DataPacket(12'240));
  f.rx->watchdog().OnProgrammePlayed(12'240);
  const Group g = MakeGroup(14'280, 2, 1);
  for (const auto& d : g.data) f.rx->Feed(d);
  for (const auto& r : g.recovery) f.rx->Feed(r);
  ASSERT_EQ(f.h.status->streamBack.size(), 2u);
  EXPECT_EQ(f.h.status->streamBack[1].second, 0);
}

TEST(Redundancy, RebuildsLostPacketsOnceAndInOrder) {
  WindowFixture f;
  f.Join(10'000);
  const Group g = MakeGroup(10'000, 4, 2);
  std::vector<std::vector<uint8_t>> rebuilt;
  f.rx->onPacket = [&](const reception::ReceivedPacket& p) {
    if (p.recovered) rebuilt.emplace_back(p.payload, p.payload + p.payloadSize);
  };
  f.rx->Feed(g.data[0]);
  f.rx->Feed(g.recovery[0]);
  EXPECT_EQ(f.rx->Feed(g.data[3]), reception::kHeld);  // for want of the packet before it, but recovery has it
  f.rx->Feed(g.recovery[1]);  // four rows present: rows 1 and 2 are rebuilt, and row 3 goes on after them
  f.rx->Feed(g.data[1]);      // the late original is a duplicate now
  ASSERT_EQ(rebuilt.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rebuilt[i], g.payloads[1 + i]);
  EXPECT_EQ(f.rx->handed, (std::vector<uint64_t>{10'000, 12'040, 14'080, 16'120}));
  EXPECT_EQ(f.rx->recovered, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(f.h.Count("Recovered 2 blocks"), 1);
}

TEST(Redundancy, SingleDataPacketGroupAndWaitingPackets) {
  WindowFixture f;
  f.Join(50'000);
  const Group one = MakeGroup(50'000, 1, 1);
  f.rx->Feed(one.recovery[0]);
  ASSERT_EQ(f.rx->handed.size(), 1u);  // the recovery row is the packet
  EXPECT_EQ(f.rx->handed[0], 50'000u);

  // Data packets that come before their block's first recovery packet wait
  // (a stream of its own: groups of another shape would be refused).
  WindowFixture w;
  w.Join(52'040);
  const uint32_t waiting = w.rx->redundancy().waitingPool().indexCount;  // the two the stream began with
  const Group g = MakeGroup(52'040, 3, 1);
  w.rx->Feed(g.data[0]);
  w.rx->Feed(g.data[2]);
  EXPECT_EQ(w.rx->redundancy().waitingPool().indexCount, waiting + 2);
  w.rx->Feed(g.recovery[0]);
  EXPECT_EQ(w.rx->redundancy().waitingPool().indexCount, waiting);
  EXPECT_EQ(w.rx->handed, (std::vector<uint64_t>{52'040, 54'080, 56'120}));
  EXPECT_EQ(w.rx->recovered, (std::vector<bool>{false, true, false}));
}

TEST(Redundancy, BlockCrossingTheWrapFindsItsRowsAndReleasesAllPackets) {
  WindowFixture f;
  const uint32_t start = 4'294'960'000u;
  f.Join(start);
  const Group g = MakeGroup(start, 8, 2);
  f.rx->Feed(g.data[0]);
  f.rx->Feed(g.recovery[0]);
  for (int j : {1, 2, 3, 5, 6, 7}) f.rx->Feed(g.data[j]);  // row 4 (time stamp 1000 after the wrap) is missing
  ASSERT_EQ(f.rx->handed.size(), 8u);
  EXPECT_EQ(f.rx->handed.back(), 864u);  // row 4: (864 + 2^32 - start) / 2040
  EXPECT_TRUE(f.rx->recovered.back());
  auto& red = f.rx->redundancy();
  ASSERT_EQ(red.activeCount(), 1u);
  EXPECT_EQ(red.active(0).block->lastTimestamp, 4'294'976'319ull);
  EXPECT_GT(red.blockPool().indexCount, 0u);
  // The playout passes the block: the next data packet releases it, and every
  // packet before and after the wrap returns to the pool.
  f.rx->playout = 20'000;
  f.rx->Feed(DataPacket(20'000));
  EXPECT_EQ(red.activeCount(), 0u);
  EXPECT_EQ(red.blockPool().freeCount, reception::RedundancyPacketPool::kPackets);
  EXPECT_EQ(red.freeBlocks(), reception::RedundancyBlockDecoder::kBlocks);
}

TEST(Redundancy, MalformedGroupsAreRefusedWithALogLine) {
  WindowFixture f;
  f.Join(5080);
  auto& red = f.rx->redundancy();
  const std::vector<uint8_t> payload(64, 0x5A);
  struct Case {
    uint8_t row, k, m;
    size_t payloadBytes;
    const char* line;
  };
  const Case cases[] = {
      {0, 200, 100, 64, "k + m must not exceed 256"},
      {0, 0, 3, 64, "both must be > 0"},
      {7, 10, 4, 64, "Invalid recovery packet index calculated, row 7, k 10, m 4"},
      {255, 1, 255, 64, "Invalid redundancy packet received - row index 255"},
      {0, 4, 2, 61, "Invalid payload for redundancy packets - had 61 bytes, got 61 bytes"},
  };
  // Each the first group of a stream of its own: a later group of another
  // shape would be refused before these checks.
  for (const auto& c : cases) {
    WindowFixture g;
    g.Join(5080);
    const auto packet = testsupport::MakeRecoveryPacket(3, 100'000, 2040, c.row, c.k, c.m,
                                                        std::vector<uint8_t>(c.payloadBytes, 0x5A));
    EXPECT_EQ(g.rx->Feed(packet), reception::kHandledRecovery);
    EXPECT_EQ(g.rx->redundancy().blockPool().freeCount, reception::RedundancyPacketPool::kPackets);
    EXPECT_EQ(g.h.Count(c.line), 1) << c.line;
  }
  // A recovery packet of another size than the block's first.
  f.rx->Feed(testsupport::MakeRecoveryPacket(3, 900'000, 2040, 0, 4, 2, payload));
  f.rx->Feed(testsupport::MakeRecoveryPacket(3, 900'000, 2040, 1, 4, 2, std::vector<uint8_t>(72, 1)));
  EXPECT_EQ(red.blockPool().freeCount, reception::RedundancyPacketPool::kPackets - 1);
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Invalid payload for redundancy packets - had 64 bytes, got 72 bytes"), std::string::npos);
}

// The recovery packet of a group whose header was corrupted on the way (an
// unprotected stream), sent first of its group: it is refused with one line,
// no block takes its span, every group of the lossy stream is still rebuilt,
// and the decoder delay is not called too short.
TEST(Redundancy, ACorruptedRecoveryHeaderCostsNoOtherGroup) {
  struct Case {
    const char* what;
    uint8_t k, m;
    uint16_t duration;
    uint32_t startOffset;
  };
  const Case cases[] = {
      {"k", 220, 3, 2040, 0},              // a span of 2.3 s
      {"m", 8, 7, 2040, 0},
      {"duration", 8, 3, 59'000, 0},       // a span of 2.5 s
      {"start", 8, 3, 2040, 1u << 12},     // a bit of the time stamp flipped
      {"start, far", 8, 3, 2040, 1u << 20},
  };
  for (const Case& c : cases) {
    WindowFixture f;
    f.Join(100'000);
    std::vector<uint64_t> rebuilt;
    f.rx->onPacket = [&](const reception::ReceivedPacket& p) {
      if (p.recovered) rebuilt.push_back(p.timestamp);
    };
    std::vector<uint64_t> lost;
    for (int group = 0; group < 10; ++group) {
      const uint32_t start = 100'000 + static_cast<uint32_t>(group) * 8 * 2040;
      const Group g = MakeGroup(start, 8, 3, 2040, static_cast<uint32_t>(group + 1));
      const int missing = 1 + group % 7;
      for (int j = 0; j < 8; ++j) {
        if (j != missing) f.rx->Feed(g.data[j]);
      }
      lost.push_back(start + static_cast<uint32_t>(missing) * 2040);
      if (group == 4) {
        const std::vector<uint8_t> body(g.recovery[0].begin() + 11, g.recovery[0].end());
        f.rx->Feed(testsupport::MakeRecoveryPacket(3, start + c.startOffset, c.duration, 0, c.k, c.m, body));
      }
      for (int r = group == 4 ? 1 : 0; r < 3; ++r) f.rx->Feed(g.recovery[r]);
    }
    EXPECT_EQ(rebuilt, lost) << c.what;
    const std::string log = f.h.LogText();
    EXPECT_EQ(f.h.Count("refused"), 1) << c.what << "\n" << log;
    EXPECT_EQ(f.h.Count("Invalid normal packet index"), 0) << c.what;
    EXPECT_EQ(log.find("decoder delay is too short"), std::string::npos) << c.what;
    EXPECT_EQ(f.h.messages.Count("decoder delay is too short"), 0) << c.what;
  }
}

// The sender changes its groups: the first recovery packet of the new shape
// is refused, the second one confirms it, and recovery goes on.
TEST(Redundancy, GroupsOfANewShapeAreTakenOnceTwoPacketsAgree) {
  WindowFixture f;
  f.Join(100'000);
  std::vector<uint64_t> rebuilt;
  f.rx->onPacket = [&](const reception::ReceivedPacket& p) {
    if (p.recovered) rebuilt.push_back(p.timestamp);
  };
  uint32_t start = 100'000;
  for (const int k : {8, 8, 4, 4, 4}) {
    const Group g = MakeGroup(start, k, 3, 2040, start);
    for (int j = 0; j + 1 < k; ++j) f.rx->Feed(g.data[j]);
    for (const auto& r : g.recovery) f.rx->Feed(r);
    start += static_cast<uint32_t>(k) * 2040;
  }
  EXPECT_EQ(rebuilt, (std::vector<uint64_t>{114'280, 130'600, 138'760, 146'920, 155'080}));
  EXPECT_EQ(f.h.Count("Recovery packet for 132640-140799 refused: k 4, m 3 and 2040 samples a packet do not fit "
                      "the stream's groups of k 8, m 3 and 2040 samples a packet"),
            1);
  EXPECT_EQ(f.h.Count("Redundancy groups from 132640 on have k 4, m 3 and 2040 samples a packet"), 1);
}

TEST(Redundancy, PadLengthBeyondThePacketIsDroppedNotHandedOn) {
  WindowFixture f;
  f.Join(5080);
  // k = 1: the recovery row is the data packet itself. Its pad field claims
  // two bytes of pad length holding 0xFFFF.
  std::vector<uint8_t> forged = DataPacket(30'000, 2040, 100);
  forged.resize(128, 0);
  forged[1] = static_cast<uint8_t>(forged[1] | 0x08);
  forged[126] = 0xFF;
  forged[127] = 0xFF;
  f.rx->Feed(testsupport::MakeRecoveryPacket(3, 30'000, 2040, 0, 1, 1, forged));
  EXPECT_TRUE(f.rx->handed.empty());
  EXPECT_EQ(f.h.Count("has a pad length beyond its 128 bytes - dropped"), 1);
  EXPECT_EQ(reception::RedundancyBlockDecoder::UnpaddedLength(forged.data(), 128), -1);
}

TEST(Redundancy, BlocksTakePacketsForThreeSecondsAndOneDuration) {
  WindowFixture f;
  f.Join(200'000);
  const Group g = MakeGroup(200'000, 4, 2);
  f.rx->Feed(g.data[0]);
  f.rx->Feed(g.recovery[0]);
  auto& red = f.rx->redundancy();
  reception::RedundancyBlock* block = red.active(0).block;
  // Another duration than the block's.
  const auto other = DataPacket(202'040, 1920);
  EXPECT_FALSE(red.AcceptNormalPacket(202'040, 1920, other.data(), static_cast<uint32_t>(other.size()), 9000, block));
  EXPECT_EQ(block->duration, 2040u);
  f.h.clock.AdvanceSeconds(3.5);
  f.rx->Feed(g.recovery[1]);
  EXPECT_EQ(block->recoveryCount, 1u);
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Invalid data packet received - duration 1920 does not match earlier received 2040"),
            std::string::npos);
  EXPECT_NE(log.find("Redundancy block decoder too old!"), std::string::npos);
}

// While the playout waits (a loss it cannot get over before the stream's
// next header), the groups that came are released once the newest packet is
// the loss wait beyond them: the recovery store holds no more than that.
TEST(Redundancy, WhileThePlayoutWaitsGroupsLeaveAfterTheLossWait) {
  WindowFixture f;
  f.rx->Feed(DataPacket(1000));
  f.rx->playout = 1000;  // stays there
  uint32_t most = 0;
  for (int group = 0; group < 120; ++group) {  // 10 s
    const Group g = MakeGroup(1000 + 8 * 2040 * (group + 1), 8, 3, 2040, group);
    for (const auto& d : g.data) f.rx->Feed(d);
    for (const auto& r : g.recovery) f.rx->Feed(r);
    most = std::max(most, f.rx->redundancy().blockPool().indexCount);
  }
  const uint32_t wait = (f.rx->LossWaitSamples() / (8 * 2040) + 2) * 11;
  EXPECT_LE(most, wait);
  EXPECT_GE(most, wait - 33);
}

TEST(Redundancy, DecoderDelayWarningOncePerSetting) {
  WindowFixture f;
  f.h.delay = 0.1f;
  auto& red = f.rx->redundancy();
  red.CheckDecoderDelay(1000, 21'399);
  red.CheckDecoderDelay(1000, 21'399);
  EXPECT_EQ(f.h.messages.Count("Increase the decoder delay to at least 0.106 seconds"), 1);
  red.CheckDecoderDelay(1000, 2000);  // a block that fits re-arms the warning
  red.CheckDecoderDelay(1000, 21'399);
  EXPECT_EQ(f.h.messages.Count("Increase the decoder delay to at least 0.106 seconds"), 2);
}

// Rows 0, 4 and 5 of a k = 4, m = 3 group: the third recovery row completes it.
void FeedAllButTheLastRow(WindowFixture& f, const Group& g) {
  f.Join(static_cast<uint32_t>(g.start));
  f.rx->Feed(g.data[0]);
  f.rx->Feed(g.recovery[0]);
  f.rx->Feed(g.recovery[1]);
}

TEST(Redundancy, AGroupIsNotReleasedWhileItsPacketsAreHandedOn) {
  WindowFixture f;
  const Group g = MakeGroup(300'000, 4, 3);
  FeedAllButTheLastRow(f, g);
  int rebuilt = 0;
  // The first rebuilt packet moves the playout past the group: the data path
  // would release the group while its other rebuilt packets are still to come.
  f.rx->onPacket = [&](const reception::ReceivedPacket& p) {
    if (p.recovered) ++rebuilt;
    f.rx->playout = 400'000;
  };
  f.rx->Feed(g.recovery[2]);  // rows 1, 2 and 3 rebuilt
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(f.rx->redundancy().activeCount(), 1u);
  // Rows 2 and 3 reached the data path intact (and were too late there).
  EXPECT_EQ(f.rx->handed.back(), 302'040u);
  // Released with the next packet.
  f.rx->Feed(DataPacket(400'000));
  EXPECT_EQ(f.rx->redundancy().activeCount(), 0u);
  EXPECT_EQ(f.rx->redundancy().blockPool().freeCount, reception::RedundancyPacketPool::kPackets);
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Packet timestamped 304080 arrived"), std::string::npos);
  EXPECT_NE(log.find("Packet timestamped 306120 arrived"), std::string::npos);
}

TEST(Redundancy, AWindowMoveDuringTheHandOverStopsItAndClearsAfterwards) {
  WindowFixture f;
  const Group g = MakeGroup(300'000, 4, 3);
  FeedAllButTheLastRow(f, g);
  int rebuilt = 0;
  f.rx->onPacket = [&](const reception::ReceivedPacket& p) {
    if (p.recovered && ++rebuilt == 1) f.rx->MoveTimestampRange(900'000'000);
  };
  f.rx->Feed(g.recovery[2]);
  EXPECT_EQ(rebuilt, 1);  // the rest belongs to the stream left behind
  EXPECT_EQ(f.rx->redundancy().activeCount(), 0u);
  EXPECT_EQ(f.rx->redundancy().blockPool().freeCount, reception::RedundancyPacketPool::kPackets);
}

TEST(Redundancy, RecoveryRowsWithinAGroupMatchTheIndependentSolver) {
  // Larger groups through the receiver: every loss pattern the code can
  // rebuild comes out byte for byte.
  for (int losses : {1, 4, 5, 16}) {
    WindowFixture f;
    f.Join(1'000'000);
    const int k = 64;
    const int m = 16;
    const Group g = MakeGroup(1'000'000, k, m, 2040, static_cast<uint32_t>(losses));
    std::vector<std::vector<uint8_t>> rebuilt;
    f.rx->onPacket = [&](const reception::ReceivedPacket& p) {
      if (p.recovered) rebuilt.emplace_back(p.payload, p.payload + p.payloadSize);
    };
    std::vector<int> lost;
    for (int i = 0; i < losses; ++i) lost.push_back((i * 13 + 1) % k);
    for (int j = 0; j < k; ++j) {
      if (std::find(lost.begin(), lost.end(), j) == lost.end()) f.rx->Feed(g.data[j]);
    }
    for (int r = 0; r < losses; ++r) f.rx->Feed(g.recovery[r]);
    std::sort(lost.begin(), lost.end());
    ASSERT_EQ(rebuilt.size(), lost.size()) << losses;
    for (size_t i = 0; i < lost.size(); ++i) EXPECT_EQ(rebuilt[i], g.payloads[lost[i]]) << losses << " row " << lost[i];
  }
}

// A recovery row is kept in a packet of the pool: a longer one handed to the
// redundancy decoder directly (the packet path refuses it before) is refused
// with a log line and opens no group; the group's first fitting row does.
TEST(Redundancy, RecoveryPacketsLongerThanAPoolPacketAreRefused) {
  WindowFixture f;
  f.rx->Feed(DataPacket(1000));
  uint8_t row = 0;
  for (size_t body : {size_t{3000}, size_t{2048}}) {
    const auto d = testsupport::MakeRecoveryPacket(3, 1000, 2040, row++, 2, 2, testsupport::PatternBytes(body, 1));
    reception::RecoveryPacketHeader header;
    ASSERT_TRUE(reception::TRP::ParseRecoveryHeader(d.data(), d.size(), header));
    f.rx->redundancy().AddRecoveryPacket(d.data(), static_cast<uint32_t>(d.size()), header, 9000);
  }
  EXPECT_EQ(f.rx->redundancy().activeCount(), 1u);
  EXPECT_EQ(f.h.Count("Refusing a recovery packet of 3011 bytes, more than a packet may have"), 1);
  EXPECT_EQ(f.h.Count("Accepted redundancy packet 1 for 1000-5079"), 1);
}

TEST(Redundancy, ArbitraryGroupsAndPacketsNeverReadOutOfBounds) {
  // Recovery packets with arbitrary k, m, rows, durations and sizes, data
  // packets of arbitrary length and bytes, some of them cut or bit-flipped:
  // the sanitizers watch every read.
  WindowFixture f;
  std::mt19937 rng(5);
  f.rx->Feed(DataPacket(1000));
  for (int i = 0; i < 4000; ++i) {
    const uint32_t ts = 1000 + (rng() % 64) * 2040;
    std::vector<uint8_t> d;
    if (rng() % 2 == 0) {
      const uint16_t durations[] = {0, 2040, 1920, static_cast<uint16_t>(rng())};
      std::vector<uint8_t> body(rng() % 2037);
      for (auto& b : body) b = static_cast<uint8_t>(rng());
      const uint8_t k = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 1 + rng() % 12);
      const uint8_t m = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 1 + rng() % 6);
      d = testsupport::MakeRecoveryPacket(static_cast<uint8_t>(rng() % 5), ts - (rng() % 8) * 2040,
                                          durations[rng() % 4], static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 6),
                                          k, m, body);
    } else {
      d = DataPacket(ts, 2040, rng() % 1900);
      for (int flips = static_cast<int>(rng() % 3); flips > 0; --flips) d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    if (rng() % 8 == 0) d.resize(rng() % (d.size() + 1));
    f.rx->Feed(d);
    if (i % 1000 == 999) f.h.clock.AdvanceSeconds(4.0);  // blocks age out of their three seconds
  }
  const auto& red = f.rx->redundancy();
  EXPECT_LE(red.activeCount(), reception::RedundancyBlockDecoder::kBlocks);
  EXPECT_EQ(red.activeCount() + red.freeBlocks(), reception::RedundancyBlockDecoder::kBlocks);
}

}  // namespace
