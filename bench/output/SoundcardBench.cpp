// What the sound-card layer itself costs per buffer: the library's callback
// entry, the stream's bookkeeping (callback time, flags, status bits) and the
// call of a sample function that does nothing, for one block of 4096 frames
// at 192 kHz. Reported as a share of the block's own duration (21.3 ms). The
// path runs on the audio library's thread and must not allocate: a counting
// operator new fails the benchmark if it does.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/AllocationCounter.h"
#include "core/TravoxInstanceConfig.h"
#include "output/JitterCorrectedSoundcardStream.h"
#include "output/PortAudioSoundcardStream.h"
#include "output/PortaudioWrapper.h"

namespace {

constexpr unsigned long kFrames = 4096;
constexpr double kRate = 192000.0;

void ShareOfBlock(benchmark::State& state) {
  state.counters["share_of_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Stream>
void RunCallbacks(benchmark::State& state, int channels, int direction) {
  TravoxInstanceConfig config(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  PortaudioWrapper wrapper(RealPortaudioBackend());  // never started: the callback path does not use it
  Stream stream(&config, 0, channels, 192000, direction, &wrapper);
  stream.SetCallback([](const float*, float* out, unsigned long) {
    benchmark::DoNotOptimize(out);
    return int64_t{0};
  });
  std::vector<float> in(kFrames * static_cast<size_t>(channels), 0.0f);
  std::vector<float> out(kFrames * static_cast<size_t>(channels), 0.0f);
  PaStreamCallbackTimeInfo time{};
  const long before = AllocationCount();
  for (auto _ : state) {
    time.outputBufferDacTime += kFrames / kRate;
    time.inputBufferAdcTime = time.outputBufferDacTime;
    const int r = PortAudioSoundcardStream::StreamCallback(in.data(), out.data(), kFrames, &time, 0,
                                                           stream.CallbackUserData());
    benchmark::DoNotOptimize(r);
  }
  if (AllocationCount() != before) state.SkipWithError("the callback path allocated");
  ShareOfBlock(state);
}

void BM_StreamCallback(benchmark::State& state) {
  RunCallbacks<PortAudioSoundcardStream>(state, 1, kDirectionOutput);
}
BENCHMARK(BM_StreamCallback);

void BM_JitterCorrectedCallback(benchmark::State& state) {
  RunCallbacks<JitterCorrectedSoundcardStream>(state, 2, kDirectionDuplex);
}
BENCHMARK(BM_JitterCorrectedCallback);

}  // namespace
