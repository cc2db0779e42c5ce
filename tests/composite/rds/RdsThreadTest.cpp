// The RDS state with its text threads: the playout side runs the scheduler
// while settings threads change station data and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "composite/rds/RDS.h"
#include "composite/rds/RdsEonData.h"
#include "tests/support/RdsTestDecoder.h"

namespace {

using K = RdsGroupKind;

struct ThreadedAir {
  explicit ThreadedAir(int32_t waitMs) {
    clock.SetSystemTicks(1705326310LL * platform::kTicksPerSecond);
    RdsOptions o;
    o.clock = &clock;
    o.textWaitMs = waitMs;
    rds = RDS::Create(o);
  }
  // Runs bits until the receiver has seen the PS name (a generous wall-clock
  // limit only guards against a hang; a loaded machine may be slow).
  bool RunUntilPs(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int64_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      int32_t bit = 0;
      rds->ScheduleGroup(&bit);
      decoder.PushBit(bit);
      if (i % 104 == 0) {
        std::this_thread::yield();  // let the expander threads run
        station.AddAll(decoder.groups);
        decoder.groups.clear();
        if (std::find(station.psHistory.begin(), station.psHistory.end(), name) != station.psHistory.end()) return true;
      }
    }
    return false;
  }
  platform::FakeClock clock;
  std::unique_ptr<RDS> rds;
  testsupport::RdsBitDecoder decoder;
  testsupport::RdsStation station;
};

TEST(RdsTextThreads, TextsComeThroughTheExpanderThreads) {
  ThreadedAir air(5000);
  ASSERT_TRUE(air.rds);
  for (K k : {K::Ps, K::RadioText, K::PtyName}) EXPECT_TRUE(air.rds->Text(k)->HasThread());
  air.rds->SetText(K::Ps, "HELLO");
  EXPECT_TRUE(air.RunUntilPs(" HELLO  "));
  air.rds->SetText(K::Ps, "WORLD");
  EXPECT_TRUE(air.RunUntilPs(" WORLD  "));
  air.rds.reset();  // the threads are joined
}

TEST(RdsTextThreads, ThePlayoutSideNeverWaitsForTheExpander) {
  // No wait at all: every request finds the expansion still running, keeps
  // the last text on air and takes the result at a later refill.
  ThreadedAir air(0);
  air.rds->SetText(K::Ps, "QUICK");
  EXPECT_TRUE(air.RunUntilPs(" QUICK  "));
}

TEST(RdsTextThreads, SettingsChangeWhileTheGroupsGoOut) {
  ThreadedAir air(50);
  RDS& rds = *air.rds;
  rds.SetEonEnabled(true);
  rds.Eon().SetItemSwitch(0, 1);
  std::atomic<bool> stop{false};
  std::thread settings([&] {
    for (int i = 0; !stop.load(); ++i) {
      rds.SetPi(0x1000 + (i & 0xFF));
      rds.SetTp(true);
      rds.SetTa((i & 1) != 0);
      rds.SetPty(i & 31);
      rds.SetAfEntry(i % 25, i & 127);
      rds.SetProgrammeItemNumber(i & 1023);
      rds.SetSlowLabellingValue(0, i & 255);
      rds.Eon().SetPi(0, 0, 0x2000 + (i & 15));
      rds.Eon().SetTa(0, 0, static_cast<uint8_t>(i & 1));
      rds.SetText(K::RadioText, (i & 1) != 0 ? "ONE/TWO" : "THREE \\+tiFOUR\\-");
      rds.SetText(K::Ps, (i & 2) != 0 ? "A B C" : "D");
      const int32_t sequence[] = {0, 4, 2, 28};
      rds.SetGroupSequence(sequence, 4);
      rds.SetGroupSequenceEnabled((i & 4) != 0);
      char status[RdsStatusText::kLength];
      rds.ClockTimeStatus(status);
      (void)rds.statistics[0].load();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300000; ++i) {
    int32_t bit = 0;
    rds.ScheduleGroup(&bit);
    air.decoder.PushBit(bit);
    if (i % 1187 == 0) air.clock.AdvanceSeconds(1.0);
  }
  stop = true;
  settings.join();
  EXPECT_EQ(air.decoder.blockErrors, 0);
  EXPECT_GT(air.decoder.groups.size(), 2800u);
}

}  // namespace
