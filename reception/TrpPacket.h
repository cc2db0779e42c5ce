#pragma once
// TRP packet formats: the data-packet header, the recovery-packet header, the
// stream-header block and the record of one complete data packet.
//
// Header fields are bit-packed most significant bit first. Every reader here
// checks the datagram length before it reads: the bytes come from the network.
#include <cstddef>
#include <cstdint>

#include "reception/Timestamp.h"

namespace reception {

inline constexpr int kMaxDatagramBytes = 2048;
inline constexpr int kStreamHeaderBytes = 41;
inline constexpr int kCompactStreamHeaderBytes = 33;
inline constexpr int kRecoveryHeaderBytes = 11;
// Stream generations this decoder understands: 0 to 3.
inline constexpr int kNewestVersion = 3;

namespace TRP {

struct Header {
  uint8_t version = 0;
  uint8_t recovery = 0;
  uint8_t reset = 0;
  uint8_t pairedHalves = 0;
  uint8_t noSecondPart = 0;
  uint8_t padding = 0;
  uint8_t flagBit1 = 0;
  uint8_t extended = 0;
  float ext20Scaled = 0.0f;
  uint32_t ext17 = 0;
  float gain = 1.0f;
  uint64_t timestamp = 0;
  uint64_t duration = 0;
  int32_t headerLength = 0;
};

// Why a data-packet header was refused.
enum class HeaderStatus {
  kOk,
  kTooSmall,              // fewer than 8 bytes
  kNewerVersion,          // version byte above 3
  kHeaderTruncated,       // shorter than the header its flags announce
  kStreamHeaderTruncated, // shorter than its stream-header area
};

// Reads a data-packet header. On success headerLength is set; on failure it is
// 0 and the fields read so far stay in the header. Callers pass a header in
// its default state (zeros, gain 1.0).
HeaderStatus ReadHeader(const uint8_t* data, size_t length, Header& header);

// The auxiliary block of a stream-header area: its bytes inside the datagram
// (null when the area has none) and their count.
struct AuxiliaryBlock {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
};

// Size of the stream-header area behind the header of a reset packet (block,
// extension bytes, auxiliary block), or -1 when the datagram is too short to
// hold it. 0 when the packet carries no stream header. With `auxiliary`
// given, an area that fits tells there where its auxiliary block lies.
int StreamHeaderAreaSize(const uint8_t* data, size_t length, const Header& header,
                         AuxiliaryBlock* auxiliary = nullptr);

// Whether a datagram is a recovery packet (byte 1 bit 7); every other datagram,
// including those shorter than two bytes, counts as a data packet.
inline bool IsRecoveryPacket(const uint8_t* data, size_t length) { return length >= 2 && (data[1] & 0x80) != 0; }
// A data packet that announces a stream header (byte 1 bit 7 clear, bit 6 set).
inline bool CarriesStreamHeader(const uint8_t* data, size_t length) {
  return length >= 2 && (data[1] & 0xC0) == 0x40;
}

// The expanded scale byte of the stream header's extension bytes.
int32_t ExpandExtensionScale(uint8_t s);

}  // namespace TRP

struct RecoveryPacketHeader {
  uint8_t version = 255;
  uint64_t timestamp = 0;
  uint64_t duration = 0;
  uint8_t row = 0;
  uint8_t k = 0;
  uint8_t m = 0;
  int32_t headerLength = 0;
};

namespace TRP {
// Reads the 11-byte recovery header; false (and out unchanged) when shorter.
bool ParseRecoveryHeader(const uint8_t* data, size_t length, RecoveryPacketHeader& out);

// Whether a datagram would pass the header readers: a recovery packet with its
// 11 bytes, or a data packet of a known version whose header and stream-header
// area fit. Nothing is logged.
bool IsWellFormed(const uint8_t* data, size_t length);
}  // namespace TRP

// The 41-byte stream-header block in full form.
struct StreamHeader {
  uint8_t bytes[kStreamHeaderBytes] = {};
};

// One complete data packet handed from reception to decoding. A plain value.
struct ReceivedPacket {
  uint8_t payload[kMaxDatagramBytes];
  uint8_t streamHeader[kStreamHeaderBytes];
  int32_t version;
  int32_t headerLength;
  int32_t payloadSize;
  int32_t streamHeaderAreaSize;
  uint64_t timestamp;
  uint32_t duration;
  bool reset;
  bool pairedHalves;
  bool noSecondPart;
  bool flagBit1;
  bool recovered;
  bool extended;
  float ext20Scaled;
  uint32_t ext17;
  float gain;
  SteadyTime arrivalTime;
  int32_t port;
  bool hasExtension;
  int32_t extensionScale;
  int32_t extensionValue;
};

namespace TRP {
// Fills a ReceivedPacket from a datagram whose header has been read. Returns
// false, with the record untouched beyond its reset, when the stream-header
// area does not fit the datagram or the payload does not fit the record.
bool FillReceivedPacket(const uint8_t* data, size_t length, const Header& header, bool recovered,
                        SteadyTime arrivalTime, int32_t port, ReceivedPacket& out);
}  // namespace TRP

}  // namespace reception
