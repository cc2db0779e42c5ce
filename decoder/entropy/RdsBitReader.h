#pragma once
// Reads the RDS section of a coded block: a header byte (two flags and a bit
// count c), a 16-bit phase code and c RDS bits, (c + 31) / 8 bytes in all.
// (Also known as the RDS data state / RdsBlockReader of the block decoder.)
#include <cstdint>

#include "decoder/entropy/RdsBlockData.h"

class TravoxInstanceConfig;

class RdsBitReader {
 public:
  static constexpr uint32_t kMaxBits = 100;

  explicit RdsBitReader(TravoxInstanceConfig* owner);

  // data: the first byte of the section; availableBytes: bytes from there to
  // the end of the payload. bytesUsed is written once the section has its
  // three header bytes; `out` (zeroed by the caller) only on success. True
  // when the section was read whole and its length matches its header.
  bool Read(const uint8_t* data, uint32_t availableBytes, uint32_t& bytesUsed, RdsBlockData& out);

  TravoxInstanceConfig* owner;
  uint32_t bytePos = 0;
  uint32_t bitPos = 0;
  int32_t bitBuffer[kMaxBits] = {};  // the bits of the last section read
};
