#pragma once
// The steps of the erasure decoder (reception/CauchyDecode.h). Every block is
// cut into eight sub-blocks of S = length / 8 bytes, a field element e acts on
// a block as the 8 x 8 matrix over GF(2) whose row j is the byte e * 2^j
// (bit i of row j puts source sub-block i into destination sub-block j), and
// all work on the data is XOR of whole sub-blocks.
//
// The steps exist in a generic build (16-byte vectors) and an AVX2 build
// (32-byte vectors). Both follow the same order of operations and leave the
// same bytes; the build is chosen once, from the processor's features.
// CauchyDecode makes every check before it calls a step: the steps trust
// their arguments and report nothing.
#include <cstdint>

namespace reception {

// One block handed to the erasure decoder: its bytes and its row in the group
// (below k a data block, k + r recovery row r).
struct ErasureBlock {
  uint8_t* data;
  uint8_t row;
};

// Sixteen sub-block pointers indexed by a 4-bit value v: slot v holds the
// XOR of those of four consecutive sub-blocks (slots 1, 2, 4 and 8, which
// point into a block) whose bits are set in v. Slots 3, 5-7 and 9-15 point
// at scratch areas; slot 0 is never read.
struct WindowTable {
  uint8_t* slot[16];
};

// Clears both tables and points their eleven combination slots, in the slot
// order 3, 5, 6, 7, 9 .. 15, at the consecutive S-byte areas 11t .. 11t + 10
// of scratch (which must hold 22 * S bytes).
void BindWindowTables(WindowTable tables[2], uint8_t* scratch, int subBlockBytes);

// The decode bit matrix: 8n rows of wordsPerRow = (8n + 63) / 64 words; bit c
// of a row is bit c % 64 of its word c / 64. Row 8i + b stands for sub-block
// b of recoveries[i]; column 8c + t for sub-block t of the c-th missing data
// block. Below, sub(J) is sub-block J % 8 of recoveries[J / 8].
struct ErasureKernels {
  // out = a ^ b over n bytes; out may be a or b.
  void (*xorBlocks)(uint8_t* out, const uint8_t* a, const uint8_t* b, int n);
  // dst ^= src over n bytes (the two do not overlap).
  void (*xorBlocksInPlace)(uint8_t* dst, const uint8_t* src, int n);
  // dst ^= a ^ b over n bytes in one pass.
  void (*xorPairInPlace)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n);
  // dst ^= src over count 64-bit words.
  void (*xorWordsInPlace)(uint64_t* dst, const uint64_t* src, int count);
  // Exchanges n bytes of two areas that do not overlap.
  void (*swapBlocks)(uint8_t* a, uint8_t* b, int n);
  // Fills the eleven combination slots of a table from its slots 1, 2, 4, 8.
  void (*fillWindowTable)(WindowTable& table, int subBlockBytes);

  // Removes the share of every present data block from every recovery block:
  // recovery block R of row k + r receives a(r, c) x D for every data block D
  // of row c, k being dataBlockCount + recoveryCount. The element of recovery
  // row r >= 1 and column c is matrix[(r - 1) * matrixStride + c]; the parity
  // row and elements equal to 1 take one whole-block XOR.
  void (*eliminateDataBlocks)(ErasureBlock* const* dataBlocks, int dataBlockCount, ErasureBlock* const* recoveries,
                              int recoveryCount, const uint8_t* matrix, int matrixStride, int subBlockBytes);
  // The same bytes, with every data block's sub-blocks combined once into
  // the two window tables (sub-blocks 0-3 in table 0, 4-7 in table 1).
  void (*eliminateDataBlocksWindowed)(ErasureBlock* const* dataBlocks, int dataBlockCount,
                                      ErasureBlock* const* recoveries, int recoveryCount, const uint8_t* matrix,
                                      int matrixStride, int subBlockBytes, WindowTable* windowTables);

  // Gaussian elimination of the bit matrix to upper triangular form, each
  // row exchange and row XOR applied at once to the sub-blocks; the pivot of
  // a column is the first row from the diagonal down that has its bit.
  // Leaves zeros below the diagonal; a column without a pivot is passed over.
  void (*eliminateBitMatrix)(int recoveryCount, ErasureBlock* const* recoveries, uint64_t* bitMatrix, int wordsPerRow,
                             int subBlockBytes);
  // The same factorisation on the bit matrix alone (rowCount = 8n rows):
  // rows are exchanged whole and the bit each reduction would clear stays set
  // as the record of the row operation, so that on return the bits on and
  // above the diagonal equal those eliminateBitMatrix leaves and the bits
  // below it are the lower factor. exchanges[c] (c < rowCount - 1) receives
  // the row exchanged with row c at column c (c itself when none). Returns
  // whether the matrix is invertible: every diagonal bit set, the last one
  // included.
  bool (*factorBitMatrix)(int rowCount, uint64_t* bitMatrix, int wordsPerRow, uint16_t* exchanges);
  // After factorBitMatrix (recoveryCount >= 3): applies its row exchanges to
  // the sub-blocks, then the recorded row operations in column order (the
  // forward substitution), four columns at a time through the window tables
  // for all but the last three recovery blocks. The sub-blocks then hold what
  // eliminateBitMatrix leaves in them.
  void (*eliminateBitMatrixWindowed)(int recoveryCount, ErasureBlock* const* recoveries, const uint64_t* bitMatrix,
                                     int wordsPerRow, int subBlockBytes, WindowTable* windowTables,
                                     const uint16_t* exchanges);
  // Solves the upper triangular system (recoveryCount >= 3), reading only
  // the bits above the diagonal: for every column J from the last down, sub(J)
  // is XORed into every sub(I), I < J, whose row has bit J. Windows serve the
  // recovery blocks from the last down to the fourth (table 0 holds the high
  // half of a window, table 1 the low half); the first 24 columns go one by
  // one.
  void (*backSubstituteWindowed)(int recoveryCount, ErasureBlock* const* recoveries, const uint64_t* bitMatrix,
                                 int wordsPerRow, int subBlockBytes, WindowTable* windowTables);
  // The plain back-substitution of columns lastColumn down to 1.
  void (*backSubstituteColumns)(ErasureBlock* const* recoveries, const uint64_t* bitMatrix, int wordsPerRow,
                                int subBlockBytes, int lastColumn);

  // A group with one recovery row: the first entry whose row is k or above
  // receives the XOR of every other of the k entries (sources two at a time,
  // any length) and takes the lowest data row no other entry holds.
  void (*singleRecovery)(int k, ErasureBlock* blocks, int blockBytes);
};

enum class ErasureBuild { kGeneric, kAvx2 };

// The kernels of one build. The AVX2 build may only run where
// platform::UseAvxBuild() is true.
const ErasureKernels& GetErasureKernels(ErasureBuild build);

// The build this processor runs, decided once on first use.
ErasureBuild ActiveErasureBuild();

}  // namespace reception
