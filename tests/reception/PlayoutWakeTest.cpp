// The playout thread woken by the card's reads: at once where a block waits
// for its deadline or the output is to fade, never where neither is so (a
// card without a stream reads forty-seven times a second).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/reception/ReceiverFixture.h"
#include "tests/support/ReceptionFakes.h"

namespace {

using receivertest::Received;
using receivertest::ReceiverFixture;

bool HasPlayed(testsupport::RecordingPlayer& player, uint64_t timestamp) {
  const std::vector<uint64_t> played = player.Played();
  return std::find(played.begin(), played.end(), timestamp) != played.end();
}

TEST(PlayoutWake, TheCardsReadsWakeThePlayoutOnlyForABlockOrAFade) {
  ReceiverFixture f;
  f.rx->Start();
  // The first pass finds nothing and fades the (empty) output.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return f.player->fadeOuts.load() == 1; }));
  // A card's short reads with nothing written: no pass has anything to do.
  for (int i = 0; i < 50; ++i) {
    f.rx->OnOutputProgress(4096 * static_cast<uint64_t>(i), 4096, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(f.player->fadeOuts.load(), 1);
  const int faded = f.player->fadeOuts.load();

  // A stream comes: its block plays at once, without a read.
  f.player->writePosition = 192'000;  // what it wrote: a second ahead of the reader
  f.rx->OnPacket(Received(0, true));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return HasPlayed(*f.player, 0); }));
  // The next is missing; the one after it waits while the output holds more
  // than the deadline, and goes on at the read that leaves less.
  f.rx->OnPacket(Received(4080, true));
  f.player->readPosition = 192'000 - f.rx->DeadlineSamples();
  f.rx->OnOutputProgress(0, 4096, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(HasPlayed(*f.player, 4080));
  f.player->readPosition = 192'000 - f.rx->DeadlineSamples() + 1;
  f.rx->OnOutputProgress(0, 4096, true);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return HasPlayed(*f.player, 4080); }));
  // Nothing follows: the pass after it fades what the output holds.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return f.player->fadeOuts.load() == faded + 1; }));
  f.rx->Stop();
  EXPECT_EQ(f.h.status->losses, (std::vector<std::pair<uint64_t, uint64_t>>{{2040, 4080}}));
}

}  // namespace
