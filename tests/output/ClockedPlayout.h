#pragma once
// The output side alone on one test clock, for runs of many minutes: a
// stream of composite blocks (the pilot, at the phases an encoder gives it)
// written straight into the player's MPX output buffer when its packets
// would arrive, on a stream clock that may run off the card's, and the
// stream-synchronised output on a scripted card that plays when its clock
// says so; clusters of card periods the card skipped are scripted (the card
// plays silence in their time, as a real one does). What the
// card plays goes through a pilot meter as it is played, and the buffer's
// level is taken before every card buffer, so that ten minutes of stream run
// in a few seconds of the optimised build without keeping the samples.
//
//     playout_test::Script script;
//     script.seconds = 600.0;
//     script.streamPpm = 50.0;
//     playout_test::Result r = playout_test::ClockedPlayout(script).Run();
//     ... r.pilot (window by window), r.levels (second by second)
//
// OutageDriver.h runs the whole road (receiver, decoder, modulators) and is
// the one for returns; this one is for long stretches.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "composite/SpeedCounter.h"
#include "output/MpxOutputBuffer.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"
#include "reception/InstanceBinding.h"
#include "reception/Timestamp.h"
#include "reception/TrpReceiver.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/PilotMeter.h"
#include "tests/support/ScriptedSoundcard.h"
#include "tests/support/StreamTestDoubles.h"

namespace playout_test {

constexpr int32_t kRate = 192000;
constexpr double kRateD = 192000.0;
constexpr uint32_t kBlock = 2040;  // samples per packet
constexpr float kPilotAmplitude = 0.09f;

struct SkippedPeriods {
  double at;     // seconds of the test clock
  int periods;   // card periods in a row that the card never asked for
  bool hiccup;   // the audio library reported it
  // With no periods skipped: the callback this many periods late, the
  // following ones catching up (the card went on; its server was late).
  double latePeriods = 0.0;
  // The card's clock stood still for this many periods (its server stalled
  // and took up its periods from where it was): the card played silence
  // meanwhile, and its periods come that much later from then on.
  double stallPeriods = 0.0;
  // The card's host counted the skipped periods and says so with the
  // buffer after the gap (a JACK server's frame time goes on by them). With
  // `restarted`, the frame time went on by the period the first callback
  // came late, and the host says so with that callback, its flag with it.
  bool counted = false;
  // After the stall the server started its clock afresh (a JACK server
  // stopped for longer than a period): the first callback comes a period
  // past its due time, the next at once on the new clock, and the audio
  // library's word of the gap (`hiccup`) comes with that next one.
  bool restarted = false;
  // With `restarted`, the word comes with the late callback instead, and
  // none with the one owed (a JACK server's notice that came before it).
  bool toldWithTheLate = false;
  // As `restarted`, the host counting the period with the late callback,
  // but the server owes nothing: its clock goes on a period after the late
  // callback (the card stood still for the stall and that period).
  bool wentOn = false;
};

struct Script {
  double seconds = 60.0;
  double streamPpm = 0.0;  // the stream's clock against the test clock
  double cardPpm = 0.0;    // the card's clock against the test clock
  float delay = 1.0f;
  uint32_t cardFrames = 1024;
  int burst = 1;  // packets sent together, once the last of them is complete
  std::vector<SkippedPeriods> skips;
  // The card as a real one runs: each callback comes up to this many
  // seconds late (its frames are still one whole period).
  double cardJitter = 0.0;
  // The network: each datagram comes up to this many seconds late (so
  // that datagrams overtake each other), is lost with this probability, and
  // comes a second time (0-30 ms after the first) when duplicated. Each
  // group of eight packets carries three recovery packets when `recovery`,
  // sent with its last packet (their arrivals are noted, as the receiver
  // notes them): a group with at most three of its eleven lost is rebuilt once its
  // eighth datagram is in. Without them a lost packet leaves the stream
  // undecodable up to its next stream header (every 96 packets), and the
  // playout goes on from there once the receiver gives the lost packet up,
  // `giveUp` seconds after it was due (as the receiver was seen to: at a
  // short Delay the reader has passed it by then).
  double packetJitter = 0.0;
  double loss = 0.0;
  bool duplicates = false;
  bool recovery = true;
  double giveUp = 3.0;
  uint32_t seed = 1;
  double meterSeconds = 0.1;  // the pilot meter's windows
  // Stretches in which the stream comes over another path alone (the main
  // out, its backup on air), without the receiver's packet path (for that,
  // `ports`): the datagrams sent from `from` to `to` seconds come `lag`
  // seconds later, and their arrivals are noted as of a path of their own,
  // named by `setBack` (in ns; stretches of one name are one path).
  struct Path {
    double from, to, lag, setBack;
  };
  std::vector<Path> paths;
  // Each card callback's cost in the test thread's own processor time, in
  // seconds (Result::callbackSeconds): what the benchmarks read.
  bool timeCallbacks = false;
  // The stream's lines fit on a thread of their own, as where the card
  // runs in real time; awaited, each callback waits for the reading it
  // asks for (the same readings as fitted in the callback).
  bool fitsApart = false;
  bool fitsAwaited = true;
  // The stream's datagrams over ports of their own instead (the first
  // preferred), each datagram handed to the receiver's packet path as it
  // arrives: its port gate, its paths' lags and the set-back it tells the
  // output of each arrival are the receiver's own (the jitter, loss and
  // paths above are left aside then). Each port's path brings a datagram
  // `lag` after it was sent, up to `jitter` later still, loses it with
  // `loss`, brings it twice (0-30 ms apart) with `duplicates`, and brings
  // nothing sent within its outages (from, to: seconds of sending).
  struct Port {
    double lag = 0.0;
    double jitter = 0.0;
    double loss = 0.0;
    bool duplicates = false;
    std::vector<std::pair<double, double>> outages;
  };
  std::vector<Port> ports;
};

// The receiver's packet path as the decoder has it, its packets not
// decoded: each datagram through the port gate, the receive window, the
// packet store and the redundancy decoder, and each packet handed on told
// to the output as the decoder's receiver tells it (TravoxReceiver::OnPacket
// and OnRecoveryArrival). The playout's place is where the test's playout
// has written up to.
class PacketPath final : public reception::TRPReceiver {
 public:
  PacketPath(const reception::ReceiverConfig* config, TravoxPlayer& player, const MpxOutputBuffer& buffer)
      : TRPReceiver(config, false), player_(player), buffer_(buffer) {}
  ~PacketPath() override { StopThreads(); }

  void OnPacket(const reception::ReceivedPacket& packet) override {
    const bool beyond = !newestKnown() || reception::Timestamp::IsLater(packet.timestamp, newestTimestamp_);
    NoteNewest(packet.timestamp);
    if (filling() || (!beyond && catchingUp())) return;
    const uint64_t newestEnd = reception::Timestamp::Advance(newestTimestamp_, packet.duration);
    const ToldArrival told = Told(packet.recovered ? DatagramPort() : packet.port, packet.arrivalTime);
    player_.NoteReceivedUpTo(newestEnd, static_cast<int64_t>(told.at),
                             reception::Timestamp::Advance(packet.timestamp, packet.duration), told.path);
  }
  void OnRecoveryArrival(uint64_t groupEnd, const ToldArrival& arrival, const ToldArrival& groupFirst) override {
    if (!newestKnown()) return;
    player_.NoteArrival(groupEnd, static_cast<int64_t>(arrival.at), arrival.path);
    player_.NoteGroupArrival(groupEnd, static_cast<int64_t>(groupFirst.at), groupFirst.path);
  }
  void OnPortArrival(uint64_t end, const ToldArrival& arrival) override {
    if (newestKnown()) player_.NotePathArrival(end, static_cast<int64_t>(arrival.at), arrival.path);
  }
  uint64_t GetPlayoutTimestamp() override { return playout; }
  uint64_t GetPlaybackTimestamp() override {
    const uint64_t read = buffer_.LastReadStreamTimestamp();
    return read != MpxOutputBuffer::kEmpty ? read : playout;
  }
  bool HasBufferedOutput() override { return player_.GetBufferFill() > 0; }
  uint32_t BufferedOutput() override { return player_.GetBufferFill(); }
  void MoveToTimestamp(uint64_t timestamp) override { playout = timestamp; }

  uint64_t playout = 0;  // the next time stamp the playout takes

 private:
  TravoxPlayer& player_;
  const MpxOutputBuffer& buffer_;
};

// The buffer's level over one second (its mean, taken before every card
// buffer), in Delays.
struct Level {
  double time;
  double mean;
};

struct Result {
  std::vector<output_test::PilotMeter::Window> pilot;
  std::vector<double> pilotTime;  // test-clock time of each pilot window
  std::vector<Level> levels;
  // The latency of what the card played, second by second: from a
  // sample's time on the stream's clock (its packet sent at once) to when
  // the card plays it, in seconds, the median of the card buffers that
  // played the stream's own samples.
  std::vector<Level> latency;
  // Every card period that played the stream's own samples throughout:
  // when it was due, its latency as above (seconds), and the phase of its
  // pilot against the stream's own (19 kHz on the stream's clock, in
  // degrees), which a pilot that follows the stream holds; and when its
  // callback came.
  struct Period {
    double time, latency, phase, calledAt;
  };
  std::vector<Period> periods;
  double minSpeed = 2.0, maxSpeed = 0.0;
  // The largest second difference of what the card played, across periods
  // played in a row (a click shows there; a clean pilot's is about 0.034),
  // and when.
  double jolt = 0.0, joltAt = 0.0;
  std::string log;
  size_t outOfRange = 0;
  // With Script::timeCallbacks: each callback that played, its cost in
  // seconds and when it came on the test clock.
  std::vector<std::pair<double, double>> callbackSeconds;
  // The pilot windows from `from` to `to` seconds: the lowest and highest
  // frequency.
  std::pair<double, double> PilotRange(double from, double to) const {
    double low = 1e9, high = -1e9;
    for (size_t i = 0; i < pilot.size(); ++i) {
      if (pilotTime[i] < from || pilotTime[i] > to) continue;
      low = std::min(low, pilot[i].hz);
      high = std::max(high, pilot[i].hz);
    }
    return {low, high};
  }
  // The pilot in every whole window from `from` seconds on against the
  // stream's own (`own` Hz): the windows judged, those more than `bound` Hz
  // off it, and the one most off and when.
  struct PilotFollow {
    int windows = 0, beyond = 0;
    double worst = 0.0, worstAt = 0.0;
  };
  PilotFollow PilotAgainst(double own, double from, double bound) const {
    PilotFollow f;
    for (size_t i = 0; i + 1 < pilot.size(); ++i) {
      if (pilotTime[i] < from) continue;
      ++f.windows;
      const double off = pilot[i].hz - own;
      if (std::fabs(off) > bound) ++f.beyond;
      if (std::fabs(off) > std::fabs(f.worst)) {
        f.worst = off;
        f.worstAt = pilotTime[i];
      }
    }
    return f;
  }
  // The mean level (in Delays) from `from` to `to` seconds.
  double MeanLevel(double from, double to) const {
    double sum = 0.0;
    int n = 0;
    for (const Level& l : levels) {
      if (l.time < from || l.time > to) continue;
      sum += l.mean;
      ++n;
    }
    return n > 0 ? sum / n : 0.0;
  }
  // The lowest and highest latency (seconds) from `from` to `to` seconds.
  std::pair<double, double> LatencyRange(double from, double to) const {
    double low = 1e9, high = -1e9;
    for (const Level& l : latency) {
      if (l.time < from || l.time > to) continue;
      low = std::min(low, l.mean);
      high = std::max(high, l.mean);
    }
    return {low, high};
  }
};

class ClockedPlayout {
 public:
  explicit ClockedPlayout(const Script& script) : script_(script), in_(kRate, clock_) {
    clock_.AdvanceSeconds(1000.0);
    clock_.SetSystemTicks(int64_t{1'700'000'000} * platform::kTicksPerSecond);
    in_.config.settings.delay = script.delay;
  }

  Result Run() {
    TravoxInstanceConfig* config = &in_.config;
    auto player = TravoxPlayer::Create(config, clock_);
    if (!player) return {};
    TravoxPlayer& playout = *player;
    const MpxOutputBuffer& buffer = player->OutputBuffer();
    playout.SetOutputPilotAmplitude(kPilotAmplitude);
    testsupport::ScriptedSoundcard card(1, kRate, false, true, clock_);
    StreamSyncedSoundcardOutput output(&card, player, config, clock_);
    if (script_.fitsApart) output.CardSpeed().Fits().MoveApart(script_.fitsAwaited);
    output.Start();
    card.MarkOpened();
    auto streamSpeed = std::make_unique<SpeedCounter<TravoxPlayer::kStreamSpeedWindow>>();
    output_test::ReceptionClockGuard receptionClock(clock_);
    reception::InstanceBinding binding(config);
    std::unique_ptr<PacketPath> receiver;
    if (!script_.ports.empty()) {
      receiver = std::make_unique<PacketPath>(binding.config(), playout, buffer);
      receiver->playout = kFirst;
    }

    Result result;
    output_test::PilotMeter meter(kRateD, script_.meterSeconds);
    std::vector<double> bufferTimes;
    const uint32_t target = buffer.CurrentSizes().target;
    const std::vector<Event> events = script_.ports.empty() ? Schedule() : PortSchedule();

    const double streamRate = kRateD * (1.0 + script_.streamPpm * 1e-6);
    const double cardPeriod = script_.cardFrames / (kRateD * (1.0 + script_.cardPpm * 1e-6));
    std::vector<float> mpx(kBlock), phase(kBlock), out(script_.cardFrames);
    const double pilotStart = 0.3;  // the encoder's pilot phase at time stamp 0
    std::mt19937 random(script_.seed + 7919);
    double now = 0.0;
    uint64_t period = 0;
    double nextCard = 0.0;
    double stalled = 0.0;  // seconds the card's clock stood still
    size_t nextEvent = 0;
    // When each recovery group's first datagram came (-1: none yet).
    std::vector<double> groupFirst(events.size() / kGroup + 2, -1.0);
    uint64_t newest = 0;
    bool haveNewest = false;
    size_t skip = 0;
    int skipping = 0;
    bool hiccupNext = false;  // the next callback brings the library's word of a gap
    const std::vector<float> silence(script_.cardFrames, 0.0f);
    double before[2] = {0.0, 0.0};
    int inRow = 0;  // samples played in a row, up to two
    Level second{0.0, 0.0};
    int inSecond = 0;
    std::vector<double> latencies;
    double latencySecond = 0.0;

    auto moveTo = [&](double t) {
      const int64_t ns = static_cast<int64_t>(std::llround((t - now) * 1e9));
      if (ns > 0) clock_.AdvanceNs(ns);
      now = std::max(now, t);
    };
    auto closeLatency = [&] {
      if (latencies.empty()) return;
      std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
      result.latency.push_back({latencySecond, latencies[latencies.size() / 2]});
      latencies.clear();
    };
    while (now < script_.seconds) {
      const double eventAt = nextEvent < events.size() ? events[nextEvent].at : 1e18;
      if (eventAt < nextCard) {
        moveTo(eventAt);
        const Event& e = events[nextEvent++];
        const uint32_t ts = kFirst + static_cast<uint32_t>(e.packet) * kBlock;
        if (e.port >= 0) {
          // The receiver's port priorities: the first port preferred; a
          // port before any is followed outranks none.
          auto priority = [](int32_t port) { return port == 0 ? -1 : port == kPortNumber ? 1 : 0; };
          const testsupport::StreamDatagram& d = datagrams_[static_cast<size_t>(e.datagram)];
          const int32_t port = kPortNumber + e.port;
          receiver->HandlePacket(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), clock_.SteadyNs(), port,
                                 priority(port) > priority(receiver->GetListeningPort()));
          continue;
        }
        if (e.write) {
          if (receiver) receiver->playout = uint64_t{ts} + kBlock;
          for (uint32_t i = 0; i < kBlock; ++i) {
            double cycles = pilotStart + static_cast<double>((uint64_t{ts} + i) % kRate) * 19000.0 / kRateD;
            cycles -= std::floor(cycles);
            phase[i] = static_cast<float>(cycles);
            mpx[i] = buffer.PilotAt(cycles);
          }
          playout.WriteOutput(ts, mpx.data(), phase.data(), kBlock);
          playout.NotePlayedUpTo(uint64_t{ts} + kBlock);
          // How fast the stream arrives, as the playout measures it.
          streamSpeed->AddBlock(kBlock, kRate, clock_.SteadyNs(), false);
          player->packetSpeed.store(streamSpeed->Update());
        } else if (e.recoveryOf >= 0) {
          // A recovery packet is sent once its group is complete: the
          // stream has come at least to the group's end when it arrives.
          // As the receiver does, it also tells when the group's first
          // datagram came.
          double& first = groupFirst[static_cast<size_t>(e.recoveryOf)];
          if (first < 0.0 || e.at < first) first = e.at;
          if (haveNewest) {
            const uint64_t groupEnd = uint64_t{kFirst} + static_cast<uint64_t>(e.recoveryOf + 1) * kGroup * kBlock;
            playout.NoteArrival(groupEnd, 0, e.setBackNs);
            playout.NoteGroupArrival(groupEnd, clock_.SteadyNs() - std::llround((now - first) * 1e9), e.setBackNs);
          }
        } else {
          double& first = groupFirst[static_cast<size_t>(e.packet / kGroup)];
          if (first < 0.0 || e.at < first) first = e.at;
          // The receiver tells the buffer how far the stream has arrived.
          const uint64_t end = uint64_t{ts} + kBlock;
          if (!haveNewest || end > newest) newest = end;
          haveNewest = true;
          // One set back for its path is noted with its own end, as the
          // receiver notes it: credited with a later packet's end that came
          // before it over the other path, it would lie above the edge.
          playout.NoteReceivedUpTo(newest, 0, e.setBackNs != 0 ? end : TravoxPlayer::kNoProgramme, e.setBackNs);
        }
        continue;
      }
      // The card's period, its callback late by up to the jitter.
      moveTo(nextCard);
      double late = std::min(script_.cardJitter * Uniform(random), 0.9 * cardPeriod);
      if (skipping == 0 && skip < script_.skips.size() && now >= script_.skips[skip].at) {
        const SkippedPeriods& s = script_.skips[skip];
        skipping = s.periods;
        if (s.hiccup && (!s.restarted || s.counted || s.toldWithTheLate)) card.MarkHiccup();
        hiccupNext = s.hiccup && s.restarted && !s.toldWithTheLate;
        if (s.counted) {
          card.MarkSkipped(static_cast<uint32_t>(s.periods + (s.restarted || s.wentOn ? 1 : 0)) * script_.cardFrames);
        }
        if (skipping == 0) late += s.latePeriods * cardPeriod;
        if (s.stallPeriods > 0.0) {
          const double still = s.stallPeriods + (s.wentOn ? 1.0 : 0.0);
          const size_t frames = static_cast<size_t>(std::lround(still * script_.cardFrames));
          stalled += static_cast<double>(frames) / script_.cardFrames * cardPeriod;
          const std::vector<float> quiet(frames, 0.0f);
          meter.Add(quiet.data(), quiet.size());
          inRow = 0;
          moveTo(stalled + static_cast<double>(period + (s.restarted ? 1 : 0)) * cardPeriod);
        }
        ++skip;
      } else if (hiccupNext) {
        card.MarkHiccup();
        hiccupNext = false;
      }
      const double due = static_cast<double>(period) * cardPeriod + stalled;
      ++period;
      nextCard = std::max(now, static_cast<double>(period) * cardPeriod + stalled + late);
      if (skipping > 0) {
        --skipping;
        bufferTimes.push_back(now);
        meter.Add(silence.data(), silence.size());
        inRow = 0;
        continue;
      }
      const double fill = static_cast<double>(player->GetBufferFill()) / target;
      if (now >= second.time + 1.0) {
        if (inSecond > 0) {
          second.mean /= inSecond;
          result.levels.push_back(second);
        }
        second = {std::floor(now), 0.0};
        inSecond = 0;
      }
      second.mean += fill;
      ++inSecond;
      if (script_.timeCallbacks) {
        timespec from{}, to{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &from);
        card.Pump(nullptr, out.data(), script_.cardFrames);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &to);
        result.callbackSeconds.push_back(
            {now, static_cast<double>(to.tv_sec - from.tv_sec) + 1e-9 * static_cast<double>(to.tv_nsec - from.tv_nsec)});
      } else {
        card.Pump(nullptr, out.data(), script_.cardFrames);
      }
      bufferTimes.push_back(now);
      meter.Add(out.data(), out.size());
      for (float v : out) {
        if (inRow == 2 && std::fabs(v - 2.0 * before[1] + before[0]) > result.jolt) {
          result.jolt = std::fabs(v - 2.0 * before[1] + before[0]);
          result.joltAt = now;
        }
        before[0] = before[1];
        before[1] = v;
        inRow = std::min(inRow + 1, 2);
      }
      const double speed = config->playbackSpeed.load();
      result.minSpeed = std::min(result.minSpeed, speed);
      result.maxSpeed = std::max(result.maxSpeed, speed);
      // The card plays the buffer from the period's due time on; its last
      // sample is the stream's last one read.
      const uint64_t last = buffer.LastReadStreamTimestamp();
      if (last != MpxOutputBuffer::kEmpty && buffer.LastReadStreamSamples() + 8 >= script_.cardFrames) {
        if (std::floor(due) != latencySecond) {
          closeLatency();
          latencySecond = std::floor(due);
        }
        const double stamp = static_cast<double>(static_cast<uint32_t>(last - kFirst) + 1) / streamRate;
        latencies.push_back(due + cardPeriod - stamp);
        // The reference turned on sample by sample (a period's rounding
        // stays far below a degree).
        const double pilotHz = 19000.0 * (1.0 + script_.streamPpm * 1e-6);
        const double startCycles = pilotHz * due;
        std::complex<double> turn = std::polar(1.0, -2.0 * M_PI * (startCycles - std::floor(startCycles)));
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * pilotHz * cardPeriod / script_.cardFrames);
        std::complex<double> sum = 0.0;
        for (uint32_t i = 0; i < script_.cardFrames; ++i, turn *= step) sum += static_cast<double>(out[i]) * turn;
        result.periods.push_back({due, due + cardPeriod - stamp, std::arg(sum) * 180.0 / M_PI, now});
      }
    }
    closeLatency();
    output.Stop();
    result.pilot = meter.Windows();
    for (const auto& w : result.pilot) {
      const size_t at = std::min<size_t>(w.firstSample / script_.cardFrames, bufferTimes.size() - 1);
      result.pilotTime.push_back(bufferTimes[at]);
    }
    result.outOfRange = in_.status->OutOfRange().size();
    result.log = in_.Log();
    return result;
  }

 private:
  static constexpr uint32_t kFirst = 7'000'000;  // the first packet's time stamp
  static constexpr int kGroup = 8;                // data packets of a recovery group
  static constexpr int kRecoveryPackets = 3;
  static constexpr int kHeaderEvery = 96;         // packets from one stream header to the next
  static constexpr int32_t kPortNumber = 9100;    // Script::ports: the first's, the next on from it

  // A datagram that arrives (the receiver notes how far the stream has
  // come) or a block the playout writes into the buffer.
  struct Event {
    double at;
    int64_t packet;
    bool write;
    int64_t recoveryOf = -1;  // a recovery packet of this group arrives
    int64_t setBackNs = 0;    // the path its arrival is noted as of (Script::paths)
    int port = -1;            // a datagram over this port of Script::ports
    int64_t datagram = -1;    // which (datagrams_)
  };
  static double Uniform(std::mt19937& random) { return static_cast<double>(random()) / 4294967296.0; }

  // Every arrival and every write of the run, in time order.
  std::vector<Event> Schedule() const {
    std::mt19937 random(script_.seed);
    const double packetSeconds = kBlock / (kRateD * (1.0 + script_.streamPpm * 1e-6));
    const int64_t packets = static_cast<int64_t>(script_.seconds / packetSeconds) + 1;
    const int burst = std::max(1, script_.burst);
    std::vector<Event> events;
    std::vector<double> available(static_cast<size_t>(packets), -1.0);
    auto path = [&](double sent) -> const Script::Path* {
      for (const Script::Path& p : script_.paths) {
        if (sent >= p.from && sent < p.to) return &p;
      }
      return nullptr;
    };
    auto arrive = [&](double sent) {
      if (Uniform(random) < script_.loss) return -1.0;
      const Script::Path* p = path(sent);
      return sent + (p != nullptr ? p->lag : 0.0) + script_.packetJitter * Uniform(random);
    };
    auto setBack = [&](double sent) {
      const Script::Path* p = path(sent);
      return p != nullptr ? std::llround(p->setBack * 1e9) : int64_t{0};
    };
    for (int64_t g = 0; g * kGroup < packets; ++g) {
      std::vector<double> in;  // the group's datagrams that arrive
      std::vector<int64_t> lost;
      for (int64_t k = g * kGroup; k < std::min(packets, (g + 1) * kGroup); ++k) {
        // A group sent at once goes when its last packet is complete.
        const double sent = static_cast<double>(k / burst * burst + burst - 1) * packetSeconds;
        const double at = arrive(sent);
        if (at < 0.0) {
          lost.push_back(k);
          continue;
        }
        in.push_back(at);
        available[static_cast<size_t>(k)] = at;
        events.push_back({at, k, false, -1, setBack(sent)});
        if (script_.duplicates) events.push_back({at + 0.03 * Uniform(random), k, false, -1, setBack(sent)});
      }
      if (!script_.recovery) continue;
      const double groupSent = static_cast<double>(std::min(packets, (g + 1) * kGroup) - 1) * packetSeconds;
      for (int r = 0; r < kRecoveryPackets; ++r) {
        const double at = arrive(groupSent);
        if (at < 0.0) continue;
        in.push_back(at);
        events.push_back({at, g * kGroup, false, g, setBack(groupSent)});
        if (script_.duplicates) {
          events.push_back({at + 0.03 * Uniform(random), g * kGroup, false, g, setBack(groupSent)});
        }
      }
      if (lost.empty() || in.size() < static_cast<size_t>(kGroup)) continue;
      std::nth_element(in.begin(), in.begin() + (kGroup - 1), in.end());
      for (int64_t k : lost) available[static_cast<size_t>(k)] = in[kGroup - 1];
    }
    Writes(available, packetSeconds, &events);
    return events;
  }

  // The playout writes in stream order (each packet once it is available);
  // a packet that never comes leaves the stream undecodable up to the next
  // stream header, and what comes after waits until the playout gives the
  // lost one up. Then every event in time order.
  void Writes(const std::vector<double>& available, double packetSeconds, std::vector<Event>* events) const {
    double written = 0.0;
    const int64_t packets = static_cast<int64_t>(available.size());
    for (int64_t k = 0; k < packets; ++k) {
      if (available[static_cast<size_t>(k)] >= 0.0) {
        written = std::max(written, available[static_cast<size_t>(k)]);
        events->push_back({written, k, true});
        continue;
      }
      const double givenUp = static_cast<double>(k + 1) * packetSeconds + script_.giveUp;
      written = std::max(written, givenUp);
      k = (k / kHeaderEvery + 1) * kHeaderEvery - 1;
    }
    std::stable_sort(events->begin(), events->end(), [](const Event& a, const Event& b) {
      return a.at < b.at || (a.at == b.at && !a.write && b.write);
    });
  }

  // Every datagram of the stream over each port (Script::ports), and the
  // playout's writes: a packet is available once either port brought it,
  // or once the group's datagrams that either brought rebuild it.
  std::vector<Event> PortSchedule() {
    std::mt19937 random(script_.seed);
    const double packetSeconds = kBlock / (kRateD * (1.0 + script_.streamPpm * 1e-6));
    const int64_t groups = static_cast<int64_t>(script_.seconds / (packetSeconds * kGroup)) + 1;
    const int64_t packets = groups * kGroup;
    const int burst = std::max(1, script_.burst);
    testsupport::TestStreamPlan plan;
    plan.firstTimestamp = kFirst;
    plan.duration = static_cast<uint16_t>(kBlock);
    plan.groups = static_cast<int>(groups);
    plan.k = kGroup;
    plan.m = kRecoveryPackets;
    datagrams_ = testsupport::BuildTestStream(plan);
    constexpr int kRows = kGroup + kRecoveryPackets;
    std::vector<Event> events;
    std::vector<double> available(static_cast<size_t>(packets), -1.0);
    for (int64_t g = 0; g < groups; ++g) {
      double first[kRows];
      for (int row = 0; row < kRows; ++row) {
        first[row] = -1.0;
        const int64_t k = g * kGroup + std::min(row, kGroup - 1);
        // A group sent at once goes when its last packet is complete; its
        // recovery packets once the group is.
        const double sent = static_cast<double>(row < kGroup ? k / burst * burst + burst - 1 : (g + 1) * kGroup - 1) *
                            packetSeconds;
        for (size_t p = 0; p < script_.ports.size(); ++p) {
          const Script::Port& port = script_.ports[p];
          bool out = false;
          for (const auto& [from, to] : port.outages) out = out || (sent >= from && sent < to);
          const bool lost = Uniform(random) < port.loss;
          const double at = sent + port.lag + port.jitter * Uniform(random);
          const double twice = at + 0.03 * Uniform(random);
          if (out || lost) continue;
          const int64_t datagram = g * kRows + row;
          const int64_t packet = row < kGroup ? k : g * kGroup;
          const int64_t recoveryOf = row < kGroup ? -1 : g;
          events.push_back({at, packet, false, recoveryOf, 0, static_cast<int>(p), datagram});
          if (port.duplicates) events.push_back({twice, packet, false, recoveryOf, 0, static_cast<int>(p), datagram});
          if (first[row] < 0.0 || at < first[row]) first[row] = at;
        }
      }
      std::vector<double> in;
      for (double at : first) {
        if (at >= 0.0) in.push_back(at);
      }
      std::sort(in.begin(), in.end());
      for (int row = 0; row < kGroup; ++row) {
        double& a = available[static_cast<size_t>(g * kGroup + row)];
        a = first[row];
        if (a < 0.0 && in.size() >= static_cast<size_t>(kGroup)) a = in[kGroup - 1];
      }
    }
    Writes(available, packetSeconds, &events);
    return events;
  }

  const Script script_;
  std::vector<testsupport::StreamDatagram> datagrams_;  // Script::ports: the stream as sent
  platform::FakeClock clock_;
  output_test::Instance in_;
};

}  // namespace playout_test
