// The steps of the erasure decoder, each against its plain definition, in
// both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/System.h"
#include "reception/CauchyTables.h"
#include "reception/ErasureKernels.h"
#include "tests/support/ErasureTestCode.h"

namespace {

using namespace reception;
using testsupport::Block;

// Bytes at a chosen misalignment, with guard bytes on both sides that must
// never change.
class Area {
 public:
  Area(int bytes, int offset, std::mt19937& random) : storage_(bytes + offset + 32), offset_(offset + 16), bytes_(bytes) {
    for (uint8_t& b : storage_) b = static_cast<uint8_t>(random());
    guard_ = storage_;
  }
  uint8_t* data() { return storage_.data() + offset_; }
  Block bytes() const { return Block(storage_.begin() + offset_, storage_.begin() + offset_ + bytes_); }
  bool GuardsIntact() const {
    return std::equal(storage_.begin(), storage_.begin() + offset_, guard_.begin()) &&
           std::equal(storage_.begin() + offset_ + bytes_, storage_.end(), guard_.begin() + offset_ + bytes_);
  }

 private:
  std::vector<uint8_t> storage_;
  std::vector<uint8_t> guard_;
  int offset_;
  int bytes_;
};

class ErasureKernelsTest : public testing::TestWithParam<ErasureBuild> {
 protected:
  void SetUp() override {
    if (GetParam() == ErasureBuild::kAvx2 && !platform::UseAvxBuild()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  const ErasureKernels& k() const { return GetErasureKernels(GetParam()); }
  std::mt19937 random_{12345};
};

TEST_P(ErasureKernelsTest, ByteRunsEqualTheByteByByteResult) {
  const int lengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 31, 63, 64, 100, 125, 127, 128, 129, 135, 136, 160, 200, 255, 256, 300};
  for (int n : lengths) {
    for (int offset : {0, 1, 3, 4, 8, 13}) {
      Area out(n, offset, random_), a(n, (offset + 5) % 16, random_), b(n, (offset + 2) % 16, random_);
      const Block da = a.bytes(), db = b.bytes();
      auto expect = [&](auto f) {
        Block e(n);
        for (int i = 0; i < n; ++i) e[i] = f(i);
        return e;
      };
      k().xorBlocks(out.data(), a.data(), b.data(), n);
      EXPECT_EQ(out.bytes(), expect([&](int i) { return da[i] ^ db[i]; })) << "set, n " << n;
      k().xorBlocksInPlace(out.data(), a.data(), n);
      EXPECT_EQ(out.bytes(), db) << "add, n " << n;
      k().xorPairInPlace(out.data(), a.data(), b.data(), n);
      EXPECT_EQ(out.bytes(), da) << "add two, n " << n;
      k().xorBlocks(a.data(), a.data(), b.data(), n);  // the output may be an input
      EXPECT_EQ(a.bytes(), expect([&](int i) { return da[i] ^ db[i]; })) << "in place, n " << n;
      k().swapBlocks(a.data(), b.data(), n);
      EXPECT_EQ(a.bytes(), db) << "swap, n " << n;
      EXPECT_TRUE(out.GuardsIntact() && a.GuardsIntact() && b.GuardsIntact()) << "n " << n << " offset " << offset;
    }
  }
  for (int count = 0; count <= 20; ++count) {
    std::vector<uint64_t> dst(count + 2), src(count + 2);
    for (auto& w : dst) w = (uint64_t{random_()} << 32) | random_();
    for (auto& w : src) w = (uint64_t{random_()} << 32) | random_();
    std::vector<uint64_t> expected = dst;
    for (int i = 0; i < count; ++i) expected[1 + i] ^= src[1 + i];
    k().xorWordsInPlace(dst.data() + 1, src.data() + 1, count);
    EXPECT_EQ(dst, expected) << "words " << count;
  }
}

TEST_P(ErasureKernelsTest, WindowTableHoldsEveryCombination) {
  uint8_t scratch[22 * 3];
  WindowTable tables[2];
  BindWindowTables(tables, scratch, 3);
  for (int t = 0; t < 2; ++t)
    for (int v : {0, 1, 2, 4, 8}) EXPECT_EQ(tables[t].slot[v], nullptr);
  EXPECT_EQ(tables[0].slot[3], scratch);
  EXPECT_EQ(tables[1].slot[3], scratch + 11 * 3);
  EXPECT_EQ(tables[1].slot[15], scratch + 21 * 3);

  uint8_t base[4] = {1, 2, 4, 8};
  WindowTable one[2];
  uint8_t oneScratch[22];
  BindWindowTables(one, oneScratch, 1);
  for (int i = 0; i < 4; ++i) one[0].slot[1 << i] = base + i;
  k().fillWindowTable(one[0], 1);
  for (int v = 1; v < 16; ++v) EXPECT_EQ(*one[0].slot[v], v);
  EXPECT_EQ(base[0], 1);
  EXPECT_EQ(base[3], 8);
}

// With 8-byte blocks a sub-block is one byte; data byte i = 2^i shows in each
// output byte which source sub-blocks reached it.
TEST_P(ErasureKernelsTest, AnElementActsAsItsBitMatrix) {
  struct Case {
    uint8_t element;
    uint8_t sources[8];
  };
  const Case cases[] = {
      {0x01, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
      {0x02, {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x87}},
      {0x03, {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x07}},
      {0xC3, {0xC3, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40}},
      {0x53, {0x53, 0xA6, 0xCB, 0x11, 0x22, 0x44, 0x88, 0x97}},
      {0x10, {0x10, 0x20, 0x40, 0x80, 0x87, 0x89, 0x95, 0xAD}},
      {0x0F, {0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0x67, 0xCE, 0x1B}},
  };
  for (bool windowed : {false, true}) {
    for (const Case& c : cases) {
      uint8_t data[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
      uint8_t recovery[8] = {};
      // k = 2: data row 0 and recovery row 3, whose element for column 0 is matrix[0].
      const uint8_t matrix[1] = {c.element};
      ErasureBlock d{data, 0}, r{recovery, 3};
      ErasureBlock* dataList[] = {&d};
      ErasureBlock* recoveryList[] = {&r};
      uint8_t scratch[22];
      WindowTable tables[2];
      BindWindowTables(tables, scratch, 1);
      if (windowed)
        k().eliminateDataBlocksWindowed(dataList, 1, recoveryList, 1, matrix, 1, 1, tables);
      else
        k().eliminateDataBlocks(dataList, 1, recoveryList, 1, matrix, 1, 1);
      EXPECT_TRUE(std::equal(recovery, recovery + 8, c.sources)) << std::hex << int(c.element) << " windowed " << windowed;
      EXPECT_EQ(r.row, 3);
    }
  }
}

// The two forms of the data elimination against the definition, for
// present and recovery rows in any order, any sub-block length and odd
// addresses.
TEST_P(ErasureKernelsTest, DataEliminationLeavesOnlyTheMissingBlocks) {
  struct Case {
    int k, m, lost, subBlockBytes;
  };
  const Case cases[] = {{4, 2, 1, 1}, {6, 6, 5, 3}, {10, 8, 6, 0}, {12, 20, 7, 125}, {9, 4, 4, 129}, {40, 30, 9, 16}, {5, 3, 3, 256}};
  for (const Case& c : cases) {
    const int blockBytes = 8 * c.subBlockBytes;
    testsupport::ErasureGroup group = testsupport::MakeErasureGroup(c.k, c.m, blockBytes, random_());
    std::vector<int> rows(c.k);
    for (int i = 0; i < c.k; ++i) rows[i] = i;
    std::shuffle(rows.begin(), rows.end(), random_);
    std::vector<int> lost(rows.begin(), rows.begin() + c.lost);
    std::vector<int> recoveryRows(c.m);
    for (int r = 0; r < c.m; ++r) recoveryRows[r] = c.k + r;
    std::shuffle(recoveryRows.begin(), recoveryRows.end(), random_);
    recoveryRows.resize(c.lost);

    // Expected: each recovery block holds the products of the lost blocks only.
    std::vector<Block> expected;
    for (int row : recoveryRows) {
      Block e(blockBytes, 0);
      for (int j : lost)
        testsupport::AddProduct(testsupport::ErasureCoefficient(c.k, c.m, row - c.k, j), group.blocks[j].data(),
                                e.data(), blockBytes);
      expected.push_back(e);
    }
    std::vector<uint8_t> generated(65536);
    CauchyMatrix matrix = c.m <= 6 ? FixedCauchyMatrix(c.m) : CauchyMatrix{generated.data(), c.k};
    if (c.m > 6)
      for (int r = 0; r < c.m - 1; ++r) GenerateCauchyRow(c.k, c.m, r, generated.data() + r * c.k);

    for (bool windowed : {false, true}) {
      std::vector<Area> areas;
      areas.reserve(c.k);
      std::vector<ErasureBlock> blocks;
      for (int i = c.lost; i < c.k; ++i) {
        areas.emplace_back(blockBytes, 1 + i % 7, random_);
        std::copy(group.blocks[rows[i]].begin(), group.blocks[rows[i]].end(), areas.back().data());
        blocks.push_back({areas.back().data(), static_cast<uint8_t>(rows[i])});
      }
      for (int row : recoveryRows) {
        areas.emplace_back(blockBytes, 3 + row % 5, random_);
        std::copy(group.blocks[row].begin(), group.blocks[row].end(), areas.back().data());
        blocks.push_back({areas.back().data(), static_cast<uint8_t>(row)});
      }
      std::vector<ErasureBlock*> dataList, recoveryList;
      for (int i = 0; i < c.k - c.lost; ++i) dataList.push_back(&blocks[i]);
      for (int i = c.k - c.lost; i < c.k; ++i) recoveryList.push_back(&blocks[i]);
      std::vector<uint8_t> scratch(22 * c.subBlockBytes + 1);
      WindowTable tables[2];
      BindWindowTables(tables, scratch.data(), c.subBlockBytes);
      if (windowed)
        k().eliminateDataBlocksWindowed(dataList.data(), c.k - c.lost, recoveryList.data(), c.lost, matrix.base,
                                        matrix.stride, c.subBlockBytes, tables);
      else
        k().eliminateDataBlocks(dataList.data(), c.k - c.lost, recoveryList.data(), c.lost, matrix.base,
                                matrix.stride, c.subBlockBytes);
      for (int i = 0; i < c.lost; ++i)
        EXPECT_EQ(areas[c.k - c.lost + i].bytes(), expected[i]) << "k " << c.k << " windowed " << windowed;
      for (int i = 0; i < c.k - c.lost; ++i) EXPECT_EQ(areas[i].bytes(), group.blocks[rows[c.lost + i]]);
      for (const Area& area : areas) EXPECT_TRUE(area.GuardsIntact());
    }
  }
}

// A random bit matrix of n blocks with its sub-blocks.
struct System {
  int n, wordsPerRow, subBlockBytes;
  std::vector<uint64_t> matrix;
  std::vector<Block> data;
  std::vector<ErasureBlock> records;
  std::vector<ErasureBlock*> list;

  System(int blocks, int s, std::mt19937& random, int density = 50)
      : n(blocks), wordsPerRow((8 * blocks + 63) / 64), subBlockBytes(s), matrix(8 * blocks * wordsPerRow) {
    for (auto& w : matrix) {
      w = 0;
      for (int bit = 0; bit < 64; ++bit)
        if (static_cast<int>(random() % 100) < density) w |= uint64_t{1} << bit;
    }
    for (int i = 0; i < n; ++i) {
      data.emplace_back(8 * s + 1);  // +1: the sub-blocks start at odd addresses
      for (uint8_t& b : data.back()) b = static_cast<uint8_t>(random());
    }
    for (int i = 0; i < n; ++i) records.push_back({data[i].data() + 1, static_cast<uint8_t>(i)});
    for (auto& r : records) list.push_back(&r);
  }
  System(const System& other) : n(other.n), wordsPerRow(other.wordsPerRow), subBlockBytes(other.subBlockBytes),
                                matrix(other.matrix), data(other.data) {
    for (int i = 0; i < n; ++i) records.push_back({data[i].data() + 1, static_cast<uint8_t>(i)});
    for (auto& r : records) list.push_back(&r);
  }
  bool Bit(int row, int column) const { return (matrix[row * wordsPerRow + column / 64] >> (column % 64)) & 1; }
  // Words on and above the diagonal, spare bits included.
  bool SameUpperPart(const System& other) const {
    for (int row = 0; row < 8 * n; ++row)
      for (int column = row; column < 64 * wordsPerRow; ++column)
        if (((matrix[row * wordsPerRow + column / 64] ^ other.matrix[row * wordsPerRow + column / 64]) >> (column % 64)) & 1)
          return false;
    return true;
  }
};

TEST_P(ErasureKernelsTest, FactorisationWithReplayEqualsDirectElimination) {
  for (int n : {3, 4, 5, 8, 9, 12, 17}) {
    for (int s : {1, 3, 129}) {
      for (int density : {3, 50}) {  // sparse matrices lack pivots and need exchanges
        System original(n, s, random_, density);
        System direct = original, windowed = original;
        k().eliminateBitMatrix(n, direct.list.data(), direct.matrix.data(), direct.wordsPerRow, s);

        std::vector<uint16_t> exchanges(8 * n);
        k().factorBitMatrix(8 * n, windowed.matrix.data(), windowed.wordsPerRow, exchanges.data());
        std::vector<uint8_t> scratch(22 * s);
        WindowTable tables[2];
        BindWindowTables(tables, scratch.data(), s);
        k().eliminateBitMatrixWindowed(n, windowed.list.data(), windowed.matrix.data(), windowed.wordsPerRow, s, tables,
                                       exchanges.data());
        EXPECT_EQ(windowed.data, direct.data) << "n " << n << " s " << s << " density " << density;
        EXPECT_TRUE(windowed.SameUpperPart(direct)) << "n " << n << " s " << s;
        for (int row = 1; row < 8 * n; ++row)
          for (int column = 0; column < row; ++column) ASSERT_FALSE(direct.Bit(row, column));

        // P A = L U over GF(2), L being the unit diagonal and the record
        // bits below it, U the bits on and above the diagonal.
        if (s != 1) continue;
        System permuted = original;
        const int rows = 8 * n;
        for (int c = 0; c < rows - 1; ++c)
          for (int w = 0; w < permuted.wordsPerRow; ++w)
            std::swap(permuted.matrix[c * permuted.wordsPerRow + w], permuted.matrix[exchanges[c] * permuted.wordsPerRow + w]);
        for (int row = 0; row < rows; ++row) {
          for (int column = 0; column < rows; ++column) {
            bool sum = column >= row && windowed.Bit(row, column);
            for (int i = 0; i < row && i <= column; ++i) sum ^= windowed.Bit(row, i) && windowed.Bit(i, column);
            ASSERT_EQ(sum, permuted.Bit(row, column)) << "n " << n << " at " << row << ", " << column;
          }
        }
      }
    }
  }
}

TEST_P(ErasureKernelsTest, WindowedBackSubstitutionEqualsThePlainOne) {
  for (int n : {3, 4, 5, 8, 9, 12, 17}) {
    for (int s : {1, 3, 129}) {
      // Any bits on and below the diagonal must be ignored.
      System windowed(n, s, random_);
      System plain = windowed;
      std::vector<uint8_t> scratch(22 * s);
      WindowTable tables[2];
      BindWindowTables(tables, scratch.data(), s);
      k().backSubstituteWindowed(n, windowed.list.data(), windowed.matrix.data(), windowed.wordsPerRow, s, tables);
      k().backSubstituteColumns(plain.list.data(), plain.matrix.data(), plain.wordsPerRow, s, 8 * n - 1);
      EXPECT_EQ(windowed.data, plain.data) << "n " << n << " s " << s;
      EXPECT_EQ(windowed.matrix, plain.matrix);
    }
  }
}

// One-byte sub-blocks 2^i in the eight rows of a window and 0 in a row
// outside it: after the solve that row holds exactly the combination its
// window byte selects, through one or both tables.
TEST_P(ErasureKernelsTest, WindowBytesSelectTheirCombination) {
  std::vector<uint8_t> scratch(22);
  WindowTable tables[2];
  BindWindowTables(tables, scratch.data(), 1);
  for (unsigned windowByte : {0x00u, 0x01u, 0x10u, 0x5Au, 0x35u, 0xFFu}) {
    // Forward: window 0 into row 8 (recovery block 1) of five blocks.
    System forward(5, 1, random_);
    std::fill(forward.matrix.begin(), forward.matrix.end(), 0);
    for (int r = 0; r < 40; ++r) forward.matrix[r] = uint64_t{1} << r;
    forward.matrix[8] |= windowByte;
    for (int i = 0; i < 8; ++i) forward.list[0]->data[i] = static_cast<uint8_t>(1 << i);
    forward.list[1]->data[0] = 0;
    std::vector<uint16_t> exchanges(40);
    ASSERT_TRUE(k().factorBitMatrix(40, forward.matrix.data(), 1, exchanges.data()));
    k().eliminateBitMatrixWindowed(5, forward.list.data(), forward.matrix.data(), 1, 1, tables, exchanges.data());
    EXPECT_EQ(forward.list[1]->data[0], windowByte);

    // Backward: window 4 (columns 32..39) into row 0.
    System backward(5, 1, random_);
    std::fill(backward.matrix.begin(), backward.matrix.end(), 0);
    backward.matrix[0] = uint64_t{windowByte} << 32;
    for (int i = 0; i < 8; ++i) backward.list[4]->data[i] = static_cast<uint8_t>(1 << i);
    backward.list[0]->data[0] = 0;
    k().backSubstituteWindowed(5, backward.list.data(), backward.matrix.data(), 1, 1, tables);
    EXPECT_EQ(backward.list[0]->data[0], windowByte);
  }

  // Every bit below the diagonal of a half set: (x0, x1, x2, x3) becomes
  // (x0, x0^x1, x1^x2, x2^x3); above it, going up, (x0^x1, x1^x2, x2^x3, x3).
  System down(5, 1, random_), up(5, 1, random_);
  std::fill(down.matrix.begin(), down.matrix.end(), 0);
  std::fill(up.matrix.begin(), up.matrix.end(), 0);
  for (int r = 0; r < 40; ++r) down.matrix[r] = up.matrix[r] = uint64_t{1} << r;
  for (int r = 1; r < 4; ++r) down.matrix[r] |= (uint64_t{1} << r) - 1;
  for (int r = 32; r < 35; ++r) up.matrix[r] |= ~((uint64_t{2} << r) - 1) & (uint64_t{0xF} << 32);
  for (int i = 0; i < 4; ++i) down.list[0]->data[i] = up.list[4]->data[i] = static_cast<uint8_t>(1 << i);
  std::vector<uint16_t> exchanges(40);
  ASSERT_TRUE(k().factorBitMatrix(40, down.matrix.data(), 1, exchanges.data()));
  k().eliminateBitMatrixWindowed(5, down.list.data(), down.matrix.data(), 1, 1, tables, exchanges.data());
  k().backSubstituteWindowed(5, up.list.data(), up.matrix.data(), 1, 1, tables);
  const uint8_t expectedDown[4] = {1, 3, 6, 12};
  const uint8_t expectedUp[4] = {3, 6, 12, 8};
  EXPECT_TRUE(std::equal(expectedDown, expectedDown + 4, down.list[0]->data));
  EXPECT_TRUE(std::equal(expectedUp, expectedUp + 4, up.list[4]->data));
}

TEST_P(ErasureKernelsTest, FactorisationFindsTheFirstPivotAndReportsSingularMatrices) {
  // Identity: no exchange, invertible.
  std::vector<uint64_t> identity(8);
  for (int r = 0; r < 8; ++r) identity[r] = uint64_t{1} << r;
  std::vector<uint16_t> exchanges(8);
  EXPECT_TRUE(k().factorBitMatrix(8, identity.data(), 1, exchanges.data()));
  for (int c = 0; c < 7; ++c) EXPECT_EQ(exchanges[c], c);

  // Bit 0 of rows 0, 1, 2 is 0, 1, 1: row 1 is the pivot and row 2 keeps its record bit.
  std::vector<uint64_t> m = {0b010, 0b011, 0b101, 0b1000, 0b10000, 0b100000, 0b1000000, 0b10000000};
  EXPECT_TRUE(k().factorBitMatrix(8, m.data(), 1, exchanges.data()));
  EXPECT_EQ(exchanges[0], 1);
  EXPECT_EQ(m[0], 0b011u);
  EXPECT_EQ(m[1], 0b010u);
  EXPECT_EQ(m[2], 0b111u);  // 101 ^ (011 right of column 0) = 111, bit 0 kept

  // Two equal rows: a column without a pivot.
  std::vector<uint64_t> twice = identity;
  twice[5] = twice[4];
  EXPECT_FALSE(k().factorBitMatrix(8, twice.data(), 1, exchanges.data()));
  // Only the last diagonal bit missing.
  std::vector<uint64_t> last = identity;
  last[7] = 0x7F;
  EXPECT_FALSE(k().factorBitMatrix(8, last.data(), 1, exchanges.data()));
}

TEST_P(ErasureKernelsTest, SingleRecoveryCombinesEveryOtherEntry) {
  for (int blockBytes : {0, 1, 7, 135, 2047}) {
    for (int count = 1; count <= 5; ++count) {
      for (int position = 0; position < count; ++position) {
        std::vector<Area> areas;
        areas.reserve(count);
        std::vector<ErasureBlock> blocks;
        Block expected(blockBytes, 0);
        const int lost = (position + 1) % count;
        int nextRow = 0;
        for (int i = 0; i < count; ++i) {
          areas.emplace_back(blockBytes, i % 3, random_);
          const Block bytes = areas.back().bytes();
          for (int b = 0; b < blockBytes; ++b) expected[b] ^= bytes[b];
          if (i == position) {
            blocks.push_back({areas.back().data(), static_cast<uint8_t>(count)});
          } else {
            if (nextRow == lost) ++nextRow;
            blocks.push_back({areas.back().data(), static_cast<uint8_t>(nextRow++)});
          }
        }
        k().singleRecovery(count, blocks.data(), blockBytes);
        EXPECT_EQ(areas[position].bytes(), expected) << "k " << count << " length " << blockBytes;
        EXPECT_EQ(blocks[position].row, lost);
        for (const Area& area : areas) EXPECT_TRUE(area.GuardsIntact());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ErasureKernelsTest, testing::Values(ErasureBuild::kGeneric, ErasureBuild::kAvx2),
                         [](const testing::TestParamInfo<ErasureBuild>& info) {
                           return info.param == ErasureBuild::kAvx2 ? std::string("Avx2") : std::string("Generic");
                         });

}  // namespace
