// End to end: a stream from the closed-loop test encoder crosses loopback UDP
// with losses and reordering, is decoded by the receiver, played by the
// player into the MPX output buffer and taken out by the stream-synchronised
// output on a sound-card stream paced like a card: the clock-paced stream,
// and a real PortAudio stream on a private JACK dummy server. What the card
// got (the output stage's display tap sees exactly that) is demodulated
// here with a reference pilot PLL and product demodulator: left and right,
// the pilot, RDS bits. The stream pauses and comes back elsewhere in stream
// time, and the Delay changes, and the pilot never stops.
//
// Every thread of the road runs as in the program, but its time is a test
// clock that moves with the card: the stream is sent when the card's time
// says so, and the card takes its next buffer only once what was sent by
// then has been decoded and played. A sanitizer build needs about a core
// to decode in real time; on a loaded machine the card would otherwise run
// ahead of the decoding and play silence where the test expects the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/SampleHook.h"
#include "output/FakeSoundcardStream.h"
#include "output/PortAudioSoundcardStream.h"
#include "output/PortaudioBackend.h"
#include "output/PortaudioWrapper.h"
#include "output/SoundcardEnumerator.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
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

// The road's time: a test clock, stream time since the first packet, that
// starts a while after boot (the receiver's hold-offs count from 0) and that
// the card's pace moves. Reception reads it too.
struct RoadClock {
  RoadClock() { clock.AdvanceSeconds(1000.0); }
  platform::FakeClock clock;
  output_test::ReceptionClockGuard guard{clock};
};

// The encoder's side of the road on the road's clock: bursts of datagrams as
// the real-time sender would send them (one burst per run of datagrams of
// one group, a group's time apart), other actions at their times, and the
// watchdog's look once a second. Reach(t) does everything due by t and then
// waits until the receiver has played every block that the datagrams sent
// by t - kLag make playable: the card needs them a Delay (at least 0.25 s)
// after they were sent, so the decoding may lag that far behind without
// holding the card up.
class RoadSender {
 public:
  static constexpr double kGroupSeconds = 8 * 2040 / kRate;
  static constexpr double kLag = 0.1;

  RoadSender(platform::FakeClock& clock, reception::TravoxReceiver& rx, TravoxPlayer& player, uint16_t port)
      : clock_(clock), startNs_(clock.SteadyNs()), rx_(rx), player_(player), port_(port) {}

  // A stream segment sent from `at` (seconds) on.
  void AddSegment(double at, std::vector<testsupport::StreamDatagram> datagrams) {
    segments_.push_back(std::move(datagrams));
    const auto& d = segments_.back();
    const int segment = static_cast<int>(segments_.size()) - 1;
    for (size_t i = 0; i < d.size(); ++i) {
      if (i == 0 || d[i].group != d[i - 1].group) {
        bursts_.push_back({at, segment, i, i, 0});
        at += kGroupSeconds;
      }
      bursts_.back().end = i + 1;
    }
  }
  void At(double t, std::function<void()> action) { actions_.push_back({t, std::move(action)}); }

  // Moves the clock to t seconds after the start (never back).
  void MoveTo(double t) {
    const int64_t target = startNs_ + static_cast<int64_t>(std::llround(t * 1e9));
    const int64_t now = clock_.SteadyNs();
    if (target > now) clock_.AdvanceNs(target - now);
  }

  // False when the played blocks did not come within the bound (a broken
  // road; reported once).
  bool Reach(double t) {
    while (nextWatch_ <= t) {
      rx_.watchdog().RunCycle();
      nextWatch_ += 1.0;
    }
    for (auto& a : actions_) {
      if (a.action && a.at <= t) std::exchange(a.action, nullptr)();
    }
    while (nextBurst_ < bursts_.size() && bursts_[nextBurst_].at <= t) {
      Burst& b = bursts_[nextBurst_++];
      for (size_t i = b.begin; i < b.end; ++i) {
        const auto& d = segments_[b.segment][i];
        sender_.SendTo(d.bytes, port_);
        Count(b.segment, d);
      }
      b.playable = Playable();
    }
    uint64_t expected = 0;
    for (size_t i = 0; i < nextBurst_ && bursts_[i].at <= t - kLag; ++i) expected = bursts_[i].playable;
    const bool played = testsupport::WaitUntil(
        [&] { return player_.blocksPlayed.load(std::memory_order_acquire) >= expected; }, 20000);
    if (!played && !stuck_.exchange(true)) {
      ADD_FAILURE() << "at " << t << " s of stream time " << player_.blocksPlayed.load() << " blocks were played, "
                    << expected << " expected";
    }
    return played;
  }

 private:
  struct Burst {
    double at;
    int segment;
    size_t begin, end;
    uint64_t playable = 0;  // blocks playable once it was sent
  };
  struct Action {
    double at;
    std::function<void()> action;
  };
  // Rows of each group sent so far, per segment.
  struct GroupRows {
    bool data[8] = {};
    int count = 0;
  };
  void Count(int segment, const testsupport::StreamDatagram& d) {
    auto& groups = rows_[segment];
    if (groups.size() <= static_cast<size_t>(d.group)) groups.resize(static_cast<size_t>(d.group) + 1);
    GroupRows& g = groups[static_cast<size_t>(d.group)];
    if (!d.recovery) g.data[d.row] = true;
    ++g.count;
  }
  // The blocks the receiver can play in order from what was sent: a group
  // of which any eight of its eleven packets came is rebuilt whole; of the
  // first group that is not, the data packets up to its first gap.
  uint64_t Playable() const {
    uint64_t blocks = 0;
    for (const auto& [segment, groups] : rows_) {
      for (const GroupRows& g : groups) {
        if (g.count >= 8) {
          blocks += 8;
          continue;
        }
        for (int r = 0; r < 8 && g.data[r]; ++r) ++blocks;
        break;
      }
    }
    return blocks;
  }

  platform::FakeClock& clock_;
  const int64_t startNs_;
  reception::TravoxReceiver& rx_;
  TravoxPlayer& player_;
  const uint16_t port_;
  testsupport::UdpTestSender sender_;
  std::vector<std::vector<testsupport::StreamDatagram>> segments_;
  std::vector<Burst> bursts_;
  std::vector<Action> actions_;
  std::map<int, std::vector<GroupRows>> rows_;
  size_t nextBurst_ = 0;
  double nextWatch_ = 1.0;
  std::atomic<bool> stuck_{false};
};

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

// How the card moves the road's clock: the clock-paced stream waits for the
// test to move it; a real card's callback moves it by the frames it took.
enum class Pace { kTestMovesTheClock, kCardMovesTheClock };

// A card on a JACK server whose callback waits for the road's decoding: the
// road's clock stands still while it waits, but the server's own count goes
// on by every cycle the wait took. With a busy loop on each of the test's
// two cores that is a quarter of the card's time and more (2.1 to 7.2 s
// counted in a road of 9 s, in 70 to 470 gaps, the longest 0.14 to 0.26 s,
// one every 5 to 50 ms in the stream's first part): in the road's time the
// card took every frame, so the count is no gap of this card, and an output
// that took it as one would drop programme the road never missed. The
// callback takes it out before the output looks.
class RoadCard final : public PortAudioSoundcardStream {
 public:
  using PortAudioSoundcardStream::PortAudioSoundcardStream;
  // The frames the server counted before this buffer; none is left for the
  // output to see.
  uint32_t TakeWaitCount() {
    const uint32_t counted = SkippedFrames();
    MarkSkipped(0);
    return counted;
  }
};

using StreamMaker = std::function<std::unique_ptr<AudioCallbackProvider>(TravoxInstanceConfig*)>;

// Seconds of stream time the card plays: the first part, the pause, the
// second part, the rest of the buffer and some pilot after it.
constexpr double kRoadSeconds = 9.0;

RunResult RunRoad(output_test::Instance& in, platform::FakeClock& clock, Pace pace, const StreamMaker& makeStream) {
  TravoxInstanceConfig* config = &in.config;
  config->settings.delay = 0.4f;
  RunResult result;
  std::mt19937 rng(3);
  for (int k = 0; k < 3000; ++k) result.bits.push_back(static_cast<int>(rng() & 1));
  TestRds rds(result.bits);

  auto player = TravoxPlayer::Create(config, clock);
  EXPECT_NE(player, nullptr);
  player->SetRdsSignal(&rds);
  reception::InstanceBinding binding(config);
  // The watchdog looks once a second of the road's time (RoadSender).
  auto rx = std::make_unique<reception::TravoxReceiver>(player, binding.config(),
                                                        reception::StreamBlockDecoderFactory(config), false);
  const uint16_t port = testsupport::FreeUdpPort();
  EXPECT_TRUE(rx->SetPort(rx->AddDestination(), std::to_string(port)));

  // 1.5 s of stream; the second part comes back 20 s later in stream time,
  // as soon as the receiver takes another stream (6 s after it took the
  // first); 0.7 s into it the Delay shrinks.
  RoadSender sender(clock, *rx, *player, port);
  const uint32_t first = 100000;
  const double resume = 6.5;
  sender.AddSegment(0.0, Segment(config, first, 18));
  sender.AddSegment(resume, Segment(config, first + static_cast<uint32_t>(20 * kRate), 18));
  sender.At(resume + 0.7, [config] { config->settings.delay = 0.25f; });

  auto tap = std::make_shared<CardTap>(static_cast<size_t>(kRate * (kRoadSeconds + 1.0)));
  config->sampleHooks.Set(4, tap);
  std::unique_ptr<AudioCallbackProvider> stream = makeStream(config);
  auto output = std::make_unique<StreamSyncedSoundcardOutput>(stream.get(), player, config, clock);
  const auto end = static_cast<uint64_t>(kRoadSeconds * kRate);
  auto* roadCard = dynamic_cast<RoadCard*>(stream.get());
  std::atomic<uint64_t> waitCounted{0};
  std::atomic<int> waitGaps{0};
  if (pace == Pace::kCardMovesTheClock) {
    // Bound while the stream is stopped; the frames the card took before a
    // buffer are the road's time at that buffer.
    stream->SetCallback([&, frames = uint64_t{0}](const float* input, float* out, unsigned long count) mutable {
      if (const uint32_t counted = roadCard != nullptr ? roadCard->TakeWaitCount() : 0; counted > 0) {
        waitCounted.fetch_add(counted, std::memory_order_relaxed);
        waitGaps.fetch_add(1, std::memory_order_relaxed);
      }
      const double t = static_cast<double>(frames) / kRate;
      sender.MoveTo(t);
      sender.Reach(t);
      frames += count;
      return output->OnAudio(input, out, count);
    });
  }
  rx->Start();
  stream->Start();
  output->Start();

  if (pace == Pace::kTestMovesTheClock) {
    auto& card = static_cast<FakeSoundcardStream&>(*stream);
    // Block n is due n blocks' time after the card started (its first one
    // at once); the clock moves four blocks at a time, to when the last of
    // them is due on the card's own reckoning.
    const uint64_t block = FakeSoundcardStream::kBlockFrames;
    auto due = [&](uint64_t n) { return static_cast<double>(static_cast<int64_t>(n * block / kRate * 1e9)) / 1e9; };
    bool running = testsupport::WaitUntil([&] { return card.BlocksDelivered() >= 1; }, 20000);
    for (uint64_t delivered = 1; running && delivered * block < end; delivered += 4) {
      const double t = due(delivered + 3);
      sender.MoveTo(t);
      if (!sender.Reach(t)) break;
      running = testsupport::WaitUntil([&] { return card.BlocksDelivered() >= delivered + 4; }, 20000);
    }
    EXPECT_TRUE(running) << "the card stopped taking blocks";
  } else {
    // The card moves on by itself once it runs; only a broken road ends
    // this wait by its bound.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return tap->Size() >= end; }, 240000))
        << "the card played " << tap->Size() << " samples";
  }

  stream->Stop();
  output->Stop();
  rx->Stop();
  output.reset();
  stream.reset();
  config->sampleHooks.Set(4, nullptr);
  result.card = tap->Samples();
  result.start = tap->FirstSound().value_or(result.card.size());
  result.log = in.Log();
  if (waitGaps.load() > 0) {
    std::printf("the card's server counted %.3f s in %d gaps while the card waited for the decoding\n",
                static_cast<double>(waitCounted.load()) / kRate, waitGaps.load());
  }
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
  // Tones and RDS are read in the first part of the stream (below): only
  // that part is demodulated.
  const Demodulated d =
      Demodulate(std::vector<double>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                                x.size(), static_cast<size_t>(3.0 * kRate)))),
                 pilotLevel);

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
  std::vector<double> left(d.sum.size()), right(d.sum.size());
  for (size_t i = 0; i < d.sum.size(); ++i) {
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
  RoadClock time;
  output_test::Instance in(static_cast<int32_t>(kRate), time.clock);
  const RunResult r = RunRoad(in, time.clock, Pace::kTestMovesTheClock, [&](TravoxInstanceConfig* c) {
    return std::make_unique<FakeSoundcardStream>(c, 1, static_cast<uint32_t>(kRate), time.clock);
  });
  CheckRoad(r);
}

TEST(PlayoutEndToEnd, PortAudioOnAJackDummyServer) {
  RoadClock time;
  output_test::Instance in(static_cast<int32_t>(kRate), time.clock);
  output_test::JackCard jackCard(in);
  if (!jackCard.jack.Started()) GTEST_SKIP() << jackCard.jack.Failure();
  ASSERT_GE(jackCard.device, 0) << "the JACK server's device is not listed";
  in.config.settings.streamWaitPeriod = 0.2f;
  const RunResult r = RunRoad(in, time.clock, Pace::kCardMovesTheClock, [&](TravoxInstanceConfig* c) {
    return std::make_unique<RoadCard>(c, jackCard.device, 1, static_cast<uint32_t>(kRate), kDirectionOutput,
                                      jackCard.wrapper.get(), time.clock);
  });
  jackCard.wrapper.reset();
  CheckRoad(r);
}

}  // namespace
