#pragma once
// The RDS data of one coded block, carried with the decoded block to the
// playout side and its RDS generator. (Also known as RdsBlock: rdsBits =
// bits, phase = fraction, headerBit7 = flagA, headerBit6 = flagB.)
#include <bitset>
#include <cstdint>

struct RdsBlockData {
  static constexpr int kMaxBits = 100;
  std::bitset<kMaxBits> rdsBits;  // position j: the j-th RDS bit of the block
  int32_t bitCount = 0;           // 0..63; 0: the block carries no RDS bits
  float phase = 0;                // in RDS bit periods, 0 <= phase < 1
  bool headerBit7 = false;
  bool headerBit6 = false;
};
