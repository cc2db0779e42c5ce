/*
 * Parses one RDS section per call, holding its bits in a member buffer until the length is
 * confirmed, so that a short section leaves the output untouched.
 */
#include "decoder/entropy/RdsBitReader.h"

#include "decoder/DecoderReport.h"
#include "decoder/entropy/BitReader.h"

RdsBitReader::RdsBitReader(TravoxInstanceConfig* owner_) : owner(owner_) {}

bool RdsBitReader::Read(const uint8_t* data, uint32_t availableBytes, uint32_t& bytesUsed, RdsBlockData& out) {
  bytePos = 0;
  bitPos = 0;
  if (availableBytes < 3) {
    PostBitstreamError(owner);
    LogDecoderError(owner, "Error decoding RDS: not enough bytes, received {}", availableBytes);
    return false;
  }
  const uint32_t header = data[0];
  // Six bits, so at most 63 and below kMaxBits.
  const uint32_t bitCount = header & 0x3Fu;
  bytePos = 1;
  const uint32_t phaseCode = ReadBits(data, bytePos, bitPos, 16);
  // The 24 bits before the RDS bits are included and the sum is rounded up: c = 10 gives 41 / 8 =
  // 5 bytes.
  const uint32_t expectedBytes = (bitCount + 31) / 8;

  const uint32_t budget = BitBudget(availableBytes);
  uint32_t bits = 0;
  while (bits < bitCount && bits < kMaxBits && 8 * bytePos + bitPos < budget)
    bitBuffer[bits++] = static_cast<int32_t>(ReadBit(data, bytePos, bitPos));

  bytesUsed = BytesTouched(bytePos, bitPos);
  // A payload that ends early stops the loop above and shows here as too few bytes.
  if (bytesUsed != expectedBytes) {
    PostBitstreamError(owner);
    LogDecoderError(owner, "Error decoding RDS data, byte mismatch (expected {} bytes, used {})", expectedBytes,
                    bytesUsed);
    return false;
  }
  for (uint32_t j = 0; j < bits; ++j) out.rdsBits.set(j, bitBuffer[j] != 0);
  out.bitCount = static_cast<int32_t>(bits);
  // Code 0x8000 gives 0.5; the largest, 65535, stays just below 1.
  out.phase = static_cast<float>(phaseCode) * 0x1p-16f;
  out.headerBit7 = (header & 0x80u) != 0;
  out.headerBit6 = (header & 0x40u) != 0;
  return true;
}
