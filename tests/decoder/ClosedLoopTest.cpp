// Closed loop through the whole block decoder: the test encoder of
// tests/support encodes a stereo tone pair (and a quad tone) with the
// decoder's own prediction and quantiser arithmetic, the block decoder
// decodes the packets into its rings, and what comes out is the encoder's
// reconstruction to the bit and the tones within a stated signal-to-noise
// ratio, for every stream generation, at several bitrates, across a change
// of generation and in the 176.4 kHz variant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/TravoxBlockDecoder.h"
#include "decoder/synthesis/AdaptivePostFilter.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/TestAudioStore.h"

namespace {

using testsupport::ClosedLoopEncoder;
using testsupport::EncodedPacket;
using testsupport::StreamSettings;
using testsupport::TestAudioStore;

constexpr double kCodecRate = 38400.0;

float Tone(double frequency, double amplitude, uint64_t i) {
  return static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / kCodecRate));
}

double SnrDb(const std::vector<float>& reference, const std::vector<float>& decoded) {
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i < reference.size(); ++i) {
    signal += double(reference[i]) * reference[i];
    noise += (double(decoded[i]) - reference[i]) * (double(decoded[i]) - reference[i]);
  }
  return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

// Runs a stream through encoder and block decoder and keeps, per channel, the
// tone targets, the encoder's reconstruction (post-filtered like the
// decoder's channels 0 and 1) and what the rings hold at the codec-rate
// positions.
class Loop {
 public:
  explicit Loop(int32_t rate = 192000, uint32_t duration = 2040)
      : messages(rate, static_cast<int32_t>(duration)),
        store(1u << 20),
        decoder(new TravoxBlockDecoder(messages.owner(), &store)),
        encoder(messages.owner(), rate),
        rate_(rate),
        duration_(duration) {}

  void Start(const StreamSettings& settings) {
    settings_ = settings;
    encoder.Reset(settings);
    pendingReset_ = true;
    // A new generation's decoder starts its post-filters from zero; a reset
    // of the same generation keeps them.
    if (settings.version != lastVersion_ && !(settings.version >= 1 && settings.version <= 2 && lastVersion_ >= 1 &&
                                              lastVersion_ <= 2)) {
      for (auto& f : filters_) f = AdaptivePostFilter{};
    }
    lastVersion_ = settings.version;
  }

  // Encodes and decodes `packets` packets; returns false at the first packet
  // the encoder could not write.
  bool Run(int packets) {
    const uint32_t n = static_cast<uint32_t>(uint64_t{duration_} * 38400 / static_cast<uint32_t>(rate_));
    std::vector<float> targets[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    for (int p = 0; p < packets; ++p) {
      for (uint32_t i = 0; i < n; ++i) {
        targets[0][i] = Tone(1000.0, 0.5, sample_ + i);
        targets[1][i] = Tone(1700.0, 0.4, sample_ + i);
        targets[2][i] = Tone(300.0, 0.1, sample_ + i);
      }
      const EncodedPacket packet =
          encoder.Encode(timestamp_, duration_, targets[0].data(), targets[1].data(), targets[2].data());
      if (packet.payload.empty()) return false;
      bytes_ += packet.payload.size();
      if (pendingReset_) {
        contexts_.push_back(std::make_unique<DecodingContext>());
        DecodingContext& c = *contexts_.back();
        c.available = false;
        c.startTimestamp = c.expectedTimestamp = timestamp_;
        decoder->ProcessStreamPacket(packet.View(), c);
        pendingReset_ = false;
      } else {
        decoder->DecodePacket(packet.View(), *contexts_.back());
      }
      // The encoder's reconstruction, post-filtered as the decoder filters
      // channels 0 and 1 of versions 1 to 3.
      for (int c = 0; c < 3; ++c) {
        std::vector<float> r = encoder.Reconstruction(c);
        if (c < 2 && settings_.version != 0) filters_[c].Process(r.data(), n);
        expected_[c].insert(expected_[c].end(), r.begin(), r.end());
        target_[c].insert(target_[c].end(), targets[c].begin(), targets[c].end());
      }
      positions_.push_back(timestamp_);
      sample_ += n;
      timestamp_ += duration_;
    }
    return true;
  }

  // Channel c as the rings hold it at the codec-rate positions (192 kHz:
  // every fifth sample).
  std::vector<float> Decoded(int c) const {
    std::vector<float> out;
    const uint32_t n = static_cast<uint32_t>(uint64_t{duration_} * 38400 / static_cast<uint32_t>(rate_));
    const uint32_t z = static_cast<uint32_t>(rate_) / 38400;
    for (uint64_t at : positions_) {
      const std::vector<float> block = store.Read(c, at, duration_);
      for (uint32_t i = 0; i < n; ++i) out.push_back(block[i * z]);
    }
    return out;
  }

  const std::vector<float>& Expected(int c) const { return expected_[c]; }
  const std::vector<uint64_t>& Positions() const { return positions_; }
  const std::vector<float>& Target(int c) const { return target_[c]; }
  double KbitPerSecond() const {
    return double(bytes_) * 8.0 / (double(positions_.size()) * duration_ / rate_) / 1000.0;
  }
  const DecodingContext& Context() const { return *contexts_.back(); }

  MessageCapture messages;
  TestAudioStore store;
  std::unique_ptr<TravoxBlockDecoder> decoder;
  ClosedLoopEncoder encoder;

 private:
  int32_t rate_;
  uint32_t duration_;
  StreamSettings settings_;
  bool pendingReset_ = false;
  int32_t lastVersion_ = -1;
  AdaptivePostFilter filters_[2];
  std::vector<std::unique_ptr<DecodingContext>> contexts_;
  std::vector<float> expected_[3], target_[3];
  std::vector<uint64_t> positions_;
  uint64_t sample_ = 0;
  uint64_t timestamp_ = 1000;
  size_t bytes_ = 0;
};

std::vector<float> Tail(const std::vector<float>& v, size_t from) { return {v.begin() + from, v.end()}; }

struct LoopCase {
  int32_t version;
  uint32_t bitrate;
  double minSnrDb;  // channels 0 and 1 against their tones, once settled
  bool compact = false;
  bool singleChannel = false;
  bool splitCoding = false;
  bool noQuad = false;
};

StreamSettings SettingsOf(const LoopCase& c) {
  StreamSettings s;
  s.version = c.version;
  s.bitrate = c.bitrate;
  s.compact = c.compact;
  s.singleChannel = c.singleChannel;
  s.splitCoding = c.splitCoding;
  s.noQuad = c.noQuad;
  return s;
}

// The rings hold the encoder's reconstruction to the bit, channel by channel.
void ExpectBitExact(const Loop& loop) {
  for (int ch = 0; ch < 3; ++ch) {
    const std::vector<float> decoded = loop.Decoded(ch);
    ASSERT_EQ(decoded.size(), loop.Expected(ch).size());
    size_t first = 0;
    while (first < decoded.size() && decoded[first] == loop.Expected(ch)[first]) ++first;
    ASSERT_EQ(first, decoded.size()) << "channel " << ch << " differs first at sample " << first;
  }
}

class ClosedLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ClosedLoop, TonesComeBackFromTheRingsToTheBit) {
  const LoopCase c = GetParam();
  Loop loop;
  loop.Start(SettingsOf(c));
  ASSERT_TRUE(loop.Run(24));
  ExpectBitExact(loop);
  const size_t settle = 8 * 408;
  for (int ch = 0; ch < (c.singleChannel ? 1 : 2); ++ch) {
    const double snr = SnrDb(Tail(loop.Target(ch), settle), Tail(loop.Decoded(ch), settle));
    EXPECT_GE(snr, c.minSnrDb) << "channel " << ch << " at " << loop.KbitPerSecond() << " kbit/s";
  }
  // Both channels of a single-channel stream are rebuilt from the same codes.
  if (c.singleChannel) {
    EXPECT_EQ(loop.Decoded(1), loop.Decoded(0));
  }
  // A stream without quad segments rebuilds its quad channel from zero codes.
  if (c.noQuad) {
    EXPECT_LT(SnrDb(Tail(loop.Target(2), settle), Tail(loop.Decoded(2), settle)), 1.0);
  }
  EXPECT_FALSE(loop.Context().errorState);
  ASSERT_EQ(loop.store.records.size(), 24u);
  EXPECT_EQ(loop.store.records.back().sampleCount, 2040u);
}

// The stated ratios: the legacy format's coarse level tables give it far less
// at low bitrates; the current generations predict a tone almost perfectly.
INSTANTIATE_TEST_SUITE_P(
    AllGenerations, ClosedLoop,
    ::testing::Values(LoopCase{0, 128, 8.0}, LoopCase{0, 320, 18.0, false, false, true},
                      LoopCase{0, 576, 45.0, false, false, false, true}, LoopCase{1, 320, 60.0},
                      LoopCase{2, 448, 60.0, false, false, true}, LoopCase{2, 576, 60.0, false, true},
                      LoopCase{3, 192, 30.0, true}, LoopCase{3, 320, 60.0, false, false, false, true},
                      LoopCase{3, 1000, 60.0, false, true}),
    [](const ::testing::TestParamInfo<LoopCase>& info) {
      const LoopCase& c = info.param;
      std::string name = "v";
      name.append(std::to_string(c.version)).append("_").append(std::to_string(c.bitrate));
      if (c.compact) name.append("_compact");
      if (c.singleChannel) name.append("_single");
      if (c.splitCoding) name.append("_split");
      if (c.noQuad) name.append("_noquad");
      return name;
    });

TEST(ClosedLoopSwitch, AChangeFromVersion1To3DecodesCleanly) {
  Loop loop;
  StreamSettings first;
  first.version = 1;
  first.bitrate = 448;
  loop.Start(first);
  ASSERT_TRUE(loop.Run(10));
  const Decoder<double, 0>* versionOne = loop.decoder->doubleDecoder.get();
  ASSERT_NE(versionOne, nullptr);
  StreamSettings second;
  second.version = 3;
  second.bitrate = 448;
  loop.Start(second);
  ASSERT_TRUE(loop.Run(10));
  // Only the new generation's decoder is left.
  EXPECT_EQ(loop.decoder->doubleDecoder, nullptr);
  EXPECT_EQ(loop.decoder->legacyDecoder, nullptr);
  ASSERT_NE(loop.decoder->floatDecoder, nullptr);
  ExpectBitExact(loop);
  // Both halves carry the tones; the second settles again after its reset.
  const size_t n = 408;
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<float>& target = loop.Target(ch);
    const std::vector<float> decoded = loop.Decoded(ch);
    const std::vector<float> t1(target.begin() + 4 * n, target.begin() + 10 * n);
    const std::vector<float> d1(decoded.begin() + 4 * n, decoded.begin() + 10 * n);
    const std::vector<float> t2(target.begin() + 14 * n, target.end());
    const std::vector<float> d2(decoded.begin() + 14 * n, decoded.end());
    EXPECT_GE(SnrDb(t1, d1), 60.0);
    EXPECT_GE(SnrDb(t2, d2), 60.0);
  }
  EXPECT_EQ(loop.store.records.size(), 20u);
  EXPECT_EQ(loop.messages.owner()->streamVersion.load(), 3);
}

// The decoded bits of a fixed stream per generation, as a fingerprint: any
// change of the arithmetic, of the order of operations or of the build
// options that touches a single bit of a single sample changes it.
TEST(ClosedLoopFingerprint, DecodedBitsStayTheSame) {
  const struct {
    int32_t version;
    uint32_t bitrate;
    uint64_t fingerprint;
  } cases[] = {{0, 448, 6068375733671354842ull}, {2, 448, 2240643645092383960ull}, {3, 448, 16155966261715926227ull},
               {0, 576, 8472371620730431584ull}, {1, 320, 14864676213899041467ull},
               {2, 576, 10576834256470774382ull}, {3, 1000, 18406463375713664334ull},
               {3, 192, 9126795651687692014ull}};
  for (const auto& c : cases) {
    Loop loop;
    StreamSettings settings;
    settings.version = c.version;
    settings.bitrate = c.bitrate;
    // Coded and decoded for a 12-byte packet header, as these streams were
    // first made.
    settings.headerLength = 12;
    loop.Start(settings);
    ASSERT_TRUE(loop.Run(12));
    uint64_t hash = 1469598103934665603ull;
    for (int ch = 0; ch < kDecodedChannels; ++ch) {
      for (uint64_t at : loop.Positions()) {
        for (float v : loop.store.Read(ch, at, 2040)) {
          uint32_t bits;
          std::memcpy(&bits, &v, sizeof(bits));
          hash = (hash ^ bits) * 1099511628211ull;
        }
      }
    }
    EXPECT_EQ(hash, c.fingerprint) << "version " << c.version << " at " << c.bitrate << " kbit/s";
  }
}

TEST(ClosedLoop176k4, BlocksAreInterpolatedAndJoinedInTheRings) {
  constexpr uint32_t kDuration = 1911;
  constexpr uint32_t kN = 416;
  constexpr float kK = 4.59375f;
  Loop loop(176400, kDuration);
  StreamSettings settings;
  settings.version = 3;
  settings.bitrate = 320;
  loop.Start(settings);
  ASSERT_TRUE(loop.Run(6));
  ASSERT_EQ(loop.store.records.size(), 6u);
  EXPECT_EQ(loop.store.records[0].sampleCount, 1911u);
  const std::vector<uint64_t>& positions = loop.Positions();
  for (int ch = 0; ch < 3; ++ch) {
    const std::vector<float>& in = loop.Expected(ch);
    for (size_t b = 0; b < positions.size(); ++b) {
      const float* block = in.data() + b * kN;
      const std::vector<float> ring = loop.store.Read(ch, positions[b], kDuration);
      // Linear interpolation between neighbouring codec-rate samples, scaled
      // down by the step; the last one holds its value.
      std::vector<float> out(kDuration);
      for (uint32_t j = 0; j < kDuration; ++j) {
        const float p = static_cast<float>(j) / kK;
        const uint32_t i = static_cast<uint32_t>(p);
        const float f = p - static_cast<float>(i);
        const uint32_t i1 = i + 1 == kN ? i : i + 1;
        out[j] = (block[i] * (1.0f - f) + block[i1] * f) / kK;
      }
      const bool joined = b + 1 < positions.size();
      const float next = joined ? in[(b + 1) * kN] / kK : 0.0f;
      for (uint32_t j = 0; j < kDuration; ++j) {
        const uint32_t s = kDuration - j;  // steps before the next block
        if (joined && s <= 4) {
          // A ramp from this block's last sample to the next block's first.
          const float a = static_cast<float>(s) / kK;
          ASSERT_EQ(ring[j], out[kDuration - 1] * a + next * (1.0f - a)) << ch << " " << b << " " << j;
        } else {
          ASSERT_EQ(ring[j], out[j]) << ch << " " << b << " " << j;
        }
      }
    }
  }
}

}  // namespace
