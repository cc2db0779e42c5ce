// playout_offline: runs the whole playout chain offline, faster than real
// time, and writes what the sound card would have played to a WAV file.
//
// A stream made by the closed-loop test encoder (left 1 kHz, right 1.7 kHz
// tones, pilot on, the pilot phase in every packet) is handed packet by packet
// to a real receiver with the real block decoder, played by the player into
// the MPX output buffer and taken out by the stream-synchronised output on a
// sound card that this tool clocks itself (one card buffer per decoded
// block), so no wall-clock pacing is involved.
//
// Usage:
//   playout_offline [--seconds N] [--out FILE.wav] [--settings FILE] [--rds-groups FILE]
//
//   --seconds N        stream length in seconds (default 5)
//   --out FILE.wav     output file (default playout.wav): mono, 32-bit
//                      float, at the output rate (192 kHz)
//   --settings FILE    player and RDS settings, one "key = value" a line
//                      ('#' starts a comment):
//                        delay        output Delay in seconds (1.0)
//                        level        output level, 0..1 (1.0)
//                        tilt         tilt correction on, 0 or 1 (0)
//                        tilt_rc      tilt time constant in seconds (5.0)
//                        compact      compact stream (modulator A), 0 or 1 (0)
//                        pilot        stream header's pilot byte, 0..255 (128)
//                        rds_byte     stream header's RDS byte, 0..255 (128)
//                        rds_mode     RDS source override, 0 or 2..5 (0)
//                        rds_level    local RDS injection, 0..0.09 (0.045)
//   --rds-groups FILE  RDS groups to put into the stream's RDS sections, one
//                      group a line as four 16-bit hex blocks ("6201 0408
//                      E20D 4142"); sent in turn, over and over
//
// Built with the tests (target playout_offline), never installed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "composite/rds/RdsBlockCoding.h"
#include "core/SampleHook.h"
#include "core/TravoxInstanceConfig.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/Fft.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/Timestamp.h"
#include "reception/TravoxReceiver.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/ScriptedSoundcard.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

constexpr int32_t kRate = 192000;
constexpr uint32_t kDuration = 2040;
constexpr uint32_t kCodecSamples = 408;

struct Options {
  double seconds = 5.0;
  std::string out = "playout.wav";
  std::string settings;
  std::string rdsGroups;
  float delay = 1.0f;
  float level = 1.0f;
  bool tilt = false;
  float tiltRc = 5.0f;
  bool compact = false;
  int pilot = 128;
  int rdsByte = 128;
  int rdsMode = 0;
  float rdsLevel = 0.045f;
};

bool ReadSettings(Options& o) {
  std::ifstream in(o.settings);
  if (!in) {
    std::cerr << "Cannot open the settings file " << o.settings << "\n";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    const size_t eq = line.find('=');
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream key(line.substr(0, eq)), value(eq == std::string::npos ? "" : line.substr(eq + 1));
    std::string k;
    double v = 0.0;
    key >> k;
    if (eq == std::string::npos || !(value >> v) || !std::isfinite(v)) {
      std::cerr << o.settings << ":" << number << ": expected key = number\n";
      return false;
    }
    if (k == "delay" && v >= 0.022 && v <= 14.0) {
      o.delay = static_cast<float>(v);
    } else if (k == "level") {
      o.level = static_cast<float>(v);
    } else if (k == "tilt") {
      o.tilt = v != 0.0;
    } else if (k == "tilt_rc" && std::fabs(v) <= 5.0) {
      o.tiltRc = static_cast<float>(v);
    } else if (k == "compact") {
      o.compact = v != 0.0;
    } else if (k == "pilot" && v >= 0 && v <= 255) {
      o.pilot = static_cast<int>(v);
    } else if (k == "rds_byte" && v >= 0 && v <= 255) {
      o.rdsByte = static_cast<int>(v);
    } else if (k == "rds_mode" && (v == 0 || (v >= 2 && v <= 5))) {
      o.rdsMode = static_cast<int>(v);
    } else if (k == "rds_level" && v >= 0 && v <= 0.09) {
      o.rdsLevel = static_cast<float>(v);
    } else {
      std::cerr << o.settings << ":" << number << ": unknown key or value out of range: " << line << "\n";
      return false;
    }
  }
  return true;
}

// The groups' bits, block by block with their checkwords and offset words,
// most significant bit first.
bool ReadGroups(const std::string& path, std::vector<int>& bits) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Cannot open the RDS group file " << path << "\n";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream words(line);
    uint32_t blocks[4];
    for (uint32_t& b : blocks) {
      std::string w;
      if (!(words >> w) || w.size() > 4 || w.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        std::cerr << path << ":" << number << ": expected four 16-bit hex blocks\n";
        return false;
      }
      b = static_cast<uint32_t>(std::stoul(w, nullptr, 16));
    }
    const bool versionB = ((blocks[1] >> 11) & 1u) != 0;
    const uint32_t offsets[4] = {kRdsOffsetA, kRdsOffsetB, versionB ? kRdsOffsetCPrime : kRdsOffsetC, kRdsOffsetD};
    for (int k = 0; k < 4; ++k) {
      const uint32_t coded = EncodeRdsBlock(blocks[k], offsets[k]);
      for (int bit = 25; bit >= 0; --bit) bits.push_back(static_cast<int>((coded >> bit) & 1u));
    }
  }
  if (bits.empty()) {
    std::cerr << "The RDS group file " << path << " holds no group\n";
    return false;
  }
  return true;
}

bool WriteWav(const std::string& path, const std::vector<float>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::cerr << "Cannot write " << path << "\n";
    return false;
  }
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 4);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(32);
  std::fwrite("data", 1, 4, f);
  u32(bytes);
  std::fwrite(samples.data(), 4, samples.size(), f);
  return std::fclose(f) == 0;
}

class Collect final : public SampleHook {
 public:
  void Process(const float* x, uint32_t n) override { samples.insert(samples.end(), x, x + n); }
  std::vector<float> samples;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--seconds" && hasValue) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--out" && hasValue) {
      o.out = argv[++i];
    } else if (a == "--settings" && hasValue) {
      o.settings = argv[++i];
    } else if (a == "--rds-groups" && hasValue) {
      o.rdsGroups = argv[++i];
    } else {
      std::cerr << "usage: playout_offline [--seconds N] [--out FILE.wav] [--settings FILE] [--rds-groups FILE]\n";
      return 2;
    }
  }
  if (!(o.seconds > 0.0 && o.seconds <= 3600.0)) {
    std::cerr << "--seconds takes a number of seconds from 0 to 3600\n";
    return 2;
  }
  if (!o.settings.empty() && !ReadSettings(o)) return 1;
  std::vector<int> rdsBits;
  if (!o.rdsGroups.empty() && !ReadGroups(o.rdsGroups, rdsBits)) return 1;
  if (!platform::InitFftTable()) return 1;

  TravoxInstanceConfig config(kRate, kDuration, platform::DefaultClock(), [](SettingsPaths&) {});
  InstanceSettings& s = config.settings;
  s.delay = o.delay;
  s.outputLevel = o.level;
  s.switches[kSwitchTilt] = o.tilt ? 1 : 0;
  s.tiltRc = o.tiltRc;
  s.rdsMode = o.rdsMode;
  s.rdsLevel = o.rdsLevel;

  auto player = TravoxPlayer::Create(&config);
  if (!player) return 1;
  reception::InstanceBinding binding(&config);
  auto receiver = std::make_unique<reception::TravoxReceiver>(player, binding.config(),
                                                              reception::StreamBlockDecoderFactory(&config));
  testsupport::ScriptedSoundcard card(1, kRate);
  auto collect = std::make_shared<Collect>();
  config.sampleHooks[4] = collect;
  StreamSyncedSoundcardOutput output(&card, player, &config);
  receiver->Start();
  output.Start();

  testsupport::ClosedLoopEncoder encoder(&config, kRate);
  testsupport::StreamSettings stream;
  stream.compact = o.compact;
  stream.pilotByte = static_cast<uint8_t>(o.pilot);
  stream.rdsByte = static_cast<uint8_t>(o.rdsByte);
  encoder.Reset(stream);

  const uint32_t packets = static_cast<uint32_t>(o.seconds * kRate / kDuration);
  const double bitsPerPacket = kDuration * 1187.5 / kRate;
  size_t nextBit = 0;
  std::vector<float> left(kCodecSamples), right(kCodecSamples);
  uint32_t ts = 0;
  card.MarkOpened();
  for (uint32_t p = 0; p < packets; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      const double t = static_cast<double>(uint64_t{ts} + 5ull * i) / kRate;
      left[i] = static_cast<float>(0.2 * std::sin(2.0 * M_PI * 1000.0 * t));
      right[i] = static_cast<float>(0.15 * std::sin(2.0 * M_PI * 1700.0 * t));
    }
    const double end = 0.3 + static_cast<double>(uint64_t{ts} + kDuration) * 19000.0 / kRate;
    encoder.phaseCode = static_cast<uint16_t>(std::lround((end - std::floor(end)) * 65535.0));
    if (!rdsBits.empty()) {
      const size_t count = static_cast<size_t>(std::floor((p + 1) * bitsPerPacket) - std::floor(p * bitsPerPacket));
      for (size_t k = 0; k < count; ++k) encoder.rdsBits.push_back(rdsBits[(nextBit + k) % rdsBits.size()]);
      nextBit += count;
      const double phase = p * bitsPerPacket - std::floor(p * bitsPerPacket);
      encoder.rdsPhaseCode = static_cast<uint16_t>(std::lround(phase * 65535.0));
    }
    const testsupport::EncodedPacket e = encoder.Encode(ts, kDuration, left.data(), right.data());
    testsupport::TrpHeaderFields fields;
    fields.version = static_cast<uint8_t>(e.version);
    fields.timestamp = ts;
    fields.duration = kDuration;
    fields.flagBit1 = true;
    testsupport::TrpStreamHeaderFields header;
    if (e.reset) std::copy(e.streamHeader.begin(), e.streamHeader.end(), header.block);
    const std::vector<uint8_t> packet = testsupport::MakeDataPacket(fields, e.reset ? &header : nullptr, e.payload);
    const uint64_t before = player->blocksPlayed.load();
    receiver->HandlePacket(packet.data(), static_cast<uint32_t>(packet.size()), reception::SteadyNow(), 0, false);
    // Wait (bounded) for the playout thread to take the block, then let the
    // card take one block's worth.
    for (int spin = 0; spin < 2000 && player->blocksPlayed.load() == before; ++spin) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    card.Pump(kDuration);
    ts += kDuration;
  }
  // The Delay still held in the buffer.
  for (uint32_t done = 0; done < static_cast<uint32_t>(o.delay * kRate); done += kDuration) card.Pump(kDuration);
  output.Stop();
  receiver->Stop();
  config.sampleHooks[4].reset();
  if (!WriteWav(o.out, collect->samples)) return 1;
  std::cout << "Wrote " << collect->samples.size() << " samples (" << collect->samples.size() / double(kRate)
            << " s) to " << o.out << "\n";
  return 0;
}
