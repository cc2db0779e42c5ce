// Costs of the displays: the feed on the sound-card callback per output
// block (as a share of the block's duration), a waveform update of a
// 2048-column view at a 10 s span (scrolling after one block, and whole),
// and one spectrum update.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "params/PWave.h"
#include "params/WaveCanvas.h"
#include "platform/Fft.h"

namespace {

constexpr int32_t kRate = 192000;
constexpr int32_t kBlock = 2040;

struct NullOwner final : ParamOwner {
  bool IsRunning() const override { return true; }
  void MarkClientLayoutChanged(int32_t) override {}
  void NoteClientChange() override {}
};

// A composite-like signal: pilot, a stereo-difference tone, programme tones
// and noise, near full scale.
class Composite {
 public:
  void Next(float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i, ++n_) {
      const double t = static_cast<double>(n_) / kRate;
      const double pi2 = 2.0 * std::numbers::pi;
      out[i] = static_cast<float>(0.09 * std::sin(pi2 * 19000.0 * t) + 0.3 * std::sin(pi2 * 1000.0 * t) +
                                  0.2 * std::sin(pi2 * 38000.0 * t) * std::sin(pi2 * 700.0 * t) +
                                  0.05 * noise_(rng_));
    }
  }

 private:
  int64_t n_ = 0;
  std::mt19937 rng_{3};
  std::normal_distribution<double> noise_{0.0, 1.0};
};

void ShareOfRealTime(benchmark::State& state, double samplesPerIteration) {
  state.counters["share_of_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * samplesPerIteration / kRate,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DisplayFeedPerBlock(benchmark::State& state) {
  auto history = OldSamples::Create(kRate, true);
  std::shared_ptr<SampleHook> hook = std::make_shared<InterfaceSampleHook>(history);
  std::vector<float> block(kBlock);
  Composite signal;
  signal.Next(block.data(), kBlock);
  for (auto _ : state) {
    std::shared_ptr<SampleHook> call = hook;  // the caller's reference, as in the output code
    call->Process(block.data(), kBlock);
  }
  ShareOfRealTime(state, kBlock);
}
BENCHMARK(BM_DisplayFeedPerBlock);

struct WaveSetup {
  explicit WaveSetup(float span) {
    wave.SetValue(span);
    // The ring grows to the span first, so the whole window holds signal.
    wave.EnsureHistory(3, 0.0f, wave.GetWindowSamples());
    std::vector<float> block(kBlock);
    for (int32_t b = 0; b < 11 * kRate / kBlock; ++b) {
      signal.Next(block.data(), kBlock);
      history->Write(block.data(), kBlock);
    }
    history->PrepareRedraw(3);
    WidgetRequest r;
    r.client = 3;
    wave.HandleClientInput(ClientContext{}, std::vector<int32_t>{0, 2048, 400}, r);
    words.resize(10 + 2048 * 8);
  }
  void Update(bool fullRedraw) {
    WidgetRequest r;
    r.client = 3;
    r.fullRedraw = fullRedraw;
    ClientContext c;
    c.client = 3;
    c.canvas = &canvas;
    UpdateWords w(words.data(), words.size());
    wave.WriteClientUpdate(c, r, w);
  }
  // One new block of signal in the history, the view to be drawn again;
  // not timed.
  void AddBlock(benchmark::State& state) {
    state.PauseTiming();
    std::vector<float> block(kBlock);
    signal.Next(block.data(), kBlock);
    history->Write(block.data(), kBlock);
    history->PrepareRedraw(3);
    state.ResumeTiming();
  }
  NullOwner owner;
  ClientTextArea text;
  std::shared_ptr<OldSamples> history = OldSamples::Create(kRate, true);
  WaveCanvas canvas;
  PWave wave{&owner, text, 10252, kKindWave, history, nullptr, 0.025f, true, ParamKey("W"), ParamNames("D"),
             ParamNames(), ParamLabels("Output waveform|")};
  Composite signal;
  std::vector<uint16_t> words;
};

// The regular update of a scrolling 10 s view: one new block since the last.
void BM_WaveformUpdate10sScrolling(benchmark::State& state) {
  WaveSetup s(10.0f);
  s.Update(true);
  for (auto _ : state) {
    s.AddBlock(state);
    s.Update(false);
  }
  state.counters["columns_sent"] = 2048 - s.words[4];
}
BENCHMARK(BM_WaveformUpdate10sScrolling)->Unit(benchmark::kMicrosecond);

// A whole picture of the 10 s window (first view, span change, full redraw).
void BM_WaveformUpdate10sWhole(benchmark::State& state) {
  WaveSetup s(10.0f);
  for (auto _ : state) s.Update(true);
}
BENCHMARK(BM_WaveformUpdate10sWhole)->Unit(benchmark::kMillisecond);

// A triggered 25 ms view.
void BM_WaveformUpdateTriggered(benchmark::State& state) {
  WaveSetup s(0.025f);
  for (auto _ : state) {
    s.AddBlock(state);
    s.Update(false);
  }
}
BENCHMARK(BM_WaveformUpdateTriggered)->Unit(benchmark::kMicrosecond);

void BM_SpectrumUpdate(benchmark::State& state) {
  platform::InitFftTable();
  NullOwner owner;
  ClientTextArea text;
  auto history = OldSamples::Create(kRate, true);
  PMpx mpx(&owner, text, 10251, history, ParamKey("M"), ParamNames("D"), ParamNames(), ParamLabels("MPX|"));
  Composite signal;
  std::vector<float> block(kBlock);
  for (int32_t b = 0; b < 10; ++b) {
    signal.Next(block.data(), kBlock);
    history->Write(block.data(), kBlock);
  }
  history->PrepareRedraw(3);
  WaveCanvas canvas;
  WidgetRequest r;
  r.client = 3;
  ClientContext c;
  c.client = 3;
  c.canvas = &canvas;
  mpx.HandleClientInput(c, std::vector<int32_t>{0, 1024, 400}, r);
  std::vector<uint16_t> words(10 + 1024 * 6);
  for (auto _ : state) {
    UpdateWords w(words.data(), words.size());
    mpx.WriteClientUpdate(c, r, w);
    benchmark::DoNotOptimize(words.data());
  }
}
BENCHMARK(BM_SpectrumUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
