#pragma once
// The input formats of the fuzz targets that replay a whole stream, shared by
// the targets (which read them) and the seed-corpus generator (which writes
// them from the test encoders). Numbers are big-endian. An input may end
// anywhere: past its end every read gives 0 or nothing.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::fuzz {

// Makes a fresh folder the user profile (and home) of the run, so that what
// the code under test saves lands there and nowhere else. Returns it (empty
// when none could be made).
inline std::string UseTemporaryProfile() {
  char folder[] = "/tmp/travox-fuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return {};
  ::setenv("USERPROFILE", folder, 1);
  ::setenv("HOME", folder, 1);
  return folder;
}

// The stream key of the targets whose input asks for protection.
inline constexpr const char* kStreamKey = "000102030405060708090a0b0c0d0e0f";

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }
  uint32_t Long() {
    const uint32_t high = Word();
    return high << 16 | Word();
  }
  // Up to n bytes (fewer at the end): their start, and n cut to what is left.
  const uint8_t* Bytes(size_t& n) {
    n = std::min(n, size_ - at_);
    const uint8_t* start = data_ + at_;
    at_ += n;
    return start;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Writer {
 public:
  void Byte(uint8_t v) { out.push_back(v); }
  void Word(uint16_t v) {
    Byte(static_cast<uint8_t>(v >> 8));
    Byte(static_cast<uint8_t>(v));
  }
  void Long(uint32_t v) {
    Word(static_cast<uint16_t>(v >> 16));
    Word(static_cast<uint16_t>(v));
  }
  void Bytes(const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }

  std::vector<uint8_t> out;
};

// Datagrams through a fresh stream receiver.
//   set-up byte: bit 0 176.4 kHz (else 192 kHz), bit 1 protection on with
//                kStreamKey
//   then per datagram: control byte, length (word), the bytes
//   control byte: bits 0-1 the port (9000 + n), bit 2 from a port of higher
//                 priority, bit 3 a playout cycle afterwards, bit 4 a short
//                 read of the output afterwards (permits a jump), bits 5-7
//                 how far the clock moves first (kClockSteps)
namespace receiver {
inline constexpr uint8_t kRate176 = 1;
inline constexpr uint8_t kProtected = 2;
inline constexpr uint8_t kPortMask = 3;
inline constexpr uint8_t kHigherPriority = 4;
inline constexpr uint8_t kPlay = 8;
inline constexpr uint8_t kShortRead = 16;
inline constexpr int kClockShift = 5;
inline constexpr double kClockSteps[8] = {0.0, 0.01, 0.05, 0.2, 1.0, 3.0, 6.0, 16.0};  // seconds
}  // namespace receiver

// Packets straight through a fresh block decoder.
//   set-up byte: bit 0 176.4 kHz (else 192 kHz); then the first time stamp
//                (long)
//   then per packet: flags byte, TRP header length (byte), duration (word),
//                for a reset packet the 41-byte stream-header block, with an
//                extension its expanded scale (word) and value (word), then
//                the payload size (word) and the payload
//   flags byte: bits 0-1 the stream version, bit 2 split coding, bit 3 no
//               quad segment, bit 4 header bit 1, bit 5 reset packet, bit 6
//               header extension
// The first packet is a reset packet whatever its flags say; a reset packet
// opens a new decoding context, every other packet continues the current one
// at its expected time stamp.
namespace block {
inline constexpr uint8_t kRate176 = 1;
inline constexpr uint8_t kVersionMask = 3;
inline constexpr uint8_t kSplitCoding = 4;
inline constexpr uint8_t kNoQuad = 8;
inline constexpr uint8_t kHeaderBit1 = 16;
inline constexpr uint8_t kReset = 32;
inline constexpr uint8_t kExtension = 64;
}  // namespace block

}  // namespace testsupport::fuzz
