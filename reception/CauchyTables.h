#pragma once
// Coefficients of the erasure code that recovery packets carry. A group has
// k data rows (0..k-1) and m recovery rows; recovery row r (block row k + r)
// is the sum over the data blocks j of a(r, j) x D_j in the bit-matrix form,
// with a(0, j) = 1 (the parity row) and a(r, j) = M[r - 1][j] for r >= 1.
// M is a fixed table for m = 2..6 and is generated for larger m from the
// row and column values below. The sender uses the same values; the tables
// are written by scripts/gen_cauchy_tables.py.
#include <cstdint>

namespace reception {

inline constexpr int kCauchyRowValueCount = 254;
inline constexpr int kCauchyColumnValueCount = 30876;
inline constexpr int kCauchyFixedMatricesBytes = 3770;

// Entry r is the value x of matrix row r (recovery row r + 1) in generated
// matrices: every value from 2 to 255 once.
extern const uint8_t CauchyRowValues[kCauchyRowValueCount];
// For every m from 7 to 254 the 255 - m column values y_1..y_(255-m) of a
// group with m recovery rows, the lists one after the other.
extern const uint8_t CauchyColumnValues[kCauchyColumnValueCount];
// The matrices for m = 2..6, each m - 1 rows of 256 - m bytes.
extern const uint8_t CauchyFixedMatrices[kCauchyFixedMatricesBytes];

// Position of the column list of m (7..254) in CauchyColumnValues.
constexpr int CauchyColumnListStart(int m) { return 249 * m - (m - 7) * (m - 6) / 2 - 1743; }

// Position of the fixed matrix of m (2..6) in CauchyFixedMatrices; its row
// stride is 256 - m.
constexpr int CauchyFixedMatrixOffset(int m) {
  int offset = 0;
  for (int n = 2; n < m; ++n) offset += (n - 1) * (256 - n);
  return offset;
}

// The Cauchy matrix of a group as the decoder reads it: the element of
// recovery row r >= 1 and data column c is base[(r - 1) * stride + c].
struct CauchyMatrix {
  const uint8_t* base;
  int stride;
};

// The fixed matrix of m (2..6).
CauchyMatrix FixedCauchyMatrix(int m);

// Writes matrix row `row` (recovery row row + 1) of a group with k data rows
// and m >= 7 recovery rows: k bytes, column 0 being 1 / (x + 1) and column j
// y_j / (x + y_j). Needs 1 <= k, 7 <= m, k + m <= 256 and row < m - 1.
void GenerateCauchyRow(int k, int m, int row, uint8_t* out);

}  // namespace reception
