#pragma once
// Test-tone oscillator: sines, Bessel-null tones, band-limited squares,
// sawtooth shapes with a pause and logarithmic sweeps, one sample at a time
// on the 16-bit scale (full scale 32767).
#include <cstdint>

#include "dsp/Audio.h"

// Tone parameters of a tone generator; the oscillator reads them.
struct ToneParams {
  int32_t signalType = 0;
  bool enabled = false;
  float frequency = 30.0f;  // Hz, for the types without a frequency of their own
  float phases[19] = {};
  float volumes[19] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// Signal types, as the test-tone setting stores them.
enum ToneType : int32_t {
  kToneSine = 0,
  kToneSquare = 1,
  kToneHardSquare = 2,
  kTone400Hz = 3,
  kToneBessel5023 = 4,
  kToneBessel6360 = 5,
  kToneBessel8665 = 6,
  kToneBessel13587 = 7,
  kToneBessel31189 = 8,
  kToneSawtoothPause = 9,
  kToneSawtoothFlat = 10,
  kToneSweep30To60k = 11,
  kToneSweep10To80k = 12,
};

class Calibrate : public Audio {
 public:
  // Order 13 geometry, not attached, phase 0, peaks 1.0, sweep at 400 Hz.
  explicit Calibrate(const ToneParams* toneParams);
  // Puts the sweep back to 400 Hz and factor 1.0; the phase stays.
  void Reset() override;

  // Advances by one sample at sample rate fs and returns it (-32768 .. 32767).
  float NextSample(float fs);

  // How often a phase or sweep state that was no longer a finite number had
  // to be restarted (a frequency setting that is not a number puts it there).
  uint32_t nonFiniteRestarts = 0;

  float phase = 0.0f;  // cycles
  float positivePeak = 1.0f;
  float negativePeak = 1.0f;
  float level = 1.0f;
  int32_t spareValue = 0;
  double spareDouble = 0.0;
  float sweepFrequency = 400.0f;  // Hz
  float sweepFactor = 1.0f;
  const ToneParams* params;

 private:
  float Square(int32_t type, float p, float increment, float frequency, float fs) const;
  float Sawtooth(int32_t type, float p) const;
};
