#pragma once
// The composite output that plays the MPX output buffer aligned to GPS time,
// so that decoders at several transmitter sites emit the same sample at the
// same instant: the sample that the encoder stamped with GPS second S leaves
// the sound card one Delay (plus the GPS precise delay) after the pulse that
// starts second S on the sound-card input, less the card's measured
// output-to-input delay.
//
// Time comes from three places: the NMEA reader names each UTC second
// (GpsNmeaTimeReader), the GPS receiver's one-pulse-per-second edge on input
// channel 0 marks the frame at which it begins (PulseEdgeDetector,
// PulseAlignment), and the stream's GPS stamps tie seconds to stream time
// stamps (reception::StreamGpsStampRing). In every callback the output finds
// the pulses, takes the oldest pending one, and renders the block through its
// own resampler at the speed that brings the stamped sample out on target
// (RenderAligned); while that cannot be done (no stamps, irregular pulses,
// pulses not confirmed by NMEA, no interval measured yet, or less than two
// seconds of usable stamps) it plays the buffer the stream-synchronised way
// (RenderFallback, the adaptive resampler). The composite goes to both output
// channels; while "Measure I/O reference delay" is on, channel 1 carries the
// reference signal whose return measures the loopback delay
// (LoopbackDelayMeter).
//
//     auto output = GpsSyncedOutputBuilder(player, &receiver.GpsStamps())(stream, config);  // stream stopped
//     stream->Start(); output->Start();
//
// The lock state and its six reasons go to the message list under key 10
// ("No GPS lock. NMEA: ..., pulses: ..., ..." when they change, "Acquired
// GPS lock" when lock comes back) and the status record (GpsSyncStatus) to
// the status object after every callback.
//
// The callback runs on the audio library's thread: no allocation, no lock.
// Start and Stop run on the controller's thread; Start only asks the callback
// to reset its synchronisation state (at its next call) and starts the NMEA
// reader's thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/SyncResampler.h"
#include "output/AdaptiveResampler.h"
#include "output/CardSpeedFollower.h"
#include "output/MPXSoundcardOutput.h"
#include "output/SoundcardOutputSelection.h"
#include "output/TravoxPlayer.h"
#include "output/gps/GpsSyncStatus.h"
#include "output/gps/LoopbackDelay.h"
#include "output/gps/NmeaTimeReader.h"
#include "output/gps/PulseAlignment.h"
#include "output/gps/PulseDetector.h"
#include "reception/StreamGpsStamps.h"

class GpsSyncedSoundcardOutput final : public MPXSoundcardOutput {
 public:
  static constexpr uint32_t kChunk = 4096;
  static constexpr uint32_t kScratch = 16384;
  static constexpr int kInputTapSlot = 5;
  static constexpr double kClockTolerance = 1.0 / 950.0;
  static constexpr double kFineWidth = 1.0 / 9500.0;
  static constexpr double kPlausibleLow = 1.0 / 1.01;
  static constexpr double kPlausibleHigh = 1.01;
  static constexpr double kSlewLow = 1.0 / 1.005;
  static constexpr double kSlewHigh = 1.005;

  // Throws std::bad_alloc when its members cannot be had. stamps may not be
  // null; the FFT table must be built.
  GpsSyncedSoundcardOutput(AudioCallbackProvider* stream, std::shared_ptr<TravoxPlayer> player,
                           reception::StreamGpsStampRing* stamps, TravoxInstanceConfig* config,
                           const platform::Clock& clock = platform::DefaultClock());
  ~GpsSyncedSoundcardOutput() override;

  void Start() override;
  void Stop() override;
  int64_t OnAudio(const float* input, float* output, unsigned long frames) override;

  // The callback's steps.
  void DetectPulse(const float* input, uint32_t frames);
  void AlignPulse(int64_t position, double fraction, bool madeUp) { pulses.AlignPulse(position, fraction, madeUp); }
  void Synchronize(float* output, uint32_t frames);
  // Renders frames mono samples at the start of output so that the stream
  // sample stamped with the second plays target frames after the block's
  // first frame; false (output untouched) when it cannot.
  bool RenderAligned(float* output, uint32_t frames, uint32_t second, double target);
  void RenderFallback(float* output, uint32_t frames);

  // Inspection (the callback's thread, or while no callback runs).
  const GpsSyncStatus& Status() const { return status; }
  GpsNmeaTimeReader& Reader() { return reader; }
  PulseAlignment& Pulses() { return pulses; }
  const LoopbackDelayMeter& Loopback() const { return *loopback; }
  uint64_t PlayedFrames() const { return playedFrames; }
  double AlignedSpeed() const { return speed; }
  int32_t HalfWidth() const { return halfWidth; }
  const std::shared_ptr<TravoxPlayer>& Player() const { return player; }

 private:
  void ResetSyncState();
  void ReportLock();
  static void TellStatus(TravoxInstanceConfig& config, const GpsSyncStatus& status, int64_t ticks);
  void DecideSpeed(const reception::StreamGpsStamp& stamp, uint64_t readStamp, double target, double r);

  std::shared_ptr<TravoxPlayer> player;
  reception::StreamGpsStampRing* const stamps;
  const uint32_t rate;
  GpsSyncStatus status;
  GpsNmeaTimeReader reader;
  PulseAlignment pulses;
  PulseEdgeDetector detector;
  std::unique_ptr<LoopbackDelayMeter> loopback;
  std::atomic<bool> resetRequested{false};

  // Fallback: the card's measured speed and the adaptive resampler.
  std::unique_ptr<SyncResampler> fallbackResampler;
  AdaptiveResampler speedControl;
  bool lastFillFromStream = false;
  CardSpeedFollower cardSpeed;

  // Aligned rendering.
  std::unique_ptr<ResampleKernel> alignedKernel;
  std::unique_ptr<Resample<2>> aligned;
  int32_t halfWidth = 6;
  double speed = 1.0;
  double narrowLow = 1.0 - kFineWidth;
  double narrowHigh = 1.0 + kFineWidth;
  double wideLow = 1.0;
  double wideHigh = 1.0;
  float appliedDelayOffset = 0.0f;
  uint32_t framesSinceStamp = 0;
  uint32_t usableStampFrames = 0;

  uint64_t playedFrames = 0;
  float carriedMarker = 0.0f;
  bool lockLost = false;
  int32_t postedFlags = -1;
  alignas(64) float scratch[kScratch] = {};
};

// The selection's builder of this output, for a player and the receiver's
// GPS-stamp ring; null (with a log line) when the output cannot be built.
CompositeOutputBuilder GpsSyncedOutputBuilder(std::shared_ptr<TravoxPlayer> player,
                                              reception::StreamGpsStampRing* stamps,
                                              const platform::Clock& clock = platform::DefaultClock());
