/*
 * Builds test packets as byte vectors: headers go through a bit writer, while the stream header
 * area and the payload are appended as whole bytes. MakeDataPacket joins these parts and
 * MakeRecoveryPacket writes its own header. ProtectPacket takes a finished packet, because its
 * checksum and encryption work on the bytes behind the first one.
 */
#include "tests/support/TrpTestEncoder.h"

#include "tests/support/TestAes.h"

namespace testsupport {

namespace {

class BitWriter {
 public:
  // Writes the low `bits` bits of value, most significant first. Bytes start as zero, so an
  // unfinished last byte is zero-filled at its low end: Put(5, 3) on a new writer gives 0xA0.
  void Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
      ++pos_;
    }
  }
  // Ends the writer's use: the bytes are moved out, but pos_ is not reset.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<uint8_t> WriteTrpHeader(const TrpHeaderFields& f) {
  BitWriter w;
  w.Put(f.version, 8);
  w.Put(0, 1);  // data packet
  w.Put(f.reset, 1);
  w.Put(f.pairedHalves, 1);
  w.Put(f.noSecondPart, 1);
  w.Put(f.padding, 2);
  w.Put(f.flagBit1, 1);
  // Optional fields shift the time stamp, which need not start on a byte boundary. Version 0 takes
  // 63 bits (8 bytes); version 3 takes 65 without extension or gain (9 bytes) and 76 with gain (10
  // bytes).
  if (f.version >= 1) {
    w.Put(f.extended, 1);
    if (f.extended) {
      w.Put(f.ext17, 17);
      w.Put(f.ext20, 20);
    }
    if (f.version == 3) {
      w.Put(f.gainPresent, 1);
      if (f.gainPresent) w.Put(f.gainCode, 11);
    }
  }
  w.Put(f.timestamp, 32);
  w.Put(f.duration, 16);
  return w.Take();
}

std::vector<uint8_t> WriteStreamHeaderArea(const TrpStreamHeaderFields& f) {
  uint8_t block[41];
  for (int i = 0; i < 41; ++i) block[i] = f.block[i];
  // Bits 6 to 4 come from the fields, whatever the caller's block holds, so the flags match the
  // parts written below. 0xFF with only compact set becomes 0xCF.
  block[4] = static_cast<uint8_t>((block[4] & 0x8F) | (f.compact ? 0x40 : 0) | (f.extension ? 0x20 : 0) |
                                  (f.auxiliary ? 0x10 : 0));
  std::vector<uint8_t> out;
  for (int i = 0; i < 41; ++i) {
    // The compact form leaves out these eight bytes, 33 instead of 41.
    const bool dropped = (i >= 17 && i <= 20) || (i >= 35 && i <= 38);
    if (f.compact && dropped) continue;
    out.push_back(block[i]);
  }
  if (f.extension) {
    out.push_back(f.scale);
    out.push_back(static_cast<uint8_t>(f.extensionValue >> 8));
    out.push_back(static_cast<uint8_t>(f.extensionValue & 0xFF));
  }
  if (f.auxiliary) {
    const size_t n = f.auxiliaryBytes.size();
    // Unlike the extension value above, the low byte goes first: 300 bytes are written as 0x2C
    // 0x01.
    out.push_back(static_cast<uint8_t>(n & 0xFF));  // little-endian length
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), f.auxiliaryBytes.begin(), f.auxiliaryBytes.end());
  }
  return out;
}

std::vector<uint8_t> MakeDataPacket(TrpHeaderFields fields, const TrpStreamHeaderFields* streamHeader,
                                    const std::vector<uint8_t>& payload) {
  // A stream header always comes with the reset bit; fields is a copy, so the caller's stays
  // unchanged.
  if (streamHeader) fields.reset = true;
  std::vector<uint8_t> out = WriteTrpHeader(fields);
  if (streamHeader) {
    const auto area = WriteStreamHeaderArea(*streamHeader);
    out.insert(out.end(), area.begin(), area.end());
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> MakeRecoveryPacket(uint8_t version, uint32_t timestamp, uint16_t duration, uint8_t row,
                                        uint8_t k, uint8_t m, const std::vector<uint8_t>& data) {
  BitWriter w;
  w.Put(version, 8);
  w.Put(1, 1);
  w.Put(timestamp, 32);
  w.Put(duration, 16);
  w.Put(row, 8);
  w.Put(k, 8);
  w.Put(m, 8);
  // Fills 81 bits up to 88, so that the recovery data starts at byte 11.
  w.Put(0, 7);
  std::vector<uint8_t> out = w.Take();
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool ParseTestKey(const std::string& hex, uint8_t key[16]) {
  if (hex.size() != 32) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (int i = 0; i < 16; ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    // Pairs before a bad digit are already stored, so key is meaningful only when the result is
    // true.
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::vector<uint8_t> ProtectPacket(const std::vector<uint8_t>& packet, const uint8_t key[16]) {
  std::vector<uint8_t> out;
  out.push_back(packet.empty() ? 0 : packet[0]);
  const int rest = packet.empty() ? 0 : static_cast<int>(packet.size()) - 1;
  out.push_back(TestCrc8(packet.data() + 1, rest));
  if (rest > 0) out.insert(out.end(), packet.begin() + 1, packet.end());
  const TestAes128 aes(key);
  // Only whole 16-byte blocks are encrypted. A 40-byte packet grows to 41 bytes with the checksum;
  // bytes 1 to 32 are encrypted and the last 8 stay as they were.
  const size_t blocks = (out.size() - 1) / 16;
  for (size_t b = 0; b < blocks; ++b) aes.EncryptBlock(out.data() + 1 + 16 * b, out.data() + 1 + 16 * b);
  return out;
}

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> out(count);
  // The added constant keeps seed 0 from giving a zero state, which the shifts below would never
  // leave.
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace testsupport
