// playout_offline: runs the whole playout chain offline, faster than real
// time, and writes what the sound card would have played to a WAV file.
//
// A stream made by the closed-loop test encoder (left 1 kHz, right 1.7 kHz
// tones, pilot on, the pilot phase in every packet) is handed packet by packet
// to a real receiver with the real block decoder, played by the player into
// the MPX output buffer and taken out by the stream-synchronised output on a
// sound card that this tool clocks itself (one card buffer per decoded
// block), so no wall-clock pacing is involved. The local RDS encoder is
// linked to the player's RDS signal generator as in the program, so the RDS
// source modes that replace the stream's RDS (2 to 5) send its groups.
//
// Usage:
//   playout_offline [--seconds N] [--out FILE.wav] [--settings FILE] [--rds-groups FILE]
//                   [--mpx-out FILE.wav] [--debug]
//
//   --seconds N        stream length in seconds (default 5)
//   --out FILE.wav     output file (default playout.wav): mono, 32-bit
//                      float, at the output rate (192 kHz)
//   --settings FILE    player, stream and RDS settings, one "key = value" a
//                      line ('#' starts a comment; a text in double quotes
//                      may hold one):
//                        delay        output Delay in seconds (1.0)
//                        level        output level, 0..1 (1.0)
//                        tilt         tilt correction on, 0 or 1 (0)
//                        tilt_rc      tilt time constant in seconds (5.0)
//                        compact      compact stream, 0 or 1 (0); the stream
//                                     header says so and the player runs
//                                     modulator A (8192-sample blocks)
//                        tone_db      level of both tones in dB relative to
//                                     full scale, -60..12 (unset: left 0.2,
//                                     right 0.15)
//                        pilot        stream header's pilot byte, 0..255 (128)
//                        rds_byte     stream header's RDS byte, 0..255 (128)
//                        rds_mode     RDS source override, 0 or 2..5 (0)
//                        rds_level    local RDS injection, 0..0.09 (0.045)
//                        start_time   the tool's clock at the start, in
//                                     seconds since 1970 UTC, fractions
//                                     allowed (unset: the real time); the
//                                     clock advances with the card, so the
//                                     sample n the card plays leaves it at
//                                     start_time + n / 192000 (within one
//                                     block)
//                      and the local RDS encoder's settings (used by
//                      rds_mode 2 to 5):
//                        rds_pi       programme identification, hex (FFFF)
//                        rds_ps       programme service name template
//                        rds_rt       radiotext template (templates as the
//                                     settings take them: "/" between parts,
//                                     a timing prefix before the first ":")
//                                     (texts in UTF-8, handed to the encoder
//                                     as the web interface hands them on)
//                        rds_charset  Windows-1252 input: the texts are
//                                     converted to the RDS character set,
//                                     0 or 1 (1)
//                        rds_af_method  A or B (A)
//                        rds_af       alternative frequencies in MHz, comma-
//                                     separated (87.6..107.9); with method B
//                                     the first is the tuning frequency and
//                                     the rest carry the same programme
//                        rds_ct       clock-time groups, 0 or 1 (1)
//   --rds-groups FILE  RDS groups to put into the stream's RDS sections, one
//                      group a line as four 16-bit hex blocks ("6201 0408
//                      E20D 4142"); sent in turn, over and over, as an
//                      encoder sends them: differentially coded symbols
//                      with the phase of their clock
//   --mpx-out FILE.wav also the composite before the output resampler, as
//                      the sound-card side reads it from the MPX output buffer
//   --debug            log lines from debug level on (default: from info on)
//
// Time: every part runs by one clock that advances by a block's duration per
// block; its calendar time starts at start_time (local time = UTC) or at the
// real time (in the machine's time zone); the clock-time groups tell it.
//
// The system's log lines go to standard error. At the end the tool prints
// which modulator played, and the composite's peak and the number of samples
// above 1.0 before the output resampler (the MPX output buffer as the
// sound-card side reads it) and after it (what the card plays).
//
// Built with the tests (target playout_offline), never installed.
#include <algorithm>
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

#include "composite/RdsCarrierTables.h"
#include "composite/rds/RDS.h"
#include "composite/rds/RdsBlockCoding.h"
#include "core/Logger.h"
#include "core/SampleHook.h"
#include "core/TravoxInstanceConfig.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/Timestamp.h"
#include "reception/TravoxReceiver.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/RdsTestSignal.h"
#include "tests/support/ScriptedSoundcard.h"

namespace {

constexpr int32_t kRate = 192000;
constexpr uint32_t kDuration = 2040;
constexpr uint32_t kCodecSamples = 408;
constexpr int64_t kBlockNs = int64_t{kDuration} * 1'000'000'000 / kRate;  // 10.625 ms
// Where the stream's first RDS symbol starts (stream time, samples).
constexpr double kFirstRdsSymbol = 0.0;

struct Options {
  double seconds = 5.0;
  std::string out = "playout.wav";
  std::string settings;
  std::string rdsGroups;
  std::string mpxOut;
  bool debugLog = false;
  double startTime = -1.0;  // seconds since 1970 UTC; below 0: the real time
  float delay = 1.0f;
  float level = 1.0f;
  bool tilt = false;
  float tiltRc = 5.0f;
  bool compact = false;
  bool toneLevelSet = false;
  double toneDb = 0.0;
  int pilot = 128;
  int rdsByte = 128;
  int rdsMode = 0;
  float rdsLevel = 0.045f;
  // The local RDS encoder.
  int32_t rdsPi = 0xFFFF;
  bool rdsPsSet = false;
  std::string rdsPs;  // as the settings file holds it (UTF-8)
  bool rdsRtSet = false;
  std::string rdsRt;
  bool rdsCharset = true;
  bool rdsAfMethodB = false;
  std::vector<int32_t> rdsAf;  // AF codes, 1..204
  bool rdsCt = true;
};

bool ParseFrequencies(const std::string& text, std::vector<int32_t>& codes) {
  codes.clear();
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::istringstream one(item);
    double mhz = 0.0;
    std::string rest;
    if (!(one >> mhz) || (one >> rest)) return false;
    const double steps = (mhz - 87.5) * 10.0;
    const long code = std::lround(steps);
    if (!std::isfinite(steps) || std::fabs(steps - static_cast<double>(code)) > 1e-6 || code < 1 || code > 204)
      return false;
    codes.push_back(static_cast<int32_t>(code));
  }
  return !codes.empty();
}

std::string Trim(const std::string& t) {
  const size_t a = t.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = t.find_last_not_of(" \t\r");
  return t.substr(a, b - a + 1);
}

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
    auto fail = [&](const std::string& why) {
      std::cerr << o.settings << ":" << number << ": " << why << ": " << line << "\n";
      return false;
    };
    const size_t hash = line.find('#');
    const size_t eq = line.find('=');
    if (eq == std::string::npos || hash < eq) {
      if (Trim(line.substr(0, hash)).empty()) continue;
      return fail("expected key = value");
    }
    const std::string k = Trim(line.substr(0, eq));
    // The value: a text in double quotes as it stands, otherwise up to a '#'.
    std::string v = Trim(line.substr(eq + 1));
    if (!v.empty() && v.front() == '"') {
      const size_t close = v.find('"', 1);
      const std::string after = close == std::string::npos ? "" : Trim(v.substr(close + 1));
      if (close == std::string::npos || !(after.empty() || after.front() == '#'))
        return fail("a quoted text ends with a double quote");
      v = v.substr(1, close - 1);
    } else {
      v = Trim(v.substr(0, v.find('#')));
    }

    if (k == "rds_ps" || k == "rds_rt") {
      (k == "rds_ps" ? o.rdsPs : o.rdsRt) = v;
      (k == "rds_ps" ? o.rdsPsSet : o.rdsRtSet) = true;
      continue;
    }
    if (k == "rds_pi") {
      std::string hex = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0 ? v.substr(2) : v;
      if (hex.empty() || hex.size() > 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail("rds_pi takes four hexadecimal digits");
      o.rdsPi = static_cast<int32_t>(std::stoul(hex, nullptr, 16));
      continue;
    }
    if (k == "rds_af_method") {
      if (v != "A" && v != "a" && v != "B" && v != "b") return fail("rds_af_method is A or B");
      o.rdsAfMethodB = v == "B" || v == "b";
      continue;
    }
    if (k == "rds_af") {
      if (!ParseFrequencies(v, o.rdsAf)) return fail("rds_af takes frequencies from 87.6 to 107.9 MHz in 0.1 MHz steps");
      continue;
    }

    std::istringstream value(v);
    double x = 0.0;
    std::string rest;
    if (!(value >> x) || (value >> rest) || !std::isfinite(x)) return fail("expected key = number");
    if (k == "delay" && x >= 0.022 && x <= 14.0) {
      o.delay = static_cast<float>(x);
    } else if (k == "level") {
      o.level = static_cast<float>(x);
    } else if (k == "tilt") {
      o.tilt = x != 0.0;
    } else if (k == "tilt_rc" && std::fabs(x) <= 5.0) {
      o.tiltRc = static_cast<float>(x);
    } else if (k == "compact") {
      o.compact = x != 0.0;
    } else if (k == "tone_db" && x >= -60.0 && x <= 12.0) {
      o.toneLevelSet = true;
      o.toneDb = x;
    } else if (k == "pilot" && x >= 0 && x <= 255) {
      o.pilot = static_cast<int>(x);
    } else if (k == "rds_byte" && x >= 0 && x <= 255) {
      o.rdsByte = static_cast<int>(x);
    } else if (k == "rds_mode" && (x == 0 || (x >= 2 && x <= 5))) {
      o.rdsMode = static_cast<int>(x);
    } else if (k == "rds_level" && x >= 0 && x <= 0.09) {
      o.rdsLevel = static_cast<float>(x);
    } else if (k == "rds_charset" && (x == 0 || x == 1)) {
      o.rdsCharset = x != 0.0;
    } else if (k == "rds_ct" && (x == 0 || x == 1)) {
      o.rdsCt = x != 0.0;
    } else if (k == "start_time" && x >= 0.0 && x < 4102444800.0) {  // before 2100
      o.startTime = x;
    } else {
      return fail("unknown key or value out of range");
    }
  }
  if (!o.rdsAfMethodB && o.rdsAf.size() > 25) {
    std::cerr << o.settings << ": AF method A takes at most 25 frequencies\n";
    return false;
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

// The system's log lines on standard error.
class ErrorStreamSink final : public Penwick::LogSink {
 public:
  explicit ErrorStreamSink(int32_t minLevel) { setMinLevel(minLevel); }
  void Write(const char* line, int32_t length) override {
    std::fwrite(line, 1, static_cast<size_t>(length), stderr);
  }
  void WriteMessage(const Penwick::LogMessage&) override {}
  bool WantsText() override { return true; }
  void Flush() override { std::fflush(stderr); }
};

void ReportPeaks(const char* where, const std::vector<float>& samples) {
  float peak = 0.0f;
  size_t over = 0;
  for (const float x : samples) {
    peak = std::max(peak, std::fabs(x));
    if (std::fabs(x) > 1.0f) ++over;
  }
  std::printf("Composite %s: peak %.4f, %zu samples above 1.0\n", where, static_cast<double>(peak), over);
}

// The local RDS encoder with the tool's settings, as the program's settings
// side hands them on.
std::unique_ptr<RDS> MakeLocalEncoder(const Options& o, TravoxInstanceConfig& config, const platform::Clock& clock) {
  RdsOptions options;
  options.clock = &clock;
  options.logger = &config.logger;
  options.textThreads = false;  // the texts expand on the playout thread: one result
  std::unique_ptr<RDS> rds = RDS::Create(options);
  if (!rds) return nullptr;
  rds->SetPi(o.rdsPi);
  rds->SetCharacterMapping(o.rdsCharset);
  rds->SetClockTimeEnabled(o.rdsCt);
  if (o.rdsPsSet) rds->SetText(RdsGroupKind::Ps, o.rdsPs.c_str());
  if (o.rdsRtSet) rds->SetText(RdsGroupKind::RadioText, o.rdsRt.c_str());
  if (o.rdsAfMethodB) {
    rds->SetAfMethod(1);
    if (!o.rdsAf.empty()) rds->SetAfTuningFrequency(0, o.rdsAf[0]);
    for (size_t i = 1; i < o.rdsAf.size(); ++i) rds->SetAfListFlag(0, 0, o.rdsAf[i], true);
  } else {
    rds->SetAfMethod(0);
    for (size_t i = 0; i < o.rdsAf.size(); ++i) rds->SetAfEntry(static_cast<int32_t>(i), o.rdsAf[i]);
  }
  return rds;
}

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
    } else if (a == "--mpx-out" && hasValue) {
      o.mpxOut = argv[++i];
    } else if (a == "--debug") {
      o.debugLog = true;
    } else {
      std::cerr << "usage: playout_offline [--seconds N] [--out FILE.wav] [--settings FILE] [--rds-groups FILE] [--mpx-out FILE.wav] [--debug]\n";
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

  // The stream's own clock: it advances by each block's duration, so the
  // receiver, the player, the card and the speed control see a stream that
  // arrives exactly as fast as the card plays, however fast the tool runs.
  // Its calendar time (clock-time groups) starts at start_time, in UTC, or
  // at the real time, in the machine's time zone.
  platform::FakeClock clock;
  clock.SetSystemTicks(o.startTime >= 0.0 ? std::llround(o.startTime * platform::kTicksPerSecond)
                                         : platform::DefaultClock().SystemTicks());
  if (o.startTime < 0.0)
    clock.SetLocalTimeFn([](int64_t unixSeconds) { return platform::DefaultClock().LocalTime(unixSeconds); });
  reception::SetReceptionClock(&clock);
  TravoxInstanceConfig config(kRate, kDuration, clock, [](SettingsPaths&) {});
  config.logger.AddSink(std::make_shared<ErrorStreamSink>(o.debugLog ? Penwick::kLogDebug : Penwick::kLogInfo));
  config.logger.Enable();
  InstanceSettings& s = config.settings;
  s.delay = o.delay;
  s.outputLevel = o.level;
  s.switches[kSwitchTilt] = o.tilt ? 1 : 0;
  s.tiltRc = o.tiltRc;
  s.rdsMode = o.rdsMode;
  s.rdsLevel = o.rdsLevel;

  // Made before the player, so that they outlive the player's generator.
  std::unique_ptr<RDS> localRds = MakeLocalEncoder(o, config, clock);
  if (!localRds) return 1;
  auto carriers = std::make_unique<RdsCarrierTables>();
  carriers->InitCarrierTables();
  auto player = TravoxPlayer::Create(&config, clock);
  if (!player) return 1;
  player->rdsGenerator->SetEncoder(localRds.get(), carriers.get());
  reception::InstanceBinding binding(&config);
  auto receiver = std::make_unique<reception::TravoxReceiver>(player, binding.config(),
                                                              reception::StreamBlockDecoderFactory(&config));
  testsupport::ScriptedSoundcard card(1, kRate, false, true, clock);
  auto before = std::make_shared<Collect>();
  auto after = std::make_shared<Collect>();
  config.sampleHooks.Set(3, before);  // the MPX output buffer as the card side reads it
  config.sampleHooks.Set(4, after);   // what the card plays
  StreamSyncedSoundcardOutput output(&card, player, &config, clock);
  receiver->Start();
  output.Start();

  testsupport::ClosedLoopEncoder encoder(&config, kRate);
  testsupport::StreamSettings stream;
  stream.compact = o.compact;
  stream.pilotByte = static_cast<uint8_t>(o.pilot);
  stream.rdsByte = static_cast<uint8_t>(o.rdsByte);
  encoder.Reset(stream);
  testsupport::RdsStreamSymbols symbols(kRate, kFirstRdsSymbol);
  size_t nextBit = 0;
  const auto groupBit = [&]() { return rdsBits[nextBit++ % rdsBits.size()]; };

  const double leftAmplitude = o.toneLevelSet ? std::pow(10.0, o.toneDb / 20.0) : 0.2;
  const double rightAmplitude = o.toneLevelSet ? leftAmplitude : 0.15;
  const uint32_t packets = static_cast<uint32_t>(o.seconds * kRate / kDuration);
  std::vector<float> left(kCodecSamples), right(kCodecSamples);
  uint32_t ts = 0;
  card.MarkOpened();
  for (uint32_t p = 0; p < packets; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      const double t = static_cast<double>(uint64_t{ts} + 5ull * i) / kRate;
      left[i] = static_cast<float>(leftAmplitude * std::sin(2.0 * M_PI * 1000.0 * t));
      right[i] = static_cast<float>(rightAmplitude * std::sin(2.0 * M_PI * 1700.0 * t));
    }
    const double end = 0.3 + static_cast<double>(uint64_t{ts} + kDuration) * 19000.0 / kRate;
    encoder.phaseCode = static_cast<uint16_t>(std::lround((end - std::floor(end)) * 65535.0));
    if (!rdsBits.empty()) {
      const RdsBlockData d = symbols.Next(ts, kDuration, groupBit);
      encoder.rdsBits.clear();
      for (int32_t k = 0; k < d.bitCount; ++k) encoder.rdsBits.push_back(d.rdsBits[static_cast<size_t>(k)] ? 1 : 0);
      encoder.rdsPhaseCode = static_cast<uint16_t>(std::lround(static_cast<double>(d.phase) * 65536.0) & 0xFFFF);
      encoder.rdsHeaderBit7 = d.headerBit7;
      encoder.rdsHeaderBit6 = d.headerBit6;
    }
    const testsupport::EncodedPacket e = encoder.Encode(ts, kDuration, left.data(), right.data());
    if (e.payload.empty()) {
      std::cerr << "The test encoder cannot code the block at " << ts << "\n";
      return 1;
    }
    const std::vector<uint8_t> packet = testsupport::FrameEncodedPacket(e, true);
    const uint64_t played = player->blocksPlayed.load();
    receiver->HandlePacket(packet.data(), static_cast<uint32_t>(packet.size()), clock.SteadyNs(), 0, false);
    // Wait (bounded) for the playout thread to take the block, then let the
    // card take one block's worth.
    for (int spin = 0; spin < 2000 && player->blocksPlayed.load() == played; ++spin) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    clock.AdvanceNs(kBlockNs);
    card.Pump(kDuration);
    ts += kDuration;
  }
  // The Delay still held in the buffer.
  for (uint32_t done = 0; done < static_cast<uint32_t>(o.delay * kRate); done += kDuration) {
    clock.AdvanceNs(kBlockNs);
    card.Pump(kDuration);
  }
  output.Stop();
  receiver->Stop();
  config.sampleHooks.Set(3, nullptr);
  config.sampleHooks.Set(4, nullptr);
  reception::SetReceptionClock(nullptr);
  if (!WriteWav(o.out, after->samples)) return 1;
  if (!o.mpxOut.empty() && !WriteWav(o.mpxOut, before->samples)) return 1;
  std::cout << "Wrote " << after->samples.size() << " samples (" << after->samples.size() / double(kRate)
            << " s) to " << o.out << "\n";
  std::cout << "Played by modulator " << (player->useModulatorA.load() ? "A (8192-sample blocks)" : "B (1024-sample blocks)")
            << "\n";
  ReportPeaks("before the output resampler", before->samples);
  ReportPeaks("after the output resampler", after->samples);
  return 0;
}
