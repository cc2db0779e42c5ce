// Writes the seed corpora of the fuzz targets, made with the test encoders:
// coded blocks and RDS sections, whole coded streams of every generation at
// both output rates, and TRP streams with reset and recovery packets, losses,
// reordered and repeated packets, with and without protection.
//
//     fuzz_seed_corpora <folder>
//
// fills <folder>/<target>/ with one file per seed for every target (whatever
// was there before is removed).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/FuzzInput.h"
#include "tests/support/HuffmanTestEncoder.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

class Corpus {
 public:
  Corpus(const fs::path& folder, const std::string& target) : path_(folder / target) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  void Add(const std::vector<uint8_t>& bytes) {
    char name[32];
    std::snprintf(name, sizeof(name), "seed-%03d", count_++);
    std::ofstream(path_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
  int count_ = 0;
};

uint32_t DurationAt(int32_t rate) { return rate == 176'400 ? 1911 : 2040; }

// Packets of a coded two-tone stream (one reset packet every `resetEvery`
// packets), `amplitude` 3e38 making every code ask for the largest level;
// `duration` 0: the usual block length of the rate.
std::vector<EncodedPacket> EncodeTones(int32_t rate, StreamSettings settings, int packets, uint32_t firstTimestamp,
                                       int resetEvery = 1000, double amplitude = 0.5, uint32_t duration = 0) {
  if (duration == 0) duration = DurationAt(rate);
  TravoxInstanceConfig config(rate, static_cast<int32_t>(duration), platform::DefaultClock(), [](SettingsPaths&) {});
  ClosedLoopEncoder encoder(&config, rate);
  settings.headerLength = FramedHeaderLength(settings.version);
  const uint32_t n = static_cast<uint32_t>(uint64_t{duration} * 38400 / static_cast<uint32_t>(rate));
  std::vector<EncodedPacket> out;
  std::vector<float> targets[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  uint32_t ts = firstTimestamp;
  for (int p = 0; p < packets; ++p) {
    if (p % resetEvery == 0) encoder.Reset(settings);
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(uint64_t{static_cast<uint32_t>(p)} * n + i) / 38400.0;
      targets[0][i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * t));
      targets[1][i] = static_cast<float>(0.8 * amplitude * std::sin(2.0 * M_PI * 1700.0 * t));
      targets[2][i] = static_cast<float>(0.2 * amplitude * std::sin(2.0 * M_PI * 300.0 * t));
    }
    EncodedPacket e = encoder.Encode(ts, duration, targets[0].data(), targets[1].data(), targets[2].data());
    // A datagram holds at most 2,048 bytes with its headers.
    if (e.payload.empty() || e.payload.size() > 1990) break;
    out.push_back(std::move(e));
    ts += duration;
  }
  return out;
}

StreamSettings Settings(int32_t version, uint32_t bitrate, bool split = false, bool noQuad = false,
                        bool single = false, bool compact = false) {
  StreamSettings s;
  s.version = version;
  s.bitrate = bitrate;
  s.splitCoding = split;
  s.noQuad = noQuad;
  s.singleChannel = single;
  s.compact = compact;
  return s;
}

// Every generation and coding variant; bitrates across the bin layouts.
const std::vector<StreamSettings>& Variants() {
  static const std::vector<StreamSettings> variants = {
      Settings(0, 128), Settings(0, 320, true), Settings(0, 576, false, true), Settings(1, 320),
      Settings(2, 448, true), Settings(2, 576, false, false, true), Settings(3, 192, false, false, false, true),
      Settings(3, 320, false, true), Settings(3, 600), Settings(3, 1000, false, false, true)};
  return variants;
}

// --- Block entropy decoding ------------------------------------------------------

std::vector<int32_t> SampleCodes(size_t count, uint32_t seed, int32_t largest) {
  std::vector<int32_t> codes(count);
  const std::vector<uint8_t> r = PatternBytes(2 * count, seed);
  for (size_t i = 0; i < count; ++i) {
    const int32_t v = r[2 * i] % 9 - 4;
    codes[i] = r[2 * i + 1] < 8 ? (r[2 * i + 1] % 2 ? largest : -largest) : (r[2 * i + 1] < 80 ? 0 : v);
  }
  return codes;
}

void EntropySeeds(const fs::path& folder) {
  Corpus corpus(folder, "decoder_entropy_fuzzer");
  auto add = [&](uint8_t kind, uint8_t version, uint8_t escapeBits, uint16_t expected, int16_t value,
                 const std::vector<uint8_t>& block) {
    fuzz::Writer w;
    w.Byte(kind);
    w.Byte(version);
    w.Byte(escapeBits);
    w.Word(expected);
    w.Word(static_cast<uint16_t>(value));
    w.Bytes(block);
    corpus.Add(w.out);
  };
  uint32_t seed = 1;
  for (uint8_t version : {1, 2, 3}) {
    for (int16_t rate : {64, 128, 192, 320, 448, 576, 600, 640, 1000, 2000}) {
      const std::vector<int32_t> codes = SampleCodes(300, seed++, 300);
      std::vector<uint8_t> block;
      if (WriteBlockSegment(codes, rate, version, 12, block)) {
        add(0, static_cast<uint8_t>(version - 1), 12, static_cast<uint16_t>(codes.size() - 1), rate, block);
      }
    }
  }
  for (int16_t t : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
    for (bool quad : {false, true}) {
      const std::vector<int32_t> codes = SampleCodes(200, seed++, 2 * t + 40);
      std::vector<uint8_t> block;
      if (WriteLegacySegment(codes, t, 12, quad, block)) {
        add(quad ? 0x81 : 0x01, 0, 12, static_cast<uint16_t>(codes.size() - 1), t, block);
      }
    }
  }
  add(2, 0, 0, 0, 0, WriteRdsSection({}, 0, false, false));
  add(2, 0, 0, 0, 0, WriteRdsSection({1, 0, 1, 1, 0, 0, 1, 0, 1}, 0x1234, true, false));
  add(2, 0, 0, 0, 0, WriteRdsSection(std::vector<int>(63, 1), 0xBEEF, false, true, true));
}

// --- Block decoding ------------------------------------------------------------------

void AddBlockPacket(fuzz::Writer& w, const EncodedPacket& p) {
  uint8_t flags = static_cast<uint8_t>(p.version & fuzz::block::kVersionMask);
  if (p.splitCoding) flags |= fuzz::block::kSplitCoding;
  if (p.noQuad) flags |= fuzz::block::kNoQuad;
  if (p.reset) flags |= fuzz::block::kReset;
  w.Byte(flags);
  w.Byte(static_cast<uint8_t>(p.headerLength));
  w.Word(static_cast<uint16_t>(p.duration));
  if (p.reset) w.Bytes(p.streamHeader);
  w.Word(static_cast<uint16_t>(p.payload.size()));
  w.Bytes(p.payload);
}

void BlockSeeds(const fs::path& folder) {
  Corpus corpus(folder, "decoder_block_fuzzer");
  auto add = [&](int32_t rate, uint32_t first, const std::vector<EncodedPacket>& packets) {
    fuzz::Writer w;
    w.Byte(rate == 176'400 ? fuzz::block::kRate176 : 0);
    w.Long(first);
    for (const EncodedPacket& p : packets) AddBlockPacket(w, p);
    corpus.Add(w.out);
  };
  for (int32_t rate : {192'000, 176'400}) {
    for (const StreamSettings& s : Variants()) add(rate, 5000, EncodeTones(rate, s, 6, 5000, 3));
  }
  // Across the ring ends, and a stream whose codes all ask for the largest
  // level, for every generation (in short blocks, which still fit a
  // datagram).
  add(192'000, 4'294'960'000u, EncodeTones(192'000, Settings(3, 320), 6, 4'294'960'000u));
  for (int32_t version : {0, 1, 2, 3})
    add(192'000, 0, EncodeTones(192'000, Settings(version, 448), 6, 0, 1000, 3e38, 1020));
}

// --- TRP datagrams -------------------------------------------------------------------

// A stream of real coded packets in redundancy groups of 4 data and 2
// recovery packets, one reset packet per group.
std::vector<StreamDatagram> CodedStream(int32_t rate, const StreamSettings& settings, int groups, uint32_t first,
                                        const uint8_t* key) {
  std::vector<std::vector<uint8_t>> framed;
  for (const EncodedPacket& p : EncodeTones(rate, settings, 4 * groups, first, 4)) framed.push_back(FrameEncodedPacket(p));
  TestStreamSpec spec;
  spec.firstTimestamp = first;
  spec.duration = static_cast<uint16_t>(DurationAt(rate));
  spec.groups = static_cast<int>(framed.size()) / 4;
  spec.k = 4;
  spec.m = 2;
  spec.version = static_cast<uint8_t>(settings.version);
  spec.key = key;
  return BuildTestStream(spec, &framed);
}

void PacketSeeds(const fs::path& folder) {
  Corpus corpus(folder, "reception_packet_fuzzer");
  uint8_t key[16];
  ParseTestKey(fuzz::kStreamKey, key);
  auto add = [&](uint8_t mode, const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> seed = {mode};
    seed.insert(seed.end(), datagram.begin(), datagram.end());
    corpus.Add(seed);
  };
  for (int32_t version : {0, 1, 2, 3}) {
    for (const StreamDatagram& d : CodedStream(192'000, Settings(version, 256), 1, 1000, nullptr)) add(0, d.bytes);
  }
  for (const StreamDatagram& d : CodedStream(192'000, Settings(3, 256), 1, 1000, key)) add(1, d.bytes);
  // Stream-header areas: compact form with extension bytes, auxiliary block.
  TrpHeaderFields fields;
  fields.extended = true;
  fields.ext17 = 0x1ABCD;
  fields.ext20 = 0xFEDCB;
  fields.gainPresent = true;
  fields.gainCode = 1500;
  TrpStreamHeaderFields header;
  header.compact = true;
  header.extension = true;
  header.scale = 200;
  header.extensionValue = 0x0102;
  add(0, MakeDataPacket(fields, &header, PatternBytes(64, 1)));
  header.extension = false;
  header.auxiliary = true;
  header.auxiliaryBytes = PatternBytes(9, 2);
  add(0, MakeDataPacket(fields, &header, PatternBytes(64, 3)));
}

// --- Whole receiver ----------------------------------------------------------------

void AddDatagram(fuzz::Writer& w, const std::vector<uint8_t>& bytes, uint8_t control) {
  w.Byte(control);
  w.Word(static_cast<uint16_t>(bytes.size()));
  w.Bytes(bytes);
}

void ReceiverSeeds(const fs::path& folder) {
  Corpus corpus(folder, "reception_receiver_fuzzer");
  uint8_t key[16];
  ParseTestKey(fuzz::kStreamKey, key);
  const uint8_t play = fuzz::receiver::kPlay | (1 << fuzz::receiver::kClockShift);  // 10 ms on, then play
  int variant = 0;
  for (int32_t rate : {192'000, 176'400}) {
    for (const StreamSettings& s : Variants()) {
      const bool protect = variant % 3 == 1;
      // Near the wrap of the 32-bit stream clock for some.
      const uint32_t first = variant % 4 == 2 ? 4'294'967'296ull - 3 * DurationAt(rate) : 10'000 + 1000u * variant;
      ++variant;
      const std::vector<StreamDatagram> stream = CodedStream(rate, s, 2, first, protect ? key : nullptr);
      fuzz::Writer w;
      w.Byte(static_cast<uint8_t>((rate == 176'400 ? fuzz::receiver::kRate176 : 0) |
                                  (protect ? fuzz::receiver::kProtected : 0)));
      // Group 0 loses data row 1 (rebuilt from a recovery packet); group 1
      // comes with two packets swapped and one twice.
      std::vector<const StreamDatagram*> order;
      for (const StreamDatagram& d : stream) {
        if (d.group == 0 && !d.recovery && d.row == 1) continue;
        order.push_back(&d);
      }
      for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (order[i]->group == 1 && order[i]->row == 1) {
          std::swap(order[i], order[i + 1]);
          order.insert(order.begin() + static_cast<long>(i) + 2, order[i]);
          break;
        }
      }
      for (const StreamDatagram* d : order) AddDatagram(w, d->bytes, play);
      corpus.Add(w.out);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  EntropySeeds(folder);
  BlockSeeds(folder);
  PacketSeeds(folder);
  ReceiverSeeds(folder);
  return 0;
}
