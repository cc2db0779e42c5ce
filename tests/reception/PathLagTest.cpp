// The lag of each path of a stream behind the earliest, as PathLag measures
// it from the packets' arrivals on the fake steady clock: a main and a
// backup of one stream (the same bytes), each group's datagrams going at
// once when the group is complete, as an encoder sends them; and a port of
// another stream beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "reception/PathLag.h"
#include "reception/StreamLikeness.h"

namespace {
namespace path_lag_test {

constexpr uint32_t kRate = 192'000;
constexpr uint32_t kDuration = 2040;
constexpr int kGroup = 8;
constexpr double kGroupSeconds = kGroup * kDuration / static_cast<double>(kRate);

struct Path {
  int32_t port;
  uint32_t first;      // the stream's first time stamp
  uint32_t bytesSeed;  // the same for ports of the very same stream
  double lag;          // seconds behind the stream's own time
  std::vector<std::pair<double, double>> away;  // sent seconds, [from, to)
  double jitter = 0.0;  // each datagram up to this much later
};

struct Datagram {
  double at;  // seconds
  int32_t port;
  uint32_t timestamp;
  uint32_t seed;
};

// The encoder stops sending for `length` seconds before the group it would
// send at `at` (of the stream's time) and goes on with its count where it
// stopped: every group from there on goes that much later.
struct Pause {
  double at = 0.0, length = 0.0;
};

std::vector<Datagram> Arrivals(const std::vector<Path>& paths, int groups, uint32_t draw, Pause pause = {}) {
  std::vector<Datagram> out;
  std::mt19937 random(draw);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Path& p : paths) {
    for (int g = 0; g < groups; ++g) {
      const double sent = (g + 1) * kGroupSeconds;
      const auto away = [&](const auto& o) { return sent >= o.first && sent < o.second; };
      if (std::any_of(p.away.begin(), p.away.end(), away)) continue;
      const double paused = pause.length > 0.0 && sent >= pause.at ? pause.length : 0.0;
      for (int r = 0; r < kGroup; ++r) {
        const double late = p.lag + (p.jitter > 0.0 ? p.jitter * unit(random) : 0.0);
        out.push_back(
            {sent + paused + late, p.port, p.first + static_cast<uint32_t>(g * kGroup + r) * kDuration, p.bytesSeed});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Datagram& a, const Datagram& b) { return a.at < b.at; });
  return out;
}

// The datagram heard: its stream's bytes of its time stamp noted, and its
// arrival on the fake steady clock.
void Hear(reception::StreamLikeness* likeness, reception::PathLag* lag, const Datagram& d) {
  constexpr int64_t kStart = 5'000'000'000'000;
  uint8_t bytes[16];
  for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>((d.timestamp >> (i % 4)) * d.seed + i);
  likeness->Note(d.port, d.timestamp, reception::StreamLikeness::Digest(bytes, sizeof bytes));
  lag->Note(d.port, d.timestamp, kStart + static_cast<int64_t>(std::llround(d.at * 1e9)), kRate, kDuration);
}

// After each datagram, every port's lag against what it should be (once
// `settled` seconds have gone by): the largest error, and where it was.
struct Worst {
  double error = 0.0, at = 0.0;
  int32_t port = 0;
};

TEST(PathLag, EachPathsLagIsMeasuredAgainstTheEarliestOfItsOwnStream) {
  struct Case {
    const char* what;
    std::vector<Path> paths;
    uint32_t draw = 5;
    // How far a jittery path's lag may lie over its own.
    double over = 0.001;
  };
  // The main away 8 s from 20 s (back in the middle of a stream second),
  // the backup steady behind it.
  auto mainAndBackup = [](double behind) {
    return std::vector<Path>{{9000, 1'000'000, 1, 0.0, {{20.0, 28.0}}}, {9001, 1'000'000, 1, behind, {}}};
  };
  std::vector<Path> third = mainAndBackup(0.2);
  third[0].away.clear();
  // Another stream (other time stamps, half the count away, other bytes)
  // on a third port, on a path of its own.
  third.push_back({9002, 1'000'000 + 0x8000'0000u, 2, 0.05, {}});
  // Jittery paths: a lag read a little over a path's own lifts its
  // arrivals above the earliest's edge while it is on air alone; a little
  // under leaves them a little late, which the output's clock line takes.
  auto jittery = [&](double behind, double mainJitter) {
    std::vector<Path> paths = mainAndBackup(behind);
    paths[0].jitter = mainJitter;
    paths[1].jitter = 0.2;
    return paths;
  };
  const Case cases[] = {{"the backup at the main's time", mainAndBackup(0.0)},
                        {"the backup 10 ms behind", mainAndBackup(0.010)},
                        {"the backup 0.2 s behind", mainAndBackup(0.2)},
                        {"the backup 1.2 s behind", mainAndBackup(1.2)},
                        {"a third port of another stream", third},
                        {"both paths up to 0.2 s late, at one time", jittery(0.0, 0.2)},
                        // A draw whose least second on the main lies 4.7 ms
                        // under the backup's least before the main goes:
                        // the two edges' own lift, no lag.
                        {"both paths up to 0.2 s late, another draw", jittery(0.0, 0.2), 26, 0.0005},
                        {"the backup 0.2 s behind with up to 0.2 s more", jittery(0.2, 0.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reception::StreamLikeness likeness;
    reception::PathLag lag(&likeness);
    constexpr int64_t kStart = 5'000'000'000'000;
    double earliest = 1e9;
    for (const Path& p : c.paths) {
      if (p.bytesSeed == 1) earliest = std::min(earliest, p.lag);
    }
    Worst worst;
    bool backupMeasured = false;
    for (const Datagram& d : Arrivals(c.paths, static_cast<int>(40.0 / kGroupSeconds), c.draw)) {
      // Bytes of their stream's own for each time stamp.
      uint8_t bytes[16];
      for (uint32_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<uint8_t>((d.timestamp >> (i % 4)) * d.seed + i);
      }
      likeness.Note(d.port, d.timestamp, reception::StreamLikeness::Digest(bytes, sizeof bytes));
      lag.Note(d.port, d.timestamp, kStart + static_cast<int64_t>(std::llround(d.at * 1e9)), kRate, kDuration);
      for (const Path& p : c.paths) {
        const double measured = static_cast<double>(lag.Lag(p.port)) * 1e-9;
        const double own = p.bytesSeed == 1 ? p.lag - earliest : 0.0;
        if (p.port == 9001 && own > 0.0 && measured > 0.0) backupMeasured = true;
        // The main's lag, and another stream's, is nought at every
        // datagram; the backup's its path's once first measured.
        const bool jitters = p.jitter > 0.0 || c.paths[0].jitter > 0.0;
        // A jittery path's from 10 s on (it is measured over the seconds
        // both brought): never a millisecond over its own, and at most a few
        // under it.
        const bool judged = jitters ? d.at >= 10.0 : (p.port != 9001 || own == 0.0 || backupMeasured);
        const double off = measured - own;
        const double error = !judged ? 0.0 : (jitters ? std::max(off - c.over, -off - 0.005) + 0.0005 : std::fabs(off));
        if (error > worst.error) worst = {error, d.at, p.port};
      }
    }
    EXPECT_TRUE(backupMeasured || c.paths[1].lag == 0.0);
    EXPECT_LT(worst.error, 0.0005) << "port " << worst.port << " at " << worst.at << " s";
  }
}

// Both paths up to 0.2 s late at one time (each datagram its own draw),
// the backup a few milliseconds behind the main on one common origin, six
// draws each: the backup's lag from 15 s on (the main away from 20 s) lies
// within 0.75 ms over its own and 2 ms under it (the main's within 0.75 ms
// over none), so that its arrivals, set
// back by it while it is on air alone, lie on the main's line as closely as
// a backup's 50 ms behind did. Before, a difference within eight times
// both paths' lifts counted as no lag: about 8 ms here, so that a backup 2
// or 5 ms behind read none, one 8 ms behind now none, now 6.7 ms (the pilot
// drifted while it was alone and stepped when the main came back, 0.3-1.2
// Hz off for tens of seconds).
TEST(PathLag, BothPathsJitteryAFewMillisecondsApartAreMeasured) {
  for (double behind : {0.0, 0.002, 0.005, 0.008, 0.05}) {
    for (uint32_t draw = 1; draw <= 6; ++draw) {
      SCOPED_TRACE(testing::Message() << behind * 1e3 << " ms behind, draw " << draw);
      const std::vector<Path> paths{{9000, 1'000'000, 1, 0.0, {{20.0, 28.0}}, 0.2},
                                    {9001, 1'000'000, 1, behind, {}, 0.2}};
      reception::StreamLikeness likeness;
      reception::PathLag lag(&likeness);
      constexpr int64_t kStart = 5'000'000'000'000;
      double over = 0.0, under = 0.0;
      for (const Datagram& d : Arrivals(paths, static_cast<int>(60.0 / kGroupSeconds), draw)) {
        uint8_t bytes[16];
        for (uint32_t i = 0; i < sizeof bytes; ++i) {
          bytes[i] = static_cast<uint8_t>((d.timestamp >> (i % 4)) * d.seed + i);
        }
        likeness.Note(d.port, d.timestamp, reception::StreamLikeness::Digest(bytes, sizeof bytes));
        lag.Note(d.port, d.timestamp, kStart + static_cast<int64_t>(std::llround(d.at * 1e9)), kRate, kDuration);
        if (d.at < 15.0) continue;
        const double off = static_cast<double>(lag.Lag(9001)) * 1e-9 - behind;
        over = std::max({over, off, static_cast<double>(lag.Lag(9000)) * 1e-9});
        under = std::max(under, -off);
      }
      EXPECT_LE(over, 0.00075);
      EXPECT_LE(under, 0.002);
    }
  }
}

// Both paths up to 0.2 s late at one time, 0-50 ms apart, the main out
// early and often: 20 s from 8 s, 8 s from 36 s, 2 s from 52 s. The lag in
// force at a failover is what the backup's arrivals are set back by for all
// of its next stretch on air alone; at the second failover the output's
// stream clock line is in use, and the backup's arrivals told a few
// milliseconds off bend it. By then both paths have brought a dozen whole
// seconds, half of them before the first outage, more than half a minute
// before. Judged from just before the second failover (35 s) on: within
// 0.75 ms over its own and 2 ms under (the main's within 0.75 ms over none),
// six draws each. Before, the seconds before the first outage had left the
// half minute kept: over the eight or nine left, a backup 2, 5 or 8 ms
// behind read none and one 50 ms behind 3.6-8.7 ms under or 5 ms over; on
// the real program a backup 5 ms behind read 14.5 ms at the second
// failover, and the speed law ran at its bound from then on.
TEST(PathLag, AMainOutEarlyAndOftenLeavesTheBackupsLagMeasuredAtEachFailover) {
  struct Off {
    double over = 0.0, under = 0.0, overAt = 0.0, underAt = 0.0;
  };
  for (double behind : {0.0, 0.002, 0.005, 0.008, 0.05}) {
    for (uint32_t draw = 1; draw <= 6; ++draw) {
      SCOPED_TRACE(testing::Message() << behind * 1e3 << " ms behind, draw " << draw);
      const std::vector<Path> paths{{9000, 1'000'000, 1, 0.0, {{8.0, 28.0}, {36.0, 44.0}, {52.0, 54.0}}, 0.2},
                                    {9001, 1'000'000, 1, behind, {}, 0.2}};
      reception::StreamLikeness likeness;
      reception::PathLag lag(&likeness);
      Off worst;
      for (const Datagram& d : Arrivals(paths, static_cast<int>(60.0 / kGroupSeconds), draw)) {
        Hear(&likeness, &lag, d);
        if (d.at < 35.0) continue;
        const double off = static_cast<double>(lag.Lag(9001)) * 1e-9 - behind;
        const double mainOver = static_cast<double>(lag.Lag(9000)) * 1e-9;
        if (std::max(off, mainOver) > worst.over) {
          worst.over = std::max(off, mainOver);
          worst.overAt = d.at;
        }
        if (-off > worst.under) {
          worst.under = -off;
          worst.underAt = d.at;
        }
      }
      EXPECT_LE(worst.over, 0.00075) << "at " << worst.overAt << " s";
      EXPECT_LE(worst.under, 0.002) << "at " << worst.underAt << " s";
    }
  }
}

// Over the first seconds two equal paths, both up to 0.2 s late at one
// time, read no lag: each class's least then lies on a handful of jittery
// arrivals, and the classes' mean of them read one path milliseconds behind
// the other (the main out 8 s after the start: the backup alone on air, set
// back by it, bent the pilot 0.5-0.7 Hz for tens of seconds). Six draws, the
// lags read from 3 s to 12 s.
TEST(PathLag, TwoEqualJitteryPathsReadNoLagOverTheirFirstSeconds) {
  for (uint32_t draw = 1; draw <= 6; ++draw) {
    SCOPED_TRACE(testing::Message() << "draw " << draw);
    const std::vector<Path> paths{{9000, 1'000'000, 1, 0.0, {}, 0.2}, {9001, 1'000'000, 1, 0.0, {}, 0.2}};
    reception::StreamLikeness likeness;
    reception::PathLag lag(&likeness);
    constexpr int64_t kStart = 5'000'000'000'000;
    double over = 0.0;
    for (const Datagram& d : Arrivals(paths, static_cast<int>(12.0 / kGroupSeconds), draw)) {
      uint8_t bytes[16];
      for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>((d.timestamp >> (i % 4)) * d.seed + i);
      likeness.Note(d.port, d.timestamp, reception::StreamLikeness::Digest(bytes, sizeof bytes));
      lag.Note(d.port, d.timestamp, kStart + static_cast<int64_t>(std::llround(d.at * 1e9)), kRate, kDuration);
      if (d.at < 3.0) continue;
      over = std::max({over, static_cast<double>(lag.Lag(9000)) * 1e-9, static_cast<double>(lag.Lag(9001)) * 1e-9});
    }
    EXPECT_LE(over, 0.00075);
  }
}

// An encoder that pauses and goes on with its count where it stopped (40 s
// into the stream, 80 s of it after): from there on its packets come the
// pause later against their time stamps, over every path at once. A steady
// backup 5 ms behind the main keeps its lag through the pause and after it,
// whatever its length, and the main's stays none. Before, the seconds after
// the pause lay above each path's least by the whole pause, as if jitter
// had lifted them: from a pause of 30 s on the backup read no lag for the
// minute its seconds before the pause were kept, and from 150 s on the
// lifts' squares overflowed.
TEST(PathLag, AnEncodersPauseLeavesEachPathsLagAsItWas) {
  for (double pause : {2.0, 30.0, 150.0, 1200.0, 86400.0}) {
    SCOPED_TRACE(testing::Message() << "a pause of " << pause << " s");
    const std::vector<Path> paths{{9000, 1'000'000, 1, 0.0, {}}, {9001, 1'000'000, 1, 0.005, {}}};
    reception::StreamLikeness likeness;
    reception::PathLag lag(&likeness);
    Worst worst;
    for (const Datagram& d : Arrivals(paths, static_cast<int>(120.0 / kGroupSeconds), 1, {40.0, pause})) {
      Hear(&likeness, &lag, d);
      if (d.at < 10.0) continue;
      for (const Path& p : paths) {
        const double error = std::fabs(static_cast<double>(lag.Lag(p.port)) * 1e-9 - p.lag);
        if (error > worst.error) worst = {error, d.at, p.port};
      }
    }
    EXPECT_LT(worst.error, 0.001) << "port " << worst.port << " at " << worst.at << " s";
  }
}

// A stream whose time stamps run at a sixth of the rate the receiver is
// set for (an encoder at 32 kHz, the receiver at 192 kHz): each path's
// packets come later against their time stamps by five sixths of a second
// every second, and over the seconds kept they lie above the least by up
// to most of a minute. Such lags tell nothing, but they lie within the
// paths' own: before, the lifts' squares overflowed 64 bits, and the main
// read a lag of 9.2e9 s.
TEST(PathLag, AStreamAtASixthOfTheRateSetReadsNoLagBeyondItsPaths) {
  const std::vector<Path> paths{{9000, 1'000'000, 1, 0.0, {}}, {9001, 1'000'000, 1, 0.005, {}}};
  reception::StreamLikeness likeness;
  reception::PathLag lag(&likeness);
  Worst worst;
  for (Datagram d : Arrivals(paths, static_cast<int>(120.0 / kGroupSeconds), 1)) {
    const double behind = d.port == 9001 ? 0.005 : 0.0;
    d.at = (d.at - behind) * 6.0 + behind;
    Hear(&likeness, &lag, d);
    for (const Path& p : paths) {
      const double over = static_cast<double>(lag.Lag(p.port)) * 1e-9 - p.lag;
      if (over > worst.error) worst = {over, d.at, p.port};
    }
  }
  EXPECT_LE(worst.error, 0.001) << "port " << worst.port << " at " << worst.at << " s";
}

}  // namespace path_lag_test
}  // namespace
