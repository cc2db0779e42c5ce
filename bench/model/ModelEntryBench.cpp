// Cost of the model's two entry points on the program's whole tree, as every
// web request pays them: a client's status (redraw walk, status lines,
// display preparation, web walk) and an update after a change (update walk,
// copy, decoder apply, web walk). And the display feed's worst case while
// web workers prepare the displays and grow the history: the feed runs on
// the sound-card callback and must never wait for them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "model/DecoderParamTree.h"
#include "tests/model/FixtureTree.h"

namespace {

struct Program {
  Program() {
    auto c = std::make_unique<ModelCommon>(model, runner);
    auto d = std::make_unique<fixture::FakeDecoder>();
    decoder = d.get();
    for (auto& h : d->histories) h = OldSamples::Create(192000, true);
    c->decoder = std::move(d);
    c->config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
    common = c.get();
    auto t = std::make_unique<DecoderParamTree>(model, *c, std::vector<SoundDevice>{});
    tree = t.get();
    model.Start(std::move(c), std::move(t));
    model.changed.store(true);
    model.UpdateParSet();
  }
  ~Program() { model.Stop(); }

  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon* common = nullptr;
  DecoderParamTree* tree = nullptr;
  fixture::FakeDecoder* decoder = nullptr;
};

void BM_PrepareParSet(benchmark::State& state) {
  Program p;
  int32_t n = 0;
  for (auto _ : state) p.model.prepareParSet(3 + 2 * (n++ % 13));
  state.counters["nodes"] = static_cast<double>(p.tree->nodes().size());
}
BENCHMARK(BM_PrepareParSet)->Unit(benchmark::kMicrosecond);

void BM_UpdateParSet(benchmark::State& state) {
  Program p;
  auto& volume = dynamic_cast<PFloat&>(*p.tree->GetParam(153));
  int32_t n = 0;
  for (auto _ : state) {
    volume.SetValue(0.5f + 0.001f * static_cast<float>(n++ % 100));
    p.model.changed.store(true);
    p.model.UpdateParSet();
  }
  state.counters["applies"] = static_cast<double>(p.decoder->applies);
}
BENCHMARK(BM_UpdateParSet)->Unit(benchmark::kMicrosecond);

// One 2040-sample block into both display histories per iteration, while a
// web worker prepares a client's status in a loop and a display reader grows
// the first history now and then (the housekeeping releases the old ring);
// with `busy` 0 nobody else runs (the same feed on a quiet model).
void BM_DisplayHook(benchmark::State& state) {
  Program p;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int32_t n = 0; state.range(0) != 0 && !stop.load(); ++n) {
      p.model.prepareParSet(3 + 2 * (n % 13));
      if (n % 20 == 0) p.decoder->histories[0]->RequestLength(std::min(400000, 20000 * (1 + n / 20 % 20)));
    }
  });
  InterfaceSampleHook hooks[2] = {InterfaceSampleHook(p.decoder->histories[0]),
                                  InterfaceSampleHook(p.decoder->histories[1])};
  const std::vector<float> block(2040, 0.25f);
  std::vector<double> times;
  times.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& hook : hooks) hook.Process(block.data(), static_cast<uint32_t>(block.size()));
    const auto end = std::chrono::steady_clock::now();
    if (times.size() < times.capacity())
      times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  stop.store(true);
  worker.join();
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["max_us"] = times.back();
  }
}
BENCHMARK(BM_DisplayHook)->ArgName("busy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
