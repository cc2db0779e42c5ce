// The backup file's share of the sound-card callback at 192 kHz, per block of
// 4096 samples: the switch-over decision, and the mix of the file on air and
// while it fades in. real_time_share: the work over the block's duration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/BackupFilePlayer.h"
#include "tests/output/SoundFileFixture.h"

namespace {

constexpr int kRate = 192000;
constexpr uint32_t kBlock = 4096;

std::unique_ptr<TravoxInstanceConfig> Config() {
  return std::make_unique<TravoxInstanceConfig>(kRate, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
}

void ShareOfRealTime(benchmark::State& state) {
  state.counters["real_time_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The dropout meter and the decision, with the short-drop rule on and every
// eighth block short (the backup itself disabled, so nothing starts).
void BM_BackupSwitchOver(benchmark::State& state) {
  auto config = Config();
  config->settings.switches[kSwitchShortDropRule] = 1;
  BackupFilePlayer backup(config.get());
  uint64_t timestamp = 0;
  uint32_t block = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(backup.SwitchOver(++block % 8 != 0, timestamp, kBlock));
    timestamp += kBlock;
  }
  ShareOfRealTime(state);
}
BENCHMARK(BM_BackupSwitchOver);

// MixInto with the file on air (0) or fading in (1); the wait for the player
// thread to refill the ring is not timed.
void BM_BackupMix(benchmark::State& state) {
  const bool fading = state.range(0) != 0;
  auto config = Config();
  output_test::SoundFileFolder folder;
  config->settings.backupFile.Set(folder.WriteRamp("backup.wav", kRate, kRate));
  BackupFilePlayer backup(config.get());
  std::vector<float> out(kBlock, 0.1f);
  auto ready = [&] {
    while (backup.Buffered() < kBlock) std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  auto mix = [&] {
    ready();
    backup.MixInto(out.data(), kBlock);
  };
  backup.RequestStart();
  if (!fading) {
    while (!backup.Active()) mix();
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (fading && backup.Active()) {
      // The fade-in is over: out again, and in from the start.
      backup.RequestStop();
      while (backup.Active()) mix();
      backup.RequestStart();
    }
    ready();
    state.ResumeTiming();
    backup.MixInto(out.data(), kBlock);
  }
  ShareOfRealTime(state);
}
BENCHMARK(BM_BackupMix)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
