// Log calls and user-message posts come from real-time threads: once the
// logger and the ring exist, neither allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "core/AllocationCounter.h"
#include "core/CardEvents.h"
#include "core/Logger.h"
#include "core/MessageRing.h"
#include "core/PacketTimingHistory.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "platform/CrashGuard.h"

namespace {

TEST(NoAllocation, LogCallsRingPostsAndStatusReports) {
  platform::FakeClock clock;
  TravoxInstanceConfig config(192000, 2040, clock, [](SettingsPaths&) {});
  StandaloneTravoxStatus status(&config, clock);
  config.logger.Enable();
  const std::string text = "a text";
  const long before = AllocationCount();
  for (int i = 0; i < 100; ++i) {
    config.logger.Log(Penwick::kLogInfo, "Packet {} late by {:.3f} ms from {} ({})", i, 1.25, "192.0.2.1", text);
    config.messages.Log(kMessageWarning, "Incoming stream is too fast or too slow: {}x", 1.01);
    config.messages.LogReplace(7, kMessageWarning, 7, "Incoming stream is too fast or too slow: {}x", 1.02);
    status.BeginLossRecord(1000 * i, 1000 * i + 500);
    status.CountMissingPackets(1000 * i, 1000 * i + 4080);
    status.AddSilence(10.0f, 1000 * i + 10, 0);
    status.RecordPacketTiming(1000 * i, 2040, false, false);
  }
  EXPECT_EQ(AllocationCount(), before);
  config.logger.Stop();
}

// A card's thread hands its lines, messages and reports over to its
// queue without a heap block.
TEST(NoAllocation, ACardsThreadHandsItsEventsOverWithoutAHeapBlock) {
  platform::FakeClock clock;
  TravoxInstanceConfig config(192000, 2040, clock, [](SettingsPaths&) {});
  config.logger.Enable();
  CardEvents events(&config);
  long blocks = -1;
  std::thread card([&] {
    const long before = ThreadHeapCount();
    for (int i = 0; i < 100; ++i) {
      CardEvents::OnThisThread bound(events);
      CardEvents::Log(config.logger, Penwick::kLogWarning, "Soundcard went on without {} frames ({:.1f} ms)", i, 1.25);
      CardEvents::Message(config.messages, kMessageWarning, "Incoming stream is too fast or too slow: {}x", 1.01);
      CardEvents::MessageReplace(config.messages, 7, kMessageWarning, 7, "Incoming stream is too fast or too slow: {}x",
                                 1.02);
    }
    blocks = ThreadHeapCount() - before;
  });
  card.join();
  EXPECT_TRUE(events.Sync());
  EXPECT_EQ(blocks, 0);
  config.logger.Stop();
}

// A sound library starts its real-time threads itself, a new set with every
// new sound server; the first call of each into this code makes it one of
// ours (its name, its stack for a fault report). That first call is a
// period's work on a real-time thread as well.
TEST(NoAllocation, ALibraryThreadIsAdoptedWithoutAHeapBlock) {
  long blocks = -1;
  std::thread library([&] {
    const long before = ThreadHeapCount();
    platform::AdoptLibraryThread("Sound card callback");
    platform::AdoptLibraryThread("Sound card callback");
    blocks = ThreadHeapCount() - before;
  });
  library.join();
  EXPECT_EQ(blocks, 0);
}

}  // namespace
