/*
 * Makes groups of data and recovery blocks and gets lost data back from them. Each recovery row is
 * a sum of data blocks weighted by ErasureCoefficient, and AddProduct forms each term with XOR
 * alone, treating a block as eight equal sub-blocks. The solver takes its equations from the same
 * two functions, so rows, sub-block order and coefficients must mean the same on both sides. Apart
 * from a table of inverses built on first use, no state is kept between calls.
 */
#include "tests/support/ErasureTestCode.h"

#include <array>
#include <random>

#include "reception/CauchyTables.h"

namespace testsupport {

// x runs through a, 2a, 4a and so on, and is reduced as soon as it passes eight bits. For 0x80
// times 2, x becomes 0x100, then 0x100 ^ 0x187 = 0x87, which the set bit of b adds to the product.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
  unsigned x = a;
  unsigned product = 0;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x187;
  }
  return static_cast<uint8_t>(product);
}

uint8_t GfInverse(uint8_t a) {
  // a^254 = 1 / a in a field of 256 elements, worked out once for every a.
  static const std::array<uint8_t, 256> inverses = [] {
    std::array<uint8_t, 256> table{};
    // Starts at 1 so that entry 0 keeps its zero; GfDivide by 0 therefore gives 0.
    for (int x = 1; x < 256; ++x) {
      uint8_t power = 1;
      for (int i = 0; i < 254; ++i) power = GfMultiply(power, static_cast<uint8_t>(x));
      table[x] = power;
    }
    return table;
  }();
  return inverses[a];
}

uint8_t GfDivide(uint8_t dividend, uint8_t divisor) { return GfMultiply(dividend, GfInverse(divisor)); }

// Adds up the ones of e * 2^b for b = 0 to 7. For e = 1 that is 8; for e = 2 it is 7 + 4 = 11, the
// last product being 0x87.
int GfBitWeight(uint8_t e) {
  int weight = 0;
  for (int b = 0; b < 8; ++b) {
    weight += __builtin_popcount(e);
    e = GfMultiply(e, 2);
  }
  return weight;
}

uint8_t ErasureCoefficient(int k, int m, int r, int j) {
  (void)k;
  if (r == 0) return 1;
  // The stored matrices leave out row 0 and have 256 - m columns, hence r - 1: for m = 3, r = 2, j
  // = 5 the entry is 253 + 5 = 258 past the offset.
  if (m <= 6) return reception::CauchyFixedMatrices[reception::CauchyFixedMatrixOffset(m) + (r - 1) * (256 - m) + j];
  const uint8_t x = reception::CauchyRowValues[r - 1];
  // The column lists begin with the value for j = 1; column 0 has y = 1 for every m.
  const uint8_t y = j == 0 ? 1 : reception::CauchyColumnValues[reception::CauchyColumnListStart(m) + j - 1];
  return GfDivide(y, static_cast<uint8_t>(x ^ y));
}

void AddProduct(uint8_t e, const uint8_t* block, uint8_t* out, int blockBytes) {
  if (e == 1) {  // the block itself, at any length (groups with one recovery row)
    for (int i = 0; i < blockBytes; ++i) out[i] ^= block[i];
    return;
  }
  const int s = blockBytes / 8;
  // For e = 2, output sub-block 0 takes input sub-block 1, while sub-block 7 (power 0x87) takes 0,
  // 1, 2 and 7.
  uint8_t power = e;  // e * 2^b
  for (int b = 0; b < 8; ++b) {
    for (int t = 0; t < 8; ++t)
      if ((power >> t) & 1)
        for (int i = 0; i < s; ++i) out[b * s + i] ^= block[t * s + i];
    power = GfMultiply(power, 2);
  }
}

// Reads only the first k entries, so `data` may already hold recovery rows behind them. All k
// blocks must be as long as the first.
Block MakeRecoveryBlock(int k, int m, int r, const std::vector<Block>& data) {
  const int blockBytes = static_cast<int>(data[0].size());
  Block out(blockBytes, 0);
  for (int j = 0; j < k; ++j) AddProduct(ErasureCoefficient(k, m, r, j), data[j].data(), out.data(), blockBytes);
  return out;
}

ErasureGroup MakeErasureGroup(int k, int m, int blockBytes, uint32_t seed) {
  ErasureGroup group{k, m, blockBytes, {}};
  // The standard fixes the mt19937 sequence, so a seed gives the same group on every platform.
  std::mt19937 random(seed);
  for (int j = 0; j < k; ++j) {
    Block block(blockBytes);
    for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
    group.blocks.push_back(std::move(block));
  }
  for (int r = 0; r < m; ++r) group.blocks.push_back(MakeRecoveryBlock(k, m, r, group.blocks));
  return group;
}

bool NaiveErasureSolve(int k, int m, int blockBytes, const std::vector<ReceivedBlock>& received,
                       std::vector<Block>* rebuilt) {
  const int s = blockBytes / 8;
  std::vector<bool> present(k, false);
  std::vector<const ReceivedBlock*> recoveries;
  for (const ReceivedBlock& block : received) {
    if (block.row < k)
      present[block.row] = true;
    else
      recoveries.push_back(&block);
  }
  std::vector<int> missing;
  for (int row = 0; row < k; ++row)
    if (!present[row]) missing.push_back(row);
  const int n = static_cast<int>(missing.size());
  const int unknowns = 8 * n;

  // One equation per recovery sub-block: a row of coefficients over the
  // unknown sub-blocks (missing block c, sub-block t) and its right-hand side,
  // the recovery sub-block with the known data blocks taken out.
  std::vector<std::vector<uint8_t>> coefficients;
  std::vector<Block> sides;
  for (const ReceivedBlock* recovery : recoveries) {
    const int r = recovery->row - k;
    // Adding and subtracting are both XOR, so adding the known blocks' products again removes them
    // from this copy.
    Block side = recovery->bytes;
    for (const ReceivedBlock& block : received)
      if (block.row < k) AddProduct(ErasureCoefficient(k, m, r, block.row), block.bytes.data(), side.data(), blockBytes);
    for (int b = 0; b < 8; ++b) {
      std::vector<uint8_t> equation(unknowns, 0);
      for (int c = 0; c < n; ++c) {
        uint8_t power = ErasureCoefficient(k, m, r, missing[c]);
        for (int i = 0; i < b; ++i) power = GfMultiply(power, 2);
        for (int t = 0; t < 8; ++t) equation[8 * c + t] = (power >> t) & 1;
      }
      coefficients.push_back(std::move(equation));
      sides.emplace_back(side.begin() + b * s, side.begin() + (b + 1) * s);
    }
  }
  // The system must be square: two missing blocks make 16 unknowns and need exactly two recovery
  // blocks. `rebuilt` is left untouched on failure.
  if (static_cast<int>(coefficients.size()) != unknowns) return false;

  for (int column = 0; column < unknowns; ++column) {
    int pivot = column;
    while (pivot < unknowns && coefficients[pivot][column] == 0) ++pivot;
    if (pivot == unknowns) return false;
    std::swap(coefficients[pivot], coefficients[column]);
    std::swap(sides[pivot], sides[column]);
    // Clears the column above and below the pivot, so no back substitution is needed; the sides
    // undergo the same row operations.
    for (int row = 0; row < unknowns; ++row) {
      if (row == column || coefficients[row][column] == 0) continue;
      for (int i = 0; i < unknowns; ++i) coefficients[row][i] ^= coefficients[column][i];
      for (int i = 0; i < s; ++i) sides[row][i] ^= sides[column][i];
    }
  }
  // The matrix is now the identity, so side 8 * c + t is sub-block t of missing block c.
  rebuilt->clear();
  for (int c = 0; c < n; ++c) {
    Block block;
    for (int t = 0; t < 8; ++t) block.insert(block.end(), sides[8 * c + t].begin(), sides[8 * c + t].end());
    rebuilt->push_back(std::move(block));
  }
  return true;
}

}  // namespace testsupport
