// The stream's clock as the output follows it, on every pairing of paths a
// station runs: the receiver's packet path (its port gate, its paths' lags
// and the set-back it tells of each arrival), the speed law and the card on
// one test clock (ClockedPlayout.h, Script::ports), over whole streams of
// four minutes and of 100 s with the main port out, at least twenty draws
// of the network a cell. Judged as a listener's pilot meter reads what the
// card played: every second from 30 s (a stream 100 ppm off: from 60 s,
// which is how long a start takes to find such a clock) within 0.2 Hz of
// the stream's own pilot.
//
// ClockMatrix.DISABLED_Table prints one line a cell (scripts/clock-matrix.sh
// runs it in shards and says whether any cell went beyond); a fixed set of
// its cells and draws runs with the optimised build's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/output/ClockedPlayout.h"

namespace clock_matrix {
namespace {

#ifdef NDEBUG
constexpr bool kOptimised = true;
#else
constexpr bool kOptimised = false;
#endif

constexpr double kPilotHz = 19000.0;
constexpr double kInStepHz = 0.2;

// How the stream comes: its ports' paths (the first preferred) and its
// clock against the card's.
struct Row {
  std::string name;
  std::vector<playout_test::Script::Port> ports;
  double ppm = 0.0;
};

// How long, and when the main is out (none with one port: the stream
// alone, without a pause).
struct Run {
  const char* name;
  double seconds;
  std::vector<std::pair<double, double>> outages;
};

const std::vector<Run>& Runs() {
  static const std::vector<Run> runs = {
      {"240s", 240.0, {{20.0, 28.0}}},
      {"100s", 100.0, {{20.0, 40.0}, {60.0, 68.0}, {85.0, 87.0}}},
  };
  return runs;
}

playout_test::Script::Port Path(double lag, double jitter) {
  playout_test::Script::Port p;
  p.lag = lag;
  p.jitter = jitter;
  return p;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  std::string t = text;
  for (char& c : t) {
    if (c == '.') c = '_';
  }
  return t;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    r.push_back({"OnePort_Steady", {Path(0.0, 0.0)}});
    r.push_back({"OnePort_Jitter0_1", {Path(0.0, 0.1)}});
    r.push_back({"OnePort_Jitter0_2", {Path(0.0, 0.2)}});
    playout_test::Script::Port lossy = Path(0.0, 0.03);
    lossy.loss = 0.01;
    lossy.duplicates = true;
    r.push_back({"OnePort_Lossy1pc_Jitter0_03_Twice", {lossy}});
    for (double ms : {0.0, 10.0}) {
      r.push_back({"TwinSteady_" + Seconds(ms) + "msApart", {Path(0.0, 0.0), Path(ms * 1e-3, 0.0)}});
    }
    for (double jitter : {0.1, 0.2}) {
      for (double behind : {0.0, 0.2}) {
        r.push_back({"MainJitter" + Seconds(jitter) + "_SteadyBackup" + (behind == 0.0 ? "OnTime" : "0_2sBehind"),
                     {Path(0.0, jitter), Path(behind, 0.0)}});
      }
    }
    for (double jitter : {0.05, 0.1, 0.2}) {
      for (double ms : {0.0, 2.0, 3.0, 5.0, 8.0, 20.0, 50.0}) {
        r.push_back({"BothJitter" + Seconds(jitter) + "_" + Seconds(ms) + "msApart",
                     {Path(0.0, jitter), Path(ms * 1e-3, jitter)}});
      }
    }
    for (double ppm : {100.0, -100.0}) {
      const std::string clock = ppm > 0 ? "_Stream100ppmFast" : "_Stream100ppmSlow";
      r.push_back({"TwinSteady_0msApart" + clock, {Path(0.0, 0.0), Path(0.0, 0.0)}, ppm});
      r.push_back({"BothJitter0_2_8msApart" + clock, {Path(0.0, 0.2), Path(0.008, 0.2)}, ppm});
    }
    return r;
  }();
  return rows;
}

struct Cell {
  const Row* row;
  const Run* run;
  std::string Name() const { return row->name + "_" + run->name; }
};

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (const Row& row : Rows()) {
    for (const Run& run : Runs()) cells.push_back({&row, &run});
  }
  return cells;
}

using Judged = playout_test::Result::PilotFollow;

Judged RunCell(const Cell& c, uint32_t draw) {
  playout_test::Script script;
  script.delay = 1.0f;
  script.cardFrames = 4096;
  script.burst = 8;
  script.cardJitter = 0.003;
  script.meterSeconds = 1.0;
  script.seed = draw;
  script.seconds = c.run->seconds;
  script.streamPpm = c.row->ppm;
  script.ports = c.row->ports;
  if (script.ports.size() > 1) script.ports[0].outages = c.run->outages;
  const playout_test::Result r = playout_test::ClockedPlayout(script).Run();
  const double own = kPilotHz * (1.0 + c.row->ppm * 1e-6);
  const double from = c.row->ppm != 0.0 ? 60.0 : 30.0;
  const Judged j = r.PilotAgainst(own, from, kInStepHz);
  if (std::getenv("CLOCK_MATRIX_LOG") != nullptr) std::printf("%s\n", r.log.c_str());
  if (std::getenv("CLOCK_MATRIX_DUMP") != nullptr) {
    std::printf("%s draw %u: speed %.7f..%.7f, level %.4f..%.4f Delays\n", c.Name().c_str(), draw, r.minSpeed,
                r.maxSpeed, r.MeanLevel(30.0, 40.0), r.MeanLevel(80.0, 90.0));
    for (size_t i = 0; i + 1 < r.pilot.size(); ++i) {
      std::printf("%s draw %u: %.0f s %+.3f Hz\n", c.Name().c_str(), draw, r.pilotTime[i], r.pilot[i].hz - own);
    }
  }
  return j;
}

double FromEnvironment(const char* name, double otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atof(v) : otherwise;
}

// The whole table: CLOCK_MATRIX_DRAWS draws a cell (20) from draw
// CLOCK_MATRIX_FIRST (1) on, the cells whose names CLOCK_MATRIX_CELLS (a
// regular expression) finds, those of shard CLOCK_MATRIX_SHARD of
// CLOCK_MATRIX_SHARDS. One line a cell, after its index in the table:
// CELL i NAME draws N beyond S worst W Hz (the seconds beyond 0.2 Hz over
// all draws, the worst second of all; then in how many draws there were
// seconds beyond, and in which draw and when the worst was: over 0.2 s of
// jitter a draw in a few hundred goes beyond over its first minute, which a
// table of many draws a cell shows as a rate).
TEST(ClockMatrix, DISABLED_Table) {
  const int draws = static_cast<int>(FromEnvironment("CLOCK_MATRIX_DRAWS", 20.0));
  const uint32_t first = static_cast<uint32_t>(FromEnvironment("CLOCK_MATRIX_FIRST", 1.0));
  const int shard = static_cast<int>(FromEnvironment("CLOCK_MATRIX_SHARD", 0.0));
  const int shards = std::max(1, static_cast<int>(FromEnvironment("CLOCK_MATRIX_SHARDS", 1.0)));
  const char* pattern = std::getenv("CLOCK_MATRIX_CELLS");
  const std::regex only(pattern != nullptr ? pattern : ".*");
  const std::vector<Cell> cells = Cells();
  for (size_t i = 0; i < cells.size(); ++i) {
    // Each shard a share of both runs' cells (the four-minute ones are the
    // longer).
    if (static_cast<int>((i + i / 2) % shards) != shard || !std::regex_search(cells[i].Name(), only)) continue;
    int beyond = 0, windows = 0, failing = 0;
    double worst = 0.0, worstAt = 0.0;
    uint32_t worstDraw = first;
    for (int d = 0; d < draws; ++d) {
      const Judged j = RunCell(cells[i], first + static_cast<uint32_t>(d));
      beyond += j.beyond;
      failing += j.beyond > 0 ? 1 : 0;
      windows += j.windows;
      if (std::fabs(j.worst) > std::fabs(worst)) {
        worst = j.worst;
        worstAt = j.worstAt;
        worstDraw = first + static_cast<uint32_t>(d);
      }
    }
    std::printf("CELL %zu %s draws %d beyond %d worst %+.3f Hz (in %d of the draws; the worst in draw %u at %.0f s; %d seconds "
                "judged)\n",
                i, cells[i].Name().c_str(), draws, beyond, worst, failing, worstDraw, worstAt, windows);
    std::fflush(stdout);
  }
}

// A fixed few of the table's cells and draws: every second judged within
// 0.2 Hz of the stream's own. Among them draws that went beyond: a steady
// backup beside a jittery main whose points pulled the lines' lateness
// down to nothing (draw 1016, -0.28 Hz), and both paths jittery, where the
// surest of the lines held itself surer than it was over a main's gap
// (draw 1001, +0.31 and +0.62 Hz), or where the backup's arrivals were
// told only while it was on air, its line over the main's 20 s outage
// starting from nothing (draw 2001, -0.28 Hz).
TEST(ClockMatrix, AFixedSetOfItsDrawsHolds) {
  if (!kOptimised) GTEST_SKIP() << "runs in the optimised build";
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> set = {
      {"OnePort_Jitter0_2_240s", {1, 2}},
      {"TwinSteady_10msApart_100s", {1, 2}},
      {"MainJitter0_1_SteadyBackupOnTime_240s", {1, 2}},
      {"MainJitter0_2_SteadyBackup0_2sBehind_100s", {1, 2}},
      {"MainJitter0_2_SteadyBackup0_2sBehind_240s", {1016}},
      {"BothJitter0_2_5msApart_100s", {1, 2}},
      {"BothJitter0_2_3msApart_100s", {2001}},
      {"BothJitter0_1_50msApart_240s", {1, 2}},
      {"BothJitter0_1_5msApart_240s", {1001}},
      {"BothJitter0_2_8msApart_240s", {1001}},
  };
  for (const Cell& c : Cells()) {
    const auto it = std::find_if(set.begin(), set.end(), [&](const auto& s) { return s.first == c.Name(); });
    if (it == set.end()) continue;
    for (uint32_t draw : it->second) {
      const Judged j = RunCell(c, draw);
      std::printf("[ figures  ] %s draw %u: %d of %d seconds beyond 0.2 Hz, worst %+.3f Hz at %.0f s\n",
                  c.Name().c_str(), draw, j.beyond, j.windows, j.worst, j.worstAt);
      EXPECT_GT(j.windows, 60) << c.Name();
      EXPECT_EQ(j.beyond, 0) << c.Name() << " draw " << draw << ": worst " << j.worst << " Hz at " << j.worstAt;
    }
  }
}

}  // namespace
}  // namespace clock_matrix
