#include "output/AdaptiveResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"

namespace {

constexpr int kHistory = 1024;
constexpr float kPilotHz = 19000.0f;

}  // namespace

AdaptiveResampler::AdaptiveResampler(SyncResampler& r, TravoxInstanceConfig* config_, const platform::Clock& clock_)
    : resampler(r),
      config(config_),
      clock(clock_),
      clockRatio(static_cast<double>(std::max<uint32_t>(r.outputRate, 1))) {}

bool AdaptiveResampler::StartTimeJumpBoost() {
  // The level before the jump says nothing about the level after it, nor
  // does the line the clock's fit follows.
  bounded.haveTrough = false;
  bounded.haveLevelAfter = false;
  clockRatio.Pause();
  if (!resampler.fastGain) return false;
  resampler.catchUpBoost = 1.0f;
  resampler.catchUpCountdown = kBoostHoldSeconds;
  return true;
}

void AdaptiveResampler::CardSkipped() { clockRatio.Pause(); }

void AdaptiveResampler::DecayBoost(float seconds, float closeness) {
  SyncResampler& r = resampler;
  if (r.catchUpCountdown > 0.0f) {
    r.catchUpCountdown -= seconds;
  } else if (r.catchUpBoost > 0.0f) {
    const float c2 = closeness * closeness;
    r.catchUpBoost = std::max(0.0f, r.catchUpBoost - seconds / 3600.0f - 0.125f * seconds * c2 * c2);
    if (r.catchUpBoost == 0.0f) {
      config->logger.Log(Penwick::kLogInfo, "Ended speeding up of synchronization after time jump");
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
      config->messages.LogReplace(kKeyStreamTooFast, kMessageWarning, kKeyStreamTooFast,
                                  "Incoming stream is too fast or too slow: {}x. This may affect stereo/RDS reception.",
                                  packetSpeed);
      config->logger.Log(Penwick::kLogWarning,
                         "Incoming stream is too fast or too slow: {}x. This may affect stereo/RDS reception.",
                         packetSpeed);
    }
  } else if (r.streamSpeedWarning) {
    r.streamSpeedWarning = false;
    config->messages.LogReplace(kKeyStreamSpeedOk, kMessageInfo, kKeyStreamSpeedOk, "Incoming stream speed is now OK: {}x",
                                packetSpeed);
    config->logger.Log(Penwick::kLogInfo, "Incoming stream speed is now OK: {}x", packetSpeed);
  }

  const float s = static_cast<float>(cardSpeed);
  if (s >= 0.0f && (s < low || s > high)) {
    if (!r.cardSpeedWarning) {
      r.cardSpeedWarning = true;
      config->messages.Log(kMessageWarning,
                           "Soundcard playback rate is too fast or too slow: {}x the requested speed. This may affect "
                           "stereo/RDS reception.",
                           cardSpeed);
      config->logger.Log(Penwick::kLogWarning,
                         "Soundcard playback rate is too fast or too slow: {}x the requested speed. This may affect "
                         "stereo/RDS reception.",
                         cardSpeed);
    }
  } else if (r.cardSpeedWarning) {
    r.cardSpeedWarning = false;
    config->messages.Log(kMessageWarning, "Soundcard playback rate is now OK: {}x the requested speed", cardSpeed);
    config->logger.Log(Penwick::kLogWarning, "Soundcard playback rate is now OK: {}x the requested speed", cardSpeed);
  }
}

uint32_t AdaptiveResampler::AdjustSpeed(uint32_t fill, uint32_t target, uint32_t count, double packetSpeed,
                                        double cardSpeed, bool hasData, bool arrived) {
  SyncResampler& r = resampler;
  const float delay = config->settings.delay.load(std::memory_order_relaxed);
  r.gain1 = 2.0f * delay * 0.0005f;
  r.gain2 = r.fastGain ? 10.0f * r.gain1 : r.gain1;

  CheckSpeeds(packetSpeed, cardSpeed);
  const double v = (packetSpeed > 0.0 && cardSpeed > 0.0) ? packetSpeed / cardSpeed : 1.0;
  r.logCounter = (r.logCounter + 1) % 8192;
  if (r.logCounter == 0) {
    config->logger.Log(Penwick::kLogDebug, "Packet speed: {:.14f}, Sound card speed: {:.14f}", packetSpeed, cardSpeed);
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
    f = static_cast<float>(BoundedSpeed(target, count, arrived));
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
  // What this step leaves buffered: the level the next arrival finds, unless
  // more steps come first.
  bounded.levelAfterFetch = fill > fetch ? static_cast<double>(fill - fetch) : 0.0;
  bounded.taken += static_cast<double>(fetch) - static_cast<double>(count);
  bounded.haveLevelAfter = true;
  return fetch;
}

double AdaptiveResampler::BoundedSpeed(uint32_t target, uint32_t count, bool arrived) {
  BoundedState& b = bounded;
  const double rate = static_cast<double>(std::max<uint32_t>(resampler.outputRate, 1));
  const double delay = static_cast<double>(target) / 2.0;
  const double chunk = static_cast<double>(count);
  const double far = std::max(2.0 * chunk, rate / 100.0);

  // The card has played the last step's frames since.
  const double lastFrames = b.lastSeconds * rate;
  clockRatio.Advance(lastFrames);
  b.troughSeconds += b.lastSeconds;
  b.sinceArrival += b.lastSeconds;
  b.sinceArrivalFrames += lastFrames;
  b.lastSeconds = chunk / rate;
  if (arrived) {
    const double gap = b.sinceArrivalFrames;
    if (b.sinceArrival <= kPauseSeconds && b.haveLevelAfter) {
      // The trough: what the buffer had fallen to when new samples arrived.
      // The level jumps where the card skipped periods or the buffer was
      // moved: a trough that lies far off, and again at the next arrival,
      // is where the level now is (one far off is a packet that came late).
      const double level = b.levelAfterFetch;
      if (!b.haveTrough) {
        b.trough = level;
        b.haveTrough = true;
        b.haveJump = false;
        b.troughSeconds = 0.0;
      } else if (std::fabs(level - b.trough) <= far) {
        b.trough += (level - b.trough) * std::min(1.0, b.sinceArrival / kTroughSeconds);
        b.haveJump = false;
      } else if (b.haveJump && std::fabs(level - b.jump) <= far) {
        b.trough = level;
        b.haveJump = false;
        b.troughSeconds = 0.0;
      } else {
        b.jump = level;
        b.haveJump = true;
      }
      // What the stream delivered less what the card played: the trough
      // plus what the reads took beyond the card's frames. An arrival after
      // a gap well beyond the usual one finds a level the gap drained.
      if (b.typicalGap <= 0.0 || gap <= 2.0 * b.typicalGap + chunk) clockRatio.Arrival(level + b.taken);
    }
    if (gap < kPauseSeconds * rate) {
      b.typicalGap = b.typicalGap <= 0.0 ? gap : b.typicalGap + (gap - b.typicalGap) * 0.05;
    }
    b.sinceArrival = 0.0;
    b.sinceArrivalFrames = 0.0;
  } else if (b.sinceArrival > kPauseSeconds) {
    // A pause: the buffer runs dry, which is no level to correct; the
    // first arrival after it finds the buffer empty, so the trough starts
    // again from the second, and the clock's fit from a run of its own.
    b.haveTrough = false;
    clockRatio.Pause();
  }

  // In step the trough lies within the last chunk below the Delay (the
  // card's periods alone move it that much), give or take where the writer
  // placed the stream and how its blocks fall: a band of 0.5 % of the Delay
  // (at least 5 ms) either way is left alone, so that a stream in step
  // plays at exactly its speed. Beyond the band the offset is corrected,
  // once the trough has stayed put for a while (a level that just moved is
  // the writer's to settle) and only while it lies within the range the
  // buffer's own supervision keeps (beyond it, that jumps).
  double offset = 0.0;
  if (b.haveTrough && b.troughSeconds >= kSettleSeconds && b.sinceArrival <= kPauseSeconds && b.trough > 0.5 * delay &&
      b.trough < 1.5 * delay) {
    const double slack = std::max(delay / 200.0, rate * kSlackSeconds);
    const double high = delay + slack;
    const double low = delay - chunk - slack;
    if (b.trough > high) {
      offset = (b.trough - high) / rate;
    } else if (b.trough < low) {
      offset = (b.trough - low) / rate;
    }
  }
  // The learnt ratio, corrected for the level, moved to by at most 0.2 Hz
  // of the pilot a second.
  const double wanted =
      std::clamp(clockRatio.Ratio() * (1.0 + kProportionalGain * offset), 1.0 - kPilotBound, 1.0 + kPilotBound);
  const double most = kSlewPerSecond * b.lastSeconds;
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

uint32_t AdaptiveResampler::Produce(float* out, uint32_t count, int32_t channels) {
  const int32_t made = std::max(0, resampler.Interpolate(out, static_cast<int32_t>(count), channels));
  if (static_cast<uint32_t>(made) < count) {
    std::memset(out + static_cast<size_t>(made) * channels, 0,
                sizeof(float) * static_cast<size_t>(count - made) * channels);
  }
  return static_cast<uint32_t>(made);
}
