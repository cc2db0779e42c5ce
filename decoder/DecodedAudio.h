#pragma once
// What block decoding takes in and hands on.
//
// CodedPacket: the fields of one complete data packet that the stream-header
// handling and block decoding read (the receiver fills it from its
// ReceivedPacket; the bytes stay the receiver's).
//
// DecodedAudioStore: the receiver's store of decoded audio as block decoding
// sees it: five sample rings addressed by time stamp (channel 0, channel 1,
// the quad channel, the steps of channels 0 and 1), written without a lock,
// and a heap of metadata records, one per decoded packet, that the playout
// thread takes in time-stamp order. The receiver implements it; a record is
// filed only after its samples are in the rings.
#include <cstdint>

#include "decoder/entropy/RdsBlockData.h"

struct CodedPacket {
  const uint8_t* payload = nullptr;  // the bytes after the TRP header
  int32_t size = 0;                  // payload bytes
  int32_t version = 0;               // stream version 0..3
  int32_t headerLength = 0;          // bytes of the TRP header
  uint64_t timestamp = 0;
  uint32_t duration = 0;             // samples of the output rate
  bool reset = false;                // carries a stream-header block
  bool splitCoding = false;          // channels 0 and 1 coded separately, 1 as differences
  bool noQuad = false;               // no quad segment
  bool headerBit1 = false;
  bool recovered = false;            // rebuilt by erasure recovery
  float headerGain = 1.0f;
  uint64_t arrivalTime = 0;          // steady-clock nanoseconds
  // Reset packets: the 41-byte stream-header block (a compact block widened
  // to 18-byte entries) and the optional header extension.
  const uint8_t* streamHeader = nullptr;
  bool headerExtension = false;
  int32_t extensionScale = 1;
  int32_t extensionValue = 0;
};

inline constexpr int kStreamHeaderBytes = 41;
inline constexpr int kDecodedChannels = 5;

// One record per decoded packet.
struct DecodedAudioMetadata {
  uint64_t timestamp = 0;
  uint32_t sampleCount = 0;  // output-rate samples written into each ring
  RdsBlockData rds;
  float rdsGain = 0.0f;
  float gain = 0.0f;          // the payload gain
  uint64_t endTimestamp = 0;  // low 32 bits: time stamp + duration (mod 2^32)
  bool headerBit1 = false;
  // Decoded as a compact stream (by the form of its stream's header): the
  // block plays through the compact stream's modulator.
  bool compact = false;
  // The low-band flag and the RDS-carrier flag (the top bit) of the same
  // header: the modulator takes them with the block, not from the header
  // the decoder met last.
  bool lowBand = false;
  bool rdsQuadrature = false;
  uint64_t arrivalTime = 0;
  bool recovered = false;
  float headerGain = 1.0f;
};

class DecodedAudioStore {
 public:
  static constexpr uint32_t kRingLength = 2880000;  // 15 s at 192 kHz
  static constexpr uint32_t kMetadataCapacity = 19591;

  virtual ~DecodedAudioStore() = default;
  // Ring k (0..4), RingLength() samples.
  virtual float* Ring(int k) = 0;
  virtual uint32_t RingLength() const = 0;
  // The time stamp of the last packet whose samples were written.
  virtual void SetLastTimestamp(uint64_t timestamp) = 0;
  // Under the store's mutex: files the record unless the heap already holds
  // kMetadataCapacity records (then false, nothing stored).
  virtual bool PushMetadata(const DecodedAudioMetadata& record) = 0;
};
