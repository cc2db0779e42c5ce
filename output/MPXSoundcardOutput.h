#pragma once
// The base of the composite (MPX) sound-card outputs: the stream-synchronised
// output (which also plays free-running, deciding per callback whether to
// correct its speed) and the GPS-synchronised output.
//
// The constructor records the stream and the instance configuration, prepares
// the tilt-correction block from the "Tilt correction - RC" value and the
// stream's sample rate, and binds the output as the stream's sample callback:
// every buffer the card asks for ends in the derived class's OnAudio. Build an
// output only on a stopped stream, start the stream before the output, and
// stop and destroy the stream before the output (the stream refers to the
// output without owning it).
//
// Outputs live on 64-byte boundaries: `new` a derived output (it yields null,
// after "Memory allocation of size %d failed.\n", when no memory is left) and
// hold it in a std::unique_ptr<MPXSoundcardOutput>.
#include <atomic>
#include <cstdint>

#include "dsp/AlignedNew.h"
#include "dsp/Audio.h"
#include "output/AudioCallbackProvider.h"

class TravoxInstanceConfig;

class MPXSoundcardOutput : public AlignedNew<MPXSoundcardOutput> {
 public:
  static constexpr int kHookBufferSize = 2048;

  virtual ~MPXSoundcardOutput();
  MPXSoundcardOutput(const MPXSoundcardOutput&) = delete;
  MPXSoundcardOutput& operator=(const MPXSoundcardOutput&) = delete;

  virtual void Start();
  // Does nothing when the output is not running.
  virtual void Stop();
  // The playback-speed ratio; -1 for an output without a speed estimate.
  virtual double GetSpeed(int32_t count);
  // The sound-card callback: interleaved samples of the stream's channel
  // count; the result is not used by the stream.
  virtual int64_t OnAudio(const float* input, float* output, unsigned long frames) = 0;

  bool IsRunning() const { return running.load(); }
  AudioCallbackProvider* Soundcard() const { return soundcard; }
  const Tilt& TiltBlock() const { return tilt; }
  const float* HookBuffer() const { return hookBuffer; }

 protected:
  // Neither pointer may be null; the stream must be stopped.
  MPXSoundcardOutput(AudioCallbackProvider* soundcard, TravoxInstanceConfig* config);

  // A card that starts (opened, or opened afresh after its sound server
  // stood still or went away) comes out of silence, and so does one whose
  // callback comes a quarter of a second or more after the last (its
  // server or the machine stood still, and the card ran dry meanwhile):
  // the first samples the output hands it fade in over about 5 ms (a raised
  // cosine), or the programme and the pilot came in at full level in one
  // sample, a click on air. At the start of each callback; then FadeIn on
  // what the output hands the card, in order (interleaved frames of
  // `channels`).
  void NoteCardStart() {
    const int64_t now = soundcard->LastCallbackTime();  // this callback's
    if (soundcard->FirstCallback() || (lastCallbackNs != 0 && now - lastCallbackNs >= kRanDryNs)) startFaded = 0;
    lastCallbackNs = now;
  }
  void FadeIn(float* samples, uint32_t frames, int32_t channels);
  static constexpr int64_t kRanDryNs = 250'000'000;
  const uint32_t startFade;
  uint32_t startFaded;
  int64_t lastCallbackNs = 0;

  AudioCallbackProvider* const soundcard;
  TravoxInstanceConfig* const config;
  std::atomic<bool> running{false};
  // Tilt correction applied by the common output stage.
  alignas(64) Tilt tilt;
  // The first channel of each output chunk, for the display hook.
  alignas(64) float hookBuffer[kHookBufferSize];
};
