#pragma once
// The common output stage of the composite sound-card outputs, the last step
// before the audio library takes a buffer: in place on interleaved samples of
// one or two channels it
//   1. corrects tilt (while "Tilt correction - Enabled" is on): the Tilt
//      block undoes the low-frequency loss of an RC high-pass (a sound card's
//      or transmitter's DC blocking) with the "Tilt correction - RC" time
//      constant, taken over (Tilt::Update) whenever the setting changed;
//   2. scales by the output level, limited to 0..1 (never amplifies);
//   3. hands channel 0 to the display hook (sample-hook slot 4) in blocks of
//      at most 2048 samples.
// A sample that is not finite or lies beyond +-4e9 never reaches a filter
// state or the card: it becomes 0 and "TILT: GOT NAN INPUT." is left as the
// pending user message; a result that is not finite becomes 0 as well.
//
// Runs on the sound-card callback thread: no allocation, no lock, no log.
#include <cstdint>

#include "dsp/Audio.h"

class TravoxInstanceConfig;

namespace output {

inline constexpr uint32_t kHookBlock = 2048;
inline constexpr int kHookSlot = 4;

// hookBuffer: kHookBlock floats of the caller's (a member, so nothing is
// allocated here). channels: 1 or 2.
void ProcessOutputStage(TravoxInstanceConfig* config, int32_t channels, Tilt& tilt, float* hookBuffer, float* samples,
                        uint32_t frames);

// The stage for an output whose channels (1 or 2) all carry the same
// samples: run once on one channel's samples in place, the result each
// channel's, when the channels' tilt states are the same to the bit (the
// second channel's then follows the first's); false, with nothing done,
// otherwise, or for more channels.
bool ProcessOutputStageAlike(TravoxInstanceConfig* config, int32_t channels, Tilt& tilt, float* samples,
                             uint32_t frames);

// Each of frames samples into every one of the interleaved channels.
void FanOut(const float* samples, int32_t channels, float* interleaved, uint32_t frames);

// Two interleaved channels taken apart into a buffer each.
void SplitPair(const float* interleaved, float* left, float* right, uint32_t frames);

}  // namespace output
