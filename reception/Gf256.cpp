#include "reception/Gf256.h"

namespace reception {
namespace {

constexpr std::array<uint8_t, 511> MakeExp() {
  std::array<uint8_t, 511> exp{};
  unsigned x = 1;
  for (int i = 0; i < 511; ++i) {
    exp[i] = static_cast<uint8_t>(x);
    x <<= 1;
    if (x & 0x100) x ^= kGf256Polynomial;
  }
  return exp;
}

constexpr std::array<uint16_t, 256> MakeLog(const std::array<uint8_t, 511>& exp) {
  std::array<uint16_t, 256> log{};
  for (int e = 1; e <= 255; ++e) log[exp[e]] = static_cast<uint16_t>(e);
  return log;
}

constexpr std::array<uint8_t, 511> kExp = MakeExp();
constexpr std::array<uint16_t, 256> kLog = MakeLog(kExp);

// Plain arrays keep the compile-time evaluation within every compiler's step
// limit. The quotient b / a is the product of b and 2^(255 - log a).
struct alignas(64) ProductTable {
  uint8_t entries[65536];
};

constexpr ProductTable MakeProducts(bool quotients) {
  ProductTable table{};
  const uint8_t* exp = kExp.data();
  const uint16_t* log = kLog.data();
  for (int a = 1; a < 256; ++a) {
    const int la = quotients ? 255 - log[a] : log[a];
    uint8_t* row = table.entries + 256 * a;
    for (int b = 1; b < 256; ++b) row[b] = exp[la + log[b]];
  }
  return table;
}

constexpr std::array<uint8_t, 256> MakeInverse() {
  std::array<uint8_t, 256> inverse{};
  for (int a = 1; a < 256; ++a) inverse[a] = kExp[255 - kLog[a]];
  return inverse;
}

constexpr ProductTable kProducts = MakeProducts(false);
constexpr ProductTable kQuotients = MakeProducts(true);

}  // namespace

// The header's extern declarations give these constants external linkage.
constexpr std::array<uint8_t, 511> Gf256ExpTable = kExp;
constexpr std::array<uint16_t, 256> Gf256LogTable = kLog;
constexpr std::array<uint8_t, 256> Gf256InverseTable = MakeInverse();
const uint8_t* const Gf256MulTable = kProducts.entries;
const uint8_t* const Gf256DivTable = kQuotients.entries;

}  // namespace reception
