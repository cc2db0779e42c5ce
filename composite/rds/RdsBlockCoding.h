#pragma once
// The block format of an RDS group (IEC 62106): a 26-bit value in a 32-bit
// word, the 16 information bits in bits 25..10 and, in bits 9..0, the 10-bit
// checkword added (exclusive or) to the block's offset word.
#include <cstdint>

enum RdsOffsetWord : uint32_t {
  kRdsOffsetA = 0x0FC,       // block A of every group (the PI)
  kRdsOffsetB = 0x198,       // block B
  kRdsOffsetC = 0x168,       // block C of version-A groups
  kRdsOffsetCPrime = 0x350,  // block C of version-B groups (carries the PI)
  kRdsOffsetD = 0x1B4,       // block D
};

// The checkword of a 16-bit information word: the remainder of m(x) x^10
// divided by g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, taken as the
// exclusive or of x^(10+i) mod g(x) over the bits i of m that are set.
uint32_t RdsCheckword(uint32_t information);

// One block: the low 16 bits of the information word with its checkword and
// offset word.
inline uint32_t EncodeRdsBlock(uint32_t information, uint32_t offset) {
  information &= 0xFFFFu;
  return (information << 10) | (RdsCheckword(information) ^ offset);
}

// Group code of a block B information word: group type x 2 + version (A 0,
// B 1), 0..31; it indexes the group statistics.
inline int RdsGroupCode(uint32_t blockB) { return static_cast<int>(((blockB >> 12) & 15u) * 2 + ((blockB >> 11) & 1u)); }
