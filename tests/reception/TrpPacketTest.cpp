/*
 * Checks the TRP header reader, the step that fills a ReceivedPacket from a datagram, and the
 * recovery header parser. Some inputs are bytes written by hand, which pin down bit positions;
 * others come from the test encoder, so reader and writer are held to the same layout. The data
 * tests follow the order a receiver needs: ReadHeader first, then FillReceivedPacket with the
 * header it produced. Refusals are tested as well as successes, including what the output records
 * hold afterwards.
 */
#include "reception/TrpPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/TrpTestEncoder.h"

namespace reception {
namespace {

using testsupport::MakeDataPacket;
using testsupport::TrpHeaderFields;
using testsupport::TrpStreamHeaderFields;

// The vector's size is the datagram's size, so a test cuts a datagram by shortening the vector.
TRP::HeaderStatus Read(const std::vector<uint8_t>& d, TRP::Header& h) { return TRP::ReadHeader(d.data(), d.size(), h); }

TEST(TrpHeaderTest, Version0TimestampStartsAtBit0OfByte1) {
  // In version 0 the lowest bit of byte 1 is the timestamp's highest: 0x01 followed by zeros reads
  // as 1 << 31 = 0x80000000.
  const std::vector<uint8_t> d = {0x00, 0x01, 0, 0, 0, 0, 0, 0};
  TRP::Header h;
  ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk);
  EXPECT_EQ(h.timestamp, 0x80000000u);
  EXPECT_EQ(h.duration, 0u);
  EXPECT_EQ(h.headerLength, 8);
  EXPECT_EQ(h.extended, 0);
  EXPECT_EQ(h.gain, 1.0f);
}

TEST(TrpHeaderTest, Version1ExtendedWithZeroFields) {
  std::vector<uint8_t> d(13, 0);
  d[0] = 1;
  // The same 0x01 that is a timestamp bit in version 0 announces the extended header in version 1,
  // which grows from 8 to 13 bytes. Zero extension fields must still leave the gain at its neutral
  // 1.0.
  d[1] = 0x01;
  TRP::Header h;
  ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk);
  EXPECT_EQ(h.headerLength, 13);
  EXPECT_EQ(h.ext17, 0u);
  EXPECT_EQ(h.ext20Scaled, 0.0f);
  EXPECT_EQ(h.gain, 1.0f);
}

// Every header variant written by the test encoder reads back with its length.
TEST(TrpHeaderTest, EveryVariantRoundTripsThroughTheEncoder) {
  struct Variant {
    uint8_t version;
    bool extended, gainPresent;
    int length;
  };
  // Lengths can't be summed from the options alone: in version 3 the gain adds one byte to the
  // plain header (9 to 10) but two to the extended one (13 to 15).
  const Variant variants[] = {{0, false, false, 8},  {1, false, false, 8}, {2, true, false, 13},
                              {3, false, false, 9},  {3, false, true, 10}, {3, true, false, 13},
                              {3, true, true, 15}};
  for (const auto& v : variants) {
    TrpHeaderFields f;
    f.version = v.version;
    f.extended = v.extended;
    f.gainPresent = v.gainPresent;
    // Gain and extension values are set even where the variant omits the fields, so code that
    // ignores the presence flags shows up as a wrong length or gain.
    f.gainCode = 1234;
    f.ext17 = 0x1ABCD;
    f.ext20 = 0xFFFFF;
    f.timestamp = 0xDEADBEEF;
    f.duration = 2040;
    f.pairedHalves = true;
    f.flagBit1 = true;
    const auto d = testsupport::WriteTrpHeader(f);
    TRP::Header h;
    ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk) << int(v.version);
    EXPECT_EQ(h.headerLength, v.length) << int(v.version);
    EXPECT_EQ(static_cast<int>(d.size()), v.length);
    EXPECT_EQ(h.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(h.duration, 2040u);
    EXPECT_EQ(h.pairedHalves, 1);
    EXPECT_EQ(h.flagBit1, 1);
    EXPECT_EQ(h.noSecondPart, 0);
    if (v.version >= 1 && v.extended) {
      EXPECT_EQ(h.ext17, 0x1ABCDu);
      // All ones in 20 bits means full scale. Plain division by 16 would give 65535.9375, which a
      // float holds exactly, so this comparison tells the two scalings apart.
      EXPECT_EQ(h.ext20Scaled, 65536.0f);
    }
    if (v.version == 3 && v.gainPresent) {
      // The gain is the square of code / 2047, here about 0.6028 squared or 0.363. The comparison
      // is exact, so the expected value is formed in float too.
      const float g = 1234.0f / 2047.0f;
      EXPECT_EQ(h.gain, g * g);
    } else {
      EXPECT_EQ(h.gain, 1.0f);
    }
    // One byte short of the announced header is refused, never read past.
    if (v.length > 8) {
      // Eight-byte variants are left out: cut to seven bytes they would be refused as kTooSmall
      // instead.
      const std::vector<uint8_t> cut(d.begin(), d.end() - 1);
      TRP::Header c;
      EXPECT_EQ(Read(cut, c), TRP::HeaderStatus::kHeaderTruncated);
      EXPECT_EQ(c.headerLength, 0);
    }
  }
}

TEST(TrpHeaderTest, Version3GainExtremes) {
  for (uint32_t code : {2047u, 0u}) {
    TrpHeaderFields f;
    f.version = 3;
    f.gainPresent = true;
    // Code 0 is a real gain of 0.0, not an absent one: a header without the field reads as 1.0.
    f.gainCode = code;
    TRP::Header h;
    ASSERT_EQ(Read(testsupport::WriteTrpHeader(f), h), TRP::HeaderStatus::kOk);
    EXPECT_EQ(h.gain, code ? 1.0f : 0.0f);
    EXPECT_EQ(h.headerLength, 10);
  }
}

TEST(TrpHeaderTest, RefusesShortDatagramsAndNewerVersions) {
  const std::vector<uint8_t> seven = {9, 0, 0, 0, 0, 0, 0};  // too small before the version matters
  TRP::Header h;
  EXPECT_EQ(Read(seven, h), TRP::HeaderStatus::kTooSmall);
  // The short datagram is refused before its version byte 9 is stored, whereas the newer version
  // below is reported in h along with the refusal.
  EXPECT_EQ(h.version, 0);
  const std::vector<uint8_t> v4 = {4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Read(v4, h), TRP::HeaderStatus::kNewerVersion);
  EXPECT_EQ(h.version, 4);
  // A null pointer is allowed with size 0, so the size check has to come before the first read.
  EXPECT_EQ(TRP::ReadHeader(nullptr, 0, h), TRP::HeaderStatus::kTooSmall);
}

TEST(TrpHeaderTest, ExtensionScaleExpansion) {
  const std::pair<uint8_t, int32_t> cases[] = {{0, 0},     {32, 32},     {33, 34},     {48, 64},
                                               {64, 128},  {96, 512},    {128, 2048},  {160, 8192},
                                               {192, 24576}, {255, 56832}};
  // Growth steepens with the code: from 32 to 48 a step adds 2 on average (32 + 16 * 2 = 64), from
  // 192 to 255 it adds 512 (24576 + 63 * 512 = 56832).
  for (const auto& [s, x] : cases) EXPECT_EQ(TRP::ExpandExtensionScale(s), x) << int(s);
}

TrpStreamHeaderFields SampleStreamHeader() {
  TrpStreamHeaderFields s;
  // Byte i holds 100 + i, so a misplaced byte reveals where it came from.
  for (int i = 0; i < 41; ++i) s.block[i] = static_cast<uint8_t>(100 + i);
  // Byte 4 carries flags. Left at 104 = 0x68 it would have the 0x40 bit set, which asks for the
  // compact form; 0x88 keeps that bit clear.
  s.block[4] = 0x88;
  return s;
}

TEST(ReceivedPacketTest, FullStreamHeaderAndPayload) {
  TrpHeaderFields f;
  f.version = 2;
  f.timestamp = 123456;
  auto sh = SampleStreamHeader();
  sh.block[4] |= 0x40;  // compact bit on a version-2 packet is ignored: full form
  const auto payload = testsupport::PatternBytes(300, 1);
  const auto d = MakeDataPacket(f, &sh, payload);
  TRP::Header h;
  ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk);
  ReceivedPacket p;
  ASSERT_TRUE(TRP::FillReceivedPacket(d.data(), d.size(), h, false, 77, 5004, p));
  EXPECT_TRUE(p.reset);
  EXPECT_EQ(p.streamHeaderAreaSize, 41);
  EXPECT_EQ(p.payloadSize, 300);
  EXPECT_EQ(0, std::memcmp(p.payload, payload.data(), 300));
  EXPECT_EQ(p.payload[300], 0);
  // Byte 4 is left out because the sample put flag bits there in place of 104.
  for (int i = 0; i < 41; ++i)
    if (i != 4) {
      EXPECT_EQ(p.streamHeader[i], 100 + i) << i;
    }
  EXPECT_EQ(p.timestamp, 123456u);
  EXPECT_EQ(p.arrivalTime, 77);
  EXPECT_EQ(p.port, 5004);
  EXPECT_FALSE(p.hasExtension);
  EXPECT_EQ(p.extensionScale, 1);
  EXPECT_EQ(p.extensionValue, 0);
}

TEST(ReceivedPacketTest, CompactBlockWithExtensionAndAuxiliaryBytes) {
  TrpHeaderFields f;
  f.version = 3;
  auto sh = SampleStreamHeader();
  sh.compact = true;
  sh.extension = true;
  sh.scale = 255;
  sh.extensionValue = 0x1234;
  const auto payload = testsupport::PatternBytes(20, 2);
  auto d = MakeDataPacket(f, &sh, payload);
  TRP::Header h;
  ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk);
  ReceivedPacket p;
  ASSERT_TRUE(TRP::FillReceivedPacket(d.data(), d.size(), h, true, 0, 1, p));
  // The compact block carries 33 of the 41 bytes and the extension adds 3. Bytes 17 to 20 and 35
  // to 38 are not sent and read as zero, while those after a gap, such as 21, must land at their
  // full-form position.
  EXPECT_EQ(p.streamHeaderAreaSize, 36);
  for (int i : {17, 18, 19, 20, 35, 36, 37, 38}) EXPECT_EQ(p.streamHeader[i], 0) << i;
  for (int i : {0, 16, 21, 34, 39, 40}) EXPECT_EQ(p.streamHeader[i], 100 + i) << i;
  EXPECT_TRUE(p.hasExtension);
  EXPECT_EQ(p.extensionScale, 56832);
  EXPECT_EQ(p.extensionValue, 0x1234);
  EXPECT_TRUE(p.recovered);
  EXPECT_EQ(0, std::memcmp(p.payload, payload.data(), payload.size()));

  // Auxiliary block: little-endian length 5, skipped; payload 7 bytes later.
  sh.extension = false;
  sh.auxiliary = true;
  sh.auxiliaryBytes = {1, 2, 3, 4, 5};
  d = MakeDataPacket(f, &sh, payload);
  ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk);
  ASSERT_TRUE(TRP::FillReceivedPacket(d.data(), d.size(), h, false, 0, 1, p));
  // 33 compact block bytes, then 2 for the length and the 5 it announces.
  EXPECT_EQ(p.streamHeaderAreaSize, 33 + 7);
  EXPECT_EQ(0, std::memcmp(p.payload, payload.data(), payload.size()));
}

TEST(ReceivedPacketTest, StreamHeaderAreaBeyondTheDatagramIsRefused) {
  TrpHeaderFields f;
  f.version = 3;
  auto sh = SampleStreamHeader();
  sh.auxiliary = true;
  sh.auxiliaryBytes.assign(10, 7);
  const auto whole = MakeDataPacket(f, &sh, {});
  // Every cut of the area (block, auxiliary length, auxiliary bytes) is refused.
  for (size_t n = 9; n < whole.size(); ++n) {
    const std::vector<uint8_t> d(whole.begin(), whole.begin() + static_cast<long>(n));
    TRP::Header h;
    EXPECT_EQ(Read(d, h), TRP::HeaderStatus::kStreamHeaderTruncated) << n;
    EXPECT_FALSE(TRP::IsWellFormed(d.data(), d.size()));
    ReceivedPacket p;
    // The length is set by hand after the refused read, so that FillReceivedPacket gets a usable
    // header length and has to detect the cut area by itself.
    h.headerLength = 9;
    EXPECT_FALSE(TRP::FillReceivedPacket(d.data(), d.size(), h, false, 0, 0, p)) << n;
  }
  TRP::Header h;
  EXPECT_EQ(Read(whole, h), TRP::HeaderStatus::kOk);
  ReceivedPacket p;
  ASSERT_TRUE(TRP::FillReceivedPacket(whole.data(), whole.size(), h, false, 0, 0, p));
  EXPECT_EQ(p.payloadSize, 0);
}

TEST(ReceivedPacketTest, PayloadLongerThanTheRecordIsRefused) {
  TrpHeaderFields f;
  f.version = 1;
  // These sizes straddle the record's 2048-byte payload. ReadHeader accepts all three; the limit
  // is enforced by FillReceivedPacket, which refuses instead of truncating and leaves payloadSize
  // at 0.
  for (size_t size : {size_t{2048}, size_t{2049}, size_t{2100}}) {
    const auto payload = testsupport::PatternBytes(size, 3);
    const auto d = MakeDataPacket(f, nullptr, payload);
    TRP::Header h;
    ASSERT_EQ(Read(d, h), TRP::HeaderStatus::kOk);
    ReceivedPacket p;
    const bool fits = size <= sizeof(p.payload);
    ASSERT_EQ(TRP::FillReceivedPacket(d.data(), d.size(), h, false, 0, 0, p), fits) << size;
    if (fits) {
      EXPECT_EQ(p.payloadSize, 2048);
      EXPECT_EQ(0, std::memcmp(p.payload, payload.data(), 2048));
    } else {
      EXPECT_EQ(p.payloadSize, 0);
    }
  }
}

TEST(RecoveryHeaderTest, ParsesElevenBytesAndRefusesTen) {
  RecoveryPacketHeader r;
  std::vector<uint8_t> d(11, 0);
  // Byte 1 lends seven bits to the timestamp: 0xFF followed by zeros gives 0x7F << 25 =
  // 0xFE000000, and the eighth bit must not leak into the duration, row, k or m.
  d[1] = 0xFF;
  EXPECT_FALSE(TRP::ParseRecoveryHeader(d.data(), 10, r));
  EXPECT_EQ(r.version, 255);
  ASSERT_TRUE(TRP::ParseRecoveryHeader(d.data(), 11, r));
  EXPECT_EQ(r.timestamp, 0xFE000000u);
  EXPECT_EQ(r.duration, 0u);
  EXPECT_EQ(r.row, 0);
  EXPECT_EQ(r.k, 0);
  EXPECT_EQ(r.m, 0);
  EXPECT_EQ(r.headerLength, 11);

  const auto e = testsupport::MakeRecoveryPacket(3, 0x89ABCDEF, 2040, 2, 16, 4, {1, 2, 3});
  ASSERT_TRUE(TRP::ParseRecoveryHeader(e.data(), e.size(), r));
  EXPECT_EQ(r.version, 3);
  EXPECT_EQ(r.timestamp, 0x89ABCDEFu);
  EXPECT_EQ(r.duration, 2040u);
  EXPECT_EQ(r.row, 2);
  EXPECT_EQ(r.k, 16);
  EXPECT_EQ(r.m, 4);
  EXPECT_TRUE(TRP::IsRecoveryPacket(e.data(), e.size()));
  // IsWellFormed has to accept recovery datagrams as well as data packets.
  EXPECT_TRUE(TRP::IsWellFormed(e.data(), e.size()));
}

}  // namespace
}  // namespace reception
