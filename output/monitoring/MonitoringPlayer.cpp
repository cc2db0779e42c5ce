#include "output/monitoring/MonitoringPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/TravoxInstanceConfig.h"

std::unique_ptr<MonitoringPlayer> MonitoringPlayer::Create(TravoxInstanceConfig* config, uint32_t streamRate,
                                                           int32_t streamChannels) {
  if (config == nullptr || streamRate == 0 || streamChannels < 1) {
    std::fprintf(stderr, "Monitoring player needs an instance, a sample rate and channels\n");
    return nullptr;
  }
  auto decoder = MonitoringDecoder::Create(config);
  if (decoder == nullptr) return nullptr;
  std::unique_ptr<MonitoringPlayer> player(new MonitoringPlayer(config, streamRate, streamChannels));
  if (player == nullptr) return nullptr;  // the allocator has said why
  player->decoder = std::move(decoder);
  player->decoder->InitRateTables(static_cast<uint32_t>(config->sampleRate));
  return player;
}

MonitoringPlayer::MonitoringPlayer(TravoxInstanceConfig* instance, uint32_t rate, int32_t channels)
    : config(instance),
      streamRate(rate),
      streamChannels(channels),
      resampler(rate, instance),
      speedControl(resampler, instance) {
  // Large deviations of the line's fill are corrected at ten times the gain.
  resampler.fastGain = true;
  // The writer starts one second of silent frames ahead of the reader.
  ringWriteCount.store(static_cast<uint64_t>(std::max(0, config->sampleRate)));
  std::memset(outputRecords, 0, sizeof(outputRecords));
  std::fill(std::begin(takenFrames), std::end(takenFrames), 0.0f);
  std::fill(std::begin(chunkFrames), std::end(chunkFrames), 0.0f);
}

uint32_t MonitoringPlayer::SpanFrames() const {
  const float delay = config->settings.delay.load(std::memory_order_relaxed);
  const float span = (delay + delay) * static_cast<float>(streamRate);
  if (!(span >= 1.0f)) return 1;  // also a delay that is not a number
  if (span >= static_cast<float>(kRingFrames)) return kRingFrames;
  return static_cast<uint32_t>(span);
}

void MonitoringPlayer::Feed(const float* samples, uint32_t count, bool reset) {
  if (count > 0) decoder->inputBuffer.Write(samples, count);
  const uint32_t span = SpanFrames();
  const int32_t setting = config->settings.deemphasis.load(std::memory_order_relaxed);
  const int32_t choice = (setting == 1 || setting == 2) ? setting : 0;
  if (reset) {
    ringWriteCount.store(ringReadCount.load(std::memory_order_acquire) + span / 2, std::memory_order_release);
  }
  if (choice != deemphasisChoice) {
    deemphasisChoice = choice;
    decoder->SetDeemphasis(choice);
  }
  // Every frame the demodulator has finished goes into the line; the reader
  // sees a batch only once all of it is there.
  while (uint32_t n = decoder->ProcessAvailable(outputRecords, MonitoringDecoder::kMaxRecords)) {
    const uint64_t written = ringWriteCount.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t slot = (written + i) % span;
      delayRing[2 * slot].store(outputRecords[i].left, std::memory_order_relaxed);
      delayRing[2 * slot + 1].store(outputRecords[i].right, std::memory_order_relaxed);
    }
    ringWriteCount.store(written + n, std::memory_order_release);
  }
}

int64_t MonitoringPlayer::OnAudio(const float*, float* output, unsigned long frames) {
  if (output == nullptr) return -1;
  const uint32_t span = SpanFrames();
  const bool difference = config->signal.monitoringDifference.load(std::memory_order_relaxed) != 0;
  const int32_t channels = streamChannels;
  unsigned long done = 0;
  while (done < frames) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<unsigned long>(kChunkFrames, frames - done));
    const uint64_t written = ringWriteCount.load(std::memory_order_acquire);
    const uint64_t read = ringReadCount.load(std::memory_order_relaxed);
    const uint64_t fill = written > read ? written - read : 0;
    // The card's speed is its own clock here: only the line's fill steers.
    const auto fillFrames = static_cast<uint32_t>(std::min<uint64_t>(fill, UINT32_MAX));
    const uint32_t need = speedControl.AdjustSpeed(fillFrames, span, chunk, 1.0, 1.0, true);
    uint32_t produced = 0;
    // A chunk the line cannot serve is silent and leaves the line alone, so
    // playback resumes where it stopped once the feed catches up.
    if (need <= fill) {
      for (uint32_t j = 0; j < need; ++j) {
        const uint64_t slot = (read + j) % span;
        takenFrames[2 * j] = delayRing[2 * slot].load(std::memory_order_relaxed);
        takenFrames[2 * j + 1] = delayRing[2 * slot + 1].load(std::memory_order_relaxed);
        delayRing[2 * slot].store(0.0f, std::memory_order_relaxed);  // a slot no write reaches again plays silence
        delayRing[2 * slot + 1].store(0.0f, std::memory_order_relaxed);
      }
      ringReadCount.store(read + need, std::memory_order_release);
      speedControl.Append(takenFrames, need, 2);
      produced = speedControl.Produce(chunkFrames, chunk, 2);
    }
    float* out = output + done * static_cast<unsigned long>(channels);
    for (uint32_t j = 0; j < chunk; ++j) {
      float left = 0.0f;
      float right = 0.0f;
      if (j < produced) {
        left = chunkFrames[2 * j];
        right = chunkFrames[2 * j + 1];
        if (difference) left = right = (left - right) * 0.5f;
      }
      float* frame = out + static_cast<std::size_t>(j) * channels;
      frame[0] = left;
      if (channels > 1) frame[1] = right;
      for (int32_t c = 2; c < channels; ++c) frame[c] = 0.0f;
    }
    done += chunk;
  }

  float volume = config->settings.demodulatedVolume.load(std::memory_order_relaxed);
  if (!(volume > 0.0f)) volume = 0.0f;  // also a volume that is not a number
  if (volume > 1.0f) volume = 1.0f;
  const std::size_t samples = static_cast<std::size_t>(frames) * channels;
  for (std::size_t i = 0; i < samples; ++i) output[i] *= volume;
  return -1;
}
