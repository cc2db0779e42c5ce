#include "tests/support/ToneStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/TravoxInstanceConfig.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/TrpTestEncoder.h"

namespace testsupport {

namespace {
constexpr double kRate = 192000.0;
constexpr uint32_t kDuration = 2040;
constexpr uint32_t kCodecSamples = 408;
}  // namespace

std::vector<StreamDatagram> EncodeStream(const TestStream& stream, TravoxInstanceConfig* instance) {
  std::unique_ptr<TravoxInstanceConfig> own;
  if (instance == nullptr) {
    own = std::make_unique<TravoxInstanceConfig>(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
    instance = own.get();
  }
  ClosedLoopEncoder encoder(instance, static_cast<int32_t>(kRate));
  StreamSettings settings;
  settings.pilotByte = 128;
  settings.compact = stream.compact;
  settings.headerLength = 12;
  settings.headerEvery = stream.headerEvery;
  encoder.Reset(settings);
  TestStreamPlan plan;
  plan.groups = stream.groups;
  plan.firstTimestamp = stream.first;
  const TonePair& tones = stream.tones;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<float> left(kCodecSamples), right(kCodecSamples);
  uint32_t ts = stream.first;
  for (int p = 0; p < stream.groups * plan.k; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      const double t = static_cast<double>(uint64_t{ts} + 5ull * i) / kRate;
      if (stream.programme) {
        stream.programme(t, &left[i], &right[i]);
      } else {
        left[i] = static_cast<float>(tones.leftAmplitude * std::sin(2.0 * M_PI * tones.leftHz * t));
        right[i] = static_cast<float>(tones.rightAmplitude * std::sin(2.0 * M_PI * tones.rightHz * t));
      }
    }
    const double phase = 0.3 + static_cast<double>(uint64_t{ts} + kDuration) * 19000.0 / kRate;
    encoder.phaseCode = static_cast<uint16_t>(std::lround((phase - std::floor(phase)) * 65535.0));
    const EncodedPacket e = encoder.Encode(ts, kDuration, left.data(), right.data());
    TrpHeaderFields fields;
    fields.version = static_cast<uint8_t>(e.version);
    fields.timestamp = ts;
    fields.duration = kDuration;
    fields.flagBit1 = true;  // pilot on
    fields.pairedHalves = e.splitCoding;
    fields.noSecondPart = e.noQuad;
    TrpStreamHeaderFields header;
    if (e.reset) {
      std::copy(e.streamHeader.begin(), e.streamHeader.end(), header.block);
      header.compact = stream.compact;
    }
    packets.push_back(MakeDataPacket(fields, e.reset ? &header : nullptr, e.payload));
    ts += kDuration;
  }
  return BuildTestStream(plan, &packets);
}

std::vector<StreamDatagram> ToneStream(uint32_t first, int groups, const TonePair& tones,
                                       TravoxInstanceConfig* instance, bool compact) {
  TestStream stream;
  stream.first = first;
  stream.groups = groups;
  stream.tones = tones;
  stream.compact = compact;
  return EncodeStream(stream, instance);
}

void SendInRealTime(const std::vector<StreamDatagram>& datagrams, uint16_t port) {
  UdpTestSender sender;
  auto next = std::chrono::steady_clock::now();
  int group = -1;
  for (const auto& d : datagrams) {
    if (d.group != group) {
      group = d.group;
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(static_cast<int64_t>(8 * kDuration / kRate * 1e6));
    }
    sender.SendTo(d.bytes, port);
  }
}

}  // namespace testsupport
