#pragma once
// Test support: a TRP stream encoder written from the packet formats, apart
// from the decoder's code. It writes data-packet headers, stream-header blocks,
// recovery headers, and the packet protection (CRC-8 check byte and
// AES-128-ECB) with its own AES and CRC.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TrpHeaderFields {
  uint8_t version = 3;
  bool reset = false;
  bool pairedHalves = false;
  bool noSecondPart = false;
  uint8_t padding = 0;
  bool flagBit1 = false;
  bool extended = false;  // versions 1 to 3
  uint32_t ext17 = 0;     // 17 bits
  uint32_t ext20 = 0;     // 20 bits
  bool gainPresent = false;  // version 3
  uint32_t gainCode = 0;     // 11 bits
  uint32_t timestamp = 0;
  uint16_t duration = 2040;
};

struct TrpStreamHeaderFields {
  uint8_t block[41] = {};  // in full form; byte 4 holds the flags
  bool compact = false;    // sets flag bit 6 and sends 33 bytes
  bool extension = false;  // flag bit 5
  uint8_t scale = 0;
  uint16_t extensionValue = 0;
  bool auxiliary = false;  // flag bit 4
  std::vector<uint8_t> auxiliaryBytes;
};

// Header bits, packed most significant bit first.
std::vector<uint8_t> WriteTrpHeader(const TrpHeaderFields& fields);
// The stream-header area as sent (flags byte set from the booleans).
std::vector<uint8_t> WriteStreamHeaderArea(const TrpStreamHeaderFields& fields);
// A complete data packet: header, the stream-header area when given (reset is
// then set), payload.
std::vector<uint8_t> MakeDataPacket(TrpHeaderFields fields, const TrpStreamHeaderFields* streamHeader,
                                    const std::vector<uint8_t>& payload);
// An 11-byte recovery header followed by the data.
std::vector<uint8_t> MakeRecoveryPacket(uint8_t version, uint32_t timestamp, uint16_t duration, uint8_t row,
                                        uint8_t k, uint8_t m, const std::vector<uint8_t>& data);

// Key bytes from 32 hexadecimal digits (either case); false when malformed.
bool ParseTestKey(const std::string& hex, uint8_t key[16]);

// The protected form of a TRP packet of n >= 1 bytes: n + 1 bytes, byte 0 in
// clear, the CRC-8 of packet bytes 1.. inserted at offset 1, then the whole
// multiples of 16 bytes from offset 1 encrypted in ECB mode.
std::vector<uint8_t> ProtectPacket(const std::vector<uint8_t>& packet, const uint8_t key[16]);

// Deterministic bytes for payloads.
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed);

}  // namespace testsupport
