// The port gate and the data-packet path, driven directly on the test thread
// with a fake clock (no network threads run).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Clock.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/TrpTestEncoder.h"

namespace reception {
namespace {

using testsupport::MakeDataPacket;
using testsupport::TrpHeaderFields;

class PortGateTest : public ::testing::Test {
 protected:
  PortGateTest() {
    clock.AdvanceSeconds(100.0);  // a running system: long after the last move (time 0)
    SetReceptionClock(&clock);
    receiver = std::make_unique<testsupport::RecordingTrpReceiver>(&harness.config);
    receiver->playoutFollowsMoves = true;
  }
  ~PortGateTest() override {
    receiver.reset();
    SetReceptionClock(nullptr);
  }
  // encoder: another encoder codes the same time stamps into other bytes.
  std::vector<uint8_t> Data(uint32_t timestamp, bool reset = false, uint32_t encoder = 0) {
    TrpHeaderFields f;
    f.timestamp = timestamp;
    testsupport::TrpStreamHeaderFields sh;
    return MakeDataPacket(f, reset ? &sh : nullptr, testsupport::PatternBytes(100, timestamp + encoder * 7919));
  }
  int64_t Handle(const std::vector<uint8_t>& d, int32_t port, bool higher = false) {
    return receiver->HandlePacket(d.data(), static_cast<uint32_t>(d.size()), SteadyNow(), port, higher);
  }
  // A receiver of its own, later on the clock, with another encoder's
  // stream on the backup's port (6000) taken up first: its 1000 and 3040,
  // the output playing.
  void TakeUpTheBackupAfresh() {
    receiver = std::make_unique<testsupport::RecordingTrpReceiver>(&harness.config);
    receiver->playoutFollowsMoves = true;
    clock.AdvanceSeconds(10.0);
    Handle(Data(1000, false, 1), 6000);
    ASSERT_EQ(Handle(Data(3040, false, 1), 6000), 3040);
    receiver->bufferedOutput = true;
  }

  platform::FakeClock clock;
  testsupport::ReceptionHarness harness;
  std::unique_ptr<testsupport::RecordingTrpReceiver> receiver;
};

// A stream is taken up on two packets that follow each other: the first
// waits (held) for the second, then both go on.
TEST_F(PortGateTest, FirstTwoPacketsSwitchAndMoveTheWindow) {
  EXPECT_EQ(receiver->GetListeningPort(), 0);
  EXPECT_TRUE(receiver->rangeMovePending());
  EXPECT_EQ(Handle(Data(1000), 5000), kHeld);
  EXPECT_EQ(receiver->GetListeningPort(), 0);
  EXPECT_TRUE(receiver->moves.empty());
  EXPECT_EQ(Handle(Data(3040), 5000), 3040);
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  EXPECT_FALSE(receiver->rangeMovePending());
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000}));
  ASSERT_EQ(receiver->Packets().size(), 2u);
  EXPECT_EQ(receiver->Packets()[0].timestamp, 1000u);
  EXPECT_EQ(receiver->Packets()[0].port, 5000);
  EXPECT_EQ(receiver->Packets()[1].timestamp, 3040u);
  EXPECT_NE(harness.LogText().find("Switching to stream(s) on port 5000"), std::string::npos);
}

// A second port of other time stamps (out of the receive window) is
// another stream: taken only as a move of the window.
constexpr uint32_t kElsewhere = 50'000'000;

TEST_F(PortGateTest, SecondPortWaitsSixSecondsUnlessAPreferredPortSendsAStreamHeader) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  clock.AdvanceSeconds(3.0);
  EXPECT_EQ(Handle(Data(kElsewhere + 2000), 6000), kOtherPort);
  EXPECT_EQ(Handle(Data(kElsewhere + 4040, true), 6000, false), kOtherPort);  // equal priority: no forced switch
  EXPECT_EQ(Handle(Data(kElsewhere + 6080), 6000, false), kOtherPort);
  EXPECT_EQ(Handle(Data(kElsewhere + 10'000), 6000, true), kHeld);  // preferred, but no stream header
  EXPECT_EQ(Handle(Data(kElsewhere + 12'040), 6000, true), kHeld);  // nor in the packet before it
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  EXPECT_EQ(Handle(Data(kElsewhere + 14'080, true), 6000, true), kElsewhere + 14'080);  // preferred, reset: at once
  EXPECT_EQ(receiver->GetListeningPort(), 6000);
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000, kElsewhere + 12'040}));
  EXPECT_NE(harness.LogText().find("Last timestamp move was within the last second, another move not yet allowed"),
            std::string::npos);
}

TEST_F(PortGateTest, SwitchAllowedAtExactlySixSecondsWithAnEmptyOutputBuffer) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  clock.AdvanceSeconds(6.0);
  receiver->bufferedOutput = true;  // the old stream still plays: skipped, no warning
  EXPECT_EQ(Handle(Data(kElsewhere + 20'000), 6000), kOtherPort);
  receiver->bufferedOutput = false;
  EXPECT_EQ(Handle(Data(kElsewhere + 22'040), 6000), kHeld);
  EXPECT_EQ(Handle(Data(kElsewhere + 24'080), 6000), kElsewhere + 24'080);
  EXPECT_EQ(receiver->GetListeningPort(), 6000);
  const std::string log = harness.LogText();
  EXPECT_EQ(log.find("another move not yet allowed"), std::string::npos);
  EXPECT_NE(log.find("Skipping packet from port 6000 as that is not the current listening port"), std::string::npos);
}

// A second port in step with the stream on air (its time stamps in the
// receive window, ahead of the playout position) is no move of the window.
// Of another encoder (other bytes for the same time stamps), it takes over
// once the port on air has sent nothing for the quiet wait, while the
// buffer still plays: the window stays, and the stream goes on from its
// packets (decoded from its next stream header). The preferred port takes
// over again at its stream header, without a move either.
TEST_F(PortGateTest, AnotherEncoderInStepTakesOverOnceThePortOnAirIsQuietWithoutAMove) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  receiver->bufferedOutput = true;  // the buffer plays what the main sent
  receiver->watchdog().OnProgrammePlayed(1000);
  clock.AdvanceSeconds(0.1);
  EXPECT_EQ(Handle(Data(5080, false, 1), 6000), kOtherPort);  // the main may only be late
  clock.AdvanceSeconds(0.2);
  EXPECT_EQ(Handle(Data(7120, false, 1), 6000), kHeld);  // quiet: with the packet next to it
  EXPECT_EQ(Handle(Data(9160, false, 1), 6000), 9160);
  EXPECT_EQ(receiver->GetListeningPort(), 6000);
  EXPECT_FALSE(receiver->rangeMovePending());
  EXPECT_EQ(Handle(Data(11'200, false, 1), 6000), 11'200);
  // The main back, preferred: at its stream header, in step.
  EXPECT_EQ(Handle(Data(13'240), 5000, true), kHeld);
  EXPECT_EQ(Handle(Data(15'280, true), 5000, true), 15'280);
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  EXPECT_EQ(Handle(Data(17'320, false, 1), 6000), kOtherPort);
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000}));
  // The backup's 7120, which showed its stream, lies before the place it
  // takes over at (9160): up to there the main's stream may still fill, and
  // the backup's packet, decodable only from a stream header, is of no use.
  std::vector<uint64_t> handed;
  for (const auto& p : receiver->Packets()) handed.push_back(p.timestamp);
  EXPECT_EQ(handed, std::vector<uint64_t>({1000, 3040, 9160, 11'200, 13'240, 15'280}));
  EXPECT_EQ(harness.status->switches.load(), 2);
  EXPECT_NE(harness.LogText().find("The stream on port 6000 is not the one on port 5000"), std::string::npos);
}

// At a start, the backup's first packets may come before the main's: the
// backup is taken up, and the main (preferred) takes over at its stream
// header a few milliseconds later. Nothing was played yet, so no stream on
// air was left: the log has both ports, the message list no switch. Once
// the backup's programme has played, the same takeover leaves it for the
// main and says so.
TEST_F(PortGateTest, ThePreferredPortTakingOverBeforeAnythingPlayedIsNoSwitchOfStream) {
  for (const bool played : {false, true}) {
    SCOPED_TRACE(played ? "programme played" : "nothing played");
    receiver = std::make_unique<testsupport::RecordingTrpReceiver>(&harness.config);
    receiver->playoutFollowsMoves = true;
    harness.status->switches = 0;
    EXPECT_EQ(Handle(Data(1000, false, 1), 6000), kHeld);
    ASSERT_EQ(Handle(Data(3040, false, 1), 6000), 3040);
    receiver->bufferedOutput = true;
    if (played) receiver->watchdog().OnProgrammePlayed(1000);
    clock.AdvanceSeconds(0.015);
    EXPECT_EQ(Handle(Data(5080), 5000, true), kHeld);
    EXPECT_EQ(Handle(Data(7120, true), 5000, true), 7120);
    EXPECT_EQ(receiver->GetListeningPort(), 5000);
    EXPECT_EQ(harness.status->switches.load(), played ? 1 : 0);
    clock.AdvanceSeconds(10.0);
  }
  const std::string log = harness.LogText();
  for (const char* line : {"Switching to stream(s) on port 6000", "Switching to stream(s) on port 5000"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Taking over, another encoder's packets from its last stream header before
// the switch go on first, in stream order, each going on from the one
// before, those behind the playout position too (the buffer plays the
// main's up to there: decoded from that header, the backup's programme
// goes on where it ends). What came before that header is of no use.
TEST_F(PortGateTest, AnotherEncoderInStepGoesOnFromItsLastStreamHeaderBeforeTheSwitch) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  receiver->bufferedOutput = true;
  EXPECT_EQ(Handle(Data(3040, false, 1), 6000), kOtherPort);
  EXPECT_EQ(Handle(Data(5080, true, 1), 6000), kOtherPort);  // its stream header
  EXPECT_EQ(Handle(Data(5080), 5000), 5080);
  EXPECT_EQ(Handle(Data(7120, false, 1), 6000), kOtherPort);
  receiver->playout = 7120;  // the main's packets are played out of the receiver
  clock.AdvanceSeconds(0.3);
  EXPECT_EQ(Handle(Data(9160, false, 1), 6000), kHeld);
  EXPECT_EQ(Handle(Data(11'200, false, 1), 6000), 11'200);
  EXPECT_EQ(receiver->GetListeningPort(), 6000);
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000}));
  std::vector<std::pair<uint64_t, int32_t>> handed;
  for (const auto& p : receiver->Packets()) handed.emplace_back(p.timestamp, p.port);
  const std::vector<std::pair<uint64_t, int32_t>> expected = {
      {1000, 5000}, {3040, 5000}, {5080, 5000}, {5080, 6000}, {7120, 6000}, {9160, 6000}, {11'200, 6000}};
  EXPECT_EQ(handed, expected);
  EXPECT_TRUE(receiver->Packets()[3].reset);
  const std::string log = harness.LogText();
  EXPECT_EQ(log.find("too late"), std::string::npos);
  EXPECT_NE(log.find("The stream on port 6000 is not the one on port 5000: it plays from its stream header at 5080"),
            std::string::npos);
}

// Two paths bring their datagrams in either order: the backup on air may
// send its last packets before the preferred main's stream header only
// after that header took the main on air. Up to that header the buffer
// plays the backup: its packets there that the playout has not passed yet
// still go on (with the main's held ones before its header, of no use, not
// late), and nothing of it from the header on. Once the playout has
// passed one, it is refused as any late packet.
TEST_F(PortGateTest, TheBackupStillFillsBeforeThePreferredStreamHeaderThatTookOver) {
  struct Case {
    uint64_t playout;  // where the playout is when the backup's late packets come
    int64_t at7120, at5080;
  };
  const Case cases[] = {{5080, 7120, 5080}, {7120, 7120, kOtherPort}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playout);
    ASSERT_NO_FATAL_FAILURE(TakeUpTheBackupAfresh());
    receiver->playout = 5080;  // its 1000 and 3040 played out of the receiver
    EXPECT_EQ(Handle(Data(5080), 5000, true), kHeld);
    EXPECT_EQ(Handle(Data(7120), 5000, true), kHeld);
    EXPECT_EQ(Handle(Data(9160, true), 5000, true), 9160);
    ASSERT_EQ(receiver->GetListeningPort(), 5000);
    receiver->playout = c.playout;
    EXPECT_EQ(Handle(Data(7120, false, 1), 6000), c.at7120);
    EXPECT_EQ(Handle(Data(5080, false, 1), 6000), c.at5080);
    EXPECT_EQ(Handle(Data(9160, false, 1), 6000), kOtherPort);  // the main's from its header on
    EXPECT_EQ(Handle(Data(11'200), 5000, true), 11'200);
    std::vector<std::pair<uint64_t, int32_t>> handed;
    for (const auto& p : receiver->Packets()) handed.emplace_back(p.timestamp, p.port);
    std::vector<std::pair<uint64_t, int32_t>> expected = {{1000, 6000}, {3040, 6000}, {9160, 5000}, {7120, 6000}};
    if (c.at5080 == 5080) expected.emplace_back(5080, 6000);
    expected.emplace_back(11'200, 5000);
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000}));
  }
  EXPECT_EQ(harness.LogText().find("too late"), std::string::npos);
}

// A backup over a jittery path brings its packets out of order: one held for
// want of its neighbour when the preferred main takes over at a stream
// header ahead of the playout is of the fill up to there, and goes on when
// its neighbour comes. Let go at the switch, it was lost, and the stream
// before, decoded packet by packet, broke off to its next stream header.
TEST_F(PortGateTest, ABackupPacketHeldAtThePreferredPortsReturnStillFills) {
  ASSERT_NO_FATAL_FAILURE(TakeUpTheBackupAfresh());
  receiver->playout = 5080;
  EXPECT_EQ(Handle(Data(7120, false, 1), 6000), kHeld);  // its path brings 5080 after it
  EXPECT_EQ(Handle(Data(11'200), 5000, true), kHeld);
  EXPECT_EQ(Handle(Data(13'240, true), 5000, true), 13'240);
  ASSERT_EQ(receiver->GetListeningPort(), 5000);
  EXPECT_EQ(Handle(Data(5080, false, 1), 6000), 5080);
  EXPECT_EQ(Handle(Data(9160, false, 1), 6000), 9160);
  std::vector<std::pair<uint64_t, int32_t>> handed;
  for (const auto& p : receiver->Packets()) handed.emplace_back(p.timestamp, p.port);
  const std::vector<std::pair<uint64_t, int32_t>> expected = {
      {1000, 6000}, {3040, 6000}, {13'240, 5000}, {5080, 6000}, {7120, 6000}, {9160, 6000}};
  EXPECT_EQ(handed, expected);
}

// Two paths bring their datagrams in either order: the preferred main's
// stream header may come after the backup's packet of its time stamp has
// been decoded and played out of the receiver. Lying behind the playout
// position by less than the output still has to play, it takes the main on
// air there without a move: its packets up to the playout position build
// its decoding state (none of them late), and from there on it plays at
// its own places; a packet of it behind that is late again. Further behind
// than the output holds, it is a move of the window, as a stream of other
// time stamps.
TEST_F(PortGateTest, APreferredStreamHeaderJustBehindThePlayoutPositionTakesOverWithoutAMove) {
  const uint32_t deadline = receiver->DeadlineSamples();
  struct Case {
    uint32_t buffered;  // samples the output still has to play
    std::vector<uint64_t> moves;
    std::vector<std::pair<uint64_t, int32_t>> handed;
  };
  const Case cases[] = {
      {192'000, {1000}, {{1000, 6000}, {3040, 6000}, {3040, 5000}, {5080, 5000}, {7120, 5000}}},
      {2040 + deadline, {1000, 3040}, {{1000, 6000}, {3040, 6000}, {3040, 5000}, {5080, 5000}, {7120, 5000}}},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(TakeUpTheBackupAfresh());
    receiver->bufferedSamples = c.buffered;
    receiver->playout = 7120;  // decoded and played out of the receiver up to there
    EXPECT_EQ(Handle(Data(3040), 5000, true), kHeld);
    EXPECT_EQ(Handle(Data(5080, true), 5000, true), 5080);
    EXPECT_EQ(receiver->GetListeningPort(), 5000);
    EXPECT_EQ(Handle(Data(7120), 5000, true), 7120);
    EXPECT_EQ(Handle(Data(9160, false, 1), 6000), kOtherPort);
    EXPECT_EQ(receiver->moves, c.moves) << c.buffered;
    std::vector<std::pair<uint64_t, int32_t>> handed;
    for (const auto& p : receiver->Packets()) handed.emplace_back(p.timestamp, p.port);
    EXPECT_EQ(handed, c.handed) << c.buffered;
    // Once the run is there, a packet behind the playout position is late.
    clock.AdvanceSeconds(2.0);
    receiver->playout = 11'200;
    EXPECT_EQ(Handle(Data(9160), 5000, true), kRefusedData);
  }
  // Of all that came, only those (the log is read once, at the end).
  const std::string log = harness.LogText();
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("too late"), 2);
  EXPECT_EQ(count("Packet timestamped 9160 arrived 10.625 ms too late"), 2);
}

// A second port that carries the very stream on air (the same bytes for the
// same time stamps: one encoder over two paths) fills what the port on air
// loses, at once, and is the port on air once that one is quiet; a packet
// both brought is taken once. Once its bytes differ, it is another stream.
TEST_F(PortGateTest, TheSameStreamOnAnotherPortFillsTheLossesOfThePortOnAir) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  receiver->watchdog().OnProgrammePlayed(1000);  // the main's programme on air
  EXPECT_EQ(Handle(Data(3040), 6000), kRefusedData);  // a duplicate; now known as the same stream
  EXPECT_EQ(Handle(Data(5080), 6000), 5080);           // came first over the second path
  EXPECT_EQ(Handle(Data(5080), 5000), kRefusedData);
  EXPECT_EQ(Handle(Data(7120), 6000), 7120);           // lost on the main's
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  clock.AdvanceSeconds(0.3);
  EXPECT_EQ(Handle(Data(9160), 6000), 9160);
  EXPECT_EQ(receiver->GetListeningPort(), 6000);
  EXPECT_EQ(Handle(Data(11'200), 5000, true), 11'200);  // the main back: at once
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000}));
  EXPECT_EQ(harness.status->switches.load(), 2);
  // Other bytes for the same time stamp: not the same stream any more.
  EXPECT_EQ(Handle(Data(13'240), 5000), 13'240);
  EXPECT_EQ(Handle(Data(13'240, false, 1), 6000), kOtherPort);
  EXPECT_EQ(Handle(Data(15'280, false, 1), 6000), kOtherPort);
  EXPECT_EQ(receiver->Packets().size(), 7u);
}

// Both paths of one stream live from the first packet, the backup's copies
// further behind the main's than the packets noted lately reach (100
// packets, two ports' 200 notes): each of the backup's packets meets the
// main's of its time stamp in the receive window, and the backup is known
// as the main's stream from its first packet there on. It fills every loss
// of the main (every fifth packet), and once the main is quiet it goes on
// as the port on air in the same stream, without a move. Before, the two
// were never known as one: none of the backup's packets filled a loss.
TEST_F(PortGateTest, TheSameStreamFarBehindIsKnownByThePacketsTheWindowHolds) {
  constexpr uint32_t kStep = 2040, kFirst = 1000, kBehind = 100, kPackets = 300;
  auto at = [&](uint32_t i) { return kFirst + i * kStep; };
  std::vector<uint64_t> lost, filled;
  for (uint32_t i = 0; i < kPackets; ++i) {
    if (i % 5 != 3) {
      Handle(Data(at(i + kBehind)), 5000);
    } else {
      lost.push_back(at(i + kBehind));
    }
    const int64_t r = Handle(Data(at(i)), 6000);
    if (r >= 0) filled.push_back(static_cast<uint64_t>(r));
    if (i == 0) receiver->watchdog().OnProgrammePlayed(at(kBehind));
  }
  // The main's losses up to the backup's last packet, all filled.
  lost.erase(std::remove_if(lost.begin(), lost.end(), [&](uint64_t t) { return t >= at(kPackets); }), lost.end());
  EXPECT_EQ(filled, lost);
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  // The main gone: the backup brings on the stream where the main's ends.
  clock.AdvanceSeconds(0.3);
  for (uint32_t i = kPackets; i < kPackets + kBehind + 10; ++i) Handle(Data(at(i)), 6000);
  EXPECT_EQ(receiver->GetListeningPort(), 6000);
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({at(kBehind)}));
  std::vector<uint64_t> handed;
  for (const auto& p : receiver->Packets()) handed.push_back(p.timestamp);
  std::sort(handed.begin(), handed.end());
  std::vector<uint64_t> stream;
  for (uint32_t i = kBehind; i < kPackets + kBehind + 10; ++i) stream.push_back(at(i));
  EXPECT_EQ(handed, stream);
}

// The very stream on a path later than the Delay: the port on air gone
// and played out, its packets behind the playout position are of no use
// (played, or where the reader has passed), and are no move of the window
// either: the stream reaches the playout position within a Delay and goes
// on there in step, decoded on from the port on air's (no stream header
// needed, nothing played twice). Further behind, it is a move, as a stream
// of other time stamps.
TEST_F(PortGateTest, TheSameStreamOnALaterPathGoesOnInStepWhereThePortOnAirPlayedOut) {
  struct Case {
    uint64_t playout;  // where the main's stream has played up to
    std::vector<uint64_t> moves;
    std::vector<std::pair<uint64_t, int32_t>> handed;
  };
  const Case cases[] = {
      {9160, {1000}, {{1000, 5000}, {3040, 5000}, {5080, 5000}, {7120, 5000}, {9160, 6000}, {11'200, 6000}}},
      {300'000, {1000, 5080}, {{1000, 5000}, {3040, 5000}, {5080, 5000}, {7120, 5000}, {5080, 6000}, {7120, 6000}}},
  };
  for (const Case& c : cases) {
    receiver = std::make_unique<testsupport::RecordingTrpReceiver>(&harness.config);
    receiver->playoutFollowsMoves = true;
    clock.AdvanceSeconds(10.0);
    for (uint32_t t = 1000; t <= 7120; t += 2040) Handle(Data(t), 5000);
    receiver->watchdog().OnProgrammePlayed(1000);
    // The backup's first packets, duplicates: the very stream.
    EXPECT_EQ(Handle(Data(1000), 6000), kRefusedData);
    EXPECT_EQ(Handle(Data(3040), 6000), kRefusedData);
    // The main gone, its stream played out up to the playout position.
    receiver->playout = c.playout;
    clock.AdvanceSeconds(7.0);
    for (uint32_t t = 5080; t <= 11'200; t += 2040) Handle(Data(t), 6000);
    EXPECT_EQ(receiver->GetListeningPort(), 6000) << c.playout;
    EXPECT_EQ(receiver->moves, c.moves) << c.playout;
    std::vector<std::pair<uint64_t, int32_t>> handed;
    for (const auto& p : receiver->Packets()) {
      if (handed.size() < c.handed.size()) handed.emplace_back(p.timestamp, p.port);
    }
    EXPECT_EQ(handed, c.handed) << c.playout;
  }
}

// The very stream on another port fills the recovery groups of the port on
// air too: its packets, data and recovery, count in the groups of the port
// on air, so that what the two paths brought together rebuilds what both
// lost. Here the main brings half a group, the backup one more data packet
// and the group's recovery packets: the three that neither brought are
// rebuilt.
TEST_F(PortGateTest, TheSameStreamOnAnotherPortFillsTheRecoveryGroupsOfThePortOnAir) {
  testsupport::TestStreamPlan plan;
  plan.firstTimestamp = 1000;
  plan.groups = 3;
  plan.resetEveryGroup = false;
  for (const testsupport::StreamDatagram& d : testsupport::BuildTestStream(plan)) {
    const bool main = d.group != 1 || (!d.recovery && d.row < 4);
    const bool backup = d.group != 1 || d.recovery || d.row == 4;
    if (main) Handle(d.bytes, 5000);
    if (backup) Handle(d.bytes, 6000);
  }
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  std::vector<uint64_t> group;
  int rebuilt = 0;
  for (const auto& p : receiver->Packets()) {
    const uint64_t from = plan.firstTimestamp + 8 * uint64_t{plan.duration};
    if (p.timestamp < from || p.timestamp >= from + 8 * uint64_t{plan.duration}) continue;
    group.push_back(p.timestamp);
    rebuilt += p.recovered ? 1 : 0;
  }
  std::sort(group.begin(), group.end());
  EXPECT_EQ(group.size(), 8u);
  EXPECT_EQ(std::adjacent_find(group.begin(), group.end()), group.end());
  EXPECT_EQ(rebuilt, 3);
}

// Each switch of the port is told to the status (the message list says
// another stream is on air), and each is in the log with its port, however
// many there are: a switch is rare by the hold-off, and one folded into a
// count would leave the reader not knowing which port is on air. The first
// port taken up is no switch.
TEST_F(PortGateTest, EverySwitchOfThePortIsSaidAndLoggedInFull) {
  constexpr int kSwitches = 12;
  uint32_t ts = 1000;
  for (int k = 0; k <= kSwitches; ++k) {
    const int32_t port = k % 2 == 0 ? 5000 : 6000;
    EXPECT_EQ(Handle(Data(ts), port), kHeld) << k;
    EXPECT_EQ(Handle(Data(ts + 2040), port), ts + 2040) << k;
    ASSERT_EQ(receiver->GetListeningPort(), port) << k;
    receiver->watchdog().OnProgrammePlayed(ts);  // the stream taken up plays
    ts += 100'000;
    clock.AdvanceSeconds(6.0);
  }
  EXPECT_EQ(harness.status->switches.load(), kSwitches);
  harness.LogText();
  int lines = 0;
  for (const std::string& line : harness.capture->Lines()) {
    if (line.find("Switching to stream(s) on port ") == std::string::npos) continue;
    EXPECT_EQ(line.find("left out"), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(lines, kSwitches + 1);
}

TEST_F(PortGateTest, APacketThatDoesNotParseNeverSwitchesPorts) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  clock.AdvanceSeconds(60.0);
  auto truncated = Data(2000, true);
  truncated.resize(20);  // stream header cut off
  const std::vector<std::vector<uint8_t>> bad = {{1}, {9, 0, 0, 0, 0, 0, 0, 0, 0}, truncated, {3, 0x80, 1, 2}};
  for (const auto& d : bad) {
    EXPECT_EQ(Handle(d, 6000, true), kOtherPort);
    EXPECT_EQ(receiver->GetListeningPort(), 5000);
  }
}

TEST_F(PortGateTest, MalformedPacketsOnTheCurrentPortAreRefused) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  EXPECT_EQ(Handle({7}, 5000), kRefusedData);  // one byte: a data packet too small for a header
  EXPECT_EQ(Handle({4, 0, 0, 0, 0, 0, 0, 0}, 5000), kRefusedData);
  EXPECT_EQ(harness.status->lastMismatch.load(), 4);
  auto cut = Data(3000, true);
  cut.resize(30);
  EXPECT_EQ(Handle(cut, 5000), kRefusedData);
  EXPECT_EQ(Handle({3, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, 5000), kInvalidRecovery);
  EXPECT_EQ(Handle(testsupport::MakeRecoveryPacket(5, 100, 2040, 0, 4, 1, {1, 2}), 5000), kHandledRecovery);
  EXPECT_EQ(receiver->Packets().size(), 2u);
  const std::string log = harness.LogText();
  EXPECT_NE(log.find("Invalid packet received - too small for valid header! Received 1 bytes"), std::string::npos);
  EXPECT_NE(log.find("Packet version is 5. Cannot decode. (Recovered: false)"), std::string::npos);
  EXPECT_NE(log.find("Received invalid recovery packet"), std::string::npos);
  EXPECT_NE(log.find("Recovery packet received is from a newer version of Travox! Packet version is 6."),
            std::string::npos);
  // Not a decoding failure each: the message list hears of them once.
  EXPECT_EQ(harness.messages.Count("Bitstream error"), 0);
  EXPECT_EQ(harness.messages.Count("Ignoring datagrams on port 5000 that are not packets of a Travox stream"), 1);
  EXPECT_EQ(receiver->strays().total(), 4u);
}

TEST_F(PortGateTest, StopRearmsTheWindowMoveButKeepsThePort) {
  Handle(Data(1000), 5000);
  ASSERT_EQ(Handle(Data(3040), 5000), 3040);
  receiver->Stop();
  EXPECT_TRUE(receiver->rangeMovePending());
  EXPECT_EQ(receiver->GetListeningPort(), 5000);
  receiver->Stop();  // twice: nothing more
  EXPECT_EQ(Handle(Data(5000), 5000), kHeld);
  EXPECT_EQ(Handle(Data(7040), 5000), 7040);
  EXPECT_EQ(receiver->moves, std::vector<uint64_t>({1000, 5000}));
}

}  // namespace
}  // namespace reception
