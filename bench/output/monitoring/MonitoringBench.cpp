// Cost of the monitoring demodulator's block step on the playout thread, as
// a share of the 3072 samples of real time each block stands for.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "output/monitoring/MonitoringDecoder.h"
#include "platform/Fft.h"

namespace {

// A second of stereo multiplex with pilot, fed again and again.
std::vector<float> Multiplex(double rate) {
  std::vector<float> x(static_cast<std::size_t>(rate));
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = n / rate;
    const double p = 2 * M_PI * 19000 * t;
    const double l = 0.4 * std::sin(2 * M_PI * 1000 * t), r = 0.3 * std::sin(2 * M_PI * 3000 * t);
    x[n] = static_cast<float>((l + r) / 2 + (l - r) / 2 * std::sin(2 * p) + 0.09 * std::sin(p));
  }
  return x;
}

// One block step: 3072 new samples in, one frame through every stage, the
// five outputs drained.
void BM_MonitoringBlock(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const int32_t deemphasis = static_cast<int32_t>(state.range(1));
  platform::InitFftTable();
  TravoxInstanceConfig config(static_cast<int32_t>(rate), rate == 192000 ? 2040 : 1911);
  auto decoder = MonitoringDecoder::Create(&config);
  decoder->InitRateTables(rate);
  decoder->SetDeemphasis(deemphasis);
  const std::vector<float> mpx = Multiplex(rate);
  std::vector<MonitoringRecord> records(MonitoringDecoder::kMaxRecords);
  std::size_t at = 0;
  decoder->inputBuffer.Write(mpx.data(), MonitoringDecoder::kOverlap);
  for (auto _ : state) {
    if (at + MonitoringDecoder::kHop > mpx.size()) at = 0;
    decoder->inputBuffer.Write(mpx.data() + at, MonitoringDecoder::kHop);
    at += MonitoringDecoder::kHop;
    benchmark::DoNotOptimize(decoder->ProcessAvailable(records.data(), MonitoringDecoder::kMaxRecords));
  }
  const double blockSeconds = static_cast<double>(MonitoringDecoder::kHop) / rate;
  state.counters["real_time_share"] =
      benchmark::Counter(blockSeconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MonitoringBlock)->Args({192000, 0})->Args({192000, 1})->Args({176400, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The pilot loop alone: 3072 samples, one sine, cosine and arc tangent each.
void BM_MonitoringPilotLoop(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  auto decoder = MonitoringDecoder::Create(&config);
  decoder->InitRateTables(192000);
  std::vector<float> pilot(MonitoringDecoder::kHop);
  int64_t n0 = 0;
  for (auto _ : state) {
    for (uint32_t n = 0; n < MonitoringDecoder::kHop; ++n) {
      decoder->pilotFrame[n] = static_cast<float>(0.09 * std::sin(2 * M_PI * 19000 * (n0 + n) / 192000.0));
    }
    n0 += MonitoringDecoder::kHop;
    decoder->TrackPilotPhase();
    decoder->pilotOutputBuffer.Reset();
  }
}
BENCHMARK(BM_MonitoringPilotLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "output/monitoring/MonitoringPlayer.h"

namespace {

// The player's two sides at 192 kHz: the feed of one 2040-sample playout
// block (demodulation included) and the callback of 4096 stereo frames.
void BM_MonitoringPlayer(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  config.settings.delay = 0.1f;
  auto player = MonitoringPlayer::Create(&config, 192000, 2);
  const std::vector<float> mpx = Multiplex(192000);
  std::vector<float> out(2 * 4096);
  std::size_t at = 0;
  double fedSeconds = 0;
  for (auto _ : state) {
    if (at + 2040 > mpx.size()) at = 0;
    player->Feed(mpx.data() + at, 2040, fedSeconds == 0);
    at += 2040;
    fedSeconds += 2040.0 / 192000;
    player->OnAudio(nullptr, out.data(), 2040);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["real_time_share"] =
      benchmark::Counter(fedSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MonitoringPlayer)->Unit(benchmark::kMicrosecond);

void BM_MonitoringCallback(benchmark::State& state) {
  platform::InitFftTable();
  TravoxInstanceConfig config(192000, 2040);
  config.settings.delay = 1.0f;
  auto player = MonitoringPlayer::Create(&config, 192000, 2);
  std::vector<float> out(2 * 4096);
  for (auto _ : state) {
    player->ringWriteCount.store(player->ringReadCount.load() + 100000);  // always enough in the line
    player->OnAudio(nullptr, out.data(), 4096);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["real_time_share"] = benchmark::Counter(4096.0 / 192000 * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MonitoringCallback)->Unit(benchmark::kMicrosecond);

}  // namespace
