// A main and a backup port on air together, end to end on one test clock
// (OutageDriver.h): the main (preferred) goes away for a while and comes
// back, the backup sending all along. Measured on what the card plays, in
// windows of a tenth of a second: the stretches without programme, and,
// card buffer by card buffer, where in the stream the programme plays and
// the pilot's phase against the stream's time stamps.
//
// A backup that is the main's very stream (one encoder over two paths)
// fills the main's outage: nothing goes missing, the programme never moves
// and the pilot never steps, at the switch to the backup nor back. A backup
// from an encoder of its own, in step with the main (the same time stamps,
// other bytes), takes over once the main has gone quiet, without a move of
// the stream: decoded afresh from its last stream header before the
// switch, never with the main's state, it plays on where the main's last
// seconds in the buffer end; the main takes over again at its own stream
// header. That encoder's pilot runs at a phase of its own, as every
// encoder's does: the pilot on air goes on at neither switch with a step
// (measured every millisecond, as a receiver's stereo decoder follows it).
//
// The sanitizer build runs one case (the backup of another encoder, about a
// minute there); the optimised build the table, in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "output/MpxOutputBuffer.h"
#include "tests/output/OutageDriver.h"
#include "tests/output/PilotMeter.h"

namespace port_failover_test {

using namespace outage_test;

struct Case {
  const char* name;
  RunPlan::SecondPort second;
  float delay;
  double pause;  // seconds the main is away
  bool sanitizerBuild;
  // Seconds of stream before the main goes: at 4 s it stops half a header
  // interval after the backup's last stream header, at 4.7 s just after it
  // (the backup's next one nearly a whole interval on), at 4.5 s 8 packets
  // before the next one.
  double before = 4.0;
  // The other encoder's pilot at time stamp 0, cycles (the main's at 0.3):
  // two encoders' pilots lie anywhere apart, half a cycle at the most.
  double secondPilotPhase = 0.8;
  // Seconds each of the second port's datagrams comes after the main's
  // would: negative, before (two paths bring them in either order).
  double secondLate = 0.002;
  // Seconds of stream the main leaves out at its start (RunPlan::mainFrom).
  double mainFrom = 0.0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What the card played, measured.
struct Measured {
  double deadAir = 0.0;       // seconds of windows without programme, from the first programme to the stream's end
  double lastDeadAt = -1.0;   // the last such window (seconds since the first packet)
  double moved = 0.0;         // samples the programme moved against the card's time (highest less lowest latency)
  double largestStep = 0.0;   // degrees the pilot's phase stepped from one card buffer to the next
  // Degrees the pilot's phase stepped from one millisecond to the next, up
  // to where the main's programme after its return plays (the failover),
  // and from there on (the switch-back).
  double failoverStep = 0.0, switchBackStep = 0.0;
  // When the card began to play the stream from where the main came back
  // (seconds since the first packet): its first packet's time stamp on.
  double returnAt = 0.0;
  // Card samples without programme where no stream was away: from the
  // first buffer wholly of programme until the main's last programme
  // before its outage would have played, and from where the main's returned
  // stream plays to the end (each switch of port at a stream header, the
  // main's at the start among them, lies in there).
  uint64_t unplayed = 0;
};

Measured Measure(const Played& p, float delay, uint32_t first) {
  Measured m;
  const std::vector<Window> w = Analyse(p);
  const double end = p.last + delay - 0.3;
  double from = -1.0;
  for (const Window& x : w) {
    if (from < 0.0 && x.Programme()) from = x.time;
    if (from < 0.0 || x.time > end) continue;
    if (!x.Programme()) {
      m.deadAir += 0.1;
      m.lastDeadAt = x.time;
    }
  }
  // Buffer by buffer, where they played stream samples only: the latency
  // (the card's time less the stream time of the buffer's end) stays, and,
  // from one such buffer to the next, the pilot (a Hann-windowed
  // correlation at 19 kHz of stream time) keeps its phase.
  const size_t n = p.frames;
  std::vector<double> hann(n);
  for (size_t i = 0; i < n; ++i) hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / n);
  bool have = false;
  double lastPhase = 0.0;
  double lowest = 1e18, highest = -1e18;
  for (size_t b = 0; b < p.bufferTime.size(); ++b) {
    const bool whole = p.bufferStream[b] != MpxOutputBuffer::kEmpty && p.bufferProgramme[b] + 8 >= n;
    const bool afterBreak = std::find(p.breaks.begin(), p.breaks.end(), b) != p.breaks.end();
    if (!whole || afterBreak || p.bufferTime[b] < from + 0.5) {
      have = false;
      continue;
    }
    const uint64_t streamEnd = p.bufferStream[b];
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double ts = static_cast<double>(static_cast<uint32_t>(streamEnd - first)) - static_cast<double>(n - 1 - i);
      const double cycles = 19000.0 * ts / kRateD;
      sum += p.card[b * n + i] * hann[i] * std::polar(1.0, -2.0 * M_PI * (cycles - std::floor(cycles)));
    }
    const double phase = std::arg(sum) * 180.0 / M_PI;
    const double latency = p.bufferTime[b] * kRateD - static_cast<double>(static_cast<uint32_t>(streamEnd - first));
    lowest = std::min(lowest, latency);
    highest = std::max(highest, latency);
    if (have) {
      double step = std::fabs(phase - lastPhase);
      step = std::min(step, 360.0 - step);
      m.largestStep = std::max(m.largestStep, step);
    }
    have = true;
    lastPhase = phase;
  }
  m.moved = highest >= lowest ? highest - lowest : 0.0;
  // Every millisecond, the card's own pilot, wherever it is on (the stream
  // time stamps left aside: a pilot carried on from the main's is at
  // neither encoder's phase for a while).
  size_t split = p.bufferStream.size();
  for (size_t b = 0; b < p.bufferStream.size() && split == p.bufferStream.size(); ++b) {
    const uint64_t ts = p.bufferStream[b];
    const bool returned = ts != MpxOutputBuffer::kEmpty && static_cast<uint32_t>(ts - p.resumeTimestamp) < (1u << 31);
    if (returned) split = b;
  }
  m.returnAt = split < p.bufferTime.size() ? p.bufferTime[split] : 1e18;
  const double outFrom = p.pauseFrom + delay - 0.2;
  bool started = false;
  for (size_t b = 0; b < p.bufferTime.size() && p.bufferTime[b] < end; ++b) {
    const uint32_t programme = p.bufferStream[b] != MpxOutputBuffer::kEmpty ? p.bufferProgramme[b] : 0;
    started |= programme == n;
    if (started && (p.bufferTime[b] < outFrom || b >= split)) m.unplayed += n - std::min<uint64_t>(programme, n);
  }
  size_t to = 0;
  while (to < p.bufferTime.size() && p.bufferTime[to] < p.last + delay) ++to;
  to *= n;
  std::vector<size_t> excluded;
  for (size_t b : p.breaks) excluded.push_back(b * n);
  const double on = kPilotLevel / 2;
  m.failoverStep = output_test::LargestPhaseStep(p.card, 0, std::min(split * n, to), excluded, on).degrees;
  m.switchBackStep = output_test::LargestPhaseStep(p.card, std::min(split * n, to), to, excluded, on).degrees;
  return m;
}

void Print(const char* name, const Measured& m) {
  std::printf("%s: %.1f s without programme (the last at %.1f s), programme moved %.1f samples, pilot stepped %.1f deg"
              " (a millisecond: %.2f deg at the failover, %.2f at the switch-back); %llu samples without programme "
              "away from the outage\n",
              name, m.deadAir, m.lastDeadAt, m.moved, m.largestStep, m.failoverStep, m.switchBackStep,
              static_cast<unsigned long long>(m.unplayed));
}

// The resampler between the buffer and the card rounds where a buffer's last
// stream sample falls by a sample either way.
constexpr double kRounding = 2.0;

class PortFailover : public testing::TestWithParam<Case> {};

TEST_P(PortFailover, TheBackupTakesOverWithoutAMoveOfTheStream) {
  const Case& c = GetParam();
  if (!kOptimised && !c.sanitizerBuild) GTEST_SKIP() << "runs in the optimised build";
  RunPlan plan;
  plan.delay = c.delay;
  plan.before = c.before;
  plan.pause = c.pause;
  plan.after = 3.0 + plan.delay;
  plan.secondPort = c.second;
  plan.backupPilotPhase = c.secondPilotPhase;
  plan.secondPortLate = c.secondLate;
  plan.mainFrom = c.mainFrom;
  OutageRun run(plan);
  const Played p = run.Run();
  ASSERT_FALSE(p.card.empty());
  const Measured m = Measure(p, plan.delay, plan.firstTimestamp);
  Print(c.name, m);
  // Every switch of port at a stream header plays the stream on air up to
  // it, and the other from there on: nothing of either is missing.
  EXPECT_EQ(m.unplayed, 0u);
  // The message list says so at the failover and at the switch-back, and
  // at neither port taken up at the start (with the backup's datagrams
  // first, the backup before the main), when nothing was on air yet.
  EXPECT_EQ(p.switchSaid.size(), 2u);
  for (double at : p.switchSaid) EXPECT_GT(at, p.pauseFrom) << "a switch said before the main went";
  // One pilot on air across both switches.
  EXPECT_LE(m.failoverStep, 5.0) << "the pilot steps at the failover";
  EXPECT_LE(m.switchBackStep, 5.0) << "the pilot steps at the switch-back";
  if (c.second == RunPlan::SecondPort::kSameStream) {
    // The backup's packets are the main's: nothing is lost.
    EXPECT_EQ(m.deadAir, 0.0);
    EXPECT_LE(m.moved, kRounding);
    EXPECT_LE(m.largestStep, 5.0);
  } else {
    // Decoded from the backup's last stream header before the switch, its
    // programme goes on where the main's buffer ends: at most a few windows
    // without programme (0.3 s at a Delay of 1 s, 0.2 s at 3 s); nothing at
    // the main's return, at its own stream header.
    EXPECT_LE(m.deadAir, (c.delay < 2.0f ? 0.3 : 0.2) + 1e-9);
    EXPECT_LT(m.lastDeadAt, m.returnAt) << "without programme after the main came back";
    EXPECT_LE(m.moved, kRounding);
  }
}

constexpr Case kCases[] = {
    {"SameStream_Delay1_Out0_5s", RunPlan::SecondPort::kSameStream, 1.0f, 0.5, false},
    {"SameStream_Delay1_Out3s", RunPlan::SecondPort::kSameStream, 1.0f, 3.0, false},
    {"SameStream_Delay1_Out20s", RunPlan::SecondPort::kSameStream, 1.0f, 20.0, false},
    {"SameStream_Delay3_Out3s", RunPlan::SecondPort::kSameStream, 3.0f, 3.0, false},
    {"OtherEncoder_Delay1_Out3s", RunPlan::SecondPort::kOtherEncoder, 1.0f, 3.0, true},
    {"OtherEncoder_Delay1_Out8s", RunPlan::SecondPort::kOtherEncoder, 1.0f, 8.0, false},
    {"OtherEncoder_Delay3_Out8s", RunPlan::SecondPort::kOtherEncoder, 3.0f, 8.0, false},
    {"OtherEncoder_Delay1_Out3s_JustAfterItsHeader", RunPlan::SecondPort::kOtherEncoder, 1.0f, 3.0, false, 4.7},
    {"OtherEncoder_Delay3_Out3s_JustAfterItsHeader", RunPlan::SecondPort::kOtherEncoder, 3.0f, 3.0, false, 4.7},
    // The main stopping 8 packets before the backup's next stream header,
    // which comes before the main counts as quiet: the backup plays from
    // there, after a gap shorter than the pilot needs to bend half a cycle.
    {"OtherEncoder_Delay1_Out3s_JustBeforeItsHeader", RunPlan::SecondPort::kOtherEncoder, 1.0f, 3.0, false, 4.5},
    // The second port's datagrams before the main's (two paths bring them
    // in either order): the main's stream header comes after the backup's
    // packet of its time stamp has played out of the receiver, at the start
    // and at each switch-back. It takes over there without a move.
    {"SameStream_Delay1_Out3s_BackupFirst", RunPlan::SecondPort::kSameStream, 1.0f, 3.0, false, 4.0, 0.8, -0.002},
    {"OtherEncoder_Delay1_Out3s_BackupFirst", RunPlan::SecondPort::kOtherEncoder, 1.0f, 3.0, false, 4.0, 0.8, -0.002},
    {"OtherEncoder_Delay3_Out3s_BackupFirst", RunPlan::SecondPort::kOtherEncoder, 3.0f, 3.0, false, 4.0, 0.8, -0.002},
    {"OtherEncoder_Delay1_Out0_5s_BackupFirst", RunPlan::SecondPort::kOtherEncoder, 1.0f, 0.5, false, 4.0, 0.8, -0.002},
    // Out for less than the Delay, the main comes back while the backup's
    // blocks after the failover's gap still wait for the output to reach
    // it: the pilot is carried into the main's first block, not into the
    // first block played after the switch.
    {"OtherEncoder_Delay3_Out0_5s_JustBeforeItsHeader", RunPlan::SecondPort::kOtherEncoder, 3.0f, 0.5, false, 4.5},
    // The second port's datagrams a little more than a packet after the
    // main's, and the main's first ones left out: the backup is on air from
    // the start, and its packet just before the main's stream header comes
    // after that header, both where the main takes over at the start and at
    // the switch-back. It still plays before the main's programme.
    {"OtherEncoder_Delay1_Out3s_BackupAPacketLate", RunPlan::SecondPort::kOtherEncoder, 1.0f, 3.0, true, 4.0, 0.8,
     0.012, 0.3},
};
INSTANTIATE_TEST_SUITE_P(Ports, PortFailover, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The very stream over a second path well behind the main's (at less than
// half the Delay, where the level rule lets the output stand through a
// failover), the main preferred. Both live when the receiver first hears
// them (the main's start lies in the past: both begin at once, the backup
// behind), or the main heard alone first (the backup's sender starts
// later): either way the backup's packets are the main's, wherever the
// two paths' copies of one time stamp lie apart. They fill the main's
// losses, the failover and the switch-back: nothing that either path
// brought in time goes without programme. Before, two ports were known as
// one stream only where a packet met its twin among the last 128 noted
// (0.68 s of two ports): both live from the start, a backup further behind
// was never known as the main's, none of its packets filled the main's
// losses (1.2 s behind at a Delay of 3 s, the main 20 % lossy, both live:
// 3.8 s without programme in the 10 s before the failover; 0.8 s behind at
// 2 s: 5.9 s). Without loss, 1.45 s behind, the failover here was seamless
// before as well (the test stream's next header came in time; the gate's
// own test shows the backup taken for another stream there).
struct TwinCase {
  const char* name;
  float delay;
  double behind;    // seconds the backup's datagrams come after the main's
  double mainLoss;  // the share of the main's datagrams lost on its path alone
  // Seconds of the main's datagrams left out at its start: as long as the
  // backup's lag, both live from the first; longer, the backup heard alone
  // first (the main's sender starts later).
  double mainFrom;
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

class TwinPaths : public testing::TestWithParam<TwinCase> {};

TEST_P(TwinPaths, TheBackupIsKnownAsTheMainsStreamWhateverItsLag) {
  const TwinCase& c = GetParam();
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  RunPlan plan;
  plan.delay = c.delay;
  plan.before = 10.0;
  plan.pause = 4.0;
  plan.after = 3.0 + plan.delay;
  plan.secondPort = RunPlan::SecondPort::kSameStream;
  plan.secondPortLate = c.behind;
  plan.mainFrom = c.mainFrom;
  plan.mainLoss = c.mainLoss;
  OutageRun run(plan);
  const Played p = run.Run();
  ASSERT_FALSE(p.card.empty());
  // The stream's last programme came over the main's path (or was lost
  // there), the backup's copy of it a lag later: it plays a Delay after the
  // former.
  Played judged = p;
  judged.last -= c.behind;
  const Measured m = Measure(judged, plan.delay, plan.firstTimestamp);
  Print(c.name, m);
  EXPECT_EQ(m.deadAir, 0.0);
  EXPECT_EQ(m.unplayed, 0u);
  EXPECT_LE(m.failoverStep, 5.0) << "the pilot steps at the failover";
  EXPECT_LE(m.switchBackStep, 5.0) << "the pilot steps at the switch-back";
}

constexpr TwinCase kTwinCases[] = {
    {"Behind1_2s_Delay3_MainLossy_BothLive", 3.0f, 1.2, 0.2, 1.2},
    {"Behind0_8s_Delay2_MainLossy_BothLive", 2.0f, 0.8, 0.2, 0.8},
    {"Behind1_2s_Delay3_MainLossy_MainFirst", 3.0f, 1.2, 0.2, 0.0},
    {"Behind1_2s_Delay3_MainLossy_BackupFirst", 3.0f, 1.2, 0.2, 2.5},
    {"Behind1_45s_Delay3_BothLive", 3.0f, 1.45, 0.0, 1.45},
    {"Behind1_45s_Delay3_MainFirst", 3.0f, 1.45, 0.0, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Lags, TwinPaths, testing::ValuesIn(kTwinCases),
                         [](const testing::TestParamInfo<TwinCase>& i) { return std::string(i.param.name); });

}  // namespace port_failover_test
