#pragma once
// The steps of the erasure decoder (reception/CauchyDecode.h). Every block is
// cut into eight sub-blocks of S = length / 8 bytes, a field element e acts on
// a block as the 8 x 8 matrix over GF(2) whose row j is the byte e * 2^j
// (bit i of row j puts source sub-block i into destination sub-block j), and
// all work on the data is XOR of whole sub-blocks.
//
// Acting so is a ring homomorphism from GF(256) into the 8 x 8 matrices over
// GF(2), and so is its blockwise extension from n x n matrices over GF(256)
// into 8n x 8n matrices over GF(2): the bit matrix of a product is the
// product of the bit matrices, and the bit matrix of an inverse is the inverse
// of the bit matrix. The decoder therefore inverts the small n x n matrix of
// the missing blocks over GF(256) and applies its bit matrix, which gives the
// very bytes that eliminating the 8n x 8n bit matrix would give, and a bit
// matrix that cannot be inverted belongs to a GF(256) matrix that cannot.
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

// Scratch areas of a rebuild. The strip width is at most 64 bytes and n at
// most 255; the tables start on a multiple of 64 bytes, the other areas
// need no alignment.
struct ErasureScratch {
  static constexpr int kTableBytes = 16384;    // window tables of one group of sources
  static constexpr int kStripBytes = 8 * 64;   // the eight sub-blocks of one block in one strip
  uint8_t* tables;    // kTableBytes
  uint8_t* combined;  // n * kStripBytes: the recovery blocks without the data blocks present
  uint8_t* tail;      // n * kStripBytes: the last strip's output until the end
};

// What rebuildBlocks works on: n recovery blocks whose buffers receive the
// missing data blocks, the data blocks present, and two coefficient
// matrices over GF(256), both stored row after row:
//   combined_i = recovery_i + sum over j of dataCoefficients[i][j] x data_j
//   output_i   = sum over c of inverse[i][c] x combined_c
// (n x dataCount and n x n elements). Each output is written over the
// buffer of recoveries[i] once every input byte it depends on has been read.
struct ErasureRebuild {
  int recoveryCount;
  ErasureBlock* const* recoveries;
  int dataCount;
  ErasureBlock* const* dataBlocks;
  const uint8_t* dataCoefficients;
  int dataCoefficientStride;
  const uint8_t* inverse;
  int inverseStride;
  int subBlockBytes;
  ErasureScratch scratch;
};

struct ErasureKernels {
  // out = a ^ b over n bytes; out may be a or b.
  void (*xorBlocks)(uint8_t* out, const uint8_t* a, const uint8_t* b, int n);
  // dst ^= src over n bytes (the two do not overlap).
  void (*xorBlocksInPlace)(uint8_t* dst, const uint8_t* src, int n);
  // dst ^= a ^ b over n bytes in one pass.
  void (*xorPairInPlace)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n);

  // Inverts the n x n matrix held in columns 0 .. n - 1 of the rows of
  // `system` (n rows, `stride` bytes apart, stride >= 2n and a multiple of
  // 64) by Gauss-Jordan elimination over GF(256); columns n .. stride - 1
  // are overwritten. On true the inverse is in columns n .. 2n - 1; false
  // when the matrix is singular. `doublings` holds 8 * stride bytes of
  // scratch.
  bool (*invertMatrix)(uint8_t* system, int n, int stride, uint8_t* doublings);

  // The two products of ErasureRebuild, in strips of up to two vectors of
  // every sub-block: each source's strip is combined into the 32 XORs of
  // its sub-blocks 0-3 and 4-7 (two 4-bit windows), and each output
  // sub-block's strip is the XOR over the sources of the two combinations
  // that its coefficient's row byte selects, gathered in registers and
  // stored once. An output whose data coefficients are all 1 (the parity
  // row) takes the data blocks' sub-blocks themselves.
  void (*rebuildBlocks)(const ErasureRebuild& rebuild);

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
