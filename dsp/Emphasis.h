#pragma once
// Frequency-domain FM pre-emphasis.
//
// Owners cut their signal into frames of N samples, transform each frame,
// multiply bins 0 .. N/2 by the block's complex response and transform back
// (Apply does exactly that). UpdateResponse turns the time constant into that
// response: the spectrum of a band-limited impulse response of the first-order
// pre-emphasis filter, designed with the bilinear transform at eight times the
// sample rate, windowed, normalised to unit gain at 0 Hz and centred on sample
// 0. It follows 1 + j f/fc in magnitude and phase. A design is made only when
// the time constant, the sample rate or the frame size changes.
#include <cstdint>

#include "dsp/Audio.h"

// Settings record an emphasis block may follow instead of its own time
// constant: mode 0 = 50 us, 1 = 75 us, any other value = none.
struct EmphasisSettings {
  int32_t mode = 0;
  bool designResponse = false;
};

template <int Direction, int Variant>
class Emphasis : public Audio {
 public:
  static constexpr int kResponseFloats = 131072;

  // FFT order 11 (frame 2048), time constant 25 us, switches off.
  Emphasis();
  void Reset() override;

  // Brings the response up to date for the effective time constant, sample
  // rate and frame size; returns at once when none changed. A time constant
  // that is not a positive finite number, or a sample rate that is not,
  // gives a flat response (no emphasis) instead of numbers that are not finite.
  // The source pointer is accepted for callers that pass one and not used.
  void UpdateResponse(const float* source = nullptr);

  // Forward transform of the frame (N + 2 floats, 64-byte aligned) in place,
  // bins 0 .. N/2 multiplied by the response, inverse transform.
  void Apply(float* frame) const;

  // The time constant the response follows, in microseconds; 0 for none.
  float EffectiveTimeConstant() const;

  bool fixed75 = false;             // the 75 us curve whatever else is set
  bool useOwnTimeConstant = false;  // follow timeConstant, not settings->mode
  bool recursiveResponse = false;   // the designed response, not the closed-form magnitude
  float timeConstant = 25.0f;       // microseconds
  float lastTimeConstant = -1.0f;   // of the last design
  bool preEmphasis = true;
  EmphasisSettings* settings = nullptr;

  // Key of the last design; -1 forces the next update to design.
  float designK = -1.0f;
  float designRate = -1.0f;
  int32_t designFrame = -1;
  int32_t designKind = -1;

  // Bins 0 .. N/2 as (real, imaginary) pairs after an update; scratch of the
  // design while it runs.
  alignas(64) float response[kResponseFloats];

 private:
  void SetFlat();
  void SetClosedForm(float fc);
  bool Design(float fc);
};

extern template class Emphasis<1, 1>;
