#pragma once
// The receiver's block decoder: the owner of the one decoder object of the
// playing stream generation, and the per-packet path from coded payload to
// decoded samples.
//
//   ProcessStreamPacket  a reset packet (stream-header block): chooses,
//                        creates or keeps the decoder of the packet's
//                        generation (version 0 LegacyDecoder, 1 and 2
//                        Decoder<double,0>, 3 Decoder<float,4>; only one
//                        exists at a time), resets it from the header,
//                        publishes gains, bitrate and mode flags, sets up
//                        the bitrate, then decodes the packet.
//   DecodePacket         every packet: payload gain, RDS block, entropy
//                        decoding of channels 0, 1 and the quad channel,
//                        synthesis (split between this thread and the
//                        decoder's worker), step adaptation, the guard that
//                        keeps samples finite and in range, conversion to
//                        the output rate, the five rings and one metadata
//                        record; the context then expects the next packet.
//
// Both run on the receiver's packet-processing thread, one packet at a time.
// Every failure puts the context into its error state (with a log line and,
// for faults of the stream's content, the user message "Bitstream error -
// decoding failed. Check the log for details"); nothing then changes for
// the packet, and the segment stays silent until the next reset packet.
#include <cstdint>
#include <memory>

#include "decoder/DecodedAudio.h"
#include "decoder/DecodingContext.h"
#include "decoder/codec/Decoder.h"
#include "decoder/entropy/BlockEntropyDecoder.h"
#include "decoder/entropy/LegacyEntropyDecoder.h"
#include "decoder/entropy/RdsBitReader.h"
#include "decoder/synthesis/DecoderWorker.h"
#include "decoder/synthesis/LegacyDecoder.h"
#include "dsp/AlignedNew.h"

class TravoxInstanceConfig;

// Duration in microseconds of a block of n codec-rate samples at the output
// rate: floor(floor(n R / 38,400) x 1,000,000 / R).
uint64_t BlockDurationUs(uint32_t n, uint32_t outputRate);

// The version-0 rate control after a block: the bit balance moves by the
// packet's bits (payload and TRP header) against the block's allowance at the
// stream's bitrate, and the step factors of channels 0 and 1 follow the
// fill: up when the block spent its allowance, down when it did not and was
// not silent (energy and energyCount from the synthesis).
void UpdateLegacyBitBudget(uint32_t usedBytes, uint64_t durationUs, float energy, uint32_t energyCount,
                           DecodingContext& context);

class TravoxBlockDecoder : public AlignedNew<TravoxBlockDecoder> {
 public:
  static constexpr uint32_t kCodecRate = 38400;
  static constexpr uint32_t kMaxMainCodes = 8192;  // channels 0 and 1 together
  // Samples leaving the decoder lie within +-kSampleLimit: far beyond any
  // signal (full scale is 1), and small enough that the sums of squares of
  // later stages stay finite.
  static constexpr float kSampleLimit = 65536.0f;

  // config and store outlive the block decoder. Created with `new` (64-byte
  // aligned; null when the memory cannot be had).
  TravoxBlockDecoder(TravoxInstanceConfig* config, DecodedAudioStore* store);
  ~TravoxBlockDecoder();
  TravoxBlockDecoder(const TravoxBlockDecoder&) = delete;
  TravoxBlockDecoder& operator=(const TravoxBlockDecoder&) = delete;

  // A packet whose reset flag is set, with the context just taken for it.
  void ProcessStreamPacket(const CodedPacket& packet, DecodingContext& context);
  // A packet whose time stamp is the context's expected time stamp.
  void DecodePacket(const CodedPacket& packet, DecodingContext& context);

  // Steps of DecodePacket: the five planes of n codec-rate samples to the
  // output rate (returns the output samples per plane), and those into the
  // rings at the time stamp's position.
  uint32_t ConvertToOutputRate(uint32_t n);
  void WriteRings(uint64_t timestamp, uint32_t m);
  // Both steps at once, with the same samples in the rings: a whole
  // multiple of the codec rate writes the planes into the rings directly.
  uint32_t PlaceInRings(uint64_t timestamp, uint32_t n);

  TravoxInstanceConfig* config;
  DecodedAudioStore* store;
  alignas(64) int32_t mainCodes[2 * kMaxMainCodes];
  alignas(64) int32_t quadCodes[kMaxMainCodes];
  // Five planes each: samples at 38,400 per second, then at the output rate.
  alignas(64) float synthesisOutput[kSynthesisPlanes * kPlaneLength];
  alignas(64) float outputBlock[kSynthesisPlanes * kPlaneLength];
  LegacyEntropyDecoder legacyEntropyDecoder;
  BlockEntropyDecoder entropyDecoder;
  RdsBitReader rdsReader;
  std::shared_ptr<LegacyDecoder> legacyDecoder;
  std::shared_ptr<Decoder<double, 0>> doubleDecoder;
  std::shared_ptr<Decoder<float, 4>> floatDecoder;

 private:
  void ChooseDecoder(int32_t version, const uint8_t* entries, DecodingContext& context);
  // Entropy decoding of the main and quad segments; false after a failure
  // (the context is then in its error state).
  bool DecodeCodes(const CodedPacket& packet, const uint8_t* data, uint32_t available, uint32_t n,
                   uint32_t& bytesRead, DecodingContext& context);
  // Whether every code lies within the level table of its channel.
  bool CodesFitTables(int32_t version, uint32_t n, const DecodingContext& context, uint64_t timestamp);
  void Fail(DecodingContext& context);
  // The guard on every synthesised block: a sample of the five planes that is
  // not finite or lies beyond kSampleLimit becomes 0 (returns how many), and
  // the state of the decoder that made it is reset with one log line per
  // stream version.
  uint32_t ReplaceBadSamples(uint32_t n);
  void ResetAfterBadSamples(int32_t version, uint32_t replaced, uint64_t timestamp, DecodingContext& context);

  bool silenceReported_ = false;  // once per stream segment
  int32_t badSamplesReportedVersion_ = -1;
};
