#include "core/PacketTimingHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


namespace {

constexpr int32_t kLength = 2040;

struct HistoryFixture : ::testing::Test {
  PacketTimingHistory history{192000, kLength};
};

TEST_F(HistoryFixture, StartsEmptyWithThirtySecondsWindow) {
  EXPECT_EQ(history.window, 5'760'000);
  EXPECT_EQ(history.slotLength, kLength);
  EXPECT_EQ(PacketTimingHistory(176400, 1911).window, 5'292'000);
  EXPECT_EQ(history.head.load(), 0);
  EXPECT_EQ(history.streamState.load(), 0);
}

TEST_F(HistoryFixture, FirstPositionIsAJumpToTheNextWholeSlot) {
  history.slots[5].hasNormal = true;
  EXPECT_EQ(history.SlotFor(1'000'000'000), 0);  // 1024 slots cleared: head comes round to 0
  EXPECT_EQ(history.newestEnd.load(), 490'197u * kLength);
  EXPECT_FALSE(history.slots[5].hasNormal.load());
  EXPECT_TRUE(history.changed.load());
}

TEST_F(HistoryFixture, PositionsAtBehindAndBeyondTheNewestEnd) {
  history.SlotFor(100 * kLength);
  ASSERT_EQ(history.newestEnd.load(), 100u * kLength);
  const int head = history.head.load();
  history.slots[(head + 1) % 1024].hasNormal = true;
  history.slots[(head + 1) % 1024].minNormalMargin = 7;
  // Equal to the newest end: the head, nothing cleared.
  EXPECT_EQ(history.SlotFor(100 * kLength), head);
  // One past: one slot further, cleared; the end moves a whole slot on.
  EXPECT_EQ(history.SlotFor(100 * kLength + 1), (head + 1) % 1024);
  EXPECT_FALSE(history.slots[(head + 1) % 1024].hasNormal.load());
  EXPECT_EQ(history.slots[(head + 1) % 1024].minNormalMargin.load(), 7);  // kept, counts only with the flag
  EXPECT_EQ(history.newestEnd.load(), 101u * kLength);
  // Behind: whole slots back from the head.
  EXPECT_EQ(history.SlotFor(101 * kLength - 3 * kLength), (head + 1 - 3 + 1024) % 1024);
}

TEST_F(HistoryFixture, ExactlyTheRingBehindIsTooOldOneSlotLessIsTheOldestSlot) {
  history.SlotFor(2000 * kLength);
  const int head = history.head.load();
  const uint64_t end = history.newestEnd.load();
  EXPECT_EQ(history.SlotFor(end - 1024 * kLength), -1);
  EXPECT_EQ(history.SlotFor(end - 1023 * kLength), (head + 1) % 1024);
  EXPECT_EQ(history.head.load(), head);
}

TEST_F(HistoryFixture, FarBehindCountsAsAJumpAndLargeJumpsClearEverythingOnce) {
  history.SlotFor(4'000'000'000u);
  const uint32_t end = static_cast<uint32_t>(history.newestEnd.load());
  for (auto& s : history.slots) s.played = true;
  const int head = history.head.load();
  // More than the window behind: a jump forward over the 2^32 boundary.
  const uint64_t p = static_cast<uint32_t>(end - history.window - 10);
  const int slot = history.SlotFor(p);
  EXPECT_EQ(slot, head);  // 1024 slots or more: the index comes round
  for (auto& s : history.slots) EXPECT_FALSE(s.played.load());
  const uint32_t d = static_cast<uint32_t>(p) - end;
  const uint32_t n = (d + kLength - 1) / kLength;
  EXPECT_EQ(history.newestEnd.load(), static_cast<uint32_t>(end + n * kLength));
  EXPECT_LT(history.newestEnd.load(), 1ull << 32);
}

TEST_F(HistoryFixture, RecordingKeepsTheSmallestMarginPerGroup) {
  history.readPosition = 1000 * kLength;
  const uint64_t p = 1010 * kLength;
  // All in the slot that ends at p.
  history.RecordPacket(p, false, true);
  history.RecordPacket(p - 5, false, false);
  history.RecordPacket(p - 1, true, false);
  history.RecordPacket(p - 9, true, false);
  const int i = history.SlotFor(p);
  EXPECT_EQ(history.SlotFor(p - kLength + 1), i);
  EXPECT_TRUE(history.slots[i].hasNormal.load());
  EXPECT_EQ(history.slots[i].minNormalMargin.load(), 10 * kLength - 5);
  EXPECT_EQ(history.slots[i].minResetMargin.load(), 10 * kLength);
  EXPECT_EQ(history.slots[i].minRecoveryMargin.load(), 10 * kLength - 9);
  // A packet behind the read position has a negative margin.
  history.readPosition = p + 100;
  history.RecordPacket(p, false, false);
  EXPECT_EQ(history.slots[i].minNormalMargin.load(), -100);
  EXPECT_EQ(history.streamState.load(), 1);
  EXPECT_EQ(history.outputState.load(), 1);
}

TEST_F(HistoryFixture, APacketWithoutASlotStillSetsTheStates) {
  history.SlotFor(5000 * kLength);
  history.streamState = 2;
  history.outputState = 2;
  history.RecordPacket(5000 * kLength - 2000 * kLength, false, false);
  EXPECT_EQ(history.streamState.load(), 1);
  EXPECT_EQ(history.outputState.load(), 1);
}

// The tray sleeps until a state takes a new value: each new value notifies
// it once, the same value again (the watchdog says "no packets" every
// second, every packet says "receiving") not at all.
TEST_F(HistoryFixture, ANewStateNotifiesTheTrayAndTheSameOneAgainDoesNot) {
  EXPECT_FALSE(history.stateChanged.TryTake());
  history.SetStreamState(2);
  EXPECT_TRUE(history.stateChanged.TryTake());
  history.SetStreamState(2);
  EXPECT_FALSE(history.stateChanged.TryTake());
  history.RecordPacket(10 * kLength, false, false);
  EXPECT_TRUE(history.stateChanged.TryTake());
  history.RecordPacket(11 * kLength, false, false);
  EXPECT_FALSE(history.stateChanged.TryTake());
  history.SetOutputState(2);  // the output played a silence
  EXPECT_TRUE(history.stateChanged.TryTake());
  history.SetOutputState(2);
  EXPECT_FALSE(history.stateChanged.TryTake());
}

// The output's marks (set by the thread that drains the card's events,
// which the card never waits for: CardThreadTest) while a packet thread
// records packet after packet, under the thread checker: every mark is set.
TEST_F(HistoryFixture, EveryMarkOfTheOutputIsSetWhilePacketsCome) {
  constexpr uint64_t kEnd = 2000 * kLength;
  history.SlotFor(kEnd);
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::thread packets([&] {
    for (uint64_t k = 0; !stop.load(); ++k) {
      history.RecordPacket(kEnd - (k % 400) * kLength, k % 3 == 0, false);
      started.store(true);
    }
  });
  while (!started.load()) std::this_thread::yield();
  constexpr int kMarked = 60;
  for (int i = 0; i < kMarked; ++i) {
    history.MarkSilencePlayed(kEnd - static_cast<uint64_t>(400 + i) * kLength);
    std::this_thread::yield();
  }
  stop.store(true);
  packets.join();
  for (int i = 0; i < kMarked; ++i) {
    const int slot = history.SlotFor(kEnd - static_cast<uint64_t>(400 + i) * kLength);
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(history.slots[slot].played.load()) << i;
  }
  EXPECT_EQ(history.SlotFor(kEnd), history.head.load());  // nothing advanced
}

}  // namespace
