/*
 * Synthesises the test signal in overlapping frames. Read drains the ring and calls Refill
 * whenever it finds it empty; Refill generates a frame, optionally pre-emphasises it, applies the
 * crossfade windows and overlap-adds it. Settings are read afresh per frame, and the oscillator
 * state carries over between frames, rewound by the overlap.
 */
#include "dsp/ToneGenerator.h"

#include <algorithm>
#include <iterator>

#include "core/Logger.h"
#include "platform/Fft.h"

template <int N>
ToneGenerator<N>::ToneGenerator(TravoxInstanceConfig* settings)
    : owner(settings),
      params(std::make_unique<ToneParams>()),
      oscillator(new Calibrate(params.get())),
      buffer("GeneratedToneBuffer", settings) {
  windows.Init();
  std::fill(std::begin(frame), std::end(frame), 0.0f);
  emphasisSettings.mode = 0;
  emphasisSettings.designResponse = false;
  emphasis.settings = &emphasisSettings;
  emphasisWorkBuffer = platform::AlignedAlloc(platform::FftWorkBufferSize());
  emphasis.SetFftOrder(kOrder);
  emphasis.blockLength = emphasis.halfFrame >> emphasis.mode;
  emphasis.useOwnTimeConstant = true;
  emphasis.recursiveResponse = true;
  emphasis.sampleRate = static_cast<float>(ReadToneSettings(owner).sampleRate);
}

template <int N>
ToneGenerator<N>::~ToneGenerator() {
  platform::AlignedFree(emphasisWorkBuffer);
  // params is destroyed after this body, so the oscillator never outlives the parameters it was
  // built on.
  delete oscillator;
}

template <int N>
void ToneGenerator<N>::Read(float* destination, uint32_t count) {
  uint32_t done = 0;
  do {
    const uint64_t w = buffer.writeCount.load();
    const uint64_t r = buffer.readCount.load();
    const uint32_t available = static_cast<uint32_t>(w - std::min(r, w));
    const uint32_t take = std::min(available, count - done);
    done += buffer.Read(destination + done, take, take);
    const uint64_t w2 = buffer.writeCount.load();
    const uint64_t r2 = buffer.readCount.load();
    // On an empty ring take is 0 and the pass only refills. Testing after the copy also refills a
    // ring this call has just drained, so the next call finds samples ready.
    if (r2 >= w2) Refill();
  } while (done < count);
}

template <int N>
void ToneGenerator<N>::Refill() {
  // With the tone off this silent frame still goes into the ring; without it Read would never
  // reach count.
  std::fill(std::begin(frame), std::end(frame), 0.0f);
  const ToneSettings settings = ReadToneSettings(owner);

  if (settings.toneOn && oscillator != nullptr) {
    params->signalType = settings.toneType;
    params->frequency = settings.toneFrequency;
    params->enabled = true;
    const float fs = static_cast<float>(settings.sampleRate);
    float savedPhase = 0.0f;
    float savedSweep = 0.0f;
    float savedFactor = 0.0f;
    for (int i = 0; i < N; ++i) {
      frame[i] = oscillator->NextSample(fs);
      if (i == kHop - 1) {
        // The next frame starts here: it regenerates this frame's last 512
        // samples as its first, for the crossfade.
        savedPhase = oscillator->phase;
        savedSweep = oscillator->sweepFrequency;
        savedFactor = oscillator->sweepFactor;
      }
    }
    oscillator->phase = savedPhase;
    oscillator->sweepFrequency = savedSweep;
    oscillator->sweepFactor = savedFactor;
    // The factor is 1/32768: an oscillator value of 16384 becomes 0.5.
    for (int i = 0; i < N; ++i) frame[i] *= 3.0517578e-05f;

    if (oscillator->nonFiniteRestarts != reportedRestarts) {
      // Only the first restart is logged; later ones just update the count, so a lasting bad
      // frequency does not flood the log.
      if (reportedRestarts == 0) {
        if (Penwick::Logger* log = InstanceLogger(owner)) {
          log->Log(Penwick::kLogError, "Test tone: frequency {} is not usable, tone restarted",
                   settings.toneFrequency);
        }
      }
      reportedRestarts = oscillator->nonFiniteRestarts;
    }
  }

  if (settings.emphasisOn && settings.emphasisTimeConstant > 0.0f) {
    emphasis.timeConstant = settings.emphasisTimeConstant;
    if (emphasis.fftWorkBuffer == nullptr) emphasis.fftWorkBuffer = emphasisWorkBuffer;
    emphasis.UpdateResponse();
    emphasis.Apply(frame);
  }

  // Between the two edges both tables hold 1, so the middle is skipped: 7168 samples for N = 8192,
  // none for N = 1024.
  for (int i = 0; i < kOverlap; ++i) {
    frame[i] *= windows.analysis[i];
    frame[i] *= windows.synthesis[i];
  }
  for (int i = N - kOverlap; i < N; ++i) {
    frame[i] *= windows.analysis[i];
    frame[i] *= windows.synthesis[i];
  }
  buffer.WriteOverlapped(frame, N, kHop);
}

template class ToneGenerator<1024>;
template class ToneGenerator<8192>;
