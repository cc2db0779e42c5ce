#pragma once
// Arithmetic of GF(256) as the erasure code uses it: polynomial
// x^8 + x^7 + x^2 + x + 1 (0x187), generator 2, addition is XOR. Every table
// is constant data, computed by the compiler, so nothing is built or freed
// while the program runs and any thread may read them at any time.
#include <array>
#include <cstdint>

namespace reception {

inline constexpr unsigned kGf256Polynomial = 0x187;

// Entry i is 2^(i mod 255), 0 <= i <= 510, so a sum of two logarithms needs
// no reduction.
extern const std::array<uint8_t, 511> Gf256ExpTable;
// Entry x (1..255) is the e in 1..255 with 2^e = x (so entry 1 is 255);
// entry 0 is not used.
extern const std::array<uint16_t, 256> Gf256LogTable;
// Entry x is 1 / x; entry 0 is 0.
extern const std::array<uint8_t, 256> Gf256InverseTable;
// 65,536 bytes each: [256 a + b] = a * b, and b / a (the row is the
// divisor). Row 0 and column 0 of both are 0.
extern const uint8_t* const Gf256MulTable;
extern const uint8_t* const Gf256DivTable;

inline uint8_t Gf256Mul(uint8_t a, uint8_t b) { return Gf256MulTable[256u * a + b]; }
inline uint8_t Gf256Div(uint8_t dividend, uint8_t divisor) { return Gf256DivTable[256u * divisor + dividend]; }
// 2 * e: the next row of an element's bit matrix.
inline uint8_t Gf256Double(uint8_t e) { return Gf256MulTable[512u + e]; }

}  // namespace reception
