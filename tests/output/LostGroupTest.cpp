// A stream that runs on while some of its packet groups are lost on the way
// (or come late by a slower path), end to end on one test clock
// (OutageDriver.h), at every Delay a station may choose. What the card
// plays is measured as a listener and a receiver get it:
// - every stretch without programme is as long as the programme from the
//   first lost packet to the next stream header, the only place the stream
//   can go on (to a tenth of a second), and a group that comes late within
//   the Delay less 0.3 s costs nothing;
// - the output keeps its place: no jump, no reset of its level, nothing
//   overwritten;
// - one pilot: its phase, measured every millisecond, never steps, and it
//   stays within 0.2 Hz of 19 kHz in every second;
// - no click: the signal above 70 kHz no higher than in a clean decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "output/MpxOutputBuffer.h"
#include "tests/output/OutageDriver.h"
#include "tests/output/PilotMeter.h"

// A namespace of its own: the build may compile the test files of a target as
// one unit.
namespace lost_group_test {

using namespace outage_test;
using output_test::LargestPhaseStep;
using output_test::PhaseStep;
using output_test::PilotMeter;

// A stretch of card buffers that did not play the stream's programme
// throughout, in seconds of the card.
struct Stretch {
  double at = 0.0, seconds = 0.0;
};
std::vector<Stretch> StretchesWithoutProgramme(const Played& p, double from, double to) {
  std::vector<Stretch> out;
  const double buffer = static_cast<double>(p.frames) / kRateD;
  bool started = false, inStretch = false;
  for (size_t b = 0; b < p.bufferTime.size(); ++b) {
    const double t = p.bufferTime[b];
    if (t < from || t > to) continue;
    const bool programme = p.bufferStream[b] != MpxOutputBuffer::kEmpty && p.bufferProgramme[b] + 8 >= p.frames;
    started |= programme;  // from the first programme on
    if (!started || programme) {
      inStretch = false;
      continue;
    }
    if (!inStretch) out.push_back({t, 0.0});
    inStretch = true;
    out.back().seconds = t + buffer - out.back().at;
  }
  return out;
}

// The log's lines from `seconds` after the first packet on (the test clock
// starts at 1000 s, and every line begins with its time of day).
std::string LogFrom(const std::string& log, double seconds) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.size() < 23 || line[13] != ':' || line[16] != ':') continue;
    const double t = std::stoi(line.substr(11, 2)) * 3600.0 + std::stoi(line.substr(14, 2)) * 60.0 +
                     std::stod(line.substr(17, 6)) - 1000.0;
    if (t >= seconds) out += line + "\n";
  }
  return out;
}

int CountInLog(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A click: the signal above 70 kHz beyond the clean decode's largest by this
// factor (as the other outage tests count one).
constexpr double kClickFactor = 4.0;
// A phase step the ear and a receiver's stereo decoder notice; a clean pilot
// moves well under a degree in a millisecond, a bend within the pilot's
// tolerance less than one.
constexpr double kPhaseStepDegrees = 5.0;
constexpr double kPilotHz = 0.2;

// The very stream over a second path too, behind the main's (the main
// preferred); a loss of RunPlan::losses is then lost on both.
struct TwinPath {
  double behind = 0.0;  // seconds the second path's datagrams come after the main's (0: one path)
  // Which the receiver hears first: the main (the second path's sender
  // starts later), both at once (both live when it starts: the main's
  // first datagram with the second path's first), both live with the
  // second path's first two datagrams just before the main's first (its
  // first lost on the way, or a little jitter), or the second path alone
  // (the main's sender starts later).
  enum class First { kMain, kBoth, kBothSecondAhead, kSecond } first = First::kMain;
};

struct Case {
  std::string name;
  float delay;
  std::vector<RunPlan::Loss> losses;
  bool gpsOutput = false;
  TwinPath twin = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void Check(const Case& c) {
  RunPlan plan;
  plan.levelSteps = true;
  plan.delay = c.delay;
  plan.before = 7.0;
  plan.after = 7.0;
  plan.losses = c.losses;
  plan.gpsOutput = c.gpsOutput;
  if (c.twin.behind > 0.0) {
    plan.secondPort = RunPlan::SecondPort::kSameStream;
    plan.secondPortLate = c.twin.behind;
    // Both live: the main's sender began as long before the receiver as
    // the second path lags (and a little less: the second path's first
    // datagrams come first), so that the first datagrams of both come at
    // once.
    using First = TwinPath::First;
    const double packet = kDuration / kRateD;
    plan.mainFrom = c.twin.first == First::kMain              ? 0.0
                    : c.twin.first == First::kBoth            ? c.twin.behind
                    : c.twin.first == First::kBothSecondAhead ? c.twin.behind + 2.0 * packet
                                                              : c.twin.behind + 1.5;  // as the cases below
  }
  // The stream runs on until every loss is due to play and a late group
  // has come, as a stream does.
  for (const RunPlan::Loss& loss : c.losses) {
    plan.after = std::max(plan.after, loss.at + std::max(loss.late + 2.0, c.delay + 1.5) - plan.before);
  }
  OutageRun run(plan);
  const Played p = run.Run();
  ASSERT_FALSE(p.card.empty());
  const double interval = plan.headerEvery * kDuration / kRateD;
  if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) std::printf("%s\n", p.log.c_str());

  // The programme missing on the card, loss by loss, against what the loss
  // takes: from its first packet to the next stream header (up to the end
  // of the stream: a late group may come after it).
  // (The second path's last datagram comes its lag after the main's.)
  const double end = std::min(p.last - c.twin.behind, plan.before + plan.after) + plan.delay - 0.3;
  const std::vector<Stretch> stretches = StretchesWithoutProgramme(p, 0.0, end);
  std::vector<double> expected;
  for (size_t i = 0; i < p.lost.size(); ++i) {
    // Late within the Delay, or brought by the other path: nothing is missing.
    if (c.losses[i].late >= 0.0 || c.losses[i].secondOnly) continue;
    ASSERT_TRUE(p.lost[i].headerFollows);
    const double seconds = static_cast<double>(p.lost[i].header - p.lost[i].from) / kRateD;
    // Adjacent losses before one header are one stretch.
    if (!expected.empty() && i > 0 && p.lost[i - 1].header == p.lost[i].header) continue;
    expected.push_back(seconds);
  }
  std::string figures;
  for (const Stretch& s : stretches) figures += " " + std::to_string(s.seconds).substr(0, 5) + "@" + std::to_string(s.at).substr(0, 5);
  EXPECT_EQ(stretches.size(), expected.size()) << "stretches without programme:" << figures;
  for (size_t i = 0; i < std::min(stretches.size(), expected.size()); ++i) {
    EXPECT_NEAR(stretches[i].seconds, expected[i], 0.1) << "stretch " << i << " at " << stretches[i].at;
  }

  // The output keeps its place through every loss, and its level is never
  // reset: it stands where it took the stream up (with two paths, the Delay
  // behind the main, or the Delay and the later path's lag: either within
  // the level rule's band).
  const std::string afterLoss = LogFrom(p.log, p.lost.empty() ? 0.0 : p.lost[0].due);
  for (const char* text : {"Buffer empty", "coming from silence", "output stream overwritten", "placed as after a move",
                           "Packet buffer full"}) {
    EXPECT_EQ(CountInLog(afterLoss, text), 0) << text;
  }
  EXPECT_EQ(CountInLog(p.log, "Buffer out of range"), 0);
  // Nothing is said lost that came in time.
  EXPECT_EQ(CountInLog(p.log, "was lost and cannot be rebuilt"), static_cast<int>(expected.size()));

  // One pilot, in step, and no click.
  const size_t to = std::min(p.card.size(), static_cast<size_t>(end * kRateD));
  const PhaseStep step = LargestPhaseStep(p.card, 0, to, {}, kPilotLevel / 2);
  EXPECT_LT(step.degrees, kPhaseStepDegrees) << "the pilot's phase steps at " << p.TimeOf(step.at) << " s";
  // In step once the speed control has found the stream, a second after it
  // starts to play.
  const size_t from = static_cast<size_t>((c.delay + 1.0) * kRateD);
  PilotMeter meter(kRateD, 1.0);
  meter.Add(p.card.data() + from, to - from);
  double worstHz = 0.0;
  for (const PilotMeter::Window& w : meter.Windows()) worstHz = std::max(worstHz, std::fabs(w.hz - 19000.0));
  EXPECT_LT(worstHz, kPilotHz);
  double highPeak = 0.0;
  for (const StepWindow& w : AnalyseSteps(p)) {
    if (w.time > 2.5 && w.time < end) highPeak = std::max(highPeak, w.highPeak);
    if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr && w.highPeak > kClickFactor * CleanHighPeak()) {
      std::printf("click at %.3f s: %.4f above 70 kHz\n", w.time, w.highPeak);
    }
  }
  const double click = highPeak / CleanHighPeak();
  EXPECT_LE(click, kClickFactor);
  // Where the output plays: its latency behind the main's datagrams at the
  // end (the card's time less the stream time it played).
  double latency = 0.0;
  for (size_t b = 0; b < p.bufferTime.size(); ++b) {
    if (p.bufferStream[b] == MpxOutputBuffer::kEmpty || p.bufferTime[b] > end) continue;
    const uint32_t played = static_cast<uint32_t>(p.bufferStream[b] - plan.firstTimestamp);
    latency = p.bufferTime[b] - static_cast<double>(played) / kRateD;
  }
  std::printf("%s: plays %.2f s behind the main; without programme%s (loss to next header:", c.name.c_str(), latency,
              figures.c_str());
  for (double e : expected) std::printf(" %.3f", e);
  std::printf(" s, header interval %.2f s); largest pilot phase step %.2f degrees; pilot at most %.3f Hz off in a "
              "second; above 70 kHz %.2f times the clean decode's\n",
              interval, step.degrees, worstHz, click);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (float delay : {0.5f, 1.0f, 3.0f, 6.0f, 14.0f}) {
    const std::string d = "_Delay" + std::to_string(static_cast<int>(delay * 10.0f)) + "tenths";
    cases.push_back({"OneGroup" + d, delay, {{4.6, 1, -1.0}}});
    cases.push_back({"TwoAdjacentGroups" + d, delay, {{4.6, 2, -1.0}}});
    cases.push_back({"FiveGroupsSpread" + d, delay,
                     {{3.1, 1, -1.0}, {4.7, 1, -1.0}, {6.3, 1, -1.0}, {7.9, 1, -1.0}, {9.5, 1, -1.0}}});
    // As late as may cost nothing: the Delay less 0.3 s.
    cases.push_back({"AGroupLate" + d, delay, {{4.6, 1, delay - 0.3}}});
  }
  // A group lost on both paths of the very stream, the second path well
  // behind the main (within the level rule's band of the Delay: the
  // output stands where it took the stream up), whichever path the
  // receiver heard first. Heard first on the later path, the output plays
  // its lag further behind the main than the Delay for good. Before, a
  // packet could play only a Delay behind the newest: the blocks decoded
  // from the main's packets after the next stream header were dropped
  // before the reader came to them, the later path's copies were
  // duplicates, and the output went on that lag less the way's length
  // after the header (0.8 s behind at Delay 2.5 s: 0.80 s without
  // programme where the way is 0.60 s). A second path 1.0 and 1.2 s behind
  // at Delay 2.5 s puts the output 1.4 and 1.48 Delays behind the main's
  // arrivals, in the band, above where a level gone bad comes back in it.
  // Before, the level went bad as the main took over, in the silence before
  // the stream the output had placed (read against the reader's own time:
  // a fifth of the Delay), and was reset before the loss, or at it where the
  // playout waited for the lost group: 2.1 and 1.9 s without programme,
  // and a second reset after it put the output on the main's time line.
  using First = TwinPath::First;
  struct Twin {
    const char* name;
    float delay;
    double behind;
  };
  for (const Twin t : {Twin{"Behind08_Delay25tenths", 2.5f, 0.8}, Twin{"Behind09_Delay30tenths", 3.0f, 0.9},
                       Twin{"Behind035_Delay10tenths", 1.0f, 0.35}, Twin{"Behind10_Delay25tenths", 2.5f, 1.0},
                       Twin{"Behind12_Delay25tenths", 2.5f, 1.2}}) {
    for (const First first : {First::kMain, First::kBoth, First::kBothSecondAhead, First::kSecond}) {
      const char* order = first == First::kMain              ? "MainFirst"
                          : first == First::kBoth            ? "BothLive"
                          : first == First::kBothSecondAhead ? "BothLiveSecondAhead"
                                                             : "SecondFirst";
      // 0.6 s before the next stream header (the stream starts with one,
      // and has one every 1.02 s).
      cases.push_back({std::string("LostOnBothPaths_") + t.name + "_" + order, t.delay, {{5.45, 1, -1.0}}, false,
                       {t.behind, first}});
    }
    // Heard first on the later path, the main comes ahead of it, not known
    // as its stream until the later path's copies meet the main's: the main
    // takes over at its first stream header, the later path filling up to
    // there. A group the later path alone lost before that header, which
    // the main brought (before its header, well before the other's copy
    // was due), costs nothing. Before, the main's packets before its header
    // were taken for another stream's: it cost the way to the header (0.8 s
    // behind at Delay 2.5 s, the group 0.43 s before it: 0.43 s).
    const double mainFrom = t.behind + 1.5;
    cases.push_back({std::string("LostOnTheLaterPathAlone_") + t.name + "_SecondFirst", t.delay,
                     {{mainFrom + 0.1, 1, -1.0, true}}, false, {t.behind, First::kSecond}});
  }
  // The GPS-synchronised output on its fallback timing plays the same buffer.
  for (float delay : {1.0f, 3.0f}) {
    const std::string d = "_Delay" + std::to_string(static_cast<int>(delay * 10.0f)) + "tenths";
    cases.push_back({"OneGroupOnTheGpsOutput" + d, delay, {{4.6, 1, -1.0}}, true});
  }
  return cases;
}

class LostGroups : public ::testing::TestWithParam<Case> {};

TEST_P(LostGroups, CostOnlyTheWayToTheNextHeader) {
  // The sanitizer build meets the same paths in the outage return table.
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  Check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, LostGroups, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace lost_group_test
