/*
 * Hands out recovery coefficients, either as a view into the fixed tables or as one row computed
 * from the row and column values.
 */
#include "reception/CauchyTables.h"
#include "reception/Gf256.h"

namespace reception {

CauchyMatrix FixedCauchyMatrix(int m) { return {CauchyFixedMatrices + CauchyFixedMatrixOffset(m), 256 - m}; }

void GenerateCauchyRow(int k, int m, int row, uint8_t* out) {
  const uint8_t x = CauchyRowValues[row];
  const uint8_t* columnValues = CauchyColumnValues + CauchyColumnListStart(m);
  out[0] = Gf256InverseTable[x ^ 1];
  for (int j = 1; j < k; ++j) {
    // Column 0 uses 1 without a list entry, hence the shift.
    const uint8_t y = columnValues[j - 1];
    out[j] = Gf256Div(y, static_cast<uint8_t>(x ^ y));
  }
}

}  // namespace reception
