// What the browser tests need beside the decoder: a private JACK server on
// the dummy backend for the decoder's sound card, and a coded stream from the
// test encoder sent over loopback.
//
//     modern_browser_harness
//
// Prints "jack <server name>" once the server runs (or "jack -" when JACK
// cannot be started), then reads commands from standard input, one a line:
//     send <port> <seconds>   a 1 kHz / 1.7 kHz tone pair with its pilot,
//                             sent at the stream's own pace; prints "sent"
// and stops the server when standard input closes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

constexpr double kRate = 192000.0;
constexpr uint32_t kDuration = 2040;
constexpr uint32_t kCodecSamples = 408;

void SendTones(uint16_t port, double seconds, uint32_t& timestamp) {
  TravoxInstanceConfig instance(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
  testsupport::ClosedLoopEncoder encoder(&instance, static_cast<int32_t>(kRate));
  testsupport::StreamSettings settings;
  settings.pilotByte = 128;
  settings.headerLength = 12;
  encoder.Reset(settings);
  testsupport::TestStreamSpec spec;
  spec.groups = std::max(1, static_cast<int>(seconds * kRate / (kDuration * spec.k)));
  spec.firstTimestamp = timestamp;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<float> left(kCodecSamples), right(kCodecSamples);
  uint32_t ts = timestamp;
  for (int p = 0; p < spec.groups * spec.k; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      const double t = static_cast<double>(uint64_t{ts} + 5ull * i) / kRate;
      left[i] = static_cast<float>(0.2 * std::sin(2.0 * M_PI * 1000.0 * t));
      right[i] = static_cast<float>(0.15 * std::sin(2.0 * M_PI * 1700.0 * t));
    }
    const double phase = 0.3 + static_cast<double>(uint64_t{ts} + kDuration) * 19000.0 / kRate;
    encoder.phaseCode = static_cast<uint16_t>(std::lround((phase - std::floor(phase)) * 65535.0));
    const testsupport::EncodedPacket e = encoder.Encode(ts, kDuration, left.data(), right.data());
    testsupport::TrpHeaderFields fields;
    fields.version = static_cast<uint8_t>(e.version);
    fields.timestamp = ts;
    fields.duration = kDuration;
    fields.flagBit1 = true;
    fields.pairedHalves = e.splitCoding;
    fields.noSecondPart = e.noQuad;
    testsupport::TrpStreamHeaderFields header;
    if (e.reset) std::copy(e.streamHeader.begin(), e.streamHeader.end(), header.block);
    packets.push_back(testsupport::MakeDataPacket(fields, e.reset ? &header : nullptr, e.payload));
    ts += kDuration;
  }
  timestamp = ts;
  testsupport::UdpTestSender sender;
  auto next = std::chrono::steady_clock::now();
  int group = -1;
  for (const auto& d : testsupport::BuildTestStream(spec, &packets)) {
    if (d.group != group) {
      group = d.group;
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(static_cast<int64_t>(spec.k * kDuration / kRate * 1e6));
    }
    sender.SendTo(d.bytes, port);
  }
}

}  // namespace

int main() {
  testsupport::JackDummyServer jack(192000, 1024);
  std::printf("jack %s\n", jack.Started() ? std::getenv("JACK_DEFAULT_SERVER") : "-");
  std::fflush(stdout);
  uint32_t timestamp = 100000;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    int port = 0;
    double seconds = 0;
    in >> command >> port >> seconds;
    if (command == "send" && port > 0 && port < 65536) {
      SendTones(static_cast<uint16_t>(port), seconds, timestamp);
      std::printf("sent\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
