#pragma once
// The erasure decoder: rebuilds the lost data packets of a redundancy group
// from its recovery packets (a systematic Cauchy Reed-Solomon code over
// GF(256) worked in bit-matrix form, reception/CauchyTables.h).
//
// How the receiver uses it: keep one ErasureWorkspace per receiver
// (allocated once, e.g. with std::make_unique, about 550 KB), list the data
// blocks present followed by the recovery blocks present (ErasureBlock: the
// buffer and its row), and once the list holds k entries call
//
//     int result = reception::CauchyDecode(*workspace, k, m, blocks, blockBytes);
//
// On 0 the recovery entries among the first k, in list order, hold the
// missing data blocks, lowest missing row first, and each entry's row names
// the block it now holds; data entries are untouched. On -1 the group was
// refused with a log line and nothing was changed, so the call may be made
// again once more packets have arrived. The call takes no lock, allocates
// nothing and keeps nothing between calls; one workspace serves one decode
// at a time.
#include <cstdint>

#include "reception/ErasureKernels.h"

namespace reception {

struct ErasureWorkspace {
  static constexpr int kBlockCapacity = 2048;                   // longest block accepted
  static constexpr int kMaxMissing = 255;                       // rows one decode can rebuild
  static constexpr int kSystemStride = 512;                     // bytes of a row of [A | I]

  alignas(64) uint8_t cauchyMatrix[65536];                      // generated rows, stride k
  alignas(64) uint8_t system[kMaxMissing * kSystemStride];      // the missing rows' matrix and its inverse
  alignas(64) uint8_t rowWindows[32 * kSystemStride];           // window rows of the inversion's pivot row
  alignas(64) uint8_t dataCoefficients[kMaxMissing * 256];      // recovery rows against the data present
  alignas(64) uint8_t tables[ErasureScratch::kTableBytes];
  alignas(64) uint8_t combined[kMaxMissing * ErasureScratch::kStripBytes];
  alignas(64) uint8_t tail[kMaxMissing * ErasureScratch::kStripBytes];
};

// k data rows (0..k-1) and m recovery rows (k..k+m-1), k + m <= 256.
// blocks[0..k-1] are read, further entries are neither read nor changed.
// blockBytes is at most 2048, and a multiple of 8 unless the group has a
// single recovery row or the only missing row of a one-row group is covered
// by the parity row (which is then the data block itself).
int CauchyDecode(ErasureWorkspace& workspace, int k, int m, ErasureBlock* blocks, int blockBytes);

// CauchyDecode with a given build of the kernels.
int CauchyDecode(const ErasureKernels& kernels, ErasureWorkspace& workspace, int k, int m, ErasureBlock* blocks,
                 int blockBytes);

}  // namespace reception
