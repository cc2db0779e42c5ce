// The whole receive chain per decoded block, as the running decoder does it:
// datagrams through the packet protection and the receiver (redundancy
// groups with their lost packets rebuilt, decoding contexts, the block
// decoder and its threads), playout of each block into the player (stream
// speed, modulator with its limiter and the RDS signal, output step, buffer)
// and the sound card's read of the same samples.
//
// cpu_share is the CPU time of every thread of the process over the signal's
// duration: what the chain takes of one core. Stream set-up is not counted.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TravoxReceiver.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/StreamTestDoubles.h"

namespace {

constexpr int32_t kRate = 192000;
constexpr uint32_t kDuration = 2040;
constexpr uint32_t kCodecSamples = kDuration * 38400 / kRate;
constexpr int kGroups = 24;
constexpr int kDataPerGroup = 8;
constexpr int kRecoveryPerGroup = 3;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A coded stream of tones with a little noise at the given generation and
// bitrate, in redundancy groups.
std::vector<testsupport::StreamDatagram> CodedStream(TravoxInstanceConfig* instance, int32_t version,
                                                     uint32_t bitrate) {
  testsupport::ClosedLoopEncoder encoder(instance, kRate);
  testsupport::StreamSettings settings;
  settings.version = version;
  settings.bitrate = bitrate;
  settings.headerLength = testsupport::FramedHeaderLength(version);
  encoder.Reset(settings);
  std::vector<std::vector<uint8_t>> framed;
  std::vector<float> left(kCodecSamples), right(kCodecSamples), quad(kCodecSamples);
  uint32_t noise = 1;
  auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return 0.02f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
  };
  for (int p = 0; p < kGroups * kDataPerGroup; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      const double t = static_cast<double>(uint64_t{static_cast<uint32_t>(p)} * kCodecSamples + i) / 38400.0;
      left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t)) + next();
      right[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 2500 * t)) + next();
      quad[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 300 * t)) + next();
    }
    const testsupport::EncodedPacket e =
        encoder.Encode(1000 + uint64_t{kDuration} * static_cast<uint32_t>(p), kDuration, left.data(), right.data(),
                       quad.data());
    framed.push_back(testsupport::FrameEncodedPacket(e));
  }
  testsupport::TestStreamPlan plan;
  plan.firstTimestamp = 1000;
  plan.duration = kDuration;
  plan.groups = kGroups;
  plan.k = kDataPerGroup;
  plan.m = kRecoveryPerGroup;
  plan.version = static_cast<uint8_t>(version);
  plan.resetEveryGroup = false;
  return testsupport::BuildTestStream(plan, &framed);
}

struct ClockScope {
  explicit ClockScope(platform::FakeClock* clock) { reception::SetReceptionClock(clock); }
  ~ClockScope() { reception::SetReceptionClock(nullptr); }
};

// Arguments: stream generation, bitrate in kbit/s, data packets lost per
// group (rebuilt from the recovery packets).
void BM_WholeChain(benchmark::State& state) {
  const auto version = static_cast<int32_t>(state.range(0));
  const auto bitrate = static_cast<uint32_t>(state.range(1));
  const auto lost = static_cast<int>(state.range(2));
  platform::InitFftTable();
  TravoxInstanceConfig instance(kRate, kDuration, platform::DefaultClock(), [](SettingsPaths&) {});
  const auto stream = CodedStream(&instance, version, bitrate);

  double cpu = 0.0;
  uint64_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::FakeClock clock;
    clock.AdvanceSeconds(1000.0);
    ClockScope scope(&clock);
    reception::StreamKeyTexts keys;
    reception::ReceiverConfig config;
    config.keys = &keys;
    config.sampleRate = kRate;
    auto player = TravoxPlayer::Create(&instance);
    player->SetLevelMonitor(false);
    auto receiver = std::make_unique<reception::TravoxReceiver>(
        player, &config, reception::StreamBlockDecoderFactory(&instance), false);
    std::vector<uint8_t> slot(reception::kMaxDatagramBytes);
    std::vector<float> out(kDuration);
    state.ResumeTiming();

    const double start = ProcessCpuSeconds();
    int group = -1;
    for (const auto& d : stream) {
      if (d.group != group) {
        group = d.group;
        clock.AdvanceSeconds(kDataPerGroup * static_cast<double>(kDuration) / kRate);
        receiver->watchdog().RunCycle();
      }
      if (!d.recovery && d.row >= kDataPerGroup - lost) continue;
      std::copy(d.bytes.begin(), d.bytes.end(), slot.begin());
      const uint32_t usable = receiver->decryptor().Decrypt(slot.data(), static_cast<uint32_t>(d.bytes.size()));
      if (usable > 0) receiver->HandlePacket(slot.data(), usable, reception::SteadyNow(), 9000, false);
      while (receiver->PlayNextBlock()) {
        player->FillOutput(out.data(), kDuration);
        ++blocks;
      }
    }
    cpu += ProcessCpuSeconds() - start;

    state.PauseTiming();
    receiver.reset();
    player.reset();
    state.ResumeTiming();
  }
  const double seconds = static_cast<double>(blocks) * kDuration / kRate;
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["cpu_share"] = seconds > 0 ? cpu / seconds : 0.0;
  state.counters["cpu_us_per_block"] = blocks > 0 ? 1e6 * cpu / static_cast<double>(blocks) : 0.0;
}
BENCHMARK(BM_WholeChain)
    ->ArgNames({"version", "kbps", "lost"})
    ->Args({0, 576, 0})
    ->Args({1, 576, 0})
    ->Args({2, 576, 0})
    ->Args({3, 1000, 0})
    ->Args({3, 320, 0})
    ->Args({3, 1000, 1})
    ->Args({3, 1000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
