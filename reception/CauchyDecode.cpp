#include "reception/CauchyDecode.h"

#include "core/Logger.h"
#include "platform/System.h"
#include "reception/CauchyTables.h"
#include "reception/Gf256.h"

namespace reception {

extern const ErasureKernels kGenericErasureKernels;
extern const ErasureKernels kAvx2ErasureKernels;

const ErasureKernels& GetErasureKernels(ErasureBuild build) {
  return build == ErasureBuild::kAvx2 ? kAvx2ErasureKernels : kGenericErasureKernels;
}

ErasureBuild ActiveErasureBuild() {
  static const ErasureBuild build = platform::UseAvxBuild() ? ErasureBuild::kAvx2 : ErasureBuild::kGeneric;
  return build;
}

void BindWindowTables(WindowTable tables[2], uint8_t* scratch, int subBlockBytes) {
  static constexpr int kCombinationSlots[11] = {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
  for (int t = 0; t < 2; ++t) {
    for (uint8_t*& slot : tables[t].slot) slot = nullptr;
    for (int p = 0; p < 11; ++p) tables[t].slot[kCombinationSlots[p]] = scratch + (11 * t + p) * subBlockBytes;
  }
}

namespace {

constexpr int kMaxRows = 256;

// The rows 8i..8i+7 of recovery entry i against the missing rows: the byte
// of missing row c in row 8i + b is a(r, missing[c]) * 2^b. The parity row's
// rows are the whole-word pattern 2^b in every byte.
void BuildDecodeBitMatrix(uint64_t* bitMatrix, int wordsPerRow, ErasureBlock* const* recoveries, int recoveryCount,
                          int k, const uint8_t* missing, CauchyMatrix matrix) {
  for (int i = 0; i < recoveryCount; ++i) {
    const int r = recoveries[i]->row - k;
    uint64_t* rows = bitMatrix + 8 * i * wordsPerRow;
    for (int b = 0; b < 8; ++b) {
      const uint64_t fill = r == 0 ? uint64_t{0x0101010101010101} << b : 0;
      for (int w = 0; w < wordsPerRow; ++w) rows[b * wordsPerRow + w] = fill;
    }
    if (r == 0) continue;
    const uint8_t* coefficients = matrix.base + (r - 1) * matrix.stride;
    for (int c = 0; c < recoveryCount; ++c) {
      uint8_t e = coefficients[missing[c]];
      for (int b = 0; b < 8; ++b) {
        rows[b * wordsPerRow + (c >> 3)] |= uint64_t{e} << (8 * (c & 7));
        e = Gf256Double(e);
      }
    }
  }
}

// The caller's promises, checked before anything is touched.
bool CheckGroup(int k, int m, const ErasureBlock* blocks, int blockBytes) {
  if (blockBytes < 0 || blockBytes > ErasureWorkspace::kBlockCapacity) {
    Penwick::Log(Penwick::kLogWarning, "Erasure decoding refused: block length {} is outside 0 to {}", blockBytes,
                 ErasureWorkspace::kBlockCapacity);
    return false;
  }
  if (k < 1 || m < 1 || k + m > kMaxRows) {
    Penwick::Log(Penwick::kLogWarning,
                 "Erasure decoding refused: {} data and {} recovery rows do not form a group of at most 256 rows", k,
                 m);
    return false;
  }
  bool seen[kMaxRows] = {};
  for (int i = 0; i < k; ++i) {
    const int row = blocks[i].row;
    if (blocks[i].data == nullptr && blockBytes > 0) {
      Penwick::Log(Penwick::kLogWarning, "Erasure decoding refused: entry {} (row {}) has no data", i, row);
      return false;
    }
    if (row >= k + m) {
      Penwick::Log(Penwick::kLogWarning, "Erasure decoding refused: entry {} names row {} of a group of {} rows", i,
                   row, k + m);
      return false;
    }
    if (seen[row]) {
      Penwick::Log(Penwick::kLogWarning, "Erasure decoding refused: row {} is listed twice", row);
      return false;
    }
    seen[row] = true;
  }
  // With k distinct rows, as many recovery entries as data rows are missing.
  return true;
}

}  // namespace

int CauchyDecode(ErasureWorkspace& workspace, int k, int m, ErasureBlock* blocks, int blockBytes) {
  return CauchyDecode(GetErasureKernels(ActiveErasureBuild()), ErasureSolver::kAuto, workspace, k, m, blocks,
                      blockBytes);
}

int CauchyDecode(const ErasureKernels& kernels, ErasureSolver solver, ErasureWorkspace& workspace, int k, int m,
                 ErasureBlock* blocks, int blockBytes) {
  if (!CheckGroup(k, m, blocks, blockBytes)) return -1;

  ErasureBlock* dataList[kMaxRows];
  ErasureBlock* recoveryList[kMaxRows];
  bool present[kMaxRows] = {};
  int dataCount = 0;
  int recoveryCount = 0;
  for (int i = 0; i < k; ++i) {
    if (blocks[i].row < k) {
      dataList[dataCount++] = &blocks[i];
      present[blocks[i].row] = true;
    } else {
      recoveryList[recoveryCount++] = &blocks[i];
    }
  }
  if (recoveryCount == 0) return 0;

  uint8_t missing[kMaxRows];
  for (int row = 0, c = 0; c < recoveryCount; ++row)
    if (!present[row]) missing[c++] = static_cast<uint8_t>(row);

  // The parity row of a one-row group is the data block itself; any other
  // recovery row of it is a(r, 0) x D0 and is solved like every other group.
  if (k == 1 && recoveryList[0]->row == k) {
    recoveryList[0]->row = 0;
    return 0;
  }
  if (m == 1) {
    kernels.singleRecovery(k, blocks, blockBytes);
    return 0;
  }
  if (blockBytes % 8 != 0) {
    Penwick::Log(Penwick::kLogWarning, "Erasure decoding refused: block length {} is not a multiple of 8", blockBytes);
    return -1;
  }

  CauchyMatrix matrix;
  if (m <= 6) {
    matrix = FixedCauchyMatrix(m);
  } else {
    // Only the rows of the recovery entries in use are read.
    matrix = {workspace.cauchyMatrix, k};
    for (int i = 0; i < recoveryCount; ++i) {
      const int r = recoveryList[i]->row - k;
      if (r > 0) GenerateCauchyRow(k, m, r - 1, workspace.cauchyMatrix + (r - 1) * k);
    }
  }

  const int subBlockBytes = blockBytes / 8;
  const int rowCount = 8 * recoveryCount;
  const int wordsPerRow = (rowCount + 63) / 64;
  uint64_t* bitMatrix = workspace.bitMatrix;
  const bool windowed =
      solver == ErasureSolver::kWindowed ? recoveryCount >= 3 : solver == ErasureSolver::kAuto && recoveryCount > 4;

  // The factorisation touches no block, so a system the recovery rows cannot
  // solve is refused before any buffer changes.
  BuildDecodeBitMatrix(bitMatrix, wordsPerRow, recoveryList, recoveryCount, k, missing, matrix);
  if (!kernels.factorBitMatrix(rowCount, bitMatrix, wordsPerRow, workspace.rowExchanges)) {
    Penwick::Log(Penwick::kLogWarning,
                 "Erasure decoding failed: the recovery rows of the group (k = {}, m = {}) do not determine its {} "
                 "missing rows",
                 k, m, recoveryCount);
    return -1;
  }

  WindowTable windowTables[2];
  if (windowed) {
    BindWindowTables(windowTables, workspace.windowScratch, subBlockBytes);
    if (dataCount > 0)
      kernels.eliminateDataBlocksWindowed(dataList, dataCount, recoveryList, recoveryCount, matrix.base,
                                          matrix.stride, subBlockBytes, windowTables);
    kernels.eliminateBitMatrixWindowed(recoveryCount, recoveryList, bitMatrix, wordsPerRow, subBlockBytes,
                                       windowTables, workspace.rowExchanges);
    kernels.backSubstituteWindowed(recoveryCount, recoveryList, bitMatrix, wordsPerRow, subBlockBytes, windowTables);
  } else {
    if (dataCount > 0)
      kernels.eliminateDataBlocks(dataList, dataCount, recoveryList, recoveryCount, matrix.base, matrix.stride,
                                  subBlockBytes);
    // The direct elimination works on the matrix as built.
    BuildDecodeBitMatrix(bitMatrix, wordsPerRow, recoveryList, recoveryCount, k, missing, matrix);
    kernels.eliminateBitMatrix(recoveryCount, recoveryList, bitMatrix, wordsPerRow, subBlockBytes);
    kernels.backSubstituteColumns(recoveryList, bitMatrix, wordsPerRow, subBlockBytes, rowCount - 1);
  }
  for (int i = 0; i < recoveryCount; ++i) recoveryList[i]->row = missing[i];
  return 0;
}

}  // namespace reception
