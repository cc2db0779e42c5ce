/*
 * Computes stereo audio from the stream's time stamps, codes it packet by packet and passes the
 * framed packets to BuildTestStream, which adds the recovery packets. The encoder and the
 * post-filters carry state from packet to packet, so packets are coded strictly in stream order.
 * SendInRealTime later sends such a list in bursts, one per group.
 */
#include "tests/support/ToneStream.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/TravoxInstanceConfig.h"
#include "decoder/synthesis/AdaptivePostFilter.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/ReceptionFakes.h"

namespace testsupport {

namespace {
constexpr double kRate = 192000.0;
constexpr uint32_t kDuration = 2040;
// 2040 / 5: time stamps count at 192 kHz, the codec takes every fifth sample. It must agree with
// kDuration and the factor 5 in the sample loop.
constexpr uint32_t kCodecSamples = 408;
}  // namespace

std::vector<StreamDatagram> EncodeStream(const TestStream& stream, TravoxInstanceConfig* instance) {
  // Declared before the encoder, so it is destroyed after the encoder that holds its pointer.
  std::unique_ptr<TravoxInstanceConfig> own;
  if (instance == nullptr) {
    own = std::make_unique<TravoxInstanceConfig>(192000, 2040, platform::DefaultClock(), [](SettingsPaths&) {});
    instance = own.get();
  }
  ClosedLoopEncoder encoder(instance, static_cast<int32_t>(kRate));
  StreamSettings settings;
  settings.pilotByte = 128;
  settings.compact = stream.compact;
  settings.singleChannel = stream.singleChannel;
  settings.streamFlag = stream.streamFlag;
  settings.headerEvery = stream.headerEvery;
  encoder.Reset(settings);
  // The plan's defaults supply k = 8, no key and the duration of 2040 that kDuration has to match.
  TestStreamPlan plan;
  plan.groups = stream.groups;
  plan.firstTimestamp = stream.first;
  const TonePair& tones = stream.tones;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<float> left(kCodecSamples), right(kCodecSamples);
  uint32_t ts = stream.first;
  // One stream generation throughout: the decoder's post-filters run on
  // across its stream headers.
  AdaptivePostFilter postFilters[2];
  for (int p = 0; p < stream.groups * plan.k; ++p) {
    for (uint32_t i = 0; i < kCodecSamples; ++i) {
      // Time comes from the absolute time stamp, so tones run on without a phase step between
      // packets.
      const double t = static_cast<double>(uint64_t{ts} + 5ull * i) / kRate;
      if (stream.programme) {
        stream.programme(t, &left[i], &right[i]);
      } else {
        left[i] = static_cast<float>(tones.leftAmplitude * std::sin(2.0 * M_PI * tones.leftHz * t));
        right[i] = static_cast<float>(tones.rightAmplitude * std::sin(2.0 * M_PI * tones.rightHz * t));
      }
    }
    // The phase at the packet's end, in cycles. From time stamp 0 with pilotPhase 0.3 it is 0.3 +
    // 201.875 = 202.175; the fraction 0.175 becomes code 11469.
    const double phase = stream.pilotPhase + static_cast<double>(uint64_t{ts} + kDuration) * 19000.0 / kRate;
    encoder.phaseCode = static_cast<uint16_t>(std::lround((phase - std::floor(phase)) * 65535.0));
    const EncodedPacket e = encoder.Encode(ts, kDuration, left.data(), right.data());
    packets.push_back(FrameEncodedPacket(e, true));  // pilot on
    for (size_t c = 0; stream.rebuilt != nullptr && c < stream.rebuilt->size(); ++c) {
      std::vector<float> y = encoder.Reconstruction(static_cast<int>(c));
      // Filters in place; the result is appended, so anything already in the caller's vectors
      // stays in front.
      postFilters[c].Process(y.data(), static_cast<uint32_t>(y.size()));
      (*stream.rebuilt)[c].insert((*stream.rebuilt)[c].end(), y.begin(), y.end());
    }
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
      // Adds to the previous deadline, not to the current time, so time spent sending does not
      // build up as drift. Eight packets last 8 x 2040 / 192000 s, about 85 ms.
      next += std::chrono::microseconds(static_cast<int64_t>(8 * kDuration / kRate * 1e6));
    }
    sender.SendTo(d.bytes, port);
  }
}

}  // namespace testsupport
