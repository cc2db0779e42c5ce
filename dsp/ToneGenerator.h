#pragma once
// Test-tone generator: hands out the test signal that replaces the composite
// at the sound-card output while the test tone is on.
//
// The signal is made in overlapping frames of N samples (hop N - 512), so
// that the optional pre-emphasis can be applied to each frame by FFT; the
// frames' ends are crossfaded with the window tables and overlap-added into a
// ring of N samples. Read hands out any number of samples and refills the ring
// whenever it runs dry; reader and writer are the same (sound-card) thread.
#include <cstdint>
#include <memory>

#include "dsp/Calibrate.h"
#include "dsp/Emphasis.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/WindowTable.h"

template <int N>
class ToneGenerator {
 public:
  static constexpr int kFrame = N;
  static constexpr int kOverlap = 512;
  static constexpr int kHop = N - kOverlap;
  static constexpr int kOrder = N == 1024 ? 10 : 13;

  explicit ToneGenerator(TravoxInstanceConfig* settings);
  ~ToneGenerator();
  ToneGenerator(const ToneGenerator&) = delete;
  ToneGenerator& operator=(const ToneGenerator&) = delete;

  // Always delivers exactly count samples.
  void Read(float* destination, uint32_t count);
  // Produces one frame and overlap-adds it into the ring (only on an empty ring).
  void Refill();

  TravoxInstanceConfig* owner;
  AttachRecord audioContext;
  std::unique_ptr<ToneParams> params;
  Calibrate* oscillator = nullptr;  // null when its allocation failed: the tone is silent
  SlidingSampleBuffer<N> buffer;
  WindowTable<N, kOverlap> windows;
  alignas(64) float frame[N + 32];
  EmphasisSettings emphasisSettings;
  Emphasis<1, 1> emphasis;
  void* emphasisWorkBuffer = nullptr;

  // Oscillator restarts already reported (a frequency that is not a number).
  uint32_t reportedRestarts = 0;
};

extern template class ToneGenerator<1024>;
extern template class ToneGenerator<8192>;
