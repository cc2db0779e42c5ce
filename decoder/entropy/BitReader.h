#pragma once
// Coded blocks are read most significant bit first, fields without alignment.
// A read position is (bytePos, bitPos): the byte holding the next unread bit
// and the bit within it, 0 being the most significant. Callers check their
// budget before every read; these helpers do not.
#include <cstdint>

inline uint32_t ReadBit(const uint8_t* data, uint32_t& bytePos, uint32_t& bitPos) {
  const uint32_t bit = (data[bytePos] >> (7 - bitPos)) & 1u;
  if (++bitPos == 8) {
    bitPos = 0;
    ++bytePos;
  }
  return bit;
}

// An unsigned field of n bits (n <= 32), first bit most significant.
inline uint32_t ReadBits(const uint8_t* data, uint32_t& bytePos, uint32_t& bitPos, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value = (value << 1) | ReadBit(data, bytePos, bitPos);
  return value;
}

// Bytes a reader has used: a partly used last byte counts as used.
inline uint32_t BytesTouched(uint32_t bytePos, uint32_t bitPos) { return bytePos + (bitPos != 0 ? 1u : 0u); }

// Bit budget of a block. Payloads are a few kilobytes; the clamp only keeps
// the 32-bit bit count from wrapping for absurd lengths.
inline uint32_t BitBudget(uint32_t availableBytes) {
  constexpr uint32_t kMaxBytes = 0xFFFFFFFFu / 8;
  return 8u * (availableBytes < kMaxBytes ? availableBytes : kMaxBytes);
}

// A unary count: one bits up to and including a zero bit, or up to the
// budget. Returns the number of one bits.
inline uint32_t ReadUnary(const uint8_t* data, uint32_t& bytePos, uint32_t& bitPos, uint32_t& consumed,
                          uint32_t budget) {
  uint32_t ones = 0;
  while (consumed < budget) {
    ++consumed;
    if (ReadBit(data, bytePos, bitPos) == 0) break;
    ++ones;
  }
  return ones;
}

// The raw magnitude after an escape, with the escape's sign (stored as int32,
// a magnitude of more than 31 bits keeping its low 32 bits). False when the
// bits would pass the budget: the escape is cut off by the block's end.
inline bool ReadEscapedValue(const uint8_t* data, uint32_t& bytePos, uint32_t& bitPos, uint32_t& consumed,
                             uint32_t budget, uint32_t escapeBits, bool negative, int32_t& value) {
  if (escapeBits > 32 || budget - consumed < escapeBits) return false;
  const uint32_t m = ReadBits(data, bytePos, bitPos, escapeBits);
  consumed += escapeBits;
  value = static_cast<int32_t>(negative ? 0u - m : m);
  return true;
}

// Appends `run` zeros, stopping at `expectedCount`.
inline void AppendZeros(int32_t* samples, uint32_t& count, uint64_t run, uint32_t expectedCount) {
  const uint32_t room = expectedCount - count;
  const uint32_t zeros = run < room ? static_cast<uint32_t>(run) : room;
  for (uint32_t i = 0; i < zeros; ++i) samples[count + i] = 0;
  count += zeros;
}
