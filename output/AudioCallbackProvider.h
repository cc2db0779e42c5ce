#pragma once
// The device-independent side of a sound-card stream: the bound sample
// callback, the channel count and sample rate, the time of the latest
// callback, and two flags that tell the sample function what happened to the
// stream.
//
//     stream.SetCallback([this](const float* in, float* out, unsigned long frames) {
//       return OnAudio(in, out, frames);        // bound while the stream is stopped
//     });
//     stream.Start();
//
// Inside the sample function, stream.FirstCallback() is true for the first
// buffer after the device was (re)opened and stream.HadHiccup() for the buffer
// after an under- or overflow; each flag reaches exactly one callback.
// stream.SkippedFrames() is, for the buffer right after a gap, the frames the
// card's own count went on by beyond those it asked for, where its host
// counts them (0 elsewhere): it tells a card that went on without periods
// from a callback that came late, which the flags cannot.
// Samples are interleaved 32-bit floats of the channel count; the input is
// null for a stream without input, the output null without output.
//
// Kinds of stream: PortAudioSoundcardStream (a real card), its
// JitterCorrectedSoundcardStream, FakeSoundcardStream (paced by the clock, no
// card), and in tests a scripted provider (tests/support/ScriptedSoundcard.h).
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Clock.h"

// The sample callback: (input, output, frames) -> a value the stream ignores.
using SampleCallback = std::function<int64_t(const float*, float*, unsigned long)>;

class AudioCallbackProvider {
 public:
  AudioCallbackProvider(int32_t channelCount, uint32_t sampleRate,
                        const platform::Clock& clock = platform::DefaultClock());
  virtual ~AudioCallbackProvider() = default;
  AudioCallbackProvider(const AudioCallbackProvider&) = delete;
  AudioCallbackProvider& operator=(const AudioCallbackProvider&) = delete;

  virtual void Start() { running_.store(true); }
  virtual void Stop() { running_.store(false); }

  // Replaces the sample callback (the old one is released). Only while the
  // stream is stopped: the audio thread reads it without a lock.
  void SetCallback(const SampleCallback& callback) { callback_ = callback; }
  bool HasCallback() const { return static_cast<bool>(callback_); }

  // One buffer: stamps the callback time, calls the sample callback (when one
  // is bound), then clears the hiccup and first-callback flags. Never locks
  // or allocates.
  void Invoke(const float* input, float* output, unsigned long frames) {
    lastCallbackTime_.store(clock_.SteadyNs(), std::memory_order_relaxed);
    if (callback_) callback_(input, output, frames);
    hadHiccup_.store(false, std::memory_order_relaxed);
    firstCallback_.store(false, std::memory_order_relaxed);
    skippedFrames_.store(0, std::memory_order_relaxed);
  }

  int32_t channelCount() const { return channelCount_; }
  uint32_t sampleRate() const { return sampleRate_; }
  bool IsRunning() const { return running_.load(); }
  bool FirstCallback() const { return firstCallback_.load(std::memory_order_relaxed); }
  bool HadHiccup() const { return hadHiccup_.load(std::memory_order_relaxed); }
  uint32_t SkippedFrames() const { return skippedFrames_.load(std::memory_order_relaxed); }
  int64_t LastCallbackTime() const { return lastCallbackTime_.load(std::memory_order_relaxed); }
  // The card's first cycles after it came back on a new sound server: what
  // they miss is counted into one line, not said each.
  virtual bool Settling() const { return false; }
  // Inside the sample function, where the card's host keeps the channels of
  // two apart (the JACK host's ports): the card's own buffer of each for
  // the buffer being played, else null. An output that writes its samples
  // there itself says so with ChannelsFilled, and the host then does not
  // take its interleaved output apart: each sample is written once, where
  // the card reads it, instead of into the interleaved block first.
  virtual float* const* ChannelBuffers() const { return nullptr; }
  virtual void ChannelsFilled() {}
  const platform::Clock& clock() const { return clock_; }

 protected:
  void MarkFirstCallback() { firstCallback_.store(true, std::memory_order_relaxed); }
  void MarkHiccup() { hadHiccup_.store(true, std::memory_order_relaxed); }
  void MarkSkipped(uint32_t frames) { skippedFrames_.store(frames, std::memory_order_relaxed); }
  void SetRunning(bool running) { running_.store(running); }

 private:
  const platform::Clock& clock_;
  std::atomic<int64_t> lastCallbackTime_;
  std::atomic<bool> firstCallback_{false};
  std::atomic<bool> hadHiccup_{false};
  std::atomic<uint32_t> skippedFrames_{0};
  std::atomic<bool> running_{false};
  const int32_t channelCount_;
  const uint32_t sampleRate_;
  SampleCallback callback_;
};
