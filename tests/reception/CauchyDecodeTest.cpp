// The erasure decoder end to end: groups made by the test encoder, blocks
// lost in every way the code can recover, the rebuilt bytes and rows checked
// against the original data and against a naive GF(2) solver.
#include "reception/CauchyDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/LogCapture.h"
#include "platform/System.h"
#include "tests/support/ErasureTestCode.h"

namespace {

using namespace reception;
using testsupport::Block;
using testsupport::ErasureGroup;

// The generic build comes first and is tested on any machine. The AVX2 build joins only where the
// platform check allows it, so elsewhere the tests pass without running those kernels.
std::vector<ErasureBuild> Builds() {
  std::vector<ErasureBuild> builds = {ErasureBuild::kGeneric};
  if (platform::UseAvxBuild()) builds.push_back(ErasureBuild::kAvx2);
  return builds;
}

// The blocks of one decode: copies of the arriving rows at odd addresses, in
// the order given, followed by one entry that must never be touched.
struct Decode {
  std::vector<Block> storage;
  std::vector<ErasureBlock> blocks;
  int result = 0;

  Decode(const ErasureGroup& group, const std::vector<int>& rows) {
    // The entries in blocks hold raw pointers into storage. Room for the rows and the closing
    // entry is reserved up front, so the vector never reallocates while those pointers are being
    // handed out.
    storage.reserve(rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      // A block starts at offset 1 + i % 5, so between 1 and 5 bytes. With 8 spare bytes in the
      // copy, that leaves at least one 0xEE byte in front and at least three behind, where a write
      // past either end shows up.
      Block copy(group.blockBytes + 8, 0xEE);
      std::copy(group.blocks[rows[i]].begin(), group.blocks[rows[i]].end(), copy.begin() + 1 + i % 5);
      storage.push_back(std::move(copy));
      blocks.push_back({storage.back().data() + 1 + i % 5, static_cast<uint8_t>(rows[i])});
    }
    storage.emplace_back(8, 0x5A);
    blocks.push_back({storage.back().data(), 0xFF});
  }
  Block Bytes(size_t i, int length) const { return Block(blocks[i].data, blocks[i].data + length); }
  // The decoder is told k but not how many entries there are, so the row list given to the
  // constructor must have at least k of them.
  int Run(const ErasureKernels& kernels, ErasureWorkspace& workspace, const ErasureGroup& group) {
    result = CauchyDecode(kernels, workspace, group.k, group.m, blocks.data(), group.blockBytes);
    return result;
  }
  // Nothing outside the first k entries' bytes changed.
  bool OutsideIntact(int k, int blockBytes) const {
    // The last element of storage is left out here; it has no 0xEE padding and is compared whole
    // below.
    for (size_t i = 0; i + 1 < storage.size(); ++i) {
      // Must stay the same formula as in the constructor, or the block's own bytes would be taken
      // for padding.
      const int offset = 1 + static_cast<int>(i % 5);
      for (int b = 0; b < static_cast<int>(storage[i].size()); ++b)
        if ((b < offset || b >= offset + blockBytes) && storage[i][b] != 0xEE) return false;
    }
    // The size test makes sure that the closing entry really lies beyond the first k, the part the
    // decoder may rewrite.
    return blocks[storage.size() - 1].row == 0xFF && storage.back() == Block(8, 0x5A) && static_cast<int>(blocks.size()) > k;
  }
};

// The receiver's list: data rows present in increasing order, then the
// recovery rows present in increasing order.
std::vector<int> ReceiverOrder(const std::vector<bool>& arrived) {
  // Data rows are numbered below k and recovery rows from k on, so plain row order gives both
  // parts. With k = 2 and rows 1, 2 and 3 arrived the list is {1, 2, 3}: one data row, then two
  // recovery rows.
  std::vector<int> rows;
  for (int row = 0; row < static_cast<int>(arrived.size()); ++row)
    if (arrived[row]) rows.push_back(row);
  return rows;
}

// Decodes and checks everything a caller relies on; returns the entries'
// bytes for comparisons between builds and solvers.
std::vector<Block> DecodeAndCheck(const ErasureGroup& group, const std::vector<int>& rows, ErasureBuild build,
                                  ErasureWorkspace& workspace, bool naive) {
  // The list must hold at least k rows, with any surplus after the first k, because only those
  // first k are searched for data rows and checked afterwards.
  Decode decode(group, rows);
  EXPECT_EQ(decode.Run(GetErasureKernels(build), workspace, group), 0);
  std::vector<int> missing;
  for (int row = 0; row < group.k; ++row)
    if (std::find(rows.begin(), rows.begin() + group.k, row) == rows.begin() + group.k) missing.push_back(row);
  std::vector<Block> bytes;
  size_t nextMissing = 0;
  // A data entry keeps its row. A recovery entry takes over the next missing data row, counted
  // upwards, in the order of the list. With k = 3 and rows {4, 1, 5} the missing rows are 0 and 2,
  // so entry 0 becomes row 0, entry 1 stays row 1 and entry 2 becomes row 2.
  for (int i = 0; i < group.k; ++i) {
    const int before = rows[i];
    const int after = decode.blocks[i].row;
    if (before < group.k)
      EXPECT_EQ(after, before) << "data entry " << i;
    else
      EXPECT_EQ(after, missing[nextMissing++]) << "recovery entry " << i;
    bytes.push_back(decode.Bytes(i, group.blockBytes));
    EXPECT_EQ(bytes.back(), group.blocks[after]) << "entry " << i << " row " << after << " (k " << group.k << ", m "
                                                 << group.m << ")";
  }
  EXPECT_TRUE(decode.OutsideIntact(group.k, group.blockBytes));
  // The solver gets the same k rows as they arrived, not the decoded ones, and returns the missing
  // rows in increasing order, matching the list above. It is asked only for lengths that split
  // into eight equal sub-blocks, so the 13-byte groups with m = 1 skip it.
  if (naive && !missing.empty() && group.blockBytes % 8 == 0) {
    std::vector<testsupport::ReceivedBlock> received;
    for (int i = 0; i < group.k; ++i) received.push_back({rows[i], group.blocks[rows[i]]});
    std::vector<Block> rebuilt;
    EXPECT_TRUE(testsupport::NaiveErasureSolve(group.k, group.m, group.blockBytes, received, &rebuilt));
    for (size_t c = 0; c < rebuilt.size(); ++c) EXPECT_EQ(rebuilt[c], group.blocks[missing[c]]);
  }
  return bytes;
}

class CauchyDecodeTest : public testing::Test {
 protected:
  // Each test gets a fresh workspace, but all decodes inside one test share it. Anything a decode
  // wrongly relied on from an earlier group of another size would therefore show as wrong bytes.
  std::unique_ptr<ErasureWorkspace> workspace_ = std::make_unique<ErasureWorkspace>();
};

TEST_F(CauchyDecodeTest, TwoRecoveryBlocksRebuildTwoMissingDataBlocks) {
  uint8_t d0[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  uint8_t d1[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  // Row 2 is the parity row, the XOR of both data blocks: 0x01 ^ 0x10 = 0x11.
  const uint8_t r0[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // Row 3 mixes the data blocks with the coefficients 0x01 and 0xC3, on sub-blocks of one byte.
  // From the second byte on this is d0[i] ^ d1[i - 1], for example 0x02 ^ 0x10 = 0x12.
  const uint8_t r1[8] = {0xC1, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78};
  for (ErasureBuild build : Builds()) {
    const ErasureKernels& kernels = GetErasureKernels(build);
    uint8_t a[8], b[8];
    // Decoding overwrites the recovery blocks in place, so each build works on new copies.
    std::copy(r0, r0 + 8, a);
    std::copy(r1, r1 + 8, b);
    ErasureBlock both[2] = {{a, 2}, {b, 3}};
    ASSERT_EQ(CauchyDecode(kernels, *workspace_, 2, 2, both, 8), 0);
    EXPECT_TRUE(std::equal(a, a + 8, d0));
    EXPECT_TRUE(std::equal(b, b + 8, d1));
    EXPECT_EQ(both[0].row, 0);
    EXPECT_EQ(both[1].row, 1);

    // The first decode left d1 in b, so the recovery bytes are put back before the second one.
    // There d0 arrives as itself and only row 1 has to be rebuilt, from row 3 without the parity
    // row.
    std::copy(r1, r1 + 8, b);
    ErasureBlock one[2] = {{d0, 0}, {b, 3}};
    ASSERT_EQ(CauchyDecode(kernels, *workspace_, 2, 2, one, 8), 0);
    EXPECT_TRUE(std::equal(b, b + 8, d1));
    EXPECT_EQ(one[1].row, 1);
  }
}

// Every choice of k arriving rows out of k + m.
void DecodeEveryPattern(int k, int m, uint32_t seed, ErasureWorkspace& workspace) {
  const int total = k + m;
  // With one recovery row the length may be odd, since plain XOR needs no sub-blocks. Otherwise
  // the lengths vary over 8, 16 and 24 bytes: k = 2 and m = 2 give 4 % 3 = 1 and so 16 bytes.
  const int blockBytes = m == 1 ? 13 : 8 * (1 + total % 3);
  const ErasureGroup group = testsupport::MakeErasureGroup(k, m, blockBytes, seed);
  // Bit number row of the set says whether that row arrived. For k = m = 6 there are 4096 sets, of
  // which 924 have the six rows needed.
  for (unsigned set = 0; set < (1u << total); ++set) {
    if (__builtin_popcount(set) != k) continue;
    std::vector<bool> arrived(total);
    for (int row = 0; row < total; ++row) arrived[row] = (set >> row) & 1;
    for (ErasureBuild build : Builds())
      DecodeAndCheck(group, ReceiverOrder(arrived), build, workspace,
                     build == ErasureBuild::kGeneric);
  }
}

// For m = 1 there is just the parity row; m = 2 to 6 have stored matrices.
TEST_F(CauchyDecodeTest, EveryPatternOfSmallGroupsWithFixedMatrices) {
  for (int k = 1; k <= 6; ++k)
    for (int m = 1; m <= 6; ++m) DecodeEveryPattern(k, m, 10 * k + m, *workspace_);
}

// From m = 7 on the coefficients are generated instead of stored. k stays at 4 or less to limit
// the patterns: k = 4 and m = 8 already give 495.
TEST_F(CauchyDecodeTest, EveryPatternOfSmallGroupsWithGeneratedMatrices) {
  for (int k = 1; k <= 4; ++k)
    for (int m : {7, 8}) DecodeEveryPattern(k, m, 10 * k + m, *workspace_);
}

// Random patterns up to k + m = 256, lengths from 8 to 2048, entries in the
// receiver's order or shuffled, recovery entries beyond the first k.
TEST_F(CauchyDecodeTest, RandomPatternsOfLargeGroups) {
  struct Case {
    // lost counts data rows and must not exceed k or m, or too few rows would remain.
    int k, m, blockBytes, lost;
    bool shuffled;
  };
  const Case cases[] = {
      {16, 4, 1400, 4, false}, {64, 16, 1400, 16, true}, {128, 128, 64, 128, false}, {200, 56, 16, 56, true},
      {250, 6, 40, 6, true},   {2, 254, 8, 2, true},     {1, 255, 16, 1, false},    {10, 246, 8, 10, true},
      {30, 30, 2048, 23, true}, {255, 1, 1001, 1, true}, {100, 20, 8, 20, false},   {40, 10, 256, 3, true},
  };
  // The fixed seed makes a failing pattern come back on the next run with the same standard
  // library.
  std::mt19937 random(77);
  for (const Case& c : cases) {
    const ErasureGroup group = testsupport::MakeErasureGroup(c.k, c.m, c.blockBytes, random());
    std::vector<int> data(c.k), recovery(c.m);
    for (int i = 0; i < c.k; ++i) data[i] = i;
    for (int i = 0; i < c.m; ++i) recovery[i] = c.k + i;
    std::shuffle(data.begin(), data.end(), random);
    std::shuffle(recovery.begin(), recovery.end(), random);
    std::vector<bool> arrived(c.k + c.m, false);
    // The first lost entries of the shuffled data rows stay absent. For {40, 10, 256, 3} there are
    // 37 data rows and 5 recovery rows, 42 in all, so two recovery rows lie beyond the 40 entries
    // that are decoded.
    for (int i = c.lost; i < c.k; ++i) arrived[data[i]] = true;
    // As many recovery rows as lost, plus a few more that stay beyond the first k entries.
    for (int i = 0; i < std::min(c.m, c.lost + 2); ++i) arrived[recovery[i]] = true;
    std::vector<int> rows = ReceiverOrder(arrived);
    // Only the first k entries are mixed; shuffling further could move a data row into the
    // surplus, and it would then count as missing.
    if (c.shuffled) std::shuffle(rows.begin(), rows.begin() + c.k, random);
    for (ErasureBuild build : Builds())
      DecodeAndCheck(group, rows, build, *workspace_, c.lost <= 24);
  }
}

// Sub-blocks from one byte to 256: every strip width of both builds, with
// and without a last strip that overlaps the one before it, more missing
// rows than one group of window tables holds, and the data present spread
// over several groups.
TEST_F(CauchyDecodeTest, EveryStripWidthAndTail) {
  std::mt19937 random(5);
  const int subBlocks[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47, 55, 63, 64, 65, 96, 100, 127, 175, 200, 256};
  for (int s : subBlocks) {
    for (int lost : {2, 5, 13, 30}) {
      const int k = lost == 30 ? 60 : 40;
      // Two and five lost rows use the stored matrix of m = 6, thirteen and thirty a generated one
      // of m = 40.
      const int m = lost <= 5 ? 6 : 40;
      const ErasureGroup group = testsupport::MakeErasureGroup(k, m, 8 * s, random());
      std::vector<bool> arrived(k + m, true);
      std::vector<int> data(k), recovery(m);
      for (int i = 0; i < k; ++i) data[i] = i;
      for (int r = 0; r < m; ++r) recovery[r] = k + r;
      std::shuffle(data.begin(), data.end(), random);
      std::shuffle(recovery.begin(), recovery.end(), random);
      for (int i = 0; i < lost; ++i) arrived[data[i]] = false;
      // Exactly as many recovery rows stay as data rows were lost, so the list has k entries and
      // no surplus: with k = 40 and 5 lost, 35 data rows and 5 recovery rows.
      for (int r = lost; r < m; ++r) arrived[recovery[r]] = false;
      const std::vector<int> rows = ReceiverOrder(arrived);
      const std::vector<Block> reference =
          DecodeAndCheck(group, rows, ErasureBuild::kGeneric, *workspace_, lost <= 5 && s <= 64);
      if (platform::UseAvxBuild()) {
        EXPECT_EQ(DecodeAndCheck(group, rows, ErasureBuild::kAvx2, *workspace_, false), reference)
            << "sub-block " << s << " lost " << lost;
      }
    }
  }
}

TEST_F(CauchyDecodeTest, EntriesOutOfRowOrder) {
  const ErasureGroup group = testsupport::MakeErasureGroup(4, 4, 32, 9);
  // Recovery row 7 stands before row 5. Missing rows 1 and 3 are given out by position in the
  // list, so row 7 becomes 1 and row 5 becomes 3.
  Decode decode(group, {0, 2, 7, 5});
  ASSERT_EQ(decode.Run(GetErasureKernels(ActiveErasureBuild()), *workspace_, group), 0);
  EXPECT_EQ(decode.blocks[2].row, 1);
  EXPECT_EQ(decode.Bytes(2, 32), group.blocks[1]);
  EXPECT_EQ(decode.blocks[3].row, 3);
  EXPECT_EQ(decode.Bytes(3, 32), group.blocks[3]);
}

TEST_F(CauchyDecodeTest, BoundaryGroupsThatAreAccepted) {
  const ErasureKernels& kernels = GetErasureKernels(ActiveErasureBuild());
  // The longest block, and k + m = 256.
  DecodeAndCheck(testsupport::MakeErasureGroup(3, 3, 2048, 1), {1, 3, 5}, ActiveErasureBuild(),
                 *workspace_, true);
  DecodeAndCheck(testsupport::MakeErasureGroup(250, 6, 8, 2), [] {
    std::vector<int> rows;
    for (int row = 0; row < 250; ++row)
      if (row != 17 && row != 200) rows.push_back(row);
    // Data rows 17 and 200 are missing, and the parity row 250 is not used. Row 255 is the largest
    // number that the 8-bit row field can hold.
    rows.push_back(251);
    rows.push_back(255);
    return rows;
  }(), ActiveErasureBuild(), *workspace_, true);
  // Empty blocks: the rows are still assigned.
  {
    ErasureBlock blocks[2] = {{nullptr, 3}, {nullptr, 2}};
    EXPECT_EQ(CauchyDecode(kernels, *workspace_, 2, 2, blocks, 0), 0);
    EXPECT_EQ(blocks[0].row, 0);
    EXPECT_EQ(blocks[1].row, 1);
  }
  // Nothing missing: nothing changes, whatever the length.
  {
    // 12 bytes are accepted here because no block has to be rebuilt; the same length is refused
    // below when rows are missing.
    const ErasureGroup group = testsupport::MakeErasureGroup(3, 2, 12, 3);
    Decode decode(group, {2, 0, 1});
    EXPECT_EQ(decode.Run(kernels, *workspace_, group), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(decode.Bytes(i, 12), group.blocks[decode.blocks[i].row]);
  }
  // One data row: the parity row is the block itself at any length; another
  // recovery row is divided by its coefficient.
  {
    const ErasureGroup group = testsupport::MakeErasureGroup(1, 3, 12, 4);
    Decode decode(group, {1});
    EXPECT_EQ(decode.Run(kernels, *workspace_, group), 0);
    EXPECT_EQ(decode.blocks[0].row, 0);
    EXPECT_EQ(decode.Bytes(0, 12), group.blocks[0]);
  }
  for (int m : {2, 3, 6, 7, 100, 255}) {
    // The row given is m, the last recovery row of a group with a single data row, so for these
    // values of m it is never the parity row.
    const ErasureGroup group = testsupport::MakeErasureGroup(1, m, 16, 5 + m);
    DecodeAndCheck(group, {m}, ActiveErasureBuild(), *workspace_, true);
  }
}

// Broken promises of the caller: refused with a log line, nothing changed.
TEST_F(CauchyDecodeTest, RefusedGroupsChangeNothing) {
  struct Case {
    const char* what;
    int k, m, blockBytes;
    std::vector<int> rows;
    bool nullData;
    const char* logged;
  };
  // Each case breaks one rule and names the text its log line must contain. A length of 2049 is
  // refused even for a single data row, where the length need not be a multiple of 8.
  const Case cases[] = {
      {"block too long", 3, 2, 2056, {0, 3, 4}, false, "block length 2056 is outside 0 to 2048"},
      {"block too long, one row", 1, 2, 2049, {1}, false, "block length 2049"},
      {"negative length", 3, 2, -8, {0, 3, 4}, false, "block length -8"},
      {"no data rows", 0, 2, 8, {}, false, "do not form a group"},
      {"no recovery rows", 3, 0, 8, {0, 1, 2}, false, "do not form a group"},
      {"more than 256 rows", 200, 57, 8, {}, false, "do not form a group"},
      {"row beyond the group", 3, 2, 8, {0, 1, 5}, false, "names row 5 of a group of 5 rows"},
      {"row listed twice", 3, 2, 8, {0, 3, 3}, false, "row 3 is listed twice"},
      {"data row listed twice", 3, 2, 8, {1, 1, 4}, false, "row 1 is listed twice"},
      {"length not a multiple of 8", 3, 2, 12, {0, 3, 4}, false, "12 is not a multiple of 8"},
      {"no data", 3, 2, 8, {0, 3, 4}, true, "has no data"},
  };
  for (const Case& c : cases) {
    // A new logger and capture for each case, so a line logged by an earlier one cannot satisfy
    // the check.
    Penwick::Logger logger;
    auto capture = std::make_shared<Penwick::LogCapture>();
    logger.AddSink(capture);
    logger.Enable();
    Penwick::SetDefaultLogger(&logger);

    // A negative length cannot size a buffer, so the buffers have at least 8 bytes.
    const int length = std::max(c.blockBytes, 8);
    std::vector<Block> buffers;
    std::vector<ErasureBlock> blocks;
    buffers.reserve(c.rows.size() + 1);
    for (int row : c.rows) {
      buffers.emplace_back(length, static_cast<uint8_t>(row * 17 + 1));
      blocks.push_back({buffers.back().data(), static_cast<uint8_t>(row)});
    }
    // With no rows there is still one entry, so the call gets a real array and its row can be
    // compared afterwards.
    if (c.rows.empty()) blocks.push_back({nullptr, 0});
    // Entry 1 is recovery row 3 in that case. Its buffer still exists and is compared like the
    // others.
    if (c.nullData) blocks[1].data = nullptr;
    const std::vector<Block> before = buffers;
    std::vector<uint8_t> rowsBefore;
    for (const ErasureBlock& b : blocks) rowsBefore.push_back(b.row);

    EXPECT_EQ(CauchyDecode(*workspace_, c.k, c.m, blocks.data(), c.blockBytes), -1) << c.what;
    EXPECT_EQ(buffers, before) << c.what;
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].row, rowsBefore[i]) << c.what;

    // The capture is read after the logger has stopped, and the default is reset before the local
    // logger goes out of scope.
    logger.Stop();
    Penwick::SetDefaultLogger(nullptr);
    EXPECT_TRUE(capture->Contains(c.logged)) << c.what;
  }
}

}  // namespace
