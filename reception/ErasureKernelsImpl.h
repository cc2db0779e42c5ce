// The erasure-decoding steps, written once for both builds. Included only by
// ErasureKernelsGeneric.cpp and ErasureKernelsAvx2.cpp, each of which first
// defines, in an unnamed namespace of reception, the struct Vector:
//   kBytes (16 or 32), Type, Load(p), Store(p, v), Xor(a, b)
// with unaligned loads and stores. Everything here has internal linkage, so
// code compiled for AVX2 never stands in for the generic build.
#include <cstring>

#include "reception/ErasureKernels.h"
#include "reception/Gf256.h"

namespace reception {
namespace {

// ---------------------------------------------------------------- byte runs

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

enum class XorForm {
  kSet,      // dst = a ^ b
  kAdd,      // dst ^= a
  kAddPair,  // dst ^= a ^ b
};

// One pass over n bytes: 128-byte steps of vectors, then 8-byte words, then a
// 4-byte word and single bytes. Every position of the sources is read before
// that position of dst is written.
template <XorForm kForm>
inline void XorRun(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
  int i = 0;
  for (; n - i >= 128; i += 128) {
    for (int j = i; j < i + 128; j += Vector::kBytes) {
      typename Vector::Type v = Vector::Load(a + j);
      if constexpr (kForm != XorForm::kAdd) v = Vector::Xor(v, Vector::Load(b + j));
      if constexpr (kForm != XorForm::kSet) v = Vector::Xor(v, Vector::Load(dst + j));
      Vector::Store(dst + j, v);
    }
  }
  for (; n - i >= 8; i += 8) {
    uint64_t v = Load64(a + i);
    if constexpr (kForm != XorForm::kAdd) v ^= Load64(b + i);
    if constexpr (kForm != XorForm::kSet) v ^= Load64(dst + i);
    Store64(dst + i, v);
  }
  if (n - i >= 4) {
    uint32_t v = Load32(a + i);
    if constexpr (kForm != XorForm::kAdd) v ^= Load32(b + i);
    if constexpr (kForm != XorForm::kSet) v ^= Load32(dst + i);
    Store32(dst + i, v);
    i += 4;
  }
  for (; i < n; ++i) {
    uint8_t v = a[i];
    if constexpr (kForm != XorForm::kAdd) v ^= b[i];
    if constexpr (kForm != XorForm::kSet) v ^= dst[i];
    dst[i] = v;
  }
}

inline void XorInPlace(uint8_t* dst, const uint8_t* src, int n) { XorRun<XorForm::kAdd>(dst, src, nullptr, n); }
inline void XorPairInPlace(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
  XorRun<XorForm::kAddPair>(dst, a, b, n);
}

void XorBlocks(uint8_t* out, const uint8_t* a, const uint8_t* b, int n) { XorRun<XorForm::kSet>(out, a, b, n); }
void XorBlocksInPlace(uint8_t* dst, const uint8_t* src, int n) { XorInPlace(dst, src, n); }
void XorPairBlocksInPlace(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) { XorPairInPlace(dst, a, b, n); }
void XorWordsInPlace(uint64_t* dst, const uint64_t* src, int count) {
  XorInPlace(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src), 8 * count);
}

void SwapBlocks(uint8_t* a, uint8_t* b, int n) {
  int i = 0;
  for (; n - i >= Vector::kBytes; i += Vector::kBytes) {
    const typename Vector::Type va = Vector::Load(a + i);
    Vector::Store(a + i, Vector::Load(b + i));
    Vector::Store(b + i, va);
  }
  for (; n - i >= 8; i += 8) {
    const uint64_t va = Load64(a + i);
    Store64(a + i, Load64(b + i));
    Store64(b + i, va);
  }
  for (; i < n; ++i) {
    const uint8_t va = a[i];
    a[i] = b[i];
    b[i] = va;
  }
}

// ------------------------------------------------------------ field, blocks

inline uint8_t Double(uint8_t e) { return Gf256MulTable[512u + e]; }

inline uint8_t* Sub(ErasureBlock* const* blocks, int row, int subBlockBytes) {
  return blocks[row >> 3]->data + (row & 7) * subBlockBytes;
}

inline bool Bit(const uint64_t* matrix, int wordsPerRow, int row, int column) {
  return (matrix[row * wordsPerRow + (column >> 6)] >> (column & 63)) & 1;
}

// --------------------------------------------------------------- windows

void SetWindowBase(WindowTable& table, uint8_t* first, int subBlockBytes) {
  table.slot[1] = first;
  table.slot[2] = first + subBlockBytes;
  table.slot[4] = first + 2 * subBlockBytes;
  table.slot[8] = first + 3 * subBlockBytes;
}

void FillWindowTable(WindowTable& t, int subBlockBytes) {
  uint8_t* const* s = t.slot;
  XorBlocks(s[3], s[1], s[2], subBlockBytes);
  XorBlocks(s[6], s[2], s[4], subBlockBytes);
  XorBlocks(s[5], s[1], s[4], subBlockBytes);
  XorBlocks(s[7], s[1], s[6], subBlockBytes);
  XorBlocks(s[9], s[1], s[8], subBlockBytes);
  XorBlocks(s[12], s[4], s[8], subBlockBytes);
  XorBlocks(s[10], s[2], s[8], subBlockBytes);
  XorBlocks(s[11], s[3], s[8], subBlockBytes);
  XorBlocks(s[13], s[1], s[12], subBlockBytes);
  XorBlocks(s[14], s[2], s[12], subBlockBytes);
  XorBlocks(s[15], s[3], s[12], subBlockBytes);
}

// A window byte applied to a sub-block: its low four bits select from the
// table of the window's sub-blocks 0-3, its high four bits from the table of
// sub-blocks 4-7; both together in one pass.
inline void ApplyWindow(uint8_t* dst, const WindowTable& low, const WindowTable& high, unsigned windowByte,
                        int subBlockBytes) {
  const unsigned lo = windowByte & 15;
  const unsigned hi = windowByte >> 4;
  if (lo != 0 && hi != 0) {
    XorPairInPlace(dst, low.slot[lo], high.slot[hi], subBlockBytes);
  } else if (lo != 0) {
    XorInPlace(dst, low.slot[lo], subBlockBytes);
  } else if (hi != 0) {
    XorInPlace(dst, high.slot[hi], subBlockBytes);
  }
}

// The bits of a row in the eight columns of window b (8b..8b+7): one byte
// of word b / 8, bit i being column 8b + i.
struct WindowBytes {
  const uint64_t* bitMatrix;
  int wordsPerRow;
  int window;
  unsigned operator()(int row) const {
    return static_cast<unsigned>(bitMatrix[row * wordsPerRow + (window >> 3)] >> (8 * (window & 7))) & 0xFF;
  }
};

// Reduction of the four rows q..q+3 of a half among themselves: a row whose
// half value (bit i = column q + i) has `bit` set receives the sub-block of
// row q + `source`, in this order. Going down, each row takes the rows above
// it; going up, the rows below it, the highest column first. Slot 2^i of the
// table is the sub-block of row q + i.
struct HalfStep {
  int row, bit, source;
};
constexpr HalfStep kReduceDown[6] = {{1, 1, 0}, {2, 1, 0}, {2, 2, 1}, {3, 1, 0}, {3, 2, 1}, {3, 4, 2}};
constexpr HalfStep kReduceUp[6] = {{2, 8, 3}, {1, 8, 3}, {1, 4, 2}, {0, 8, 3}, {0, 4, 2}, {0, 2, 1}};

inline void ReduceHalf(WindowTable& t, const HalfStep (&steps)[6], const unsigned (&values)[4], int subBlockBytes) {
  for (const HalfStep& step : steps)
    if (values[step.row] & step.bit) XorInPlace(t.slot[1 << step.row], t.slot[1 << step.source], subBlockBytes);
}

// ------------------------------------------------------- data elimination

void EliminateDataBlocks(ErasureBlock* const* dataBlocks, int dataBlockCount, ErasureBlock* const* recoveries,
                         int recoveryCount, const uint8_t* matrix, int matrixStride, int subBlockBytes) {
  if (recoveryCount <= 0) return;
  const int k = dataBlockCount + recoveryCount;
  const int blockBytes = 8 * subBlockBytes;
  for (int i = 0; i < recoveryCount; ++i) {
    uint8_t* y = recoveries[i]->data;
    const int d = recoveries[i]->row - (k + 1);
    for (int j = 0; j < dataBlockCount; ++j) {
      const uint8_t* x = dataBlocks[j]->data;
      unsigned e = d < 0 ? 1 : matrix[d * matrixStride + dataBlocks[j]->row];
      if (e == 1) {
        XorInPlace(y, x, blockBytes);
        continue;
      }
      for (int row = 0; row < 8; ++row) {
        for (int bit = 0; bit < 8; ++bit)
          if ((e >> bit) & 1) XorInPlace(y + row * subBlockBytes, x + bit * subBlockBytes, subBlockBytes);
        if (row < 7) e = Double(static_cast<uint8_t>(e));
      }
    }
  }
}

void EliminateDataBlocksWindowed(ErasureBlock* const* dataBlocks, int dataBlockCount,
                                 ErasureBlock* const* recoveries, int recoveryCount, const uint8_t* matrix,
                                 int matrixStride, int subBlockBytes, WindowTable* windowTables) {
  if (dataBlockCount <= 0) return;
  const int k = dataBlockCount + recoveryCount;
  const int blockBytes = 8 * subBlockBytes;
  WindowTable& low = windowTables[0];
  WindowTable& high = windowTables[1];
  for (int j = 0; j < dataBlockCount; ++j) {
    uint8_t* x = dataBlocks[j]->data;
    const int column = dataBlocks[j]->row;
    SetWindowBase(low, x, subBlockBytes);
    FillWindowTable(low, subBlockBytes);
    SetWindowBase(high, x + 4 * subBlockBytes, subBlockBytes);
    FillWindowTable(high, subBlockBytes);
    for (int i = 0; i < recoveryCount; ++i) {
      uint8_t* y = recoveries[i]->data;
      const int d = recoveries[i]->row - (k + 1);
      const unsigned e0 = d < 0 ? 1 : matrix[d * matrixStride + column];
      if (e0 == 1) {
        XorInPlace(y, x, blockBytes);
        continue;
      }
      uint8_t e = static_cast<uint8_t>(e0);
      for (int row = 0; row < 8; ++row) {
        ApplyWindow(y + row * subBlockBytes, low, high, e, subBlockBytes);
        if (row < 7) e = Double(e);
      }
    }
  }
}

// ---------------------------------------------------------- bit matrix

void EliminateBitMatrix(int recoveryCount, ErasureBlock* const* recoveries, uint64_t* bitMatrix, int wordsPerRow,
                        int subBlockBytes) {
  const int n = 8 * recoveryCount;
  for (int c = 0; c < n - 1; ++c) {
    const int w = c >> 6;
    const uint64_t mask = uint64_t{1} << (c & 63);
    int r = c;
    while (r < n && !(bitMatrix[r * wordsPerRow + w] & mask)) ++r;
    if (r == n) continue;  // no pivot: a singular system, refused by the caller beforehand
    uint64_t* pivotRow = bitMatrix + c * wordsPerRow;
    uint8_t* pivot = Sub(recoveries, c, subBlockBytes);
    if (r != c) {
      // Words before w are zero in both rows.
      SwapBlocks(pivot, Sub(recoveries, r, subBlockBytes), subBlockBytes);
      SwapBlocks(reinterpret_cast<uint8_t*>(pivotRow + w), reinterpret_cast<uint8_t*>(bitMatrix + r * wordsPerRow + w),
                 8 * (wordsPerRow - w));
    }
    for (int t = r + 1; t < n; ++t) {
      uint64_t* row = bitMatrix + t * wordsPerRow;
      if (!(row[w] & mask)) continue;
      XorWordsInPlace(row + w, pivotRow + w, wordsPerRow - w);
      XorInPlace(Sub(recoveries, t, subBlockBytes), pivot, subBlockBytes);
    }
  }
}

bool FactorBitMatrix(int rowCount, uint64_t* bitMatrix, int wordsPerRow, uint16_t* exchanges) {
  const int n = rowCount;
  if (n <= 0) return true;
  bool everyPivot = true;
  for (int c = 0; c < n - 1; ++c) {
    const int w = c >> 6;
    const uint64_t mask = uint64_t{1} << (c & 63);
    int r = c;
    while (r < n && !(bitMatrix[r * wordsPerRow + w] & mask)) ++r;
    if (r == n) {
      exchanges[c] = static_cast<uint16_t>(c);
      everyPivot = false;
      continue;
    }
    exchanges[c] = static_cast<uint16_t>(r);
    uint64_t* pivotRow = bitMatrix + c * wordsPerRow;
    if (r != c)
      SwapBlocks(reinterpret_cast<uint8_t*>(pivotRow), reinterpret_cast<uint8_t*>(bitMatrix + r * wordsPerRow),
                 8 * wordsPerRow);
    // The bits right of column c; bit c itself stays as the record.
    const uint64_t keep = ~(mask | (mask - 1));
    for (int t = r + 1; t < n; ++t) {
      uint64_t* row = bitMatrix + t * wordsPerRow;
      if (!(row[w] & mask)) continue;
      row[w] ^= pivotRow[w] & keep;
      XorWordsInPlace(row + w + 1, pivotRow + w + 1, wordsPerRow - w - 1);
    }
  }
  return everyPivot && Bit(bitMatrix, wordsPerRow, n - 1, n - 1);
}

void ForwardSubstituteColumns(ErasureBlock* const* recoveries, const uint64_t* bitMatrix, int wordsPerRow,
                              int subBlockBytes, int firstColumn, int rowCount) {
  for (int c = firstColumn; c < rowCount - 1; ++c) {
    const uint8_t* source = Sub(recoveries, c, subBlockBytes);
    for (int t = c + 1; t < rowCount; ++t)
      if (Bit(bitMatrix, wordsPerRow, t, c)) XorInPlace(Sub(recoveries, t, subBlockBytes), source, subBlockBytes);
  }
}

void EliminateBitMatrixWindowed(int recoveryCount, ErasureBlock* const* recoveries, const uint64_t* bitMatrix,
                                int wordsPerRow, int subBlockBytes, WindowTable* windowTables,
                                const uint16_t* exchanges) {
  const int n = 8 * recoveryCount;
  const int S = subBlockBytes;
  for (int c = 0; c < n - 1; ++c)
    if (exchanges[c] != c) SwapBlocks(Sub(recoveries, c, S), Sub(recoveries, exchanges[c], S), S);

  WindowTable& low = windowTables[0];
  WindowTable& high = windowTables[1];
  for (int b = 0; b + 3 < recoveryCount; ++b) {
    const WindowBytes windowByte{bitMatrix, wordsPerRow, b};
    const int q = 8 * b;
    uint8_t* block = recoveries[b]->data;

    SetWindowBase(low, block, S);
    const unsigned lowValues[4] = {0, windowByte(q + 1) & 15, windowByte(q + 2) & 15, windowByte(q + 3) & 15};
    ReduceHalf(low, kReduceDown, lowValues, S);
    FillWindowTable(low, S);

    SetWindowBase(high, block + 4 * S, S);
    for (int i = 0; i < 4; ++i) {
      const unsigned v = windowByte(q + 4 + i) & 15;
      if (v != 0) XorInPlace(high.slot[1 << i], low.slot[v], S);
    }
    const unsigned highValues[4] = {0, windowByte(q + 5) >> 4, windowByte(q + 6) >> 4, windowByte(q + 7) >> 4};
    ReduceHalf(high, kReduceDown, highValues, S);
    FillWindowTable(high, S);

    for (int row = q + 8; row < n; ++row) ApplyWindow(Sub(recoveries, row, S), low, high, windowByte(row), S);
  }
  ForwardSubstituteColumns(recoveries, bitMatrix, wordsPerRow, S, n - 24, n);
}

void BackSubstituteColumns(ErasureBlock* const* recoveries, const uint64_t* bitMatrix, int wordsPerRow,
                           int subBlockBytes, int lastColumn) {
  for (int c = lastColumn; c >= 1; --c) {
    const uint8_t* source = Sub(recoveries, c, subBlockBytes);
    for (int t = c - 1; t >= 0; --t)
      if (Bit(bitMatrix, wordsPerRow, t, c)) XorInPlace(Sub(recoveries, t, subBlockBytes), source, subBlockBytes);
  }
}

void BackSubstituteWindowed(int recoveryCount, ErasureBlock* const* recoveries, const uint64_t* bitMatrix,
                            int wordsPerRow, int subBlockBytes, WindowTable* windowTables) {
  const int S = subBlockBytes;
  WindowTable& high = windowTables[0];
  WindowTable& low = windowTables[1];
  for (int b = recoveryCount - 1; b >= 3; --b) {
    const WindowBytes windowByte{bitMatrix, wordsPerRow, b};
    const int q = 8 * b;
    uint8_t* block = recoveries[b]->data;

    SetWindowBase(high, block + 4 * S, S);
    const unsigned highValues[4] = {windowByte(q + 4) >> 4, windowByte(q + 5) >> 4, windowByte(q + 6) >> 4, 0};
    ReduceHalf(high, kReduceUp, highValues, S);
    FillWindowTable(high, S);

    SetWindowBase(low, block, S);
    for (int i = 3; i >= 0; --i) {
      const unsigned v = windowByte(q + i) >> 4;
      if (v != 0) XorInPlace(low.slot[1 << i], high.slot[v], S);
    }
    const unsigned lowValues[4] = {windowByte(q) & 15, windowByte(q + 1) & 15, windowByte(q + 2) & 15, 0};
    ReduceHalf(low, kReduceUp, lowValues, S);
    FillWindowTable(low, S);

    for (int row = q - 1; row >= 0; --row) ApplyWindow(Sub(recoveries, row, S), low, high, windowByte(row), S);
  }
  BackSubstituteColumns(recoveries, bitMatrix, wordsPerRow, S, 23);
}

// ------------------------------------------------------- single recovery

void SingleRecovery(int k, ErasureBlock* blocks, int blockBytes) {
  int target = 0;
  while (target < k && blocks[target].row < k) ++target;
  if (target >= k) return;
  bool present[256] = {};
  uint8_t* recovery = blocks[target].data;
  const uint8_t* pending = nullptr;
  for (int i = 0; i < k; ++i) {
    if (i == target) continue;
    if (blocks[i].row < k) present[blocks[i].row] = true;
    if (pending == nullptr) {
      pending = blocks[i].data;
    } else {
      XorPairInPlace(recovery, pending, blocks[i].data, blockBytes);
      pending = nullptr;
    }
  }
  if (pending != nullptr) XorInPlace(recovery, pending, blockBytes);
  for (int row = 0; row < k; ++row) {
    if (!present[row]) {
      blocks[target].row = static_cast<uint8_t>(row);
      break;
    }
  }
}

constexpr ErasureKernels kKernels = {
    XorBlocks,
    XorBlocksInPlace,
    XorPairBlocksInPlace,
    XorWordsInPlace,
    SwapBlocks,
    FillWindowTable,
    EliminateDataBlocks,
    EliminateDataBlocksWindowed,
    EliminateBitMatrix,
    FactorBitMatrix,
    EliminateBitMatrixWindowed,
    BackSubstituteWindowed,
    BackSubstituteColumns,
    SingleRecovery,
};

}  // namespace
}  // namespace reception
