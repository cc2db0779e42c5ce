// The field tables and the code's coefficient tables, checked against
// shift-and-XOR arithmetic, the published values and the properties that
// make every group with enough rows recoverable.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "reception/CauchyTables.h"
#include "reception/Gf256.h"
#include "tests/support/ErasureTestCode.h"

namespace {

using namespace reception;
using testsupport::GfBitWeight;
using testsupport::GfMultiply;

// Digits must come in pairs, but spaces between pairs are optional. That matters where adjacent
// string literals join without one: "C7" and "B6" meet as C7B6 and still give two bytes.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> bytes;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

// Test-side tables made from the shift-and-XOR product, for speed.
struct Field {
  std::vector<uint8_t> product = std::vector<uint8_t>(65536);
  uint8_t inverse[256] = {};
  int weight[256] = {};
  // The inverses are found by searching the products for 1. Zero has none, so inverse[0] keeps its
  // initial 0, and Div by zero therefore gives 0.
  Field() {
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) product[256 * a + b] = GfMultiply(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    for (int a = 1; a < 256; ++a)
      for (int b = 1; b < 256; ++b)
        if (product[256 * a + b] == 1) inverse[a] = static_cast<uint8_t>(b);
    for (int e = 0; e < 256; ++e) weight[e] = GfBitWeight(static_cast<uint8_t>(e));
  }
  uint8_t Mul(int a, int b) const { return product[256 * a + b]; }
  uint8_t Div(int a, int b) const { return Mul(a, inverse[b]); }
};

// Built on the first call and shared by the tests after that, so the 65536 products are computed
// once per process.
const Field& TheField() {
  static const Field field;
  return field;
}

// Here r leaves out the parity row, which is not stored: r = 0 is the group's second recovery row.
// A matrix for m has m - 1 rows of 256 - m bytes, so for m = 3 the row r = 1 starts 253 bytes
// after r = 0.
const uint8_t* FixedRow(int m, int r) { return CauchyFixedMatrices + CauchyFixedMatrixOffset(m) + r * (256 - m); }

TEST(Gf256Test, TablesAgreeWithShiftAndXorArithmetic) {
  const Field& f = TheField();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(Gf256Mul(a, b), f.Mul(a, b)) << a << " * " << b;
      // Division by zero is defined as 0 in the code under test, and the inverse table agrees with
      // it at index 0.
      ASSERT_EQ(Gf256Div(b, a), a == 0 ? 0 : f.Div(b, a)) << b << " / " << a;
    }
    EXPECT_EQ(Gf256InverseTable[a], f.inverse[a]);
    // Zero is not a power of 2, so it has no logarithm to take back.
    if (a > 0) {
      EXPECT_EQ(Gf256ExpTable[Gf256LogTable[a]], a);
    }
  }
  // Entry i is 2 to the power i. The table has 511 entries, so two logarithms of up to 255 can be
  // added and looked up without a reduction: 255 + 255 = 510 is the last index.
  for (int i = 0; i < 511; ++i) ASSERT_EQ(Gf256ExpTable[i], i == 0 ? 1 : f.Mul(Gf256ExpTable[i - 1], 2));
}

TEST(Gf256Test, PublishedValues) {
  EXPECT_EQ(Gf256ExpTable[0], 1);
  EXPECT_EQ(Gf256ExpTable[255], 1);
  EXPECT_EQ(Gf256ExpTable[510], 1);
  // Doubling 0x80 gives 0x100, which is reduced with 0x187 to 0x87. In the same way 0xC0 doubles
  // to 0x180 and then 0x07.
  EXPECT_EQ(Gf256ExpTable[8], 0x87);
  EXPECT_EQ(Gf256ExpTable[254], 0xC3);
  // The logarithm of 1 is stored as 255, not 0; both are right, since the powers of 2 repeat after
  // 255 steps.
  EXPECT_EQ(Gf256LogTable[1], 255);
  EXPECT_EQ(Gf256LogTable[2], 1);
  EXPECT_EQ(Gf256LogTable[255], 183);
  EXPECT_EQ(Gf256Mul(2, 0x80), 0x87);
  EXPECT_EQ(Gf256Mul(0x53, 0xCA), 0xA8);
  EXPECT_EQ(Gf256Mul(3, 3), 5);
  // 0xC3 is one half: doubled it is 0x186, and 0x186 ^ 0x187 = 1.
  EXPECT_EQ(Gf256Div(1, 2), 0xC3);
  EXPECT_EQ(Gf256Div(0x87, 2), 0x80);
  EXPECT_EQ(Gf256InverseTable[2], 0xC3);
  EXPECT_EQ(Gf256InverseTable[3], 0x82);
  EXPECT_EQ(Gf256Double(0xC0), 0x07);
  EXPECT_EQ(GfBitWeight(1), 8);
  // Doubling moves seven of the bits to one place each and folds the top bit into the four set
  // bits of 0x87, which makes 7 + 4 = 11 ones against 8 for a plain copy.
  EXPECT_EQ(GfBitWeight(2), 11);
}

TEST(CauchyTablesTest, PrintedColumnsAreReproduced) {
  // The whole table of m = 2 and the first 16 columns of every row of m = 3..6.
  const std::vector<uint8_t> m2 = Hex(
      "01 C3 02 04 A2 51 08 C2 03 61 06 A3 05 0A 0C 14 50 28 EB 10 92 C1 18 49 30 F3 09 60 A0 12 24 C7"
      "B6 C0 48 E7 BA 59 B2 20 B0 11 A6 53 EA E3 45 8A 07 93 A1 CB 15 58 41 E1 0D C5 0B 29 22 5D 55 5B"
      "C9 19 F2 2C C6 16 0E 52 90 40 E9 75 AA EF B3 31 63 A4 1C B7 44 A7 71 79 43 E2 2A 54 9A CF 4D A8"
      "D7 E6 86 98 13 D3 1A 21 62 CA DB 65 B4 F1 BB 38 25 FB D1 5C ED 5A 8B 32 82 4C 4B AE E5 B1 70 F9"
      "2E AB 91 26 96 EE 64 80 74 73 E8 C4 57 9E E0 B8 2D 42 34 3A BE 69 17 0F 1E 3C 4A 78 C8 9B 1D F7"
      "A5 B5 D2 88 FF F0 4F 8E 47 D6 FA CE 83 2B 67 A9 23 68 E4 94 D5 6D 1B 97 BC 6B 5F 46 56 39 87 72"
      "DA 99 CD AF BF F5 77 D0 33 8C 84 B9 EC F8 27 9F 8F 81 7D F6 AC 36 4E 89 5E D9 35 66 9C DF 76 CC"
      "7C FE 2F 6A D4 7B 6C 3D 95 3B 85 FD 1F DD BD AD 7A 3E D8 7F 8D 9D F4 DE FC 6F 37 7E 6E DC");
  ASSERT_EQ(m2.size(), 254u);
  EXPECT_TRUE(std::equal(m2.begin(), m2.end(), FixedRow(2, 0)));

  struct Printed {
    int m;
    int row;
    const char* columns;
  };
  const Printed printed[] = {
      {3, 0, "04 10 51 06 05 50 A2 53 08 EB 30 A3 09 B2 C3 21"}, {3, 1, "10 04 06 51 50 05 53 A2 B2 30 EB 09 A3 08 21 C3"},
      {4, 0, "C3 02 01 41 95 63 22 51 10 A3 BA 48 E0 F3 56 94"}, {4, 1, "A7 06 16 EB 01 60 A3 8A C6 F1 08 A0 FB 61 50 A2"},
      {4, 2, "51 9A C0 04 02 A2 92 22 49 A3 E6 BA 01 2E C2 B6"}, {5, 0, "51 E3 B2 AB 04 18 2E 65 43 F3 53 0A C3 60 C2 A2"},
      {5, 1, "E5 04 20 A2 E3 D5 0A 66 30 2C 0C 2E 0B 06 0E AB"}, {5, 2, "30 40 08 51 E3 A2 58 50 A6 14 86 61 8B 25 C6 8C"},
      {5, 3, "51 08 10 E9 70 19 28 01 12 65 48 62 D1 B7 A8 0C"}, {6, 0, "78 03 C1 16 10 57 02 E9 06 EF 0A 65 14 41 C3 B3"},
      {6, 1, "51 A2 A8 B2 61 C2 08 04 23 98 5D 18 19 0A 8B F3"}, {6, 2, "C3 30 42 40 61 29 66 47 C9 06 C2 64 08 0F E3 13"},
      {6, 3, "30 8C C7 08 6D C6 20 E3 0C A5 C5 A2 48 61 84 14"}, {6, 4, "D1 45 01 50 0E C2 BB EB 12 02 17 F2 56 55 0C E7"},
  };
  for (const Printed& p : printed) {
    const std::vector<uint8_t> columns = Hex(p.columns);
    EXPECT_TRUE(std::equal(columns.begin(), columns.end(), FixedRow(p.m, p.row))) << "m " << p.m << " row " << p.row;
  }
  EXPECT_EQ(FixedCauchyMatrix(3).stride, 253);
  // The matrix for m = 6 is the last one stored: its five rows of 250 bytes end exactly where the
  // table ends.
  EXPECT_EQ(CauchyFixedMatrixOffset(6) + 5 * 250, kCauchyFixedMatricesBytes);
}

TEST(CauchyTablesTest, FixedMatricesKeepTheirProperties) {
  for (int m = 2; m <= 6; ++m) {
    const int width = 256 - m;
    int previousWeight = 0;
    for (int j = 0; j < width; ++j) {
      int weight = 0;
      for (int r = 0; r < m - 1; ++r) {
        ASSERT_NE(FixedRow(m, r)[j], 0) << "m " << m << " row " << r << " column " << j;
        weight += GfBitWeight(FixedRow(m, r)[j]);
      }
      // The columns are sorted by the summed weight of their elements, so a later column is never
      // lighter than an earlier one.
      EXPECT_LE(previousWeight, weight) << "m " << m << " column " << j;
      previousWeight = weight;
    }
    for (int r = 0; r < m - 1; ++r) EXPECT_EQ(std::count(FixedRow(m, r), FixedRow(m, r) + width, 1), 1) << "m " << m;
  }
}

// Row r >= 1 of a fixed matrix must be c_r * y_j / (x_r + y_j) with x_r the
// row values, the y_j distinct and apart from the x (and from the parity
// row's x = 0): a Cauchy matrix with scaled rows and columns, every square
// part of which, the parity row included, is invertible. So any k rows of a
// group of k <= 256 - m data rows rebuild its data.
TEST(CauchyTablesTest, FixedMatricesAreCauchyMatrices) {
  const Field& f = TheField();
  for (int m = 2; m <= 6; ++m) {
    const int width = 256 - m;
    bool found = false;
    // The scale of row 1 is not stored, so all 255 nonzero values are tried until one makes the
    // whole matrix fit.
    for (int c1 = 1; c1 < 256 && !found; ++c1) {
      // Row 1 with the scale c1 gives every y: a = c y / (x + y) <=> y = v x / (1 + v), v = a / c.
      const uint8_t x1 = CauchyRowValues[0];
      std::vector<int> ys;
      std::vector<bool> used(256, false);
      // A column value equal to a row value would divide by x + y = 0. The row values, and 0 for
      // the parity row, are therefore marked as taken before the first column is solved.
      used[0] = true;
      for (int r = 0; r < m - 1; ++r) used[CauchyRowValues[r]] = true;
      bool ok = true;
      for (int j = 0; j < width && ok; ++j) {
        const uint8_t v = f.Div(FixedRow(m, 0)[j], c1);
        // v = 1 would mean y = x + y, which no y satisfies as x is not 0, so this scale is wrong.
        if (v == 1) {
          ok = false;
          break;
        }
        const int y = f.Div(f.Mul(v, x1), v ^ 1);
        // y must be new. Marking it as used makes a second column with the same value fail the
        // scale.
        ok = !used[y];
        used[y] = true;
        ys.push_back(y);
      }
      for (int r = 1; r < m - 1 && ok; ++r) {
        const uint8_t x = CauchyRowValues[r];
        // Each further row has its own scale, which follows from its first column; the remaining
        // columns then have to agree with it. The division is sound because 0 was marked as taken
        // and cannot be ys[0].
        const uint8_t scale = f.Div(f.Mul(FixedRow(m, r)[0], x ^ ys[0]), ys[0]);
        for (int j = 0; j < width && ok; ++j) ok = f.Mul(scale, f.Div(ys[j], x ^ ys[j])) == FixedRow(m, r)[j];
      }
      found = ok;
    }
    EXPECT_TRUE(found) << "m " << m;
  }
}

// Determinant over GF(256) by elimination.
bool Invertible(std::vector<std::vector<uint8_t>> a) {
  const Field& f = TheField();
  const size_t n = a.size();
  for (size_t c = 0; c < n; ++c) {
    // Looks for a nonzero pivot in this column at or below the diagonal. If there is none, the
    // columns are dependent and the matrix has no inverse.
    size_t p = c;
    while (p < n && a[p][c] == 0) ++p;
    if (p == n) return false;
    std::swap(a[p], a[c]);
    for (size_t r = c + 1; r < n; ++r) {
      const uint8_t factor = f.Div(a[r][c], a[c][c]);
      // Subtraction in this field is XOR. Starting at i = c also turns the element under the pivot
      // into 0.
      for (size_t i = c; i < n; ++i) a[r][i] ^= f.Mul(factor, a[c][i]);
    }
  }
  return true;
}

// Every square part of the first columns, parity row included, counted out.
TEST(CauchyTablesTest, EverySquarePartOfSmallGroupsIsInvertible) {
  for (int m = 2; m <= 8; ++m) {
    const int k = 8;
    std::vector<std::vector<uint8_t>> rows(m, std::vector<uint8_t>(k));
    for (int r = 0; r < m; ++r)
      for (int j = 0; j < k; ++j) rows[r][j] = testsupport::ErasureCoefficient(k, m, r, j);
    // The rows chosen stand for recovery blocks that arrived and the columns for data blocks that
    // were lost. Only sets of equal size form a square; for m = 8 that makes 12869 of them.
    for (unsigned rowSet = 1; rowSet < (1u << m); ++rowSet) {
      const int size = __builtin_popcount(rowSet);
      for (unsigned columnSet = 1; columnSet < (1u << k); ++columnSet) {
        if (__builtin_popcount(columnSet) != size) continue;
        std::vector<std::vector<uint8_t>> part;
        for (int r = 0; r < m; ++r) {
          if (!((rowSet >> r) & 1)) continue;
          part.emplace_back();
          for (int j = 0; j < k; ++j)
            if ((columnSet >> j) & 1) part.back().push_back(rows[r][j]);
        }
        ASSERT_TRUE(Invertible(part)) << "m " << m << " rows " << rowSet << " columns " << columnSet;
      }
    }
  }
}

TEST(CauchyTablesTest, RowValuesAreOrderedByTheWeightOfTheirFirstColumn) {
  const Field& f = TheField();
  std::vector<bool> seen(256, false);
  int previous = 0;
  for (int r = 0; r < kCauchyRowValueCount; ++r) {
    const uint8_t x = CauchyRowValues[r];
    // 0 belongs to the parity row and 1 to the first column, so neither can be a row value.
    ASSERT_GE(x, 2);
    EXPECT_FALSE(seen[x]);
    seen[x] = true;
    // In the first column y is 1, so its element is 1 / (x + 1), and addition is XOR.
    const int weight = f.weight[f.inverse[x ^ 1]];
    EXPECT_LE(previous, weight) << "entry " << r;
    previous = weight;
  }
}

TEST(CauchyTablesTest, ColumnListsFollowTheirRule) {
  const Field& f = TheField();
  EXPECT_EQ(CauchyColumnListStart(7), 0);
  EXPECT_EQ(CauchyColumnListStart(8), 248);
  // The list for m holds 255 - m values, 248 for m = 7, which is where the list for m = 8 begins.
  // The list for m = 254 has a single value, the one checked below.
  EXPECT_EQ(CauchyColumnListStart(254), 30875);
  const std::vector<uint8_t> m7 = Hex("58 31 1B 07 A6 76 15 2D 60 8E 29 86");
  EXPECT_TRUE(std::equal(m7.begin(), m7.end(), CauchyColumnValues));
  EXPECT_EQ(CauchyColumnValues[30875], 0x15);

  for (int m = 7; m <= 254; ++m) {
    std::vector<bool> isRow(256, false);
    for (int r = 0; r < m - 1; ++r) isRow[CauchyRowValues[r]] = true;
    std::vector<std::pair<int, int>> weighted;
    // The value 1 is not in any list because it is fixed as the first column. From the 254 values
    // left the m - 1 row values drop out, which leaves 255 - m.
    for (int y = 2; y < 256; ++y) {
      if (isRow[y]) continue;
      int weight = 0;
      for (int r = 0; r < m - 1; ++r) weight += f.weight[f.Div(y, CauchyRowValues[r] ^ y)];
      weighted.emplace_back(weight, y);
    }
    // Sorting the pairs orders by weight first and breaks ties by the smaller y, so the order is
    // unique.
    std::sort(weighted.begin(), weighted.end());
    ASSERT_EQ(static_cast<int>(weighted.size()), 255 - m);
    const uint8_t* stored = CauchyColumnValues + CauchyColumnListStart(m);
    for (int j = 0; j < 255 - m; ++j) ASSERT_EQ(stored[j], weighted[j].second) << "m " << m << " value " << j;
  }
}

TEST(CauchyTablesTest, GeneratedMatricesFollowTheirDefinition) {
  // An element is y / (x + y). The second row has x = 3: its first column, y = 1, gives 1 / 2 =
  // 0xC3, and its second, y = 0x58, gives 0x58 / 0x5B = 0xC1.
  const uint8_t expected[6][3] = {{0x02, 0x9E, 0x05}, {0xC3, 0xC1, 0x4F}, {0x04, 0x4B, 0x03},
                                  {0xA2, 0x61, 0x73}, {0x51, 0x49, 0xF2}, {0x08, 0x0B, 0xC1}};
  for (int r = 0; r < 6; ++r) {
    uint8_t row[3];
    GenerateCauchyRow(3, 7, r, row);
    EXPECT_TRUE(std::equal(row, row + 3, expected[r])) << "row " << r;
  }
  EXPECT_EQ(FixedRow(2, 0)[0], 0x01);
  EXPECT_EQ(FixedRow(2, 0)[1], 0xC3);

  // Every element of the largest matrix of every m, against the test code.
  std::vector<uint8_t> row(256);
  for (int m = 7; m <= 254; ++m) {
    // The largest k that fits beside m in 256 rows, so each stored column value is used.
    const int k = 256 - m;
    for (int r = 0; r < m - 1; ++r) {
      GenerateCauchyRow(k, m, r, row.data());
      for (int j = 0; j < k; ++j) {
        ASSERT_NE(row[j], 0);
        // The test code counts the parity row as row 0, while GenerateCauchyRow starts after it,
        // hence r + 1.
        ASSERT_EQ(row[j], testsupport::ErasureCoefficient(k, m, r + 1, j)) << "m " << m << " row " << r << " column " << j;
      }
    }
  }
}

}  // namespace
