#pragma once
// Per-bin spectral gate of the modulator's filter stages.
//
// Lowers the magnitude of every bin of a real-FFT spectrum (interleaved re, im
// from bin 0 to bin n/2) by `reduction`, never below a per-bin floor and never
// above the bin's own magnitude, and keeps the phase. Pass 0 forms the floors
// from the input spectrum in `floorBuffer`: min(m, floorScale * max(0, m -
// threshold)); later passes gate `spectrum` in place against them.
//
// The magnitude is sqrt(max(re^2 + im^2, 1e-10)); every bin, DC included, is
// gated in every pass, and the floor of a bin is kept in both of its floats.
// Three implementations of that one computation, all with exact square roots
// and divisions, so that they give identical bits:
//  - GateAvx: 8 lanes per step (AVX2);
//  - GateSse: 4 lanes per step;
//  - Gate: the plain per-bin routine, for processors with neither. Its first
//    pass-0 call in the process announces once, to the instance's message
//    ring and log, that the slow path is in use.
// The vector forms work in whole steps and touch floor(n/8) + 1 steps of 8
// floats (floor(n/4) + 1 of 4): both arrays need n + 8 floats, aligned to 32
// (16) bytes.
#include <atomic>
#include <cstdint>

class TravoxInstanceConfig;

class morebits1ch_filter {
 public:
  static void GateAvx(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize,
                      int32_t pass, float* floorBuffer, TravoxInstanceConfig* instance);
  static void GateSse(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize,
                      int32_t pass, float* floorBuffer, TravoxInstanceConfig* instance);
  void Gate(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize, int32_t pass,
            float* floorBuffer, TravoxInstanceConfig* instance);

  // Chooses by the processor flags set at start-up: AVX2, else SSE2, else the
  // plain routine.
  void Run(float reduction, float threshold, float floorScale, float* spectrum, int32_t fftSize, int32_t pass,
           float* floorBuffer, TravoxInstanceConfig* instance);

  // Pass-0 calls of the plain routine in this process; the notice belongs to
  // the first.
  static std::atomic<uint32_t> slowPathCalls;
};

// True when the processor can run GateAvx.
bool SpectralGateAvxAvailable();
