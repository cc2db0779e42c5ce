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

#include "output/MpxOutputBuffer.h"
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
// in that history, come back at once, and the mark is set once the packet
// thread lets the advance go.
TEST(CardThread, ReadsGoOnWhileAPacketThreadIsHeldInsideThePacketHistorysAdvance) {
  Instance in;
  in.config.settings.delay = kDelay;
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
    for (int k = 0; k < 3; ++k) ReadSome(buffer, 4096);
  });
  packet.join();
  history.insideAdvance = nullptr;
  ASSERT_TRUE(back);
  const int slot = history.SlotFor(buffer.NextReadTimestamp() - 1);
  ASSERT_GE(slot, 0);
  EXPECT_TRUE(history.slots[slot].played.load());
}

}  // namespace
