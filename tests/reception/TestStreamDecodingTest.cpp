// The streams of the test encoder (testsupport::EncodeStream, what the tests
// of the whole program send) as the receiver reads them: each data packet's
// header parsed by the receiver's own reading, the block decoded by the
// stream decoder. What comes out must be the programme that went in, as the
// encoder's closed loop rebuilt it, window by window: a stream whose packets
// decode to anything else would hide the decoder's faults behind its own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "reception/DecodedSampleStore.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TrpPacket.h"
#include "tests/support/ToneStream.h"

namespace test_stream_decoding {

constexpr double kRate = 192000.0;
constexpr uint32_t kDuration = 2040;  // samples a packet
constexpr uint32_t kCodecStep = 5;    // 192 kHz samples per codec-rate sample
constexpr uint32_t kSlot = 3840;      // samples of one symbol of the time code

uint32_t SlotHash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// The time code's envelope at stream sample s: a keyed on/off pattern of
// 20 ms slots, each slot's first tenth a raised-cosine move from the last
// slot's value.
double KeyAt(uint64_t s) {
  const uint64_t n = s / kSlot;
  const double value = SlotHash(static_cast<uint32_t>(n)) & 1u;
  const uint64_t into = s % kSlot;
  if (n == 0 || into >= kSlot / 10) return value;
  const double last = SlotHash(static_cast<uint32_t>(n - 1)) & 1u;
  return last + (value - last) * 0.5 * (1.0 - std::cos(M_PI * static_cast<double>(into) / (kSlot / 10)));
}

// Left 1 kHz, right 1.7 kHz, and in both a keyed 10 kHz time code.
void TonesWithTimeCode(double t, float* left, float* right) {
  const uint64_t s = static_cast<uint64_t>(std::llround(t * kRate));
  const double code = 0.05 * KeyAt(s) * std::sin(2.0 * M_PI * 10000.0 * t);
  *left = static_cast<float>(0.2 * std::sin(2.0 * M_PI * 1000.0 * t) + code);
  *right = static_cast<float>(0.15 * std::sin(2.0 * M_PI * 1700.0 * t) + code);
}

struct Window {
  uint32_t timestamp;
  double toneLevel;  // the 1 kHz tone's amplitude in the left channel
  double errorRms;   // left against what went in
};

struct Decoded {
  std::vector<Window> windows;  // one a packet
  std::array<std::vector<float>, 2> channels;  // left and right at the codec rate
};

// Decodes the data packets of the stream one by one as the receiver hands
// them on, and measures every packet's window of the left channel.
Decoded DecodeAsReceived(const std::vector<testsupport::StreamDatagram>& stream) {
  TravoxInstanceConfig instance(192'000, static_cast<int32_t>(kDuration), platform::DefaultClock(),
                                [](SettingsPaths&) {});
  auto store = std::make_unique<reception::DecodedSampleStore>();
  reception::StreamBlockDecoder decoder(&instance, store.get());
  auto context = std::make_unique<DecodingContext>();
  auto packet = std::make_unique<reception::ReceivedPacket>();
  Decoded out;
  std::vector<float> planes(reception::DecodedSampleStore::kChannels * kDuration);
  for (const testsupport::StreamDatagram& d : stream) {
    if (d.recovery) continue;
    reception::TRP::Header header;
    EXPECT_EQ(reception::TRP::ReadHeader(d.bytes.data(), d.bytes.size(), header), reception::TRP::HeaderStatus::kOk);
    EXPECT_TRUE(reception::TRP::FillReceivedPacket(d.bytes.data(), d.bytes.size(), header, false, 0, 9000, *packet));
    if (packet->reset) {
      *context = DecodingContext{};
      context->available = false;
      context->startTimestamp = context->expectedTimestamp = packet->timestamp;
      decoder.ProcessStreamPacket(*packet, *context);
    } else {
      decoder.DecodePacket(*packet, *context);
    }
    EXPECT_FALSE(context->errorState) << "at " << packet->timestamp;

    float* at[reception::DecodedSampleStore::kChannels];
    for (int k = 0; k < reception::DecodedSampleStore::kChannels; ++k) at[k] = planes.data() + k * kDuration;
    store->ReadSamples(packet->timestamp, at, kDuration);
    double re = 0.0, im = 0.0, error = 0.0;
    const uint32_t n = kDuration / kCodecStep;
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(uint64_t{packet->timestamp} + uint64_t{kCodecStep} * i) / kRate;
      float left = 0.0f, right = 0.0f;
      TonesWithTimeCode(t, &left, &right);
      const double y = at[0][kCodecStep * i];
      re += y * std::cos(2.0 * M_PI * 1000.0 * t);
      im += y * std::sin(2.0 * M_PI * 1000.0 * t);
      error += (y - left) * (y - left);
      for (int c = 0; c < 2; ++c) out.channels[c].push_back(at[c][kCodecStep * i]);
    }
    out.windows.push_back({static_cast<uint32_t>(packet->timestamp), 2.0 * std::hypot(re, im) / n, std::sqrt(error / n)});
  }
  return out;
}

TEST(TestStreamDecoding, TheToneAndTheTimeCodeComeBackWindowByWindow) {
  // Four groups from 15.3 s into a stream that starts at time stamp 100,000:
  // there the keyed time code drove the stream's steps apart from the
  // encoder's when the two counted the packet headers differently.
  std::array<std::vector<float>, 2> rebuilt;
  testsupport::TestStream s;
  s.first = 100000 + 1440 * kDuration;
  s.groups = 4;
  s.programme = TonesWithTimeCode;
  s.rebuilt = &rebuilt;
  const Decoded decoded = DecodeAsReceived(testsupport::EncodeStream(s));
  const std::vector<Window>& windows = decoded.windows;
  ASSERT_EQ(windows.size(), 32u);

  // What the encoder's closed loop rebuilt, to the bit.
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(decoded.channels[c].size(), rebuilt[c].size());
    size_t same = 0;
    while (same < rebuilt[c].size() && decoded.channels[c][same] == rebuilt[c][same]) ++same;
    EXPECT_EQ(same, rebuilt[c].size()) << "channel " << c << " leaves the encoder's in packet "
                                       << same / (kDuration / kCodecStep);
  }

  // The stream's first packet rises from the silence of its first stream
  // header; the measure starts with the second.
  const Window* weakest = &windows[1];
  const Window* worst = &windows[1];
  for (size_t i = 1; i < windows.size(); ++i) {
    if (windows[i].toneLevel < weakest->toneLevel) weakest = &windows[i];
    if (windows[i].errorRms > worst->errorRms) worst = &windows[i];
  }
  // A window of 10.6 ms holds about 10.6 cycles of the tone: its measured
  // level swings by about 1 % with the window's phase.
  EXPECT_GT(weakest->toneLevel, 0.195) << "in the packet at " << weakest->timestamp;
  // The encoder's closed loop follows the programme to better than -60 dB of
  // full scale.
  EXPECT_LT(worst->errorRms, 0.001) << "in the packet at " << worst->timestamp;
}

}  // namespace test_stream_decoding
