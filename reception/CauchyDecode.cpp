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

namespace {

constexpr int kMaxRows = 256;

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
  return CauchyDecode(GetErasureKernels(ActiveErasureBuild()), workspace, k, m, blocks, blockBytes);
}

int CauchyDecode(const ErasureKernels& kernels, ErasureWorkspace& workspace, int k, int m, ErasureBlock* blocks,
                 int blockBytes) {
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
  // One block rebuilt from the parity row: the XOR of the row and the data
  // present, which is all the general solve would compute.
  if (recoveryCount == 1 && recoveryList[0]->row == k) {
    kernels.singleRecovery(k, blocks, blockBytes);
    return 0;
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
  // a(r, column) of the recovery row of entry i; the parity row is all ones.
  auto coefficient = [&](int i, int column) -> uint8_t {
    const int r = recoveryList[i]->row - k;
    return r == 0 ? 1 : matrix.base[(r - 1) * matrix.stride + column];
  };

  // The matrix of the recovery rows against the missing rows, inverted before
  // any buffer is touched: a system the recovery rows cannot solve is refused
  // with every block as it was.
  constexpr int kStride = ErasureWorkspace::kSystemStride;
  for (int i = 0; i < recoveryCount; ++i)
    for (int c = 0; c < recoveryCount; ++c) workspace.system[i * kStride + c] = coefficient(i, missing[c]);
  if (!kernels.invertMatrix(workspace.system, recoveryCount, kStride, workspace.rowWindows)) {
    Penwick::Log(Penwick::kLogWarning,
                 "Erasure decoding failed: the recovery rows of the group (k = {}, m = {}) do not determine its {} "
                 "missing rows",
                 k, m, recoveryCount);
    return -1;
  }
  for (int i = 0; i < recoveryCount; ++i)
    for (int j = 0; j < dataCount; ++j) workspace.dataCoefficients[i * dataCount + j] = coefficient(i, dataList[j]->row);

  ErasureRebuild rebuild;
  rebuild.recoveryCount = recoveryCount;
  rebuild.recoveries = recoveryList;
  rebuild.dataCount = dataCount;
  rebuild.dataBlocks = dataList;
  rebuild.dataCoefficients = workspace.dataCoefficients;
  rebuild.dataCoefficientStride = dataCount;
  rebuild.inverse = workspace.system + recoveryCount;
  rebuild.inverseStride = kStride;
  rebuild.subBlockBytes = blockBytes / 8;
  rebuild.scratch = {workspace.tables, workspace.combined, workspace.tail};
  kernels.rebuildBlocks(rebuild);
  for (int i = 0; i < recoveryCount; ++i) recoveryList[i]->row = missing[i];
  return 0;
}

}  // namespace reception
