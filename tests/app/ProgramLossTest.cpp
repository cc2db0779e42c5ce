// The built program on a JACK dummy card, its stream sent over loopback in
// real time with one packet group lost on the way, or sent late by a slower
// path: what the card plays, recorded by a JACK client of the test, misses
// the programme only from the lost packets to the next stream header (a
// group late within the Delay costs nothing), and the log shows the output
// keeping its place. The pilot's phase and frequency on the card are
// printed with the figures. The sound server lost and a new one started
// under the running stream cost the programme once, up to its return. A
// backup port of the same stream covers an outage of the main port.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <regex>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "output/CardSpeedFollower.h"
#include "output/MpxOutputBuffer.h"
#include "tests/app/JackCapture.h"
#include "tests/app/RunningProgram.h"
#include "tests/output/PilotMeter.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"

// A namespace of its own: the build compiles the test files of a target as
// one unit.
namespace program_loss_test {

using namespace apptest;
using testsupport::WaitUntil;

constexpr char kJackCard[] = "system (JACK Audio Connection Kit)";
constexpr double kPacketSamples = 2040.0;  // the test encoder's packets
constexpr double kPacketSeconds = kPacketSamples / kRate;
constexpr int kGroup = 8;
constexpr int kHeaderEveryGroups = 12;  // the test encoder's stream header every 96 packets

// Sends the stream group by group, each when `at` says (seconds from the
// start; negative: never), the datagrams that `keep` keeps.
void SendGroups(const std::vector<testsupport::StreamDatagram>& datagrams, uint16_t port,
                const std::function<double(int)>& at,
                const std::function<bool(const testsupport::StreamDatagram&)>& keep) {
  struct Send {
    double at;
    int group;
  };
  std::vector<Send> sends;
  int groups = 0;
  for (const auto& d : datagrams) groups = std::max(groups, d.group + 1);
  for (int g = 0; g < groups; ++g) {
    const double t = at(g);
    if (t >= 0.0) sends.push_back({t, g});
  }
  std::stable_sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.at < b.at; });
  testsupport::UdpTestSender sender;
  const auto start = std::chrono::steady_clock::now();
  for (const Send& s : sends) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(s.at * 1e6)));
    for (const auto& d : datagrams) {
      if (d.group == s.group && keep(d)) sender.SendTo(d.bytes, port);
    }
  }
}

// Sends the stream group by group at its own pace; one group is left out
// (late < 0) or sent that many seconds after its time.
void SendWithOneGroupAside(const std::vector<testsupport::StreamDatagram>& datagrams, uint16_t port, int aside,
                           double late) {
  SendGroups(
      datagrams, port,
      [&](int g) {
        const double at = (g + 1) * kGroup * kPacketSeconds;
        return g != aside ? at : (late >= 0.0 ? at + late : -1.0);
      },
      [](const testsupport::StreamDatagram&) { return true; });
}

// Stretches of the recording without the programme: 20 ms windows, 10 ms
// apart, in which the left tone (half of it in the composite's sum) is not
// at its level; from the first programme on, in seconds. Left out: what is
// shorter than 50 ms, and what is shorter than 0.1 s where the dummy card's
// server skipped periods or a client missed its deadline (skips, positions
// in the recording): on a loaded machine such a place leaves a stretch of its
// own, the server's and not what a loss costs.
// Whether the window of the recording from `from` holds the programme: the
// left tone (half of it in the composite's sum) at its level.
bool ProgrammeIn(const std::vector<double>& card, size_t from, size_t window) {
  const double left = composite_test::MeasureTone(card.data() + from, window, kLeftHz, kRate).amplitude;
  return std::fabs(left / (kLeftAmp / 2) - 1.0) < 0.25;
}

struct Stretch {
  size_t from, to;  // positions in the recording
};
std::vector<Stretch> StretchesFound(const std::vector<double>& card, const std::vector<size_t>& skips) {
  const size_t window = static_cast<size_t>(0.02 * kRate), hop = window / 2;
  const size_t nearby = static_cast<size_t>(0.05 * kRate);
  std::vector<Stretch> stretches;
  bool started = false, in = false;
  for (size_t from = 0; from + window <= card.size(); from += hop) {
    const bool programme = ProgrammeIn(card, from, window);
    started |= programme;
    if (!started || programme) {
      in = false;
      continue;
    }
    if (!in) stretches.push_back({from, from});
    in = true;
    stretches.back().to = from + hop;
  }
  // The last one runs to the end of the recording (the stream's end).
  if (in) stretches.pop_back();
  std::vector<Stretch> out;
  for (const Stretch& s : stretches) {
    const double seconds = static_cast<double>(s.to - s.from) / kRate;
    const bool atASkip = std::any_of(skips.begin(), skips.end(), [&](size_t at) {
      return at + nearby >= s.from && at <= s.to + nearby;
    });
    if (seconds < 0.05 || (seconds < 0.1 && atASkip)) continue;
    out.push_back(s);
  }
  return out;
}

std::vector<double> StretchesWithoutProgramme(const std::vector<double>& card, const std::vector<size_t>& skips) {
  std::vector<double> out;
  for (const Stretch& s : StretchesFound(card, skips)) out.push_back(static_cast<double>(s.to - s.from) / kRate);
  return out;
}

struct LossCase {
  float delay;
  double late;  // < 0: the group is lost
};

void PlayWithOneGroupAside(const LossCase& c) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile("Delay=" + std::to_string(c.delay) + "\n[FM output sound card]\nDevice ID=" + kJackCard + "\n");
  ASSERT_FALSE(profile.folder().empty());
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();

  // The group 0.43 s before a stream header, after three seconds of stream
  // on the card; then as long again as the Delay and three seconds.
  const int aside = 5 * kHeaderEveryGroups - 5;
  const double seconds = aside * kGroup * kPacketSeconds + c.delay + 4.0;
  const int groups = static_cast<int>(seconds / (kGroup * kPacketSeconds)) + 1;
  const auto stream = ToneStream(100000, groups);
  JackCapture capture(static_cast<size_t>(kRate * (seconds + c.delay + 2.0)));
  ASSERT_TRUE(capture.Open());
  ASSERT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 10000));
  capture.Restart();
  SendWithOneGroupAside(stream, profile.streamPort(), aside, c.late);
  EXPECT_TRUE(WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate * (seconds + c.delay)); },
                        static_cast<int>((c.delay + 10.0) * 1000)));
  const std::vector<double> card = capture.Samples();

  const std::vector<size_t> skips = capture.Skips();
  const std::vector<double> stretches = StretchesWithoutProgramme(card, skips);
  const double expected = 5 * kGroup * kPacketSeconds;  // the lost group to the next header
  std::string figures;
  for (double s : stretches) figures += " " + std::to_string(s).substr(0, 5);
  if (c.late < 0.0) {
    EXPECT_EQ(stretches.size(), 1u) << "stretches without programme:" << figures;
    if (!stretches.empty()) {
      EXPECT_NEAR(stretches[0], expected, 0.1);
    }
  } else {
    EXPECT_TRUE(stretches.empty()) << "stretches without programme:" << figures;
  }
  // The pilot as the card played it, away from where the server skipped a
  // period or a client missed its deadline. Reported, not judged: on a
  // loaded machine the dummy server's own misses break the recording (its
  // pilot jumps by a period, a third of a cycle) more often than they are
  // noticed, and the decoder's pilot is judged on the test clock instead.
  const output_test::PhaseStep step = output_test::LargestPhaseStep(card, 0, card.size(), skips, kPilotLevel / 2);
  output_test::PilotMeter meter(kRate, 1.0);
  std::vector<float> samples(card.begin(), card.end());
  meter.Add(samples.data(), samples.size());
  double worstHz = 0.0;
  for (const auto& w : meter.Windows()) worstHz = std::max(worstHz, std::fabs(w.hz - 19000.0));
  std::printf("Delay %.1f s, a group %s: without programme%s s (the loss to the next header: %.3f s); largest pilot "
              "phase step %.2f degrees at %.2f s (%zu misses of the sound server); pilot at most %.3f Hz off in a "
              "second\n",
              c.delay, c.late < 0.0 ? "lost" : (std::to_string(c.late).substr(0, 3) + " s late").c_str(),
              figures.empty() ? " none" : figures.c_str(), expected, step.degrees,
              static_cast<double>(step.at) / kRate, skips.size(), worstHz);

  // The output kept its place: no jump, no move, no reset of its level
  // (after the stream's start, where the reader skips the pilot it played
  // before the first block).
  const std::string log = LogFileText(profile.folder() / "Travox_Decoder.log");
  const size_t started = log.find("Setting readpos");
  const std::string after = started == std::string::npos ? log : log.substr(started + 1);
  for (const char* text : {"Buffer empty", "coming from silence", "Buffer out of range", "output stream overwritten",
                           "was lost and cannot be rebuilt"}) {
    if (c.late < 0.0 && std::string(text) == "was lost and cannot be rebuilt") continue;
    EXPECT_EQ(after.find(text), std::string::npos) << text;
  }
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "The program's log:\n" << log;
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProgramLoss, ALostGroupCostsOnlyTheWayToTheNextHeader) { PlayWithOneGroupAside({3.0f, -1.0}); }

TEST(ProgramLoss, AGroupTwoSecondsLateCostsNothingAtADelayOfSixSeconds) { PlayWithOneGroupAside({6.0f, 2.0}); }

// A main port and a backup port, group by group at the streams' own pace:
// the backup's group always, the main's where `mainSends` says.
void SendMainAndBackup(const std::vector<testsupport::StreamDatagram>& main,
                       const std::vector<testsupport::StreamDatagram>& backup, uint16_t mainPort, uint16_t backupPort,
                       const std::function<bool(int)>& mainSends) {
  int groups = 0;
  for (const auto& d : backup) groups = std::max(groups, d.group + 1);
  const double groupSeconds = kGroup * kPacketSeconds;
  testsupport::UdpTestSender sender;
  const auto start = std::chrono::steady_clock::now();
  for (int g = 0; g < groups; ++g) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>((g + 1) * groupSeconds * 1e6)));
    if (mainSends(g)) {
      for (const auto& d : main) {
        if (d.group == g) sender.SendTo(d.bytes, mainPort);
      }
    }
    for (const auto& d : backup) {
      if (d.group == g) sender.SendTo(d.bytes, backupPort);
    }
  }
}

// The settings of two listening ports: the program's own (preferred) and
// `backupPort`.
std::string TwoPorts(uint16_t backupPort) {
  return "Number of active ports=2\nVarkel Travox Port 2=" + std::to_string(backupPort) +
         "\nVarkel Travox Port Priority 1=1\nVarkel Travox Port Priority 2=0\n";
}

// The program with a main port (preferred) and a backup port at Delay 1 s on
// the JACK dummy card, both sent the same stream in real time from the start
// (one encoder over two paths), the main away from `outFrom` to `outTo`
// seconds: what the card played, where its server skipped, and the program's
// log. With `otherEncoder` the backup is an encoder of its own in step with
// the main: the same time stamps and tones, other bytes, its stream headers
// half a header interval after the main's, its pilot half a cycle off.
struct MainAndBackup {
  double outFrom = 3.0, outTo = 5.0, seconds = 8.0;
  uint32_t frames = 1024;
  bool otherEncoder = false;
  // The main away this many times, each `every` seconds after the one before.
  int outages = 1;
  double every = 0.0;
};
struct Recorded {
  std::vector<double> card;
  std::vector<size_t> skips;
  std::string log;
  uint16_t mainPort = 0, backupPort = 0;
  int moves = 0;  // "Moving to timestamp" in the log
};
void PlayMainAndBackup(const MainAndBackup& plan, Recorded* out) {
  testsupport::JackDummyServer jack(192000, plan.frames);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  out->backupPort = testsupport::FreeUdpPort();
  Profile profile("Delay=1.0\n" + TwoPorts(out->backupPort) + "[FM output sound card]\nDevice ID=" + kJackCard + "\n");
  ASSERT_FALSE(profile.folder().empty());
  out->mainPort = profile.streamPort();
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();

  const double groupSeconds = kGroup * kPacketSeconds;
  const int outFrom = static_cast<int>(plan.outFrom / groupSeconds), outTo = static_cast<int>(plan.outTo / groupSeconds);
  const int groups = static_cast<int>(plan.seconds / groupSeconds) + 1;
  const auto stream = ToneStream(100000, groups);
  std::vector<testsupport::StreamDatagram> backup;
  if (plan.otherEncoder) {
    // Coded from half a header interval before the main's first packet, its
    // groups counted from the main's first.
    constexpr int kEarlier = kHeaderEveryGroups / 2;
    testsupport::TestStream another;
    another.first = 100000 - static_cast<uint32_t>(kEarlier * kGroup * kPacketSamples);
    another.groups = groups + kEarlier;
    another.pilotPhase = 0.8;
    for (testsupport::StreamDatagram& d : testsupport::EncodeStream(another)) {
      d.group -= kEarlier;
      if (d.group >= 0) backup.push_back(std::move(d));
    }
  }
  JackCapture capture(static_cast<size_t>(kRate * (plan.seconds + 3.0)));
  ASSERT_TRUE(capture.Open());
  ASSERT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 10000));
  capture.Restart();
  const int every = static_cast<int>(plan.every / groupSeconds);
  SendMainAndBackup(stream, plan.otherEncoder ? backup : stream, out->mainPort, out->backupPort, [&](int g) {
    for (int k = 0; k < plan.outages; ++k) {
      if (g >= outFrom + k * every && g < outTo + k * every) return false;
    }
    return true;
  });
  EXPECT_TRUE(WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate * (plan.seconds + 1.0)); }, 11000));
  out->card = capture.Samples();
  out->skips = capture.Skips();
  out->log = LogFileText(profile.folder() / "Travox_Decoder.log");
  for (size_t at = out->log.find("Moving to timestamp"); at != std::string::npos;
       at = out->log.find("Moving to timestamp", at + 1)) {
    ++out->moves;
  }
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::string StretchFigures(const std::vector<Stretch>& stretches) {
  std::string figures;
  for (const Stretch& s : stretches) {
    figures += std::string(figures.empty() ? " " : ", ") +
               std::to_string(static_cast<double>(s.to - s.from) / kRate).substr(0, 5) + " s at " +
               std::to_string(static_cast<double>(s.from) / kRate).substr(0, 5) + " s";
  }
  return figures.empty() ? " none" : figures;
}

// A main port (preferred) and a backup port that carries the same stream (one
// encoder over two paths), the main away for two seconds: the backup's
// packets take the main's places, and the card plays the programme through
// the failover and the switch back without a stretch of its own.
TEST(ProgramLoss, ABackupOfTheSameStreamCoversTheMainsOutage) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  Recorded r;
  PlayMainAndBackup({}, &r);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  const std::vector<Stretch> stretches = StretchesFound(r.card, r.skips);
  const output_test::PhaseStep step = output_test::LargestPhaseStep(r.card, 0, r.card.size(), r.skips, kPilotLevel / 2);
  std::printf("A backup of the same stream, the main out 2 s at Delay 1 s: without programme%s; largest pilot phase "
              "step %.2f degrees at %.2f s (%zu misses of the sound server)\n",
              StretchFigures(stretches).c_str(), step.degrees, static_cast<double>(step.at) / kRate, r.skips.size());
  EXPECT_TRUE(stretches.empty()) << "without programme:" << StretchFigures(stretches);
  // The stream's start is its one move: the failover and the switch back
  // are none.
  EXPECT_EQ(r.moves, 1);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "The program's log:\n" << r.log;
}

// What the judgement of a recording leaves out around each miss of the
// sound server, as places 3,072 samples apart (dense enough for every
// measure here): from a few periods before it (a miss is noted where the
// recording stood when the server said so, up to a few periods late) to
// 1.5 s after (a miss the output did not see it takes up as a skip of its
// own a little later, which the tests of skipped periods judge).
std::vector<size_t> AroundMisses(const std::vector<size_t>& skips, uint32_t frames) {
  constexpr size_t kApart = 3072;
  std::vector<size_t> out;
  for (size_t at : skips) {
    const size_t from = at > 4 * size_t{frames} ? at - 4 * size_t{frames} : 0;
    for (size_t p = from; p <= at + static_cast<size_t>(1.5 * kRate); p += kApart) out.push_back(p);
  }
  // In order, once: misses closer than the span interleave, and HighPeak
  // looks places up in order over thousands of windows.
  std::sort(out.begin(), out.end());
  return out;
}

// Where the programme moved on the card: the tones' phases read in 20 ms
// windows 10 ms apart wherever the programme plays, each against the card's
// time; between neighbouring readings with no skip of the server near them,
// the largest change of the programme's place, in samples (the speed law
// moves it by well under one in 10 ms). Both tones: together they tell a
// move of whole periods of either (1,000 and 1,700 Hz meet only every
// 10 ms).
struct ProgrammeMove {
  double samples = 0.0;
  size_t at = 0;
};
ProgrammeMove LargestProgrammeMove(const std::vector<double>& card, const std::vector<size_t>& skips, size_t from,
                                   size_t until) {
  const size_t window = static_cast<size_t>(0.02 * kRate), hop = window / 2;
  const double tones[2] = {kLeftHz, kRightHz};
  ProgrammeMove worst;
  bool have = false;
  size_t previousAt = 0;
  double previous[2] = {0.0, 0.0};
  for (size_t at = from; at + window <= std::min(until, card.size()); at += hop) {
    if (!ProgrammeIn(card, at, window)) continue;
    double d[2];
    for (int k = 0; k < 2; ++k) {
      const double phase = composite_test::MeasureTone(card.data() + at, window, tones[k], kRate).phase;
      d[k] = phase - 2.0 * M_PI * tones[k] * static_cast<double>(at) / kRate;
    }
    const bool whole = std::none_of(skips.begin(), skips.end(),
                                    [&](size_t s) { return s + window >= previousAt && s <= at + window; });
    for (int k = 0; k < 2 && have && whole; ++k) {
      // A tone that comes later is behind in phase.
      const double moved = -std::remainder(d[k] - previous[k], 2.0 * M_PI) / (2.0 * M_PI * tones[k]) * kRate;
      if (std::fabs(moved) > std::fabs(worst.samples)) worst = {moved, at};
    }
    std::copy(d, d + 2, previous);
    previousAt = at;
    have = true;
  }
  return worst;
}

// The largest sample above 70 kHz from `from` to `to` of the recording, away
// from where the server skipped (the recording itself jumps there).
double HighPeak(const std::vector<double>& card, const std::vector<size_t>& skips, size_t from, size_t to) {
  to = std::min(to, card.size());
  if (to <= from) return 0.0;
  const std::vector<double> high = composite_test::HighBand(card.data() + from, to - from);
  const size_t nearby = static_cast<size_t>(0.01 * kRate);
  // A busy 256-frame card skips thousands of times in 100 s: each sample is
  // looked up among the skips in order, not against every one of them. They
  // come in order (the recording's), and the runs ask for thousands of short
  // windows: they are sorted here only where they are not.
  std::vector<size_t> copy;
  if (!std::is_sorted(skips.begin(), skips.end())) {
    copy = skips;
    std::sort(copy.begin(), copy.end());
  }
  const std::vector<size_t>& sorted = copy.empty() ? skips : copy;
  double peak = 0.0;
  for (size_t i = 0; i < high.size(); ++i) {
    const size_t at = from + i;
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), at > nearby ? at - nearby : 0);
    const bool nearSkip = first != sorted.end() && *first <= at + nearby;
    if (!nearSkip) peak = std::max(peak, std::fabs(high[i]));
  }
  return peak;
}

// The recording's own breaks after the card's gap at a resume of the
// server (`gapAt`, where the recording goes on from the last period before
// the stop): the gap itself, and both ends of any of the next periods the
// recorder was handed twice over (its client's port as the last period
// left it: a period of the program's lost and one replayed), the program's
// output whole on either side. Only these: the server's notes of a miss at
// the resume (its frame time gone on by the stall, told at the gap, and
// the stall told as a late client a period or two after it) mark no break
// of the recording, and leaving time out around them hid the program's
// first periods after the resume, where a splice that clicks lies.
// Whether the recording holds nothing but zeros from `from` to `to`.
bool Silent(const std::vector<double>& card, size_t from, size_t to) {
  return std::all_of(card.begin() + static_cast<std::ptrdiff_t>(from), card.begin() + static_cast<std::ptrdiff_t>(to),
                     [](double v) { return v == 0.0; });
}

std::vector<size_t> BreaksAtTheResume(const std::vector<double>& card,
                                      const std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>>& calls,
                                      size_t back, size_t gapAt) {
  std::vector<size_t> breaks = {gapAt};
  for (size_t k = back + 1; k + 1 < calls.size() && k <= back + 8; ++k) {
    const size_t before = calls[k - 1].first, at = calls[k].first, next = calls[k + 1].first;
    const size_t n = at - before;
    if (n == 0 || next - at != n || next > card.size()) continue;
    // Silence repeats itself: no break (the card closed, its ports still).
    if (Silent(card, at, next)) continue;
    if (std::equal(card.begin() + static_cast<std::ptrdiff_t>(before), card.begin() + static_cast<std::ptrdiff_t>(at),
                   card.begin() + static_cast<std::ptrdiff_t>(at))) {
      breaks.push_back(at);
      breaks.push_back(next);
    }
  }
  return breaks;
}

// The largest sample above 70 kHz in each window of `window` samples from
// `from` to `to`, the filter run afresh at each break of the recording
// (its first taps' span after one unjudged: the step across a break is the
// recording's) and nowhere else, so that a click at a window's edge counts.
std::vector<double> HighPeaksBetweenBreaks(const std::vector<double>& card, std::vector<size_t> breaks, size_t from,
                                           size_t to, size_t window) {
  to = std::min(to, card.size());
  std::vector<double> peaks;
  if (to <= from) return peaks;
  breaks.push_back(from);
  breaks.push_back(to);
  std::sort(breaks.begin(), breaks.end());
  std::vector<double> high(to - from, 0.0);
  for (size_t k = 0; k + 1 < breaks.size(); ++k) {
    const size_t a = std::max(breaks[k], from), b = std::min(breaks[k + 1], to);
    if (b <= a) continue;
    const std::vector<double> piece = composite_test::HighBand(card.data() + a, b - a);
    for (size_t i = 0; i < piece.size(); ++i) high[a - from + i] = std::fabs(piece[i]);
  }
  for (size_t at = 0; at + window <= high.size(); at += window) {
    peaks.push_back(*std::max_element(high.begin() + static_cast<std::ptrdiff_t>(at),
                                      high.begin() + static_cast<std::ptrdiff_t>(at + window)));
  }
  return peaks;
}

// The switch to a backup of the same stream and back to the main, as a
// listener hears it on the card at 4096-frame periods: across the failover
// and the switch back the programme costs nothing and moves by no sample,
// the pilot's phase steps by at most 5 degrees in a millisecond, and nothing
// clicks (the signal above 70 kHz no higher than four times the steady
// programme's before the failover). Judged away from where the sound server
// missed (AroundMisses).
TEST(ProgramLoss, TheSwitchBackToTheMainKeepsTheProgrammesPlaceAndThePilot) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  MainAndBackup plan;
  plan.frames = 4096;
  Recorded r;
  PlayMainAndBackup(plan, &r);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  const std::vector<size_t> skips = AroundMisses(r.skips, plan.frames);
  const std::vector<Stretch> stretches = StretchesFound(r.card, r.skips);
  // From the steady programme on (its fade-in at the start reads as a move
  // of its own) to the stream's end.
  const size_t from = static_cast<size_t>(1.5 * kRate), until = static_cast<size_t>((plan.seconds + 0.5) * kRate);
  const ProgrammeMove moved = LargestProgrammeMove(r.card, skips, from, until);
  const output_test::PhaseStep step = output_test::LargestPhaseStep(r.card, 0, until, skips, kPilotLevel / 2);
  const double steady = HighPeak(r.card, skips, from, static_cast<size_t>((plan.outFrom + 0.5) * kRate));
  const double high = HighPeak(r.card, skips, from, until);
  std::string misses;
  for (size_t at : r.skips) misses += " " + std::to_string(static_cast<double>(at) / kRate).substr(0, 5);
  if (misses.empty()) misses = " none";
  std::printf("A backup of the same stream, the main out 2 s at Delay 1 s, 4096 frames: without programme%s; the "
              "programme moved by %.2f samples at most (at %.2f s); largest pilot phase step %.2f degrees at %.2f s; "
              "above 70 kHz %.2f times the steady programme's (misses of the sound server at%s s)\n",
              StretchFigures(stretches).c_str(), moved.samples, static_cast<double>(moved.at) / kRate, step.degrees,
              static_cast<double>(step.at) / kRate, steady > 0.0 ? high / steady : -1.0, misses.c_str());
  const std::string backupOnAir = "Switching to stream(s) on port " + std::to_string(r.backupPort);
  const std::string mainOnAir = "Switching to stream(s) on port " + std::to_string(r.mainPort);
  const size_t failover = r.log.find(backupOnAir);
  EXPECT_NE(failover, std::string::npos) << "the backup never went on air";
  if (failover != std::string::npos) {
    EXPECT_NE(r.log.find(mainOnAir, failover), std::string::npos) << "the main never came back on air";
  }
  EXPECT_EQ(r.moves, 1);
  EXPECT_TRUE(stretches.empty()) << "without programme:" << StretchFigures(stretches);
  EXPECT_LT(std::fabs(moved.samples), 0.5) << "the programme moved at " << static_cast<double>(moved.at) / kRate
                                           << " s";
  EXPECT_LT(step.degrees, 5.0) << "the pilot's phase steps at " << static_cast<double>(step.at) / kRate << " s";
  ASSERT_GT(steady, 0.0);
  EXPECT_LE(high, 4.0 * steady);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "The program's log:\n" << r.log;
}

// What a listener got across switches to and from a backup of another
// encoder in step, from `from` to `until` on the card, away from where the
// sound server missed (AroundMisses): the stretches without programme that
// `counted` counts, the programme's largest move, the pilot's largest phase
// step and the signal above 70 kHz against the steady programme's before
// the main first went away. Printed after `what`, and judged: the programme
// moves by no more than the first block of a fresh decode of other bytes
// shifts the tones (2 samples), the pilot's phase steps by at most 5
// degrees in a millisecond, nothing clicks (at most four times the steady
// programme's). The stretches go back for the caller's own judgement.
std::vector<Stretch> JudgeSwitchesInStep(const char* what, const Recorded& r, const MainAndBackup& plan, size_t from,
                                         size_t until, const std::function<bool(const Stretch&)>& counted) {
  const std::vector<size_t> skips = AroundMisses(r.skips, plan.frames);
  std::vector<Stretch> stretches;
  for (const Stretch& s : StretchesFound(r.card, r.skips)) {
    if (counted(s)) stretches.push_back(s);
  }
  const ProgrammeMove moved = LargestProgrammeMove(r.card, skips, from, until);
  const output_test::PhaseStep step = output_test::LargestPhaseStep(r.card, from, until, skips, kPilotLevel / 2);
  const double steady = HighPeak(r.card, skips, from, static_cast<size_t>((plan.outFrom + 0.5) * kRate));
  const double high = HighPeak(r.card, skips, from, until);
  std::printf("%s%s; the programme moved by %.2f samples at most (at %.2f s); largest pilot phase step %.2f degrees at "
              "%.2f s; above 70 kHz %.2f times the steady programme's (%zu misses of the sound server)\n",
              what, StretchFigures(stretches).c_str(), moved.samples, static_cast<double>(moved.at) / kRate,
              step.degrees, static_cast<double>(step.at) / kRate, steady > 0.0 ? high / steady : -1.0,
              r.skips.size());
  EXPECT_LT(std::fabs(moved.samples), 2.0) << "the programme moved at " << static_cast<double>(moved.at) / kRate
                                           << " s";
  EXPECT_LT(step.degrees, 5.0) << "the pilot's phase steps at " << static_cast<double>(step.at) / kRate << " s";
  EXPECT_GT(steady, 0.0);
  EXPECT_LE(high, 4.0 * steady);
  return stretches;
}

// A backup of another encoder in step, its pilot half a cycle off the
// main's, on the card at 4096-frame periods: the main stops 8 packets
// before the backup's stream header, from which the backup plays after that
// short gap. The pilot on air goes on into its stream and bends toward its
// phase: it steps by at most 5 degrees in a millisecond and nothing clicks;
// the failover costs at most 0.3 s without programme, and the programme
// moves by no more than the first block of a fresh decode of other bytes
// shifts the tones (2 samples). Judged from the steady programme to just
// before the main takes over again, away from where the sound server
// missed.
TEST(ProgramLoss, ABackupOfAnotherEncoderInStepTakesOverWithoutAStepOfThePilot) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  MainAndBackup plan;
  plan.frames = 4096;
  plan.otherEncoder = true;
  // Groups 0-28 of the main; the backup's header starts group 30.
  plan.outFrom = 29.5 * kGroup * kPacketSeconds;
  plan.outTo = 4.5;
  plan.seconds = 6.0;
  Recorded r;
  PlayMainAndBackup(plan, &r);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  // The card plays about 1.1 s after the sending; the main's return comes at
  // its stream header 0.6 s after outTo.
  const size_t from = static_cast<size_t>(1.5 * kRate), until = static_cast<size_t>((plan.outTo + 1.0) * kRate);
  // The failover (the start, where the main takes over from the backup that
  // came first, may wait for a header: not this test's).
  const std::vector<Stretch> stretches = JudgeSwitchesInStep(
      "A backup of another encoder in step, the main out from just before its header at Delay 1 s, 4096 frames: "
      "without programme at the failover",
      r, plan, from, until,
      [&](const Stretch& s) { return s.from > static_cast<size_t>((plan.outFrom + 0.5) * kRate) && s.from < until; });
  const size_t failover = r.log.find("Switching to stream(s) on port " + std::to_string(r.backupPort),
                                     r.log.find("Switching to stream(s) on port " + std::to_string(r.mainPort)));
  EXPECT_NE(failover, std::string::npos) << "the backup never took over from the main";
  for (const Stretch& s : stretches) {
    EXPECT_LE(static_cast<double>(s.to - s.from) / kRate, 0.3) << "without programme:" << StretchFigures(stretches);
  }
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "The program's log:\n" << r.log;
}

// The switch back to the main from a backup of another encoder in step, on
// the card at 4096-frame periods, the main out half a second three times at
// Delay 1 s: the two senders' datagrams come in either order, so the main's
// stream header may come after the backup's packet of its time stamp has
// been decoded. The backup plays on until the main's header and the main
// from there at its own places: no stretch without programme but the
// failovers', the programme moved by no more than a fresh decode of other
// bytes shifts the tones (2 samples), the pilot's phase steps by at most 5
// degrees in a millisecond, nothing clicks. Judged from the first
// programme (the main may take over from the backup at the start the same
// way), away from where the sound server missed.
TEST(ProgramLoss, TheSwitchBackFromABackupOfAnotherEncoderInStepCostsNothing) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  MainAndBackup plan;
  plan.frames = 4096;
  plan.otherEncoder = true;
  plan.outFrom = 3.0;
  plan.outTo = 3.5;
  plan.outages = 3;
  plan.every = 2.0;
  plan.seconds = 9.5;
  Recorded r;
  PlayMainAndBackup(plan, &r);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  // The card plays about 1.1 s after the sending: a failover's own stretch
  // (the way to the backup's stream header) lies within a second after the
  // main stopped, the switch back after it came back.
  auto atAFailover = [&](size_t at) {
    for (int k = 0; k < plan.outages; ++k) {
      const double t = static_cast<double>(at) / kRate - k * plan.every;
      if (t >= plan.outFrom + 0.5 && t <= plan.outTo + 1.0) return true;
    }
    return false;
  };
  const size_t from = static_cast<size_t>(1.5 * kRate), until = static_cast<size_t>((plan.seconds + 0.5) * kRate);
  const std::vector<Stretch> stretches = JudgeSwitchesInStep(
      "A backup of another encoder in step, the main out 0.5 s three times at Delay 1 s, 4096 frames: without "
      "programme but at the failovers",
      r, plan, from, until, [&](const Stretch& s) { return !atAFailover(s.from) && s.from < until; });
  const std::string backupOnAir = "Switching to stream(s) on port " + std::to_string(r.backupPort);
  const size_t failover = r.log.rfind(backupOnAir);
  EXPECT_NE(failover, std::string::npos) << "the backup never went on air";
  if (failover != std::string::npos) {
    EXPECT_NE(r.log.find("Switching to stream(s) on port " + std::to_string(r.mainPort), failover), std::string::npos)
        << "the main never came back on air";
  }
  EXPECT_EQ(r.moves, 1);
  EXPECT_TRUE(stretches.empty()) << "without programme:" << StretchFigures(stretches);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "The program's log:\n" << r.log;
}

// The swing of the tones' levels in a marked stream (Sending::marked).
constexpr double kMarkHz = 1.0, kMarkDepth = 0.1;

// How a stream is sent: its clock against the card's, the card's period,
// each datagram up to `jitter` seconds late and, with `duplicates`, once
// more up to 30 ms after that, the datagrams that `keep` keeps.
struct Sending {
  double ppm = 0.0;
  int frames = 4096;
  double lag = 0.0;  // every datagram this much later (a longer path)
  double jitter = 0.0;
  bool duplicates = false;
  // A data packet's datagram goes when the packet is complete, not with its
  // group's last (recovery datagrams go with the group's last either way).
  bool spread = false;
  uint32_t seed = 11;  // of the jitter's draw
  // The encoder stops for pauseLength seconds before what it would send at
  // pauseAt and goes on with its count where it stopped.
  double pauseAt = 0.0, pauseLength = 0.0;
  // The tones' levels swing by kMarkDepth once a second of the stream's
  // time, the left's as a sine and the right's as a cosine: read together
  // they place the stream's time within a second, where the tones' phases
  // alone place it only within 10 ms (1000 and 1700 Hz meet every 10 ms).
  bool marked = false;
  std::function<bool(const testsupport::StreamDatagram&)> keep = [](const testsupport::StreamDatagram&) {
    return true;
  };
};

// The datagrams that `keep` keeps at their sending times (seconds from the
// start), in order of sending. Each call draws afresh (and calls `keep`).
using Schedule = std::vector<std::pair<double, const testsupport::StreamDatagram*>>;
Schedule ScheduleSends(const std::vector<testsupport::StreamDatagram>& datagrams, const Sending& how) {
  std::mt19937 random(how.seed);
  auto uniform = [&] { return static_cast<double>(random()) / 4294967296.0; };
  Schedule sends;
  for (const auto& d : datagrams) {
    if (!how.keep(d)) continue;
    const int packets = how.spread && !d.recovery ? d.group * kGroup + d.row + 1 : (d.group + 1) * kGroup;
    const double sent = packets * kPacketSeconds / (1.0 + how.ppm * 1e-6);
    const double paused = how.pauseLength > 0.0 && sent >= how.pauseAt ? how.pauseLength : 0.0;
    const double at = sent + paused + how.lag + how.jitter * uniform();
    sends.push_back({at, &d});
    if (how.duplicates) sends.push_back({at + 0.03 * uniform(), &d});
  }
  std::stable_sort(sends.begin(), sends.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return sends;
}

// Each datagram as it went, on the machine's clock (seconds from `base`),
// and when the sending began: what a packet's lateness is measured by.
struct SendLog {
  std::chrono::steady_clock::time_point base;
  double started = 0.0;
  std::vector<std::pair<double, const testsupport::StreamDatagram*>> sent;
};

// The scheduled datagrams, each at its time; until `stop` says so, where
// one is given; each one's send time into `log`, where one is given.
void SendScheduled(const Schedule& sends, uint16_t port, const std::atomic<bool>* stop = nullptr,
                   SendLog* log = nullptr) {
  testsupport::UdpTestSender sender;
  const auto start = std::chrono::steady_clock::now();
  auto since = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - log->base).count();
  };
  if (log != nullptr) {
    log->started = since(start);
    log->sent.reserve(sends.size());
  }
  for (const auto& s : sends) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(s.first * 1e6)));
    if (stop != nullptr && stop->load()) return;
    sender.SendTo(s.second->bytes, port);
    if (log != nullptr) log->sent.push_back({since(std::chrono::steady_clock::now()), s.second});
  }
}

void SendJittered(const std::vector<testsupport::StreamDatagram>& datagrams, uint16_t port, const Sending& how,
                  const std::atomic<bool>* stop = nullptr) {
  SendScheduled(ScheduleSends(datagrams, how), port, stop);
}

// What a draw's datagrams themselves tell of the stream's rate, as the
// output reads it (its lines of the earliest arrivals, the surer of the
// arrivals' own and that of each recovery group's first at the group's
// end), had each come the moment it was sent: the draw's lateness alone,
// nothing of the network, the host or the program. With datagrams up to
// 150 ms late, a rare draw leaves its earliest ones off a straight line for
// a minute: where this reading is itself off by more than the pilot may be,
// a follow that comes later than that is the draw's. Parts per million off
// the stream's own rate, at `seconds` of the stream (NaN before a line).
std::vector<double> DrawReading(const Schedule& sends, const Sending& how, const std::vector<double>& seconds) {
  output::StreamClockLine own = CardSpeedFollower::StreamLine(kRate);
  output::StreamClockLine groups = CardSpeedFollower::StreamLine(kRate);
  // The first datagram of each group to come, and the data packets in:
  // a copy after its twin is no arrival (a recovery packet's copy is).
  std::vector<double> groupFirst;
  std::vector<bool> in;
  std::vector<double> reading(seconds.size(), std::nan(""));
  size_t next = 0;
  auto read = [&](double t) {
    for (; next < seconds.size() && t >= seconds[next]; ++next) {
      const output::StreamClockLine* surer = &own;
      if (groups.Valid() && (!own.Valid() || groups.Uncertainty() < own.Uncertainty())) surer = &groups;
      if (surer->Valid()) reading[next] = (surer->Ratio() - 1.0) * 1e6 - how.ppm;
    }
  };
  for (const auto& [at, d] : sends) {
    read(at);
    const size_t g = static_cast<size_t>(d->group);
    if (g >= groupFirst.size()) groupFirst.resize(g + 1, -1.0);
    if (groupFirst[g] < 0.0) groupFirst[g] = at;
    const double x = at * kRate;
    const double groupEnd = static_cast<double>(d->group + 1) * kGroup * kPacketSamples;
    if (d->recovery) {
      own.Arrival(x, groupEnd);
      groups.Arrival(groupFirst[g] * kRate, groupEnd);
      continue;
    }
    const size_t packet = g * kGroup + static_cast<size_t>(d->row);
    if (packet >= in.size()) in.resize(packet + 1, false);
    if (in[packet]) continue;
    in[packet] = true;
    own.Arrival(x, static_cast<double>(packet + 1) * kPacketSamples);
  }
  read(1e300);
  return reading;
}

// When the draw's own reading of the rate is given (DrawReading).
const std::vector<double> kDrawReadingSeconds = {40.0, 50.0, 60.0};

// What the card played and the program's log.
struct Played {
  std::vector<double> card;
  // DrawReading at kDrawReadingSeconds.
  std::vector<double> drawReading;
  std::vector<size_t> skips;
  std::vector<std::pair<size_t, size_t>> jumps;  // where the server's time went on, and by how much
  std::string log;
  // The recording's length and the machine's steady time since it started,
  // read together at its end: the card's time (the recording and its jumps)
  // set against the machine's.
  size_t recorded = 0;
  double machineSeconds = 0.0;

  // Where the recording stood at each period, the machine's clock then, and
  // that clock when the recording started.
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> callbacks;
  std::chrono::steady_clock::time_point started;
  // The wall clock read with it: the program's log is stamped on that.
  std::chrono::system_clock::time_point startedWall;

  // The card's time at a place of the recording: the place, and the frames
  // the server went on by without the recording at or before it.
  double CardSeconds(size_t at) const {
    size_t t = at;
    for (const auto& [where, frames] : jumps) {
      if (where <= at) t += frames;
    }
    return static_cast<double>(t) / kRate;
  }
  // The machine's time at a place of the recording, from the period that
  // holds it: what a listener's latency is measured on, where a dummy
  // server that misses often lets the card's time fall behind it.
  double MachineSeconds(size_t at) const {
    const auto after = std::upper_bound(callbacks.begin(), callbacks.end(), at,
                                        [](size_t place, const auto& c) { return place < c.first; });
    if (after == callbacks.begin()) return CardSeconds(at);
    const auto& [where, when] = *(after - 1);
    return std::chrono::duration<double>(when - started).count() + static_cast<double>(at - where) / kRate;
  }
  // The same, from the earliest of the periods within a second of the
  // place that the recording holds whole with it: a period's callback comes
  // at or after the time its first frame was due, so the earliest, each less
  // its place at the card's rate, lies on when the place was due, not later
  // by the recorder's own lateness. The latency read against it is a
  // listener's even where the dummy server says it went on by more frames
  // than the machine's clock did (CardSeconds counts those in).
  double MachineEdgeSeconds(size_t at) const {
    const size_t second = static_cast<size_t>(kRate);
    size_t from = at > second ? at - second : 0, to = at + second;
    for (size_t s : skips) {
      if (s <= at) from = std::max(from, s);
      if (s > at) to = std::min(to, s);
    }
    auto place = [](const auto& c, size_t where) { return c.first < where; };
    double least = 0.0;
    bool have = false;
    for (auto c = std::lower_bound(callbacks.begin(), callbacks.end(), from, place);
         c != callbacks.end() && c->first < to; ++c) {
      const double due =
          std::chrono::duration<double>(c->second - started).count() - static_cast<double>(c->first) / kRate;
      if (!have || due < least) least = due;
      have = true;
    }
    return have ? least + static_cast<double>(at) / kRate : MachineSeconds(at);
  }
  // The recording's place (seconds) at a time of the machine's clock
  // (seconds from the recording's start): in the last period begun by then.
  double PlaceAt(double machine) const {
    const auto after = std::upper_bound(callbacks.begin(), callbacks.end(), machine, [&](double m, const auto& c) {
      return m < std::chrono::duration<double>(c.second - started).count();
    });
    if (after == callbacks.begin()) return machine;
    const auto& [where, when] = *(after - 1);
    return static_cast<double>(where) / kRate + machine - std::chrono::duration<double>(when - started).count();
  }
};
// The lines of the program's log that hold `text`: those it wrote in full
// (where each starts), and how many more it left out of a flood of them and
// only counted in its summary lines (which hold the last one's text).
struct LogLines {
  std::vector<size_t> inFull;
  int leftOut = 0;
  int Count() const { return static_cast<int>(inFull.size()) + leftOut; }
};
LogLines FindInLog(const std::string& log, const std::string& text) {
  static const std::regex summary(
      R"((\d+) lines like this left out in all, (\d+) since the last count|(\d+) more lines like this left out in )");
  LogLines lines;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const size_t lineEnd = log.rfind('\n', at);
    const size_t from = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    std::smatch m;
    const std::string head = log.substr(from, at - from);
    if (std::regex_search(head, m, summary)) {
      lines.leftOut += std::atoi((m[2].matched ? m[2] : m[3]).str().c_str());
    } else {
      lines.inFull.push_back(from);
    }
  }
  return lines;
}

// The skips the output found (where it said the card went on without
// frames), on the recording's places (seconds) with their length (ms): the
// log stamps each on the wall clock, to the millisecond, when it was found
// (a few periods after the stall: the output watches before it skips), set
// on the recording through the wall and steady clocks read together at its
// start. Beside the server's misses and the latency's moves, a find longer
// than what the server skipped there is a step of the latency.
std::vector<std::pair<double, double>> SkipsTheOutputFound(const Played& p) {
  std::vector<std::pair<double, double>> found;
  const std::string text = "Soundcard went on without ";
  const double wallStart = std::chrono::duration<double>(p.startedWall.time_since_epoch()).count();
  for (size_t from : FindInLog(p.log, text).inFull) {
    const size_t at = p.log.find(text, from);
    std::tm t{};
    int ms = 0;
    if (std::sscanf(p.log.c_str() + from, "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &ms) != 7) {
      continue;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;  // the log writes local time
    const double machine = static_cast<double>(std::mktime(&t)) + ms * 1e-3 - wallStart;
    found.push_back({p.PlaceAt(machine), 1e3 * std::atof(p.log.c_str() + at + text.size()) / kRate});
  }
  return found;
}

// A stream whose tones' levels swing once a second (Sending::marked).
testsupport::TestStream MarkedStream(uint32_t first, int groups) {
  testsupport::TestStream marked;
  marked.first = first;
  marked.groups = groups;
  marked.programme = [](double t, float* left, float* right) {
    const double swing = 2.0 * M_PI * kMarkHz * t;
    *left = static_cast<float>(kLeftAmp * (1.0 + kMarkDepth * std::sin(swing)) * std::sin(2.0 * M_PI * kLeftHz * t));
    *right = static_cast<float>(kRightAmp * (1.0 + kMarkDepth * std::cos(swing)) * std::sin(2.0 * M_PI * kRightHz * t));
  };
  return marked;
}

// What a run does while the card is recorded (it sends, and may stop the
// sound server a while), with the program's profile, the card's server and
// the machine's clock at the recording's start.
struct OnTheCard {
  const Profile& profile;
  testsupport::JackDummyServer& jack;
  std::chrono::steady_clock::time_point started;
  JackCapture& capture;
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); }
};

// The program at `delay` (and `moreSettings` of its receiver) on a JACK
// dummy card of `frames`-frame periods, recorded while `run` runs and on
// until `seconds` and the Delay have played.
Played PlayOnACardWhile(float delay, double seconds, int frames, const std::string& moreSettings,
                        const std::function<void(const OnTheCard&)>& run) {
  Played played;
  testsupport::JackDummyServer jack(192000, frames);
  if (!jack.Started()) {
    ADD_FAILURE() << jack.Failure();
    return played;
  }
  Profile profile("Delay=" + std::to_string(delay) + "\n" + moreSettings + "[FM output sound card]\nDevice ID=" +
                  kJackCard + "\n");
  EXPECT_FALSE(profile.folder().empty());
  // LONG_RUN_PROGRAM: another build of the program (the one before a
  // change), driven and measured by this build's runs.
  StartOptions options;
  options.program = std::getenv("LONG_RUN_PROGRAM");
  if (options.program != nullptr && *options.program == '\0') options.program = nullptr;
  Program program(profile, options);
  EXPECT_TRUE(program.Ready()) << program.output().all();
  EXPECT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  JackCapture capture(static_cast<size_t>(kRate * (seconds + delay + 2.0)));
  EXPECT_TRUE(capture.Open());
  EXPECT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 10000));
  capture.Restart();
  const auto recordingStart = std::chrono::steady_clock::now();
  const auto recordingStartWall = std::chrono::system_clock::now();
  run(OnTheCard{profile, jack, recordingStart, capture});
  // Past the programme's end: the last group is sent up to a group after
  // `seconds` and plays a Delay later. The card's time is the recording
  // and the periods the server went on without: a server that misses often
  // records seconds fewer in a long run than its time has gone on.
  EXPECT_TRUE(WaitUntil(
      [&] {
        size_t skipped = 0;
        for (const auto& jump : capture.Jumps()) skipped += jump.second;
        return capture.Size() + skipped >= static_cast<size_t>(kRate * (seconds + delay + 1.0));
      },
      static_cast<int>((delay + 11.0) * 1000)));
  played.recorded = capture.Size();
  played.machineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStart).count();
  played.card = capture.Samples();
  played.skips = capture.Skips();
  played.jumps = capture.Jumps();
  played.callbacks = capture.Callbacks();
  played.started = recordingStart;
  played.startedWall = recordingStartWall;
  played.log = LogFileText(profile.folder() / "Travox_Decoder.log");
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return played;
}

// changes: Delays set through the web interface while the stream plays, at
// seconds from its first datagram.
Played PlayOnACard(float delay, double seconds, const Sending& how,
                   const std::vector<std::pair<double, float>>& changes = {}) {
  const int groups = static_cast<int>(seconds / (kGroup * kPacketSeconds)) + 1;
  const auto stream = how.marked ? testsupport::EncodeStream(MarkedStream(100000, groups)) : ToneStream(100000, groups);
  std::vector<double> reading;
  Played played = PlayOnACardWhile(delay, seconds, how.frames, "", [&](const OnTheCard& card) {
    std::atomic<bool> sent{false};
    std::thread changing([&] {
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [at, to] : changes) {
        while (!sent.load() && std::chrono::steady_clock::now() < start + std::chrono::duration<double>(at)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (sent.load()) break;
        constexpr int kDelayId = 4648;
        char value[32];
        std::snprintf(value, sizeof value, "%.3f", to);
        const std::string shown = JsonValue(card.profile.webPort(), kDelayId, value);
        std::printf("LONG RUN TRACE Delay %s s at %.1f s: the setting shows \"%s\"\n", value, at, shown.c_str());
      }
    });
    const Schedule sends = ScheduleSends(stream, how);
    SendScheduled(sends, card.profile.streamPort());
    sent.store(true);
    changing.join();
    // After the sending, which the latency figures take to start with the
    // recording.
    reading = DrawReading(sends, how, kDrawReadingSeconds);
  });
  played.drawReading = reading;
  return played;
}

// The pilot's frequency in each second the card played.
std::vector<double> PilotPerSecond(const std::vector<double>& card) {
  output_test::PilotMeter meter(kRate, 1.0);
  const std::vector<float> samples(card.begin(), card.end());
  meter.Add(samples.data(), samples.size());
  std::vector<double> hz;
  for (const auto& w : meter.Windows()) hz.push_back(w.hz);
  return hz;
}

// A stream whose clock runs 100 ppm fast (its own pilot 1.9 Hz above 19 kHz)
// on a card of 4096-frame periods: the card's pilot follows it. Before, how
// the card's periods and the arrivals fell against each other moved the
// measure of the level by up to a period, and the speed hunted; later, an
// arrival noted while the card's callback ran was placed 71 minutes early
// and started the stream's clock line afresh (the median second had read
// 0.41 Hz off; since, 0.02-0.05 Hz in four runs, three side by side).
// The speed follows the stream's clock once its arrivals span 24 s: the
// figures are from a minute on.
TEST(ProgramLoss, AStreamClockOneHundredPpmFastIsFollowedOnALargeCard) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  const double seconds = 70.0, ppm = 100.0;
  Sending how;
  how.ppm = ppm;
  const Played p = PlayOnACard(1.0f, seconds, how);
  ASSERT_FALSE(p.card.empty());
  const std::vector<double> hz = PilotPerSecond(p.card);
  const double own = 19000.0 * (1.0 + ppm * 1e-6);
  // The recording starts with the stream; the card plays it a Delay later.
  // From 60 s of stream on: the median of the seconds within 0.2 Hz of the
  // stream's own pilot, and none far off it (on a loaded machine the dummy
  // server misses periods, after which the speed holds what it had).
  std::vector<double> off;
  for (size_t s = 61; s + 1 < hz.size() && s < static_cast<size_t>(seconds); ++s) off.push_back(hz[s] - own);
  ASSERT_GE(off.size(), 6u);
  std::vector<double> sorted = off;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double worst = std::fabs(sorted.front()) > std::fabs(sorted.back()) ? sorted.front() : sorted.back();
  std::printf("stream %+.0f ppm on 4096-frame periods: from 61 s the pilot %+.3f Hz off its own in the median "
              "second, at most %+.3f Hz (%zu misses of the sound server)\n",
              ppm, median, worst, p.skips.size());
  EXPECT_LE(std::fabs(median), 0.2);
  EXPECT_LE(std::fabs(worst), 0.5);
  for (const char* text : {"Buffer out of range", "output stream overwritten"}) {
    EXPECT_EQ(p.log.find(text), std::string::npos) << text;
  }
}

// 2 % of the datagrams lost and no recovery packets sent, on a card of
// 4096-frame periods: every loss costs the way to the next stream header,
// and the output neither resets its level nor overwrites what it has not
// played nor moves the latency (a block given up late lands at its own
// place). Before, the level read the stream held back behind each loss as
// buffered twice and reset it.
TEST(ProgramLoss, SustainedLossWithoutRecoveryKeepsTheOutputInPlace) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  std::mt19937 random(7);
  Sending how;
  how.keep = [&](const testsupport::StreamDatagram& d) { return !d.recovery && random() % 1000 >= 20; };
  const Played p = PlayOnACard(1.0f, 30.0, how);
  ASSERT_FALSE(p.card.empty());
  const std::vector<double> hz = PilotPerSecond(p.card);
  double worst = 0.0;
  for (size_t s = 2; s + 1 < hz.size(); ++s) worst = std::max(worst, std::fabs(hz[s] - 19000.0));
  const std::vector<double> stretches = StretchesWithoutProgramme(p.card, p.skips);
  std::printf("2 %% lost, no recovery, 4096-frame periods: %zu stretches without programme; pilot at most %.3f Hz "
              "off in a second (%zu misses of the sound server)\n",
              stretches.size(), worst, p.skips.size());
  const size_t started = p.log.find("Setting readpos");
  const std::string after = started == std::string::npos ? p.log : p.log.substr(started + 1);
  for (const char* text : {"Buffer out of range", "output stream overwritten", "coming from silence"}) {
    EXPECT_EQ(after.find(text), std::string::npos) << text;
  }
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "The program's log:\n" << p.log;
}

// The sound server goes away under the playing card while the stream runs
// on, and a new one starts: ended at once (SIGKILL: its clients are left
// without a word; SIGTERM: it closes them), away for a while, or hanging
// (stopped) until the program has said that the card is away, then killed.
// On each new server the card's programme returns once and stays: no
// stretch without it after its return, and no reset of the buffer's level
// (before, the reader went on from where it had stopped, in a ring the
// stream had gone round meanwhile, and the level monitor reset it a Delay
// later: "Buffer out of range (30%) - resetting", a second dropout of some
// 0.7 s). From a hung server the programme is back within 5 s of the new
// server's start, from any other within 10 s.
TEST(ProgramLoss, TheProgrammeReturnsOnceOnEveryNewSoundServer) {
#ifndef NDEBUG
  GTEST_SKIP() << "runs in the optimised build";
#endif
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(std::string("Delay=1\n[FM output sound card]\nDevice ID=") + kJackCard + "\n");
  ASSERT_FALSE(profile.folder().empty());
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();

  // The stream runs throughout, as an encoder's does.
  const auto stream = ToneStream(100000, static_cast<int>(300.0 / (kGroup * kPacketSeconds)));
  std::atomic<bool> stop{false};
  std::thread sending([&] { SendJittered(stream, profile.streamPort(), Sending{}, &stop); });
  struct StopSending {
    std::atomic<bool>& stop;
    std::thread& sending;
    ~StopSending() {
      stop.store(true);
      sending.join();
    }
  } stopSending{stop, sending};
  // The programme on the first server first.
  {
    JackCapture capture(static_cast<size_t>(kRate * 30));
    ASSERT_TRUE(capture.Open());
    ASSERT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 10000));
    capture.Restart();
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<double> card = capture.Samples();
          const size_t window = static_cast<size_t>(0.02 * kRate);
          return card.size() >= window && ProgrammeIn(card, card.size() - window, window);
        },
        20000))
        << program.output().all();
  }

  struct Round {
    const char* how;
    int signal;
    bool hung;    // stopped until the card is said to be away, then ended
    int awayMs;   // from the server's end to the next one's start
  };
  const Round rounds[] = {{"killed", SIGKILL, false, 0},
                          {"ended", SIGTERM, false, 0},
                          {"killed, away 1.5 s", SIGKILL, false, 1500},
                          {"hung, then killed", SIGKILL, true, 0}};
  const double recordSeconds = 12.0;
  for (const Round& r : rounds) {
    const int partsBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    const size_t from = program.output().all().size();
    if (r.hung) {
      jack.Pause();
      EXPECT_TRUE(program.output().WaitFor(std::string("Sound card \"") + kJackCard + "\" is away", kPatienceSeconds,
                                           from))
          << r.how;
    }
    jack.End(r.signal);
    if (r.awayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.awayMs));
    ASSERT_TRUE(jack.Launch(true)) << jack.Failure();
    const auto started = jack.ReadyAt();
    JackCapture capture(static_cast<size_t>(kRate * (recordSeconds + 1)));
    ASSERT_TRUE(capture.Open());
    ASSERT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 15000)) << r.how << "\n" << program.output().all();
    const double connected = std::chrono::duration<double>(Clock::now() - started).count();
    capture.Restart();
    // A card opened once more right after its return would be followed too.
    EXPECT_TRUE(WaitUntil(
        [&] {
          capture.ConnectDecoder();
          return capture.Size() >= static_cast<size_t>(kRate * recordSeconds);
        },
        60000));
    const std::vector<double> card = capture.Samples();
    double first = -1.0;
    const size_t window = static_cast<size_t>(0.02 * kRate);
    for (size_t at = 0; first < 0.0 && at + window <= card.size(); at += window / 2) {
      if (ProgrammeIn(card, at, window)) first = static_cast<double>(at) / kRate;
    }
    const std::vector<double> stretches = StretchesWithoutProgramme(card, capture.Skips());
    std::string figures;
    for (double s : stretches) figures += " " + std::to_string(s).substr(0, 5);
    const std::string said = program.output().all().substr(from);
    const bool reset = said.find("Buffer out of range") != std::string::npos;
    std::printf("Server %s: the programme is back %.2f s after the new server's start; then without programme:%s "
                "s%s (%zu misses of the sound server)\n",
                r.how, first < 0.0 ? -1.0 : connected + first, figures.empty() ? " none" : figures.c_str(),
                reset ? "; the buffer's level reset" : "", capture.Skips().size());
    EXPECT_GE(first, 0.0) << r.how;
    EXPECT_LE(connected + first, r.hung ? 5.0 : 10.0) << r.how;
    EXPECT_TRUE(stretches.empty()) << r.how << ": stretches without programme after its return:" << figures;
    EXPECT_FALSE(reset) << r.how;
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > partsBefore) {
      ADD_FAILURE() << "The program wrote:\n" << said << "\nThe sound server wrote:\n" << jack.Said()
                    << "\nIts ports:\n" << capture.Graph();
    }
  }
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The places the latency is read at, from the programme's start to `until`
// (seconds of the recording): a 20 ms window once a second, where the
// recording holds programme and no skip of the server lies near.
template <typename Read>
void ForEachLatencyReading(const Played& p, size_t first, double until, Read read) {
  const size_t window = static_cast<size_t>(0.02 * kRate);
  const size_t second = static_cast<size_t>(kRate);
  const size_t end = std::min(p.card.size(), static_cast<size_t>(until * kRate));
  for (size_t from = first + window; from + window <= end; from += second) {
    const bool nearSkip = std::any_of(p.skips.begin(), p.skips.end(),
                                      [&](size_t at) { return at + window >= from && at <= from + 2 * window; });
    if (nearSkip || !ProgrammeIn(p.card, from, window)) continue;
    read(from, window);
  }
}

// How far the latency moved from where the programme started to `until`,
// from the left tone's phase: the tone is 1 kHz of the stream's time, so
// while the latency holds, its phase goes on at that times the stream's rate
// against the card's time. Followed from one reading to the next, which
// holds while the latency moves by less than half a millisecond in between;
// a step of whole milliseconds (a skip of the card that the output did not
// find) it cannot see. Where the server skipped periods the card's time goes
// on by what the recording lacks there.
double LatencyMoved(const Played& p, double ppm, size_t first, double until) {
  const double f = kLeftHz * (1.0 + ppm * 1e-6);
  bool have = false;
  double previous = 0.0, moved = 0.0;
  ForEachLatencyReading(p, first, until, [&](size_t from, size_t window) {
    const double phase = composite_test::MeasureTone(p.card.data() + from, window, f, kRate).phase;
    const double d = phase - 2.0 * M_PI * f * p.CardSeconds(from);
    if (have) moved += std::remainder(d - previous, 2.0 * M_PI);
    previous = d;
    have = true;
  });
  // A tone that comes later is behind in phase.
  return -moved / (2.0 * M_PI * f);
}

// The same on the machine's clock (Played::MachineEdgeSeconds), read from
// both tones: together their phases tell a change of the latency to within
// 10 ms (1000 and 1700 Hz meet every 10 ms), so a step of whole
// milliseconds between two readings (a miss of the server that the output
// did not find) is seen, where one tone reads it only modulo its period. A
// step near 5 ms they read either way; in a marked stream the swing of
// their levels tells which (to within a second, good to a fraction of a
// millisecond). Each change of more than a millisecond between two readings
// goes into `steps` if given (the reading's second, the change, how far
// apart the tones' readings of it lie, and the swing's reading of it in a
// marked stream); `swingOff`, if given, how far the swing's reading lay
// from the change taken at most; `path`, if given, how far it had moved at
// each reading (seconds of the recording, seconds).
struct LatencyStep {
  double at, change, disagreement, swing;
};
// The tones' phases and where the swing of their levels stands at a place
// of the recording, each less its course on the machine's clock there.
struct LatencyReading {
  double left, right, swing;
};
LatencyReading ReadLatency(const Played& p, double ppm, size_t from, size_t window) {
  const double scale = 1.0 + ppm * 1e-6;
  const double t = p.MachineEdgeSeconds(from);
  const composite_test::Tone left = composite_test::MeasureTone(p.card.data() + from, window, kLeftHz * scale, kRate);
  const composite_test::Tone right = composite_test::MeasureTone(p.card.data() + from, window, kRightHz * scale, kRate);
  // The swing: the left's level as its sine, the right's as its cosine
  // (half of each tone is in the composite's sum).
  return {left.phase - 2.0 * M_PI * kLeftHz * scale * t, right.phase - 2.0 * M_PI * kRightHz * scale * t,
          std::atan2(left.amplitude / (kLeftAmp / 2) - 1.0, right.amplitude / (kRightAmp / 2) - 1.0) -
              2.0 * M_PI * kMarkHz * scale * t};
}

// How far the latency moved from one reading to another (seconds, later
// more): a tone that comes later is behind in phase; each tone's reading of
// the change, modulo its period, and the one change within 5 ms that both
// read; in a marked stream, the whole 10 ms the swing's reading lies nearest.
// `error`: how far apart the tones' readings lie; `swing`: the swing's own
// reading (NaN unmarked).
double LatencyChange(const LatencyReading& before, const LatencyReading& after, double ppm, bool marked,
                     double* error, double* swing) {
  const double scale = 1.0 + ppm * 1e-6;
  const double fl = kLeftHz * scale, fr = kRightHz * scale, fm = kMarkHz * scale;
  const double l = -std::remainder(after.left - before.left, 2.0 * M_PI) / (2.0 * M_PI * fl);
  const double r = -std::remainder(after.right - before.right, 2.0 * M_PI) / (2.0 * M_PI * fr);
  double best = l;
  *error = -1.0;
  for (int k = -5; k <= 5; ++k) {
    const double change = l + k / fl;
    const double e = std::fabs(std::remainder(change - r, 1.0 / fr));
    if (*error < 0.0 || e < *error) {
      *error = e;
      best = change;
    }
  }
  *swing = std::nan("");
  if (marked) {
    *swing = -std::remainder(after.swing - before.swing, 2.0 * M_PI) / (2.0 * M_PI * fm);
    const double meet = 0.01;
    best += meet * std::round((*swing - best) / meet);
  }
  return best;
}

double LatencyMovedOnTheMachine(const Played& p, double ppm, size_t first, double until, bool marked,
                                std::vector<LatencyStep>* steps = nullptr, double* swingOff = nullptr,
                                std::vector<std::pair<double, double>>* path = nullptr) {
  bool have = false;
  LatencyReading previous{};
  double moved = 0.0;
  ForEachLatencyReading(p, first, until, [&](size_t from, size_t window) {
    const LatencyReading reading = ReadLatency(p, ppm, from, window);
    if (have) {
      double error = 0.0, swing = 0.0;
      const double best = LatencyChange(previous, reading, ppm, marked, &error, &swing);
      if (marked && swingOff != nullptr) *swingOff = std::max(*swingOff, std::fabs(swing - best));
      moved += best;
      if (steps != nullptr && std::fabs(best) > 1e-3) {
        steps->push_back({static_cast<double>(from) / kRate, best, error, swing});
      }
    }
    if (path != nullptr) path->push_back({static_cast<double>(from) / kRate, moved});
    previous = reading;
    have = true;
  });
  return moved;
}

// A stretch of the stream the decoder cannot play, in seconds of the stream
// from its first packet: from a data packet that neither came nor could be
// rebuilt (fewer than a group's worth of its datagrams came) to the next
// stream header. Spans that meet, or between which the programme would play
// for less than the recording's measure finds (50 ms), are one; one that
// runs into the stream's end is left out, as the recording's last stretch
// is.
struct Lost {
  double from, to;
};
std::vector<Lost> LostInTheDraw(const std::vector<std::array<bool, kGroup + 3>>& sent, double ppm) {
  const int headerEvery = kHeaderEveryGroups * kGroup;
  const int packets = static_cast<int>(sent.size()) * kGroup;
  const int apart = static_cast<int>(0.05 / kPacketSeconds);
  std::vector<std::pair<int, int>> spans;  // packets
  for (size_t g = 0; g < sent.size(); ++g) {
    if (std::count(sent[g].begin(), sent[g].end(), true) >= kGroup) continue;
    for (int row = 0; row < kGroup; ++row) {
      if (sent[g][row]) continue;
      const int packet = static_cast<int>(g) * kGroup + row;
      const int next = (packet / headerEvery + 1) * headerEvery;
      if (!spans.empty() && packet <= spans.back().second + apart) {
        spans.back().second = std::max(spans.back().second, next);
      } else {
        spans.push_back({packet, next});
      }
    }
  }
  std::vector<Lost> lost;
  const double seconds = kPacketSeconds / (1.0 + ppm * 1e-6);
  for (const auto& [from, to] : spans) {
    if (to < packets) lost.push_back({from * seconds, to * seconds});
  }
  return lost;
}

double FromEnvironment(const char* name, double otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atof(v) : otherwise;
}

// The pilot per second of the recording set against `own` from second
// `from` on, leaving out the seconds that hold a miss of the sound server:
// the last second more than 0.2 Hz off (NaN if none), how many are and the
// first dozen of them, the one most off, and the most off 19 kHz of any.
struct PilotFollow {
  double lastOff = std::nan(""), worst = 0.0, worstAt = 0.0, mostOffNominal = 0.0;
  size_t seconds = 0, leftOut = 0, beyond = 0;
  std::string beyondAt;  // " 41 42 ..." (the first twelve)
};
// Whether second `k` of the recording holds a miss of the sound server (or
// lies within a period of one): its pilot reading is the recording's jump.
bool SecondHoldsAMiss(const Played& p, size_t k) {
  const size_t a = k * static_cast<size_t>(kRate), b = a + static_cast<size_t>(kRate);
  return std::any_of(p.skips.begin(), p.skips.end(), [&](size_t s) { return s + 4096 >= a && s <= b + 4096; });
}

PilotFollow FollowFrom(const Played& p, const std::vector<double>& hz, double own, size_t from, size_t to) {
  PilotFollow f;
  for (size_t k = from; k < std::min(to, hz.size() > 0 ? hz.size() - 1 : 0); ++k) {
    if (SecondHoldsAMiss(p, k)) {
      ++f.leftOut;
      continue;
    }
    ++f.seconds;
    const double off = hz[k] - own;
    if (std::fabs(off) > 0.2) {
      f.lastOff = static_cast<double>(k);
      if (++f.beyond <= 12) f.beyondAt += " " + std::to_string(k);
    }
    if (std::fabs(off) > std::fabs(f.worst)) {
      f.worst = off;
      f.worstAt = static_cast<double>(k);
    }
    f.mostOffNominal = std::max(f.mostOffNominal, std::fabs(hz[k] - 19000.0));
  }
  return f;
}

// The pilot in every second from 30 s of the stream on (the card plays it a
// Delay after it was sent) to `end` against `own`: the worst, the seconds
// beyond 0.2 Hz (the first dozen of them), and the 10 s means from the
// start.
std::string PilotFromThirtySeconds(const Played& p, const std::vector<double>& hz, double own, float delay,
                                   size_t end) {
  const size_t from = 30 + static_cast<size_t>(std::lround(delay));
  // Counted among the seconds judged only: a second left out for a miss
  // was counted beyond before, which read "2 of 0 seconds beyond".
  const PilotFollow f = FollowFrom(p, hz, own, from, end);
  std::string means;
  for (size_t k = 0; k + 10 <= std::min(end, hz.size()); k += 10) {
    double mean = 0.0;
    for (size_t j = k; j < k + 10; ++j) mean += hz[j] - own;
    char figure[16];
    std::snprintf(figure, sizeof figure, " %+.2f", mean / 10.0);
    means += figure;
  }
  char head[128];
  std::snprintf(head, sizeof head, "from %zu s: worst %+.3f Hz at %.0f s; ", from, f.worst, f.worstAt);
  return head + std::to_string(f.beyond) + " of " + std::to_string(f.seconds) + " seconds beyond 0.2 Hz" +
         (f.beyondAt.empty() ? std::string() : " (at" + f.beyondAt + (f.beyond > 12 ? " ..." : "") + ")") + ", " +
         std::to_string(f.leftOut) + " left out for the server's misses; 10 s means (Hz):" + means;
}

// The long runs (scripts/long-runs.sh, by hand, never in CI): one case from
// the environment, its figures printed on one line. LONG_RUN_SECONDS (1800),
// LONG_RUN_DELAY (1), LONG_RUN_PPM (0), LONG_RUN_FRAMES (4096),
// LONG_RUN_LOSS (0, a fraction of the datagrams), LONG_RUN_JITTER (0,
// seconds), LONG_RUN_DUPLICATES (0/1), LONG_RUN_RECOVERY (1/0: recovery
// packets sent), LONG_RUN_SPREAD (0: each group's datagrams sent at once;
// 1: each data packet's when it is complete), LONG_RUN_SEED (11: the
// jitter's draw),
// LONG_RUN_DELAY_CHANGES (none; "60:0.25,120:1": Delays set at seconds).
TEST(ProgramLoss, DISABLED_LongRun) {
  const double seconds = FromEnvironment("LONG_RUN_SECONDS", 1800.0);
  const float delay = static_cast<float>(FromEnvironment("LONG_RUN_DELAY", 1.0));
  const double loss = FromEnvironment("LONG_RUN_LOSS", 0.0);
  const bool recovery = FromEnvironment("LONG_RUN_RECOVERY", 1.0) != 0.0;
  Sending how;
  how.ppm = FromEnvironment("LONG_RUN_PPM", 0.0);
  how.frames = static_cast<int>(FromEnvironment("LONG_RUN_FRAMES", 4096.0));
  how.jitter = FromEnvironment("LONG_RUN_JITTER", 0.0);
  how.duplicates = FromEnvironment("LONG_RUN_DUPLICATES", 0.0) != 0.0;
  how.spread = FromEnvironment("LONG_RUN_SPREAD", 0.0) != 0.0;
  how.seed = static_cast<uint32_t>(FromEnvironment("LONG_RUN_SEED", 11.0));
  how.marked = true;
  const bool trace = FromEnvironment("LONG_RUN_TRACE", 0.0) != 0.0;
  std::mt19937 random(5);
  // What the draw sent of each group (rows 0-7 data, 8-10 recovery): what
  // the decoder could not have played, set beside what it did not play.
  std::vector<std::array<bool, kGroup + 3>> sent;
  how.keep = [&](const testsupport::StreamDatagram& d) {
    const bool kept = (recovery || !d.recovery) && static_cast<double>(random()) / 4294967296.0 >= loss;
    if (static_cast<size_t>(d.group) >= sent.size()) sent.resize(d.group + 1, {});
    sent[d.group][d.row] = kept;
    return kept;
  };
  // LONG_RUN_DELAY_CHANGES: "seconds:Delay,..." set through the web
  // interface while the stream plays (a change's own silence counts among
  // the stretches without programme; its phase step is the figure).
  std::vector<std::pair<double, float>> changes;
  if (const char* text = std::getenv("LONG_RUN_DELAY_CHANGES")) {
    std::string rest = text;
    for (size_t at = 0; at < rest.size();) {
      const size_t end = std::min(rest.find(',', at), rest.size());
      const std::string item = rest.substr(at, end - at);
      const size_t colon = item.find(':');
      if (colon != std::string::npos) {
        changes.push_back(
            {std::atof(item.substr(0, colon).c_str()), static_cast<float>(std::atof(item.c_str() + colon + 1))});
      }
      at = end + 1;
    }
  }
  const Played p = PlayOnACard(delay, seconds, how, changes);
  ASSERT_FALSE(p.card.empty());
  const double own = 19000.0 * (1.0 + how.ppm * 1e-6);
  const std::vector<double> hz = PilotPerSecond(p.card);
  // From a minute of stream on (the speed has followed the stream's clock).
  std::vector<double> off;
  for (size_t s = 60 + static_cast<size_t>(delay); s + 1 < hz.size(); ++s) off.push_back(hz[s] - own);
  // LONG_RUN_TRACE=1: the pilot off its own, a 10 s mean a figure, from
  // the start, to see when a run goes off.
  if (trace) {
    // A stream in step is held to 0.2 Hz from 30 s on: its worst second
    // from there, and when.
    double early = 0.0;
    size_t earlyAt = 0;
    for (size_t s = 30 + static_cast<size_t>(delay); s + 1 < hz.size(); ++s) {
      if (std::fabs(hz[s] - own) > std::fabs(early)) {
        early = hz[s] - own;
        earlyAt = s;
      }
    }
    std::printf("LONG RUN TRACE worst second from %zu s: %+.3f Hz at %zu s\n", 30 + static_cast<size_t>(delay), early,
                earlyAt);
    std::string trace;
    for (size_t s = 0; s + 10 <= hz.size(); s += 10) {
      double sum = 0.0;
      for (size_t k = s; k < s + 10; ++k) sum += hz[k] - own;
      char figure[16];
      std::snprintf(figure, sizeof figure, " %+.2f", sum / 10.0);
      trace += figure;
    }
    std::printf("LONG RUN TRACE (10 s means, Hz):%s\n", trace.c_str());
    std::string misses;
    for (size_t at : p.skips) {
      char figure[16];
      std::snprintf(figure, sizeof figure, " %.1f", static_cast<double>(at) / kRate);
      misses += figure;
    }
    std::printf("LONG RUN TRACE misses at (s):%s\n", misses.c_str());
    // What the server said it went on by at each (the output's own finding
    // is in its log, below): set side by side, a skip the output found
    // longer or shorter than the server's is a step of the latency.
    // And how much longer than that and the frames recorded the machine's
    // clock went on from the period before to the one after.
    std::string jumps;
    for (const auto& [at, frames] : p.jumps) {
      const auto after = std::lower_bound(p.callbacks.begin(), p.callbacks.end(), at,
                                          [](const auto& c, size_t place) { return c.first < place; });
      double beyond = 0.0;
      if (after != p.callbacks.begin() && after != p.callbacks.end()) {
        const auto& before = *(after - 1);
        beyond = std::chrono::duration<double>(after->second - before.second).count() -
                 static_cast<double>(after->first - before.first + frames) / kRate;
      }
      char figure[48];
      std::snprintf(figure, sizeof figure, " %.1f:%zu (%+.1f ms)", static_cast<double>(at) / kRate, frames,
                    beyond * 1e3);
      jumps += figure;
    }
    std::printf("LONG RUN TRACE the server went on without (s: frames, the machine's clock beyond):%s\n",
                jumps.c_str());
    if (FromEnvironment("LONG_RUN_LOG", 0.0) != 0.0) std::printf("LONG RUN LOG\n%s\n", p.log.c_str());
    for (const char* text : {"Soundcard went on", "speed counter", "Buffer level", "read nothing"}) {
      for (size_t at = p.log.find(text); at != std::string::npos; at = p.log.find(text, at + 1)) {
        const size_t from = p.log.rfind('\n', at);
        const size_t to = p.log.find('\n', at);
        std::printf("LONG RUN TRACE %s\n", p.log.substr(from == std::string::npos ? 0 : from + 1,
                                                      (to == std::string::npos ? p.log.size() : to) -
                                                          (from == std::string::npos ? 0 : from + 1)).c_str());
      }
    }
  }
  std::vector<double> sorted = off;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  const double worst = sorted.empty() ? 0.0 : (std::fabs(sorted.front()) > std::fabs(sorted.back()) ? sorted.front()
                                                                                                     : sorted.back());
  const output_test::PhaseStep step =
      output_test::LargestPhaseStep(p.card, 0, p.card.size(), p.skips, kPilotLevel / 2);
  // Each Delay change: the largest pilot phase step and the pilot's worst
  // second from just before it until the new Delay has played out.
  float before = delay;
  for (const auto& [at, to] : changes) {
    const size_t from = static_cast<size_t>(std::max(0.0, at - 0.5) * kRate);
    const size_t until = std::min(p.card.size(), static_cast<size_t>((at + std::max(before, to) + 2.0) * kRate));
    const output_test::PhaseStep changed =
        output_test::LargestPhaseStep(p.card, from, std::max(from, until), p.skips, kPilotLevel / 2);
    double worstAround = 0.0;
    std::string everySecond;
    for (size_t k = from / static_cast<size_t>(kRate); k < until / static_cast<size_t>(kRate) && k + 1 < hz.size();
         ++k) {
      if (std::fabs(hz[k] - own) > std::fabs(worstAround)) worstAround = hz[k] - own;
      char figure[16];
      std::snprintf(figure, sizeof figure, " %+.2f", hz[k] - own);
      everySecond += figure;
    }
    std::printf("LONG RUN DELAY %.2f -> %.2f s at %.1f s: largest phase step %.2f degrees at %.2f s; pilot at most "
                "%+.3f Hz off in a second (each second from %zu s:%s)\n",
                before, to, at, changed.degrees, static_cast<double>(changed.at) / kRate, worstAround,
                from / static_cast<size_t>(kRate), everySecond.c_str());
    before = to;
  }
  // Found once for the figures below: each search measures the tone in
  // every 10 ms of the recording.
  const std::vector<Stretch> found = StretchesFound(p.card, p.skips);
  double without = 0.0;
  for (const Stretch& s : found) without += static_cast<double>(s.to - s.from) / kRate;
  const std::vector<Lost> lost = LostInTheDraw(sent, how.ppm);
  // The latency: from the first datagram's sending to the programme on the
  // card, and from the last one's to where the programme ends.
  const size_t window = static_cast<size_t>(0.02 * kRate);
  double first = -1.0, last = -1.0;
  for (size_t from = 0; from + window <= p.card.size(); from += window / 2) {
    if (ProgrammeIn(p.card, from, window)) {
      if (first < 0.0) first = static_cast<double>(from) / kRate;
      last = static_cast<double>(from + window) / kRate;
    }
  }
  const double sentFirst = (how.spread ? 1 : kGroup) * kPacketSeconds / (1.0 + how.ppm * 1e-6);
  // The programme's end is no measure of the latency (how the stream's last
  // packets are given up is another matter): the tone's phase is.
  const size_t firstAt = first < 0.0 ? 0 : static_cast<size_t>(first * kRate);
  const double latency = first - sentFirst;
  const double at60 = latency + LatencyMoved(p, how.ppm, firstAt, first + 60.0 + delay);
  const double atEnd = latency + LatencyMoved(p, how.ppm, firstAt, last - 1.0);
  const double machineFirst = p.MachineEdgeSeconds(firstAt);
  const double machineLatency = machineFirst - sentFirst;
  const double machineAt60 =
      machineLatency + LatencyMovedOnTheMachine(p, how.ppm, firstAt, first + 60.0 + delay, how.marked);
  std::vector<LatencyStep> machineSteps;
  double swingOff = 0.0;
  std::vector<std::pair<double, double>> machinePath;
  const double machineAtEnd = machineLatency + LatencyMovedOnTheMachine(p, how.ppm, firstAt, last - 1.0, how.marked,
                                                                        &machineSteps, &swingOff, &machinePath);
  // Each stretch without programme set beside what the draw lost there (on
  // the machine's clock from the programme's start, which is the stream's
  // first packet: the stream is sent on that clock, and a dummy server that
  // misses often says it went on by seconds more than it did by the end of
  // half an hour, which would put late stretches beside the wrong losses):
  // one the draw does not explain is the program's own, and of those it
  // explains, the most one cost beyond its loss.
  size_t unexplained = 0, lostStretches = 0;
  double unexplainedSeconds = 0.0, lostSeconds = 0.0, beyond = 0.0;
  for (const Lost& l : lost) {
    if (l.to - l.from < 0.05) continue;
    ++lostStretches;
    lostSeconds += l.to - l.from;
  }
  for (const Stretch& s : found) {
    const double from = p.MachineEdgeSeconds(s.from) - machineFirst;
    const double to = p.MachineEdgeSeconds(s.to) - machineFirst;
    double explained = 0.0;
    for (const Lost& l : lost) {
      if (l.from < to + 0.1 && l.to > from - 0.1) explained += l.to - l.from;
    }
    if (explained > 0.0) {
      beyond = std::max(beyond, (to - from) - explained);
      continue;
    }
    ++unexplained;
    unexplainedSeconds += to - from;
    if (trace) {
      std::printf("LONG RUN TRACE a stretch without programme the draw did not lose: %.2f s from %.2f s of the "
                  "stream\n",
                  to - from, from);
    }
  }
  // The latency where the programme returns after a loss, which is at a
  // stream header, a known place of the stream: when the card played it, on
  // the machine's clock, less when that header was sent. Unlike the tones'
  // phases this does not follow the latency from one reading to the next, so
  // no step between two of them goes unseen; it is as fine as the 20 ms
  // windows that find the return (to a few ms: the median of each minute's
  // returns).
  std::vector<std::pair<double, double>> returns;  // machine seconds, latency
  {
    const double headerSeconds = kHeaderEveryGroups * kGroup * kPacketSeconds;
    const double sentAfter = (how.spread ? 1 : kGroup) * kPacketSeconds;
    const double rate = 1.0 + how.ppm * 1e-6;
    double held = latency;
    for (const Stretch& s : found) {
      // The first window from where the programme is back.
      size_t back = s.to;
      for (size_t at = s.to > window ? s.to - window : 0; at <= s.to + window && at + window <= p.card.size();
           at += 96) {
        if (ProgrammeIn(p.card, at, window)) {
          back = at;
          break;
        }
      }
      const double t = p.MachineSeconds(back);
      const double header = std::round(((t - held) * rate - sentAfter) / headerSeconds) * headerSeconds;
      held = t - (header + sentAfter) / rate;
      returns.push_back({t, held});
    }
  }
  std::string perMinute;
  double firstMinute = 0.0, lastMinute = 0.0;
  for (size_t m = 0, i = 0; i < returns.size(); ++m) {
    std::vector<double> in;
    for (; i < returns.size() && returns[i].first < 60.0 * static_cast<double>(m + 1); ++i) {
      in.push_back(returns[i].second);
    }
    if (in.empty()) continue;
    std::sort(in.begin(), in.end());
    const double median = in[in.size() / 2];
    if (perMinute.empty()) firstMinute = median;
    lastMinute = median;
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.4f", median);
    perMinute += figure;
  }
  if (trace) {
    std::printf("LONG RUN TRACE the card's time by the recording and its jumps %.3f s, by the machine's clock %.3f s\n",
                p.CardSeconds(p.recorded), p.machineSeconds);
    std::string stepped;
    for (const LatencyStep& step : machineSteps) {
      char figure[80];
      std::snprintf(figure, sizeof figure, " %.1f:%+.2f (%.2f; %+.2f)", step.at, step.change * 1e3,
                    step.disagreement * 1e3, step.swing * 1e3);
      stepped += figure;
    }
    std::printf("LONG RUN TRACE the latency on the machine's clock moved by over 1 ms between two readings (s: ms, "
                "the tones' disagreement ms; the swing's reading of it, ms):%s; the swing's reading at most %.2f ms "
                "from the change taken at any reading\n",
                stepped.c_str(), swingOff * 1e3);
    // Where the walk back of what each skip left takes the latency, minute
    // by minute.
    std::string minutes;
    for (size_t i = 0; i < machinePath.size(); ++i) {
      const bool minuteEnds = i + 1 == machinePath.size() ||
                              std::floor(machinePath[i + 1].first / 60.0) > std::floor(machinePath[i].first / 60.0);
      if (!minuteEnds) continue;
      char figure[32];
      std::snprintf(figure, sizeof figure, " %+.2f", machinePath[i].second * 1e3);
      minutes += figure;
    }
    std::printf("LONG RUN TRACE the latency on the machine's clock at each minute's last reading (ms from the "
                "start):%s\n",
                minutes.c_str());
    std::string finds;
    for (const auto& [at, ms] : SkipsTheOutputFound(p)) {
      char figure[32];
      std::snprintf(figure, sizeof figure, " %.2f:%.1f", at, ms);
      finds += figure;
    }
    std::printf("LONG RUN TRACE the skips the output found, when it found them (s of the recording: ms):%s; %d more "
                "the log left out of floods of them (not placed)\n",
                finds.c_str(), FindInLog(p.log, "Soundcard went on without ").leftOut);
    if (!returns.empty()) {
      std::printf("LONG RUN TRACE latency at the programme's returns, median of each minute (s):%s\n",
                  perMinute.c_str());
    }
  }
  std::string reading;
  for (size_t i = 0; i < p.drawReading.size(); ++i) {
    char figure[48];
    std::snprintf(figure, sizeof figure, "%s %.0f s %+.1f", i == 0 ? "" : ",", kDrawReadingSeconds[i],
                  p.drawReading[i]);
    reading += figure;
  }
  std::printf("LONG RUN DRAW the datagrams as sent read the stream's rate off its own by (ppm, 0.2 Hz of the pilot "
              "is 10.5):%s\n",
              reading.c_str());
  std::printf("LONG RUN PILOT FROM 30 S %s\n",
              PilotFromThirtySeconds(p, hz, own, delay, static_cast<size_t>(seconds + delay)).c_str());
  auto count = [&](const std::string& text) { return FindInLog(p.log, text).Count(); };
  const int resets = count("Buffer out of range");
  const int overwritten = count("output stream overwritten");
  const int dropped = count("Soundcard went on without");
  size_t skippedFrames = 0;
  for (const auto& jump : p.jumps) skippedFrames += jump.second;
  std::printf("LONG RUN %.0f s Delay %.1f s %+.0f ppm %d frames %s loss %.3f%s jitter %.3f s%s: pilot off its own from "
              "%zu s: worst %+.3f Hz, median %+.3f Hz; largest phase step %.1f degrees at %.1f s; %zu stretches "
              "without programme, %.2f s in all (the draw lost %zu, %.2f s; %zu not lost in it, %.2f s; at most "
              "%.2f s beyond a loss); %d resets, %d overwritten; latency at start %.4f s, at 60 s %.4f s, at end "
              "%.4f s; "
              "%zu misses of the sound server (%.3f s skipped), %d found by the output; latency at the returns "
              "after a loss, first minute %.4f s, last %.4f s (%zu returns); on the machine's clock latency at start "
              "%.4f s, at 60 s %.4f s, at end %.4f s\n",
              seconds, delay, how.ppm, how.frames, how.spread ? "spread" : "a group at once", loss,
              recovery ? "" : " (no recovery)", how.jitter,
              how.duplicates ? " duplicates" : "", 60 + static_cast<size_t>(delay), worst, median, step.degrees,
              static_cast<double>(step.at) / kRate, found.size(), without, lostStretches, lostSeconds, unexplained,
              unexplainedSeconds, beyond, resets, overwritten,
              latency, at60, atEnd, p.skips.size(), static_cast<double>(skippedFrames) / kRate,
              dropped, firstMinute, lastMinute, returns.size(), machineLatency, machineAt60, machineAtEnd);
}

// The pilot's phase (radians against 19 kHz from the place's first sample)
// over two milliseconds of the recording from `from`.
double PilotPhaseAt(const std::vector<double>& card, size_t from) {
  constexpr size_t kSpan = 384;
  std::complex<double> z;
  for (size_t i = 0; i < kSpan && from + i < card.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / kSpan);
    z += std::polar(w * card[from + i], -2.0 * M_PI * 19000.0 * static_cast<double>(i) / kRate);
  }
  return std::arg(z);
}

// Seconds as a short figure.
std::string Figure(double value, const char* format = "%.2f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The stretches without programme found, each "length s at s" (seconds of
// the recording), and their sum.
std::string StretchList(const std::vector<Stretch>& found, double* sum) {
  std::string list;
  *sum = 0.0;
  for (const Stretch& s : found) {
    const double seconds = static_cast<double>(s.to - s.from) / kRate;
    *sum += seconds;
    list += (list.empty() ? "" : ", ") + Figure(seconds) + " s at " + Figure(static_cast<double>(s.from) / kRate, "%.1f");
  }
  return list.empty() ? "none" : list;
}

// The first place of the recording from `from` at which `holds` holds for
// a 20 ms window (10 ms steps); the recording's end if none.
size_t FirstWindow(const std::vector<double>& card, size_t from, const std::function<bool(size_t, size_t)>& holds) {
  const size_t window = static_cast<size_t>(0.02 * kRate);
  for (size_t at = from; at + window <= card.size(); at += window / 2) {
    if (holds(at, window)) return at;
  }
  return card.size();
}

// A window of the second stream of a restart: the left tone at its level
// and no right tone (the first stream has both).
bool RightToneIn(const std::vector<double>& card, size_t from, size_t window) {
  const double right = composite_test::MeasureTone(card.data() + from, window, kRightHz, kRate).amplitude;
  return std::fabs(right / (kRightAmp / 2) - 1.0) < 0.25;
}


// Dips of the programme into the pilot: 10 ms windows (ten and seventeen
// whole cycles of the tones) from `from` to `to` in which the left tone lies
// more than a tenth below its level, away from the server's misses and from
// the stretches without programme (told apart); a dip is a run of such
// windows. A second in which ten or more windows dip with the tone still
// partly there (above a tenth of its level) buzzes: the programme falling at
// every packet join. Nor is the programme's rise out of a stretch without
// it a dip: a stretch ends where a 20 ms window holds the tone at three
// quarters of its level, so the first 10 ms window after it may still hold
// the last of the silence and the fade-in (the fall into a stretch lies
// within the stretch's first window and never shows). That window is the
// rise where the next one is at the tone's level. (A faded stretch played
// within 10 ms or so of the silence's end holds the 20 ms windows below
// three quarters: it lengthens the stretch, as before.)
struct Dips {
  int windows = 0, dips = 0, buzzing = 0;
  std::string at;  // where the first few dips lie (seconds of the recording)
};
Dips DipsFound(const std::vector<double>& card, const std::vector<size_t>& skips, size_t from, size_t to) {
  constexpr size_t kWindow = 1920;
  const size_t nearby = static_cast<size_t>(0.05 * kRate);
  const std::vector<Stretch> without = StretchesFound(card, skips);
  Dips d;
  std::map<size_t, int> partly;  // second -> windows dipped with the tone partly there
  bool inDip = false;
  for (size_t at = from; at + kWindow <= std::min(to, card.size()); at += kWindow) {
    const bool nearSkip = std::any_of(skips.begin(), skips.end(),
                                      [&](size_t s) { return s + nearby >= at && s <= at + kWindow + nearby; });
    auto levelAt = [&](size_t place) {
      return composite_test::MeasureTone(card.data() + place, kWindow, kLeftHz, kRate).amplitude / (kLeftAmp / 2);
    };
    const double level = levelAt(at);
    const bool dipped = !nearSkip && level < 0.9;
    const bool inStretch =
        std::any_of(without.begin(), without.end(), [&](const Stretch& s) { return at + kWindow > s.from && at < s.to; });
    const bool rising = dipped && !inStretch && at + 2 * kWindow <= card.size() &&
                        std::any_of(without.begin(), without.end(),
                                    [&](const Stretch& s) { return at >= s.to && at < s.to + kWindow; }) &&
                        levelAt(at + kWindow) >= 0.9;
    if (dipped && !rising && level > 0.1) ++partly[at / static_cast<size_t>(kRate)];
    if (!dipped || inStretch || rising) {
      inDip = false;
      continue;
    }
    ++d.windows;
    if (!inDip) {
      ++d.dips;
      if (d.dips <= 6) d.at += (d.at.empty() ? "" : " ") + Figure(static_cast<double>(at) / kRate, "%.2f");
    }
    inDip = true;
  }
  for (const auto& [second, n] : partly) d.buzzing += n >= 10 ? 1 : 0;
  return d;
}

// The dips measure on a composite made here: the programme (both tones in
// its sum) over the pilot, 0.4 s of pilot alone, then the programme faded
// back in over 1,024 samples (the output's join fade), the silence's end at
// every place on the measure's 10 ms grid. The rise out of the silence is
// no dip wherever it falls (before, it was one at 5 of the 12 places); a
// faded stretch (the programme down into the pilot and up again, a join
// fade each way) 20 ms after the silence is one, and so is one later on.
TEST(ProgramLoss, TheDipsMeasureTakesNoRiseOutOfSilenceForADip) {
  constexpr size_t kFade = 1024, kGrid = 1920;
  const size_t silence = static_cast<size_t>(0.3 * kRate);
  auto fadeIn = [](size_t k) { return k >= kFade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * (k + 1.0) / (kFade + 1.0)); };
  struct Case {
    size_t offset;     // of the silence's end on the grid
    double dipAfter;   // a faded stretch this long after the edge (s), 0: none
    int dips;
  };
  std::vector<Case> cases;
  for (size_t offset = 0; offset < kGrid; offset += 160) cases.push_back({offset, 0.0, 0});
  for (size_t offset = 0; offset < kGrid; offset += 480) {
    cases.push_back({offset, 0.02, 1});
    cases.push_back({offset, 0.2, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "the silence ends " << c.offset << " samples into a window, a dip "
                                    << c.dipAfter << " s after it");
    const size_t back = silence + static_cast<size_t>(0.4 * kRate) + c.offset;
    const size_t dip = c.dipAfter > 0.0 ? back + kFade + static_cast<size_t>(c.dipAfter * kRate) : 0;
    std::vector<double> card(static_cast<size_t>(1.2 * kRate));
    for (size_t i = 0; i < card.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      double w = i < silence ? 1.0 : i < back ? 0.0 : fadeIn(i - back);
      // The dip: down into the pilot and back, a join fade each way.
      if (dip != 0 && i >= dip && i < dip + 2 * kFade) w *= i < dip + kFade ? 1.0 - fadeIn(i - dip) : fadeIn(i - dip - kFade);
      card[i] = kPilotLevel * std::sin(2 * M_PI * 19000.0 * t) +
                w * (kLeftAmp / 2 * std::sin(2 * M_PI * kLeftHz * t) + kRightAmp / 2 * std::sin(2 * M_PI * kRightHz * t));
    }
    const std::vector<Stretch> without = StretchesFound(card, {});
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(DipsFound(card, {}, static_cast<size_t>(0.1 * kRate), card.size()).dips, c.dips);
  }
}

// SWITCH_EDGES=1: the left tone's level around each place the programme
// comes back out of a stretch without it (and at the first programme), in
// 10 ms windows 1 ms apart from SWITCH_EDGES_BEFORE (15) ms before the
// stretch's end to 25 ms after: to tell the programme's own fade-in out of
// silence, which a 10 ms window astride it reads low, from a faded stretch
// played after the silence (or, further back, what the stretch held).
void PrintEdges(const std::vector<double>& card, const std::vector<size_t>& skips, size_t firstAt) {
  constexpr size_t kWindow = 1920, kStep = 192;
  const size_t before = static_cast<size_t>(FromEnvironment("SWITCH_EDGES_BEFORE", 15.0));
  std::vector<size_t> ends{firstAt};
  for (const Stretch& s : StretchesFound(card, skips)) ends.push_back(s.to);
  for (size_t end : ends) {
    std::string levels;
    const size_t from = end - std::min(end, before * kStep);
    for (size_t at = from; at + kWindow <= card.size() && at <= end + 25 * kStep; at += kStep) {
      const double level =
          composite_test::MeasureTone(card.data() + at, kWindow, kLeftHz, kRate).amplitude / (kLeftAmp / 2);
      levels += " " + Figure(level, "%.2f");
    }
    std::printf("SWITCH RUN EDGE at %.4f s (from %.4f s, 1 ms apart):%s\n", static_cast<double>(end) / kRate,
                static_cast<double>(from) / kRate, levels.c_str());
  }
}

std::string DipFigures(const Dips& d) {
  return std::to_string(d.dips) + " dips into the pilot (" + std::to_string(d.windows) + " windows of 10 ms" +
         (d.at.empty() ? std::string() : "; at " + d.at + (d.dips > 6 ? " ..." : "") + " s") + "), " +
         std::to_string(d.buzzing) + " s buzzing";
}

// How the stream's data packets came against their playout moments (the
// main's time line plus the Delay: the main sends each group's datagrams
// at the group's end, and the output places the stream's first group one
// Delay after it came, so that the stream's time s plays a group and a
// Delay after the main's sending began, the least the output's latency
// is), each by the earliest of its datagrams on any port: how many came
// after theirs, how many by less than the card needs ahead of the reader
// (its period and the join fade), and the least any came by.
struct InTime {
  int packets = 0, after = 0, withinCard = 0;
  double least = 1e300;
};
InTime InTimeFigures(const SendLog& main, const std::vector<const SendLog*>& logs, double delay, int frames) {
  std::map<int, double> earliest;
  for (const SendLog* log : logs) {
    for (const auto& [at, d] : log->sent) {
      if (d->recovery) continue;
      const int packet = d->group * kGroup + d->row;
      const auto it = earliest.find(packet);
      if (it == earliest.end() || at < it->second) earliest[packet] = at;
    }
  }
  const double needs = static_cast<double>(frames + MpxOutputBuffer::kJoinFade) / kRate;
  InTime t;
  for (const auto& [packet, at] : earliest) {
    const double margin = main.started + (packet + kGroup) * kPacketSeconds + delay - at;
    ++t.packets;
    if (margin < 0.0) ++t.after;
    if (margin < needs) ++t.withinCard;
    t.least = std::min(t.least, margin);
  }
  return t;
}

std::string InTimeText(const InTime& t) {
  return std::to_string(t.packets) + " data packets: " + std::to_string(t.after) + " came after their playout moment, " +
         std::to_string(t.withinCard) + " by less than the card needs ahead, the least by " +
         Figure(t.least * 1e3, "%+.1f") + " ms";
}

// What the log says it gave up: the gaps whose packets were missing when due
// (how many, how many packets, and the output left at each, ms).
std::string GivenUp(const std::string& log) {
  static const std::regex line(R"(Packets from (\d+) to (\d+) missing when due to play[^(]*\((-?\d+) ms of output left\))");
  int gaps = 0;
  double packets = 0.0;
  int least = 1 << 30, most = -(1 << 30);
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    ++gaps;
    const double span = static_cast<double>(static_cast<uint32_t>(std::stoull((*it)[2]) - std::stoull((*it)[1])));
    packets += span / kPacketSamples;
    least = std::min(least, std::stoi((*it)[3]));
    most = std::max(most, std::stoi((*it)[3]));
  }
  if (gaps == 0) return "nothing given up";
  return std::to_string(gaps) + " gaps given up (" + Figure(packets, "%.0f") + " packets, " + std::to_string(least) +
         "-" + std::to_string(most) + " ms of output left)";
}

// An encoder restarted 2 s after its stream stopped (card seconds
// `stopped`; the stream began at `oldFirst`, sent from `oldStart`): the new
// stream's first time stamp, `behind` s behind the old one's playout
// position when the new one's first packet goes (had the latency been the
// Delay), and when that goes (*newFirst). The caller encodes the new stream
// before then and starts its sending a group before *newFirst
// (SendRestartedAt): encoding ten seconds of it takes 0.2-0.4 s on a loaded
// machine, and sent after that its packets came so much later than their
// time stamps say, a return time as much too late and as unsteady.
uint32_t RestartedFirst(uint32_t oldFirst, double oldStart, double stopped, double delay, double behind,
                        double* newFirst) {
  const double groupSeconds = kGroup * kPacketSeconds;
  *newFirst = stopped + 2.0 + groupSeconds;
  const double playing = *newFirst - oldStart - groupSeconds - delay;
  return static_cast<uint32_t>(oldFirst + std::lround((playing - behind) * kRate));
}

// Waits until a group before the restarted stream's first packet goes
// (RestartedFirst), and gives how late on that the sending then starts.
double SendRestartedAt(const OnTheCard& card, double newFirst) {
  const double from = newFirst - kGroup * kPacketSeconds;
  std::this_thread::sleep_until(card.started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(from)));
  return card.Seconds() - from;
}

// "from:to,..." (none where null): spans of seconds.
std::vector<std::pair<double, double>> Spans(const char* text) {
  std::vector<std::pair<double, double>> spans;
  const std::string rest = text != nullptr ? text : "";
  for (size_t at = 0; at < rest.size();) {
    const size_t end = std::min(rest.find(',', at), rest.size());
    const std::string item = rest.substr(at, end - at);
    if (const size_t colon = item.find(':'); colon != std::string::npos) {
      spans.push_back({std::atof(item.substr(0, colon).c_str()), std::atof(item.c_str() + colon + 1)});
    }
    at = end + 1;
  }
  return spans;
}

// The runs of stream switches on the card (scripts/long-runs.sh switches,
// by hand, never in CI). SWITCH_RUN names the case; its figures come on one
// line, "SWITCH RUN ...":
//   clocks: the main port (preferred) sends at SWITCH_MAIN_PPM until
//     SWITCH_AT s, a backup port of other time stamps at SWITCH_BACKUP_PPM
//     all along, for SWITCH_SECONDS: after the switch (the backup's first
//     programme) the pilot against the backup's own, per second: when it is
//     within 0.2 Hz for good, the worst second from 60 s on, and the most it
//     is off 19 kHz (the speed's bound lies 1.95 Hz off).
//   restart: one port; the stream stops at SWITCH_AT s and a new one starts
//     2 s later whose first time stamp lies SWITCH_BEHIND s behind the old
//     one's playout position, for SWITCH_SECONDS: from its first packet to
//     its programme, and how much of the old stream played after that (the
//     new one has no right tone).
//   restartpaths: the restart with both paths up, the backup
//     SWITCH_BACKUP_LAG (0.01) s behind; the old stream stops at SWITCH_AT
//     (80) s, the new one SWITCH_BEHIND (1) s behind (SWITCH_MAIN_UNTIL: the
//     main out from then on, the restart on the backup alone): when the new
//     programme is back after its first packet, the old stream after it, how
//     far the new programme moved after its return (played twice or passed
//     over), and the gaps the output gave up with nothing left to play.
//   misses: one stream of SWITCH_SECONDS, its encoder's clock SWITCH_MAIN_PPM
//     (0) off; the sound server is stopped
//     (SIGSTOP, SIGCONT) every 5 s from 10 s for 30, 40, 50, 60 ms in turn:
//     per stop, the card's gap (the periods it hands over late and at once
//     after the stop, and how long it stood still on the machine's clock),
//     the pilot's step across it beside what a drop of that time steps it
//     by, its largest step from the gap's end to 2 s after, and the latency
//     on the machine's clock from before the stop to 0.1-2.5 s after (a
//     jump back is a move that returns), and the run's stretches without
//     programme (the senders lost nothing); SWITCH_TRACE=1 adds the
//     recorder's periods and the pilot's steps around each stop and the
//     output's skips.
//   instep: the main and the backup port carry the same stream (SWITCH_OTHER
//     =1: another encoder in step, its own bytes and pilot phase); the main
//     is out 0.5 s at 8 s, 2 s at 14 s, then 3 s every 6 s from 22 s to 37 s
//     (SWITCH_SHORT=1: 0.5 s at 6 s, 2 s at 10 s, 3 s at 16 s), the run
//     ending 5 s after the last: every stretch without programme (the
//     senders lost nothing), the largest pilot phase step, the signal above
//     70 kHz against the steady programme's, how far the programme moved
//     (the tone's phase on the card's time: a step of whole milliseconds it
//     cannot see; the machine's clock's reading beside it), the moves in
//     the log; SWITCH_MAIN_PPM and SWITCH_BACKUP_PPM (0) set the two
//     encoders' clocks (in step at the start), SWITCH_LAST_OUT (3) how long
//     the last outage lasts and SWITCH_SECONDS the run's length where longer:
//     a second line, "SWITCH RUN PILOT", gives the pilot per second against
//     the own of the stream on air between one switch and the next.
//     SWITCH_PATHS=1 sends the backup on a longer path, SWITCH_BACKUP_LAG
//     (0.2) s behind the main with up to SWITCH_BACKUP_JITTER (0.2) s more
//     per datagram, and takes the main out 20 s at 8 s, 8 s at 36 s and
//     2 s at 52 s; SWITCH_PATH_LOSS (0) makes each port lose that share of
//     the datagrams, never one both lose (with it alone, the main is never
//     out: SWITCH_PATHS=2), and the line says how many packets the log
//     gave up as lost and how many buffer resets it has; a line "SWITCH RUN
//     PATHS" the dips of the programme into the pilot (10 ms windows, and
//     the seconds it buzzed), the gaps the output gave up, and how each
//     data packet's earliest datagram came against its playout moment (the
//     main's time line plus the Delay), each datagram's send time logged.
//   stall: one port, a steady stream; the sound server held still
//     (SIGSTOP) for SWITCH_STALL (3) s at SWITCH_AT (10) s and let go,
//     recorded SWITCH_SECONDS (10) s on: which way the output took back
//     (its returns from away, the skips it found, the overwrites below),
//     when the programme is back after the resume and what is without it
//     then, the pilot's largest phase step across the card's gap and after
//     it, and the signal above 70 kHz after it against the steady
//     programme's before the stop (where it lay over twice that).
//   start: the backup port (of other time stamps) from the start, the main
//     (preferred) from its first stream header about a second in, at
//     SWITCH_DELAY 2 s while the output still plays the silence before the
//     backup's programme, its groups SWITCH_MAIN_LATE ms after the backup's:
//     the first programme, the stretches without programme after it, the
//     largest pilot phase step and the signal above 70 kHz against the
//     steady programme's (both away from the server's misses), and whether
//     the main continued at the write position or overwrote the backup's
//     last samples.
// SWITCH_DELAY (1), SWITCH_FRAMES (4096); LONG_RUN_LOG=1 prints the log;
// LONG_RUN_PROGRAM runs another build of the program (the one before a
// change) under the same measures; SWITCH_SPREAD=1 (the paths' case) sends
// each data packet's datagram when the packet is complete, not with its
// group's last; SWITCH_EDGES=1 (the paths' case) prints
// the left tone's level around each return out of a stretch without
// programme; SWITCH_PAUSE="at:length" (the paths' case) pauses the encoder
// for length seconds at that second of the stream, its count going on where
// it stopped on both paths, and a line "SWITCH RUN PILOT AFTER PAUSE" gives
// the pilot from 5 s after the programme came back; SWITCH_BACKUP_OUTAGES
// "from:to,..." (the paths' case) takes the backup out at those seconds.
TEST(ProgramLoss, DISABLED_SwitchRun) {
  const std::string kind = std::getenv("SWITCH_RUN") != nullptr ? std::getenv("SWITCH_RUN") : "instep";
  const float delay = static_cast<float>(FromEnvironment("SWITCH_DELAY", 1.0));
  const int frames = static_cast<int>(FromEnvironment("SWITCH_FRAMES", 4096.0));
  const double groupSeconds = kGroup * kPacketSeconds;
  const uint16_t backupPort = testsupport::FreeUdpPort();
  std::string line, more;
  Played p;
  if (kind == "clocks") {
    const double mainPpm = FromEnvironment("SWITCH_MAIN_PPM", 50.0);
    const double backupPpm = FromEnvironment("SWITCH_BACKUP_PPM", -50.0);
    const double switchAt = FromEnvironment("SWITCH_AT", 45.0);
    const double seconds = FromEnvironment("SWITCH_SECONDS", 110.0);
    const auto main = ToneStream(100000, static_cast<int>(switchAt / groupSeconds));
    testsupport::TestStream other;
    other.first = 100000 + 600u * 192000u;  // ten minutes on: no stream in step
    other.groups = static_cast<int>(seconds / groupSeconds);
    other.pilotPhase = 0.8;
    const auto backup = testsupport::EncodeStream(other);
    double stopped = 0.0;
    p = PlayOnACardWhile(delay, seconds, frames, TwoPorts(backupPort), [&](const OnTheCard& card) {
      Sending m, b;
      m.ppm = mainPpm;
      b.ppm = backupPpm;
      std::thread backupSending([&] { SendScheduled(ScheduleSends(backup, b), backupPort); });
      SendScheduled(ScheduleSends(main, m), card.profile.streamPort());
      stopped = card.Seconds();
      backupSending.join();
    });
    ASSERT_FALSE(p.card.empty());
    // The switch: the end of the first stretch without programme after the
    // main's last packet.
    const std::vector<Stretch> found = StretchesFound(p.card, p.skips);
    const size_t stopPlace = static_cast<size_t>(p.PlaceAt(stopped) * kRate);
    size_t back = p.card.size();
    double without = 0.0;
    for (const Stretch& s : found) {
      if (s.to > stopPlace) {
        back = s.to;
        without = static_cast<double>(s.to - s.from) / kRate;
        break;
      }
    }
    const std::vector<double> hz = PilotPerSecond(p.card);
    const size_t switched = back / static_cast<size_t>(kRate) + 1;
    const double own = 19000.0 * (1.0 + backupPpm * 1e-6), mainOwn = 19000.0 * (1.0 + mainPpm * 1e-6);
    const PilotFollow after = FollowFrom(p, hz, own, switched, hz.size());
    const PilotFollow late = FollowFrom(p, hz, own, switched + 60, hz.size());
    const size_t stopSecond = stopPlace / static_cast<size_t>(kRate);
    const PilotFollow before = FollowFrom(p, hz, mainOwn, stopSecond > 11 ? stopSecond - 10 : 1, stopSecond);
    const double backSeconds = static_cast<double>(back) / kRate;
    line = "clocks main " + Figure(mainPpm, "%+.0f") + " ppm until " + Figure(switchAt, "%.0f") + " s, backup " +
           Figure(backupPpm, "%+.0f") + " ppm: the main's pilot in its last 10 s worst " + Figure(before.worst, "%+.3f") +
           " Hz; switch (" + Figure(without) + " s without programme) at " + Figure(backSeconds, "%.1f") +
           " s; the pilot within 0.2 Hz of the backup's own " +
           (std::isnan(after.lastOff) ? std::string("from the first second")
                                      : "from " + Figure(after.lastOff + 1.0 - backSeconds, "%.0f") + " s") +
           " after the switch (" + Figure(hz.size() - 1.0 - backSeconds, "%.0f") + " s recorded after it), worst " +
           Figure(after.worst, "%+.3f") + " Hz at " + Figure(after.worstAt - backSeconds, "%.0f") +
           " s after, from 60 s after worst " + Figure(late.worst, "%+.3f") + " Hz (" + std::to_string(late.seconds) +
           " s); at most " + Figure(after.mostOffNominal, "%.3f") + " Hz off 19 kHz after the switch (bound 1.95)";
  } else if (kind == "restart") {
    const double stopAt = FromEnvironment("SWITCH_AT", 20.0);
    const double behind = FromEnvironment("SWITCH_BEHIND", 4.4);
    const double seconds = FromEnvironment("SWITCH_SECONDS", 10.0);
    constexpr uint32_t kFirst = 10000000;
    const auto old = ToneStream(kFirst, static_cast<int>(stopAt / groupSeconds));
    double oldStart = 0.0, stopped = 0.0, newFirst = 0.0, sentLate = 0.0;
    uint32_t first = 0;
    p = PlayOnACardWhile(delay, stopAt + 2.0 + seconds, frames, "", [&](const OnTheCard& card) {
      oldStart = card.Seconds();
      SendScheduled(ScheduleSends(old, Sending{}), card.profile.streamPort());
      stopped = card.Seconds();
      first = RestartedFirst(kFirst, oldStart, stopped, delay, behind, &newFirst);
      testsupport::TestStream restarted;
      restarted.first = first;
      restarted.groups = static_cast<int>(seconds / groupSeconds);
      restarted.tones.rightAmplitude = 0.0;
      restarted.pilotPhase = 0.7;
      const auto sends = ScheduleSends(testsupport::EncodeStream(restarted), Sending{});
      sentLate = SendRestartedAt(card, newFirst);
      SendScheduled(sends, card.profile.streamPort());
    });
    ASSERT_FALSE(p.card.empty());
    const size_t firstProgramme = FirstWindow(p.card, 0, [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w); });
    const double latency = p.MachineSeconds(firstProgramme) - oldStart - groupSeconds;
    const double measuredBehind =
        (static_cast<double>(kFirst) + (newFirst - oldStart - groupSeconds - latency) * kRate - first) / kRate;
    const size_t newPlace = static_cast<size_t>(p.PlaceAt(newFirst) * kRate);
    const size_t back = FirstWindow(p.card, newPlace, [&](size_t at, size_t w) {
      return ProgrammeIn(p.card, at, w) && !RightToneIn(p.card, at, w);
    });
    double oldAfter = 0.0;
    const size_t window = static_cast<size_t>(0.02 * kRate);
    for (size_t at = newPlace; at + window <= p.card.size(); at += window / 2) {
      if (ProgrammeIn(p.card, at, window) && RightToneIn(p.card, at, window)) oldAfter += 0.01;
    }
    const output_test::PhaseStep step =
        output_test::LargestPhaseStep(p.card, newPlace, p.card.size(), p.skips, kPilotLevel / 2);
    line = "restart at Delay " + Figure(delay, "%.1f") + " s, the new stream " + Figure(measuredBehind) +
           " s behind the old playout position (latency " + Figure(latency, "%.3f") +
           " s): its programme " +
           (back < p.card.size() ? Figure(p.MachineSeconds(back) - newFirst) + " s after its first packet"
                                 : std::string("never")) +
           " (its sending began " + Figure(sentLate * 1e3, "%.1f") + " ms late)" +
           "; the old stream after it " + Figure(oldAfter) + " s; " +
           std::to_string(FindInLog(p.log, "too late").Count()) + " lines of late packets, " +
           std::to_string(FindInLog(p.log, "Moving to timestamp").Count()) +
           " moves; largest pilot phase step from the new stream's first packet " + Figure(step.degrees, "%.1f") +
           " degrees at " + Figure(static_cast<double>(step.at) / kRate, "%.1f") + " s";
  } else if (kind == "restartpaths") {
    // An encoder restarted behind while both paths are up: the old stream
    // (the left tone alone) on the main and on the backup SWITCH_BACKUP_LAG
    // (0.01) s behind it, stopped at SWITCH_AT (80) s; 2 s later the new one
    // (both tones, their levels swinging once a second of its time) whose
    // first time stamp lies SWITCH_BEHIND (1) s behind the old one's playout
    // position, on both paths for SWITCH_SECONDS (10) s. SWITCH_MAIN_UNTIL
    // s: the main carries nothing from then on (the restart heard on the
    // backup alone).
    const double stopAt = FromEnvironment("SWITCH_AT", 80.0);
    const double behind = FromEnvironment("SWITCH_BEHIND", 1.0);
    const double seconds = FromEnvironment("SWITCH_SECONDS", 10.0);
    const double lag = FromEnvironment("SWITCH_BACKUP_LAG", 0.01);
    const double mainUntil = FromEnvironment("SWITCH_MAIN_UNTIL", 1e9);
    constexpr uint32_t kFirst = 10000000;
    testsupport::TestStream oldStream;
    oldStream.first = kFirst;
    oldStream.groups = static_cast<int>(stopAt / groupSeconds);
    oldStream.tones.rightAmplitude = 0.0;
    const auto old = testsupport::EncodeStream(oldStream);
    double oldStart = 0.0, newFirst = 0.0, sentLate = 0.0;
    uint32_t first = 0;
    p = PlayOnACardWhile(delay, stopAt + 2.0 + seconds, frames, TwoPorts(backupPort), [&](const OnTheCard& card) {
      auto both = [&](const std::vector<testsupport::StreamDatagram>& stream, double from) {
        Sending m, b;
        m.keep = [&, from](const testsupport::StreamDatagram& d) {
          return from + (d.group + 1) * groupSeconds < mainUntil;
        };
        b.lag = lag;
        std::thread backupSending([&] { SendScheduled(ScheduleSends(stream, b), backupPort); });
        SendScheduled(ScheduleSends(stream, m), card.profile.streamPort());
        backupSending.join();
      };
      oldStart = card.Seconds();
      both(old, 0.0);
      first = RestartedFirst(kFirst, oldStart, card.Seconds(), delay, behind, &newFirst);
      testsupport::TestStream restarted = MarkedStream(first, static_cast<int>(seconds / groupSeconds));
      restarted.pilotPhase = 0.7;
      const auto restartedStream = testsupport::EncodeStream(restarted);
      sentLate = SendRestartedAt(card, newFirst);
      both(restartedStream, newFirst - oldStart - groupSeconds);
    });
    ASSERT_FALSE(p.card.empty());
    const size_t newPlace = static_cast<size_t>(p.PlaceAt(newFirst) * kRate);
    auto newProgramme = [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w) && RightToneIn(p.card, at, w); };
    const size_t back = FirstWindow(p.card, newPlace, newProgramme);
    // The same to a millisecond (FirstWindow's windows lie 10 ms apart): a
    // return that varies by less than a card's period shows.
    size_t backFine = back;
    for (size_t at = back - std::min(back, static_cast<size_t>(0.01 * kRate)); back < p.card.size() && at < back;
         at += static_cast<size_t>(0.001 * kRate)) {
      if (newProgramme(at, static_cast<size_t>(0.02 * kRate))) {
        backFine = at;
        break;
      }
    }
    // The old stream's latency from its first packet to its programme: the
    // new one's return beyond it is what the restart cost (none where its
    // first packet plays at once a Delay on).
    const size_t oldProgramme =
        FirstWindow(p.card, 0, [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w); });
    const double oldLatency = p.MachineSeconds(oldProgramme) - oldStart - groupSeconds;
    // The old stream (no right tone) after the new one's programme began.
    double oldAfter = 0.0;
    const size_t window = static_cast<size_t>(0.02 * kRate);
    for (size_t at = back; at + window <= p.card.size(); at += window / 2) {
      if (ProgrammeIn(p.card, at, window) && !RightToneIn(p.card, at, window)) oldAfter += 0.01;
    }
    // Played twice (or passed over): the new programme's place on the
    // machine's clock from 0.2 s after its return to the end, read once a
    // second by both tones and the swing of their levels.
    std::vector<LatencyStep> steps;
    const double end = static_cast<double>(p.card.size()) / kRate - 0.5;
    const double moved = back < p.card.size() ? LatencyMovedOnTheMachine(p, 0.0, back + static_cast<size_t>(0.2 * kRate),
                                                                          end, true, &steps)
                                              : 0.0;
    // From an empty buffer: the output going on with nothing left, and
    // whether the write position moved after the last such line.
    const size_t dry = p.log.rfind("(0 ms of output left)");
    const bool movedAfter = dry != std::string::npos && p.log.find("Write position offset changed", dry) != std::string::npos;
    const bool resetAfter = dry != std::string::npos && p.log.find("Buffer out of range", dry) != std::string::npos;
    line = "restart on " + std::string(mainUntil < stopAt ? "the backup alone" : "both paths") + " at Delay " +
           Figure(delay, "%.1f") + " s, the backup " + Figure(lag, "%.3f") + " s behind, the new stream " +
           Figure(behind) + " s behind: its programme " +
           (back < p.card.size() ? Figure(p.MachineSeconds(back) - newFirst, "%.3f") + " s after its first packet (" +
                                       Figure(p.MachineSeconds(backFine) - newFirst, "%.3f") + " s to the ms)"
                                 : std::string("never")) +
           " (its sending began " + Figure(sentLate * 1e3, "%.1f") + " ms late; the old stream's latency " +
           Figure(oldLatency, "%.3f") + " s)" + "; the old stream after it " + Figure(oldAfter) +
           " s; the new programme moved " +
           Figure(moved * 1e3, "%+.1f") + " ms after its return (" + std::to_string(steps.size()) + " steps); " +
           std::to_string(FindInLog(p.log, "(0 ms of output left)").Count()) + " gaps given up with 0 ms left" +
           (dry == std::string::npos ? std::string()
                                     : std::string(movedAfter ? ", the write position moved after the last"
                                                              : ", no move of the write position after the last") +
                                           (resetAfter ? ", a reset after it" : "")) +
           "; " + std::to_string(FindInLog(p.log, "coming from silence").Count()) + " from silence, " +
           std::to_string(FindInLog(p.log, "too late").Count()) + " lines of late packets";
  } else if (kind == "misses") {
    const double seconds = FromEnvironment("SWITCH_SECONDS", 60.0);
    const double ppm = FromEnvironment("SWITCH_MAIN_PPM", 0.0);
    const auto stream = testsupport::EncodeStream(MarkedStream(100000, static_cast<int>(seconds / groupSeconds) + 1));
    std::vector<std::pair<double, int>> stops;  // machine seconds, ms
    p = PlayOnACardWhile(delay, seconds, frames, "", [&](const OnTheCard& card) {
      Sending s;
      s.ppm = ppm;
      std::thread sending([&] { SendScheduled(ScheduleSends(stream, s), card.profile.streamPort()); });
      const int lengths[] = {30, 40, 50, 60};
      for (int k = 0; 10.0 + 5.0 * k < seconds - 3.0; ++k) {
        std::this_thread::sleep_until(card.started + std::chrono::milliseconds(10000 + 5000 * k));
        const double at = card.Seconds();
        card.jack.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(lengths[k % 4]));
        card.jack.Resume();
        stops.push_back({at, lengths[k % 4]});
      }
      sending.join();
    });
    ASSERT_FALSE(p.card.empty());
    const size_t window = static_cast<size_t>(0.02 * kRate);
    double worstAfter = 0.0, worstMove = 0.0, worstBack = 0.0;
    int stepsOver5 = 0;
    const bool trace = FromEnvironment("SWITCH_TRACE", 0.0) != 0.0;
    for (const auto& [at, ms] : stops) {
      const size_t place = static_cast<size_t>(p.PlaceAt(at) * kRate);
      // The card's gap as a listener has it. The dummy server hands the
      // recording every period (none is missing from it, whatever its frame
      // time says) but stands still on the machine's clock: the first period
      // after the stop comes late, those it still owes at once after it
      // (within half a period), and from then on its periods keep a new
      // phase. The gap on the recording runs from the first of those periods
      // to the last; how long the card stood still is how far the periods'
      // earliest edge on the machine's clock (each less its place) moved
      // across it, known only to the spread of the recorder's wake-ups (a
      // frame is 36 degrees of pilot). The server's frame time went on by a
      // period there at some stops and by nothing at others, with the card
      // as long still: it is no measure of the gap.
      const auto& calls = p.callbacks;
      auto callTime = [&](size_t k) { return std::chrono::duration<double>(calls[k].second - p.started).count(); };
      size_t firstLate = 0;
      while (firstLate < calls.size() && callTime(firstLate) <= at) ++firstLate;
      size_t lastOwed = firstLate;
      while (lastOwed + 1 < calls.size() && callTime(lastOwed + 1) - callTime(lastOwed) < 0.5 * frames / kRate) {
        ++lastOwed;
      }
      double edgeBefore = 1e300, edgeAfter = 1e300;
      for (size_t k = 0; k < calls.size(); ++k) {
        const double edge = callTime(k) - static_cast<double>(calls[k].first) / kRate;
        if (callTime(k) >= at - 1.0 && k < firstLate) edgeBefore = std::min(edgeBefore, edge);
        if (k >= lastOwed && lastOwed < calls.size() && callTime(k) <= callTime(lastOwed) + 1.0) {
          edgeAfter = std::min(edgeAfter, edge);
        }
      }
      const bool found = lastOwed < calls.size() && edgeBefore < 1e300;
      const size_t gapAt = found ? calls[firstLate].first : place, gapEnd = found ? calls[lastOwed].first : place;
      const double stood = found ? edgeAfter - edgeBefore : 0.0;
      size_t jump = 0;
      for (const auto& [where, by] : p.jumps) {
        if (where + 4096 >= gapAt && where <= gapEnd + 4096) jump += by;
      }
      const size_t span = 384, margin = 2 * span;
      // The pilot's step across the gap on the recording, beside what a drop
      // of the time the card stood still steps it by (a frame is 36 degrees:
      // set against a time read on the machine's clock, it tells no more
      // than the latency does).
      double across = std::nan("");
      const double stoodPhase = std::remainder(360.0 * 19000.0 * stood, 360.0);
      const size_t lead = static_cast<size_t>(0.1 * kRate);
      if (found && gapAt > margin + lead && gapEnd + margin < p.card.size()) {
        const size_t a = gapAt - margin, b = gapEnd + span;
        // The pilot's own rate over the 0.1 s before: a stream on another
        // clock has its pilot off 19 kHz once the speed follows it (1.9 Hz
        // at 100 ppm, some 50 degrees over a gap of three periods).
        const double off = std::remainder(PilotPhaseAt(p.card, a) - PilotPhaseAt(p.card, a - lead) -
                                              2.0 * M_PI * 19000.0 * static_cast<double>(lead) / kRate,
                                          2.0 * M_PI) *
                           kRate / (2.0 * M_PI * static_cast<double>(lead));
        const double expected = 2.0 * M_PI * (19000.0 + off) * static_cast<double>(b - a) / kRate;
        across = std::remainder(PilotPhaseAt(p.card, b) - PilotPhaseAt(p.card, a) - expected, 2.0 * M_PI) * 180.0 / M_PI;
      }
      const output_test::PhaseStep after = output_test::LargestPhaseStep(
          p.card, gapEnd + 2 * span, std::min(p.card.size(), gapAt + static_cast<size_t>(2.0 * kRate)), p.skips,
          kPilotLevel / 2);
      // The latency from a reading before the stop to readings after it.
      const size_t ref = place > static_cast<size_t>(0.3 * kRate) ? place - static_cast<size_t>(0.3 * kRate) : 0;
      const LatencyReading before = ReadLatency(p, ppm, ref, window);
      std::string moves;
      double largest = 0.0, last = 0.0;
      for (double later : {0.1, 0.2, 0.3, 0.5, 0.7, 1.0, 1.3, 1.6, 2.0, 2.5}) {
        const size_t from = gapAt + static_cast<size_t>(later * kRate);
        if (from + window > p.card.size()) break;
        if (!ProgrammeIn(p.card, from, window)) continue;
        double error = 0.0, swing = 0.0;
        last = LatencyChange(before, ReadLatency(p, ppm, from, window), ppm, true, &error, &swing);
        if (std::fabs(last) > std::fabs(largest)) largest = last;
        moves += " " + Figure(last * 1e3, "%+.1f");
      }
      worstAfter = std::max(worstAfter, after.degrees);
      worstMove = std::max(worstMove, std::fabs(last));
      worstBack = std::max(worstBack, std::fabs(largest - last));
      if (after.degrees > 5.0) ++stepsOver5;
      std::printf("SWITCH RUN STOP %d ms at %.1f s: the card stood still %.2f ms on the machine's clock, its gap "
                  "%zu periods at once (its frame time went on by %.1f ms); pilot across the gap %+.1f degrees "
                  "(a drop of that time %+.1f), largest step from the gap's end to 2 s after %.1f degrees at "
                  "+%.0f ms; latency moved (ms, 0.1-2.5 s after):%s\n",
                  ms, at, stood * 1e3, lastOwed - firstLate + 1, static_cast<double>(jump) / kRate * 1e3, across,
                  stoodPhase, after.degrees,
                  (static_cast<double>(after.at) - static_cast<double>(gapAt)) / kRate * 1e3, moves.c_str());
      if (trace) {
        // The recorder's periods around the stop (ms after it @ periods
        // from its place) and the pilot's steps over a degree, a
        // millisecond apart (19 whole cycles: the phase read at each is the
        // pilot's own).
        std::string periods, steps;
        for (const auto& [where, when] : p.callbacks) {
          const double t = std::chrono::duration<double>(when - p.started).count();
          if (t < at - 0.05 || t > at + 0.25) continue;
          periods += " " + Figure((t - at) * 1e3, "%.1f") + "@" +
                     Figure((static_cast<double>(where) - static_cast<double>(place)) / frames, "%.2f");
        }
        double previous = std::nan("");
        for (size_t x = place > 9600 ? place - 9600 : 0; x + span < std::min(p.card.size(), place + 96000); x += 192) {
          const double phase = PilotPhaseAt(p.card, x) * 180.0 / M_PI;
          const double step = std::remainder(phase - previous, 360.0);
          if (!std::isnan(step) && std::fabs(step) > 1.0) {
            steps += " " + Figure((static_cast<double>(x) - static_cast<double>(place)) / kRate * 1e3, "%.0f") +
                     " ms " + Figure(step, "%+.1f");
          }
          previous = phase;
        }
        std::printf("SWITCH TRACE periods:%s\nSWITCH TRACE pilot steps:%s\n", periods.c_str(), steps.c_str());
      }
    }
    // Where the server missed, the stops' and the machine's own, to tell a
    // figure away from a miss from one at it.
    std::string misses;
    for (size_t s : p.skips) misses += " " + Figure(static_cast<double>(s) / kRate, "%.2f");
    more += "SWITCH RUN MISSES the server's misses at (s):" + (misses.empty() ? std::string(" none") : misses) + "\n";
    if (trace) {
      for (const size_t at : FindInLog(p.log, "Soundcard went on without").inFull) {
        std::printf("SWITCH TRACE %s\n", p.log.substr(at, p.log.find('\n', at) - at).c_str());
      }
    }
    line = "misses at Delay " + Figure(delay, "%.1f") + " s, the stream " + Figure(ppm, "%+.0f") + " ppm, " +
           std::to_string(stops.size()) +
           " stops of the server: a step of the pilot beyond the card's gap over 5 degrees after " +
           std::to_string(stepsOver5) + " of them, at most " + Figure(worstAfter, "%.1f") +
           " degrees; latency 2.5 s after a stop at most " + Figure(worstMove * 1e3, "%.1f") +
           " ms off, a move that went back at most " + Figure(worstBack * 1e3, "%.1f") + " ms; " +
           std::to_string(FindInLog(p.log, "Soundcard went on without").Count()) +
           " skips the output found; without programme" + StretchFigures(StretchesFound(p.card, p.skips));
  } else if (kind == "stall") {
    // One port, a steady stream; the sound server held still (SIGSTOP) for
    // SWITCH_STALL s at SWITCH_AT s of the stream and let go.
    const double stall = FromEnvironment("SWITCH_STALL", 3.0);
    const double stopAt = FromEnvironment("SWITCH_AT", 10.0);
    const double seconds = stopAt + stall + FromEnvironment("SWITCH_SECONDS", 10.0);
    const auto stream = ToneStream(100000, static_cast<int>(seconds / groupSeconds) + 1);
    double stoppedAt = 0.0, resumedAt = 0.0;
    // Where the recording stood as the recorder connected to ports of the
    // program's that came after the resume (its card opened afresh).
    std::vector<size_t> joined;
    // The recorder stands still with the server: the recording is the
    // stall shorter than the machine's time.
    p = PlayOnACardWhile(delay, seconds - stall, frames, "", [&](const OnTheCard& card) {
      std::thread sending([&] { SendScheduled(ScheduleSends(stream, Sending{}), card.profile.streamPort()); });
      std::this_thread::sleep_until(card.started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(stopAt)));
      stoppedAt = card.Seconds();
      card.jack.Pause();
      std::this_thread::sleep_for(std::chrono::duration<double>(stall));
      card.jack.Resume();
      resumedAt = card.Seconds();
      // Held still for long, the program takes its card for gone and opens
      // it afresh, a client of new ports: the recorder connects to those as
      // they come, or it hears nothing of the program after.
      std::atomic<bool> sent{false};
      std::thread reconnecting([&] {
        while (!sent.load()) {
          int made = 0;
          card.capture.ConnectDecoder(&made);
          if (made > 0) joined.push_back(card.capture.Size());
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      sending.join();
      sent.store(true);
      reconnecting.join();
    });
    ASSERT_FALSE(p.card.empty());
    // The card's gap on the recording: from the last period before the stop
    // to the first after it.
    const auto& calls = p.callbacks;
    auto callTime = [&](size_t k) { return std::chrono::duration<double>(calls[k].second - p.started).count(); };
    size_t back = 0;
    while (back < calls.size() && callTime(back) < resumedAt) ++back;
    const size_t gapAt = back < calls.size() ? calls[back].first : p.card.size();
    const size_t span = 384;
    // Up to half a second before the programme's end (the recording runs on
    // past it, in pilot).
    size_t end = p.card.size();
    const size_t window = static_cast<size_t>(0.02 * kRate);
    while (end > window && !ProgrammeIn(p.card, end - window, window)) end -= window / 2;
    end -= std::min(end, static_cast<size_t>(0.5 * kRate));
    const size_t firstAt = FirstWindow(p.card, 0, [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w); });
    const size_t steadyFrom = firstAt + static_cast<size_t>(1.0 * kRate);
    const double steady = HighPeak(p.card, p.skips, steadyFrom, steadyFrom + static_cast<size_t>(2.0 * kRate));
    // After the gap: the largest pilot phase step, and the signal above 70
    // kHz in 10 ms windows against the steady programme's before the stop,
    // with where it lay over twice that, judged up to the recording's own
    // breaks at the resume (BreaksAtTheResume) and away from the server's
    // other misses; the pilot's phase is followed across any hole in it
    // (its phase after one against its phase before).
    const std::vector<size_t> recordingBreaks = BreaksAtTheResume(p.card, calls, back, gapAt);
    std::vector<size_t> away = recordingBreaks;
    // The recorder joined a card opened afresh where it had played for a
    // while perhaps (the recorder looks for its ports every 20 ms): where
    // the recording goes from silence to sound at a period's start within
    // two periods of that, at once at full level, the join is the
    // recorder's, the card's start unheard.
    std::vector<size_t> joins;
    for (size_t at : joined) {
      for (size_t k = 1; k < calls.size(); ++k) {
        const size_t b = calls[k].first, before = calls[k - 1].first;
        if (b < at || b > at + 2 * static_cast<size_t>(frames) || b >= p.card.size()) continue;
        // (A card heard from its first callback on starts near nought.)
        if (Silent(p.card, before, b) && std::fabs(p.card[b]) > 1e-3) joins.push_back(b);
      }
    }
    away.insert(away.end(), joins.begin(), joins.end());
    const size_t resumeFrom = gapAt - std::min(gapAt, static_cast<size_t>(frames));
    const size_t resumeTo = gapAt + 4 * static_cast<size_t>(frames);
    std::vector<size_t> otherMisses;
    for (size_t s : p.skips) {
      if (s < resumeFrom || s > resumeTo) otherMisses.push_back(s);
    }
    away.insert(away.end(), otherMisses.begin(), otherMisses.end());
    const output_test::PhaseStep step =
        output_test::LargestPhaseStep(p.card, gapAt + 2 * span, end, away, kPilotLevel / 2, true);
    const output_test::PhaseStep across = output_test::LargestPhaseStep(
        p.card, gapAt > 4 * span ? gapAt - 4 * span : 0, gapAt + 4 * span, {}, kPilotLevel / 2);
    double high = 0.0, highAt = 0.0;
    std::string clicks;
    int clickCount = 0;
    const std::vector<double> peaks = HighPeaksBetweenBreaks(p.card, away, gapAt, end, 1920);
    const size_t nearby = static_cast<size_t>(0.01 * kRate);
    for (size_t k = 0; k < peaks.size(); ++k) {
      const size_t at = gapAt + k * 1920;
      const bool nearMiss = std::any_of(otherMisses.begin(), otherMisses.end(),
                                        [&](size_t s) { return s <= at + 1920 + nearby && at <= s + nearby; });
      const double peak = nearMiss ? 0.0 : peaks[k];
      if (peak > high) {
        high = peak;
        highAt = static_cast<double>(at - gapAt) / kRate;
      }
      if (steady > 0.0 && peak > 2.0 * steady && ++clickCount <= 6) {
        clicks += " +" + Figure(static_cast<double>(at - gapAt) / kRate, "%.2f");
      }
    }
    const size_t backAt = FirstWindow(p.card, gapAt, [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w); });
    std::vector<Stretch> after;
    for (const Stretch& s : StretchesFound(p.card, away)) {
      if (s.from > gapAt && s.from < end) after.push_back(s);
    }
    double sum = 0.0;
    const std::string list = StretchList(after, &sum);
    const Dips dips = DipsFound(p.card, away, backAt + static_cast<size_t>(0.1 * kRate), end);
    line = "stall of the sound server " + Figure(resumedAt - stoppedAt) + " s at " + Figure(stoppedAt, "%.1f") +
           " s, Delay " + Figure(delay, "%.1f") + " s: way " +
           std::to_string(FindInLog(p.log, "The sound card read nothing for").Count()) + " returns from away, " +
           std::to_string(FindInLog(p.log, "Soundcard went on without").Count()) + " skips found; after the resume " +
           "the programme back at +" + Figure(static_cast<double>(backAt - std::min(backAt, gapAt)) / kRate) +
           " s, without programme after it " + list + "; " + DipFigures(dips) +
           "; largest pilot phase step across the gap " + Figure(across.degrees, "%.1f") +
           " degrees, after it " + Figure(step.degrees, "%.1f") + " degrees at +" +
           Figure((static_cast<double>(step.at) - static_cast<double>(gapAt)) / kRate) + " s; above 70 kHz " +
           Figure(steady > 0.0 ? high / steady : 0.0, "%.2f") + " times the steady programme's at +" +
           Figure(highAt) + " s, " + std::to_string(clickCount) + " windows over twice it" +
           (clicks.empty() ? std::string() : " (at" + clicks + (clickCount > 6 ? " ..." : "") + " s)");
    std::string misses;
    for (size_t s : p.skips) {
      misses += " " + Figure((static_cast<double>(s) - static_cast<double>(gapAt)) / kRate, "%+.2f");
    }
    if (FromEnvironment("SWITCH_TRACE", 0.0) != 0.0) {
      // The recorder's periods around the resume: ms after it, and the
      // frames recorded by then less where the card's gap lies.
      std::string periods;
      for (size_t k = back > 3 ? back - 3 : 0; k < std::min(calls.size(), back + 40); ++k) {
        periods += " " + Figure((callTime(k) - resumedAt) * 1e3, "%.1f") + "@" +
                   Figure((static_cast<double>(calls[k].first) - static_cast<double>(gapAt)) / frames, "%.2f");
      }
      std::string jumps;
      for (const auto& [where, by] : p.jumps) {
        jumps += " " + Figure((static_cast<double>(where) - static_cast<double>(gapAt)) / kRate, "%+.3f") + ":" +
                 std::to_string(by);
      }
      std::printf("SWITCH TRACE periods (ms@periods):%s\nSWITCH TRACE jumps (s:frames):%s\n", periods.c_str(),
                  jumps.c_str());
    }
    std::string breaks;
    for (size_t b : recordingBreaks) {
      breaks += " " + Figure((static_cast<double>(b) - static_cast<double>(gapAt)) / kRate, "%+.3f");
    }
    std::string joinList;
    for (size_t b : joins) {
      joinList += " +" + Figure((static_cast<double>(b) - static_cast<double>(gapAt)) / kRate, "%.3f");
    }
    more += "SWITCH RUN STALL the recorder joined the program's card opened afresh in sound at (s from the resume):" +
            (joinList.empty() ? std::string(" nowhere") : joinList) + "; the card's gap at sample " +
            std::to_string(gapAt) +
            " of the recording; the recording's breaks at the resume (s from it):" + breaks +
            "; the server's misses at (s from the resume):" + (misses.empty() ? " none" : misses) +
            "; " + std::to_string(FindInLog(p.log, "output stream overwritten").Count()) + " overwritten, " +
            std::to_string(FindInLog(p.log, "- resetting").Count()) + " resets, " +
            std::to_string(FindInLog(p.log, "Time jump seen").Count()) + " time jumps of the card\n";
  } else if (kind == "start") {
    // The backup's stream from the start, the main's from its third group
    // (its first stream header comes about a second in), SWITCH_MAIN_LATE ms
    // after the backup's groups.
    const double late = FromEnvironment("SWITCH_MAIN_LATE", 0.0);
    const double seconds = FromEnvironment("SWITCH_SECONDS", 8.0);
    const int groups = static_cast<int>(seconds / groupSeconds) + 1;
    const auto main = ToneStream(100000, groups);
    const auto backup = ToneStream(100000 + 40 * 192000 + 777, groups);
    double mainFirst = 0.0;
    p = PlayOnACardWhile(delay, seconds, frames, TwoPorts(backupPort), [&](const OnTheCard& card) {
      std::thread backupSending([&] { SendScheduled(ScheduleSends(backup, Sending{}), backupPort); });
      std::this_thread::sleep_for(std::chrono::duration<double>(late / 1000.0));
      mainFirst = card.Seconds() + 3 * groupSeconds;
      Sending m;
      m.keep = [](const testsupport::StreamDatagram& d) { return d.group >= 2; };
      SendScheduled(ScheduleSends(main, m), card.profile.streamPort());
      backupSending.join();
    });
    ASSERT_FALSE(p.card.empty());
    const size_t firstAt = FirstWindow(p.card, 0, [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w); });
    double sum = 0.0;
    std::vector<Stretch> after;
    for (const Stretch& s : StretchesFound(p.card, p.skips)) {
      if (s.from > firstAt) after.push_back(s);
    }
    const std::string list = StretchList(after, &sum);
    // Away from the server's misses, as the in-step case judges.
    std::vector<size_t> nearMisses;
    for (size_t s : p.skips) {
      for (size_t k = 0; k <= static_cast<size_t>(0.2 * kRate); k += 2048) nearMisses.push_back(s + k);
    }
    const size_t end = p.card.size() - std::min(p.card.size(), static_cast<size_t>(0.5 * kRate));
    const output_test::PhaseStep step = output_test::LargestPhaseStep(p.card, 0, end, nearMisses, kPilotLevel / 2);
    // The signal above 70 kHz: 10 ms windows from half a second on (the
    // pilot has come on with the backup's first header), against the steady
    // programme 3 s after the first (away from the server's misses and what
    // the output takes up after one, AroundMisses).
    const std::vector<size_t> aroundMisses = AroundMisses(p.skips, static_cast<uint32_t>(frames));
    const size_t steadyFrom = firstAt + static_cast<size_t>(3.0 * kRate);
    const double steady = HighPeak(p.card, aroundMisses, steadyFrom, steadyFrom + static_cast<size_t>(1.5 * kRate));
    double high = 0.0, highAt = 0.0;
    for (size_t at = static_cast<size_t>(0.5 * kRate); at + 1920 <= end; at += 1920) {
      const double peak = HighPeak(p.card, aroundMisses, at, at + 1920);
      if (peak > high) {
        high = peak;
        highAt = static_cast<double>(at) / kRate;
      }
    }
    line = "start at Delay " + Figure(delay, "%.1f") + " s, the backup first on air, the main (" + Figure(late, "%.0f") +
           " ms after the backup's groups; its first datagram at " + Figure(mainFirst, "%.2f") +
           " s, its first header about a second later): the first programme at " + Figure(p.MachineSeconds(firstAt), "%.2f") + " s; without programme after it " +
           list + " (" + Figure(sum) + " s); largest pilot phase step " + Figure(step.degrees, "%.1f") + " degrees at " +
           Figure(static_cast<double>(step.at) / kRate, "%.2f") + " s; above 70 kHz " +
           Figure(steady > 0.0 ? high / steady : 0.0, "%.2f") + " times the steady programme's at " +
           Figure(highAt, "%.2f") + " s; " +
           std::to_string(FindInLog(p.log, "to continue at existing position").Count()) + " continued at the write " +
           "position, " + std::to_string(FindInLog(p.log, "overwriting previous data").Count()) + " overwrote";
  } else {
    const bool other = FromEnvironment("SWITCH_OTHER", 0.0) != 0.0;
    const bool shortForm = FromEnvironment("SWITCH_SHORT", 0.0) != 0.0;
    const double mainPpm = FromEnvironment("SWITCH_MAIN_PPM", 0.0);
    const double backupPpm = FromEnvironment("SWITCH_BACKUP_PPM", 0.0);
    const int paths = static_cast<int>(FromEnvironment("SWITCH_PATHS", 0.0));
    const double backupLag = paths != 0 ? FromEnvironment("SWITCH_BACKUP_LAG", 0.2) : 0.0;
    const double backupJitter = paths != 0 ? FromEnvironment("SWITCH_BACKUP_JITTER", 0.2) : 0.0;
    const double pathLoss = paths != 0 ? FromEnvironment("SWITCH_PATH_LOSS", 0.0) : 0.0;
    const double mainLag = paths != 0 ? FromEnvironment("SWITCH_MAIN_LAG", 0.0) : 0.0;
    const double mainJitter = paths != 0 ? FromEnvironment("SWITCH_MAIN_JITTER", 0.0) : 0.0;
    // SWITCH_MAIN_LOSS: the share of the main's datagrams lost on its path
    // alone (its own draw). SWITCH_MAIN_FROM: seconds of the stream whose
    // groups the main leaves out at its start (at the backup's lag: both
    // begin at once, the backup behind, as after a start of the receiver
    // while both paths are up).
    const double mainLoss = paths != 0 ? FromEnvironment("SWITCH_MAIN_LOSS", 0.0) : 0.0;
    const double mainFrom = paths != 0 ? FromEnvironment("SWITCH_MAIN_FROM", 0.0) : 0.0;
    const bool third = paths != 0 && FromEnvironment("SWITCH_THIRD", 0.0) != 0.0;
    // SWITCH_PAUSE "at:length": the encoder pauses for length seconds at
    // that second of the stream and goes on with its count where it
    // stopped, on both paths (outages stay in the stream's seconds).
    const std::vector<std::pair<double, double>> pause =
        paths != 0 ? Spans(std::getenv("SWITCH_PAUSE")) : std::vector<std::pair<double, double>>{};
    const double pauseAt = pause.empty() ? 0.0 : pause[0].first, pauseLength = pause.empty() ? 0.0 : pause[0].second;
    const auto sentOf = [&](double t) { return pauseLength > 0.0 && t >= pauseAt ? t + pauseLength : t; };
    std::vector<std::pair<double, double>> outages =
        paths == 1  ? std::vector<std::pair<double, double>>{{8.0, 28.0}, {36.0, 44.0}, {52.0, 54.0}}
        : shortForm ? std::vector<std::pair<double, double>>{{6.0, 6.5}, {10.0, 12.0}, {16.0, 19.0}}
                    : std::vector<std::pair<double, double>>{{8.0, 8.5}, {14.0, 16.0}, {22.0, 25.0}, {28.0, 31.0},
                                                             {34.0, 37.0}};
    if (paths == 0) outages.back().second = outages.back().first + FromEnvironment("SWITCH_LAST_OUT", 3.0);
    // With the loss alone, one outage past the run's end keeps the figures
    // below to a single stretch of the main on air.
    if (paths == 2) outages = {{1e9, 1e9 + 1.0}};
    // SWITCH_OUTAGES "from:to,...": the main's outages in seconds, in place
    // of the case's own.
    if (const char* text = std::getenv("SWITCH_OUTAGES"); text != nullptr && paths != 0) {
      outages = Spans(text);
      if (outages.empty()) outages = {{1e9, 1e9 + 1.0}};
    }
    // SWITCH_BACKUP_OUTAGES "from:to,...": the backup's (none).
    const std::vector<std::pair<double, double>> backupOutages =
        paths != 0 ? Spans(std::getenv("SWITCH_BACKUP_OUTAGES")) : std::vector<std::pair<double, double>>{};
    const double seconds = paths == 2 || outages.back().first >= 1e9
                               ? FromEnvironment("SWITCH_SECONDS", 90.0)
                               : std::max(outages.back().second + 5.0, FromEnvironment("SWITCH_SECONDS", 0.0));
    const int groups = static_cast<int>(seconds / groupSeconds);
    const auto main = ToneStream(100000, groups);
    testsupport::TestStream another;
    another.first = 100000;
    another.groups = groups;
    another.tones.rightAmplitude = 0.1;
    another.pilotPhase = 0.65;
    const auto backup = other ? testsupport::EncodeStream(another) : main;
    auto mainSends = [&](int g) {
      const double t = (g + 1) * groupSeconds;
      return std::none_of(outages.begin(), outages.end(), [&](const auto& o) { return t >= o.first && t < o.second; });
    };
    // Which port loses a datagram, where both are lossy: one draw for
    // each, never both.
    std::mt19937 lossDraw(static_cast<uint32_t>(FromEnvironment("SWITCH_SEED", 11.0)));
    std::map<std::pair<int, int>, int> loses;  // (group, row) -> 1: the main, 2: the backup
    if (pathLoss > 0.0) {
      for (const auto& d : main) {
        const double u = static_cast<double>(lossDraw()) / 4294967296.0;
        if (u < 2 * pathLoss) loses[{d.group, d.row}] = u < pathLoss ? 1 : 2;
      }
    }
    std::mt19937 mainLossDraw(static_cast<uint32_t>(FromEnvironment("SWITCH_SEED", 11.0)) + 2000);
    std::set<std::pair<int, int>> mainLoses;  // (group, row)
    for (const auto& d : main) {
      if (mainLoss > 0.0 && static_cast<double>(mainLossDraw()) / 4294967296.0 < mainLoss) {
        mainLoses.insert({d.group, d.row});
      }
    }
    auto kept = [&](const testsupport::StreamDatagram& d, int port) {
      if (port == 1 && ((d.group + 1) * groupSeconds <= mainFrom ||
                        mainLoses.count({d.group, d.row}) != 0)) {
        return false;
      }
      const auto it = loses.find({d.group, d.row});
      return it == loses.end() || it->second != port;
    };
    // SWITCH_THIRD=1: a third port, not preferred, carries a stream of its
    // own all along (other time stamps, half the count away, another
    // programme): never played, it must not disturb what the two paths of
    // the stream on air measure.
    const uint16_t thirdPort = third ? testsupport::FreeUdpPort() : 0;
    testsupport::TestStream otherTimes;
    otherTimes.first = 100000 + 0x80000000u;
    otherTimes.groups = third ? groups : 0;
    otherTimes.tones.rightAmplitude = 0.1;
    otherTimes.pilotPhase = 0.9;
    const auto thirdStream = third ? testsupport::EncodeStream(otherTimes) : std::vector<testsupport::StreamDatagram>{};
    const std::string ports = third ? TwoPorts(backupPort) + "Number of active ports=3\nVarkel Travox Port 3=" +
                                          std::to_string(thirdPort) + "\nVarkel Travox Port Priority 3=0\n"
                                    : TwoPorts(backupPort);
    SendLog mainLog, backupLog;
    p = PlayOnACardWhile(delay, seconds + pauseLength, frames, ports, [&](const OnTheCard& card) {
      if (mainPpm == 0.0 && backupPpm == 0.0 && paths == 0) {
        SendMainAndBackup(main, backup, card.profile.streamPort(), backupPort, mainSends);
        return;
      }
      // Each encoder on its own clock: in step at the start, the backup
      // leaves step by its clocks' difference from there; or the backup on
      // a path of its own.
      Sending m, b;
      m.ppm = mainPpm;
      m.keep = [&](const testsupport::StreamDatagram& d) { return mainSends(d.group) && kept(d, 1); };
      m.lag = mainLag;
      m.jitter = mainJitter;
      m.seed = static_cast<uint32_t>(FromEnvironment("SWITCH_SEED", 11.0)) + 1000;
      b.ppm = backupPpm;
      b.lag = backupLag;
      b.jitter = backupJitter;
      b.seed = static_cast<uint32_t>(FromEnvironment("SWITCH_SEED", 11.0));
      b.keep = [&](const testsupport::StreamDatagram& d) {
        const double t = (d.group + 1) * groupSeconds;
        return kept(d, 2) && std::none_of(backupOutages.begin(), backupOutages.end(),
                                          [&](const auto& o) { return t >= o.first && t < o.second; });
      };
      m.spread = b.spread = FromEnvironment("SWITCH_SPREAD", 0.0) != 0.0;
      m.pauseAt = b.pauseAt = pauseAt;
      m.pauseLength = b.pauseLength = pauseLength;
      mainLog.base = backupLog.base = card.started;
      std::thread backupSending([&] { SendScheduled(ScheduleSends(backup, b), backupPort, nullptr, &backupLog); });
      std::thread thirdSending([&] {
        if (third) SendScheduled(ScheduleSends(thirdStream, Sending{}), thirdPort);
      });
      SendScheduled(ScheduleSends(main, m), card.profile.streamPort(), nullptr, &mainLog);
      backupSending.join();
      thirdSending.join();
    });
    ASSERT_FALSE(p.card.empty());
    double sum = 0.0;
    const std::string list = StretchList(StretchesFound(p.card, p.skips), &sum);
    const output_test::PhaseStep step = output_test::LargestPhaseStep(p.card, 0, p.card.size(), p.skips, kPilotLevel / 2);
    // And away from the server's misses: the output takes one it was not
    // told of whole up to 64 ms after it (the misses' own figures are the
    // misses case's).
    std::vector<size_t> nearMisses;
    for (size_t s : p.skips) {
      for (size_t k = 0; k <= static_cast<size_t>(0.2 * kRate); k += 2048) nearMisses.push_back(s + k);
    }
    const output_test::PhaseStep away =
        output_test::LargestPhaseStep(p.card, 0, p.card.size(), nearMisses, kPilotLevel / 2);
    const size_t firstAt = FirstWindow(p.card, 0, [&](size_t at, size_t w) { return ProgrammeIn(p.card, at, w); });
    const double last = static_cast<double>(p.card.size()) / kRate - delay - 1.0;
    // The signal above 70 kHz (a click) in 10 ms windows from the steady
    // programme on, against the steady programme's before the first outage,
    // away from the server's misses and what the output takes up after one.
    const std::vector<size_t> aroundMisses = AroundMisses(p.skips, static_cast<uint32_t>(frames));
    const size_t steadyFrom = firstAt + static_cast<size_t>(1.0 * kRate);
    const double steady = HighPeak(p.card, aroundMisses, steadyFrom, steadyFrom + static_cast<size_t>(2.0 * kRate));
    double high = 0.0, highAt = 0.0;
    const size_t highEnd = p.card.size() - std::min(p.card.size(), static_cast<size_t>(0.5 * kRate));
    for (size_t at = steadyFrom; at + 1920 <= highEnd; at += 1920) {
      const double peak = HighPeak(p.card, aroundMisses, at, at + 1920);
      if (peak > high) {
        high = peak;
        highAt = static_cast<double>(at) / kRate;
      }
    }
    // The same per second, to place where a raised level starts and ends.
    std::string perSecond;
    for (size_t at = steadyFrom; at + static_cast<size_t>(kRate) <= highEnd; at += static_cast<size_t>(kRate)) {
      const double peak = HighPeak(p.card, aroundMisses, at, at + static_cast<size_t>(kRate));
      perSecond += " " + Figure(steady > 0.0 ? peak / steady : 0.0, "%.1f");
    }
    std::printf("SWITCH RUN above 70 kHz per second from %.1f s:%s\n", static_cast<double>(steadyFrom) / kRate,
                perSecond.c_str());
    line = std::string(other ? "another encoder in step" : "the same stream") + " on the backup at Delay " +
           Figure(delay, "%.1f") + " s, the main out " + std::to_string(outages.size()) +
           " times: without programme " + list + " (" + Figure(sum) + " s in all, from the first programme at " +
           Figure(static_cast<double>(firstAt) / kRate) + " s); largest pilot phase step " +
           Figure(step.degrees, "%.1f") + " degrees at " + Figure(static_cast<double>(step.at) / kRate, "%.1f") +
           " s, away from the server's misses " + Figure(away.degrees, "%.1f") + " degrees at " +
           Figure(static_cast<double>(away.at) / kRate, "%.1f") + " s; above 70 kHz " +
           Figure(steady > 0.0 ? high / steady : 0.0, "%.2f") + " times the steady programme's at " +
           Figure(highAt, "%.2f") + " s; the programme moved " + Figure(LatencyMoved(p, 0.0, firstAt, last) * 1e3, "%+.2f") +
           " ms on the card's time, " + Figure(LatencyMovedOnTheMachine(p, 0.0, firstAt, last, false) * 1e3, "%+.1f") +
           " ms on the machine's clock; " + std::to_string(FindInLog(p.log, "Moving to timestamp").Count()) +
           " moves, " + std::to_string(FindInLog(p.log, "Switching to stream(s) on port").Count()) + " port switches" +
           (paths == 0 ? std::string()
                       : "; the main " + Figure(mainLag, "%.2f") + " s late with up to " + Figure(mainJitter, "%.2f") +
                             " s more, the backup " + Figure(backupLag, "%.2f") + " s behind with up to " +
                             Figure(backupJitter, "%.2f") + " s more" + (third ? ", a third port of another stream" : "") +
                             ", each port losing " +
                             Figure(pathLoss * 100.0, "%.0f") + " %, the main " + Figure(mainLoss * 100.0, "%.0f") +
                             " % more from " + Figure(mainFrom, "%.2f") + " s: " +
                             std::to_string(FindInLog(p.log, "was lost and cannot be rebuilt").Count()) +
                             " packets lost, " + std::to_string(FindInLog(p.log, "- resetting").Count()) +
                             " buffer resets");
    std::string pathsLine;
    if (paths != 0) {
      // Where each packet came against its playout moment, and what the
      // output did with them: its dips into the pilot between the
      // stretches without programme, and what it gave up.
      const size_t dipsTo = p.card.size() - std::min(p.card.size(), static_cast<size_t>((delay + 1.5) * kRate));
      const Dips dips = DipsFound(p.card, p.skips, firstAt + static_cast<size_t>(0.1 * kRate), dipsTo);
      if (FromEnvironment("SWITCH_EDGES", 0.0) != 0.0) PrintEdges(p.card, p.skips, firstAt);
      pathsLine = "SWITCH RUN PATHS Delay " + Figure(delay, "%.1f") + " s, the backup " + Figure(backupLag, "%.2f") +
              " s behind with up to " + Figure(backupJitter, "%.2f") + " s more (draw " +
              Figure(FromEnvironment("SWITCH_SEED", 11.0), "%.0f") + "): " + DipFigures(dips) + "; " +
              GivenUp(p.log) + ", " + std::to_string(FindInLog(p.log, "too late").Count()) + " lines of late packets; " +
              InTimeText(InTimeFigures(mainLog, {&mainLog, &backupLog}, delay, frames)) + "\n";
    }
    // The pilot per second against the own of the stream on air, from a
    // second after each switch to the next (a stream's time plays on the
    // card about a Delay after it was sent).
    const std::vector<double> hz = PilotPerSecond(p.card);
    std::string follows;
    double mostOff = 0.0;
    auto follow = [&](double fromSent, double toSent, bool backupOn) {
      const double a = fromSent < 0.0 ? static_cast<double>(firstAt) / kRate : p.PlaceAt(sentOf(fromSent) + delay);
      const double b = std::min(p.PlaceAt(sentOf(toSent) + delay), static_cast<double>(p.card.size()) / kRate);
      const size_t from = static_cast<size_t>(std::ceil(a)) + 1, to = static_cast<size_t>(std::floor(b));
      if (to <= from) return;
      const PilotFollow f = FollowFrom(p, hz, 19000.0 * (1.0 + (backupOn ? backupPpm : mainPpm) * 1e-6), from, to);
      if (f.seconds == 0) return;
      mostOff = std::max(mostOff, f.mostOffNominal);
      const bool never = !std::isnan(f.lastOff) && f.lastOff + 1.0 >= static_cast<double>(std::min(to, hz.size() - 1));
      follows += std::string(follows.empty() ? "" : "; ") + (backupOn ? "backup " : "main ") + Figure(a, "%.1f") +
                 "-" + Figure(b, "%.1f") + " s worst " + Figure(f.worst, "%+.3f") + " Hz, within 0.2 Hz " +
                 (std::isnan(f.lastOff) ? std::string("throughout")
                  : never               ? std::string("never")
                                        : "from " + Figure(f.lastOff + 1.0 - a, "%.0f") + " s");
    };
    follow(-1.0, outages.front().first, false);
    for (size_t k = 0; k < outages.size(); ++k) {
      follow(outages[k].first, outages[k].second, true);
      follow(outages[k].second, k + 1 < outages.size() ? outages[k + 1].first : seconds, false);
    }
    // Where both encoders run on one clock: the pilot in every second from
    // 30 s on against the stream's own.
    if (mainPpm == backupPpm && pauseLength > 0.0) {
      // With a pause: from 5 s after the programme came back to the end.
      const size_t from = static_cast<size_t>(std::ceil(p.PlaceAt(sentOf(pauseAt) + delay))) + 5;
      const size_t end = static_cast<size_t>(std::max(0.0, std::floor(last)));
      const PilotFollow f = FollowFrom(p, hz, 19000.0 * (1.0 + mainPpm * 1e-6), from, end);
      more += "SWITCH RUN PILOT AFTER PAUSE of " + Figure(pauseLength, "%.0f") + " s at " + Figure(pauseAt, "%.0f") +
              " s, from " + std::to_string(from) + " s: worst " + Figure(f.worst, "%+.3f") + " Hz at " +
              Figure(f.worstAt, "%.0f") + " s; " + std::to_string(f.beyond) + " of " + std::to_string(f.seconds) +
              " seconds beyond 0.2 Hz\n";
    } else if (mainPpm == backupPpm) {
      more += "SWITCH RUN PILOT FROM 30 S " +
              PilotFromThirtySeconds(p, hz, 19000.0 * (1.0 + mainPpm * 1e-6), delay,
                                     static_cast<size_t>(std::max(0.0, std::floor(last)))) +
              "\n";
    }
    more += "SWITCH RUN PILOT main " + Figure(mainPpm, "%+.0f") + " ppm, backup " + Figure(backupPpm, "%+.0f") +
           " ppm, Delay " + Figure(delay, "%.1f") + " s: against the stream on air's own, from a second after each " +
           "switch: " + follows + "; at most " + Figure(mostOff, "%.3f") + " Hz off 19 kHz (bound 1.95)\n";
    // Each failover and switch back on its own, where the stream's time that
    // the main left or came back at plays: the programme's largest move
    // between two readings 10 ms apart, the pilot's largest step and the most
    // above 70 kHz within half a second of it, away from the server's misses.
    // A whole run's figures above cannot tell a switch's own from a miss's.
    std::string each;
    auto around = [&](const char* what, double sent) {
      const double at = p.PlaceAt(sentOf(sent) + delay);
      const size_t place = static_cast<size_t>(at * kRate), half = static_cast<size_t>(0.5 * kRate);
      if (place + half > p.card.size()) return;
      const size_t from = place - std::min(place, half);
      const output_test::PhaseStep s =
          output_test::LargestPhaseStep(p.card, from, place + half, nearMisses, kPilotLevel / 2);
      const double peak = HighPeak(p.card, aroundMisses, from, place + half);
      const ProgrammeMove moved = LargestProgrammeMove(p.card, aroundMisses, from, place + half);
      each += std::string(each.empty() ? "" : "; ") + what + " " + Figure(at, "%.1f") + " s: moved " +
              Figure(moved.samples, "%+.1f") + " samples, pilot step " +
              Figure(s.degrees, "%.1f") + ", above 70 kHz " + Figure(steady > 0.0 ? peak / steady : 0.0, "%.2f");
    };
    for (const auto& [out, in] : outages) {
      around("failover", out);
      around("back", in);
    }
    // And where the server missed, to tell a switch's figure from a miss's.
    std::string misses;
    for (size_t s : p.skips) misses += " " + Figure(static_cast<double>(s) / kRate, "%.2f");
    more += "SWITCH RUN EACH " + each + "; the server's misses at (s):" + (misses.empty() ? " none" : misses) + "\n";
    more += pathsLine;
  }
  auto count = [&](const std::string& text) { return FindInLog(p.log, text).Count(); };
  std::printf("SWITCH RUN %s (%d frames); %d resets, %d overwritten, %zu misses of the sound server\n", line.c_str(),
              frames, count("Buffer out of range"), count("output stream overwritten"), p.skips.size());
  std::printf("%s", more.c_str());
  if (FromEnvironment("LONG_RUN_LOG", 0.0) != 0.0) std::printf("SWITCH RUN LOG\n%s\n", p.log.c_str());
  // SWITCH_DUMP=path: the recording as 64-bit floats, for a look from outside.
  if (const char* dump = std::getenv("SWITCH_DUMP"); dump != nullptr) {
    if (FILE* f = std::fopen(dump, "wb"); f != nullptr) {
      std::fwrite(p.card.data(), sizeof(double), p.card.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace program_loss_test
