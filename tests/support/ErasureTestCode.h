#pragma once
// Test support: the erasure code of the recovery packets, written from the
// code's definition apart from the decoder. GF(256) arithmetic is done by
// shift and XOR (polynomial 0x187), products of elements and blocks by the
// bit-matrix rule (sub-block b of e x D is the XOR of the sub-blocks t of D
// for which bit t of e * 2^b is set), and a plain Gauss-Jordan solver over
// GF(2) rebuilds lost blocks as a second decoder. Only the code's constant
// tables (row values, column lists, the fixed matrices) are shared with the
// decoder: they are part of the stream format.
#include <cstdint>
#include <vector>

namespace testsupport {

using Block = std::vector<uint8_t>;

uint8_t GfMultiply(uint8_t a, uint8_t b);
uint8_t GfInverse(uint8_t a);  // 0 for 0
uint8_t GfDivide(uint8_t dividend, uint8_t divisor);
// Ones of the 8 x 8 GF(2) matrix by which e acts on eight sub-blocks.
int GfBitWeight(uint8_t e);

// a(r, j): the coefficient of data block j in recovery row r (0 = parity row)
// of a group with k data and m recovery rows.
uint8_t ErasureCoefficient(int k, int m, int r, int j);

// out ^= e x block (bit-matrix form); block length a multiple of 8 unless e
// is 1.
void AddProduct(uint8_t e, const uint8_t* block, uint8_t* out, int blockBytes);

// Recovery row r of a group made of the k data blocks.
Block MakeRecoveryBlock(int k, int m, int r, const std::vector<Block>& data);

// A group with random data: blocks[0..k-1] the data, blocks[k..k+m-1] the
// recovery rows.
struct ErasureGroup {
  int k = 0;
  int m = 0;
  int blockBytes = 0;
  std::vector<Block> blocks;
};
ErasureGroup MakeErasureGroup(int k, int m, int blockBytes, uint32_t seed);

// A received block: its row and bytes.
struct ReceivedBlock {
  int row;
  Block bytes;
};

// Rebuilds the data rows missing from `received` (exactly k blocks of the
// group, data and recovery rows in any order) by Gauss-Jordan elimination of
// the whole GF(2) system, one unknown per missing sub-block. Fills `rebuilt`
// with the missing rows in increasing order; false when the system is
// singular. Meant for a few dozen missing rows at most.
bool NaiveErasureSolve(int k, int m, int blockBytes, const std::vector<ReceivedBlock>& received,
                       std::vector<Block>* rebuilt);

}  // namespace testsupport
