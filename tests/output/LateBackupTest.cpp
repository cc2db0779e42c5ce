// A backup port of the main's very stream over a longer path, end to end on
// one test clock (OutageDriver.h), the card taking 4096 frames at a time and
// the encoder sending each group's datagrams at once when the group is
// complete. The main (preferred) goes away for a while and comes back.
//
// A backup late by less than the Delay brings every packet before its
// playout moment by more than the card needs ahead of its reader (a period
// and the join fade): all of it plays whole until the level rule, the level
// out of its range for a Delay, moves the output there. Before, the playout
// faded into the pilot whatever it had written whenever the output held less
// than a tenth of a second, and the next block, there in time, rose out of
// the pilot again: a dip at every group, at every packet where the decoding
// came packet by packet.
//
// A backup later than its playout moment moves the output to its own
// latency; the main that comes back lies further ahead of what plays than
// the output's ring holds. Its packets are neither given up nor written over
// what the output holds: the backup's in-between packets play on where they
// are in time, the main's wait, and the level rule brings the output back
// onto the main's time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/composite/CompositeTestSupport.h"
#include "tests/output/OutageDriver.h"
#include "tests/output/PilotMeter.h"

namespace late_backup_test {

using namespace outage_test;

// The left tone's level in each 10 ms window (ten and seventeen whole cycles
// of the two tones) of what the card played, against its level in the
// composite (half of it in the sum).
std::vector<double> LeftLevels(const Played& p) {
  constexpr size_t kWindow = 1920;
  std::vector<double> levels;
  std::vector<double> x(kWindow);
  for (size_t at = 0; at + kWindow <= p.card.size(); at += kWindow) {
    std::copy(p.card.begin() + static_cast<std::ptrdiff_t>(at), p.card.begin() + static_cast<std::ptrdiff_t>(at + kWindow),
              x.begin());
    levels.push_back(composite_test::MeasureTone(x.data(), kWindow, kLeftHz, kRateD).amplitude / (kLeftAmp / 2));
  }
  return levels;
}

// Windows in which the programme dips without being away: its level below
// nine tenths of its own but above a tenth (a fade into the pilot and out of
// it again, or a programme at half its level), from `from` to `to` seconds
// since the first packet. Each place where the output goes over between
// programme and pilot alone (a loss, the level rule's move) has one such
// window on either side, and the level rule's jump within the programme a
// splice of two places of it (their tones cancel in part); those are not
// counted.
int Dips(const Played& p, const std::vector<double>& levels, double from, double to) {
  constexpr size_t kWindow = 1920;
  int dips = 0;
  for (size_t k = 1; k + 1 < levels.size(); ++k) {
    const double t = p.TimeOf(k * kWindow);
    if (t < from || t > to) continue;
    if (std::any_of(p.outOfRange.begin(), p.outOfRange.end(), [&](double r) { return std::fabs(t - r) < 0.05; })) {
      continue;
    }
    const double l = levels[k];
    if (l >= 0.9 || l <= 0.1) continue;
    const bool edge = levels[k - 1] <= 0.1 || levels[k + 1] <= 0.1;
    if (!edge) ++dips;
  }
  return dips;
}

// Seconds of windows without programme (the left tone below a tenth of its
// level) from `from` to `to`.
double WithoutProgramme(const Played& p, const std::vector<double>& levels, double from, double to) {
  double seconds = 0.0;
  for (size_t k = 0; k < levels.size(); ++k) {
    const double t = p.TimeOf(k * 1920);
    if (t >= from && t <= to && levels[k] <= 0.1) seconds += 0.01;
  }
  return seconds;
}

// The largest sample above 70 kHz from `from` to `to` seconds.
double HighPeak(const Played& p, double from, double to) {
  std::vector<double> x;
  for (size_t i = 0; i < p.card.size(); ++i) {
    const double t = p.TimeOf(i);
    if (t >= from && t < to) x.push_back(p.card[i]);
  }
  double peak = 0.0;
  for (double v : composite_test::HighBand(x.data(), x.size())) peak = std::max(peak, std::fabs(v));
  return peak;
}

int Count(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

RunPlan LateBackup(float delay, double late) {
  RunPlan plan;
  plan.secondPort = RunPlan::SecondPort::kSameStream;
  plan.secondPortLate = late;
  plan.groupBursts = true;
  plan.cardFrames = 4096;
  plan.delay = delay;
  plan.before = 6.0;
  plan.pause = 4.0;
  plan.after = 5.0;
  return plan;
}

// The main out twice, the second time `again` seconds after its first
// return for `secondPause` seconds, the stream going on `after` seconds
// after that return: what the card played, and the left tone's level in it.
struct TwoOutages {
  Played p;
  std::vector<double> levels;
};
TwoOutages RunTwoOutages(RunPlan plan, double again, double secondPause, double after) {
  plan.secondPauseAfter = again;
  plan.secondPause = secondPause;
  plan.after = after;
  TwoOutages run{OutageRun(plan).Run(), {}};
  run.levels = LeftLevels(run.p);
  return run;
}

// The backup late by less than the Delay: from the failover until the main
// is back, the programme plays whole or, where the level rule moves the
// output, not at all; it never dips. The main goes away twice: the level
// rule's move at its first return leaves the output at the latency it
// started at, so that the backup is as much in time at the second failover
// as at the first. Before, the move put the newest arrival a Delay ahead of
// the reader, the group's first sample a group short of that, and at the
// second failover the output ran dry before the backup's packets came.
TEST(LateBackup, EveryPacketInTimeForTheCardPlaysWhole) {
  struct Case {
    float delay;
    double late;
  };
  // The sanitizer build runs the first case.
  const std::vector<Case> cases = kOptimised ? std::vector<Case>{{0.5f, 0.45}, {0.5f, 0.4}, {1.0f, 0.9}}
                                             : std::vector<Case>{{0.5f, 0.45}};
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << "Delay " << c.delay << " s, the backup " << c.late << " s behind");
    const TwoOutages run = RunTwoOutages(LateBackup(c.delay, c.late), 3.0, 2.0, 8.0);
    const Played& p = run.p;
    ASSERT_FALSE(p.card.empty());
    const std::vector<double>& levels = run.levels;
    // From the programme's start to where the main's second return plays.
    const double back = p.secondResume + c.delay;
    EXPECT_EQ(Dips(p, levels, 1.0, back), 0);
    EXPECT_EQ(Count(p.log, "missing when due"), 0) << p.log;
    // The output never runs dry after its start: the level rule moves it
    // at each failover and each return.
    EXPECT_EQ(Count(p.log, "coming from silence"), 1);
    EXPECT_EQ(Count(p.log, "- resetting"), 4);
    // Nor where the main comes back, further ahead of what plays than the
    // Delay (the output's ring then holds what the backup still fills).
    EXPECT_EQ(Count(p.log, "output stream overwritten"), 0);
  }
}

// The backup late by nearly the Delay, the main out for longer and back for
// longer (10 s each, then out 8 s after 40 s): at the second failover the
// output has the backup's groups come so close to their playout that the
// reader reaches the end of each before the next is written. The output
// cannot play the stream whole there: it goes to silence at once (the level
// rule's reset, asked for as soon as a group follows on an end the playout
// faded for want of it). Before, it played on in dips, one at every group
// (four), until the level rule reset it 1.30 s after the main went out;
// now the reset comes 0.53 s after (as the backup's first group follows
// on). After the silence the reader goes on where it left the stream: the
// end faded into the pilot and the group that faded in from it there
// played as one dip more, the level at 0.48 of its own; now they play
// whole, and nothing dips from the reset to the main's return.
TEST(LateBackup, AStreamTooCloseToPlayWholeGoesToSilenceAtOnce) {
  RunPlan plan = LateBackup(0.5f, 0.45);
  plan.before = 10.0;
  plan.pause = 10.0;
  const TwoOutages run = RunTwoOutages(plan, 40.0, 8.0, 58.0);
  const Played& p = run.p;
  ASSERT_FALSE(p.card.empty());
  const std::vector<double>& levels = run.levels;
  // The second failover: the main's last group ends where it went out.
  const double failover = p.secondResume - 8.0;
  const auto reset = std::find_if(p.outOfRange.begin(), p.outOfRange.end(),
                                  [&](double t) { return t > failover && t < p.secondResume; });
  ASSERT_NE(reset, p.outOfRange.end());
  std::printf("[ figures  ] reset %.2f s after the main went out; dips before it %d, after it to the main's return %d; "
              "without programme %.2f s; above 70 kHz %.2e (steady %.2e)\n",
              *reset - failover, Dips(p, levels, failover - 1.0, *reset), Dips(p, levels, *reset, p.secondResume),
              WithoutProgramme(p, levels, failover - 1.0, failover + 2.0), HighPeak(p, failover - 1.0, failover + 2.0),
              HighPeak(p, 5.0, 8.0));
  EXPECT_LT(*reset - failover, plan.delay + 0.25);
  EXPECT_EQ(Dips(p, levels, failover - 1.0, *reset), 0);
  EXPECT_EQ(Dips(p, levels, *reset, p.secondResume), 0);
  // Without programme about as long as the backup is late, as at the first.
  EXPECT_LE(WithoutProgramme(p, levels, failover - 1.0, failover + 2.0), 0.5);
  EXPECT_LE(WithoutProgramme(p, levels, p.pauseFrom - 1.0, p.pauseFrom + 2.0), 0.5);
  EXPECT_LT(HighPeak(p, failover - 1.0, failover + 2.0), 4.0 * HighPeak(p, 5.0, 8.0));
}

// The backup later than its Delay, the very stream over a longer path: at
// the failover it goes on where the main's programme stopped, wherever the
// stream's next header falls, and plays nothing twice. Its packet at the
// main's last place comes after the reader passed it, and the output takes
// the stream up afresh a Delay ahead (without programme for about the
// backup's lag); before, the receiver took the backup's packets behind that
// place, which the main had brought, for another stream: it decoded them
// afresh from the next stream header, up to a second later (the main out
// 0.68 s before one: 1.29 s without programme), or from one the main had
// played already (80 ms of it again).
TEST(LateBackup, AFailoverToTheSameStreamLaterThanTheDelayGoesOnWhereTheMainStopped) {
  const double late = 0.6;
  // The main's last group just after a stream header (one every 12 groups,
  // at 6.12 s), and 0.68 s before the next one.
  const std::vector<double> stops = kOptimised ? std::vector<double>{6.2, 6.4} : std::vector<double>{6.4};
  for (const double before : stops) {
    SCOPED_TRACE(testing::Message() << "the main out from " << before << " s");
    RunPlan plan = LateBackup(0.5f, late);
    plan.before = before;
    plan.pause = 3.0;
    plan.after = 2.0;
    const Played p = OutageRun(plan).Run();
    ASSERT_FALSE(p.card.empty());
    // The stream time the card read last before the failover's stretch
    // without programme, and first after it.
    uint64_t lastBefore = 0, firstAfter = 0;
    double without = 0.0;
    bool stopped = false;
    for (size_t b = 0; b < p.bufferTime.size(); ++b) {
      if (p.bufferTime[b] < p.pauseFrom || p.bufferTime[b] > p.resume) continue;
      const uint32_t programme = p.bufferProgramme[b];
      without += static_cast<double>(p.frames - programme) / kRateD;
      if (programme == 0) {
        stopped = true;
      } else if (!stopped) {
        lastBefore = p.bufferStream[b];
      } else if (firstAfter == 0) {
        firstAfter = p.bufferStream[b] + 1 - programme;
      }
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(firstAfter, lastBefore + 1);
    EXPECT_LE(without, late + 0.1);
  }
}

// The backup later than its Delay: the main's packets after its return all
// play (nothing given up, no stretch without programme after the return),
// nothing is written over what the output holds, nothing clicks; the level
// rule moves the output once, and the pilot does not step. The main back
// 2 s after it went, at Delay 1 s: the output has placed the backup's first
// programme further on, and its reader still plays the pilot up to it.
TEST(LateBackup, AMainBackAheadOfABackupLaterThanTheDelayLosesNothing) {
  struct Case {
    float delay;
    double late;
    double pause;
  };
  // The sanitizer build runs the first case.
  const std::vector<Case> cases = kOptimised ? std::vector<Case>{{0.5f, 0.6, 4.0}, {0.5f, 0.8, 4.0}, {1.0f, 1.2, 2.0}}
                                             : std::vector<Case>{{0.5f, 0.6, 4.0}};
  for (const Case c : cases) {
    const double late = c.late;
    SCOPED_TRACE(testing::Message() << "the backup " << late << " s behind, Delay " << c.delay << " s, the main out "
                                    << c.pause << " s");
    RunPlan plan = LateBackup(c.delay, late);
    plan.pause = c.pause;
    const Played p = OutageRun(plan).Run();
    ASSERT_FALSE(p.card.empty());
    const std::vector<double> levels = LeftLevels(p);
    // From the main's return (as the output plays the backup then) to the end.
    const double back = p.resume + plan.delay;
    // The main's last programme: the backup's last datagram came `late` after it.
    const double end = p.last - late + plan.delay - 0.3;
    EXPECT_EQ(WithoutProgramme(p, levels, back, end), 0.0);
    EXPECT_EQ(Dips(p, levels, back, end), 0);
    EXPECT_EQ(Count(p.log, "output stream overwritten"), 0);
    const size_t returned = p.log.find("Switching to stream(s) on port 9000", p.log.find("port 9001"));
    ASSERT_NE(returned, std::string::npos);
    const std::string after = p.log.substr(returned);
    EXPECT_EQ(Count(after, "missing when due"), 0) << after;
    EXPECT_EQ(Count(after, "was lost"), 0) << after;
    const double steady = HighPeak(p, 2.0, 4.0);
    EXPECT_LE(HighPeak(p, back - 0.5, end), 2.0 * steady);
    // The level rule moves the output onto the main's time line once, where
    // the playout has come within a Delay of the main's newest, and the
    // pilot plays on across the move without a step (gated low, so that a
    // step under the cross-fade, where two pilots out of phase cancel, is
    // seen too).
    EXPECT_EQ(Count(after, "- resetting"), 1) << after;
    const size_t from = static_cast<size_t>(
        std::lower_bound(p.bufferTime.begin(), p.bufferTime.end(), back - 0.5) - p.bufferTime.begin());
    const size_t to = static_cast<size_t>(
        std::lower_bound(p.bufferTime.begin(), p.bufferTime.end(), end) - p.bufferTime.begin());
    const output_test::PhaseStep step =
        output_test::LargestPhaseStep(p.card, from * p.frames, to * p.frames, {}, kPilotLevel / 8);
    EXPECT_LE(step.degrees, 5.0) << "at " << p.TimeOf(step.at) << " s";
  }
}

}  // namespace late_backup_test
