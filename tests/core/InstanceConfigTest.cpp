/*
 * Pins the starting values of an instance configuration and checks how state behaves between
 * threads. Building a configuration makes its logger the default one until it is destroyed. Worker
 * threads take their priority and CPU mask from it, so the test measures both inside the worker
 * and compares them after the join. Text snapshots and a record read while it is being written are
 * checked separately.
 */
#include "core/TravoxInstanceConfig.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "core/TW_Thread.h"
#include "platform/Thread.h"

namespace {

TEST(TravoxInstanceConfig, StartsWithTheInitialValues) {
  // The window is 30 times the sample rate in both cases: 30 x 192000 = 5760000 and 30 x 176400 =
  // 5292000.
  for (const auto& [rate, length, window] : {std::tuple{192000, 2040, 5'760'000}, std::tuple{176400, 1911, 5'292'000}}) {
    TravoxInstanceConfig config(rate, length, platform::DefaultClock(), [](SettingsPaths&) {});
    EXPECT_EQ(config.sampleRate, rate);
    EXPECT_EQ(config.blockLength, length);
    EXPECT_EQ(config.signal.sampleRate, rate);
    EXPECT_EQ(config.packetTiming.window, window);
    EXPECT_EQ(config.packetTiming.slotLength, length);
    EXPECT_EQ(config.packetTiming.blockLength, length);
    EXPECT_EQ(config.signal.logSizeLimitMiB, 4096);
    EXPECT_EQ(config.signal.codecRate, 38400);
    EXPECT_FLOAT_EQ(config.signal.pilotLevel, 0.09f);
    EXPECT_EQ(config.affinityMask, 0u);
    EXPECT_EQ(config.notifySwitch[0], 10);
    EXPECT_EQ(config.notifySwitch[1], 11);
    EXPECT_EQ(config.settings.lowestPriority, -2);
    EXPECT_EQ(config.settings.normalPriority, 0);
    EXPECT_EQ(config.settings.aboveNormalPriority, 1);
    EXPECT_EQ(config.settings.highestPriority, 2);
    for (int i = 0; i < kSwitchCount; ++i)
      EXPECT_EQ(config.settings.switches[i].load(), i == 0 || i == 15 ? 1 : 0) << i;
    EXPECT_EQ(config.settings.nmeaBaudRate.load(), 9600);
    EXPECT_EQ(config.settings.backupTimeout.load(), 20);
    EXPECT_FLOAT_EQ(config.settings.toneFrequency.load(), 400.0f);
    EXPECT_FLOAT_EQ(config.settings.rdsLevel.load(), 0.045f);
    EXPECT_FALSE(config.logger.IsEnabled());
    EXPECT_EQ(config.messages.WriteIndex(), 0);
    EXPECT_EQ(config.messages.Slot(0).kind, kMessageEmptySlot);
    EXPECT_EQ(config.controller.load(), nullptr);
    EXPECT_EQ(config.GetStatus(), nullptr);
    EXPECT_EQ(Penwick::DefaultLogger(), &config.logger);
  }
  // Each pass destroys its configuration at the closing brace, which must also withdraw the
  // default logger, or the pointer would outlive the object.
  EXPECT_EQ(Penwick::DefaultLogger(), nullptr);
}

TEST(SharedText, ReadersKeepTheirSnapshot) {
  SharedText text;
  text.Set("first");
  const auto snapshot = text.Get();
  // Set puts a new text in place and leaves the old one to whoever still holds it, so a reader can
  // go on using its snapshot.
  text.Set("second");
  EXPECT_EQ(*snapshot, "first");
  EXPECT_EQ(text.Value(), "second");
}

// The thread-start rule: the affinity mask first (when not 0), then the
// group's priority; a refused priority is reported and the thread runs on.
TEST(TravoxInstanceConfig, WorkerThreadsApplyTheirGroupAndTheMask) {
  TravoxInstanceConfig config(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  int nice = 0;
  int cpus = 0;
  bool cpu0 = false;
  bool cpu1 = false;
  testing::internal::CaptureStderr();
  {
    TW_Thread worker;
    // The worker writes plain locals without a lock, so they may be read only after Join.
    worker.Start(config, ThreadGroup::kHighest, [&] {
      errno = 0;
      nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(platform::CurrentThreadId()));
      cpu_set_t set;
      ::sched_getaffinity(0, sizeof set, &set);
      cpus = CPU_COUNT(&set);
    });
    worker.Join();
    EXPECT_TRUE(worker.Finished());
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  // Raising a priority takes a privilege on Linux, so either outcome passes: a nice value of -10,
  // or the refusal naming 2, the value of highestPriority.
  if (errors.empty()) {
    EXPECT_EQ(nice, -10);
  } else {
    EXPECT_EQ(errors, "Setting thread priority to 2 failed\n");
  }
  cpu_set_t all;
  ::sched_getaffinity(0, sizeof all, &all);
  EXPECT_EQ(cpus, CPU_COUNT(&all));  // mask 0: the system's affinity

  // Mask 0x3 means CPUs 0 and 1, and a restricted process may not have both, so this part runs
  // only where the mask can be met in full.
  if (CPU_COUNT(&all) >= 2 && CPU_ISSET(0, &all) && CPU_ISSET(1, &all)) {
    config.affinityMask = 0x3;
    TW_Thread worker;
    worker.Start(config, ThreadGroup::kNormal, [&] {
      cpu_set_t set;
      ::sched_getaffinity(0, sizeof set, &set);
      cpus = CPU_COUNT(&set);
      cpu0 = CPU_ISSET(0, &set);
      cpu1 = CPU_ISSET(1, &set);
    });
    worker.Join();
    EXPECT_EQ(cpus, 2);
    EXPECT_TRUE(cpu0 && cpu1);
  }
}

TEST(GpsStatusExchange, ReadersGetWholeRecordsWhileOneThreadWrites) {
  // At 17 words, 68 bytes, the record is too large for one atomic access, so a mix of two writes
  // would show as unequal words.
  struct Record {
    uint32_t words[17];
  };
  GpsStatusExchange exchange;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Record r{};
    for (uint32_t n = 1; !stop.load(); ++n) {
      for (auto& w : r.words) w = n;
      exchange.Store(r);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const Record r = exchange.Load<Record>();
    if (r.words[0] == 0) continue;  // the initial record
    for (const uint32_t w : r.words) ASSERT_EQ(w, r.words[0]);
  }
  stop.store(true);
  writer.join();
}

}  // namespace
