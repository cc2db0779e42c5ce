#pragma once
// A closed-loop test encoder for the coded blocks of all three stream
// generations: it keeps a mirror of the decoder's state (its own decoder
// object and decoding context) and, sample by sample, runs the decoder's own
// prediction, picks the code whose reconstruction lies nearest the target,
// and rebuilds the sample with the decoder's own quantiser arithmetic. After
// each packet it moves its mirror's step factors with the decoder's own rate
// control. The blocks are written with the test Huffman writer, so a signal
// in gives the same signal out of the real block decoder, to the bit.
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/DecodedAudio.h"
#include "decoder/DecodingContext.h"

class TravoxInstanceConfig;
class LegacyDecoder;
template <typename T, int N>
class Decoder;

namespace testsupport {

struct StreamSettings {
  int32_t version = 3;
  uint32_t bitrate = 320;  // kbit/s, as the stream header carries it
  bool singleChannel = false;
  bool compact = false;  // version 3: the compact header form
  bool streamFlag = false;  // the header's top flag bit (RDS on the quadrature carrier)
  bool splitCoding = false;
  bool noQuad = false;
  uint8_t pilotByte = 255;
  uint8_t rdsByte = 128;
  uint8_t powerByte = 40;
  uint8_t stepByte = 60;
  // Bytes of the packet header the blocks will travel behind: the decoder's
  // rate control counts them, so the encoder's mirror of it must too. 0:
  // the length of the header FrameEncodedPacket puts in front of them
  // (FramedHeaderLength of the version), which a receiver reads.
  int32_t headerLength = 0;
  // A stream header again every this many packets, as an encoder sends it
  // so that a receiver can join the running stream or take it up again
  // after a loss (96 packets of 2,040 samples: about a second at 192 kHz).
  // 0: the stream header in the first packet only.
  int32_t headerEvery = kDefaultHeaderEvery;
  static constexpr int32_t kDefaultHeaderEvery = 96;
};

struct EncodedPacket {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> streamHeader;  // 41 bytes on a reset packet
  int32_t version = 0;
  int32_t headerLength = 12;
  uint64_t timestamp = 0;
  uint32_t duration = 0;
  bool reset = false;
  bool splitCoding = false;
  bool noQuad = false;

  // The view block decoding reads; valid while the packet lives.
  CodedPacket View() const;
};

// The TRP data packet that carries an encoded packet: header with its time
// stamp, duration and coding flags, the stream-header block of a reset packet
// (in compact form when its flags ask for it), the payload.
// pilotFlag: the header's pilot-on flag (flag bit 1). Throws
// std::logic_error for a packet coded for a header of another length: the
// decoder's rate control would count other bytes than the encoder's mirror
// did, and its steps would leave the encoder's.
std::vector<uint8_t> FrameEncodedPacket(const EncodedPacket& packet, bool pilotFlag = false);
// The header length of those data packets for a stream version: what
// StreamSettings::headerLength must be for blocks framed that way.
int32_t FramedHeaderLength(int32_t version);

class ClosedLoopEncoder {
 public:
  ClosedLoopEncoder(TravoxInstanceConfig* config, int32_t outputRate);
  ~ClosedLoopEncoder();
  ClosedLoopEncoder(const ClosedLoopEncoder&) = delete;
  ClosedLoopEncoder& operator=(const ClosedLoopEncoder&) = delete;

  // Starts a stream segment: the next packet carries a stream-header block
  // with these settings (zero seed samples), and so does every
  // settings.headerEvery-th packet after it (seeded, from version 1 on, with
  // the encoder's last rebuilt samples and levels); each header starts the
  // encoder's mirror of the decoder afresh, as it starts the decoder.
  void Reset(const StreamSettings& settings);

  // One packet of `duration` output-rate samples. The targets are at the
  // codec rate, duration x 38,400 / R samples each; no quad target is
  // silence. An empty payload means a code could not be written.
  EncodedPacket Encode(uint64_t timestamp, uint32_t duration, const float* left, const float* right,
                       const float* quad = nullptr);

  // The payload's first two bytes: the encoder's pilot phase at the end of
  // the packet in 1/65535 cycles (the decoder hands it on with the block).
  uint16_t phaseCode = 0xFFFF;
  // RDS symbols for the next packet's RDS section (used once, then cleared),
  // with the section's phase code and the two flags of its header byte
  // (bit 7, bit 6) that move the symbols by half a bit. An encoder sends the
  // differentially coded symbols of its RDS signal, not the data bits:
  // testsupport::RdsStreamSymbols makes all four fields from data bits.
  std::vector<int> rdsBits;
  uint16_t rdsPhaseCode = 0;
  bool rdsHeaderBit7 = false;
  bool rdsHeaderBit6 = false;

  // What the decoder rebuilds from the last packet, channels 0 to 2 at the
  // codec rate, before its post-filter.
  const std::vector<float>& Reconstruction(int channel) const { return reconstruction_[channel]; }
  const DecodingContext& Mirror() const { return context_; }

 private:
  // continuing: a header within the running segment.
  void ApplyHeader(EncodedPacket& packet, bool continuing);
  template <typename T, int N>
  float EncodeCurrent(Decoder<T, N>& decoder, uint32_t n, const float* const targets[3],
                      std::vector<int32_t> codes[3]);
  float EncodeLegacy(uint32_t n, const float* const targets[3], std::vector<int32_t> codes[3]);
  bool WriteSegments(const std::vector<int32_t> codes[3], uint32_t n, std::vector<uint8_t>& out) const;

  TravoxInstanceConfig* config_;
  int32_t outputRate_;
  StreamSettings settings_;
  bool pendingReset_ = false;
  int32_t sinceHeader_ = 0;  // packets since the last stream header
  DecodingContext context_;
  std::shared_ptr<Decoder<float, 4>> floatDecoder_;
  std::shared_ptr<Decoder<double, 0>> doubleDecoder_;
  std::shared_ptr<LegacyDecoder> legacyDecoder_;
  uint32_t escapeBits_ = 0;
  int32_t turnoverPoint_ = 0;
  std::vector<float> reconstruction_[3];
};

}  // namespace testsupport
