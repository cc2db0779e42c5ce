// The GPS-synchronised output's sound-card callback per block of 4096 frames
// at 192 kHz, as a share of the block's own duration (21.3 ms): pulse
// detection on the input, the sync step, rendering and the output stage.
// Two paths: the stream-synchronised fallback (no GPS) and the aligned
// rendering of a locked site, with the configured kernel (half-width 6) and
// the widest the setting allows (511, 1023 taps per sample). The site is
// simulated as in the tests: pulses on input channel 0, NMEA sentences fed
// to the reader, a stream with its GPS stamps. The callback must not
// allocate: a counting operator new fails the benchmark if it does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/AllocationCounter.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "output/TravoxPlayer.h"
#include "output/gps/GpsSyncedSoundcardOutput.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "reception/StreamGpsStamps.h"
#include "tests/support/ScriptedSoundcard.h"

namespace {

constexpr uint32_t kRate = 192000;
constexpr uint32_t kBlock = 4096;
constexpr double kFirstSecond = 0.75;
constexpr int64_t kStreamStart = 1'000'000;

std::string Gga(uint32_t second) {
  char body[96];
  std::snprintf(body, sizeof body, "GPGGA,%02u%02u%02u.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                second / 3600, (second / 60) % 60, second % 60);
  unsigned x = 0;
  for (const char* c = body; *c != 0; ++c) x ^= static_cast<unsigned char>(*c);
  char line[128];
  std::snprintf(line, sizeof line, "$%s*%02X\r\n$GPGSV,1,1,00*79\r\n", body, x);
  return line;
}

struct Site {
  explicit Site(int32_t halfWidth, bool withGps) : gps(withGps) {
    platform::InitFftTable();
    config.signal.resamplerHalfWidth = halfWidth;
    config.settings.delay.store(1.2f);
    config.status = std::make_shared<TravoxStatus>(&config);
    player = TravoxPlayer::Create(&config, clock);
    output.reset(new GpsSyncedSoundcardOutput(&card, player, &stamps, &config, clock));
    card.MarkOpened();
  }

  // One callback; returns its duration in seconds.
  double Step() {
    const double now = static_cast<double>(frame) / kRate;
    clock.AdvanceNs(std::llround(now * 1e9) - (clock.SteadyNs() - startNs));
    while (gps && kFirstSecond + sentence + 0.3 <= now) {
      const std::string s = Gga(43200 + sentence++);
      output->Reader().ProcessBytes(s.data(), s.size(), clock.SteadyNs());
    }
    const int64_t until = kStreamStart + static_cast<int64_t>(std::floor((now - kFirstSecond) * kRate)) + 1;
    while (written < until) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(8192, until - written));
      for (uint32_t i = 0; i < n; ++i) mpx[i] = 0.1f * std::sin(0.01f * static_cast<float>(written + i));
      player->WriteOutput(static_cast<uint64_t>(written), mpx, phase, n);
      written += n;
      while (gps && kStreamStart + static_cast<int64_t>(stamp) * kRate < written) {
        stamps.Add(43200 + stamp, kStreamStart + static_cast<int64_t>(stamp) * kRate, 0.0);
        ++stamp;
      }
    }
    for (uint32_t i = 0; i < kBlock; ++i) {
      const double n = static_cast<double>(frame + i);
      const double second = std::floor((n + 100.0) / kRate - kFirstSecond);
      const double x = n - (kFirstSecond + second) * kRate;
      in[2 * i] = gps && second >= 0.0 ? static_cast<float>(0.25 * (std::erf(x) - std::erf(x - 19200.0))) : 0.0f;
    }
    const long allocationsBefore = ThreadAllocationCount();
    const auto t0 = std::chrono::steady_clock::now();
    card.Pump(in, out, kBlock);
    const auto t1 = std::chrono::steady_clock::now();
    callbackAllocations += ThreadAllocationCount() - allocationsBefore;
    frame += kBlock;
    return std::chrono::duration<double>(t1 - t0).count();
  }

  const bool gps;
  platform::FakeClock clock;
  const int64_t startNs = clock.SteadyNs();
  TravoxInstanceConfig config{static_cast<int32_t>(kRate), 2040, clock, [](SettingsPaths&) {}};
  std::shared_ptr<TravoxPlayer> player;
  reception::StreamGpsStampRing stamps;
  testsupport::ScriptedSoundcard card{2, kRate, true, true, clock};
  std::unique_ptr<GpsSyncedSoundcardOutput> output;
  int64_t frame = 0;
  int64_t written = kStreamStart - static_cast<int64_t>(kFirstSecond * kRate);
  uint32_t sentence = 0;
  uint32_t stamp = 0;
  long callbackAllocations = 0;
  float in[2 * kBlock] = {};
  float out[2 * kBlock] = {};
  float mpx[8192] = {};
  float phase[8192] = {};
};

// range(0): the kernel's half-width; range(1): 1 for a locked GPS site, 0
// for the fallback without GPS.
void BM_GpsCallback(benchmark::State& state) {
  Site site(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
  // Warm up: ten seconds of card time, by then a GPS site renders aligned.
  for (int k = 0; k < 10 * static_cast<int>(kRate / kBlock); ++k) site.Step();
  if (site.gps && site.output->Status().lockState == kGpsNoLock) {
    state.SkipWithError("the simulated site did not lock");
    return;
  }
  std::vector<double> times;
  times.reserve(static_cast<size_t>(state.max_iterations));
  site.callbackAllocations = 0;
  for (auto _ : state) {
    const double t = site.Step();
    state.SetIterationTime(t);
    times.push_back(t * 1e6);
  }
  if (site.gps && site.output->Status().lockState != kGpsLocked) state.SkipWithError("the site lost its lock");
  std::sort(times.begin(), times.end());
  state.counters["p50_us"] = times[times.size() / 2];
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["share_of_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (site.callbackAllocations > 0) state.SkipWithError("the callback allocated");
}
BENCHMARK(BM_GpsCallback)
    ->Args({6, 0})
    ->Args({6, 1})
    ->Args({511, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);

}  // namespace
