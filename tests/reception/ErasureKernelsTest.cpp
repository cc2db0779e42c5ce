// The steps of the erasure decoder, each against its plain definition, in
// both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "platform/System.h"
#include "reception/ErasureKernels.h"
#include "tests/support/ErasureTestCode.h"

namespace {

using namespace reception;
using testsupport::Block;

// Bytes at a chosen misalignment, with guard bytes on both sides that must
// never change.
class Area {
 public:
  // Places the block at offset + 16 and keeps 16 bytes behind it: 100 bytes at offset 3 take 135
  // bytes of storage, the block running from 19 to 118. The guards hold random values too, so a
  // stray write of a constant shows up almost surely.
  Area(int bytes, int offset, std::mt19937& random) : storage_(bytes + offset + 32), offset_(offset + 16), bytes_(bytes) {
    for (uint8_t& b : storage_) b = static_cast<uint8_t>(random());
    guard_ = storage_;
  }
  uint8_t* data() { return storage_.data() + offset_; }
  // Returns a copy, so a result taken before a kernel call still holds the old bytes after it.
  Block bytes() const { return Block(storage_.begin() + offset_, storage_.begin() + offset_ + bytes_); }
  // Compares just the bytes before and behind the block; the block itself may have changed since
  // construction.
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
  // A skip raised here also keeps the test body from running, so no AVX2 kernel is entered on a
  // processor without it. The generic build has no such condition.
  void SetUp() override {
    if (GetParam() == ErasureBuild::kAvx2 && !platform::UseAvxBuild()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  const ErasureKernels& k() const { return GetErasureKernels(GetParam()); }
  // The fixed seed, in a fixture built anew for each test, makes a test draw the same numbers
  // whichever tests ran before it.
  std::mt19937 random_{12345};
};

// Each call works on what the one before left in `out`. With a = 0x0F and b = 0x35, the first
// gives 0x3A, adding a leaves 0x35, which is b, and adding both a and b leaves 0x0F, which is a.
// The order of the calls is therefore part of the expectations.
TEST_P(ErasureKernelsTest, ByteRunsEqualTheByteByByteResult) {
  // Lengths on and beside 4, 8, 64, 128 and 256, so that runs of whole words and runs with
  // leftover bytes both occur; 0 must write nothing.
  const int lengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 31, 63, 64, 100, 125, 127, 128, 129, 135, 136, 160, 200, 255, 256, 300};
  for (int n : lengths) {
    for (int offset : {0, 1, 3, 4, 8, 13}) {
      // The three offsets always differ modulo 16: for offset 13 they are 13, 2 and 15. No two
      // blocks share their misalignment.
      Area out(n, offset, random_), a(n, (offset + 5) % 16, random_), b(n, (offset + 2) % 16, random_);
      // Taken before the calls because the last one overwrites `a`, while its expected value still
      // needs the old bytes.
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
      EXPECT_TRUE(out.GuardsIntact() && a.GuardsIntact() && b.GuardsIntact()) << "n " << n << " offset " << offset;
    }
  }
}

// Field arithmetic of the tests: a product table made by shift and XOR.
uint8_t Product(uint8_t a, uint8_t b) {
  // Built once, on the first call, and indexed by a * 256 + b. Checking the inverse for n = 255
  // alone takes 255 cubed, about 16.6 million, products, so each has to be a mere lookup.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536);
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 256; ++y) t[x * 256 + y] = testsupport::GfMultiply(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
    return t;
  }();
  return table[a * 256 + b];
}

// A rebuild over blocks at odd addresses with guard bytes, its scratch, and
// the result the two products give by their definition.
struct RebuildJob {
  // `s` is the length of a sub-block in bytes; a block has eight of them, 8 * s bytes.
  int n, dataCount, s;
  // The areas own the bytes, the records point into the areas, and the pointer lists point at the
  // records. None of the three may grow or be reordered once the next is filled.
  std::vector<Area> recoveryAreas, dataAreas;
  std::vector<ErasureBlock> recoveryRecords, dataRecords;
  std::vector<ErasureBlock*> recoveries, dataBlocks;
  // Both matrices are stored row by row, but with different strides: `dataCount` for the
  // coefficients, n + 3 for the inverse.
  std::vector<uint8_t> dataCoefficients, inverse;
  // The tables start on a multiple of 64 bytes, as the workspace holds them.
  struct alignas(64) Tables {
    uint8_t bytes[ErasureScratch::kTableBytes];
  };
  std::unique_ptr<Tables> tables = std::make_unique<Tables>();
  std::vector<uint8_t> combined, tail;

  // The one spare coefficient keeps index 0 valid when there are no data blocks. The three extra
  // columns of the inverse make a kernel that takes its rows as n apart give a wrong result.
  RebuildJob(int n_, int dataCount_, int s_, std::mt19937& random)
      : n(n_), dataCount(dataCount_), s(s_), dataCoefficients(n_ * dataCount_ + 1), inverse(n_ * (n_ + 3)),
        combined(n_ * ErasureScratch::kStripBytes),
        tail(n_ * ErasureScratch::kStripBytes) {
    recoveryAreas.reserve(n);
    dataAreas.reserve(dataCount);
    for (int i = 0; i < n; ++i) recoveryAreas.emplace_back(8 * s, 1 + i % 7, random);
    for (int j = 0; j < dataCount; ++j) dataAreas.emplace_back(8 * s, 3 + j % 5, random);
    for (int i = 0; i < n; ++i) recoveryRecords.push_back({recoveryAreas[i].data(), static_cast<uint8_t>(i)});
    for (int j = 0; j < dataCount; ++j) dataRecords.push_back({dataAreas[j].data(), static_cast<uint8_t>(j)});
    // Pointers are taken only now that both record lists are complete, since a later push_back
    // could move the records and leave the pointers dangling.
    for (auto& r : recoveryRecords) recoveries.push_back(&r);
    for (auto& r : dataRecords) dataBlocks.push_back(&r);
    // Zero and one among the elements: no term, the block itself.
    auto element = [&] {
      // Draws 0 and 1 on purpose about once in twenty each; a plain random byte would give them
      // only once in 256.
      const unsigned v = random() % 20;
      return static_cast<uint8_t>(v == 0 ? 0 : v == 1 ? 1 : random());
    };
    for (uint8_t& e : dataCoefficients) e = element();
    // Random elements, not the inverse of anything: the rebuild only multiplies by this matrix, so
    // any values test it. The padding columns are filled as well and must not affect the result.
    for (uint8_t& e : inverse) e = element();
  }
  // The result holds bare pointers into this job, which must outlive the call. The kernel leaves
  // its output in the recovery blocks, so a job serves for one rebuild.
  ErasureRebuild Rebuild() {
    return {n, recoveries.data(), dataCount, dataBlocks.data(), dataCoefficients.data(), dataCount, inverse.data(),
            n + 3, s, {tables->bytes, combined.data(), tail.data()}};
  }
  // Must run before the kernel, which overwrites the recovery blocks read here. First each
  // recovery block gets its row of data products added, then each output is a row of the inverse
  // times those sums.
  std::vector<Block> Expected() const {
    std::vector<Block> sums;
    for (int i = 0; i < n; ++i) {
      Block sum = recoveryAreas[i].bytes();
      for (int j = 0; j < dataCount; ++j)
        testsupport::AddProduct(dataCoefficients[i * dataCount + j], dataAreas[j].bytes().data(), sum.data(), 8 * s);
      sums.push_back(sum);
    }
    std::vector<Block> outputs;
    for (int i = 0; i < n; ++i) {
      Block out(8 * s, 0);
      for (int c = 0; c < n; ++c) testsupport::AddProduct(inverse[i * (n + 3) + c], sums[c].data(), out.data(), 8 * s);
      outputs.push_back(out);
    }
    return outputs;
  }
};

// With 8-byte blocks a sub-block is one byte; source byte i = 2^i shows in
// each output byte which source sub-blocks reached it. Once as the
// coefficient of a data block, once as an element of the inverse.
TEST_P(ErasureKernelsTest, AnElementActsAsItsBitMatrix) {
  // Bit i of sources[r] says that source sub-block i goes into output sub-block r. For element
  // 0x02, output 0 is 0x02, just source 1, and output 7 is 0x87, the sources 0, 1, 2 and 7.
  struct Case {
    uint8_t element;
    uint8_t sources[8];
  };
  // Each entry is the one before it doubled in the field, starting from the element: when the top
  // bit drops out, 0x87 is XORed in. For 0x53 that gives 0xA6, then 0x4C ^ 0x87 = 0xCB.
  const Case cases[] = {
      {0x00, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x01, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
      {0x02, {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x87}},
      {0x03, {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x07}},
      {0xC3, {0xC3, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40}},
      {0x53, {0x53, 0xA6, 0xCB, 0x11, 0x22, 0x44, 0x88, 0x97}},
      {0x10, {0x10, 0x20, 0x40, 0x80, 0x87, 0x89, 0x95, 0xAD}},
      {0x0F, {0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0x67, 0xCE, 0x1B}},
  };
  for (bool asData : {true, false}) {
    for (const Case& c : cases) {
      RebuildJob job(1, asData ? 1 : 0, 1, random_);
      uint8_t* source = asData ? job.dataBlocks[0]->data : job.recoveries[0]->data;
      for (int i = 0; i < 8; ++i) source[i] = static_cast<uint8_t>(1 << i);
      // The constructor left random bytes here, which would be added to the product under test.
      if (asData) std::fill_n(job.recoveries[0]->data, 8, 0);
      job.dataCoefficients[0] = c.element;
      // As data coefficient the element is followed by an inverse of 1, which passes the sum
      // through unchanged; otherwise there is no data block and the element acts on the recovery
      // block directly.
      job.inverse[0] = asData ? 1 : c.element;
      k().rebuildBlocks(job.Rebuild());
      EXPECT_TRUE(std::equal(c.sources, c.sources + 8, job.recoveries[0]->data))
          << std::hex << int(c.element) << (asData ? " as data coefficient" : " in the inverse");
    }
  }
}

// Both products against their definition, over sub-blocks that fill whole
// strips of every width or leave a tail, and over more sources than one
// group of window tables holds.
TEST_P(ErasureKernelsTest, RebuildEqualsItsDefinition) {
  struct Case {
    int n, dataCount, s;
  };
  const Case cases[] = {{1, 0, 1},    {1, 1, 3},    {2, 3, 7},   {3, 5, 8},    {4, 12, 9},  {5, 7, 16},
                        {4, 60, 17},  {16, 48, 33}, {30, 3, 64}, {13, 40, 65}, {7, 9, 100}, {3, 30, 175},
                        {2, 2, 256},  {40, 1, 55},  {25, 25, 24}, {6, 0, 31},  {50, 0, 129}};
  for (const Case& c : cases) {
    RebuildJob job(c.n, c.dataCount, c.s, random_);
    // The parity row takes the data blocks as they are.
    if (c.n > 1) std::fill_n(job.dataCoefficients.begin(), c.dataCount, 1);
    const std::vector<Block> expected = job.Expected();
    // Data blocks are input only, so their contents are compared as well as their guards.
    std::vector<Block> dataBefore;
    for (const Area& area : job.dataAreas) dataBefore.push_back(area.bytes());
    k().rebuildBlocks(job.Rebuild());
    for (int i = 0; i < c.n; ++i)
      EXPECT_EQ(job.recoveryAreas[i].bytes(), expected[i]) << "n " << c.n << " data " << c.dataCount << " s " << c.s
                                                           << " output " << i;
    for (int j = 0; j < c.dataCount; ++j) EXPECT_EQ(job.dataAreas[j].bytes(), dataBefore[j]);
    for (const Area& area : job.recoveryAreas) EXPECT_TRUE(area.GuardsIntact());
    for (const Area& area : job.dataAreas) EXPECT_TRUE(area.GuardsIntact());
  }
}

// The inversion's rows: n rows of a stride the decoder uses.
struct System {
  // A row holds the matrix in its first n columns and the inverse in the next n; the largest n
  // used, 255, needs 510 bytes.
  static constexpr int kStride = 512;
  int n;
  std::vector<uint8_t> rows, windows;
  // The columns for the inverse start as 0xA5, not as an identity matrix, so the kernel has to set
  // them up itself. `n` is declared before `rows` because the size of `rows` is computed from it.
  explicit System(const std::vector<std::vector<uint8_t>>& matrix)
      : n(static_cast<int>(matrix.size())), rows(n * kStride, 0xA5), windows(32 * kStride) {
    for (int r = 0; r < n; ++r) std::copy(matrix[r].begin(), matrix[r].end(), rows.begin() + r * kStride);
  }
  uint8_t Inverse(int r, int c) const { return rows[r * kStride + n + c]; }
};

// P L U with L unit lower, U upper with a non-zero diagonal and P a row
// permutation: invertible, its rows in an order that calls for exchanges.
std::vector<std::vector<uint8_t>> RandomInvertible(int n, std::mt19937& random) {
  std::vector<std::vector<uint8_t>> l(n, std::vector<uint8_t>(n, 0)), u = l, a = l;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < r; ++c) l[r][c] = static_cast<uint8_t>(random());
    l[r][r] = 1;
    // Values 1 to 255, never 0: the determinant is the product of this diagonal, up to the row
    // order, so the matrix is always invertible.
    u[r][r] = static_cast<uint8_t>(1 + random() % 255);
    for (int c = r + 1; c < n; ++c) u[r][c] = static_cast<uint8_t>(random());
  }
  std::vector<int> order(n);
  for (int r = 0; r < n; ++r) order[r] = r;
  std::shuffle(order.begin(), order.end(), random);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      uint8_t sum = 0;
      // Beyond min(r, c) either the element of L or that of U is zero, so the sum can stop there.
      for (int i = 0; i <= std::min(r, c); ++i) sum ^= Product(l[r][i], u[i][c]);
      a[order[r]][c] = sum;
    }
  return a;
}

TEST_P(ErasureKernelsTest, InversionGivesTheInverse) {
  for (int n : {1, 2, 3, 4, 5, 8, 16, 17, 31, 33, 64, 100, 128, 255}) {
    const std::vector<std::vector<uint8_t>> a = RandomInvertible(n, random_);
    System system(a);
    ASSERT_TRUE(k().invertMatrix(system.rows.data(), n, System::kStride, system.windows.data())) << "n " << n;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        uint8_t sum = 0;
        // Multiplies the untouched original by the result; for square matrices a product equal to
        // the identity on one side proves the inverse.
        for (int i = 0; i < n; ++i) sum ^= Product(a[r][i], system.Inverse(i, c));
        ASSERT_EQ(sum, r == c ? 1 : 0) << "n " << n << " at " << r << ", " << c;
      }
  }
}

TEST_P(ErasureKernelsTest, InversionExchangesRowsAndReportsSingularMatrices) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> matrix;
    bool invertible;
  };
  // In the third case, clearing the first column turns row 1 into 0, 0, 1. Its pivot in column 1
  // is gone and row 2 must be exchanged in, although the diagonal had no zero at the start.
  const Case cases[] = {
      {"zero", {{0}}, false},
      {"exchanged rows", {{0, 1}, {1, 0}}, true},
      {"pivot lost after the first column", {{1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, true},
      {"zero column", {{1, 0, 2}, {3, 0, 4}, {5, 0, 6}}, false},
      {"equal rows", {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}, false},
      {"a multiple of a row", {{7, 9, 11}, {0x53, 0xCA, 0x2F}, {Product(7, 0x35), Product(9, 0x35), Product(11, 0x35)}},
       false},
      {"a sum of rows, only the last pivot missing",
       {{1, 2, 3, 4},
        {5, 6, 7, 8},
        {9, 10, 11, 13},
        {0x1 ^ 0x5 ^ 0x9, 0x2 ^ 0x6 ^ 0xA, 0x3 ^ 0x7 ^ 0xB, 0x4 ^ 0x8 ^ 0xD}},
       false},
  };
  for (const Case& c : cases) {
    System system(c.matrix);
    EXPECT_EQ(k().invertMatrix(system.rows.data(), system.n, System::kStride, system.windows.data()), c.invertible)
        << c.what;
    // For a singular matrix only the return value is checked, not what is left in the rows.
    if (!c.invertible) continue;
    for (int r = 0; r < system.n; ++r)
      for (int col = 0; col < system.n; ++col) {
        uint8_t sum = 0;
        for (int i = 0; i < system.n; ++i) sum ^= Product(c.matrix[r][i], system.Inverse(i, col));
        EXPECT_EQ(sum, r == col ? 1 : 0) << c.what;
      }
  }
  // A large matrix with one row the sum of two multiples of others.
  std::vector<std::vector<uint8_t>> a = RandomInvertible(40, random_);
  // Replaces the last row of an invertible matrix by a combination of rows 3 and 17, so the rank
  // drops to 39.
  for (int c = 0; c < 40; ++c) a[39][c] = Product(a[3][c], 0x1D) ^ Product(a[17][c], 0xE2);
  System system(a);
  EXPECT_FALSE(k().invertMatrix(system.rows.data(), 40, System::kStride, system.windows.data()));
}

TEST_P(ErasureKernelsTest, SingleRecoveryCombinesEveryOtherEntry) {
  for (int blockBytes : {0, 1, 7, 135, 2047}) {
    for (int count = 1; count <= 5; ++count) {
      for (int position = 0; position < count; ++position) {
        std::vector<Area> areas;
        areas.reserve(count);
        std::vector<ErasureBlock> blocks;
        Block expected(blockBytes, 0);
        // For count 4 and position 1 the lost row is 2, and the entries get the rows 0, 4, 1, 3:
        // row 4, equal to the count, marks the recovery block, and 2 is passed over.
        const int lost = (position + 1) % count;
        int nextRow = 0;
        for (int i = 0; i < count; ++i) {
          areas.emplace_back(blockBytes, i % 3, random_);
          const Block bytes = areas.back().bytes();
          // The recovery block's own bytes are included: the lost block is the XOR of the recovery
          // block and all data blocks that arrived. With a count of 1 the block stays as it is.
          for (int b = 0; b < blockBytes; ++b) expected[b] ^= bytes[b];
          if (i == position) {
            blocks.push_back({areas.back().data(), static_cast<uint8_t>(count)});
          } else {
            if (nextRow == lost) ++nextRow;
            blocks.push_back({areas.back().data(), static_cast<uint8_t>(nextRow++)});
          }
        }
        // The kernel is not told the position; it has to find the recovery entry by its row,
        // rebuild the block in place and store the lost row number there, even when the length is
        // 0.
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
                           // The name becomes the end of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores, and it must differ for each
                           // build.
                           return info.param == ErasureBuild::kAvx2 ? std::string("Avx2") : std::string("Generic");
                         });

}  // namespace
