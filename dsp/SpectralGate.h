#pragma once
// Per-bin spectral gate of the modulator's filter stages.
//
// Lowers the magnitude of every bin of a real-FFT spectrum (interleaved re, im
// from bin 0 to bin n/2) by `reduction`, never below a per-bin floor and never
// above the bin's own magnitude, and keeps the phase. Pass 0 forms the floors
// from the input spectrum in `floorBuffer`: min(m, floorScale * max(0, m -
// threshold)); later passes gate `spectrum` in place against them.
//
// Three implementations with one signature:
//  - GateAvx: 8 lanes per step (AVX2), approximate reciprocal square root and
//    reciprocal (about 12 bits, the precision the design accepts);
//  - GateSse: the same computation with 4 lanes; on one processor both give
//    bit-identical results;
//  - Gate: the plain routine with exact square root and division; it announces
//    itself once as the slow path. It keeps one float per bin in the floor
//    buffer and leaves bin 0 alone in later passes.
// The vector forms work in whole steps and touch floor(n/8) + 1 steps of 8
// floats (floor(n/4) + 1 of 4): both arrays need n + 8 floats, aligned to 32
// (16) bytes. A floor buffer is read only by the implementation that wrote it.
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

  uint32_t slowPathCalls = 0;  // pass-0 calls of the plain routine
};

// True when the processor can run GateAvx.
bool SpectralGateAvxAvailable();
