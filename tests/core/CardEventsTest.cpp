// The sound card's events: what a card's thread hands over reaches its
// targets whole, in order and dated when it happened; a full queue loses its
// oldest events, never holding the card, and the drainer says how many.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CardEvents.h"
#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "tests/support/HeldThread.h"

namespace card_events_test {

// 2024-03-05 07:08:09 (the fake clock's local time is UTC).
constexpr int64_t kThen = 1709622489LL * platform::kTicksPerSecond;

struct Instance {
  Instance() : config(192000, 2040, clock, [](SettingsPaths&) {}) {
    clock.SetSystemTicks(kThen);
    Penwick::StartCapture(config.logger, capture);
  }
  ~Instance() { config.logger.Stop(); }
  std::string Log() {
    config.logger.Stop();
    std::string all;
    for (const auto& l : capture->Lines()) all += l;
    return all;
  }
  platform::FakeClock clock;
  TravoxInstanceConfig config;
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
};

// An event that holds the drainer inside its handling until let go.
void HoldDrainer(testsupport::Hold& hold, const int&, int64_t) { testsupport::Hold::Park(&hold); }

struct Numbered {
  uint64_t index;
  uint64_t words[10];  // each index x (word + 1): a torn copy shows
};
struct Seen {
  std::vector<uint64_t> indices;
  std::atomic<int> torn{0};
};
void Note(Seen& seen, const Numbered& n, int64_t) {
  for (uint64_t w = 0; w < 10; ++w) {
    if (n.words[w] != n.index * (w + 1)) ++seen.torn;
  }
  seen.indices.push_back(n.index);
}
Numbered Number(uint64_t i) {
  Numbered n{i, {}};
  for (uint64_t w = 0; w < 10; ++w) n.words[w] = i * (w + 1);
  return n;
}

void Silence(TravoxStatus& status, const float& ms, int64_t) { status.AddSilence(ms, 123456, 0); }

// The drainer held up (preempted, say): the card's lines, messages and a
// silence it played are handled once it goes on, five seconds later, and
// every one of them says the time the card made it.
TEST(CardEvents, WhatTheCardToldIsDatedWhenItHappenedHoweverLateItIsHandled) {
  Instance in;
  auto status = std::make_shared<StandaloneTravoxStatus>(&in.config, in.clock);
  in.config.status = status;
  CardEvents events(&in.config);
  testsupport::Hold hold;
  std::thread card([&] {
    CardEvents::OnThisThread bound(events);
    CardEvents::Post<&HoldDrainer>(&hold, 0);
  });
  card.join();
  hold.WaitInside();
  std::thread card2([&] {
    CardEvents::OnThisThread bound(events);
    CardEvents::Log(in.config.logger, Penwick::kLogWarning, "Soundcard went on without {} frames ({:.1f} ms)", 4096,
                    21.333);
    CardEvents::LogWithoutReplay(in.config.logger, Penwick::kLogInfo, "{} and {}", "a literal", true);
    CardEvents::MessageReplace(in.config.messages, kKeyStreamTooFast, kMessageWarning, kKeyStreamTooFast,
                               "Incoming stream is too fast or too slow: {}x.", 1.01);
    CardEvents::Post<&Silence>(status.get(), 40.0f, in.config.messages.clock().SystemTicks());
  });
  card2.join();
  in.clock.AdvanceSeconds(5.0);
  hold.release.store(true);
  ASSERT_TRUE(events.Sync());

  const std::string log = in.Log();
  EXPECT_NE(log.find("2024-03-05 07:08:09.000  warning: Soundcard went on without 4096 frames (21.3 ms)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("2024-03-05 07:08:09.000     info: a literal and true\n"), std::string::npos) << log;
  std::vector<std::string> texts;
  for (int i = 0; i < MessageRing::kSlots; ++i) {
    const StatusMessage m = in.config.messages.Slot(i);
    if (m.kind != kMessageEmptySlot) texts.push_back(m.text);
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "2024/03/05 07:08:09 Incoming stream is too fast or too slow: 1.01x.");
  EXPECT_EQ(texts[1], "2024/03/05 07:08:09 Audio loss\nPackets arrived too late\n0.040 Seconds of silence");
  // Made on a thread without a card's queue, the same is handled at once.
  in.config.messages.Log(kMessageInfo, "now");
  EXPECT_EQ(std::string(in.config.messages.Slot(2).text), "2024/03/05 07:08:14 now");
}

// The drainer held up while the card makes more events than the queue
// holds: the card's thread never waits, the oldest are lost, the rest are
// handled in order, and the drainer says how many it lost.
TEST(CardEvents, AFullQueueLosesItsOldestWithoutHoldingTheCardAndSaysHowMany) {
  Instance in;
  CardEvents events(&in.config);
  testsupport::Hold hold;
  Seen seen;
  constexpr uint64_t kMade = CardEvents::kCapacity + 300;
  std::thread card([&] {
    CardEvents::OnThisThread bound(events);
    CardEvents::Post<&HoldDrainer>(&hold, 0);
  });
  card.join();
  hold.WaitInside();
  const bool back = testsupport::ReturnsWhileHeld(hold, [&] {
    CardEvents::OnThisThread bound(events);
    for (uint64_t i = 0; i < kMade; ++i) CardEvents::Post<&Note>(&seen, Number(i));
  });
  ASSERT_TRUE(back);
  ASSERT_TRUE(events.Sync());
  EXPECT_EQ(events.Lost(), kMade - CardEvents::kCapacity);
  ASSERT_EQ(seen.indices.size(), CardEvents::kCapacity);
  for (uint64_t k = 0; k < CardEvents::kCapacity; ++k) ASSERT_EQ(seen.indices[k], kMade - CardEvents::kCapacity + k);
  EXPECT_EQ(seen.torn.load(), 0);
  const std::string log = in.Log();
  EXPECT_NE(log.find("warning: 300 reports of the sound card's thread were dropped: the thread that takes them was "
                     "held up\n"),
            std::string::npos)
      << log;
}

// The card's thread makes events as fast as it can while the drainer takes
// them, under the thread checker: each one it takes is whole and in order,
// and what it took and what it counted lost make up all that were made.
TEST(CardEvents, EventsMadeWhileTheDrainerTakesThemArriveWholeAndInOrder) {
  Instance in;
  CardEvents events(&in.config);
  Seen seen;
  constexpr uint64_t kMade = 100000;
  std::thread card([&] {
    for (uint64_t i = 0; i < kMade;) {
      // A callback's worth at a time, as a card's callbacks make them.
      CardEvents::OnThisThread bound(events);
      for (int k = 0; k < 16 && i < kMade; ++k, ++i) CardEvents::Post<&Note>(&seen, Number(i));
    }
  });
  card.join();
  ASSERT_TRUE(events.Sync());
  EXPECT_EQ(seen.indices.size() + events.Lost(), kMade);
  EXPECT_EQ(seen.torn.load(), 0);
  for (size_t k = 1; k < seen.indices.size(); ++k) ASSERT_LT(seen.indices[k - 1], seen.indices[k]);
}

}  // namespace card_events_test
