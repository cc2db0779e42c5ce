// End to end: a stream from the closed-loop test encoder crosses loopback UDP
// with losses and reordering, is decoded by the receiver, played by the
// player into the MPX output buffer and taken out by the stream-synchronised
// output on a sound-card stream paced like a card: the clock-paced stream,
// and a real PortAudio stream on a private JACK dummy server. What the card
// got (the output stage's display tap sees exactly that) is demodulated
// here with a reference pilot PLL and product demodulator: left and right,
// the pilot, RDS bits. The stream pauses and comes back elsewhere in stream
// time, and the Delay changes, and the pilot never stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/SampleHook.h"
#include "output/FakeSoundcardStream.h"
#include "output/PortAudioSoundcardStream.h"
#include "output/PortaudioBackend.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardEnumerator.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/TravoxReceiver.h"
#include "tests/composite/CompositeTestSupport.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/ToneStream.h"

namespace {

constexpr double kRate = 192000.0;
constexpr double kLeftHz = 1000.0, kRightHz = 1700.0;
constexpr double kLeftAmp = 0.2, kRightAmp = 0.15;
constexpr float kRdsImpulse = 4.0f;

// RDS bits on the stream clock: bit k starts at k x 192000 / 1187.5 samples
// after `origin`, an impulse of +h (1) or -h (0), the opposite half a bit
// later. Stands in for the local RDS signal generator.
class TestRds final : public PlayoutRdsSignal {
 public:
  explicit TestRds(std::vector<int> bits) : bits_(std::move(bits)) {}
  static uint64_t BitStart(size_t k) { return static_cast<uint64_t>(std::llround(k * kRate / 1187.5)); }
  void Generate(const RdsBlockData&, float, uint64_t ts, uint32_t count, float) override {
    if (!started_) {
      origin_ = ts;
      started_ = true;
    }
    const size_t at = pending_.size();
    if (pending_.empty()) position_ = ts;
    pending_.resize(at + count, 0.0f);
    const uint64_t half = static_cast<uint64_t>(std::llround(kRate / 2375.0));
    for (size_t k = 0; k < bits_.size(); ++k) {
      const uint64_t s = origin_ + BitStart(k);
      const float sign = bits_[k] ? 1.0f : -1.0f;
      if (s >= ts && s < ts + count) pending_[at + (s - ts)] += sign * kRdsImpulse;
      if (s + half >= ts && s + half < ts + count) pending_[at + (s + half - ts)] -= sign * kRdsImpulse;
    }
  }
  uint32_t Take(float* out, uint32_t max, uint64_t* position) override {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(max, pending_.size()));
    std::copy(pending_.begin(), pending_.begin() + n, out);
    pending_.erase(pending_.begin(), pending_.begin() + n);
    *position = position_;
    position_ = (position_ + n) & 0xFFFFFFFFull;
    return n;
  }
  // The stream position at which the first bit was sent.
  uint64_t origin() const { return origin_; }

 private:
  std::vector<int> bits_;
  std::vector<float> pending_;
  uint64_t position_ = 0;
  uint64_t origin_ = 0;
  bool started_ = false;
};

// What the card got: channel 0 after the output stage, kept in a buffer
// reserved up front (the callback thread appends, the test reads after).
class CardTap final : public SampleHook {
 public:
  explicit CardTap(size_t capacity) : samples_(capacity) {}
  void Process(const float* x, uint32_t count) override {
    const size_t at = size_.load(std::memory_order_relaxed);
    const size_t n = std::min<size_t>(count, samples_.size() - at);
    std::copy(x, x + n, samples_.begin() + static_cast<std::ptrdiff_t>(at));
    size_.store(at + n, std::memory_order_release);
  }
  size_t Size() const { return size_.load(std::memory_order_acquire); }
  // Where the stream's signal starts on the card (before the first stream
  // header the card plays silence), or nothing yet.
  std::optional<size_t> FirstSound() const {
    const size_t n = Size();
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(samples_[i]) >= kSilence) return i;
    }
    return std::nullopt;
  }
  std::vector<double> Samples() const {
    return std::vector<double>(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(Size()));
  }

 private:
  static constexpr float kSilence = 1e-3f;
  std::vector<float> samples_;
  std::atomic<size_t> size_{0};
};

// One stream segment's datagrams, encoded from tones with the pilot phase
// in each packet, one data packet of some groups lost (rebuilt from the
// recovery packets) and two datagrams swapped.
std::vector<testsupport::StreamDatagram> Segment(TravoxInstanceConfig* instance, uint32_t first, int groups) {
  const auto all = testsupport::ToneStream(first, groups, {kLeftHz, kRightHz, kLeftAmp, kRightAmp}, instance);
  std::vector<testsupport::StreamDatagram> sent;
  for (const auto& d : all) {
    if (!d.recovery && d.group % 2 == 1 && d.row == 3) continue;
    sent.push_back(d);
  }
  std::swap(sent[20], sent[21]);
  return sent;
}

using testsupport::SendInRealTime;

// The reference demodulator: a second-order PLL on the pilot, the products
// with the doubled and tripled loop phase, a windowed-sinc low-pass for RDS.
struct Demodulated {
  std::vector<double> theta, sum, difference, rds;
};

Demodulated Demodulate(const std::vector<double>& mpx, double pilotLevel) {
  Demodulated d;
  const size_t n = mpx.size();
  d.theta = composite_test::PilotLoopPhase(mpx, pilotLevel, kRate);
  d.sum = mpx;
  d.difference.resize(n);
  for (size_t i = 0; i < n; ++i) d.difference[i] = 2.0 * mpx[i] * std::sin(2.0 * d.theta[i]);
  d.rds = composite_test::RdsBaseBand(mpx, d.theta, kRate);
  return d;
}

double ToneAmplitude(const std::vector<double>& x, size_t from, size_t to, double f) {
  return composite_test::MeasureTone(x.data() + from, to - from, f, kRate).amplitude;
}

// The whole road on a given sound-card stream. Returns what the card got.
struct RunResult {
  std::vector<double> card;
  size_t start = 0;  // where the stream's signal starts on the card
  std::vector<int> bits;
  std::string log;
};

using StreamMaker = std::function<std::unique_ptr<AudioCallbackProvider>(TravoxInstanceConfig*)>;

RunResult RunRoad(output_test::Instance& in, const StreamMaker& makeStream) {
  TravoxInstanceConfig* config = &in.config;
  config->settings.delay = 0.4f;
  RunResult result;
  std::mt19937 rng(3);
  for (int k = 0; k < 3000; ++k) result.bits.push_back(static_cast<int>(rng() & 1));
  TestRds rds(result.bits);

  auto player = TravoxPlayer::Create(config);
  EXPECT_NE(player, nullptr);
  player->SetRdsSignal(&rds);
  reception::InstanceBinding binding(config);
  auto rx = std::make_unique<reception::TravoxReceiver>(player, binding.config(),
                                                        reception::StreamBlockDecoderFactory(config));
  const uint16_t port = testsupport::FreeUdpPort();
  EXPECT_TRUE(rx->SetPort(rx->AddDestination(), std::to_string(port)));

  auto tap = std::make_shared<CardTap>(static_cast<size_t>(kRate * 12));
  config->sampleHooks[4] = tap;
  std::unique_ptr<AudioCallbackProvider> stream = makeStream(config);
  auto output = std::make_unique<StreamSyncedSoundcardOutput>(stream.get(), player, config);
  rx->Start();
  stream->Start();
  output->Start();

  // 1.5 s of stream, a pause of 1 s, then the stream comes back 20 s later
  // in stream time; half-way through the second part the Delay shrinks.
  const uint32_t first = 100000;
  SendInRealTime(Segment(config, first, 18), port);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto second = Segment(config, first + static_cast<uint32_t>(20 * kRate), 18);
  std::thread sender([&] { SendInRealTime(second, port); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  config->settings.delay = 0.25f;
  sender.join();
  // The card plays the rest of the buffer and some pilot after it. How late
  // the signal starts on the card depends on how loaded the machine is, so
  // the wait counts from there.
  testsupport::WaitUntil(
      [&] {
        const auto first = tap->FirstSound();
        return first &&
               tap->Size() >= std::max(static_cast<size_t>(kRate * 5.5), *first + static_cast<size_t>(kRate * 4.8));
      },
      30000);

  stream->Stop();
  output->Stop();
  rx->Stop();
  output.reset();
  stream.reset();
  config->sampleHooks[4].reset();
  result.card = tap->Samples();
  result.start = tap->FirstSound().value_or(result.card.size());
  result.log = in.Log();
  return result;
}

void CheckRoad(const RunResult& r) {
  const double pilotLevel = 128.0 / 255.0 * 0.18;
  ASSERT_GT(r.card.size(), static_cast<size_t>(kRate * 5.0));
  // From the first stream sample on (before the first stream header the
  // generated pilot has no level yet).
  const size_t start = r.start;
  ASSERT_LT(start + static_cast<size_t>(kRate * 4.5), r.card.size());
  std::vector<double> x(r.card.begin() + static_cast<std::ptrdiff_t>(start), r.card.end());
  const Demodulated d = Demodulate(x, pilotLevel);

  // The pilot never stops: its level in short Hann-weighted windows at
  // 19 kHz holds all the way through the losses, the pause, the return
  // elsewhere in stream time and the Delay change. (Where a new stream
  // joins, its pilot may come in at another phase: one window may dip.)
  const size_t window = 256;
  std::vector<double> hann(window);
  double hannSum = 0.0;
  for (size_t i = 0; i < window; ++i) {
    hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / window);
    hannSum += hann[i];
  }
  int low = 0, lowInARow = 0, worstRun = 0;
  for (size_t w = 0; w + window <= x.size(); w += window) {
    std::complex<double> acc = 0.0;
    for (size_t i = 0; i < window; ++i) {
      acc += hann[i] * x[w + i] * std::polar(1.0, -2.0 * M_PI * 19000.0 * static_cast<double>(w + i) / kRate);
    }
    const double level = 2.0 * std::abs(acc) / hannSum;
    if (level < 0.6 * pilotLevel) {
      ++low;
      worstRun = std::max(worstRun, ++lowInARow);
    } else {
      lowInARow = 0;
    }
  }
  EXPECT_LE(low, 4);
  EXPECT_LE(worstRun, 1);

  // Left and right: the best 0.2 s stretch of the first part of the stream
  // (where it lies on the card depends on when the card started).
  std::vector<double> left(x.size()), right(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    left[i] = d.sum[i] + d.difference[i];
    right[i] = d.sum[i] - d.difference[i];
  }
  const size_t stretch = static_cast<size_t>(0.2 * kRate);
  size_t from = 0;
  double bestError = 1e9;
  for (size_t w = static_cast<size_t>(0.3 * kRate); w + stretch < static_cast<size_t>(2.5 * kRate); w += stretch / 4) {
    const double e = std::fabs(ToneAmplitude(left, w, w + stretch, kLeftHz) / kLeftAmp - 1.0) +
                     std::fabs(ToneAmplitude(right, w, w + stretch, kRightHz) / kRightAmp - 1.0);
    if (e < bestError) {
      bestError = e;
      from = w;
    }
  }
  const size_t to = from + stretch;
  EXPECT_NEAR(ToneAmplitude(left, from, to, kLeftHz), kLeftAmp, 0.1 * kLeftAmp);
  EXPECT_NEAR(ToneAmplitude(right, from, to, kRightHz), kRightAmp, 0.1 * kRightAmp);
  EXPECT_LT(ToneAmplitude(right, from, to, kLeftHz), 0.03 * kLeftAmp) << "left into right";
  EXPECT_LT(ToneAmplitude(left, from, to, kRightHz), 0.03 * kRightAmp) << "right into left";

  // RDS: where the bits lie on the card is found from the signal itself:
  // the bit clock's phase is where the two halves of the biphase symbols
  // differ most, the bits' place in the sent sequence where the decided
  // bits match it.
  const double period = kRate / 1187.5;
  const size_t half = static_cast<size_t>(std::llround(kRate / 2375.0));
  const size_t count = static_cast<size_t>(static_cast<double>(to - from - 2 * half) / period);
  auto at = [&](size_t o, size_t j) { return from + o + static_cast<size_t>(std::llround(j * period)); };
  size_t best = 0;
  double bestMetric = -1.0;
  for (size_t o = 0; o < static_cast<size_t>(period); ++o) {
    double m = 0.0;
    for (size_t j = 0; j < count; ++j) m += std::fabs(d.rds[at(o, j)] - d.rds[at(o, j) + half]);
    if (m > bestMetric) {
      bestMetric = m;
      best = o;
    }
  }
  std::vector<int> decided(count);
  for (size_t j = 0; j < count; ++j) decided[j] = d.rds[at(best, j)] > d.rds[at(best, j) + half] ? 1 : 0;
  size_t fewest = count;
  for (size_t k0 = 0; k0 + count <= r.bits.size(); ++k0) {
    size_t errors = 0;
    for (size_t j = 0; j < count && errors < fewest; ++j) errors += decided[j] != r.bits[k0 + j];
    fewest = std::min(fewest, errors);
  }
  EXPECT_GT(count, 200u);
  EXPECT_LE(fewest, count / 100);

  EXPECT_NE(r.log.find("Stream reset - Resuming playback"), std::string::npos);
  EXPECT_NE(r.log.find("based on read position"), std::string::npos);
}

TEST(PlayoutEndToEnd, ClockPacedCard) {
  output_test::Instance in;
  const RunResult r = RunRoad(in, [](TravoxInstanceConfig* c) {
    return std::make_unique<FakeSoundcardStream>(c, 1, static_cast<uint32_t>(kRate));
  });
  CheckRoad(r);
}

TEST(PlayoutEndToEnd, PortAudioOnAJackDummyServer) {
  output_test::Instance in;
  output_test::JackCard jackCard(in);
  if (!jackCard.jack.Started()) GTEST_SKIP() << jackCard.jack.Failure();
  ASSERT_GE(jackCard.device, 0) << "the JACK server's device is not listed";
  in.config.settings.streamWaitPeriod = 0.2f;
  const RunResult r = RunRoad(in, [&](TravoxInstanceConfig* c) {
    return std::make_unique<PortAudioSoundcardStream>(c, jackCard.device, 1, static_cast<uint32_t>(kRate),
                                                      kDirectionOutput, jackCard.wrapper.get());
  });
  jackCard.wrapper.reset();
  CheckRoad(r);
}

}  // namespace
