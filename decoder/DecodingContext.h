#pragma once
// The decoding state of one stream segment: the receiver keeps 1024 of these,
// hands one out for every reset packet and decodes the segment's packets in
// it, so the per-channel states carry over from block to block.
//
// Other names for the same record and fields, used elsewhere in the design
// notes of the receiver and the block decoding (one record serves them all):
//   ChannelCodingState  = channel level record / band header / ChannelNoiseState
//     power = noiseEnergy, gain = stepFactor / noiseScale,
//     rateClass = bitrateClass / tableSelector
//   coding, doubleCoding = floatChannelLevels, channelLevels
//   ChannelHistory, SampleHistory = FloatLpcHistory, DoubleLpcHistory /
//     history record / band buffer
//     pos = writeIndex / writePos, fill = count / sampleCount,
//     priorPrediction = previousPrediction, sumsStale = sumsInvalid /
//     recomputeSums, lagSums = runningSums / correlationSums
//   streamVersion = version, bitReservoir = bitBalance / bit-budget balance,
//   halfRate = singleChannel / half-rate flag, extraParams =
//   useAlternativeBitrate, controlRate = alternativeBitrate / minimumBitrate,
//   stepFloorCode = bitrate set-up value, headerFlag = streamFlag,
//   expectedTimestamp = nextTimestamp, available = free.
#include <cstdint>

// Level record of one coded channel. Versions 0 to 2 keep it in double
// precision (`doubleCoding`), version 3 in single precision (`coding`).
// Each record and each history below has cache lines of its own: the
// packet thread and the decoder's worker write the records of channels 0
// and 1 at every sample, at the same time.
template <typename T>
struct alignas(64) ChannelCodingState {
  T power = 0;            // running mean square of the channel's scaled residual
  T gain = 0;             // multiplier of the channel's quantiser step
  int32_t rateClass = 0;  // 0..7, the level table in use; channel 2 keeps 0
  int32_t levelCount = 0; // version 0: valid entries of the channel's level table
};

// History ring of one channel of a version-3 stream. Channels 0 and 1 use
// 320 entries, channel 2 uses 32.
struct alignas(64) ChannelHistory {
  float samples[512] = {};
  uint32_t pos = 0;   // next write index
  uint32_t fill = 0;  // samples written since the reset (wraps modulo 2^32)
  float lastPrediction = 0;
  float priorPrediction = 0;
  uint8_t sumsStale = 0;
  double lagSums[12] = {};
};

// History ring of one channel of a version 0 to 2 stream. Version 0 uses 16
// slots for channels 0 and 1 and 6 for channel 2; versions 1 and 2 use 128
// and 64.
struct alignas(64) SampleHistory {
  double samples[512] = {};
  uint32_t pos = 0;
  uint32_t fill = 0;
};

inline constexpr int kCodedChannels = 3;

struct DecodingContext {
  // Versions 0 to 2.
  ChannelCodingState<double> doubleCoding[kCodedChannels];
  SampleHistory doubleHistory[kCodedChannels];
  // Version 3.
  ChannelCodingState<float> coding[kCodedChannels];
  ChannelHistory history[kCodedChannels];

  // Receiver bookkeeping.
  bool available = true;
  uint64_t startTimestamp = 0;
  uint64_t expectedTimestamp = 0;
  bool errorState = false;
  float pilotGain = 0;
  float rdsGain = 0;
  bool headerFlag = false;  // bit 7 of the stream-header flag byte
  bool compactForm = false;  // bit 6: the compact stream (its blocks play through the compact modulator)
  bool lowBandForm = false;  // bit 3: the limiter of its blocks corrects in the low band only

  // Rate settings, written by the bitrate set-up of the stream's decoder.
  uint8_t compact = 0;
  uint8_t extraParams = 0;
  int32_t stepFloorCode = 1;
  uint32_t controlRate = 0;  // kbit/s
  uint8_t halfRate = 0;
  int32_t streamVersion = -1;
  uint32_t bitrate = 0;      // kbit/s
  int32_t bitReservoir = 0;  // bits, signed
  // What the same set-up gave the decoder's shared parts: the block entropy
  // decoder's escape bits and (version 3) the quantisers' floors. They go
  // back before each packet of the stream, as the header of a later stream
  // may have set them while packets of this one still come (late).
  uint32_t escapeBits = 0;
  float gainFloor = 0.0f;
  float stepFloor = 0.0f;
};

// The coding records of a decoder's precision.
inline ChannelCodingState<float>* CodingStates(DecodingContext& c, float*) { return c.coding; }
inline ChannelCodingState<double>* CodingStates(DecodingContext& c, double*) { return c.doubleCoding; }
template <typename T>
ChannelCodingState<T>* CodingStates(DecodingContext& c) {
  return CodingStates(c, static_cast<T*>(nullptr));
}
