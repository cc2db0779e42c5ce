/*
 * Turns raw TRP datagrams into header structs and, for data packets, into a ReceivedPacket that
 * holds its own copy of the bytes. ReadHeader comes first: it reads the bit-packed fields, and the
 * header length it finds tells StreamHeaderAreaSize and FillReceivedPacket where the stream-header
 * area begins. The payload is whatever follows header and area. Recovery packets take a separate
 * path with a fixed layout. No state is kept between calls.
 */
#include "reception/TrpPacket.h"

#include <algorithm>
#include <cstring>

namespace reception::TRP {

namespace {

// Most-significant-bit-first reader that never reads past its datagram.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) {}

  void Seek(size_t bitPosition) { pos_ = bitPosition; }
  bool Read(int count, uint64_t& value) {
    // A refused read changes neither the position nor value.
    if (pos_ + static_cast<size_t>(count) > bits_) return false;
    uint64_t v = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      // Position 15, for example, picks byte 1 and shifts by 0: its lowest bit.
      v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    }
    value = v;
    return true;
  }
  // Bytes used so far; a partly used byte counts.
  size_t UsedBytes() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

constexpr uint8_t kFlagExtensionBytes = 0x20;
constexpr uint8_t kFlagAuxiliaryBlock = 0x10;
constexpr uint8_t kFlagCompactForm = 0x40;

// Reads block[4], so callers must first make sure that five bytes are there. Before version 3 the
// bit is ignored and the block counts as full form.
bool UsesCompactForm(const Header& header, const uint8_t* block) {
  return header.version >= 3 && (block[4] & kFlagCompactForm) != 0;
}

}  // namespace

HeaderStatus ReadHeader(const uint8_t* data, size_t length, Header& header) {
  header.headerLength = 0;
  if (length < 8) return HeaderStatus::kTooSmall;
  header.version = data[0];
  // The version is stored before this return, so that the caller can report which one it met.
  if (header.version > kNewestVersion) return HeaderStatus::kNewerVersion;

  const uint8_t flags = data[1];
  header.recovery = (flags >> 7) & 1;
  header.reset = (flags >> 6) & 1;
  header.pairedHalves = (flags >> 5) & 1;
  header.noSecondPart = (flags >> 4) & 1;
  header.padding = (flags >> 2) & 3;
  header.flagBit1 = (flags >> 1) & 1;

  BitReader reader(data, length);
  uint64_t v = 0;
  if (header.version == 0) {
    header.gain = 1.0f;
    // In version 0 the lowest bit of byte 1 is already the top bit of the time stamp: 15 + 32 + 16
    // = 63 bits, which makes the shortest header 8 bytes. Later versions use that bit as the
    // extended flag and go on at bit 16.
    reader.Seek(15);
  } else {
    header.extended = flags & 1;
    reader.Seek(16);
    if (header.extended) {
      if (!reader.Read(17, v)) return HeaderStatus::kHeaderTruncated;
      header.ext17 = static_cast<uint32_t>(v);
      if (!reader.Read(20, v)) return HeaderStatus::kHeaderTruncated;
      header.ext20Scaled = static_cast<float>(v) / 1048575.0f * 65536.0f;
    }
    header.gain = 1.0f;
    if (header.version == 3) {
      if (!reader.Read(1, v)) return HeaderStatus::kHeaderTruncated;
      if (v) {
        if (!reader.Read(11, v)) return HeaderStatus::kHeaderTruncated;
        // The 11 bits span 0 to 1 and are then squared: 1024 gives about 0.5, so a gain of about
        // 0.25.
        const float g = static_cast<float>(v) / 2047.0f;
        header.gain = g * g;
      }
    }
  }
  if (!reader.Read(32, v)) return HeaderStatus::kHeaderTruncated;
  header.timestamp = v;
  if (!reader.Read(16, v)) return HeaderStatus::kHeaderTruncated;
  header.duration = v;
  // Rounded up to whole bytes: version 3 with a gain but not extended ends at bit 16 + 1 + 11 + 48
  // = 76, so the next part starts at byte 10.
  const int32_t headerLength = static_cast<int32_t>(reader.UsedBytes());
  if (header.reset) {
    // The area check needs the header length, but header must keep 0 there if the check fails,
    // hence the copy.
    Header probe = header;
    probe.headerLength = headerLength;
    if (StreamHeaderAreaSize(data, length, probe) < 0) return HeaderStatus::kStreamHeaderTruncated;
  }
  header.headerLength = headerLength;
  return HeaderStatus::kOk;
}

// Adds up the parts in the order they lie: a compact block with extension bytes and a 10-byte
// auxiliary block gives 33 + 3 + 2 + 10 = 48. Each part is checked against the room left before
// its bytes are read.
int StreamHeaderAreaSize(const uint8_t* data, size_t length, const Header& header, AuxiliaryBlock* auxiliary) {
  if (!header.reset) return 0;
  const size_t start = static_cast<size_t>(header.headerLength);
  if (header.headerLength <= 0 || start + 5 > length) return -1;
  const uint8_t* p = data + start;
  const size_t room = length - start;
  size_t a = UsesCompactForm(header, p) ? kCompactStreamHeaderBytes : kStreamHeaderBytes;
  if (a > room) return -1;
  const uint8_t flags = p[4];
  if (flags & kFlagExtensionBytes) {
    a += 3;
    if (a > room) return -1;
  }
  if (flags & kFlagAuxiliaryBlock) {
    if (a + 2 > room) return -1;
    // This count has its low byte first, unlike the bit-packed header fields.
    const size_t count = static_cast<size_t>(p[a]) | (static_cast<size_t>(p[a + 1]) << 8);
    if (a + 2 + count > room) return -1;
    // Points into the datagram, so it is valid only as long as those bytes are.
    if (auxiliary != nullptr) *auxiliary = {p + a + 2, count};
    a += 2 + count;
  }
  return static_cast<int>(a);
}

// Values up to 32 stay as they are; above that the step between neighbours doubles each time the
// result passes another power of two. 48 becomes 64, 49 goes through 66 to 68, and 255 ends at
// 56832.
int32_t ExpandExtensionScale(uint8_t s) {
  int32_t x = s;
  for (int32_t t = 32; t <= 8192; t *= 2) {
    if (x > t) x = 2 * x - t;
  }
  return x;
}

bool ParseRecoveryHeader(const uint8_t* data, size_t length, RecoveryPacketHeader& out) {
  if (length < static_cast<size_t>(kRecoveryHeaderBytes)) return false;
  BitReader reader(data, length);
  uint64_t timestamp = 0, duration = 0, row = 0, k = 0, m = 0;
  // Skips the version byte and the recovery flag. The fields end at bit 9 + 32 + 16 + 24 = 81,
  // within the 11 bytes checked above, so the results of the reads need no test.
  reader.Seek(9);
  reader.Read(32, timestamp);
  reader.Read(16, duration);
  reader.Read(8, row);
  reader.Read(8, k);
  reader.Read(8, m);
  out.version = data[0];
  out.timestamp = timestamp;
  out.duration = duration;
  out.row = static_cast<uint8_t>(row);
  out.k = static_cast<uint8_t>(k);
  out.m = static_cast<uint8_t>(m);
  out.headerLength = kRecoveryHeaderBytes;
  return true;
}

bool IsWellFormed(const uint8_t* data, size_t length) {
  if (IsRecoveryPacket(data, length)) {
    RecoveryPacketHeader header;
    return ParseRecoveryHeader(data, length, header);
  }
  Header header;
  return ReadHeader(data, length, header) == HeaderStatus::kOk;
}

bool FillReceivedPacket(const uint8_t* data, size_t length, const Header& header, bool recovered,
                        SteadyTime arrivalTime, int32_t port, ReceivedPacket& out) {
  std::memset(out.payload, 0, sizeof(out.payload));
  std::memset(out.streamHeader, 0, sizeof(out.streamHeader));
  out.version = header.version;
  out.headerLength = header.headerLength;
  out.payloadSize = 0;
  out.streamHeaderAreaSize = 0;
  out.timestamp = header.timestamp;
  out.duration = static_cast<uint32_t>(header.duration);
  out.reset = header.reset != 0;
  out.pairedHalves = header.pairedHalves != 0;
  out.noSecondPart = header.noSecondPart != 0;
  out.flagBit1 = header.flagBit1 != 0;
  out.recovered = recovered;
  out.extended = header.extended != 0;
  out.ext20Scaled = header.ext20Scaled;
  out.ext17 = header.ext17;
  out.gain = header.gain;
  out.arrivalTime = arrivalTime;
  out.port = port;
  out.hasExtension = false;
  out.extensionScale = 1;
  out.extensionValue = 0;

  if (header.headerLength <= 0 || static_cast<size_t>(header.headerLength) > length) return false;
  const int area = StreamHeaderAreaSize(data, length, header);
  // An area that fits also shows that header and area together lie within length, so the payload
  // subtraction below cannot wrap.
  if (area < 0) return false;

  if (header.reset) {
    const uint8_t* p = data + header.headerLength;
    if (UsesCompactForm(header, p)) {
      // The compact form leaves out bytes 12-15 of each parameter entry.
      std::memcpy(out.streamHeader, p, 17);
      // Bytes 17-20 and 35-38 of the full form are skipped and keep the zeros set at the top; the
      // pieces copied are 17 + 14 + 2 = 33 bytes.
      std::memcpy(out.streamHeader + 21, p + 17, 14);
      std::memcpy(out.streamHeader + 39, p + 31, 2);
    } else {
      std::memcpy(out.streamHeader, p, kStreamHeaderBytes);
    }
    const size_t a = UsesCompactForm(header, p) ? kCompactStreamHeaderBytes : kStreamHeaderBytes;
    if (out.streamHeader[4] & kFlagExtensionBytes) {
      out.hasExtension = true;
      out.extensionScale = ExpandExtensionScale(p[a]);
      out.extensionValue = p[a + 1] * 256 + p[a + 2];
    }
  }
  // The payload must fit the record whole: a size beyond the copied bytes
  // would let the decoder read past them.
  const size_t payload = length - static_cast<size_t>(header.headerLength) - static_cast<size_t>(area);
  if (payload > sizeof(out.payload)) return false;
  out.streamHeaderAreaSize = area;
  out.payloadSize = static_cast<int32_t>(payload);
  if (payload > 0) std::memcpy(out.payload, data + header.headerLength + area, payload);
  return true;
}

}  // namespace reception::TRP
