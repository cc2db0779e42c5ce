#include "output/StreamSyncedSoundcardOutput.h"

#include <algorithm>
#include <new>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "output/OutputStage.h"

namespace {

std::unique_ptr<SyncResampler> MakeResampler(uint32_t rate, TravoxInstanceConfig* config) {
  std::unique_ptr<SyncResampler> r(new SyncResampler(rate, config));
  if (!r) throw std::bad_alloc();
  return r;
}

}  // namespace

StreamSyncedSoundcardOutput::StreamSyncedSoundcardOutput(AudioCallbackProvider* stream,
                                                         std::shared_ptr<TravoxPlayer> player_,
                                                         TravoxInstanceConfig* config_, const platform::Clock& clock)
    : MPXSoundcardOutput(stream, config_),
      player(std::move(player_)),
      resampler(MakeResampler(stream->sampleRate(), config_)),
      speedControl(*resampler, config_, clock),
      cardSpeed(config_, speedControl, clock) {
  player->SetLevelMonitor(true);
}

StreamSyncedSoundcardOutput::~StreamSyncedSoundcardOutput() { StreamSyncedSoundcardOutput::Stop(); }

void StreamSyncedSoundcardOutput::Start() {
  started.store(true);
  MPXSoundcardOutput::Start();
}

void StreamSyncedSoundcardOutput::Stop() {
  if (!started.exchange(false)) return;
  MPXSoundcardOutput::Stop();
}

double StreamSyncedSoundcardOutput::GetSpeed(int32_t count) {
  cardSpeed.FetchCount(*player, static_cast<uint32_t>(std::clamp<int32_t>(count, 0, kChunk)), lastFillFromStream);
  return config->playbackSpeed.load(std::memory_order_relaxed);
}

int64_t StreamSyncedSoundcardOutput::OnAudio(const float*, float* output, unsigned long frames) {
  AudioCallbackProvider& stream = *soundcard;
  cardSpeed.OnCallback(stream, static_cast<uint32_t>(frames));
  NoteCardStart();

  const InstanceSettings& settings = config->settings;
  const bool resampling = settings.switches[kSwitchSpeedAdjust].load(std::memory_order_relaxed) != 0 &&
                          settings.switches[kSwitchTestTone].load(std::memory_order_relaxed) == 0;
  const int32_t channels = std::max(1, stream.channelCount());
  // Without the speed's law nothing drops what the card missed: the
  // reader's own return from away is all that takes it.
  player->CardUnderWatch(resampling && cardSpeed.Watched());
  int64_t result = -1;
  // What the card went on without is dropped, so that what follows plays
  // when it would have (the reader moves on as the card's clock did), in
  // one drop however long (MpxOutputBuffer::Drop: in chunks, a long one in
  // a few steps); what would have followed fades out in the splice.
  for (uint32_t k, first = 1; resampling && (k = cardSpeed.TakeMissed(kLongestDrop)) > 0; first = 0) {
    player->SkipOutput(scratch, kChunk, k, first != 0 ? dropped : nullptr, kCrossFade);
    if (lastStreamPosition >= 0) lastStreamPosition += k;
    if (first != 0) crossFaded = 0;
  }
  const int64_t jumpLimit = 2 * static_cast<int64_t>(frames) + kJumpMargin;
  // Where the card's host keeps its two channels apart, the samples go
  // straight into its buffers.
  float* const* apart = channels == 2 ? stream.ChannelBuffers() : nullptr;
  for (unsigned long done = 0; done < frames;) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<unsigned long>(frames - done, kChunk));
    const uint32_t n = resampling ? cardSpeed.FetchCount(*player, chunk, lastFillFromStream) : chunk;
    // The first port's buffer, where it has room for what is fetched,
    // takes the samples from the start and is worked on in place: the
    // period's samples then pass through no buffer of the output's own.
    float* const samples =
        apart != nullptr && std::max(n, chunk) <= frames - done ? apart[0] + done : scratch;
    const uint64_t read = player->FillOutput(samples, n);
    const int64_t r = read == TravoxPlayer::kNoTimestamp ? -1 : static_cast<int64_t>(read);

    // A read that did not come from the stream moves the position on by
    // what it fetched, so that a stream resuming where expected is no jump.
    int64_t p = r;
    if (r < 0 && lastStreamPosition >= 0) p = lastStreamPosition + n;
    const int64_t moved = p - lastStreamPosition;
    // The first stream position after the output was built is where the
    // stream starts, not a jump in it.
    if (lastStreamPosition >= 0 && (moved < 0 || moved > jumpLimit)) {
      if (speedControl.StartTimeJumpBoost()) {
        CardEvents::Log(config->logger, Penwick::kLogInfo,
                        "Time jump seen in sound card callback; speeding up synchronization");
      } else {
        CardEvents::Log(config->logger, Penwick::kLogInfo,
                        "Time jump seen in sound card callback; the buffer level is taken afresh");
      }
    }
    lastStreamPosition = p;
    if (done == 0) result = r;
    lastFillFromStream = r >= 0;
    for (uint32_t i = 0; crossFaded < kCrossFade && i < n; ++i, ++crossFaded) {
      const float w = static_cast<float>(crossFaded + 1) / static_cast<float>(kCrossFade + 1);
      samples[i] = w * samples[i] + (1.0f - w) * dropped[crossFaded];
    }

    if (resampling) speedControl.Pass(samples, n, chunk, 1);
    FadeIn(samples, chunk, 1);
    float* block = output + done * channels;
    // Every channel carries the same samples: the stage runs once, on them,
    // and each channel gets its result (the same as the stage's on each of
    // them while the channels' tilt states are the same to the bit, which
    // they stay from the start, having taken the same samples).
    const bool alike = output::ProcessOutputStageAlike(config, channels, tilt, samples, chunk);
    if (alike && apart != nullptr) {
      if (samples != apart[0] + done) std::copy(samples, samples + chunk, apart[0] + done);
      std::copy(samples, samples + chunk, apart[1] + done);
    } else {
      output::FanOut(samples, channels, block, chunk);
      if (!alike) output::ProcessOutputStage(config, channels, tilt, hookBuffer, block, chunk);
      if (apart != nullptr) output::SplitPair(block, apart[0] + done, apart[1] + done, chunk);
    }
    done += chunk;
  }
  if (apart != nullptr) stream.ChannelsFilled();
  return result;
}
