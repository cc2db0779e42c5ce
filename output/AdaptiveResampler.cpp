#include "output/AdaptiveResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"

namespace {

constexpr int kHistory = 1024;
constexpr float kPilotHz = 19000.0f;

// Frames the history could not serve become 0; the frames it served.
uint32_t ZeroUnmade(float* out, int32_t made, uint32_t count, int32_t channels) {
  const uint32_t served = static_cast<uint32_t>(std::max(0, made));
  if (served < count) {
    std::memset(out + static_cast<size_t>(served) * channels, 0,
                sizeof(float) * static_cast<size_t>(count - served) * channels);
  }
  return served;
}

}  // namespace

AdaptiveResampler::AdaptiveResampler(SyncResampler& r, TravoxInstanceConfig* config_, const platform::Clock& clock_)
    : resampler(r),
      config(config_),
      clock(clock_) {}

bool AdaptiveResampler::StartTimeJumpBoost() {
  // (The pilot-bound law's measure sees a jump by itself.)
  if (!resampler.fastGain) return false;
  resampler.catchUpBoost = 1.0f;
  resampler.catchUpCountdown = kBoostHoldSeconds;
  return true;
}

void AdaptiveResampler::DecayBoost(float seconds, float closeness) {
  SyncResampler& r = resampler;
  if (r.catchUpCountdown > 0.0f) {
    r.catchUpCountdown -= seconds;
  } else if (r.catchUpBoost > 0.0f) {
    const float c2 = closeness * closeness;
    r.catchUpBoost = std::max(0.0f, r.catchUpBoost - seconds / 3600.0f - 0.125f * seconds * c2 * c2);
    if (r.catchUpBoost == 0.0f) {
      CardEvents::Log(config->logger, Penwick::kLogInfo, "Ended speeding up of synchronization after time jump");
    }
  }
}

void AdaptiveResampler::CheckSpeeds(double packetSpeed, double cardSpeed) {
  SyncResampler& r = resampler;
  const float p = static_cast<float>(packetSpeed);
  const float low = 1.0f - kTolerance;
  const float high = 1.0f + kTolerance;
  if (p >= 0.0f && (p < low || p > high)) {
    if (!r.streamSpeedWarning || (p < 1.0f && p < r.lastStreamSpeed - 1.0f / kPilotHz) ||
        (p > 1.0f && p > r.lastStreamSpeed + 1.0f / kPilotHz)) {
      r.streamSpeedWarning = true;
      r.lastStreamSpeed = p;
      CardEvents::MessageReplace(config->messages, kKeyStreamTooFast, kMessageWarning, kKeyStreamTooFast,
                                 "Incoming stream is too fast or too slow: {}x. This may affect stereo/RDS reception.",
                                 packetSpeed);
      CardEvents::Log(config->logger, Penwick::kLogWarning,
                      "Incoming stream is too fast or too slow: {}x. This may affect stereo/RDS reception.",
                      packetSpeed);
    }
  } else if (r.streamSpeedWarning) {
    r.streamSpeedWarning = false;
    CardEvents::MessageReplace(config->messages, kKeyStreamSpeedOk, kMessageInfo, kKeyStreamSpeedOk,
                               "Incoming stream speed is now OK: {}x", packetSpeed);
    CardEvents::Log(config->logger, Penwick::kLogInfo, "Incoming stream speed is now OK: {}x", packetSpeed);
  }

  const float s = static_cast<float>(cardSpeed);
  if (s >= 0.0f && (s < low || s > high)) {
    if (!r.cardSpeedWarning) {
      r.cardSpeedWarning = true;
      CardEvents::Message(config->messages, kMessageWarning,
                          "Soundcard playback rate is too fast or too slow: {}x the requested speed. This may affect "
                          "stereo/RDS reception.",
                          cardSpeed);
      CardEvents::Log(config->logger, Penwick::kLogWarning,
                      "Soundcard playback rate is too fast or too slow: {}x the requested speed. This may affect "
                      "stereo/RDS reception.",
                      cardSpeed);
    }
  } else if (r.cardSpeedWarning) {
    r.cardSpeedWarning = false;
    CardEvents::Message(config->messages, kMessageWarning, "Soundcard playback rate is now OK: {}x the requested speed",
                        cardSpeed);
    CardEvents::Log(config->logger, Penwick::kLogWarning, "Soundcard playback rate is now OK: {}x the requested speed",
                    cardSpeed);
  }
}

uint32_t AdaptiveResampler::AdjustSpeed(uint32_t fill, uint32_t target, uint32_t count, double packetSpeed,
                                        double cardSpeed, bool hasData) {
  SyncResampler& r = resampler;
  const float delay = config->settings.delay.load(std::memory_order_relaxed);
  r.gain1 = 2.0f * delay * 0.0005f;
  r.gain2 = r.fastGain ? 10.0f * r.gain1 : r.gain1;

  CheckSpeeds(packetSpeed, cardSpeed);
  const double v = (packetSpeed > 0.0 && cardSpeed > 0.0) ? packetSpeed / cardSpeed : 1.0;
  r.logCounter = (r.logCounter + 1) % 8192;
  if (r.logCounter == 0) {
    CardEvents::Log(config->logger, Penwick::kLogDebug, "Packet speed: {:.14f}, Sound card speed: {:.14f}", packetSpeed,
                    cardSpeed);
  }

  float f;
  if (r.fastGain) {
    levelBand = LevelBand(delay);
    const float fillRatio = (hasData || fill != 0)
                                ? static_cast<float>(fill) / static_cast<float>(std::max<uint32_t>(target, 1))
                                : 0.5f;
    const float s = UpdateRatio(fillRatio, static_cast<float>(v));

    // The time-jump boost: held, then decaying faster the closer the speed
    // comes to 1.
    const float seconds = static_cast<float>(count) / static_cast<float>(r.outputRate);
    DecayBoost(seconds, std::max(0.0f, 1.0f - std::fabs(s - 1.0f) / 1e-5f));
    const float boosted = 1.0f + (s - 1.0f) * (1.0f + 10.0f * r.catchUpBoost);
    if (s > 1.0f) {
      f = std::max(s, std::min(boosted, 1.0f + r.speedLimit));
    } else {
      f = std::min(s, std::max(boosted, 1.0f - r.speedLimit));
    }
  } else {
    if (r.KernelNeedsBuild()) r.BuildKernel();
    f = static_cast<float>(BoundedSpeed(count));
  }

  float y = std::isnan(f) ? 1.0f : std::clamp(f, 0.5f, 2.0f);
  r.resample.tapStep = std::min(1.0f, 1.0f / y);
  r.resample.advance = std::max(0.001f, y);
  config->playbackSpeed.store(f, std::memory_order_relaxed);

  double lead = static_cast<double>(r.resample.writePosition) - r.resample.readPosition -
                static_cast<double>(r.resample.halfWidth);
  if (lead < -16384.0) lead += 32768.0;
  if (lead > 16384.0) lead -= 32768.0;
  const double need = std::trunc(static_cast<double>(count) * static_cast<double>(r.resample.advance) - lead + 1.5);
  const uint32_t fetch = static_cast<uint32_t>(std::clamp(need, 0.0, static_cast<double>(kMaxFetch)));
  return fetch;
}

void AdaptiveResampler::SetStreamLine(bool valid, double ratio, double uncertainty, double level, bool readerMoved,
                                      bool levelShifted, double measureMoved) {
  // A measure that is no number is none: taken in, it would leave the speed
  // and the level held no number for good (the last ratio holds instead).
  if (!std::isfinite(ratio) || !std::isfinite(uncertainty) || !std::isfinite(level) || !std::isfinite(measureMoved)) {
    valid = false;
    measureMoved = 0.0;
  }
  line = {valid,
          ratio,
          uncertainty,
          level,
          readerMoved || line.readerMoved,
          levelShifted || line.levelShifted,
          line.measureMoved + measureMoved};
}

double AdaptiveResampler::BoundedSpeed(uint32_t count) {
  BoundedState& b = bounded;
  const double rate = static_cast<double>(std::max<uint32_t>(resampler.outputRate, 1));
  double offset = 0.0;
  double walkBack = 0.0;  // samples the level is to gain in this step
  if (line.valid) {
    // The level the law holds is the one it found when it first saw the
    // line, or after the reader moved (a new stream, a jump).
    if (!b.haveTarget || line.readerMoved) {
      b.target = b.home = line.level;
      b.haveTarget = true;
    } else {
      // A new way of reading the level is no move of the buffer: corrected
      // through the pilot, it would take the latency away from where it
      // was (a line of the rate surer than the one before, read a moment
      // later, moved it by milliseconds).
      b.target += line.measureMoved;
      b.home += line.measureMoved;
      if (line.levelShifted) b.target = line.level;
    }
    // Walked back by the speed itself, so that the level follows the
    // target as it goes (within the band the level's correction would
    // leave it alone, and a skip every minute or two would keep it there).
    const double walk = kWalkBack * static_cast<double>(count);
    walkBack = std::clamp(b.home - b.target, -walk, walk);
    b.target += walkBack;
    const double off = (line.level - b.target) / rate;
    offset = off > kLevelBand ? off - kLevelBand : (off < -kLevelBand ? off + kLevelBand : 0.0);
    const double seconds = static_cast<double>(count) / rate;
    double ratio = std::clamp(line.ratio, 1.0 - kPilotBound, 1.0 + kPilotBound);
    // A slope that lies only a few times its uncertainty from 1 may be a
    // stream in step read a little off: taken nearer 1, the more so the
    // less sure it is (a stream far off is followed all but fully).
    const double apart = ratio - 1.0;
    const double doubt = kShrink * line.uncertainty;
    if (std::fabs(apart) <= doubt) {
      ratio = 1.0;
    } else if (doubt > 0.0) {
      ratio = 1.0 + apart * (1.0 - (doubt / apart) * (doubt / apart));
    }
    if (std::fabs(ratio - 1.0) < kRatioBand) ratio = 1.0;
    // The line's slope moves a little whenever its hull gains or loses a
    // corner: followed over kRatioSeconds, its steps do not reach the pilot.
    b.ratio += (ratio - b.ratio) * std::min(1.0, seconds / kRatioSeconds);
  } else if (line.readerMoved) {
    // Moved while there is no line (a new stream, whose lines start
    // afresh): the level held was the old stream's, read on its line. Kept,
    // it was steered to on the new stream's line once that was there, the
    // pilot sent to its bound; the new line's first level is held instead.
    b.haveTarget = false;
  }
  line.readerMoved = false;
  line.levelShifted = false;
  line.measureMoved = 0.0;
  // The stream's clock against the card's, corrected for the level, moved
  // to by at most 0.2 Hz of the pilot a second; without a line the last
  // ratio holds.
  const double ratio = std::fabs(b.ratio - 1.0) < kRatioBand ? 1.0 : b.ratio;
  const double steps = static_cast<double>(std::max<uint32_t>(count, 1));
  const double wanted =
      std::clamp(ratio * (1.0 + kLevelGain * offset) - walkBack / steps, 1.0 - kPilotBound, 1.0 + kPilotBound);
  const double most = kSlewPerSecond * static_cast<double>(count) / rate;
  b.speed = std::clamp(b.speed + std::clamp(wanted - b.speed, -most, most), 1.0 - kPilotBound, 1.0 + kPilotBound);
  return b.speed;
}

float AdaptiveResampler::UpdateRatio(float fillRatio, float speedRatio) {
  SyncResampler& r = resampler;
  const float v = (speedRatio >= 0.5f && speedRatio <= 2.0f) ? speedRatio : 1.0f;
  // The first update after construction always starts the histories afresh.
  const bool first = r.kernelRebuild;
  if (r.KernelNeedsBuild()) r.BuildKernel();

  const int64_t now = clock.SystemTicks() / platform::kTicksPerSecond;
  const int64_t moved = now - r.lastControlTime;
  r.lastControlTime = now;
  if (first || moved > 10 || moved < -1) {
    std::fill(r.ratioHistory1, r.ratioHistory1 + kHistory, 1.0f);
    std::fill(r.resultHistory, r.resultHistory + kHistory, 1.0f);
    std::fill(r.fillHistory, r.fillHistory + kHistory, 0.5f);
    r.historyWrapped = false;
    r.historyFilling = true;
  }

  const int32_t i = r.historyIndex;
  float delta = fillRatio - r.fillHistory[i];
  r.fillHistory[i] = fillRatio;
  float b = fillRatio;
  if (r.historyWrapped) {
    if (r.historyFilling) {
      delta *= static_cast<float>(i) * (1.0f / 1024.0f);
      if (i == kHistory - 1) r.historyFilling = false;
    }
    const float old = r.resultHistory[i] - 1.0f;
    if (std::fabs(old) > 1e-6f) {
      const float previous = r.resultHistory[(i + kHistory - 1) % kHistory] - 1.0f;
      delta *= std::clamp(previous / old, 0.0f, 1.0f);
    }
    b = fillRatio + 0.5f * delta;
  }
  const float e = std::clamp(2.0f * b, 0.0f, 2.0f);
  r.ratioHistory1[i] = e;
  r.historyIndex = (i + 1) % kHistory;
  if (r.historyIndex == 0) r.historyWrapped = true;

  float sum = 0.0f;
  for (int k = 0; k < kHistory; ++k) sum += r.ratioHistory1[k];
  const float mean = sum / static_cast<float>(kHistory);

  const float offset = mean - 1.0f;
  const float d = offset > levelBand ? offset - levelBand : (offset < -levelBand ? offset + levelBand : 0.0f);
  float correction;
  if ((e < 1.0f && mean > 1.0f) || (e > 1.0f && mean < 1.0f)) {
    correction = 1.0f + d * r.gain1;
  } else {
    correction = 1.0f + d * std::max(r.gain1, std::min(1.0f, 2.0f * std::fabs(d)) * r.gain2);
  }
  correction = std::clamp(correction, 1.0f / (1.0f + kTolerance), 1.0f + kTolerance);
  r.resultHistory[i] = correction;

  const float outer = 1.0f + kTolerance + r.speedMargin;
  r.outputRatio = std::clamp(v * correction, 1.0f / outer, outer);
  return r.outputRatio;
}

float AdaptiveResampler::LevelBand(float delaySeconds) {
  if (!(delaySeconds > 0.0f)) return kMaxLevelBand;  // also NaN
  return std::min(kMaxLevelBand, kLevelBandSeconds / delaySeconds);
}

void AdaptiveResampler::Append(const float* frames, uint32_t count, int32_t channels) {
  resampler.WriteFrames(frames, static_cast<int32_t>(count), channels);
}

uint32_t AdaptiveResampler::Pass(float* samples, uint32_t frames, uint32_t count, int32_t channels) {
  return ZeroUnmade(samples,
                    resampler.Pass(samples, static_cast<int32_t>(frames), static_cast<int32_t>(count), channels),
                    count, channels);
}

uint32_t AdaptiveResampler::Produce(float* out, uint32_t count, int32_t channels) {
  return ZeroUnmade(out, resampler.Interpolate(out, static_cast<int32_t>(count), channels), count, channels);
}
