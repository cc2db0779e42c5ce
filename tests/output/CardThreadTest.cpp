// The sound card's thread never waits for a thread of lower priority: each
// state the card's callback reads that another thread changes, that other
// thread held up inside its change by a test hook (as it is held when the
// card's thread preempts it on a processor they share, where a card's
// thread that waited for it would never let it finish), while the card's
// calls must come back at once; and the same states changed from both sides
// at once, under the thread checker.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/CardEvents.h"
#include "core/SampleHook.h"
#include "core/TravoxStatus.h"
#include "output/MpxOutputBuffer.h"
#include "output/TravoxPlayer.h"
#include "tests/output/BufferTestStream.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/support/HeldThread.h"

namespace {

using buffer_test::ExpectStreamFrom;
using buffer_test::ReadSome;
using buffer_test::Writer;
using output_test::Instance;

constexpr float kDelay = 0.05f;

// The playout thread held up inside its store of the writer's state: the
// card's reads come back at once, playing what the last state published
// whole says is written, and nothing of the block whose state is not out
// yet.
TEST(CardThread, ReadsGoOnWhileThePlayoutIsHeldInsideItsStoreOfTheWritersState) {
  Instance in;
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config);
  buffer.monitorEnabled = false;
  const uint32_t n = buffer.CurrentSizes().target;
  Writer w{buffer, 5000};
  w.Block(2040);
  w.Block(2040);
  ReadSome(buffer, n);  // the Delay of pilot before the stream
  testsupport::Hold hold;
  buffer.insidePublishContext = &hold;
  buffer.insidePublish = &testsupport::Hold::Park;
  std::thread writer([&] { w.Block(2040); });
  hold.WaitInside();
  std::vector<float> played;
  const bool back = testsupport::ReturnsWhileHeld(hold, [&] {
    for (int k = 0; k < 3; ++k) {
      const auto out = ReadSome(buffer, 2040);
      played.insert(played.end(), out.begin(), out.end());
    }
  });
  writer.join();
  buffer.insidePublish = nullptr;
  ASSERT_TRUE(back);
  ExpectStreamFrom(played, 0, 1, 4080);
  for (size_t i = 4080; i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;  // pilot of level nought
  EXPECT_TRUE(buffer.Generating());
}

// A packet thread held inside the packet history's advance (preempted there
// on the card's processor): the card's reads, which mark the pilot they play
// in that history, come back at once, and the mark is set (by the card's
// events) once the packet thread lets the advance go.
TEST(CardThread, ReadsGoOnWhileAPacketThreadIsHeldInsideThePacketHistorysAdvance) {
  Instance in;
  in.config.settings.delay = kDelay;
  CardEvents events(&in.config);
  MpxOutputBuffer buffer(&in.config);
  buffer.monitorEnabled = false;
  ReadSome(buffer, 4096);  // the pilot before any stream
  PacketTimingHistory& history = in.config.packetTiming;
  testsupport::Hold hold;
  history.insideAdvanceContext = &hold;
  history.insideAdvance = &testsupport::Hold::Park;
  std::thread packet([&] { history.RecordPacket(buffer.NextReadTimestamp() + 5000, false, false); });
  hold.WaitInside();
  const bool back = testsupport::ReturnsWhileHeld(hold, [&] {
    CardEvents::OnThisThread card(events);
    for (int k = 0; k < 3; ++k) ReadSome(buffer, 4096);
  });
  packet.join();
  ASSERT_TRUE(back);
  ASSERT_TRUE(events.Sync());
  history.insideAdvance = nullptr;
  const int slot = history.SlotFor(buffer.NextReadTimestamp() - 1);
  ASSERT_GE(slot, 0);
  EXPECT_TRUE(history.slots[slot].played.load());
}

// A status whose changes of its loss records can be held up inside them
// (in its report of a record, which it makes with them held).
class HoldingStatus final : public TravoxStatus {
 public:
  using TravoxStatus::TravoxStatus;
  void ReportLossRecord(const LossRecord&) override {
    if (testsupport::Hold* h = hold.load()) testsupport::Hold::Park(h);
  }
  std::atomic<testsupport::Hold*> hold{nullptr};
};

// A packet thread held up while it counts a loss into the status's loss
// records: the card's read that reports the silence it played for that
// loss comes back at once, and the report reaches the record (by the card's
// events) once the packet thread lets it go.
TEST(CardThread, ReadsGoOnWhileAPacketThreadIsHeldCountingALoss) {
  Instance in;
  in.config.settings.delay = 0.5f;
  auto status = std::make_shared<HoldingStatus>(&in.config);
  in.config.status = status;
  CardEvents events(&in.config);
  MpxOutputBuffer buffer(&in.config);
  buffer.monitorEnabled = false;
  const uint32_t n = buffer.CurrentSizes().target;
  // The stream, a loss of two blocks in it, and the stream after.
  Writer w{buffer, 5000};
  for (int b = 0; b < 4; ++b) w.Block(2040);
  const uint64_t lost = w.ts;
  w.ts += 4080;
  for (int b = 0; b < 4; ++b) w.Block(2040);
  status->BeginLossRecord(lost, lost + 4079);
  ReadSome(buffer, n);         // the Delay before the stream
  ReadSome(buffer, 4 * 2040);  // the stream up to the loss
  testsupport::Hold hold;
  status->hold = &hold;
  std::thread packet([&] { status->CountMissingPackets(lost, lost + 4080); });
  hold.WaitInside();
  // Through the loss into the stream after it: the silence is reported.
  const bool back = testsupport::ReturnsWhileHeld(hold, [&] {
    CardEvents::OnThisThread card(events);
    ReadSome(buffer, 4080 + 2040);
  });
  packet.join();
  status->hold = nullptr;
  ASSERT_TRUE(back);
  ASSERT_TRUE(events.Sync());
  EXPECT_EQ(status->LossRecordAt(0).missing, 2);
  EXPECT_NEAR(status->LossRecordAt(0).silenceMs, 4080.0 / 192.0, 0.01);
}

// The receiver's thread held up while it sets its progress slot (preempted
// on the card's processor, where a card's thread that spun on it would never
// let it finish): the card's reads come back at once, each calling the one
// slot it found.
TEST(CardThread, ReadsGoOnWhileTheReceiverIsHeldSettingItsProgressSlot) {
  Instance in;
  in.config.settings.delay = kDelay;
  auto player = TravoxPlayer::Create(&in.config);
  TravoxPlayer& p = *player;
  std::atomic<int> oldCalls{0}, newCalls{0};
  p.SetOutputProgressSlot([&](uint64_t, uint32_t, bool) { ++oldCalls; });
  testsupport::Hold hold;
  p.insideProgressSetContext = &hold;
  p.insideProgressSet = &testsupport::Hold::Park;
  std::thread receiver([&] { p.SetOutputProgressSlot([&](uint64_t, uint32_t, bool) { ++newCalls; }); });
  hold.WaitInside();
  std::vector<float> out(1024);
  const bool back = testsupport::ReturnsWhileHeld(hold, [&] {
    for (int k = 0; k < 3; ++k) p.FillOutput(out.data(), 1024);
  });
  receiver.join();
  p.insideProgressSet = nullptr;
  EXPECT_TRUE(back);
  EXPECT_EQ(oldCalls.load() + newCalls.load(), 3);
  p.FillOutput(out.data(), 1024);
  EXPECT_EQ(oldCalls.load() + newCalls.load(), 4);
  EXPECT_GE(newCalls.load(), 1);
  p.SetOutputProgressSlot({});
}

// A hook that says when it went while a call of it ran.
class WatchedHook final : public SampleHook {
 public:
  explicit WatchedHook(std::atomic<int>& goneUnderCall) : gone(goneUnderCall) {}
  ~WatchedHook() override {
    if (inCall.load() != 0) ++gone;
  }
  void Process(const float*, uint32_t count) override {
    ++inCall;
    samples.fetch_add(count);
    std::this_thread::yield();
    --inCall;
  }
  std::atomic<int> inCall{0};
  std::atomic<uint64_t> samples{0};
  std::atomic<int>& gone;
};

// A display hook installed while the card reads (the web interface's
// displays come and go while the decoder plays), the installing thread held
// up inside its installation: the card's reads come back at once.
TEST(CardThread, ReadsGoOnWhileAThreadIsHeldInstallingADisplayHook) {
  Instance in;
  in.config.settings.delay = kDelay;
  auto player = TravoxPlayer::Create(&in.config);
  TravoxPlayer& p = *player;
  std::atomic<int> gone{0};
  auto first = std::make_shared<WatchedHook>(gone);
  auto second = std::make_shared<WatchedHook>(gone);
  in.config.sampleHooks.Set(3, first);
  testsupport::Hold hold;
  in.config.sampleHooks.insideSetContext = &hold;
  in.config.sampleHooks.insideSet = &testsupport::Hold::Park;
  std::thread web([&] { in.config.sampleHooks.Set(3, second); });
  hold.WaitInside();
  std::vector<float> out(1024);
  const bool back = testsupport::ReturnsWhileHeld(hold, [&] {
    for (int k = 0; k < 3; ++k) p.FillOutput(out.data(), 1024);
  });
  web.join();
  in.config.sampleHooks.insideSet = nullptr;
  EXPECT_TRUE(back);
  EXPECT_EQ(first->samples.load() + second->samples.load(), 3u * 1024u);
  in.config.sampleHooks.Set(3, nullptr);
}

// Display hooks replaced again and again while the card reads, under the
// thread checker: no hook goes while a call of it runs.
TEST(CardThread, DisplayHooksReplacedWhileTheCardReadsGoOnlyAfterTheirCalls) {
  Instance in;
  in.config.settings.delay = kDelay;
  auto player = TravoxPlayer::Create(&in.config);
  TravoxPlayer& p = *player;
  std::atomic<int> gone{0};
  std::atomic<bool> stop{false};
  std::thread card([&] {
    std::vector<float> out(256);
    while (!stop.load()) p.FillOutput(out.data(), 256);
  });
  for (int k = 0; k < 300; ++k) {
    auto hook = std::make_shared<WatchedHook>(gone);
    std::weak_ptr<WatchedHook> watch = hook;
    in.config.sampleHooks.Set(3, std::move(hook));
    std::this_thread::yield();
    in.config.sampleHooks.Set(3, nullptr);
    // Set returned: no call of it runs any more, and it went here.
    ASSERT_TRUE(watch.expired());
  }
  stop.store(true);
  card.join();
  EXPECT_EQ(gone.load(), 0);
}

// The receiver notes each arrival's time while the playout writes a block
// that follows on an end faded into the pilot for want of it: the writer
// reads the newest arrival's time to tell a stream that still comes, too
// close to the reader to play whole (the level monitor's reset at once),
// from one that stopped. Both sides at once, under the thread checker; the
// reset is asked for in each round (the stream's arrivals go on, a few
// milliseconds ahead of the reader).
TEST(CardThread, ArrivalTimesNotedWhileThePlayoutJudgesABlockAfterAFadedEnd) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Instance in;
    in.config.settings.delay = kDelay;
    MpxOutputBuffer buffer(&in.config);
    const uint32_t n = buffer.CurrentSizes().target;
    Writer w{buffer, 5000};
    // The receiver notes the stream's end as the test moves it, again and
    // again, and says how far it has noted.
    std::atomic<uint64_t> arrived{w.ts}, noted{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
      while (!stop.load()) {
        const uint64_t end = arrived.load();
        buffer.NoteReceivedUpTo(end);
        noted.store(end);
      }
    });
    auto arrive = [&](uint64_t end) {
      arrived.store(end);
      while (noted.load() != end) std::this_thread::yield();
    };
    // Played at its level, a Delay ahead of the reader.
    for (uint32_t done = 0; done < n + 8 * 2040; done += 2040) {
      w.Block(2040);
      arrived.store(w.ts);
      ReadSome(buffer, 2040);
    }
    // The reader plays on until little is left; the playout fades the end
    // for want of the next block, which comes just after.
    while (buffer.FillLevel() > 512) ReadSome(buffer, std::min<uint32_t>(1024, buffer.FillLevel() - 512));
    arrive(w.ts + 2040);
    buffer.FadeOutBeforeGap();
    w.Block(2040);
    stop.store(true);
    receiver.join();
    EXPECT_EQ(in.Count("- resetting"), 1);
  }
}

// The receiver notes arrivals over two paths in turn, the backup's set back
// by its path's lag, while the card's thread takes them: each is handed on
// with the set-back it was noted with (the speed law gives each path's
// arrivals an edge of their own), whatever the two sides do at once, under
// the thread checker. The receiver keeps within the arrivals' ring of what
// is taken (as it does at the card's pace: a few hundred a second).
TEST(CardThread, EachArrivalIsTakenWithItsPathsSetBackWhileTheReceiverNotes) {
  Instance in;
  MpxOutputBuffer buffer(&in.config);
  constexpr uint64_t kNotes = 20000;
  constexpr uint64_t kStep = 2040;
  auto setBack = [](uint64_t k) {
    return (k / 300) % 2 == 0 ? int64_t{0} : int64_t{8'000'000} + static_cast<int64_t>(k / 600);
  };
  std::atomic<uint64_t> taken{0};
  std::thread receiver([&] {
    for (uint64_t k = 1; k <= kNotes; ++k) {
      while (k - taken.load() > 512) std::this_thread::yield();
      buffer.NoteArrival(k * kStep, 0, setBack(k));
    }
  });
  int wrong = 0;
  uint64_t last = 0;
  bool restarted = false;
  while (last < kNotes) {
    buffer.TakeArrivals(0, &restarted, [&](int64_t, uint64_t end, bool, int64_t lag) {
      const uint64_t k = end / kStep;
      if (lag != setBack(k)) ++wrong;
      last = k;
    });
    taken.store(last);
  }
  receiver.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
