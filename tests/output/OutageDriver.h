#pragma once
// A decoder on one test clock, end to end: the real receiver with the real
// block decoder, the player with its modulators and backup-file player, the
// stream-synchronised output on a sound card that the test clocks (at the
// nominal rate or off it) and, when asked, the monitoring output on a second,
// scripted card. Everything but the backup player's and the audio library's
// own threads runs on the test's thread in stream time, many times faster
// than real time: packets are handed to the receiver when the encoder would
// have sent them, the playout runs until it would wait, the cards take their
// buffers when their clocks say so, and the watchdog looks once a second.
//
// The stream is sent as an encoder sends it: its stream header in the first
// packet and again every RunPlan::headerEvery packets (about a second; or in the
// first packet only), each data packet once its samples are in (or a whole
// group at once), each group of eight followed by its three recovery
// packets; then,
// when asked, a pause in sending, after which the time stamps run on (the
// encoder kept its clock), go on where they stopped (it held), or start again
// elsewhere with a new stream header (it restarted). The encoder's clock and
// the card's may each run off the test clock.
//
// The programme is a tone pair (Analyse measures it) or level steps
// (AnalyseSteps, against a clean decode's StepReference). A long pause runs
// on the test clock in seconds; what the card plays in its middle is not
// kept. Whole groups can be lost on the way or come late (RunPlan::losses),
// random datagrams arrive among the stream's (RunPlan::junkPerSecond), and the
// pilot, the buffer's level and the output's speed are measured as the card
// plays, window by window (RunPlan::meterSeconds, Played::metered).
//
//     outage_test::RunPlan plan;
//     plan.pause = 3.0;
//     outage_test::Played p = outage_test::OutageRun(plan).Run();
//     std::vector<outage_test::Window> w = outage_test::Analyse(p);
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/TravoxStatus.h"
#include "output/MonitoringOutputLink.h"
#include "output/MpxOutputBuffer.h"
#include "output/PortaudioWrapper.h"
#include "output/StreamSyncedSoundcardOutput.h"
#include "output/TravoxPlayer.h"
#include "output/gps/GpsSyncedSoundcardOutput.h"
#include "platform/Clock.h"
#include "platform/Fft.h"
#include "reception/InstanceBinding.h"
#include "reception/StreamBlockDecoder.h"
#include "reception/Timestamp.h"
#include "reception/TravoxReceiver.h"
#include "tests/composite/CompositeTestSupport.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/PilotMeter.h"
#include "tests/output/SoundFileFixture.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/ScriptedSoundcard.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/ToneStream.h"

namespace outage_test {

// The long tables run in the optimised build; the sanitizer build runs a
// part of them.
#ifdef NDEBUG
constexpr bool kOptimised = true;
#else
constexpr bool kOptimised = false;
#endif

constexpr int32_t kRate = 192000;
constexpr double kRateD = 192000.0;
constexpr uint32_t kDuration = 2040;  // samples per packet
constexpr int kGroup = 8;  // data packets per redundancy group
constexpr double kLeftHz = 1000.0, kRightHz = 1700.0;
constexpr double kLeftAmp = 0.2, kRightAmp = 0.15;
constexpr uint8_t kPilotByte = 128;
inline const double kPilotLevel = kPilotByte / 255.0 * 0.18;
constexpr double kBackupHz = 500.0;
constexpr int kMonitorDevice = 1;  // the second of the scripted library's cards
constexpr int32_t kMainPort = 9000;
constexpr int32_t kSecondPort = 9001;

struct RunPlan {
  double cardPpm = 0.0;    // the card's clock against the test clock
  double streamPpm = 0.0;  // the encoder's clock against the test clock
  double before = 8.0;   // seconds of stream before the pause
  double pause = 0.0;    // seconds without a packet
  bool restart = false;  // after the pause a new stream starts (stream header, other time stamps)
  // With restart: above 0, the new stream's first time stamp lies this many
  // seconds behind where the old one stopped (the encoder's counter started
  // again behind the old playout position); else 40 s of stream time after
  // the old one's first.
  double restartBehind = 0.0;
  double restartPpm = 0.0;  // the new stream's encoder's clock against the test clock
  // The encoders' pilot phases at time stamp 0 (cycles): the first
  // stream's, and the new one's after a restart.
  double pilotPhase = 0.3;
  double restartPilotPhase = 0.3;
  // A backup encoder on a second port (without priority; the stream above
  // has it), sending throughout from the first packet on: its time stamps
  // this many samples after the main's (0: no backup). Its pilot, and that
  // of the other encoder in step (secondPort below), at this phase at time
  // stamp 0: an encoder of its own runs its pilot apart from the main's.
  uint32_t backupOffset = 0;
  double backupPilotPhase = 0.3;
  bool backupCompact = false;  // the backup's stream header in its compact form (modulator A)
  bool held = false;     // the time stamps go on where they stopped (the encoder held)
  double after = 8.0;    // seconds of stream after the pause
  bool backup = false;   // the backup file is enabled (time-out 2 s)
  bool compact = false;  // modulator A
  float delay = 1.0f;
  uint32_t cardFrames = 1024;
  uint32_t firstTimestamp = 100000;
  bool groupBursts = false;  // a group's packets leave together, when the group is complete
  bool monitoring = false;   // "Demodulate output" on the second card, switched on after 2 s
  // A stream header every this many packets (0: in the first packet only).
  int32_t headerEvery = testsupport::StreamSettings::kDefaultHeaderEvery;
  bool levelSteps = false;  // the programme: level steps (LevelSteps) instead of the tone pair
  // Whole groups (their data and recovery packets) lost on the way, or come
  // late by another path; counted by stream time from the first packet
  // (group g holds the time stamps from firstTimestamp + g x 8 x 2,040 on),
  // in every part of the stream.
  struct Loss {
    double at = 0.0;     // the first group that starts this many seconds of stream after the first packet, or later
    int groups = 1;      // adjacent groups
    double late = -1.0;  // seconds late (< 0: they never come)
    bool secondOnly = false;  // lost on the second port's path alone (the main brings them)
  };
  std::vector<Loss> losses;
  // The GPS-synchronised output instead of the stream-synchronised one
  // (with no GPS time to lock to, it plays on its fallback timing).
  bool gpsOutput = false;
  // Random datagrams on the stream's port, as anyone on the network may send
  // them (no stream key: nothing checks them before the headers): this many
  // a second, evenly spaced from junkFrom to junkUntil (seconds since the
  // first packet; before it too), 1 to 1,400 random bytes each, from
  // junkSeed.
  double junkPerSecond = 0.0;
  double junkFrom = 0.0, junkUntil = 0.0;
  uint32_t junkSeed = 1;
  // A second port (9001) that sends all along, the main (9000) preferred,
  // from the start to the end of the stream: the very datagrams of the main
  // (one encoder over two paths), or the same programme at the same time
  // stamps from an encoder of its own, whose stream headers fall half a
  // header interval after the main's (other bytes). The main's pause is then
  // an outage of the main alone, after which its time stamps run on. Each of
  // the second port's datagrams comes secondPortLate seconds after the
  // main's would.
  enum class SecondPort { kNone, kSameStream, kOtherEncoder };
  SecondPort secondPort = SecondPort::kNone;
  double secondPortLate = 0.002;
  // The share of the main's datagrams (data and recovery) lost on its path
  // alone, drawn at random from mainLossSeed: the second port still brings
  // them.
  double mainLoss = 0.0;
  uint32_t mainLossSeed = 1;
  // Seconds of stream the main leaves out at its start: the second port is
  // taken up first, and the main, preferred, takes over at its first stream
  // header after that.
  double mainFrom = 0.0;
  // The other encoder's clock against the main's, ppm: in step with the
  // main at the first packet, it leaves step by as much from there.
  double secondPortPpm = 0.0;
  // With a second port: the main out once more for secondPause seconds,
  // secondPauseAfter seconds after its return (0: once only).
  double secondPauseAfter = 0.0;
  double secondPause = 0.0;
  // When above 0: the pilot measured as the card plays, also where a long
  // pause is not recorded, in windows of this many seconds (Played::metered).
  double meterSeconds = 0.0;
  // The card's sound server held still (no callback) for cardStall seconds
  // from cardStallAt, then let go, as a JACK server stopped and continued
  // goes on: one callback late, the one it owes at once after it, then a
  // period on; the card's host counts one period skipped, at the late
  // callback (cardStallCountedLate) or at the owed one, and tells of the
  // gap with the same callback.
  double cardStallAt = 0.0;
  double cardStall = 0.0;
  bool cardStallCountedLate = true;
  // When the first callback after the stall came (seconds since the first
  // packet; Played::stallEnd).
};

// A window of what the card played, measured as it played it: the pilot as
// a receiver's meter reads it, and the output buffer's level and the
// output's speed over the window.
struct Metered {
  double time;   // of the window's start, seconds since the first packet
  double hz;     // the pilot's frequency
  double pilot;  // its level (1.0: a sine of amplitude 1)
  double fill;   // the buffer's mean level before each card buffer, in Delays
  double lowSpeed, highSpeed;  // the output's speed, lowest and highest
  bool programme;  // every card buffer of it played the stream's own samples (no generated pilot)
};

// A programme of level steps: a 1 kHz tone in both channels, the right at
// 0.75 of the left, the left stepping every half second through 0.8, 0, 0.2
// and 0.02, as a function of stream time (so that every stream and every
// part of one carries the same programme at the same time stamps).
constexpr double kStepHz = 1000.0;
constexpr double kStepSeconds = 0.5;
constexpr double kStepLevels[] = {0.8, 0.0, 0.2, 0.02};
constexpr int kSteps = 4;
constexpr double kRightShare = 0.75;
inline int StepAt(double seconds) {
  return static_cast<int>(static_cast<int64_t>(std::floor(seconds / kStepSeconds)) % kSteps);
}
inline void LevelSteps(double seconds, float* left, float* right) {
  const double l = kStepLevels[StepAt(seconds)] * std::sin(2.0 * M_PI * kStepHz * seconds);
  *left = static_cast<float>(l);
  *right = static_cast<float>(kRightShare * l);
}

// What the cards played, with the test-clock time of each buffer.
struct Played {
  std::vector<float> card;
  std::vector<double> bufferTime;  // seconds since the first packet
  // Of each card buffer: the stream time stamp of the last programme sample
  // its read took from the output buffer (MpxOutputBuffer::kEmpty: none),
  // and how many of the samples read were programme.
  std::vector<uint64_t> bufferStream;
  std::vector<uint32_t> bufferProgramme;
  // Long pauses are not recorded whole: the buffers in between are left
  // out, and the recording goes on after a break.
  std::vector<size_t> breaks;  // buffer indices at which a recorded stretch starts after one
  // The most the receiver held at once: packets in its queue, and packets in
  // the recovery stores (in blocks and waiting for their block).
  uint32_t maxQueued = 0;
  uint32_t maxRecoveryPackets = 0;
  // Data packets after the pause that came before the first stream header
  // after it (they cannot be decoded).
  int beforeHeaderAfterPause = 0;
  int junkSent = 0;  // random datagrams
  uint32_t frames = 0;
  double pauseFrom = 0.0;  // when the last packet before the pause arrived
  double resume = 0.0;     // when the first packet after the pause arrived
  double secondResume = 0.0;  // the main's first packet after its second pause (RunPlan::secondPause)
  uint32_t resumeTimestamp = 0;  // the time stamp of the first data packet after the pause
  double last = 0.0;    // when the last packet arrived
  double stallEnd = 0.0;  // when the card's first callback after its stall came (RunPlan::cardStall)
  std::string log;
  std::vector<double> streamBack;  // when the status heard the stream is back
  std::vector<double> outOfRange;  // when the output buffer's level was reset
  std::vector<double> switchSaid;  // when the status said another stream is on air
  // Of every loss: the time stamp of its first packet and of the first
  // stream header after it, and when its first packet was due (seconds since the first packet).
  struct Lost {
    uint64_t from = 0, header = 0;
    bool headerFollows = false;
    double due = 0.0;
  };
  std::vector<Lost> lost;
  bool backupStarted = false;
  bool backupStopped = false;  // after it started
  // The monitoring card: left and right, and when its buffers were played.
  std::vector<float> monitorLeft, monitorRight;
  std::vector<double> monitorTime;
  std::vector<int> monitorDevices;  // every device the monitoring card was opened on
  std::vector<Metered> metered;     // with RunPlan::meterSeconds
  double TimeOf(size_t sample) const { return bufferTime[std::min(sample / frames, bufferTime.size() - 1)]; }
};

// A stream segment of the tone pair as an encoder sends it: the stream
// header in its first packet and every `headerEvery` packets, each group of
// eight data packets followed by its three recovery packets.
inline std::vector<testsupport::StreamDatagram> Segment(TravoxInstanceConfig* config, uint32_t first, int groups,
                                                        const RunPlan& plan, double pilotPhase) {
  static_assert(kPilotByte == 128 && kGroup == 8, "the test stream's pilot level and groups");
  testsupport::TestStream stream;
  stream.first = first;
  stream.groups = groups;
  stream.tones = {kLeftHz, kRightHz, kLeftAmp, kRightAmp};
  if (plan.levelSteps) stream.programme = LevelSteps;
  stream.compact = plan.compact;
  stream.headerEvery = plan.headerEvery;
  stream.pilotPhase = pilotPhase;
  return testsupport::EncodeStream(stream, config);
}

// The status of a running decoder, with the test-clock time of the reports
// the tests look at.
class TimedStatus final : public StandaloneTravoxStatus {
 public:
  TimedStatus(TravoxInstanceConfig* config, const platform::Clock& clock)
      : StandaloneTravoxStatus(config), clock_(clock) {}
  void ReportStreamBack(int64_t seconds, int32_t undecodable) override {
    backAt.push_back(clock_.SteadyNs());
    StandaloneTravoxStatus::ReportStreamBack(seconds, undecodable);
  }
  void ReportBufferOutOfRange(float fillMs, float capacityMs) override {
    outOfRangeAt.push_back(clock_.SteadyNs());
    StandaloneTravoxStatus::ReportBufferOutOfRange(fillMs, capacityMs);
  }
  void ReportSwitchingStream() override {
    switchAt.push_back(clock_.SteadyNs());
    StandaloneTravoxStatus::ReportSwitchingStream();
  }
  // Reported on the test's thread (the receiver's and the card's work runs
  // there), so plain vectors do.
  std::vector<int64_t> backAt;
  std::vector<int64_t> outOfRangeAt;
  std::vector<int64_t> switchAt;

 private:
  const platform::Clock& clock_;
};

class OutageRun {
 public:
  explicit OutageRun(const RunPlan& plan) : plan_(plan), in_(kRate, clock_), guard_(clock_) {
    // A machine that has been up a while: the receiver's hold-offs count
    // from a steady time of 0.
    clock_.AdvanceSeconds(1000.0);
    startNs_ = clock_.SteadyNs();
    TravoxInstanceConfig* config = &in_.config;
    status_ = std::make_shared<TimedStatus>(config, clock_);
    config->status = status_;
    config->settings.delay = plan.delay;
    if (plan.backup) {
      // A composite of its own: a 500 Hz tone and a pilot.
      std::vector<float> file(static_cast<size_t>(kRate) * 2);
      for (size_t i = 0; i < file.size(); ++i) {
        const double t = static_cast<double>(i) / kRateD;
        file[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * kBackupHz * t) +
                                     kPilotLevel * std::sin(2.0 * M_PI * 19000.0 * t));
      }
      config->settings.backupFile.Set(folder_.Write("backup.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, kRate, file));
      config->settings.backupTimeout = 2;
      config->settings.switches[kSwitchBackupEnabled] = 1;
    }
  }

  TravoxInstanceConfig& config() { return in_.config; }

  Played Run() {
    TravoxInstanceConfig* config = &in_.config;
    auto player = TravoxPlayer::Create(config, clock_);
    if (!player) return {};
    reception::InstanceBinding binding(config);
    auto rx = std::make_unique<reception::TravoxReceiver>(player, binding.config(),
                                                          reception::StreamBlockDecoderFactory(config), false);
    rx->watchdog().SetEnabled(true);
    testsupport::ScriptedSoundcard card(1, kRate, false, true, clock_);
    std::unique_ptr<MPXSoundcardOutput> output;
    if (plan_.gpsOutput) {
      if (!platform::InitFftTable()) return {};
      output = std::make_unique<GpsSyncedSoundcardOutput>(&card, player, &rx->GpsStamps(), config, clock_);
    } else {
      output = std::make_unique<StreamSyncedSoundcardOutput>(&card, player, config, clock_);
    }
    output->Start();
    card.MarkOpened();

    Played played;
    std::unique_ptr<testsupport::FakePortaudio> library;
    std::unique_ptr<PortaudioWrapper> owner;
    std::unique_ptr<MonitoringOutputLink> monitoring;
    if (plan_.monitoring) {
      library = std::make_unique<testsupport::FakePortaudio>();
      const int api = library->AddHostApi("JACK Audio Connection Kit", paJACK);
      library->AddDevice({"main", api, 0, 1});
      library->AddDevice({"monitor", api, 0, 2});
      config->settings.streamWaitPeriod = 0.01f;
      config->settings.callbackWatchdogTimeout = 1e6f;  // the test's clock moves in leaps
      config->settings.deemphasis = 0;                  // the tones at their own level
      owner = std::make_unique<PortaudioWrapper>(*library, 5.0);
      owner->Start(std::shared_ptr<TravoxInstanceConfig>(config, [](TravoxInstanceConfig*) {}));
      monitoring = MonitoringOutputLink::Create(config, owner.get());
      if (!monitoring) return {};
      MonitoringPlayer* listener = &monitoring->player();
      monitoring->stream().SetCallback([&played, listener](const float* in, float* out, unsigned long frames) {
        const int64_t r = listener->OnAudio(in, out, frames);
        for (unsigned long j = 0; j < frames; ++j) {
          played.monitorLeft.push_back(out[2 * j]);
          played.monitorRight.push_back(out[2 * j + 1]);
        }
        return r;
      });
      player->SetMonitoringOutput(monitoring.get());
    }

    // The datagrams with their sending times (seconds after the first).
    struct Send {
      double at;
      const testsupport::StreamDatagram* datagram;
      int32_t port = kMainPort;
      bool backup = false;  // the backup encoder of other time stamps, on the second port
    };
    const double packetSeconds = kDuration / (kRateD * (1.0 + plan_.streamPpm * 1e-6));
    const double groupSeconds = packetSeconds * kGroup;
    const uint32_t first = plan_.firstTimestamp;
    const int beforeGroups = static_cast<int>(std::ceil(plan_.before / groupSeconds));
    const int afterGroups = static_cast<int>(std::ceil(plan_.after / groupSeconds));
    const int pauseGroups = static_cast<int>(std::llround(plan_.pause / groupSeconds));
    // Each data packet leaves the encoder once its samples are in, the
    // group's recovery packets right after its last one.
    auto sendTime = [&](const testsupport::StreamDatagram& d, double offset, double packet) {
      const int row = d.recovery || plan_.groupBursts ? kGroup - 1 : d.row;
      return offset + (d.group * kGroup + row + 1) * packet;
    };
    std::vector<Send> sends;
    const int packetsAfterPause = (beforeGroups + pauseGroups) * kGroup;
    if (plan_.restart) {
      segments_.push_back(Segment(config, first, beforeGroups, plan_, plan_.pilotPhase));
      // The encoder starts again from scratch, 40 s further on in stream
      // time, or behind where it stopped.
      const uint32_t stopped = first + static_cast<uint32_t>(beforeGroups * kGroup) * kDuration;
      const uint32_t again = plan_.restartBehind > 0.0
                                 ? stopped - static_cast<uint32_t>(std::lround(plan_.restartBehind * kRateD))
                                 : first + 40 * kRate;
      segments_.push_back(Segment(config, again, afterGroups, plan_, plan_.restartPilotPhase));
      const double restartPacket = kDuration / (kRateD * (1.0 + plan_.restartPpm * 1e-6));
      for (const auto& d : segments_[0]) sends.push_back({sendTime(d, 0.0, packetSeconds), &d});
      for (const auto& d : segments_[1]) {
        sends.push_back({sendTime(d, beforeGroups * groupSeconds + plan_.pause, restartPacket), &d});
      }
    } else if (plan_.held) {
      segments_.push_back(Segment(config, first, beforeGroups + afterGroups, plan_, plan_.pilotPhase));
      for (const auto& d : segments_[0]) {
        sends.push_back({sendTime(d, d.group >= beforeGroups ? plan_.pause : 0.0, packetSeconds), &d});
      }
    } else if (plan_.secondPort != RunPlan::SecondPort::kNone) {
      // The main's datagrams are the whole stream's but for those of its
      // pause; the second port's all of them, or another encoder's.
      const int groups = beforeGroups + pauseGroups + afterGroups;
      segments_.push_back(Segment(config, first, groups, plan_, plan_.pilotPhase));
      const int againFrom =
          beforeGroups + pauseGroups + static_cast<int>(std::ceil(plan_.secondPauseAfter / groupSeconds));
      const int againTo = againFrom + static_cast<int>(std::llround(plan_.secondPause / groupSeconds));
      for (const auto& d : segments_[0]) {
        const double at = sendTime(d, 0.0, packetSeconds);
        const bool out = (d.group >= beforeGroups && d.group < beforeGroups + pauseGroups) ||
                         (d.group >= againFrom && d.group < againTo);
        if (at >= plan_.mainFrom && !out) sends.push_back({at, &d});
      }
      if (plan_.mainLoss > 0.0) {
        std::mt19937 random(plan_.mainLossSeed);
        const uint32_t lost = static_cast<uint32_t>(std::lround(plan_.mainLoss * 1e6));
        sends.erase(std::remove_if(sends.begin(), sends.end(), [&](const Send&) { return random() % 1'000'000 < lost; }),
                    sends.end());
      }
      if (againTo > againFrom) played.secondResume = againTo * groupSeconds + packetSeconds;
      if (plan_.secondPort == RunPlan::SecondPort::kSameStream) {
        for (const auto& d : segments_[0]) {
          sends.push_back({sendTime(d, 0.0, packetSeconds) + plan_.secondPortLate, &d, kSecondPort});
        }
      } else {
        const int every = std::max(plan_.headerEvery, 2 * kGroup);
        const int earlier = every / 2 / kGroup;  // groups
        segments_.push_back(Segment(config, first - static_cast<uint32_t>(earlier * kGroup) * kDuration,
                                    groups + earlier, plan_, plan_.backupPilotPhase));
        const double clock = 1.0 + plan_.secondPortPpm * 1e-6;
        for (const auto& d : segments_[1]) {
          if (d.group < earlier) continue;
          sends.push_back({sendTime(d, -earlier * (groupSeconds / clock), packetSeconds / clock) +
                               plan_.secondPortLate,
                           &d, kSecondPort});
        }
      }
    } else if (pauseGroups == 0) {
      segments_.push_back(Segment(config, first, beforeGroups + afterGroups, plan_, plan_.pilotPhase));
      for (const auto& d : segments_[0]) sends.push_back({sendTime(d, 0.0, packetSeconds), &d});
    } else {
      // One stream whose time stamps run on through the pause. Its second
      // part is coded from the last stream header before the pause ends (an
      // encoder's state from there on owes nothing to what came before;
      // this spares coding the pause), or, when the stream carries its
      // header only once, by an encoder whose own header went out during
      // the pause: either way what arrives after the pause is what the
      // running encoder sends.
      segments_.push_back(Segment(config, first, beforeGroups, plan_, plan_.pilotPhase));
      const int every = plan_.headerEvery;
      int from = packetsAfterPause - kGroup;
      if (every > 0 && every % kGroup == 0) from = packetsAfterPause / every * every;
      if (every > 0 && every % kGroup != 0) from = beforeGroups * kGroup;  // coded whole
      const int skip = (packetsAfterPause - from) / kGroup;
      segments_.push_back(Segment(config, first + static_cast<uint32_t>(from) * kDuration, skip + afterGroups, plan_,
                                  plan_.pilotPhase));
      for (const auto& d : segments_[0]) sends.push_back({sendTime(d, 0.0, packetSeconds), &d});
      for (const auto& d : segments_[1]) {
        if (d.group >= skip) sends.push_back({sendTime(d, from * packetSeconds, packetSeconds), &d});
      }
    }
    const uint32_t groupSamples = kGroup * kDuration;
    auto groupOf = [&](const testsupport::StreamDatagram& d) {
      return static_cast<int64_t>(static_cast<uint32_t>(d.timestamp - first) / groupSamples);
    };
    for (const RunPlan::Loss& loss : plan_.losses) {
      const int64_t from = static_cast<int64_t>(std::ceil(loss.at * kRateD / groupSamples - 1e-9));
      Played::Lost lost;
      lost.from = first + static_cast<uint64_t>(from) * groupSamples;
      lost.due = 1e18;
      for (Send& s : sends) {
        const int64_t g = groupOf(*s.datagram);
        if (g < from || g >= from + loss.groups) continue;
        if (loss.secondOnly && s.port != kSecondPort) continue;
        if (!s.datagram->recovery) lost.due = std::min(lost.due, s.at);
        s.at = loss.late < 0.0 ? -1.0 : s.at + loss.late;
      }
      // The next stream header after the lost packets, where the stream has one.
      const int64_t every = plan_.headerEvery;
      if (every > 0) {
        const int64_t next = (((from + loss.groups) * kGroup - 1) / every + 1) * every;
        lost.header = first + static_cast<uint64_t>(next) * kDuration;
        lost.headerFollows = std::any_of(sends.begin(), sends.end(), [&](const Send& s) {
          return !s.datagram->recovery && s.datagram->timestamp == static_cast<uint32_t>(lost.header);
        });
      }
      played.lost.push_back(lost);
    }
    sends.erase(std::remove_if(sends.begin(), sends.end(), [](const Send& s) { return s.at < 0.0; }), sends.end());
    if (plan_.backupOffset != 0) {
      const int groups = beforeGroups + pauseGroups + afterGroups;
      RunPlan backup = plan_;
      backup.compact = plan_.backupCompact;
      segments_.push_back(Segment(config, first + plan_.backupOffset, groups, backup, plan_.backupPilotPhase));
      for (const auto& d : segments_.back()) sends.push_back({sendTime(d, 0.0, packetSeconds), &d, kSecondPort, true});
    }
    if (plan_.held || plan_.restart) {
      played.beforeHeaderAfterPause = 0;
    } else if (plan_.headerEvery > 0) {
      const int every = plan_.headerEvery;
      played.beforeHeaderAfterPause = (every - packetsAfterPause % every) % every;
    } else {
      played.beforeHeaderAfterPause = afterGroups * kGroup;
    }
    std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.at < b.at; });
    played.last = sends.back().at;
    if (plan_.junkPerSecond > 0.0) {
      std::mt19937 random(plan_.junkSeed);
      const int count = static_cast<int>((plan_.junkUntil - plan_.junkFrom) * plan_.junkPerSecond);
      junk_.resize(static_cast<size_t>(std::max(count, 0)));
      for (int i = 0; i < count; ++i) {
        testsupport::StreamDatagram& d = junk_[static_cast<size_t>(i)];
        d.bytes = testsupport::RandomDatagram(random);
        sends.push_back({plan_.junkFrom + i / plan_.junkPerSecond, &d});
      }
      played.junkSent = count;
      std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.at < b.at; });
    }
    const double resume = plan_.restart || plan_.held ? beforeGroups * groupSeconds + plan_.pause
                                                      : (beforeGroups + pauseGroups) * groupSeconds;
    played.frames = plan_.cardFrames;
    played.resume = resume + packetSeconds;  // the first packet after the pause
    for (const Send& s : sends) {
      const bool junk = !junk_.empty() && s.datagram >= junk_.data() && s.datagram < junk_.data() + junk_.size();
      if (s.at < played.resume - 1e-9 || s.datagram->recovery || junk || s.backup) continue;
      played.resumeTimestamp = s.datagram->timestamp;
      break;
    }
    played.pauseFrom = beforeGroups * groupSeconds;
    const double end = played.last + plan_.delay + 0.5;
    // A long pause is recorded only up to a few seconds into it and from a
    // second before it ends.
    const bool longPause = plan_.pause > 20.0;
    auto recording = [&](double t) { return !longPause || t < plan_.before + plan_.delay + 3.0 || t > resume - 1.0; };
    played.card.reserve(static_cast<size_t>(((longPause ? plan_.before + plan_.after + 6.0 : end) + 1.0) * kRateD));

    const double cardPeriod = plan_.cardFrames / (kRateD * (1.0 + plan_.cardPpm * 1e-6));
    const double monitorPeriod = 1024.0 / kRateD;
    const double monitorOn = 2.0;
    // Random datagrams may come before the stream: the card plays from the
    // first of them on (at a negative time).
    const double start = plan_.junkPerSecond > 0.0 ? std::min(0.0, plan_.junkFrom) : 0.0;
    startNs_ += static_cast<int64_t>(std::llround(-start * 1e9));
    double now = start;
    double nextCard = start;
    double nextWatch = start + 1.0;
    double nextMonitor = plan_.monitoring ? monitorOn : 1e18;
    bool monitorOpen = false;
    bool recordedLast = false;
    // The card's stall: 0 before it, 1 at its late callback, 2 at the owed
    // one, 3 after.
    int stallStep = plan_.cardStall > 0.0 ? 0 : 3;
    size_t nextSend = 0;
    std::vector<float> buffer(plan_.cardFrames);
    output_test::PilotMeter meter(kRateD, plan_.meterSeconds > 0.0 ? plan_.meterSeconds : 1.0);
    struct MeteredBuffer {
      double time;
      float fill, speed;
      bool programme;
    };
    std::vector<MeteredBuffer> meteredBuffers;
    const double target = MpxOutputBuffer::SizesFor(kRate, plan_.delay).target;
    auto moveTo = [&](double t) {
      const int64_t ns = static_cast<int64_t>(std::llround((t - now) * 1e9));
      if (ns > 0) clock_.AdvanceNs(ns);
      now = t;
    };
    while (now < end) {
      const double sendAt = nextSend < sends.size() ? sends[nextSend].at : 1e18;
      const double next = std::min({sendAt, nextCard, nextWatch, nextMonitor});
      moveTo(next);
      if (sendAt == next) {
        while (nextSend < sends.size() && sends[nextSend].at == sendAt) {
          const auto& bytes = sends[nextSend].datagram->bytes;
          // The main's priority is above the second port's: said of its
          // packets while the second port is on air, and all along beside
          // a backup encoder of other time stamps.
          const int32_t port = sends[nextSend].port;
          const bool preferred = port == kMainPort && (plan_.backupOffset != 0 || rx->GetListeningPort() == kSecondPort);
          rx->HandlePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), reception::SteadyNow(), port, preferred);
          rx->RunPlayoutPasses();
          played.maxQueued = std::max(played.maxQueued, rx->packetQueue().Count());
          played.maxRecoveryPackets = std::max(
              played.maxRecoveryPackets,
              rx->redundancy().blockPool().indexCount + rx->redundancy().waitingPool().indexCount);
          ++nextSend;
        }
      } else if (nextWatch == next) {
        rx->watchdog().RunCycle();
        nextWatch += 1.0;
      } else if (nextMonitor == next) {
        if (!monitorOpen) {
          // A user switches the monitoring on and chooses its card; the
          // next block the playout delivers starts it, and the card opens on
          // the stream's own thread.
          config->settings.demodulatedDevice = kMonitorDevice;
          config->settings.switches[kSwitchDemodulate] = 1;
          if (monitoring->StreamRunning()) monitorOpen = WaitForMonitoringCard(*library);
        }
        if (monitorOpen) {
          library->RunCallback(1024);
          played.monitorTime.push_back(now);
        }
        nextMonitor += monitorPeriod;
      } else {
        if (stallStep == 0 && now >= plan_.cardStallAt) {
          // The server stands still: its next callback comes late.
          stallStep = 1;
          nextCard = now + plan_.cardStall;
          continue;
        }
        if (stallStep == 1 || stallStep == 2) {
          if (plan_.cardStallCountedLate == (stallStep == 1)) {
            card.MarkHiccup();
            card.MarkSkipped(plan_.cardFrames);
          }
          if (stallStep == 1) played.stallEnd = now;
        }
        WaitForBackup(*player->backupPlayer);
        const double fill = player->GetBufferFill() / target;
        card.Pump(nullptr, buffer.data(), plan_.cardFrames);
        // The reader wakes the playout when the output is about to run out
        // (a gap's deadline), also while no packet comes.
        rx->RunPlayoutPasses();
        if (plan_.meterSeconds > 0.0) {
          meter.Add(buffer.data(), buffer.size());
          meteredBuffers.push_back({now, static_cast<float>(fill), static_cast<float>(config->playbackSpeed.load()),
                                    player->OutputBuffer().LastReadStreamSamples() + 8 >= plan_.cardFrames});
        }
        const bool record = recording(now);
        if (record) {
          if (!played.bufferTime.empty() && !recordedLast) played.breaks.push_back(played.bufferTime.size());
          played.card.insert(played.card.end(), buffer.begin(), buffer.end());
          played.bufferTime.push_back(now);
          played.bufferStream.push_back(player->OutputBuffer().LastReadStreamTimestamp());
          played.bufferProgramme.push_back(player->OutputBuffer().LastReadStreamSamples());
        }
        recordedLast = record;
        const bool wanted = player->backupPlayer->Wanted();
        played.backupStopped |= played.backupStarted && !wanted;
        played.backupStarted |= wanted;
        if (stallStep == 1) {
          // The cycle it owes comes at once, and the next a period on.
          stallStep = 2;
          nextCard = now + 1e-4;
        } else {
          if (stallStep == 2) {
            stallStep = 3;
            nextCard = now - 1e-4;
          }
          nextCard += cardPeriod;
        }
      }
    }
    output->Stop();
    for (const output_test::PilotMeter::Window& w : meter.Windows()) {
      const size_t from = std::min<size_t>(w.firstSample / plan_.cardFrames, meteredBuffers.size() - 1);
      const size_t window = static_cast<size_t>(std::lround(plan_.meterSeconds * kRateD / plan_.cardFrames));
      const size_t to = std::min<size_t>(from + window, meteredBuffers.size());
      Metered m{meteredBuffers[from].time, w.hz, w.level, 0.0, 2.0, 0.0, true};
      for (size_t b = from; b < to; ++b) {
        m.programme = m.programme && meteredBuffers[b].programme;
        m.fill += meteredBuffers[b].fill / static_cast<double>(to - from);
        m.lowSpeed = std::min<double>(m.lowSpeed, meteredBuffers[b].speed);
        m.highSpeed = std::max<double>(m.highSpeed, meteredBuffers[b].speed);
      }
      played.metered.push_back(m);
    }
    if (monitoring) {
      player->SetMonitoringOutput(nullptr);
      monitoring->StopStream();
      for (const auto& s : library->Streams()) played.monitorDevices.push_back(s.output.device);
      monitoring.reset();
      owner.reset();
    }
    for (int64_t t : status_->backAt) played.streamBack.push_back(Seconds(t));
    for (int64_t t : status_->outOfRangeAt) played.outOfRange.push_back(Seconds(t));
    for (int64_t t : status_->switchAt) played.switchSaid.push_back(Seconds(t));
    rx.reset();
    played.log = in_.Log();
    return played;
  }

 private:
  double Seconds(int64_t steadyNs) const { return static_cast<double>(steadyNs - startNs_) / 1e9; }

  // The backup-file player reads its file on a thread of its own, in real
  // time: while the backup is asked for, the card waits (bounded) until the
  // file's samples for its next buffer are there, as a real card's period
  // would have given the thread time to read them.
  void WaitForBackup(BackupFilePlayer& backup) {
    if (!backup.Wanted() && !backup.Active()) return;
    testsupport::WaitUntil([&] { return backup.Buffered() >= plan_.cardFrames; }, 10000);
  }
  // The monitoring card's stream opens on a thread of its own.
  static bool WaitForMonitoringCard(testsupport::FakePortaudio& library) {
    return testsupport::WaitUntil(
        [&] {
          for (const auto& s : library.Streams()) {
            if (s.started && !s.closed) return true;
          }
          return false;
        },
        10000);
  }

  const RunPlan plan_;
  platform::FakeClock clock_;
  output_test::Instance in_;
  output_test::ReceptionClockGuard guard_;
  output_test::SoundFileFolder folder_;
  std::shared_ptr<TimedStatus> status_;
  int64_t startNs_ = 0;
  std::vector<std::vector<testsupport::StreamDatagram>> segments_;
  std::vector<testsupport::StreamDatagram> junk_;
};

// What the card played, demodulated by the test, in windows of 0.1 s.
struct Window {
  double time;  // of the window's start, seconds since the first packet
  double left, right, pilot, backup;
  bool Programme() const {
    return std::fabs(left / kLeftAmp - 1.0) < 0.15 && std::fabs(right / kRightAmp - 1.0) < 0.15;
  }
  bool Pilot() const { return std::fabs(pilot / kPilotLevel - 1.0) < 0.15; }
};

// The amplitude of a tone in windows of n samples, by least squares as
// composite_test::MeasureTone, with the sines and cosines computed once.
class ToneFit {
 public:
  ToneFit(double hz, size_t n) : sine_(n), cosine_(n) {
    for (size_t i = 0; i < n; ++i) {
      const double w = 2.0 * M_PI * hz * static_cast<double>(i) / kRateD;
      sine_[i] = std::sin(w);
      cosine_[i] = std::cos(w);
      ss_ += sine_[i] * sine_[i];
      cc_ += cosine_[i] * cosine_[i];
      sc_ += sine_[i] * cosine_[i];
    }
  }
  double Amplitude(const double* x) const {
    double xs = 0.0, xc = 0.0;
    for (size_t i = 0; i < sine_.size(); ++i) {
      xs += x[i] * sine_[i];
      xc += x[i] * cosine_[i];
    }
    const double det = ss_ * cc_ - sc_ * sc_;
    return std::hypot((xs * cc_ - xc * sc_) / det, (xc * ss_ - xs * sc_) / det);
  }

 private:
  std::vector<double> sine_, cosine_;
  double ss_ = 0.0, cc_ = 0.0, sc_ = 0.0;
};

// A reference pilot loop on the card's signal; left and right from the
// products with its doubled phase.
inline std::vector<Window> Analyse(const Played& p) {
  const std::vector<double> x(p.card.begin(), p.card.end());
  const std::vector<double> theta = composite_test::PilotLoopPhase(x, kPilotLevel, kRateD);
  const size_t n = static_cast<size_t>(0.1 * kRateD);
  const ToneFit leftFit(kLeftHz, n), rightFit(kRightHz, n), backupFit(kBackupHz, n);
  std::vector<double> left(n), right(n), mono(n);
  std::vector<Window> windows;
  for (size_t from = 0; from + n <= x.size(); from += n) {
    double pilot = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double s = x[from + i];
      const double difference = 2.0 * s * std::sin(2.0 * theta[from + i]);
      left[i] = s + difference;
      right[i] = s - difference;
      mono[i] = s;
      pilot += s * std::sin(theta[from + i]);
    }
    Window w;
    w.time = p.TimeOf(from);
    w.left = leftFit.Amplitude(left.data());
    w.right = rightFit.Amplitude(right.data());
    w.backup = backupFit.Amplitude(mono.data());
    w.pilot = 2.0 * pilot / static_cast<double>(n);
    windows.push_back(w);
  }
  return windows;
}

// A window of what the card played when the programme is the level steps:
// the demodulated channels at the step tone, the composite's peak, its energy
// above 70 kHz (clicks) and the pilot, with where in the stream it lies.
struct StepWindow {
  double time = 0.0;        // of the window's start, seconds since the first packet
  bool programme = false;   // every sample came from the stream's programme
  int step = -1;            // the step it lies wholly in (-1: none, or not programme)
  double stream = 0.0;      // stream time of its start, seconds (programme windows)
  double left = 0.0, right = 0.0, peak = 0.0, highBand = 0.0, pilot = 0.0;
  double highPeak = 0.0;  // the largest sample of the signal above 70 kHz
};

// Samples of each window: whole card buffers, about a tenth of a second.
constexpr uint32_t kStepWindowBuffers = 18;

using composite_test::HighBand;

// The peak of the signal between the samples too (what a converter puts
// out), from x[from] to x[from + n): near every sample close to the sampled
// peak, the values at quarter-sample steps by a Blackman-windowed sinc of 32
// taps. Sampled peaks alone depend on where the samples fall, which the
// output's resampler moves.
inline double TruePeak(const std::vector<double>& x, size_t from, size_t n) {
  constexpr int kHalf = 16;
  static const std::vector<double> kernel = [] {
    std::vector<double> h(3 * 2 * kHalf);
    for (int q = 1; q <= 3; ++q) {
      for (int k = -kHalf + 1; k <= kHalf; ++k) {
        const double t = static_cast<double>(k) - q / 4.0;  // the tap at x[i + k] for the value at i + q/4
        const double sinc = std::sin(M_PI * t) / (M_PI * t);
        const double u = (t + kHalf) / (2.0 * kHalf);
        const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * u) + 0.08 * std::cos(4.0 * M_PI * u);
        h[(q - 1) * 2 * kHalf + (k + kHalf - 1)] = sinc * w;
      }
    }
    return h;
  }();
  double sampled = 0.0;
  for (size_t i = from; i < from + n; ++i) sampled = std::max(sampled, std::fabs(x[i]));
  double peak = sampled;
  for (size_t i = std::max<size_t>(from, kHalf); i < from + n && i + kHalf < x.size(); ++i) {
    if (std::fabs(x[i]) < 0.95 * sampled && std::fabs(x[i + 1]) < 0.95 * sampled) continue;
    for (int q = 0; q < 3; ++q) {
      double v = 0.0;
      for (int k = -kHalf + 1; k <= kHalf; ++k) v += kernel[q * 2 * kHalf + (k + kHalf - 1)] * x[i + k];
      peak = std::max(peak, std::fabs(v));
    }
  }
  return peak;
}

inline std::vector<StepWindow> AnalyseSteps(const Played& p) {
  std::vector<StepWindow> windows;
  const size_t frames = p.frames;
  const size_t buffers = p.bufferTime.size();
  const size_t n = kStepWindowBuffers * frames;
  const ToneFit fit(kStepHz, n);
  std::vector<size_t> starts = {0};
  for (size_t b : p.breaks) starts.push_back(b);
  starts.push_back(buffers);
  std::vector<double> left(n), right(n);
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    const size_t from = starts[s] * frames, to = starts[s + 1] * frames;
    const std::vector<double> x(p.card.begin() + static_cast<std::ptrdiff_t>(from),
                                p.card.begin() + static_cast<std::ptrdiff_t>(to));
    const std::vector<double> theta = composite_test::PilotLoopPhase(x, kPilotLevel, kRateD);
    const std::vector<double> high = HighBand(x.data(), x.size());
    // The pilot loop settles in the first tenth of a second of a stretch.
    for (size_t w = n; w + n <= x.size(); w += n) {
      StepWindow out;
      const size_t b0 = starts[s] + w / frames;
      out.time = p.bufferTime[b0];
      double pilot = 0.0, energy = 0.0, peak = 0.0;  // peak: between the samples too
      for (size_t i = 0; i < n; ++i) {
        const double v = x[w + i];
        const double difference = 2.0 * v * std::sin(2.0 * theta[w + i]);
        left[i] = v + difference;
        right[i] = v - difference;
        pilot += v * std::sin(theta[w + i]);
        energy += high[w + i] * high[w + i];
        out.highPeak = std::max(out.highPeak, std::fabs(high[w + i]));
      }
      peak = TruePeak(x, w, n);
      out.left = fit.Amplitude(left.data());
      out.right = fit.Amplitude(right.data());
      out.pilot = 2.0 * pilot / static_cast<double>(n);
      out.peak = peak;
      out.highBand = energy;
      // Programme: every buffer read the stream's samples only, in one run
      // of time stamps.
      bool programme = true;
      for (size_t b = b0; b < b0 + kStepWindowBuffers; ++b) {
        programme &= p.bufferStream[b] != MpxOutputBuffer::kEmpty && p.bufferProgramme[b] + 8 >= frames;
      }
      if (programme) {
        const uint64_t firstEnd = p.bufferStream[b0], lastEnd = p.bufferStream[b0 + kStepWindowBuffers - 1];
        const double span = static_cast<double>(static_cast<uint32_t>(lastEnd - firstEnd));
        programme = std::fabs(span - static_cast<double>((kStepWindowBuffers - 1) * frames)) < 0.02 * n;
        out.stream = (static_cast<double>(firstEnd) - static_cast<double>(frames)) / kRateD;
      }
      out.programme = programme;
      // Wholly inside a step, clear of its edges by 20 ms (the codec's and
      // the modulator's filters smear an edge over a few milliseconds).
      const double length = static_cast<double>(n) / kRateD;
      if (programme && StepAt(out.stream - 0.02) == StepAt(out.stream + length + 0.02) &&
          std::floor((out.stream - 0.02) / kStepSeconds) == std::floor((out.stream + length + 0.02) / kStepSeconds)) {
        out.step = StepAt(out.stream);
      }
      windows.push_back(out);
    }
  }
  return windows;
}

// What a clean decode of the level steps gives, step by step, from `from`
// to `until` (seconds since the first packet): the channels'
// levels (mean), the composite's peak (largest; and of any window, step
// edges too), and the largest energy above 70 kHz of any window and its
// largest sample.
struct StepReference {
  double left[kSteps] = {}, right[kSteps] = {}, peak[kSteps] = {};
  double highBand = 0.0, highPeak = 0.0;
  double anyPeak = 0.0;  // of any window of programme, step edges too
  int windows[kSteps] = {};
};

inline StepReference ReferenceOf(const std::vector<StepWindow>& windows, double from, double until) {
  StepReference r;
  for (const StepWindow& w : windows) {
    if (w.time < from || w.time > until) continue;
    r.highBand = std::max(r.highBand, w.highBand);
    r.highPeak = std::max(r.highPeak, w.highPeak);
    if (w.programme) r.anyPeak = std::max(r.anyPeak, w.peak);
    if (w.step < 0) continue;
    r.left[w.step] += w.left;
    r.right[w.step] += w.right;
    r.peak[w.step] = std::max(r.peak[w.step], w.peak);
    ++r.windows[w.step];
  }
  for (int k = 0; k < kSteps; ++k) {
    if (r.windows[k] == 0) continue;
    r.left[k] /= r.windows[k];
    r.right[k] /= r.windows[k];
  }
  return r;
}

// The clean decode's largest sample above 70 kHz: the level steps of a
// stream in step with the card, played sample for sample (made once).
inline double CleanHighPeak() {
  static const double peak = [] {
    RunPlan plan;
    plan.levelSteps = true;
    plan.before = 6.0;
    plan.after = 7.0;
    const Played p = OutageRun(plan).Run();
    return ReferenceOf(AnalyseSteps(p), 2.5, p.last + plan.delay - 0.3).highPeak;
  }();
  return peak;
}

// From when on the programme is on air for good (up to `until`), or a
// negative time when it is not at the end.
inline double ProgrammeBackAt(const std::vector<Window>& w, double after, double until) {
  double back = -1.0;
  for (const Window& x : w) {
    if (x.time < after || x.time > until) continue;
    if (!x.Programme()) {
      back = -1.0;
    } else if (back < 0.0) {
      back = x.time;
    }
  }
  return back;
}

// The pilot's frequency in the card's samples from `from` to `to` (sample
// indices), from the unwrapped phase of the reference loop.
inline double PilotFrequency(const std::vector<double>& theta, size_t from, size_t to) {
  return (theta[to] - theta[from]) / (2.0 * M_PI * static_cast<double>(to - from) / kRateD);
}

}  // namespace outage_test
