// Writes the seed corpora of the fuzz targets, made with the test encoders:
// coded blocks and RDS sections, whole coded streams of every generation at
// both output rates, and TRP streams with reset and recovery packets, losses,
// reordered and repeated packets, with and without protection; request heads
// and WebSocket frames as clients send them; JSON set requests and a
// settings file of the program's own parameter tree; and a GPS receiver's
// NMEA sentences in reads of the serial port.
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
#include "tests/model/ProgramTree.h"
#include "tests/output/gps/GpsTestSupport.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/FuzzInput.h"
#include "tests/support/HuffmanTestEncoder.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/TrpTestEncoder.h"
#include "tests/web/ChannelClient.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// Each seed function makes one Corpus for its target. Numbering starts at 0 for each object, so a
// seed's file name depends only on the order of the Add calls, and a second Corpus for the same
// target would wipe the first one's files.
class Corpus {
 public:
  Corpus(const fs::path& folder, const std::string& target) : path_(folder / target) {
    // Clearing first matters when a run yields fewer seeds than the last: leftover higher numbers
    // would otherwise stay in the corpus. Both calls are the throwing overloads, so a folder that
    // cannot be cleared or made ends the program.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  void Add(const std::vector<uint8_t>& bytes) {
    char name[32];
    // Three digits keep name order equal to creation order up to seed-999; seed-1000 would sort
    // between seed-100 and seed-101.
    std::snprintf(name, sizeof(name), "seed-%03d", count_++);
    std::ofstream(path_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
  int count_ = 0;
};

// Both lengths cover a whole number of 38.4 kHz samples: 1911 * 38400 / 176400 = 416 and 2040 *
// 38400 / 192000 = 408. A rate other than 176,400 gets 2040.
uint32_t DurationAt(int32_t rate) { return rate == 176'400 ? 1911 : 2040; }

// Packets of a coded two-tone stream (one reset packet every `resetEvery`
// packets), `amplitude` 3e38 making every code ask for the largest level;
// `duration` 0: the usual block length of the rate.
std::vector<EncodedPacket> EncodeTones(int32_t rate, StreamSettings settings, int packets, uint32_t firstTimestamp,
                                       int resetEvery = 1000, double amplitude = 0.5, uint32_t duration = 0) {
  if (duration == 0) duration = DurationAt(rate);
  // The encoder is given the address of this object, so config is declared first and is destroyed
  // last.
  TravoxInstanceConfig config(rate, static_cast<int32_t>(duration), platform::DefaultClock(), [](SettingsPaths&) {});
  ClosedLoopEncoder encoder(&config, rate);
  // Settings() leaves the header length alone, so it is filled in here, before the first Reset
  // passes the settings on. The parameter is a copy; the caller's settings do not change.
  settings.headerLength = FramedHeaderLength(settings.version);
  // Samples per packet at 38.4 kHz, rounded down; a duration of 1020 at 192 kHz gives 204. The
  // product is taken in 64 bits because it would pass 32 bits from a duration of 111,849 on.
  const uint32_t n = static_cast<uint32_t>(uint64_t{duration} * 38400 / static_cast<uint32_t>(rate));
  std::vector<EncodedPacket> out;
  std::vector<float> targets[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  uint32_t ts = firstTimestamp;
  for (int p = 0; p < packets; ++p) {
    // Packet 0 meets this for every interval, so a stream starts with a reset. With 6 packets and
    // an interval of 3, packets 0 and 3 are resets. The interval must not be 0.
    if (p % resetEvery == 0) encoder.Reset(settings);
    for (uint32_t i = 0; i < n; ++i) {
      // Time counts from the start of the stream, not of the packet, so the tones run on without a
      // phase jump at packet borders.
      const double t = static_cast<double>(uint64_t{static_cast<uint32_t>(p)} * n + i) / 38400.0;
      // An amplitude of 3e38 still fits a float, whose largest value is about 3.4e38, so the
      // targets stay finite.
      targets[0][i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * t));
      targets[1][i] = static_cast<float>(0.8 * amplitude * std::sin(2.0 * M_PI * 1700.0 * t));
      targets[2][i] = static_cast<float>(0.2 * amplitude * std::sin(2.0 * M_PI * 300.0 * t));
    }
    EncodedPacket e = encoder.Encode(ts, duration, targets[0].data(), targets[1].data(), targets[2].data());
    // A datagram holds at most 2,048 bytes with its headers.
    if (e.payload.empty() || e.payload.size() > 1990) break;
    out.push_back(std::move(e));
    // Unsigned wrap is intended. From 4,294,960,000 in steps of 2040, packet 3 still lies below
    // 2^32 and packet 4 starts at 864.
    ts += duration;
  }
  return out;
}

// The four flags are positional and easily mixed up: split coding, no quad segment, single
// channel, compact. Settings(2, 576, false, false, true) is thus a single-channel stream with quad
// segments.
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
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order counts: ReceiverSeeds chooses protection and start time by position.
  static const std::vector<StreamSettings> variants = {
      Settings(0, 128), Settings(0, 320, true), Settings(0, 576, false, true), Settings(1, 320),
      Settings(2, 448, true), Settings(2, 576, false, false, true), Settings(3, 192, false, false, false, true),
      Settings(3, 320, false, true), Settings(3, 600), Settings(3, 1000, false, false, true)};
  return variants;
}

// --- Block entropy decoding ------------------------------------------------------

std::vector<int32_t> SampleCodes(size_t count, uint32_t seed, int32_t largest) {
  std::vector<int32_t> codes(count);
  // Two pattern bytes go into each code: the first gives a small value, the second decides whether
  // it is used.
  const std::vector<uint8_t> r = PatternBytes(2 * count, seed);
  for (size_t i = 0; i < count; ++i) {
    const int32_t v = r[2 * i] % 9 - 4;
    // A second byte below 8 gives an extreme, positive when odd; 8 to 79 gives 0; the rest gives
    // v. With 300 as the largest, a second byte of 5 yields 300 and 4 yields -300, while the pair
    // 200, 100 yields 200 % 9 - 4 = -2.
    codes[i] = r[2 * i + 1] < 8 ? (r[2 * i + 1] % 2 ? largest : -largest) : (r[2 * i + 1] < 80 ? 0 : v);
  }
  return codes;
}

void EntropySeeds(const fs::path& folder) {
  Corpus corpus(folder, "decoder_entropy_fuzzer");
  // Puts a seven-byte head before the block: three single bytes, then two words. A negative value
  // would be stored as its two's complement.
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
      // The seed number advances even when the segment is then refused, so one refusal does not
      // change the codes of later blocks.
      const std::vector<int32_t> codes = SampleCodes(300, seed++, 300);
      std::vector<uint8_t> block;
      // A combination the encoder cannot write is left out instead of being stored as a broken
      // seed.
      if (WriteBlockSegment(codes, rate, version, 12, block)) {
        // The version is stored from 0, so 1 to 3 become 0 to 2, and the expected field is one
        // less than the number of codes: 299 for 300.
        add(0, static_cast<uint8_t>(version - 1), 12, static_cast<uint16_t>(codes.size() - 1), rate, block);
      }
    }
  }
  for (int16_t t : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
    for (bool quad : {false, true}) {
      // The extremes grow with t, from 42 at t = 1 to 552 at t = 256.
      const std::vector<int32_t> codes = SampleCodes(200, seed++, 2 * t + 40);
      std::vector<uint8_t> block;
      if (WriteLegacySegment(codes, t, 12, quad, block)) {
        // The top bit of the kind byte tells a segment written with quad from one without.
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
  // Header bit 1 and the extension flag are not set here, so the extension's scale and value words
  // are never written. A version 3 reset packet without quad segment gives 3 + 8 + 32 = 43.
  uint8_t flags = static_cast<uint8_t>(p.version & fuzz::block::kVersionMask);
  if (p.splitCoding) flags |= fuzz::block::kSplitCoding;
  if (p.noQuad) flags |= fuzz::block::kNoQuad;
  if (p.reset) flags |= fuzz::block::kReset;
  w.Byte(flags);
  w.Byte(static_cast<uint8_t>(p.headerLength));
  w.Word(static_cast<uint16_t>(p.duration));
  // The block carries no length of its own. It must be present exactly when the reset flag is set,
  // or every later field would be read from the wrong place.
  if (p.reset) w.Bytes(p.streamHeader);
  w.Word(static_cast<uint16_t>(p.payload.size()));
  w.Bytes(p.payload);
}

void BlockSeeds(const fs::path& folder) {
  Corpus corpus(folder, "decoder_block_fuzzer");
  // The first time stamp must be the one the packets were encoded from, since packets carry none
  // themselves and later ones are placed by it.
  auto add = [&](int32_t rate, uint32_t first, const std::vector<EncodedPacket>& packets) {
    fuzz::Writer w;
    w.Byte(rate == 176'400 ? fuzz::block::kRate176 : 0);
    w.Long(first);
    for (const EncodedPacket& p : packets) AddBlockPacket(w, p);
    corpus.Add(w.out);
  };
  for (int32_t rate : {192'000, 176'400}) {
    // Six packets with a reset every three make the decoder open a second context in mid-stream.
    for (const StreamSettings& s : Variants()) add(rate, 5000, EncodeTones(rate, s, 6, 5000, 3));
  }
  // Across the ring ends, and a stream whose codes all ask for the largest
  // level, for every generation (in short blocks, which still fit a
  // datagram).
  add(192'000, 4'294'960'000u, EncodeTones(192'000, Settings(3, 320), 6, 4'294'960'000u));
  // A duration of 1020 is half the usual 2040, or 204 samples per packet at 38.4 kHz.
  for (int32_t version : {0, 1, 2, 3})
    add(192'000, 0, EncodeTones(192'000, Settings(version, 448), 6, 0, 1000, 3e38, 1020));
}

// --- TRP datagrams -------------------------------------------------------------------

// A stream of real coded packets in redundancy groups of 4 data and 2
// recovery packets, one reset packet per group.
std::vector<StreamDatagram> CodedStream(int32_t rate, const StreamSettings& settings, int groups, uint32_t first,
                                        const uint8_t* key) {
  std::vector<std::vector<uint8_t>> framed;
  // The reset interval equals the group's number of data packets, so each group opens with its
  // reset packet.
  for (const EncodedPacket& p : EncodeTones(rate, settings, 4 * groups, first, 4)) framed.push_back(FrameEncodedPacket(p));
  TestStreamPlan plan;
  plan.firstTimestamp = first;
  plan.duration = static_cast<uint16_t>(DurationAt(rate));
  // Rounds down, so that a stream cut short by EncodeTones keeps whole groups only: 7 packets make
  // 1 group.
  plan.groups = static_cast<int>(framed.size()) / 4;
  plan.k = 4;
  plan.m = 2;
  plan.version = static_cast<uint8_t>(settings.version);
  // A null key builds the stream without protection.
  plan.key = key;
  return BuildTestStream(plan, &framed);
}

void PacketSeeds(const fs::path& folder) {
  Corpus corpus(folder, "reception_packet_fuzzer");
  uint8_t key[16];
  ParseTestKey(fuzz::kStreamKey, key);
  // Every datagram becomes a seed of its own behind a mode byte, which is 1 for the datagrams
  // built with the key and 0 for the others.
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
  // The same header is used again, so the second packet is still compact with a scale of 200; only
  // the extension gives way to the auxiliary block.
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
  // The value is 8 + 32 = 40. The port bits stay 0, so all datagrams come from port 9000 at
  // ordinary priority.
  const uint8_t play = fuzz::receiver::kPlay | (1 << fuzz::receiver::kClockShift);  // 10 ms on, then play
  int variant = 0;
  for (int32_t rate : {192'000, 176'400}) {
    for (const StreamSettings& s : Variants()) {
      // The counter runs on over both rates, and the second rate starts at 10. The first variant
      // is thus plain at 192 kHz, but protected and near the clock's wrap at 176.4 kHz.
      const bool protect = variant % 3 == 1;
      // Near the wrap of the 32-bit stream clock for some.
      const uint32_t first = variant % 4 == 2 ? 4'294'967'296ull - 3 * DurationAt(rate) : 10'000 + 1000u * variant;
      ++variant;
      // The late start lies three packets before the wrap, so the fourth of the eight packets
      // begins at time stamp 0.
      const std::vector<StreamDatagram> stream = CodedStream(rate, s, 2, first, protect ? key : nullptr);
      fuzz::Writer w;
      w.Byte(static_cast<uint8_t>((rate == 176'400 ? fuzz::receiver::kRate176 : 0) |
                                  (protect ? fuzz::receiver::kProtected : 0)));
      // Group 0 loses data row 1 (rebuilt from a recovery packet); group 1
      // comes with two packets swapped and one twice.
      std::vector<const StreamDatagram*> order;
      // Only pointers are shuffled; they stay valid because the stream is const and outlives the
      // list.
      for (const StreamDatagram& d : stream) {
        if (d.group == 0 && !d.recovery && d.row == 1) continue;
        order.push_back(&d);
      }
      for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (order[i]->group == 1 && order[i]->row == 1) {
          // Packets A, B become B, A and then B, A, B: the one moved forward is also the one
          // repeated.
          std::swap(order[i], order[i + 1]);
          order.insert(order.begin() + static_cast<long>(i) + 2, order[i]);
          // Without this stop the loop would meet A again at the next index and go on swapping and
          // inserting.
          break;
        }
      }
      for (const StreamDatagram* d : order) AddDatagram(w, d->bytes, play);
      corpus.Add(w.out);
    }
  }
}

// --- Web requests, WebSocket frames, JSON set requests ---------------------------

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void RequestSeeds(const fs::path& folder) {
  Corpus corpus(folder, "web_request_fuzzer");
  // The list mixes plain requests with a path that climbs by "..", a cross-site upgrade and a
  // body. The last entry is an address list instead of a request, with 300 as an octet and 33 as a
  // prefix length, both out of range.
  const std::string heads[] = {
      "GET / HTTP/1.0\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: curl/7.88\r\n\r\n",
      "GET /-2/json-1/%7B%2211095%22%3A%7B%22new_value%22%3A%221%22%7D%7D HTTP/1.0\r\n\r\n",
      "GET /update-3/0 HTTP/1.0\r\nReferer: http://127.0.0.1/\r\n\r\n",
      "GET /log/travox_2024-03-05_14-00-00.log HTTP/1.0\r\n\r\n",
      "GET /log/../Travox_Decoder.ini HTTP/1.0\r\n\r\n",
      std::string("GET /websocket HTTP/1.1\r\nHost: decoder\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
          "Origin: http://elsewhere.example\r\nSec-Fetch-Site: cross-site\r\n\r\n",
      "GET /FAKEWEBSOCKET HTTP/1.0\r\n\r\n",
      "POST /json-1/ HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde",
      "192.168.1.0/24,10.0.0.1,0.0.0.0/0,300.1.2.3/33,127.0.0.1",
  };
  for (const std::string& head : heads) corpus.Add(Bytes(head));
}

void WebSocketSeeds(const fs::path& folder) {
  Corpus corpus(folder, "web_socket_frame_fuzzer");
  using webtest::ClientFrame;
  // 300 bytes need the 16-bit length form of a WebSocket frame, and the 70,000 below need the
  // 64-bit form.
  const std::string big(300, 'x');
  // The second conversation puts a ping inside a message sent in three fragments. Later ones hold
  // an overlong UTF-8 sequence, a close with code 1000 (0x03E8), an unmasked client frame, a
  // reserved bit and a reserved opcode.
  const std::string conversations[] = {
      ClientFrame(0x81, "/json-1/{}") + ClientFrame(0x81, "/update-1/0"),
      ClientFrame(0x01, "/js") + ClientFrame(0x89, "ping") + ClientFrame(0x00, "on-1") + ClientFrame(0x8A, "") +
          ClientFrame(0x80, "/x"),
      ClientFrame(0x82, big) + ClientFrame(0x82, std::string(70'000, 'y')),
      ClientFrame(0x81, "\xC2\xB5s \xE2\x82\xAC") + ClientFrame(0x81, "\xC0\xAF"),
      ClientFrame(0x88, std::string("\x03\xE8", 2)),
      ClientFrame(0x81, "unmasked", false),
      ClientFrame(0xC1, "rsv") + ClientFrame(0x83, "reserved"),
  };
  for (const std::string& c : conversations) {
    // Each conversation is stored twice, behind a set-up byte of 0 and of 2.
    for (uint8_t setup : {0, 2}) corpus.Add(Bytes(std::string(1, static_cast<char>(setup)) + c));
  }
  // The fake client: two head bytes, four key bytes, eight payload bytes.
  corpus.Add(Bytes(std::string("\x01\x81\x88\x00\x00\x00\x00/json-1/", 15)));
}

void JsonSeeds(const fs::path& folder) {
  Corpus corpus(folder, "web_json_fuzzer");
  ProgramTree program;
  // Every stored setting with a value it may take, eight to a request.
  std::string members;
  int count = 0;
  for (const auto& node : program.tree->nodes()) {
    if (!node->IsStored() || node->GetValueCount() < 1) continue;
    const char* value = node->GetValueText(0);
    if (value == nullptr) continue;
    std::string text;
    // The limit is tested before a character and its escape are added together, so a cut never
    // leaves a lone backslash; the text may reach 201 bytes.
    for (const char* c = value; *c != '\0' && text.size() < 200; ++c) {
      if (*c == '"' || *c == '\\') text += '\\';
      text += *c;
    }
    if (!members.empty()) members += ",";
    members += "\"" + std::to_string(node->id()) + "\":{\"new_value\":\"" + text + "\"}";
    // Twenty settings would give two requests of eight and, after the loop, one of four. A count
    // divisible by eight leaves nothing over, and no empty request is added.
    if (++count % 8 == 0) {
      corpus.Add(Bytes(std::string(1, '\x03') + "{" + members + "}"));
      members.clear();
    }
  }
  if (!members.empty()) corpus.Add(Bytes(std::string(1, '\x03') + "{" + members + "}"));
  // These cover a percent-encoded request, an empty member, a surrogate pair with other escapes,
  // deep nesting and nine fields in one member.
  const std::string texts[] = {
      "%7B%2211095%22%3A%7B%22new_value%22%3A%221%22%2C%22forced%22%3A%221%22%7D%7D",
      "{\"11086\":{\"new_value\":\"-1\"},\"11096\":{}}",
      "{\"10387\":{\"new_value\":\"\\u00b5\\ud83c\\udfb5\\n\\\"x\"}}",
      "{{{{{{{{{{\"1\":{}}}}}}}}}}}",
      std::string("{\"99999\":{\"a\":\"1\",\"b\":\"2\",\"c\":\"3\",\"d\":\"4\",\"e\":\"5\",") +
          "\"f\":\"6\",\"g\":\"7\",\"h\":\"8\",\"i\":\"9\"}}",
  };
  for (uint8_t client : {0, 3, 29, 30}) {
    for (const std::string& t : texts) corpus.Add(Bytes(std::string(1, static_cast<char>(client)) + t));
  }
}

// --- Settings files --------------------------------------------------------------------

void SettingsSeeds(const fs::path& folder) {
  Corpus corpus(folder, "model_settings_fuzzer");
  ProgramTree::Options options;
  options.rds = true;
  options.instanceConfig = true;
  ProgramTree program(options);
  std::string file;
  program.tree->SerializeSettings(file);
  corpus.Add(Bytes(file));
  // Cut short as by a crash, with bare line feeds, and as an old program's
  // file whose texts are not decoded.
  corpus.Add(Bytes(file.substr(0, file.size() / 2)));
  // Dropping every carriage return turns the CR LF line ends into bare line feeds.
  std::string bare;
  for (char c : file) {
    if (c != '\r') bare += c;
  }
  corpus.Add(Bytes(bare));
  corpus.Add(Bytes("[Preset info]\r\nSoftware version=9.5\r\n" + file));
  // Values out of range or not finite come first: a port above 65,535, a prefix above 32, and
  // 1e999, which overflows a double. Then come a line without an equals sign, an unclosed section
  // and an empty key.
  corpus.Add(Bytes("[Web interface]\r\nPort=99999\r\nWhite list=1.2.3.4/40\r\n[Varkel Travox Decoder]\r\n"
                   "Decoder delay=nan\r\nOutput gain=1e999\r\nno equals sign\r\n[unterminated\r\n=value\r\n"));
}

// --- NMEA sentences ----------------------------------------------------------------------

void NmeaSeeds(const fs::path& folder) {
  Corpus corpus(folder, "output_nmea_fuzzer");
  // Reads of at most 63 bytes; the clock steps 5 ms within a burst and the
  // rest of the second before the next one.
  auto add = [&](const std::vector<std::string>& bursts, uint8_t readSize) {
    fuzz::Writer w;
    for (const std::string& burst : bursts) {
      bool first = true;
      for (size_t at = 0; at < burst.size(); at += readSize) {
        const size_t n = std::min<size_t>(readSize, burst.size() - at);
        // The low six bits hold the byte count, which is why a read may not exceed 63. A full
        // first read gives 128 + 63 = 191, a later one 63.
        w.Byte(static_cast<uint8_t>((first ? 2 << 6 : 0) | n));
        w.Byte(first ? 95 : 5);
        w.Bytes(std::vector<uint8_t>(burst.begin() + static_cast<long>(at), burst.begin() + static_cast<long>(at + n)));
        first = false;
      }
    }
    corpus.Add(w.out);
  };
  using namespace gps_test;
  std::vector<std::string> gga, rmc, zda, mixed;
  // Twenty seconds around midnight: the time of day runs from 86390 to 86399 and then from 0 to 9.
  for (uint32_t s = 86390; s < 86410; ++s) {
    const uint32_t second = s % 86400;
    gga.push_back(Gga(second) + Gsv());
    rmc.push_back(Rmc(second, "GN") + Gga(second));
    zda.push_back(Sentence("GAZDA," + TimeField(second) + ",23,03,1994,00,00"));
    // Every third second sends noise and a bad sentence. Of the others, those divisible by five
    // carry a time two seconds ahead: 86390 is sent as 86392.
    mixed.push_back(s % 3 == 0 ? "noise\r\n$GPGGA,bad*00\r\n" : Gga(second + (s % 5 == 0 ? 2 : 0)));
  }
  // The same sentences arrive in large, medium and single-byte reads, so sentence borders fall at
  // different places within the reads.
  for (uint8_t size : {63, 17, 1}) add(gga, size);
  add(rmc, 63);
  add(zda, 33);
  add(mixed, 63);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  // The calls do not depend on each other, as each fills its own subfolder.
  EntropySeeds(folder);
  BlockSeeds(folder);
  PacketSeeds(folder);
  ReceiverSeeds(folder);
  RequestSeeds(folder);
  WebSocketSeeds(folder);
  JsonSeeds(folder);
  SettingsSeeds(folder);
  NmeaSeeds(folder);
  return 0;
}
