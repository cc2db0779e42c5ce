// The decoding side of the receiver: decoding contexts, the packet queue, the
// read-position operations and the playout cycle, with a recording block
// decoder and player.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "reception/InstanceBinding.h"
#include "reception/MonitoringFrameRead.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TravoxReceiver.h"
#include "tests/reception/ReceiverFixture.h"
#include "tests/reception/StreamHarness.h"
#include "tests/support/ClosedLoopEncoder.h"

namespace {

using receivertest::Received;
using receivertest::ReceiverFixture;
using reception::ReceivedPacket;
using reception::TravoxReceiver;
using testsupport::RecordingBlockDecoder;
using testsupport::RecordingPlayer;
using testsupport::StreamHarness;

TEST(TravoxReceiver, ContextsAreHandedOutFromTheFirstAndReused) {
  ReceiverFixture f;
  EXPECT_EQ(f.rx->GetPlayoutTimestamp(), 0u);
  EXPECT_EQ(f.rx->GetPlaybackTimestamp(), 0u);
  EXPECT_EQ(f.rx->ObtainFreeContext(100), f.rx->context(0));
  EXPECT_EQ(f.rx->ObtainFreeContext(200), f.rx->context(1));
  // A reset at a key in use releases that context and, last in first out,
  // takes it again.
  EXPECT_EQ(f.rx->ObtainFreeContext(200), f.rx->context(1));
  EXPECT_EQ(f.rx->contextsInUse(), 2u);
  f.rx->ClearAllPacketBuffers();
  EXPECT_EQ(f.rx->freeContextCount(), TravoxReceiver::kContexts);
  EXPECT_EQ(f.rx->ObtainFreeContext(5), f.rx->context(0));
}

TEST(TravoxReceiver, NoFreeContextDropsTheResetPacket) {
  ReceiverFixture f;
  for (uint32_t i = 0; i < TravoxReceiver::kContexts; ++i) ASSERT_NE(f.rx->ObtainFreeContext(i * 10), nullptr);
  f.rx->OnPacket(Received(0, true));  // keyed already, but no context is free
  EXPECT_TRUE(f.Decoded().empty());
  EXPECT_EQ(f.rx->pendingBlocks(), 0);
  EXPECT_EQ(f.h.Count("Failed to obtain a free context for packets on port 9000"), 1);
}

TEST(TravoxReceiver, QueuedPacketsAreDecodedWhenTheirPredecessorArrives) {
  ReceiverFixture f;
  f.rx->OnPacket(Received(0, true));
  EXPECT_EQ(f.player->streamParameters.load(), 1);
  EXPECT_FLOAT_EQ(f.player->lastPilotGain.load(), 0.18f);
  EXPECT_TRUE(f.player->lastStreamFlag.load());
  f.rx->OnPacket(Received(6120));
  f.rx->OnPacket(Received(4080));
  EXPECT_EQ(f.rx->packetQueue().Count(), 2u);
  EXPECT_EQ(f.rx->pendingBlocks(), 1);
  f.rx->OnPacket(Received(2040));  // the chain goes down the queue
  EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 2040, 4080, 6120}));
  EXPECT_EQ(f.rx->pendingBlocks(), 3);  // one for the packet, one for the chain
  EXPECT_EQ(f.rx->packetQueue().Count(), 0u);
  ASSERT_EQ(f.rx->contextsInUse(), 1u);
  EXPECT_EQ(f.rx->contextKey(0), 8160u);
}

TEST(TravoxReceiver, QueueKeepsTheLaterCopyAndRefusesWhenFull) {
  ReceiverFixture f;
  f.rx->OnPacket(Received(5000, false, 3, 100, 1));
  f.rx->OnPacket(Received(5000, false, 3, 120, 2));
  ASSERT_EQ(f.rx->packetQueue().Count(), 1u);
  EXPECT_EQ(f.rx->packetQueue().At(0).packet.payloadSize, 120);
  // The receiver never lets its queue come near full (packets wait at most
  // the loss wait); the queue itself refuses a packet once it is.
  auto queue = std::make_unique<reception::PacketQueue>(&f.h.config);
  EXPECT_TRUE(queue->Push(Received(5000, false, 3, 120, 2)));
  for (uint32_t i = 1; i < reception::PacketQueue::kCapacity; ++i) EXPECT_TRUE(queue->Push(Received(5000 + i * 2040)));
  EXPECT_EQ(queue->Count(), reception::PacketQueue::kCapacity);
  EXPECT_FALSE(queue->Push(Received(5000, false, 3, 140, 3)));  // would replace, but the queue is full
  EXPECT_EQ(queue->At(0).packet.payloadSize, 120);
  EXPECT_EQ(f.h.messages.Count("Packet buffer full... ignoring packet 5000"), 1);
}

// The packet thread fills the queue deeper at every loss it waits out: the
// queue's pages are all had when it is made, not faulted in there.
TEST(TravoxReceiver, TheQueueFillsWithoutAPageFault) {
  ReceiverFixture f;
  ReceivedPacket packet = Received(5000);
  // The push's own code is mapped on its first run, a fault of this thread
  // that the queue's memory has nothing to do with (it came once in a run on
  // two loaded cores): a queue of its own runs it first.
  auto warm = std::make_unique<reception::PacketQueue>(&f.h.config);
  warm->Push(packet);
  auto queue = std::make_unique<reception::PacketQueue>(&f.h.config);
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  for (uint32_t i = 0; i < reception::PacketQueue::kCapacity; ++i) {
    packet.timestamp = 5000 + uint64_t{i} * 2040;
    queue->Push(packet);
  }
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  EXPECT_EQ(queue->Count(), reception::PacketQueue::kCapacity);
  EXPECT_EQ(after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt, 0);
}

TEST(TravoxReceiver, LegacyNoticeOncePerReceiver) {
  ReceiverFixture f;
  f.rx->OnPacket(Received(0, true, 0));
  f.rx->OnPacket(Received(2040, false, 0));
  f.rx->Stop();
  f.rx->OnPacket(Received(9000, true, 0));
  EXPECT_EQ(f.h.messages.Count("You're using a legacy Travox stream format on port 9000."), 1);
}

TEST(TravoxReceiver, FailedDecodeReleasesItsContext) {
  ReceiverFixture f;
  f.decoder->failAt = {2040};
  f.rx->OnPacket(Received(0, true));
  f.rx->OnPacket(Received(2040));
  EXPECT_EQ(f.rx->contextsInUse(), 0u);
  EXPECT_EQ(f.rx->freeContextCount(), TravoxReceiver::kContexts);
  f.rx->OnPacket(Received(4080));  // no context expects it any more
  EXPECT_EQ(f.rx->packetQueue().Count(), 1u);
}

TEST(TravoxReceiver, StaleContextsAndObsoletePacketsLeaveNearTheWrap) {
  ReceiverFixture f;
  f.rx->MoveToTimestamp(4'294'000'000);
  f.rx->OnOutputProgress(100'000'000, 0, true);  // playback far away
  f.rx->OnPacket(Received(1'912'704));  // W after the playout time stamp: still current
  f.rx->OnPacket(Received(1'912'705));
  ASSERT_NE(f.rx->ObtainFreeContext(3'000'000), nullptr);
  f.rx->OnPacket(Received(1'912'704));  // runs both passes
  ASSERT_EQ(f.rx->packetQueue().Count(), 1u);
  EXPECT_EQ(f.rx->packetQueue().At(0).timestamp, 1'912'704u);
  EXPECT_EQ(f.rx->contextsInUse(), 0u);
  const std::string log = f.h.LogText();
  EXPECT_NE(log.find("Releasing context, its expected timestamp 3000000 is out of range"), std::string::npos);
  EXPECT_NE(log.find("Removed 1 obsolete packets"), std::string::npos);  // 1,912,705
}

// The receiver takes the output's own count of what it holds (the ring's
// layout is the output's to know).
TEST(TravoxReceiver, BufferedOutputIsTheOutputsCount) {
  ReceiverFixture f;
  f.h.delay = 2.5f;
  f.player->readPosition = 960'000;
  f.player->writePosition = 960'000;
  EXPECT_FALSE(f.rx->HasBufferedOutput());
  f.player->writePosition = 960'010;
  EXPECT_TRUE(f.rx->HasBufferedOutput());
  EXPECT_EQ(f.rx->BufferedOutput(), 10u);
}

TEST(TravoxReceiver, OutputProgressSetsThePlaybackTimestamp) {
  ReceiverFixture f;
  ASSERT_TRUE(f.player->slot);
  f.rx->OnPacket(Received(0, true));
  EXPECT_TRUE(f.rx->PlayNextBlock());  // takes the block and the jump permission
  EXPECT_FALSE(f.rx->jumpPermitted());
  f.player->slot(4'294'967'000, 1000, true);
  EXPECT_EQ(f.rx->GetPlaybackTimestamp(), 704u);
  EXPECT_FALSE(f.rx->jumpPermitted());
  f.player->slot(704, 1000, false);  // a short read permits a jump
  EXPECT_TRUE(f.rx->jumpPermitted());
}

TEST(TravoxReceiver, PlayoutJumpsSilentlyOnlyAfterAMove) {
  ReceiverFixture f;
  f.rx->MoveToTimestamp(10'000);
  EXPECT_EQ(f.player->moveReads.load(), 1);
  EXPECT_TRUE(f.rx->moveRequested());
  f.rx->OnPacket(Received(12'040, true));  // not where the playout is
  EXPECT_TRUE(f.rx->PlayNextBlock());     // the jump the move asked for
  EXPECT_EQ(f.rx->GetPlayoutTimestamp(), 14'080u);
  EXPECT_FALSE(f.rx->moveRequested());
  EXPECT_FALSE(f.rx->PlayNextBlock());  // nothing left
  f.rx->OnPacket(Received(14'080));     // continues: the jump permission ends
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_FALSE(f.rx->jumpPermitted());
  // A gap nobody asked for: the playout waits for the missing block while
  // the output has more than the deadline left to play, then goes on at the
  // next block and reports the loss.
  f.player->writePosition = 192'000;  // a second ahead of the reader
  f.rx->OnPacket(Received(18'160, true));
  EXPECT_FALSE(f.rx->PlayNextBlock());
  f.player->readPosition = 192'000 - f.rx->DeadlineSamples();
  EXPECT_FALSE(f.rx->PlayNextBlock());
  f.player->readPosition = 192'000 - f.rx->DeadlineSamples() + 1;
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_EQ(f.h.status->losses, (std::vector<std::pair<uint64_t, uint64_t>>{{16'120, 18'160}}));
  EXPECT_EQ(f.player->Played(), (std::vector<uint64_t>{12'040, 14'080, 18'160}));
  EXPECT_EQ(f.player->Restarts(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(f.player->FirstSamples(), (std::vector<float>{40.0f, 80.0f, 160.0f}));
  EXPECT_EQ(f.h.Count("Packets from 16120 to 18160 missing when due to play: the output goes on at 18160"), 1);
}

// The block a start or a move plays first is placed as it comes, which sets
// the latency: the receive thread may let datagrams wait for company only
// once the programme flows on from it.
TEST(TravoxReceiver, DatagramsWaitForCompanyOnlyWhileAProgrammeFlows) {
  ReceiverFixture f;
  EXPECT_FALSE(f.rx->DatagramsMayWait());
  f.rx->MoveToTimestamp(10'000);
  f.rx->OnPacket(Received(10'000, true));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_FALSE(f.rx->DatagramsMayWait()) << "the move's first block";
  f.rx->OnPacket(Received(12'040));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_TRUE(f.rx->DatagramsMayWait());
  f.rx->MoveToTimestamp(40'000);
  EXPECT_FALSE(f.rx->DatagramsMayWait()) << "a move";
  f.rx->OnPacket(Received(40'000, true));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  f.rx->OnPacket(Received(42'040));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  ASSERT_TRUE(f.rx->DatagramsMayWait());
  // The stream stops: the output fades before it runs out.
  f.player->readPosition = f.player->writePosition.load();
  EXPECT_FALSE(f.rx->PlayNextBlock());
  EXPECT_FALSE(f.rx->DatagramsMayWait()) << "faded with nothing to follow";
}

// After a move the playout's first block may lie right where the move put
// it: the move is then over, and a later gap is a loss like any other.
TEST(TravoxReceiver, AGapAfterAMoveThatPlayedInSequenceIsReported) {
  ReceiverFixture f;
  f.rx->MoveToTimestamp(10'000);
  f.rx->OnPacket(Received(10'000, true));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_FALSE(f.rx->moveRequested());
  f.rx->OnPacket(Received(16'120, true));
  f.rx->OnOutputProgress(12'040, 100, false);
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_EQ(f.h.status->losses, (std::vector<std::pair<uint64_t, uint64_t>>{{12'040, 16'120}}));
  EXPECT_EQ(f.h.Count("Packets from 12040 to 16120 missing when due to play: the output goes on at 16120"), 1);
}

// The decoder's state adapts backwards from what it decoded: after packets
// that recovery did not rebuild no later packet can be decoded until a
// stream header starts the segment afresh. The packets after the loss wait
// (the missing ones may still come, late or rebuilt) until the newest packet
// lies the loss wait (the Delay) beyond the first missing one: then it is too
// late to play; the context is let go and they are dropped, and so are the
// packets that arrive before the next stream header: nothing plays in
// between, however long the output has run dry, and the receiver keeps no
// more than the loss wait of them.
TEST(TravoxReceiver, AfterALossTheStreamGoesOnOnlyAtItsNextStreamHeader) {
  ReceiverFixture f;
  f.rx->watchdog().SetEnabled(true);
  f.rx->OnPacket(Received(0, true));
  f.rx->OnPacket(Received(2040));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_TRUE(f.rx->PlayNextBlock());
  // 4,080 to 10,199 never come; the output has played everything else.
  f.rx->OnOutputProgress(4080, 100, false);
  const uint32_t wait = f.rx->LossWaitSamples();
  uint32_t ts = 10'200;
  for (; ts <= 4080 + wait; ts += 2040) f.rx->OnPacket(Received(ts));
  EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 2040}));
  EXPECT_EQ(f.rx->packetQueue().Count(), (ts - 10'200) / 2040);
  EXPECT_EQ(f.rx->contextsInUse(), 1u);
  // The packet that makes the loss wait full lets the context go.
  f.rx->OnPacket(Received(ts));
  EXPECT_EQ(f.rx->contextsInUse(), 0u);
  EXPECT_EQ(f.h.Count("Packet 4080 was lost and cannot be rebuilt: the stream goes on at its next stream header"), 1);
  for (int i = 0; i < 400; ++i) f.rx->OnPacket(Received(ts += 2040));
  EXPECT_LE(f.rx->packetQueue().Count(), wait / 2040 + 1);
  EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 2040}));
  EXPECT_FALSE(f.rx->PlayNextBlock());
  // The next stream header: the stream goes on from it, and everything
  // queued before it is dropped (no context could ever reach it).
  const uint64_t header = ts += 2040;
  f.rx->OnPacket(Received(ts += 2040));  // its successor came first
  f.rx->OnPacket(Received(static_cast<uint32_t>(header), true));
  EXPECT_EQ(f.rx->packetQueue().Count(), 0u);
  const std::vector<uint64_t> decoded = f.Decoded();
  EXPECT_EQ(decoded, (std::vector<uint64_t>{0, 2040, header, header + 2040}));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_EQ(f.h.status->losses, (std::vector<std::pair<uint64_t, uint64_t>>{{4080, header}}));
  // Every packet that arrived and was dropped counts as one of no use.
  EXPECT_EQ(f.rx->watchdog().uselessPackets(), static_cast<int32_t>((header - 10'200) / 2040));
}

// A lost packet costs only the way to the next stream header: the header
// and what follows it are decoded as they come, in a context of their own,
// while the context of the stream before the loss waits for the missing
// packet; the playout goes on at the header once the output is about to run
// out of what came before it. A packet that comes late, before that, is
// played in its place, and the waiting context then joins the header's.
TEST(TravoxReceiver, AStreamHeaderAfterALossIsDecodedAsItComes) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late);
    ReceiverFixture f;
    f.player->writePosition = 192'000;  // the output a second ahead of its reader
    f.rx->OnPacket(Received(0, true));
    EXPECT_TRUE(f.rx->PlayNextBlock());
    // 2,040 is missing; 4,080 waits for it, the header at 6,120 and its
    // successor are decoded at once.
    for (uint32_t ts : {4080u, 6120u, 8160u}) f.rx->OnPacket(Received(ts, ts == 6120));
    EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 6120, 8160}));
    EXPECT_EQ(f.rx->contextsInUse(), 2u);
    EXPECT_FALSE(f.rx->PlayNextBlock());
    if (late) {
      f.rx->OnPacket(Received(2040));
      EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 6120, 8160, 2040, 4080}));
      // The old context reached the header: it goes at the next packet.
      f.rx->OnPacket(Received(10'200));
      EXPECT_EQ(f.rx->contextsInUse(), 1u);
    }
    f.player->readPosition = 192'000 - 100;  // the output is about to run out
    while (f.rx->PlayNextBlock()) {
    }
    if (late) {
      EXPECT_EQ(f.player->Played(), (std::vector<uint64_t>{0, 2040, 4080, 6120, 8160, 10'200}));
      EXPECT_TRUE(f.h.status->losses.empty());
      EXPECT_EQ(f.h.Count("was lost"), 0);
    } else {
      EXPECT_EQ(f.player->Played(), (std::vector<uint64_t>{0, 6120, 8160}));
      EXPECT_EQ(f.h.status->losses, (std::vector<std::pair<uint64_t, uint64_t>>{{2040, 6120}}));
      // Too late now: the waiting context goes, and so does what it queued.
      f.rx->OnPacket(Received(10'200));
      EXPECT_EQ(f.rx->contextsInUse(), 1u);
      EXPECT_EQ(f.rx->packetQueue().Count(), 0u);
      EXPECT_EQ(f.h.Count("Packet 2040 was lost and cannot be rebuilt"), 1);
      // A packet that comes after the output went on cannot be played.
      f.rx->OnPacket(Received(2040));
      while (f.rx->PlayNextBlock()) {
      }
      EXPECT_EQ(f.player->Played(), (std::vector<uint64_t>{0, 6120, 8160, 10'200}));
    }
  }
}

// The Delay lowered while the playout waits for a lost packet: what was
// decoded after the loss meanwhile lies up to the old Delay behind the
// newest packet. Handed on, it would play the old Delay late, more than the
// output's ring now holds (the writer overran the reader, and the level
// monitor reset it). The playout goes on where the new Delay puts it.
// A backup of another encoder takes over in step from a main gone quiet
// (its packet 4080 late over its path), at a packet that is no stream
// header: it plays from its next one, and up to where it took over the
// buffer still plays the main. The main's late packets up to there are
// decoded in the main's context, which then goes: the backup's packets
// waiting there are never decoded with the main's state, nor are the
// main's from there on.
TEST(TravoxReceiver, TheStreamBeforeASwitchInStepDecodesUpToItsPlaceAndNoFurther) {
  ReceiverFixture f;
  f.rx->watchdog().SetEnabled(true);
  auto data = [](uint32_t ts, bool reset, uint32_t encoder) {
    testsupport::TrpHeaderFields h;
    h.timestamp = ts;
    testsupport::TrpStreamHeaderFields sh;
    return testsupport::MakeDataPacket(h, reset ? &sh : nullptr, testsupport::PatternBytes(100, ts + encoder * 7919));
  };
  auto handle = [&](uint32_t ts, int32_t port, bool reset = false) {
    const auto d = data(ts, reset, port == 6000 ? 1 : 0);
    return f.rx->HandlePacket(d.data(), static_cast<uint32_t>(d.size()), reception::SteadyNow(), port, false);
  };
  handle(0, 5000, true);
  ASSERT_EQ(handle(2040, 5000), 2040);
  while (f.rx->PlayNextBlock()) {
  }
  ASSERT_EQ(f.rx->GetPlayoutTimestamp(), 4080u);
  f.h.clock.AdvanceSeconds(0.3);  // the main quiet
  EXPECT_EQ(handle(6120, 6000), reception::kHeld);
  EXPECT_EQ(handle(8160, 6000), 8160);
  ASSERT_EQ(f.rx->GetListeningPort(), 6000);
  EXPECT_EQ(handle(10'200, 6000), 10'200);
  EXPECT_EQ(handle(4080, 5000), 4080);
  EXPECT_EQ(handle(6120, 5000), 6120);
  EXPECT_EQ(handle(8160, 5000), reception::kOtherPort);
  EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 2040, 4080, 6120}));
  EXPECT_EQ(f.rx->contextsInUse(), 0u);
  // The backup from its stream header on.
  EXPECT_EQ(handle(12'240, 6000, true), 12'240);
  EXPECT_EQ(handle(14'280, 6000), 14'280);
  EXPECT_EQ(f.Decoded(), (std::vector<uint64_t>{0, 2040, 4080, 6120, 12'240, 14'280}));
  // Each decoded from its own encoder's bytes: the main's before 8160.
  for (const auto& d : f.decoder->Decoded()) {
    const uint32_t encoder = d.timestamp < 8160 ? 0 : 7919;
    const auto own = testsupport::PatternBytes(100, static_cast<uint32_t>(d.timestamp) + encoder);
    ASSERT_GE(d.payload.size(), own.size());
    EXPECT_TRUE(std::equal(own.begin(), own.end(), d.payload.end() - static_cast<std::ptrdiff_t>(own.size())))
        << d.timestamp;
  }
  while (f.rx->PlayNextBlock()) {
  }
  EXPECT_EQ(f.h.Count("too late"), 0);
  EXPECT_EQ(f.h.Count("was lost and cannot be rebuilt"), 0);
}

TEST(TravoxReceiver, ALowerDelayDropsWhatTheOldOneHeldAfterALoss) {
  ReceiverFixture f;
  f.h.delay = 3.0f;
  f.player->writePosition = 192'000;  // the output a second ahead of its reader
  f.rx->OnPacket(Received(0, true));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  // 2,040 is missing; from the header at 4,080 on the stream is decoded as
  // it comes, 2.5 s of it.
  uint32_t ts = 4080;
  f.rx->OnPacket(Received(ts, true));
  while ((ts += 2040) < 4080 + 480'000) f.rx->OnPacket(Received(ts));
  const uint64_t newest = ts - 2040;
  EXPECT_FALSE(f.rx->PlayNextBlock());
  f.h.delay = 0.5f;
  f.player->readPosition = 192'000 - 100;  // the output is about to run out
  while (f.rx->PlayNextBlock()) {
  }
  const std::vector<uint64_t> played = f.player->Played();
  ASSERT_GE(played.size(), 2u);
  EXPECT_EQ(played.front(), 0u);
  // The first block after the gap ends within the new Delay of the newest.
  EXPECT_LE(newest - played[1], 96'000u);
  EXPECT_GT(newest - played[1], 96'000u - 2 * 2040u);
  EXPECT_EQ(played.back(), newest);
  EXPECT_EQ(f.h.status->losses, (std::vector<std::pair<uint64_t, uint64_t>>{{2040, played[1]}}));
}

// Packets that arrive but cannot be decoded for the watchdog's report time
// (5 s of stream) are said once, as the stream waiting for its next stream
// header; a stream header that plays ends it.
TEST(TravoxReceiver, AStreamThatCannotBeDecodedIsSaidOnce) {
  ReceiverFixture f;
  uint32_t ts = 50'000;
  // The output plays pilot meanwhile, its playback time stamp keeping pace.
  auto feed = [&](double seconds) {
    for (double t = 0.0; t < seconds; t += 2040.0 / 192'000) {
      f.rx->OnPacket(Received(ts += 2040));
      f.rx->OnOutputProgress(ts, 0, false);
    }
  };
  feed(4.9);  // no stream header yet: the receiver started in a running stream
  EXPECT_TRUE(f.h.status->undecodable.empty());
  feed(1.0);
  EXPECT_EQ(f.h.status->undecodable, std::vector<int64_t>{5});
  feed(20.0);
  EXPECT_EQ(f.h.status->undecodable.size(), 1u);
  f.rx->OnPacket(Received(ts += 2040, true));
  feed(1.0);
  EXPECT_GT(f.Decoded().size(), 90u);
  // Lost again, for good: said again.
  ts += 20'000;
  feed(10.0);
  EXPECT_EQ(f.h.status->undecodable, (std::vector<int64_t>{5, 5}));
  EXPECT_EQ(f.h.Count("No packet could be decoded for 5 s: waiting for the stream's next stream header"), 2);
}

// A block may decode to more samples than the playout hands over at once
// (4,096 codec-rate samples are 20,480 at 192 kHz): it reaches the player
// whole, in pieces of at most the frame limit, here across the wrap of the
// 32-bit time stamp.
TEST(TravoxReceiver, ABlockLongerThanTheFrameLimitReachesThePlayerWhole) {
  ReceiverFixture f;
  constexpr uint32_t kLength = 20'480;
  constexpr uint32_t kStart = 4'294'957'296u;  // 10,000 before the wrap
  f.rx->MoveToTimestamp(kStart);
  testsupport::TrpHeaderFields h;
  h.timestamp = kStart;
  h.duration = kLength;
  testsupport::TrpStreamHeaderFields sh;
  const auto bytes = testsupport::MakeDataPacket(h, &sh, testsupport::PatternBytes(50, 1));
  reception::TRP::Header header;
  ASSERT_EQ(reception::TRP::ReadHeader(bytes.data(), bytes.size(), header), reception::TRP::HeaderStatus::kOk);
  ReceivedPacket p;
  ASSERT_TRUE(reception::TRP::FillReceivedPacket(bytes.data(), bytes.size(), header, false, 0, 9000, p));
  f.rx->OnPacket(p);
  // Distinct samples in every ring where the block lies.
  std::vector<float> ramps[reception::DecodedSampleStore::kChannels];
  const float* planes[reception::DecodedSampleStore::kChannels];
  for (int k = 0; k < reception::DecodedSampleStore::kChannels; ++k) {
    for (uint32_t i = 0; i < kLength; ++i) ramps[k].push_back(static_cast<float>(k * 100'000 + i));
    planes[k] = ramps[k].data();
  }
  f.rx->sampleStore().WriteSamples(kStart, planes, kLength);

  ASSERT_TRUE(f.rx->PlayNextBlock());
  EXPECT_EQ(f.player->Pieces(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 8192}, {8192, 8192}, {16'384, 4096}}));
  for (int k = 0; k < reception::DecodedSampleStore::kChannels; ++k) EXPECT_EQ(f.player->Samples(k), ramps[k]) << k;
  EXPECT_EQ(f.player->Played(), std::vector<uint64_t>{kStart});
  EXPECT_EQ(f.player->Restarts(), std::vector<bool>{true});
  EXPECT_EQ(f.rx->GetPlayoutTimestamp(), 10'480u);
}

TEST(TravoxReceiver, MoveClearsEverythingWaiting) {
  ReceiverFixture f;
  f.rx->OnPacket(Received(0, true));
  f.rx->OnPacket(Received(4080));
  f.rx->MoveToTimestamp(777);
  EXPECT_EQ(f.rx->packetQueue().Count(), 0u);
  EXPECT_EQ(f.rx->contextsInUse(), 0u);
  EXPECT_EQ(f.rx->freeContextCount(), TravoxReceiver::kContexts);
  EXPECT_EQ(f.rx->sampleStore().metadata.Count(), 0u);
  EXPECT_EQ(f.rx->GetPlayoutTimestamp(), 777u);
  EXPECT_TRUE(f.rx->shiftResetRequested());
  f.rx->Stop();
  f.rx->Stop();  // twice: clears again
  EXPECT_EQ(f.player->tableResets.load(), 2);
}

TEST(TravoxReceiver, At176400TheLastBlockWaitsForItsSuccessor) {
  ReceiverFixture f(176'400);
  f.rx->OnPacket(Received(0, true));
  EXPECT_FALSE(f.rx->PlayNextBlock());
  f.rx->OnPacket(Received(2040));
  EXPECT_TRUE(f.rx->PlayNextBlock());
  EXPECT_FALSE(f.rx->PlayNextBlock());
}

TEST(TravoxReceiver, GainIsTheLargestOfTheLastTwelveBlocks) {
  ReceiverFixture f;
  f.rx->MoveToTimestamp(0);
  for (uint32_t i = 0; i < 14; ++i) {
    testsupport::TrpHeaderFields h;
    h.timestamp = i * 2040;
    h.gainPresent = true;
    h.gainCode = 1024;  // (1024 / 2047)^2
    testsupport::TrpStreamHeaderFields sh;
    const auto bytes = testsupport::MakeDataPacket(h, i == 0 ? &sh : nullptr, testsupport::PatternBytes(50, i));
    reception::TRP::Header header;
    ASSERT_EQ(reception::TRP::ReadHeader(bytes.data(), bytes.size(), header), reception::TRP::HeaderStatus::kOk);
    ReceivedPacket p;
    ASSERT_TRUE(reception::TRP::FillReceivedPacket(bytes.data(), bytes.size(), header, false, 0, 9000, p));
    f.rx->OnPacket(p);
    ASSERT_TRUE(f.rx->PlayNextBlock());
  }
  const auto gains = f.player->Gains();
  const float g = (1024.0f / 2047.0f) * (1024.0f / 2047.0f);
  EXPECT_EQ(gains[10], 1.0f);  // the initial 1.0 lasts eleven blocks
  EXPECT_NEAR(gains[11], g, 1e-6);
  EXPECT_NEAR(gains[13], g, 1e-6);
}

TEST(StreamBlockDecoder, HandsTheDecoderThePacketAsReceived) {
  testsupport::TrpHeaderFields h;
  h.timestamp = 123'456;
  h.duration = 1911;
  h.pairedHalves = true;
  h.flagBit1 = true;
  h.gainPresent = true;
  h.gainCode = 1024;
  testsupport::TrpStreamHeaderFields sh;
  sh.block[0] = 77;
  sh.extension = true;
  sh.scale = 3;
  sh.extensionValue = 500;
  const auto bytes = testsupport::MakeDataPacket(h, &sh, testsupport::PatternBytes(64, 9));
  reception::TRP::Header header;
  ASSERT_EQ(reception::TRP::ReadHeader(bytes.data(), bytes.size(), header), reception::TRP::HeaderStatus::kOk);
  ReceivedPacket p;
  ASSERT_TRUE(reception::TRP::FillReceivedPacket(bytes.data(), bytes.size(), header, true, 42, 9000, p));
  const CodedPacket v = reception::StreamBlockDecoder::View(p);
  EXPECT_EQ(v.payload, p.payload);
  EXPECT_EQ(v.size, 64);
  EXPECT_EQ(std::vector<uint8_t>(v.payload, v.payload + v.size), testsupport::PatternBytes(64, 9));
  EXPECT_EQ(v.headerLength, header.headerLength);
  EXPECT_EQ(v.timestamp, 123'456u);
  EXPECT_EQ(v.duration, 1911u);
  EXPECT_TRUE(v.reset && v.splitCoding && !v.noQuad && v.headerBit1 && v.recovered);
  EXPECT_FLOAT_EQ(v.headerGain, (1024.0f / 2047.0f) * (1024.0f / 2047.0f));
  EXPECT_EQ(v.arrivalTime, 42u);
  ASSERT_NE(v.streamHeader, nullptr);
  EXPECT_EQ(v.streamHeader[0], 77);
  EXPECT_TRUE(v.headerExtension);
  EXPECT_EQ(v.extensionValue, 500);
  p.reset = false;
  EXPECT_EQ(reception::StreamBlockDecoder::View(p).streamHeader, nullptr);
}

TEST(StreamBlockDecoder, AMalformedBlockPutsItsContextInErrorAndIsReleased) {
  StreamHarness h;
  TravoxInstanceConfig instance(192'000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  auto player = std::make_shared<RecordingPlayer>();
  auto rx = std::make_unique<TravoxReceiver>(player, &h.config, reception::StreamBlockDecoderFactory(&instance), false);
  rx->OnPacket(Received(0, true));  // a stream header with bitrate 0 and a payload of noise
  EXPECT_EQ(rx->contextsInUse(), 0u);
  EXPECT_EQ(rx->sampleStore().metadata.Count(), 0u);
}

// Packets of a programme coded by the test encoder, as the receiver gets
// them: 2,040 samples each from time stamp 10,000 on, with the encoder's
// stream header in the first and every headerEvery-th packet.
std::vector<ReceivedPacket> CodedProgramme(int count, int32_t headerEvery,
                                           const std::function<float(uint32_t, int)>& programme) {
  constexpr uint32_t kCodecSamples = 408;
  TravoxInstanceConfig encoderInstance(192'000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  testsupport::ClosedLoopEncoder encoder(&encoderInstance, 192'000);
  testsupport::StreamSettings settings;
  settings.headerEvery = headerEvery;
  encoder.Reset(settings);
  std::vector<ReceivedPacket> packets;
  std::vector<float> left(kCodecSamples), right(kCodecSamples);
  for (int p = 0; p < count; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      left[i] = programme(p * kCodecSamples + i, 0);
      right[i] = programme(p * kCodecSamples + i, 1);
    }
    const testsupport::EncodedPacket e = encoder.Encode(10'000 + p * 2040, 2040, left.data(), right.data());
    const std::vector<uint8_t> b = testsupport::FrameEncodedPacket(e);
    reception::TRP::Header header;
    EXPECT_EQ(reception::TRP::ReadHeader(b.data(), static_cast<uint32_t>(b.size()), header),
              reception::TRP::HeaderStatus::kOk);
    ReceivedPacket packet;
    EXPECT_TRUE(
        reception::TRP::FillReceivedPacket(b.data(), static_cast<uint32_t>(b.size()), header, false, 0, 9000, packet));
    packets.push_back(packet);
  }
  return packets;
}

// A receiver with the real block decoder whose output takes every block at
// once: each decoded block plays as soon as it may, and every read comes up
// short, as that of an output that has played out everything it had.
struct PlayingReceiver {
  void Hand(const ReceivedPacket& packet) {
    rx->OnPacket(packet);
    rx->OnOutputProgress(0, 0, false);
    while (rx->PlayNextBlock()) {
    }
  }
  // Channels 0 and 1 of the block played at a time stamp (empty when none).
  std::vector<float> Block(uint64_t timestamp) {
    const std::vector<uint64_t> played = player->Played();
    const auto at = std::find(played.begin(), played.end(), timestamp);
    if (at == played.end()) return {};
    const size_t from = static_cast<size_t>(at - played.begin()) * 2040;
    std::vector<float> out;
    for (int k = 0; k < 2; ++k) {
      const std::vector<float> x = player->Samples(k);
      out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(from),
                 x.begin() + static_cast<std::ptrdiff_t>(from + 2040));
    }
    return out;
  }
  StreamHarness h;
  TravoxInstanceConfig instance{192'000, 2040, platform::DefaultClock(), [](SettingsPaths&) {}};
  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
  std::unique_ptr<TravoxReceiver> rx =
      std::make_unique<TravoxReceiver>(player, &h.config, reception::StreamBlockDecoderFactory(&instance), false);
};

// The encoder sends its stream header again and again, so that a receiver
// that starts while the stream runs plays it from the next stream header on,
// the same samples as a receiver that had it from the start (the header's
// own block nearly: the decoder's post-filter keeps its state across a
// stream header).
TEST(StreamBlockDecoder, AReceiverJoinsARunningStreamAtItsNextStreamHeader) {
  constexpr int32_t kHeaderEvery = testsupport::StreamSettings::kDefaultHeaderEvery;
  const std::vector<ReceivedPacket> packets = CodedProgramme(2 * kHeaderEvery + 10, kHeaderEvery, [](uint32_t i, int c) {
    return static_cast<float>((c ? 0.15 : 0.2) * std::sin(2 * M_PI * (c ? 1700.0 : 1000.0) * i / 38400.0));
  });
  PlayingReceiver all, joining;
  for (size_t p = 0; p < packets.size(); ++p) {
    all.Hand(packets[p]);
    if (p >= 40) joining.Hand(packets[p]);
  }
  ASSERT_EQ(all.player->Played().size(), packets.size());
  const std::vector<uint64_t> played = joining.player->Played();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.front(), packets[kHeaderEvery].timestamp);
  EXPECT_EQ(played.size(), packets.size() - kHeaderEvery);
  const std::vector<float> first = joining.Block(packets[kHeaderEvery].timestamp);
  const std::vector<float> reference = all.Block(packets[kHeaderEvery].timestamp);
  ASSERT_EQ(first.size(), reference.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(first[i], reference[i], 0.01) << i;
  for (size_t p = kHeaderEvery + 1; p < packets.size(); ++p) {
    EXPECT_EQ(joining.Block(packets[p].timestamp), all.Block(packets[p].timestamp)) << "packet " << p;
  }
}

// A loss that recovery does not rebuild costs the programme from the loss to
// the next stream header, with programme-like signals too (noise, level
// steps, silence, a tone): nothing of it plays, and from the header on the
// samples are those of a decoder that lost nothing (the header's own block
// nearly: the post-filter keeps its state across a stream header).
TEST(StreamBlockDecoder, AfterALossTheProgrammeReturnsAtTheNextStreamHeaderAsIfNothingWasLost) {
  constexpr int kHeaderEvery = 120;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const std::vector<ReceivedPacket> packets = CodedProgramme(300, kHeaderEvery, [&](uint32_t i, int channel) {
    const double t = i / 38400.0;
    const float n = noise(rng);
    if (t < 0.4) return 0.25f * n;
    if (t < 0.7) return 0.02f * n;
    if (t < 0.9) return 0.0f;
    if (t < 1.6) return static_cast<float>(0.3 * std::sin(2 * M_PI * (channel ? 700.0 : 400.0) * t)) + 0.05f * n;
    return 0.4f * n;
  });
  // One decoder gets every packet, the other loses 30 (0.3 s, across the
  // step into the quiet part).
  constexpr int kLostFrom = 35, kLostTo = 65;
  PlayingReceiver all, lossy;
  for (int p = 0; p < static_cast<int>(packets.size()); ++p) {
    all.Hand(packets[p]);
    if (p < kLostFrom || p >= kLostTo) lossy.Hand(packets[p]);
  }
  std::vector<uint64_t> expected;
  for (int p = 0; p < static_cast<int>(packets.size()); ++p) {
    if (p < kLostFrom || p >= kHeaderEvery) expected.push_back(packets[p].timestamp);
  }
  EXPECT_EQ(lossy.player->Played(), expected);
  for (int p = 0; p < static_cast<int>(packets.size()); ++p) {
    if (p >= kLostFrom && p < kHeaderEvery) continue;
    const std::vector<float> got = lossy.Block(packets[p].timestamp);
    const std::vector<float> clean = all.Block(packets[p].timestamp);
    if (p != kHeaderEvery) {
      EXPECT_EQ(got, clean) << "packet " << p;
      continue;
    }
    ASSERT_EQ(got.size(), clean.size());
    double e = 0.0, x = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
      e += (got[i] - clean[i]) * (got[i] - clean[i]);
      x += clean[i] * clean[i];
    }
    EXPECT_LT(10.0 * std::log10(e / x), -20.0) << "the stream header's block";
    // The post-filter's envelopes, left from before the loss, settle within
    // the block's first milliseconds: its second half is the clean one's.
    for (size_t c = 0; c < 2; ++c) {
      const size_t half = c * 2040 + 1020;
      EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(half),
                             got.begin() + static_cast<std::ptrdiff_t>(half + 1020),
                             clean.begin() + static_cast<std::ptrdiff_t>(half)))
          << "channel " << c << " of the stream header's block";
    }
  }
  ASSERT_FALSE(lossy.h.status->losses.empty());
  EXPECT_EQ(lossy.h.status->losses.back(),
            std::make_pair(packets[kLostFrom].timestamp, packets[kHeaderEvery].timestamp));
}

class NoPacketsStatus final : public TravoxStatus {
 public:
  using TravoxStatus::TravoxStatus;
  void ReportNoPackets(int64_t seconds) override { noPackets = seconds; }
  int64_t noPackets = -1;
};

TEST(InstanceBinding, TheReceiverReachesTheInstancesServices) {
  TravoxInstanceConfig instance(176'400, 1911, platform::DefaultClock(), [](SettingsPaths&) {});
  auto status = std::make_shared<NoPacketsStatus>(&instance);
  instance.status = status;
  instance.settings.delay = 2.0f;
  reception::InstanceBinding binding(&instance);
  const reception::ReceiverConfig& c = *binding.config();
  EXPECT_EQ(c.sampleRate, 176'400);
  EXPECT_EQ(c.DecoderDelaySeconds(), 2.0f);
  EXPECT_EQ(c.notifier, &instance.notifier);
  EXPECT_EQ(c.packetTiming, &instance.packetTiming);
  c.GetStatus()->ReportNoPackets(7);
  EXPECT_EQ(status->noPackets, 7);
  c.report.Post(kMessageWarning, "Stream check {}", 1);
  bool posted = false;
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = instance.messages.Slot(i);
    posted = posted || (m.kind == kMessageWarning && std::string(m.text).find("Stream check 1") != std::string::npos);
  }
  EXPECT_TRUE(posted);
}

// --------------------------------------------------------- monitoring frames

struct TestRing {
  explicit TestRing(float base) : base_(base) {}
  uint32_t Read(float* out, uint32_t count, uint32_t slide) {
    for (uint32_t i = 0; i < count; ++i) out[i] = base_ + static_cast<float>(readCount.load() + i);
    readCount += slide;
    return count;
  }
  std::atomic<uint64_t> readCount{0};
  std::atomic<uint64_t> writeCount{0};
  float base_;
};

TEST(MonitoringFrameRead, HandsOutWhatIsAvailableInFramesOfSix) {
  TestRing left(0), right(100'000), pilot(200'000), rds(300'000), quad(400'000);
  std::vector<float> scratchStore(5 * 4128);
  float* scratch[5];
  for (int i = 0; i < 5; ++i) scratch[i] = scratchStore.data() + i * 4128;
  std::vector<float> input(3104, 1.0f);  // the shorter of the two sizes in use
  std::vector<reception::MonitoringFrame> frames(4096, {-1, -1, -1, -1, -1, -1});
  auto read = [&](uint32_t capacity = 4096) {
    return reception::ReadMonitoringFrames(left, right, pilot, rds, quad, scratch, 4128, input.data(),
                                           static_cast<uint32_t>(input.size()), frames.data(), capacity);
  };
  for (TestRing* r : {&left, &right, &pilot, &rds, &quad}) r->writeCount = 10'000;
  EXPECT_EQ(read(), 4096u);
  EXPECT_EQ(frames[5].left, 5.0f);
  EXPECT_EQ(frames[5].right, 100'005.0f);
  EXPECT_EQ(frames[5].quadrature, 400'005.0f);  // quadrature third
  EXPECT_EQ(frames[5].pilot, 200'005.0f);
  EXPECT_EQ(frames[5].rds, 300'005.0f);
  EXPECT_EQ(frames[3103].composite, 1.0f);
  EXPECT_EQ(frames[3104].composite, 0.0f);  // never read past the input array
  EXPECT_EQ(read(1000), 1000u);            // a smaller capacity is honoured
  EXPECT_EQ(frames[0].left, 4096.0f);
  EXPECT_EQ(read(), 4096u);
  EXPECT_EQ(read(), 808u);
  EXPECT_EQ(read(), 0u);
  left.readCount = 20'000;  // ahead of the writer: nothing available
  EXPECT_EQ(read(), 0u);
}

}  // namespace
