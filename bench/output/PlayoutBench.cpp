// Costs of the playout path at 192 kHz: the MPX output buffer's write and
// read, the adaptive resampler, and one decoded block through the player
// (modulator, output step, buffer write) as a share of the block's duration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "composite/MPXModulator.h"
#include "core/TravoxInstanceConfig.h"
#include "output/AdaptiveResampler.h"
#include "output/MpxOutputBuffer.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "platform/System.h"
#include "composite/PlanarSlidingBuffer.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "reception/DecodedSampleStore.h"
#include "tests/support/ScriptedSoundcard.h"

namespace {

constexpr uint32_t kRate = 192000;

std::unique_ptr<TravoxInstanceConfig> Config() {
  platform::InitFftTable();
  return std::make_unique<TravoxInstanceConfig>(kRate, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
}

// One write of a decoded block's 2040 samples and one read of the same
// count per iteration, the reader keeping pace; reported per sample.
void BM_MpxBufferWriteRead(benchmark::State& state) {
  auto config = Config();
  auto buffer = std::make_unique<MpxOutputBuffer>(config.get());
  buffer->monitorEnabled = false;
  const uint32_t n = 2040;
  std::vector<float> mpx(n, 0.1f), phase(n, 0.5f), out(n);
  uint32_t ts = 0;
  uint64_t first = 0;
  buffer->Write(ts, mpx.data(), phase.data(), n);
  ts += n;
  for (auto _ : state) {
    buffer->Write(ts, mpx.data(), phase.data(), n);
    ts += n;
    buffer->Read(out.data(), n, &first);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpxBufferWriteRead);

// The output buffer's copy of a block into its slots, the way before (a
// test for the ring's end and for the empty stamp at each sample, way 0)
// beside CopySlots (1), on the same blocks of 2040 across a ring of two
// seconds (6 MB, cold as on air: each block's slots were last written a
// round before) or of four blocks (in cache: the loop's own cost). The two
// leave the same bytes in the slots and see the same overruns (checked
// once before timing, over two rounds of the ring).
bool CopySlotsPerSample(MpxOutputBuffer::Slot* slots, uint32_t at, uint64_t ts, const float* composite,
                        const float* phase, uint32_t count, uint32_t m) {
  bool overran = false;
  uint32_t slot = at;
  for (uint32_t j = 0; j < count; ++j) {
    MpxOutputBuffer::Slot& s = slots[slot];
    overran |= s.Timestamp() != MpxOutputBuffer::kEmpty;
    s.SetSample(composite[j]);
    s.SetPhase(phase[j]);
    s.SetTimestamp((ts + j) & 0xFFFFFFFFull);
    if (++slot == m) slot = 0;
  }
  return overran;
}

void BM_OutputSlotCopy(benchmark::State& state) {
  constexpr uint32_t n = 2040;
  const uint32_t m = static_cast<uint32_t>(state.range(1)) + 17;  // blocks fall across the end
  std::vector<float> mpx(n), phase(n);
  for (uint32_t i = 0; i < n; ++i) {
    mpx[i] = std::sin(0.01f * static_cast<float>(i));
    phase[i] = static_cast<float>(i) / n;
  }
  const auto copy = state.range(0) == 0 ? CopySlotsPerSample : MpxOutputBuffer::CopySlots;
  std::vector<MpxOutputBuffer::Slot> a(m), b(m);
  std::memset(a.data(), 0, m * sizeof(a[0]));
  std::memset(b.data(), 0, m * sizeof(b[0]));
  uint64_t ts = 0xFFFFFFFFull - 3 * n;  // and the stamps across their wrap
  for (uint32_t at = 0, k = 0; k < 2 * m / n; ++k, at = (at + n) % m, ts += n) {
    if (CopySlotsPerSample(a.data(), at, ts, mpx.data(), phase.data(), n, m) !=
        MpxOutputBuffer::CopySlots(b.data(), at, ts, mpx.data(), phase.data(), n, m)) {
      state.SkipWithError("the two ways differ in overrun");
    }
  }
  if (std::memcmp(a.data(), b.data(), m * sizeof(a[0])) != 0) state.SkipWithError("the two ways differ");
  uint32_t at = 0;
  bool overran = false;
  for (auto _ : state) {
    overran |= copy(a.data(), at, ts, mpx.data(), phase.data(), n, m);
    ts += n;
    at = (at + n) % m;
    benchmark::DoNotOptimize(overran);
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutputSlotCopy)
    ->ArgNames({"way", "ring"})
    ->ArgsProduct({{0, 1, 0, 1}, {2 * kRate, 4 * 2040}});

// A short block's composite and phases from the modulator's output rings
// into the output buffer, with the block's overlapped write and the card's
// read of the same 512 samples: copied out of the rings into the playout's
// blocks first (ReadOutput, way 0, the reference) or written from where
// they lie in the rings, released after the write (ViewOutput, 1).
void BM_CompositeDrain(benchmark::State& state) {
  auto config = Config();
  auto buffer = std::make_unique<MpxOutputBuffer>(config.get());
  buffer->monitorEnabled = false;
  auto m = MPXModulatorB::Create(config.get());
  m->TakeResetFlag();
  constexpr uint32_t n = 1024, hop = 512;
  std::vector<float> frame(n, 0.1f), phases(hop, 0.5f), mpx(8192), phase(8192), out(hop);
  const bool inPlace = state.range(0) == 1;
  uint64_t first = 0;
  for (auto _ : state) {
    m->mpxOutputBuffer.WriteOverlapped(frame.data(), n, hop);
    m->phaseOutputBuffer.Write(phases.data(), hop);
    if (inPlace) {
      const auto output = m->ViewOutput(mpx.data(), phase.data(), 8192);
      buffer->Write(output.timestamp, output.mpx, output.phase, output.count);
      m->ReleaseOutput(output);
    } else {
      uint64_t ts = 0;
      const uint32_t count = m->ReadOutput(mpx.data(), phase.data(), &ts, 8192);
      buffer->Write(ts, mpx.data(), phase.data(), count);
    }
    buffer->Read(out.data(), hop, &first);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rt"] = benchmark::Counter(static_cast<double>(state.iterations()) * hop / kRate,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompositeDrain)->ArgName("way")->Arg(0)->Arg(1);

// One control step and 4096 interpolated output samples per iteration.
void BM_AdaptiveResampler(benchmark::State& state) {
  auto config = Config();
  std::unique_ptr<SyncResampler> r(new SyncResampler(kRate, config.get()));
  AdaptiveResampler control(*r, config.get());
  std::vector<float> in(8192), out(4096);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.5 * std::sin(0.1 * static_cast<double>(i)));
  for (auto _ : state) {
    const uint32_t need = control.AdjustSpeed(kRate, 2 * kRate, 4096, 1.00003, 1.0, true);
    control.Append(in.data(), need, 1);
    control.Produce(out.data(), 4096, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 4096, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdaptiveResampler);

// One decoded block of 2040 samples through the player: stream speed,
// modulator (both of its intakes), the output step and the buffer write.
// real_time_share: the block's processing time over its 10.6 ms duration.
void BM_PlayerBlock(benchmark::State& state) {
  auto config = Config();
  config->streamCompact = state.range(0) != 0;
  auto player = TravoxPlayer::Create(config.get());
  player->SetLevelMonitor(false);
  const uint32_t n = 2040;
  std::vector<float> planes[5];
  const float* pointers[5];
  for (int c = 0; c < 5; ++c) {
    planes[c].assign(n, 0.0f);
    for (uint32_t i = 0; i < n; ++i) planes[c][i] = static_cast<float>(0.02 * std::sin(0.03 * (i + 7 * c)));
    pointers[c] = planes[c].data();
  }
  DecodedAudioMetadata record;
  record.sampleCount = n;
  record.headerBit1 = true;
  record.compact = state.range(0) != 0;
  reception::PlayoutBlock block{&record, pointers, n, 1.0f, false};
  std::vector<float> out(n);
  for (auto _ : state) {
    player->PlayBlock(block);
    // The card takes what the block brought, as it would in real time.
    player->FillOutput(out.data(), n);
    record.timestamp += n;
    record.endTimestamp = record.timestamp + n;
    record.arrivalTime += static_cast<uint64_t>(n * 1e9 / kRate);
  }
  state.counters["real_time_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayerBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A decoded block of 2040 samples (408 at the codec rate) taken from the
// decoded-sample store into the modulator's frame ring, with the block
// process's read of its three programme planes: copied out of the store
// into the playout's frame first (way 0, the reference), written from where
// it lies in the store (1), and so without its two tolerance planes, as for
// a stream that is not compact (2). The blocks go round the whole store, as
// the playout's do, so that they come from memory as cold as a Delay behind
// the decoder leaves them; one in 1412 lies across the rings' end.
void BM_StoreToFrameRing(benchmark::State& state) {
  auto config = Config();
  auto store = std::make_unique<reception::DecodedSampleStore>();
  auto ring = std::make_unique<PlanarSlidingBuffer>("bench", config.get());
  constexpr uint32_t n = 2040;
  constexpr int kPlanes = reception::DecodedSampleStore::kChannels;
  for (int c = 0; c < kPlanes; ++c) {
    for (uint32_t i = 0; i < reception::DecodedSampleStore::kCapacity; ++i)
      store->channels[c][i] = i % 5 == 0 ? static_cast<float>(0.02 * std::sin(0.01 * (i + 7 * c))) : 0.0f;
  }
  std::vector<float> frame(static_cast<size_t>(kPlanes) * 8192), copies(static_cast<size_t>(kPlanes) * n);
  float* framePlanes[kPlanes];
  float* copyPlanes[kPlanes];
  for (int c = 0; c < kPlanes; ++c) {
    framePlanes[c] = frame.data() + static_cast<size_t>(c) * 8192;
    copyPlanes[c] = copies.data() + static_cast<size_t>(c) * n;
  }
  const bool inPlace = state.range(0) != 0;
  const int written = state.range(0) == 2 ? 3 : kPlanes;
  uint64_t ts = 0;
  float sum = 0.0f;
  for (auto _ : state) {
    const float* planes[kPlanes];
    if (inPlace) {
      store->ViewSamples(ts, planes, framePlanes, n);
    } else {
      store->ReadSamples(ts, framePlanes, n);
      for (int c = 0; c < kPlanes; ++c) planes[c] = framePlanes[c];
    }
    ring->Write(planes, n, written);
    const float* window[kPlanes];
    const uint32_t released = ring->View(window, copyPlanes, n, n, 3);
    for (int c = 0; c < 3; ++c) sum += window[c][n - 4];
    ring->Release(released);
    ts += n;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["real_time_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreToFrameRing)->ArgName("way")->Arg(0)->Arg(1)->Arg(2);

// The stream-synchronised output's callback for 4096 frames, with the
// buffer kept fed (one block written per callback's worth): p50 and p99 of
// the callback time, and its mean share of the buffer's 21.3 ms.
// The stream-synchronised output on a scripted card of one channel, its
// player's buffer at a Delay of 0.1 s without the level monitor.
struct CardRig {
  std::unique_ptr<TravoxInstanceConfig> config = DelayedConfig();
  std::shared_ptr<TravoxPlayer> player = Player(config.get());
  testsupport::ScriptedSoundcard card{1, kRate};
  StreamSyncedSoundcardOutput output{&card, player, config.get()};

  static std::unique_ptr<TravoxInstanceConfig> DelayedConfig() {
    auto c = Config();
    c->settings.delay = 0.1f;
    return c;
  }
  static std::shared_ptr<TravoxPlayer> Player(TravoxInstanceConfig* c) {
    auto p = TravoxPlayer::Create(c);
    p->SetLevelMonitor(false);
    return p;
  }
};

void BM_StreamSyncedCallback(benchmark::State& state) {
  CardRig rig;
  auto& player = rig.player;
  auto& card = rig.card;
  std::vector<float> mpx(4096, 0.1f), phase(4096, 0.25f), out(4096);
  uint32_t ts = 0;
  for (int i = 0; i < 10; ++i) {
    player->WriteOutput(ts, mpx.data(), phase.data(), 4096);
    ts += 4096;
  }
  std::vector<double> times;
  times.reserve(1 << 20);
  for (auto _ : state) {
    player->WriteOutput(ts, mpx.data(), phase.data(), 4096);
    ts += 4096;
    const auto t0 = std::chrono::steady_clock::now();
    card.Pump(nullptr, out.data(), 4096);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(out.data());
  }
  std::sort(times.begin(), times.end());
  state.counters["p50_us"] = times[times.size() / 2];
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["real_time_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4096 / kRate,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamSyncedCallback)->Unit(benchmark::kMicrosecond);

// The same callback with no stream at all: the card plays the pilot alone
// (pilot 1: the level of a stream that went away) or the silence before the
// first stream (pilot 0), at a speed of exactly one. copy 0 runs the
// resampler's kernel over it (the reference: what the card did before it
// copied whole steps), 1 as the program runs; zeros 0 reads the pilot's
// table for the silence too (the reference), 1 writes its zeros.
void BM_CardWithoutStream(benchmark::State& state) {
  platform::DetectSystem();  // the kernel's eight lanes, as in the program
  CardRig rig;
  const_cast<SyncResampler&>(rig.output.Resampler()).resample.copyWholeSteps = state.range(1) != 0;
  const_cast<MpxOutputBuffer&>(rig.player->OutputBuffer()).silentPilotAsZeros = state.range(2) != 0;
  if (state.range(0) != 0) rig.player->SetOutputPilotAmplitude(0.09f);
  std::vector<float> out(4096);
  for (int i = 0; i < 10; ++i) rig.card.Pump(nullptr, out.data(), 4096);
  for (auto _ : state) {
    rig.card.Pump(nullptr, out.data(), 4096);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["real_time_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4096 / kRate,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CardWithoutStream)
    ->ArgNames({"pilot", "copy", "zeros"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMicrosecond);


// One card period without a stream the way the program plays it: a card of
// two channels whose callbacks come a period apart on the card's clock (a
// test clock moved on by a period each, so that the card's line is there
// after the first seconds, as on air), the displays' two sample hooks (the
// reader's and the output stage's, each into its history), a progress slot
// on the player as the receiver keeps one, and the card's host keeping its
// two ports apart as the JACK host does (the output writes them, or the
// host takes the interleaved block apart into them). cold 1 runs over 8 MB
// of other memory between the periods (not timed), as the machine's other
// work leaves the caches over a period of 21 ms; cold 2 over 64 MB, twice
// the shared cache and the address translations of 16,384 pages, as a
// loaded machine leaves nothing of the period before; cold 0 keeps them
// warm.
void BM_CardPeriodAlone(benchmark::State& state) {
  platform::DetectSystem();
  constexpr uint32_t kFrames = 4096;
  constexpr int kChannels = 2;
  auto config = CardRig::DelayedConfig();
  auto player = CardRig::Player(config.get());
  const auto reader = OldSamples::Create(kRate, true);
  const auto stage = OldSamples::Create(kRate, false);
  config->sampleHooks.Set(3, std::make_shared<InterfaceSampleHook>(reader));
  config->sampleHooks.Set(4, std::make_shared<InterfaceSampleHook>(stage));
  uint64_t progressed = 0;
  player->SetOutputProgressSlot([&](uint64_t timestamp, uint32_t count, bool) { progressed = timestamp + count; });
  platform::FakeClock cardClock;
  testsupport::ScriptedSoundcard card{kChannels, kRate, false, true, cardClock};
  StreamSyncedSoundcardOutput output{&card, player, config.get()};
  std::vector<float> block(kFrames * kChannels), ports[kChannels];
  for (auto& p : ports) p.assign(kFrames, 0.0f);
  const bool cold = state.range(0) != 0;
  std::vector<uint64_t> other(cold ? (state.range(0) == 2 ? 64u << 20 : 8u << 20) / sizeof(uint64_t) : 0, 1);
  int64_t periods = 0;
  const auto period = [&] {
    // The callback's time on the card's clock, to the nanosecond.
    const int64_t due = 1'000'000'000 + (++periods * kFrames * 1'000'000'000) / kRate;
    cardClock.AdvanceNs(due - cardClock.SteadyNs());
    card.PumpApart(block.data(), ports[0].data(), ports[1].data(), kFrames);
  };
  // Ten seconds of the card: its line is there.
  for (int i = 0; i < 470; ++i) period();
  uint64_t sum = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (auto& o : other) sum += o++;
      state.ResumeTiming();
    }
    period();
    benchmark::DoNotOptimize(ports[1].data());
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(progressed);
  state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CardPeriodAlone)->ArgName("cold")->Arg(0)->Unit(benchmark::kMicrosecond);
// A set count: the untimed run over the other memory takes a hundred times
// the period's own.
BENCHMARK(BM_CardPeriodAlone)->ArgName("cold")->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CardPeriodAlone)->ArgName("cold")->Arg(2)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The callback right after the card's sound server stood still for ten
// minutes and said so (the frames it went on without counted): the card's
// follower has the reader drop them, so that what follows plays when it
// would have. A card of two channels on a test clock, its line there after
// ten seconds of periods; stream 1 keeps the buffer fed a block a period
// (the reader first passes what lies ahead of it), 0 plays the pilot alone.
// Only the callback after each stall is timed; `reads` counts the buffer's
// reads in it.
void BM_CallbackAfterTenMinutesSkipped(benchmark::State& state) {
  platform::DetectSystem();
  constexpr uint32_t kFrames = 4096;
  constexpr uint32_t kSkipped = 600 * kRate;
  const bool stream = state.range(0) != 0;
  auto config = CardRig::DelayedConfig();
  config->settings.delay = static_cast<float>(state.range(1)) / 10.0f;
  auto player = CardRig::Player(config.get());
  player->SetOutputPilotAmplitude(0.09f);
  platform::FakeClock cardClock;
  testsupport::ScriptedSoundcard card{2, kRate, false, true, cardClock};
  StreamSyncedSoundcardOutput output{&card, player, config.get()};
  std::vector<float> block(kFrames * 2), ports[2], mpx(kFrames, 0.1f), phase(kFrames, 0.25f);
  for (auto& p : ports) p.assign(kFrames, 0.0f);
  int64_t frames = 0;
  uint32_t ts = 0;
  const auto period = [&](bool timed) {
    if (stream) {
      player->WriteOutput(ts, mpx.data(), phase.data(), kFrames);
      ts += kFrames;
    }
    frames += kFrames;
    const int64_t due = 1'000'000'000 + frames * 1'000'000'000 / kRate;
    cardClock.AdvanceNs(due - cardClock.SteadyNs());
    if (timed) state.ResumeTiming();
    card.PumpApart(block.data(), ports[0].data(), ports[1].data(), kFrames);
    if (timed) state.PauseTiming();
  };
  // Ten seconds of the card past the Delay: its line is there, and the
  // stream a Delay ahead of the reader.
  const int warm = static_cast<int>((config->settings.delay.load() + 10.0f) * kRate / kFrames);
  for (int i = 0; i < warm; ++i) period(false);
  const MpxOutputBuffer& buffer = player->OutputBuffer();
  uint64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frames += kSkipped;
    ts += kSkipped;
    card.MarkSkipped(kSkipped);
    const uint64_t before = buffer.ReadsMade();
    period(true);
    reads += buffer.ReadsMade() - before;
    // The card plays on until the next stall.
    for (int i = 0; i < 200; ++i) period(false);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(ports[1].data());
  state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CallbackAfterTenMinutesSkipped)
    ->ArgNames({"stream", "delay_ds"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 5})
    ->Args({1, 50})
    ->Args({1, 140})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
