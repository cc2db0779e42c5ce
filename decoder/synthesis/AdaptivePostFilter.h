#pragma once
// The adaptive post-filter through which the decoders of stream versions 1 to
// 3 pass every decoded block of channels 0 and 1, in place. It watches the
// envelope of a first-order high-pass and of a fourth-order band-pass signal
// of its own output and multiplies each sample's step away from the previous
// input by a gain between 1 and about 3 that rises as the high-pass envelope
// outgrows the band-pass envelope. The filter is not part of the prediction
// loop (nothing it writes feeds back into the decoding).
//
// Also known as PostFilter and ChannelPostFilter.
#include <cstdint>

struct AdaptivePostFilter {
  float previousInput = 0;
  float highEnvelope = 0;
  float bandEnvelope = 0;
  double highPassInput = 0;
  double highPassOutput = 0;
  double bandInputs[4] = {};
  double bandOutputs[4] = {};
  int32_t ringPosition = 0;  // the slot of the oldest band-pass input and output

  // Filters `count` samples in place. The state is first brought back into
  // range, also when count is 0: values beyond +-4e27 or not a number become
  // 0, values below -3.9e27 become -3.9e27. The band-pass rings are included,
  // so that a non-number in a block never outlives the next call. Returns
  // true when that sanitising met a value that was not finite.
  bool Process(float* samples, uint32_t count);

  // The same for two filters and their blocks of one length at once, each
  // filter's steps as in Process to the bit: the two run side by side in the
  // lanes of vectors, so that the chain of dependent steps through each
  // sample's gain is walked once for both. True when the sanitising of either
  // met a value that was not finite.
  static bool ProcessPair(AdaptivePostFilter& a, float* samplesA, AdaptivePostFilter& b, float* samplesB,
                          uint32_t count);

 private:
  // The state brought back into range (see Process); true after a value that
  // was not finite.
  bool Sanitise();
};
