/*
 * Checks how an RDS section is decoded: a header byte with two flags and a six-bit count, two
 * phase bytes, then the data bits. Each test passes byte vectors through the Read helper and
 * inspects the returned flag, byte count and decoded block. Sections come from hand-written bytes
 * or from WriteRdsSection. The failure cases also attach a message capture to the reader and
 * compare the reported text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/entropy/RdsBitReader.h"
#include "tests/decoder/EntropyTestSupport.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/HuffmanTestEncoder.h"

namespace {

struct Result {
  bool ok;
  uint32_t used;
  RdsBlockData data;
};

Result Read(RdsBitReader& reader, const std::vector<uint8_t>& section) {
  const auto data = ExactCopy(section);
  // Starts as a failure with nothing used, so a test sees exactly what the reader wrote.
  Result r{false, 0, {}};
  r.ok = reader.Read(data.get(), static_cast<uint32_t>(section.size()), r.used, r.data);
  return r;
}

TEST(RdsSection, Example) {
  RdsBitReader reader(nullptr);
  // 0x8C is binary 10001100: bit 7 set, bit 6 clear, count 12. The phase is 0x4000 / 65536 = 0.25,
  // high byte first, and 0xB5 0x80 holds the data bits from the top bit down.
  const Result r = Read(reader, {0x8C, 0x40, 0x00, 0xB5, 0x80});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.used, 5u);
  EXPECT_EQ(r.data.bitCount, 12);
  EXPECT_EQ(r.data.phase, 0.25f);
  EXPECT_TRUE(r.data.headerBit7);
  EXPECT_FALSE(r.data.headerBit6);
  const int bits[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0};
  for (int j = 0; j < 12; ++j) EXPECT_EQ(r.data.rdsBits[j], bits[j] != 0) << j;
  EXPECT_EQ(r.data.rdsBits.count(), 6u);
}

TEST(RdsSection, LengthsPhasesAndFill) {
  RdsBitReader reader(nullptr);
  // c = 0: three bytes, flags and phase still read.
  Result r = Read(reader, testsupport::WriteRdsSection({}, 0xFFFF, false, true));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.used, 3u);
  EXPECT_EQ(r.data.bitCount, 0);
  EXPECT_EQ(r.data.phase, 0.9999847412109375f);
  EXPECT_TRUE(r.data.headerBit6);
  EXPECT_TRUE(r.data.rdsBits.none());

  // Every bit count, random bits and fill: (c + 31) / 8 bytes, the bits in
  // order, the fill without effect, and what follows the section not read.
  std::mt19937 rng(1);
  for (int c = 0; c <= 63; ++c) {
    std::vector<int> bits(c);
    for (int& b : bits) b = static_cast<int>(rng() % 2);
    const uint16_t phase = static_cast<uint16_t>(rng());
    for (bool fill : {false, true}) {
      std::vector<uint8_t> section = testsupport::WriteRdsSection(bits, phase, c % 2, c % 3 == 0, fill);
      // Three leading bytes plus the data bits rounded up to whole bytes: c = 12 gives 43 / 8 = 5,
      // c = 63 gives 94 / 8 = 11.
      ASSERT_EQ(section.size(), static_cast<size_t>((c + 31) / 8));
      section.push_back(0xEE);
      r = Read(reader, section);
      ASSERT_TRUE(r.ok) << c;
      EXPECT_EQ(r.used, static_cast<uint32_t>((c + 31) / 8));
      EXPECT_EQ(r.data.bitCount, c);
      // Exact comparison holds because a 16-bit value divided by a power of two fits a float
      // without rounding.
      EXPECT_EQ(r.data.phase, static_cast<float>(phase) / 65536.0f);
      EXPECT_EQ(r.data.headerBit7, c % 2 == 1);
      EXPECT_EQ(r.data.headerBit6, c % 3 == 0);
      // Positions from c upward must read as zero even when the fill is set; testing j < c first
      // also keeps bits[j] within the vector.
      for (int j = 0; j < RdsBlockData::kMaxBits; ++j) EXPECT_EQ(r.data.rdsBits[j], j < c && bits[j]) << c << "/" << j;
    }
  }
}

TEST(RdsSection, ShortAndMismatchedSections) {
  RdsBitReader reader(nullptr);
  {
    MessageCapture messages;
    reader.owner = messages.owner();
    // Three bytes are the minimum, so these lengths fail before anything is consumed.
    for (const std::vector<uint8_t>& s : {std::vector<uint8_t>{}, {0x01}, {0x01, 0x00}}) {
      const Result r = Read(reader, s);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.used, 0u);
      EXPECT_EQ(r.data.bitCount, 0);
    }
    EXPECT_EQ(messages.Lines(), (std::vector<std::string>{"Error decoding RDS: not enough bytes, received 0",
                                                          "Error decoding RDS: not enough bytes, received 1",
                                                          "Error decoding RDS: not enough bytes, received 2"}));
    EXPECT_EQ(messages.UserMessages().size(), 3u);
  }
  {
    // The header announces more bits than the bytes hold: read up to the
    // end of the bytes, then refused on the length.
    MessageCapture messages;
    reader.owner = messages.owner();
    // Count 1 needs (1 + 31) / 8 = 4 bytes, but three are given.
    Result r = Read(reader, {0x01, 0x12, 0x34});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.used, 3u);
    EXPECT_EQ(r.data.bitCount, 0);
    // Count 63 needs 11 bytes and six are given; used reports the bytes consumed even though the
    // read fails.
    r = Read(reader, {0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.used, 6u);
    EXPECT_EQ(messages.Lines(),
              (std::vector<std::string>{"Error decoding RDS data, byte mismatch (expected 4 bytes, used 3)",
                                        "Error decoding RDS data, byte mismatch (expected 11 bytes, used 6)"}));
    EXPECT_EQ(messages.UserMessages(), (std::vector<std::string>{kBitstreamError, kBitstreamError}));
    EXPECT_TRUE(messages.LevelOf("byte mismatch", "   error"));
  }
}

}  // namespace
