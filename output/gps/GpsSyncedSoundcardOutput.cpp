/*
 * Plays the stream's composite so that the sample stamped with a GPS second leaves the card at the
 * configured delay after the pulse of that second. In a callback the input is first searched for
 * pulses and for the loopback marker; the current pulse then becomes a target frame, and the
 * stream stamp for its second sets the resampling speed that brings the stamped sample there. When
 * pulses or stamps are not usable, a second resampler, steered by the measured card speed, renders
 * the block instead. Pulse positions and targets are counted in playedFrames, so the two must be
 * reset together. Start only raises a flag, and the callback does the reset itself.
 */
#include "output/gps/GpsSyncedSoundcardOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/CardEvents.h"
#include "core/SampleHook.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "output/OutputStage.h"
#include "output/RingPositions.h"

namespace {

// Whether second a comes after second b on the 86,400-second day (the
// nearer way round, so that 0 follows 86,399).
bool SecondAfter(uint32_t a, uint32_t b) {
  // Going from b = 86,399 to a = 0 gives ahead = 1, so true; the reverse gives 86,399, beyond half
  // a day, so false. Equal seconds count as not after, which ends the stamp loop in RenderAligned.
  // Reducing b first keeps the unsigned subtraction from wrapping.
  constexpr uint32_t day = GpsNmeaTimeReader::kSecondsPerDay;
  const uint32_t ahead = (a + day - b % day) % day;
  return ahead != 0 && ahead < day / 2;
}

// Turns a null from new into the exception that std::make_unique would throw, so that the builder
// at the end handles both kinds of allocation failure in its one catch.
template <typename T>
std::unique_ptr<T> MakeOrThrow(T* p) {
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T>(p);
}

}  // namespace

// Several members are built from others: pulses takes reader and status, speedControl takes the
// fallback resampler, and cardSpeed takes speedControl. Members are constructed in the order of
// their declaration in the class, not of this list, so the declarations have to keep that order.
GpsSyncedSoundcardOutput::GpsSyncedSoundcardOutput(AudioCallbackProvider* stream, std::shared_ptr<TravoxPlayer> player_,
                                                   reception::StreamGpsStampRing* stamps_, TravoxInstanceConfig* config_,
                                                   const platform::Clock& clock_)
    : MPXSoundcardOutput(stream, config_),
      player(std::move(player_)),
      stamps(stamps_),
      rate(stream->sampleRate()),
      reader(config_, clock_),
      pulses(stream->sampleRate(), reader, status, config_, clock_),
      detector(stream->sampleRate(), config_),
      loopback(std::make_unique<LoopbackDelayMeter>(stream->sampleRate())),
      fallbackResampler(MakeOrThrow(new SyncResampler(stream->sampleRate(), config_))),
      speedControl(*fallbackResampler, config_, clock_),
      cardSpeed(config_, speedControl, clock_),
      alignedKernel(std::make_unique<ResampleKernel>()),
      aligned(MakeOrThrow(new Resample<2>())) {
  // The locked path's kernel: the configured half-width (at most 511 taps
  // either side), a Hann taper and the sinc table.
  halfWidth = std::clamp(static_cast<int32_t>(std::trunc(static_cast<float>(config->signal.resamplerHalfWidth) + 0.5f)),
                         0, 511);
  std::fill(std::begin(alignedKernel->window), std::end(alignedKernel->window), 0.0f);
  alignedKernel->BuildSincTable();
  alignedKernel->BuildWindow(halfWidth);
  aligned->kernel = alignedKernel->window;
  aligned->halfWidth = halfWidth;
  // Unity speed, one input sample for one output frame, until RenderAligned sets both from the
  // decided speed.
  aligned->tapStep = 1.0f;
  aligned->advance = 1.0f;
  aligned->writePosition = 0;
  aligned->readPosition = 0.0;
  // The buffer's level supervision belongs to the stream-synchronised output.
  player->SetLevelMonitor(false);
}

// Stops the reader and the stream while the members still exist; by the time the base destructor
// runs they are already gone.
GpsSyncedSoundcardOutput::~GpsSyncedSoundcardOutput() { GpsSyncedSoundcardOutput::Stop(); }

void GpsSyncedSoundcardOutput::Start() {
  // Raised before the stream starts, so that its first callback clears the old state before using
  // it. The release pairs with the acquire in OnAudio.
  resetRequested.store(true, std::memory_order_release);
  reader.Start();
  MPXSoundcardOutput::Start();
}

void GpsSyncedSoundcardOutput::Stop() {
  reader.Stop();
  MPXSoundcardOutput::Stop();
}

void GpsSyncedSoundcardOutput::ResetSyncState() {
  // Runs inside the callback, so these plain fields need no lock. Pulse positions refer to
  // playedFrames; a pulse kept across its return to zero would point to a wrong frame.
  pulses.Reset();
  detector.Reset();
  loopback->Reset();
  playedFrames = 0;
  carriedMarker = 0.0f;
  lockLost = false;
  // ReportLock builds flags between 0 and 63, so -1 matches none of them and forces the next
  // message out.
  postedFlags = -1;
  speed = 1.0;
  wideLow = 1.0;
  wideHigh = 1.0;
  framesSinceStamp = 0;
  usableStampFrames = 0;
  // Replacing the whole record would clear the input level as well, so its last value is carried
  // over.
  const bool level = status.pulseLevel;
  status = GpsSyncStatus{};
  status.pulseLevel = level;
}

// ------------------------------------------------------------------ callback

int64_t GpsSyncedSoundcardOutput::OnAudio(const float* input, float* output, unsigned long frameCount) {
  // The input is handled before the output, so a pulse found in this block can already steer what
  // is rendered for it. Without an output buffer the input is still examined and the frames still
  // counted.
  AudioCallbackProvider& stream = *soundcard;
  if (resetRequested.exchange(false, std::memory_order_acquire)) ResetSyncState();
  const uint32_t frames = static_cast<uint32_t>(frameCount);
  const int32_t channels = std::max(1, stream.channelCount());

  cardSpeed.OnCallback(stream, frames);  // the card's real speed, for the fallback
  NoteCardStart();

  DetectPulse(input, frames);
  if (output != nullptr) {
    std::memset(output, 0, sizeof(float) * static_cast<size_t>(frames) * channels);
    Synchronize(output, frames);
    FadeIn(output, frames, channels);
    output::ProcessOutputStage(config, channels, tilt, hookBuffer, output, frames);
  }
  ReportLock();

  status.latestNmeaSecond = reader.LatestSecond();
  // To the status by the card's events.
  CardEvents::Post<&TellStatus>(config, status);
  // Advanced last: until here playedFrames is the number of this block's first frame, which
  // DetectPulse and Synchronize rely on.
  playedFrames += frames;
  return -1;
}

void GpsSyncedSoundcardOutput::TellStatus(TravoxInstanceConfig& config, const GpsSyncStatus& status, int64_t) {
  // The shared pointer keeps the status object alive during the call; with no status object the
  // record is dropped.
  if (std::shared_ptr<TravoxStatus> s = config.GetStatus()) s->SetStreamInfo(&status);
}

// Reports changes, not states. The log gets one line when the lock is lost and one when it
// returns, while the message entry also follows changing reasons in between. A lock that was there
// from the start is not announced, as lockLost is still false.
void GpsSyncedSoundcardOutput::ReportLock() {
  if (status.lockState == kGpsLocked) {
    if (lockLost) {
      CardEvents::MessageReplace(config->messages, kKeyGpsLock, kMessageInfo, kKeyGpsLock, "Acquired GPS lock");
      CardEvents::Log(config->logger, Penwick::kLogInfo, "Acquired GPS lock");
      lockLost = false;
      postedFlags = -1;
    }
    return;
  }
  // Regular intervals alone describe past pulses; they count as reliable only while the last pulse
  // was found too.
  const bool reliable = status.pulseLock && status.pulsesRegular;
  // One bit per reason lets a single comparison notice any change: NMEA lock and pulse level alone
  // give 1 + 16 = 17.
  const int32_t flags = (status.nmeaLock ? 1 : 0) | (status.pulseLock ? 2 : 0) | (reliable ? 4 : 0) |
                        (status.pulsesMatchNmea ? 8 : 0) | (status.pulseLevel ? 16 : 0) |
                        (status.streamHasGps ? 32 : 0);
  // The message list shows the current reasons: the entry is replaced when
  // they change, not formatted anew in every callback.
  if (flags != postedFlags) {
    CardEvents::MessageReplace(config->messages, kKeyGpsLock, kMessageWarning, kKeyGpsLock,
                               "No GPS lock. NMEA: {}, pulses: {}, pulses are reliable: {}, pulses match nmea data: "
                               "{}, pulse level: {}, stream has gps: {}",
                               status.nmeaLock, status.pulseLock, reliable, status.pulsesMatchNmea, status.pulseLevel,
                               status.streamHasGps);
    postedFlags = flags;
  }
  if (!lockLost) {
    CardEvents::Log(config->logger, Penwick::kLogWarning,
                    "No GPS lock. NMEA: {}, pulses: {}, pulses are reliable: {}, pulses match nmea data: {}, pulse "
                    "level: {}, stream has gps: {}",
                    status.nmeaLock, status.pulseLock, reliable, status.pulsesMatchNmea, status.pulseLevel,
                    status.streamHasGps);
    lockLost = true;
  }
}

void GpsSyncedSoundcardOutput::DetectPulse(const float* input, uint32_t frames) {
  const int32_t channels = std::max(1, soundcard->channelCount());
  config->sampleHooks.Process(kInputTapSlot, input, frames * static_cast<uint32_t>(channels));
  if (input == nullptr) {
    // No input block: no pulse signal, no loopback.
    status.pulseLevel = false;
    pulses.ClearPulseState(true);
    return;
  }
  const InstanceSettings& settings = config->settings;
  loopback->Measure(input, frames, channels, settings.loopbackInputChannel.load(std::memory_order_relaxed), status);
  // Limits the setting to the channels the card has: 5 on a stereo card becomes 1, and a negative
  // value 0.
  const int32_t pulseChannel = std::clamp(settings.pulseChannel.load(std::memory_order_relaxed), 0, channels - 1);
  detector.Scan(input, frames, channels, pulseChannel, static_cast<int64_t>(playedFrames), pulses, status);
}

// ------------------------------------------------------------------ sync step

void GpsSyncedSoundcardOutput::Synchronize(float* output, uint32_t frames) {
  // Works on mono samples packed at the front of the interleaved buffer: a render path fills the
  // first `frames` floats, and the layout step below then spreads them over the channels.
  const InstanceSettings& settings = config->settings;
  const int32_t channels = std::max(1, soundcard->channelCount());
  PulseRecord current = pulses.Current();
  double r = pulses.FramesPerSecond();

  // No pulse pending: make one up one measured second after the last played.
  if (!current.valid) {
    status.pulseLock = false;
    status.pulsesMatchNmea = false;
    status.lockState = kGpsNoLock;
    const PulseRecord& last = pulses.LastPulse();
    // Needs a measured second and a pulse that was really reached. With the last pulse at 1000 +
    // 0.75 and 48,000.5 frames per second, s is 48,001.25, so the new pulse lies at 49,001 + 0.25.
    if (!pulses.AnyPending() && r > 0.0 && last.valid) {
      const double s = last.fraction + r;
      int64_t position = last.position;
      double fraction = s;
      if (s >= 1.0) {
        const double whole = std::trunc(s);
        position += static_cast<int64_t>(whole);
        fraction = s - whole;
      }
      AlignPulse(position, fraction, true);
      current = pulses.Current();
      CardEvents::Log(config->logger, Penwick::kLogDebug, "Made up a pulse");
    }
  }

  // Where the sample stamped with the pulse's second has to be played.
  r = pulses.FramesPerSecond();
  // In frames, with the loopback delay taken off. It uses the applied offset rather than the
  // setting, so a changed setting moves the target only after DecideSpeed has taken it up.
  const double d = (static_cast<double>(settings.delay.load(std::memory_order_relaxed)) +
                    static_cast<double>(appliedDelayOffset)) *
                       r -
                   loopback->Delay();
  double whole = 0.0;
  // The whole and fractional parts travel separately. A pulse at 1000.5 and d = 479,804.75 give
  // target 480,804; with 480,000 frames played, offset is 0.5 + 0.75 + 804 = 805.25.
  const double f = std::modf(d, &whole);
  const int64_t target = current.position + static_cast<int64_t>(whole);
  const double offset = ((current.fraction + f) + static_cast<double>(target)) - static_cast<double>(playedFrames);

  // RenderAligned returns false before writing any output, so the fallback can fill the block from
  // its start.
  if (!RenderAligned(output, frames, current.second, offset)) RenderFallback(output, frames);

  // The composite on both channels, laid out from the last frame back.
  const bool marker = settings.switches[kSwitchPulseMarker].load(std::memory_order_relaxed) != 0;
  if (channels >= 2) {
    // Backwards, because source and destination share the buffer: going forwards, frame 1 of a
    // stereo block would overwrite mono samples 2 and 3 before they were read.
    for (uint32_t k = frames; k-- > 0;) {
      const float v = output[k];
      float* frame = output + static_cast<size_t>(k) * channels;
      for (int32_t c = 2; c < channels; ++c) frame[c] = 0.0f;
      frame[1] = v;
      frame[0] = marker ? 0.0f : v;
    }
  } else if (marker) {
    std::fill(output, output + frames, 0.0f);
  }
  if (marker) {
    if (frames > 0) {
      // The part of a marker that fell beyond the end of the previous block.
      output[0] = carriedMarker;
      carriedMarker = 0.0f;
    }
  } else if (settings.loopbackOutputChannel.load(std::memory_order_relaxed) >= 0 && channels >= 2) {
    loopback->WriteReference(output, frames, channels);
  }

  // Retire the pulse once its target is reached (or passed unplayed).
  const int64_t played = static_cast<int64_t>(playedFrames);
  if (!current.valid || target < played) {
    pulses.Retire();
  } else if (static_cast<double>(frames) > static_cast<double>(target - played) + current.fraction) {
    if (marker) {
      const int64_t j = target - played;  // 0 <= j < frames here
      // The marker is split over two frames in proportion to the fraction. With 256 frames, j =
      // 255 and fraction 0.75, frame 255 gets 0.25 and the remaining 0.75 opens the next block.
      output[static_cast<size_t>(j) * channels] = static_cast<float>(1.0 - current.fraction);
      if (j + 1 < static_cast<int64_t>(frames)) {
        output[static_cast<size_t>(j + 1) * channels] = static_cast<float>(current.fraction);
      } else {
        carriedMarker = static_cast<float>(current.fraction);
      }
    }
    // Only a pulse whose target was reached becomes the last pulse, from which a missing one is
    // extrapolated; one that was passed is just retired. A target beyond this block leaves the
    // pulse pending.
    pulses.SetLastPulse(current);
    pulses.Retire();
  }
}

// Chooses the speed as output frames per input sample, so a value above 1 stretches the stream:
// 96,000 samples before the stamp and a target 96,096 frames away need 1.001. The result is
// bounded, so a large error is worked off over several stamps.
void GpsSyncedSoundcardOutput::DecideSpeed(const reception::StreamGpsStamp& stamp, uint64_t readStamp, double target,
                                           double r) {
  status.streamSecondMatched = stamp.second;
  // Input samples until the stamped one: those in the resampler's ring beyond
  // the kernel's reach, then those in the buffer up to the stamp. Leaving the
  // kernel's half-width out plays every stamped sample that many samples
  // after its target; every site of a single-frequency network does the same,
  // so the sites stay aligned with each other, and a decoder counting
  // differently would be off from its neighbours by those samples.
  const double ahead = std::fmod(static_cast<double>(aligned->writePosition) + 32768.0 - aligned->readPosition, 32768.0);
  const double beyondReach = std::max(ahead - static_cast<double>(halfWidth), 0.0);
  // Subtracting the low 32 bits unsigned and reading the result as signed survives a wrap of those
  // bits, and gives a negative count when the stamp is already behind the reader.
  const int32_t inBuffer = static_cast<int32_t>(static_cast<uint32_t>(stamp.timestamp) - static_cast<uint32_t>(readStamp));
  const double x = static_cast<double>(inBuffer) + stamp.fraction + beyondReach;
  const double needed = target / x;

  // The card's measured frames per pulse second against its nominal rate, for example 48,002 /
  // 48,000. The fine bounds lie around this ratio, not around 1, so a card with a slightly wrong
  // clock can still lock.
  const double clockRatio = std::clamp(r / static_cast<double>(rate), 1.0 - kClockTolerance, 1.0 + kClockTolerance);
  const double low = std::max(0.5 * narrowLow, clockRatio - kFineWidth);
  const double high = std::max(0.5 * narrowHigh, clockRatio + kFineWidth);
  double chosen;
  if (std::isfinite(needed) && needed > kPlausibleLow && needed < kPlausibleHigh) {
    narrowLow = low;
    narrowHigh = high;
    // The wide bounds move halfway back to 1 with each plausible stamp, for example 1.04, 1.02,
    // 1.01, so a coarse correction tapers off.
    wideLow = (wideLow + 1.0) / 2.0;
    wideHigh = (wideHigh + 1.0) / 2.0;
    const double narrow = std::max(std::min(needed, high), low);
    const double wide = std::max(std::min(needed, std::max(wideHigh, high)), std::min(wideLow, low));
    // The comparison is strict: a speed cut off at the edge of the fine band does not count as
    // locked. If the wide bounds would allow no more than the narrow ones, the state is fine,
    // otherwise coarse.
    if (clockRatio - kFineWidth < narrow && narrow < clockRatio + kFineWidth) {
      status.lockState = kGpsLocked;
      chosen = narrow;
      status.secondsRemaining = 0;
    } else if (narrow == wide) {
      status.lockState = kGpsFineNearly;
      chosen = narrow;
    } else {
      status.lockState = kGpsCoarseNearly;
      chosen = wide;
    }
  } else {
    // A NaN fails both comparisons and leaves the wide bounds alone. Any result that is not
    // finite, such as from x = 0, plays at speed 1.
    if (needed < kPlausibleLow) wideLow = kSlewLow;
    if (needed > kPlausibleHigh) wideHigh = kSlewHigh;
    narrowLow = kSlewLow;
    narrowHigh = kSlewHigh;
    chosen = std::isfinite(needed) ? std::clamp(needed, kSlewLow, kSlewHigh) : 1.0;
    status.lockState = kGpsCoarse;
  }
  if (status.lockState != kGpsLocked) {
    // The error shrinks by |1 - chosen| frames per frame played: 4,800 frames at speed 1.01 and
    // 48,000 frames per second take 10 seconds. A chosen speed of exactly 1 divides by zero, which
    // the test below turns into 0.
    const double seconds = std::fabs(target - x) / (r * std::fabs(1.0 - chosen));
    status.secondsRemaining =
        std::isfinite(seconds) ? static_cast<int32_t>(std::lround(std::min(seconds, 2147483647.0))) : 0;
  }

  // A changed GPS precise delay moves the output once, over the samples up
  // to the stamp.
  const float setting = config->settings.gpsDelayOffset.load(std::memory_order_relaxed);
  if (!(appliedDelayOffset == setting) && std::isfinite(setting)) {
    // Added after the bounds and the lock state, so it affects neither. One millisecond more at
    // 48,000 Hz is 48 frames; spread over x = 48,000 samples it adds 0.001 to the speed. Later
    // targets contain the new offset, so it is not added twice.
    const double shift = static_cast<double>(static_cast<float>(rate) * (setting - appliedDelayOffset)) / x;
    if (std::isfinite(shift)) chosen += shift;
    appliedDelayOffset = setting;
  }
  speed = chosen;
  status.resampleFactor = static_cast<float>(speed);
  status.bufferFilling = static_cast<float>(player->GetBufferFill()) / static_cast<float>(config->sampleRate);
}

// Renders the block at the speed that brings the stamped sample to `target`, counted in frames
// from the start of this block. False means nothing was written and the caller must render.
bool GpsSyncedSoundcardOutput::RenderAligned(float* output, uint32_t frames, uint32_t second, double target) {
  const uint32_t twoSeconds = 2 * rate;
  status.streamSecond = stamps->LatestSecond();
  framesSinceStamp += frames;
  usableStampFrames += frames;

  // Move on to the pulse's stamp.
  int32_t i = stamps->CurrentIndex();
  reception::StreamGpsStamp current;
  if (!stamps->Read(i, current)) current.valid = false;
  bool advanced = false;
  // Steps forward while the stamp is older than the pulse's second, clearing the stamps it leaves.
  // If the next one has not arrived, the current stamp stays and framesSinceStamp keeps growing.
  while (SecondAfter(second, current.second)) {
    reception::StreamGpsStamp next;
    if (!stamps->Read(i + 1, next) || !next.valid) break;
    stamps->Clear(i);
    i = reception::StreamGpsStampRing::Wrap(i + 1);
    stamps->SetCurrentIndex(i);
    current = next;
    framesSinceStamp = 0;
    status.streamHasGps = true;
    advanced = true;
  }

  // Two seconds without a new stamp count as a loss and also restart the two-second wait below.
  // Unreliable pulses, tested next, leave that wait untouched, so aligned rendering can resume as
  // soon as they recover.
  if (!current.valid || framesSinceStamp >= twoSeconds) {
    status.streamHasGps = false;
    usableStampFrames = 0;
    status.lockState = kGpsNoLock;
    return false;
  }
  const double r = pulses.FramesPerSecond();
  if (r == 0.0 || !status.pulsesRegular || !status.pulsesMatchNmea) {
    status.lockState = kGpsNoLock;
    return false;
  }

  // The speed is decided once per stamp and held until the next one, not recomputed in every
  // callback.
  if (advanced) {
    const uint64_t readStamp = player->TimestampAtReader();
    if (readStamp == ::output::kNoStamp) {
      speed = 1.0;
    } else {
      DecideSpeed(current, readStamp, target, r);
    }
  }

  // The output takes over once stamps have been usable for two seconds.
  if (usableStampFrames < twoSeconds) {
    // Overrides whatever state DecideSpeed has just set, since the fallback is what plays during
    // the wait.
    status.lockState = kGpsNoLock;
    return false;
  }

  const float ratio = static_cast<float>(static_cast<double>(rate) * speed) / static_cast<float>(rate);
  if (ratio > 0.0f && std::isfinite(ratio)) {
    aligned->tapStep = std::min(1.0f, ratio);
    aligned->advance = std::max(0.001f, 1.0f / ratio);
  } else {
    aligned->tapStep = 1.0f;
    aligned->advance = 1.0f;
  }
  const double step = static_cast<double>(aligned->advance);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t chunk = std::min(frames - done, kChunk);
    // Input ready beyond the kernel's reach, corrected for the ring's wrap: write 20, read 32,750
    // and half-width 32 give -32,762, which becomes 6.
    double buffered = static_cast<double>(aligned->writePosition) - aligned->readPosition - halfWidth;
    if (buffered < -16384.0) buffered += 32768.0;
    if (buffered > 16384.0) buffered -= 32768.0;
    // Input this chunk uses, less what is ready, plus a margin with rounding. For 256 frames, step
    // 1.001 and 6 samples ready, 251.756 truncates to 251. A negative result means the ring
    // already holds enough, and nothing is fetched.
    const double want = std::trunc((static_cast<double>(chunk) - buffered / step) * step + 1.5);
    const uint32_t n = static_cast<uint32_t>(std::clamp(want, 0.0, static_cast<double>(kScratch)));
    player->FillOutput(scratch, n);
    aligned->WriteFrames(scratch, static_cast<int32_t>(n), 1);
    aligned->Interpolate(output + done, static_cast<int32_t>(chunk), 1, false);
    done += chunk;
  }
  return true;
}

void GpsSyncedSoundcardOutput::RenderFallback(float* output, uint32_t frames) {
  for (uint32_t done = 0; done < frames;) {
    const uint32_t chunk = std::min(frames - done, kChunk);
    // The fetch size depends on whether the previous fill was pure stream programme, so the flag
    // is updated only after it has been used, and is kept across callbacks.
    const uint32_t n = cardSpeed.FetchCount(*player, chunk, lastFillFromStream);
    lastFillFromStream = player->FillOutput(scratch, n) != TravoxPlayer::kNoTimestamp;
    speedControl.Append(scratch, n, 1);
    speedControl.Produce(output + done, chunk, 1);
    done += chunk;
  }
}

CompositeOutputBuilder GpsSyncedOutputBuilder(std::shared_ptr<TravoxPlayer> player,
                                              reception::StreamGpsStampRing* stamps, const platform::Clock& clock) {
  // The builder shares ownership of the player but only borrows the stamp ring and the clock,
  // which must outlive it and the outputs it makes. The player is copied into each output, so the
  // builder can be called again.
  return [player = std::move(player), stamps, &clock](AudioCallbackProvider* stream,
                                                       TravoxInstanceConfig* config) -> std::unique_ptr<MPXSoundcardOutput> {
    try {
      return std::unique_ptr<MPXSoundcardOutput>(new GpsSyncedSoundcardOutput(stream, player, stamps, config, clock));
    } catch (const std::bad_alloc&) {
      config->logger.Log(Penwick::kLogCritical, "Not enough memory for the GPS-synchronised output");
      // Callers have to expect null here; exceptions other than std::bad_alloc pass through.
      return nullptr;
    }
  };
}
