#include "composite/rds/RdsBlockCoding.h"

#include <array>

namespace {

constexpr uint32_t kGenerator = 0x5B9;  // x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1

// x^(10+i) mod g(x) for i = 0..15, worked out once when the program is built.
constexpr std::array<uint32_t, 16> MakeCheckwordTable() {
  std::array<uint32_t, 16> table{};
  uint32_t r = kGenerator & 0x3FFu;  // x^10 mod g
  for (int i = 0; i < 16; ++i) {
    table[i] = r;
    r <<= 1;
    if (r & 0x400u) r ^= kGenerator;
  }
  return table;
}

constexpr std::array<uint32_t, 16> kCheckwordTable = MakeCheckwordTable();

}  // namespace

uint32_t RdsCheckword(uint32_t information) {
  uint32_t c = 0;
  for (int i = 0; i < 16; ++i) {
    if ((information >> i) & 1u) c ^= kCheckwordTable[i];
  }
  return c;
}
