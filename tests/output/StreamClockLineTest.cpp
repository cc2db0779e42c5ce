// The line along a clock's earliest events (the stream's arrivals, the
// card's callbacks): how it holds while the events scatter as a network
// makes them, and where it starts afresh.
#include "output/StreamClockLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

constexpr double kRate = 192000.0;
constexpr double kPacket = 2040.0;  // samples
constexpr int kGroup = 8;

// An arrival over one of several paths: when, the count it brings, the
// way it came.
struct Note {
  double at, end;
  int64_t path;
};

// Each recovery group's first of eleven datagrams sent at once, each up to
// `jitter` seconds late, over `seconds` of groups: note(g, its lateness)
// makes group g's note; the notes in the order they came.
template <typename F>
std::vector<Note> GroupFirsts(uint32_t seed, double jitter, double seconds, F note) {
  const double groupSeconds = kGroup * kPacket / kRate;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> late(0.0, jitter);
  std::vector<Note> notes;
  for (int g = 0; g * groupSeconds < seconds; ++g) {
    double first = 1e9;
    for (int d = 0; d < 11; ++d) first = std::min(first, late(random));
    notes.push_back(note(g, first));
  }
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
  return notes;
}

// A stream whose groups of eight packets are sent at once, each datagram
// up to `jitter` seconds late; the count an arrival brings is the end of the
// newest packet come so far. From `stepAt` seconds on the stream's time
// stamps run `step` seconds ahead (0: none). Returns the line's restarts.
uint32_t Restarts(double jitter, double seconds, uint32_t seed, double stepAt = 1e9, double step = 0.0) {
  output::StreamClockLine line(kRate, 12.0, 0.04, 8);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> late(0.0, jitter);
  struct Arrival {
    double at, end;
  };
  std::vector<Arrival> arrivals;
  const double groupSeconds = kGroup * kPacket / kRate;
  for (int g = 0; g * groupSeconds < seconds; ++g) {
    for (int r = 0; r < kGroup; ++r) {
      const double sent = g * groupSeconds;
      double end = (g * kGroup + r + 1) * kPacket;
      if (sent >= stepAt) end += step * kRate;
      arrivals.push_back({1000.0 + sent + late(random), end});
    }
  }
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  double newest = 0.0;
  for (const Arrival& a : arrivals) {
    newest = std::max(newest, a.end);
    line.Arrival(a.at * kRate, newest);
  }
  return line.Restarts();
}

// Groups sent at once, with 150 ms of jitter or none: late arrivals and
// how they crowd are no move of the line; a jump of the stream's time
// stamps, on or back, is.
TEST(StreamClockLine, HoldsThroughJitterAndStartsAfreshOnlyWhereTheStreamJumped) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(Restarts(0.150, 180.0, seed), 0u);
    EXPECT_EQ(Restarts(0.0, 60.0, seed), 0u);
    // The stream's time stamps jump on or back: afresh.
    EXPECT_GE(Restarts(0.150, 120.0, seed, 60.0, 0.5), 1u);
    EXPECT_GE(Restarts(0.150, 120.0, seed, 60.0, -0.2), 1u);
    EXPECT_GE(Restarts(0.0, 120.0, seed, 60.0, 0.05), 1u);
  }
}

// A card's callbacks (4096-frame periods, up to 0.3 ms late) whose clock
// stood still once for `stall` seconds at `stallAt`, its periods going on
// in the new phase: the line of the card's frames (as the output keeps it)
// reads the card's rate within 0.5 ppm from 20 s on. A stall before the line
// had its least span (five seconds) left the callbacks before it on the
// line's edge for two minutes: read as a card 28 ms / 30 s slow.
TEST(StreamClockLine, ACardThatStoodStillBeforeItsLineWasThereIsReadAtItsRate) {
  const double period = 4096.0;
  struct Case {
    double stallAt, stall;
  };
  for (const Case c : {Case{2.7, 0.028}, Case{1.0, 0.080}, Case{4.5, 0.011}}) {
    SCOPED_TRACE(c.stallAt);
    output::StreamClockLine line(kRate, 5.0, 0.005, 4);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, 0.0003);
    double worst = 0.0;
    for (int k = 0; k * period / kRate < 90.0; ++k) {
      double due = 1000.0 + k * period / kRate;
      if (due - 1000.0 >= c.stallAt) due += c.stall;
      // The frames the card asked for so far; the stall left no gap in them.
      line.Arrival((due + late(random)) * kRate, k * period);
      if (due - 1000.0 >= 20.0 && line.Valid()) worst = std::max(worst, std::fabs(line.Ratio() - 1.0));
    }
    EXPECT_LT(worst * 1e6, 0.5);
  }
}

// The same with the card's line as the output keeps it (small steps taken
// out), for stalls too short for the late step (under 5 ms): a stall before
// the line's first fit left the step inside its points, where no later block
// lies below the line, and the line read the card 74 ppm slow at 8 s and
// still 10 ppm at a minute (the real card at 1024 frames: the pilot 0.13 Hz
// off for a minute). A card off the steady clock by up to 300 ppm, with
// callbacks up to 3 ms late, is no stall.
TEST(StreamClockLine, ACardThatStoodStillALittleBeforeItsLineWasThereIsReadAtItsRate) {
  struct Case {
    double period, stallAt, stall, lateness, ppm;
  };
  for (const Case c : {Case{1024.0, 2.7, 0.0007, 0.0003, 0.0}, Case{1024.0, 3.3, 0.0004, 0.0003, -100.0},
                       Case{4096.0, 1.2, 0.0015, 0.003, 100.0}, Case{4096.0, 4.2, 0.003, 0.0003, 0.0},
                       Case{1024.0, 0.35, 0.0015, 0.0003, 50.0}, Case{1024.0, 0.0, 0.0, 0.003, -300.0},
                       Case{4096.0, 0.0, 0.0, 0.003, 300.0}}) {
    SCOPED_TRACE(testing::Message() << c.period << " " << c.stallAt << " " << c.stall << " " << c.ppm);
    output::StreamClockLine line(kRate, 5.0, 0.005, 4, true);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, c.lateness);
    const double ratio = 1.0 + c.ppm * 1e-6;  // the card's frames per steady sample
    double worst = 0.0;
    for (int k = 0; k * c.period / kRate < 90.0; ++k) {
      double due = k * c.period / kRate / ratio;
      if (c.stall > 0.0 && due >= c.stallAt) due += c.stall;
      line.Arrival((1000.0 + due + late(random)) * kRate, k * c.period);
      if (due >= 30.0 && line.Valid()) worst = std::max(worst, std::fabs(line.Ratio() - ratio));
    }
    EXPECT_LT(worst * 1e6, 1.0);
    if (c.stall == 0.0) {
      EXPECT_EQ(line.Restarts(), 0u);
    }
  }
}

// A card stalling a little every two or three seconds from the start: each
// stall may start the line afresh, but only over its first ten seconds; the
// line is there by 15 s and the output watches the card's misses from then.
// Started afresh at every stall, it was never there.
TEST(StreamClockLine, ACardStallingAgainAndAgainFromTheStartHasItsLineInTime) {
  struct Case {
    double period, every, stall;
  };
  for (const Case c : {Case{1024.0, 2.1, 0.0008}, Case{4096.0, 2.6, 0.002}, Case{4096.0, 3.1, 0.001}}) {
    SCOPED_TRACE(c.every);
    output::StreamClockLine line(kRate, 5.0, 0.005, 4, true);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, 0.0003);
    double stalled = 0.0, next = c.every, validAt = -1.0;
    for (int k = 0; k * c.period / kRate < 60.0; ++k) {
      const double t = k * c.period / kRate;
      if (t >= next) {
        stalled += c.stall;
        next += c.every;
      }
      line.Arrival((1000.0 + t + stalled + late(random)) * kRate, k * c.period);
      if (line.Valid() && validAt < 0.0) validAt = t;
    }
    EXPECT_GE(validAt, 0.0);
    EXPECT_LT(validAt, 15.0);
  }
}

// A card missing a period now and then (about once a second), from its
// first callbacks on, with nothing to count the misses: before its line is
// there each one is a step of a whole period among its points. Taken out
// as each comes, the line reads the card's rate as if none had been, and
// what they came to is handed on once the line is there (the reader drops
// it); kept, their staircase put the line 600-800 ppm off, sure of it to a
// few.
TEST(StreamClockLine, ACardMissingPeriodsFromTheStartIsReadAtItsRate) {
  for (const double ppm : {0.0, 100.0, -100.0}) {
    SCOPED_TRACE(ppm);
    constexpr double kPeriod = 256.0;
    output::StreamClockLine line(kRate, 5.0, 0.005, 4, true);
    line.SetPeriod(kPeriod);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0.0, 0.0004), uniform(0.0, 1.0);
    const double ratio = 1.0 + ppm * 1e-6;  // the card's frames per steady sample
    double nextMiss = 1.0, validAt = -1.0, worst = 0.0, taken = 0.0;
    std::vector<double> misses;
    double frames = 0.0;
    for (int k = 0; k * kPeriod / kRate < 90.0; ++k) {
      const double due = k * kPeriod / kRate / ratio;
      if (due >= nextMiss) {
        misses.push_back(due);
        nextMiss = due - std::log(1.0 - uniform(random));
        continue;  // the card went on without this period, and nothing said so
      }
      line.Arrival((1000.0 + due + late(random)) * kRate, frames);
      frames += kPeriod;
      if (line.Valid() && validAt < 0.0) {
        validAt = due;
        taken = line.TakeMovedBeforeLine();
      }
      if (due >= 30.0 && line.Valid()) worst = std::max(worst, std::fabs(line.Ratio() - ratio));
    }
    ASSERT_GE(validAt, 0.0);
    EXPECT_LT(validAt, 10.0);
    EXPECT_LT(worst * 1e6, 2.0);
    // Each miss a whole period, those whose step a block had shown by then.
    const auto before = [&](double t) {
      return static_cast<double>(std::count_if(misses.begin(), misses.end(), [&](double m) { return m < t; }));
    };
    EXPECT_LE(-taken, kPeriod * before(validAt) + 8.0);
    EXPECT_GE(-taken, kPeriod * before(validAt - 1.0) - 8.0);
    EXPECT_GT(before(validAt - 1.0), 2.0);
  }
}

// A miss of the card counted in 1.5 ms too many, or too few: told of the
// move (Shifted), the line takes the error out of the points before it and
// reads the card's rate within 0.5 ppm throughout; left alone, the step on
// its edge tilted it by tens of ppm for two minutes.
TEST(StreamClockLine, ACountMovedALittleOffLeavesNoStepOnTheEdge) {
  const double period = 4096.0;
  for (const double error : {0.0015, -0.0015}) {
    SCOPED_TRACE(error);
    for (const bool told : {true, false}) {
      output::StreamClockLine line(kRate, 5.0, 0.005, 4);
      std::mt19937 random(7);
      std::uniform_real_distribution<double> late(0.0, 0.0003);
      double worst = 0.0;
      double shift = 0.0;
      for (int k = 0; k * period / kRate < 150.0; ++k) {
        const double due = 1000.0 + k * period / kRate;
        if (shift == 0.0 && due - 1000.0 >= 40.0) {
          shift = error * kRate;
          if (told) line.Shifted();
        }
        line.Arrival((due + late(random)) * kRate, k * period + shift);
        if (due - 1000.0 >= 20.0 && line.Valid()) worst = std::max(worst, std::fabs(line.Ratio() - 1.0));
      }
      if (told) {
        EXPECT_LT(worst * 1e6, 0.5);
        EXPECT_EQ(line.ShiftsMended(), 1u);
      } else {
        EXPECT_GT(worst * 1e6, 5.0);
      }
    }
  }
}

// A card whose clock stood still for less than its callbacks' lateness can
// tell (nothing counted in, nothing told): the card's line takes the step
// out of the points before it and reads the card's rate within a ppm
// throughout. Left on the edge, the step bent the slope down once the
// points since outnumbered those before: a millisecond's stall read as
// 10-20 ppm for a minute, the pilot a quarter of a hertz off. Callbacks that
// are merely late, up to 3 ms, are no step; a stall is told from lateness
// down to a few times the lateness of a block's earliest callback.
TEST(StreamClockLine, TheCardsLineTakesOutAStallTooSmallToTell) {
  const double period = 4096.0;
  // The stall, and how late a callback comes at most (seconds).
  for (const auto& [stall, lateness] :
       {std::pair{0.0, 0.003}, {0.0003, 0.0003}, {0.001, 0.003}, {0.0019, 0.003}}) {
    SCOPED_TRACE(stall);
    for (const bool mend : {true, false}) {
      output::StreamClockLine line(kRate, 5.0, 0.005, 4, mend);
      std::mt19937 random(9);
      std::uniform_real_distribution<double> late(0.0, lateness);
      double worst = 0.0;
      for (int k = 0; k * period / kRate < 400.0; ++k) {
        const double t = k * period / kRate;
        const double stood = t >= 150.0 ? stall : 0.0;
        line.Arrival((1000.0 + t + stood + late(random)) * kRate, k * period);
        if (t >= 30.0 && line.Valid()) worst = std::max(worst, std::fabs(line.Ratio() - 1.0));
      }
      if (mend) {
        EXPECT_LT(worst * 1e6, 1.0);
        EXPECT_EQ(line.ShiftsMended(), stall > 0.0 ? 1u : 0u);
      } else if (stall >= 0.001) {
        EXPECT_GT(worst * 1e6, 5.0);
      }
      EXPECT_EQ(line.Restarts(), 0u);
    }
  }
}

// Callbacks all late by a millisecond for a few seconds (a loaded machine)
// and then on time again: the card's line may take the lateness for a
// stall, but then takes the return for a step up as well, and its slope
// holds. A step up left on the edge tilts the line at once.
TEST(StreamClockLine, TheCardsLineHoldsThroughCallbacksLateForAWhile) {
  const double period = 4096.0;
  for (const double lateFor : {1.0, 3.0, 6.0, 20.0}) {
    SCOPED_TRACE(lateFor);
    output::StreamClockLine line(kRate, 5.0, 0.005, 4, true);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0.0, 0.0003);
    double worst = 0.0;
    for (int k = 0; k * period / kRate < 400.0; ++k) {
      const double t = k * period / kRate;
      const double loaded = t >= 150.0 && t < 150.0 + lateFor ? 0.001 : 0.0;
      line.Arrival((1000.0 + t + loaded + late(random)) * kRate, k * period);
      if (t >= 30.0 && line.Valid()) worst = std::max(worst, std::fabs(line.Ratio() - 1.0));
    }
    EXPECT_LT(worst * 1e6, 1.0);
    EXPECT_EQ(line.Restarts(), 0u);
  }
}

// A card whose clock stands still now and then, each stall counted in
// right and told: the line holds its slope however many there are. The
// points since a stall were set against the line by their best, which lies
// below the line's edge by the lateness of a few blocks' best: the points
// before moved down by that at every stall, and the line tilted, a stall
// every 15 s taking a card on time to 9.5 ppm fast in ten minutes (the
// pilot 0.18 Hz off).
TEST(StreamClockLine, ManyStallsCountedInRightLeaveItsSlope) {
  const double period = 4096.0;
  for (const uint32_t seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    output::StreamClockLine line(kRate, 5.0, 0.005, 4);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> late(0.0, 0.003);
    double worst = 0.0, sum = 0.0;
    int n = 0;
    double stalled = 0.0;  // samples
    double nextStall = 7.5;
    for (int k = 0; k * period / kRate < 600.0; ++k) {
      const double t = k * period / kRate;
      if (t >= nextStall) {
        stalled += (k % 2 == 0 ? 0.4 : 0.3) * period;
        line.Shifted();
        nextStall += 15.0;
      }
      line.Arrival((1000.0 + t + late(random)) * kRate + stalled, k * period + stalled);
      if (t < 30.0 || !line.Valid()) continue;
      worst = std::max(worst, std::fabs(line.Ratio() - 1.0));
      if (t >= 300.0) {
        sum += line.Ratio() - 1.0;
        ++n;
      }
    }
    // Each stall's step is found from a few blocks' best, to a few hundredths
    // of a millisecond: the slope wanders by a few ppm at a stall every 15 s,
    // but does not drift.
    EXPECT_LT(std::fabs(sum / n) * 1e6, 1.0) << "the mean over the last five minutes";
    EXPECT_LT(worst * 1e6, 5.0);
    EXPECT_GE(line.ShiftsMended(), 35u);
  }
}

// A sound server stalling again and again for twenty seconds, every half
// second on average, each stall counted in a little off (by up to 0.6 ms,
// as callbacks' lateness leaves a skip found) and told: more often than not
// the next comes before the points since the last show its error. The line
// reads the card's rate within a ppm throughout. Each error the line took
// out only as far as the last one before it once stayed on the edge as a
// step of its own: a minute later the line tilted by 9-31 ppm.
TEST(StreamClockLine, TheCardsLineHoldsThroughARunOfStallsEachCountedALittleOff) {
  const double period = 1024.0;
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    output::StreamClockLine line(kRate, 5.0, 0.005, 4, true);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> late(0.0, 0.0003), unit(0.0, 1.0);
    double worst = 0.0, worstAt = 0.0;
    double stood = 0.0, counted = 0.0;  // seconds
    double next = 60.0;
    for (int k = 0; k * period / kRate < 260.0; ++k) {
      const double t = k * period / kRate;
      if (t >= next && t < 80.0) {
        const double stall = 0.0002 + 0.0018 * unit(random);
        stood += stall;
        counted += stall + 0.0006 * (2.0 * unit(random) - 1.0);
        line.Shifted();
        next += -0.5 * std::log(1.0 - unit(random));
      }
      line.Arrival((1000.0 + t + stood + late(random)) * kRate, k * period + counted * kRate);
      if (t >= 30.0 && line.Valid() && std::fabs(line.Ratio() - 1.0) > worst) {
        worst = std::fabs(line.Ratio() - 1.0);
        worstAt = t;
      }
    }
    EXPECT_LT(worst * 1e6, 1.0) << "at " << worstAt << " s";
    EXPECT_EQ(line.Restarts(), 0u);
  }
}

// How far the line says its slope may be off is how far it is: over many
// draws of a stream whose groups go at once, each group's first datagram of
// eleven up to 150 ms late (the groups' line), the slope lies beyond three
// times its uncertainty about as seldom as a measure's error should. A hull
// whose corners happen to lie close to the line once held itself so sure
// that one draw in fifty lay beyond (up to five times; followed, the pilot
// of a stream in step went 0.2-0.3 Hz off).
TEST(StreamClockLine, ItsUncertaintyHoldsOverManyDraws) {
  const double groupSeconds = kGroup * kPacket / kRate;
  for (const double ppm : {0.0, 70.0}) {
    SCOPED_TRACE(ppm);
    int beyond[2] = {0, 0};
    constexpr int kDraws = 400;
    for (uint32_t seed = 1; seed <= kDraws; ++seed) {
      output::StreamClockLine line(kRate, 24.0, 0.04, 8);
      const std::vector<Note> notes = GroupFirsts(seed, 0.150, 46.0, [&](int g, double first) {
        const double sent = (g + 1) * groupSeconds / (1.0 + ppm * 1e-6);
        return Note{1000.0 + sent + first, (g + 1) * kGroup * kPacket, 0};
      });
      for (const auto& [at, end, path] : notes) {
        line.Arrival(at * kRate, end);
        for (int k = 0; k < 2; ++k) {
          // At 30 s and at 45 s.
          if (at - 1000.0 < (k == 0 ? 30.0 : 45.0) || at - 1000.0 - groupSeconds >= (k == 0 ? 30.0 : 45.0)) continue;
          ASSERT_TRUE(line.Valid());
          const double error = line.Ratio() - (1.0 + ppm * 1e-6);
          if (std::fabs(error) > 3.0 * line.Uncertainty()) ++beyond[k];
        }
      }
    }
    // About one in a hundred (a measure's error beyond three times its
    // spread, where it comes with longer tails than a normal one's).
    EXPECT_LE(beyond[0] + beyond[1], 2 * kDraws / 100) << beyond[0] << " at 30 s, " << beyond[1] << " at 45 s";
  }
}

// A stream in step over one path for 20 s, then over another (a backup,
// the main out) whose arrivals are set back by its lag as measured from
// them, a little off the true one, so that their edge lies that far from
// the first's; groups' earliest of eleven datagrams each up to 0.2 s late.
// Each path's arrivals have an edge of their own: at 40 s the slope is as
// sure as it holds itself to be (within three times its uncertainty) in
// all but two of a hundred draws, and the level lies on the edge of the
// path it is read from, below it only by the lateness of the earliest
// arrivals (under half a millisecond). Taken as one path, the step
// between the two edges tilted the line by as much over the span: in the
// worst draw 88 ppm off with the lag measured 1.3 ms short (as on the real
// program, the backup 8 ms behind), 57 ppm with it 0.5 ms long; 20 ppm
// with it right, 28 ppm as two.
TEST(StreamClockLine, TwoPathsWhoseEdgesLieApartLeaveItsSlope) {
  const double groupSeconds = kGroup * kPacket / kRate;
  for (const double off : {-0.0013, 0.0005, 0.0}) {
    SCOPED_TRACE(off);
    int beyond = 0;
    double worst = 0.0, worstLevel = 0.0, asOneWorst = 0.0;
    constexpr int kDraws = 100;
    for (uint32_t seed = 1; seed <= kDraws; ++seed) {
      output::StreamClockLine line(kRate, 32.0, 0.04, 8);
      const std::vector<Note> notes = GroupFirsts(seed, 0.2, 40.0, [&](int g, double first) {
        const double sent = (g + 1) * groupSeconds;
        const bool backup = sent >= 20.0;
        return Note{1000.0 + sent + first - (backup ? off : 0.0), (g + 1) * kGroup * kPacket,
                    backup ? int64_t{8'000'000} : 0};
      });
      output::StreamClockLine asOne(kRate, 32.0, 0.04, 8);
      for (const Note& n : notes) {
        line.Arrival(n.at * kRate, n.end, n.path);
        asOne.Arrival(n.at * kRate, n.end);
      }
      asOneWorst = std::max(asOneWorst, std::fabs(asOne.Ratio() - 1.0));
      ASSERT_TRUE(line.Valid());
      const double error = line.Ratio() - 1.0;
      if (std::fabs(error) > 3.0 * line.Uncertainty()) ++beyond;
      worst = std::max(worst, std::fabs(error));
      // The level: the edge of the path it is read from, at the stream's
      // own rate (the backup's lies `off` above the main's).
      const double x = (1000.0 + 20.0) * kRate;
      const double edge = line.AtSlope(x, 0.0) - (x - 1000.0 * kRate) - (line.LevelPath() != 0 ? off * kRate : 0.0);
      worstLevel = std::max(worstLevel, std::fabs(edge));
    }
    std::printf("[ figures  ] %.1f ms off: %d of %d beyond three times the uncertainty, worst %.1f ppm (taken as one "
                "path %.1f ppm); the level at most %.0f samples off\n",
                off * 1e3, beyond, kDraws, worst * 1e6, asOneWorst * 1e6, worstLevel);
    EXPECT_LE(beyond, 2);
    EXPECT_LT(worstLevel, 0.0005 * kRate);
  }
}

// A jittery main (each group's earliest of eleven datagrams up to 0.2 s
// late) out for 8 s from 20 s, a steady backup on air meanwhile, its
// arrivals set back by a lag a little off the true one (a way of its own);
// 45 s in all, the stream in step. The backup's points lie on its edge:
// weighed by one lateness of all points, they pulled it down to nothing,
// so that the line held itself surer than the main's points allowed while
// its slope went by them: at 45 s, beyond three times its uncertainty in
// most draws. Each way weighs by its own lateness: as sure as it holds
// itself to be in all but a few draws of a hundred.
TEST(StreamClockLine, ASteadyPathBesideAJitteryOneWeighsByItsOwnLateness) {
  const double groupSeconds = kGroup * kPacket / kRate;
  int beyond = 0;
  double worst = 0.0;
  constexpr int kDraws = 100;
  for (uint32_t seed = 1; seed <= kDraws; ++seed) {
    output::StreamClockLine line(kRate, 20.0, 0.04, 8);
    const std::vector<Note> notes = GroupFirsts(seed, 0.2, 45.0, [&](int g, double first) {
      const double sent = (g + 1) * groupSeconds;
      const double end = (g + 1) * kGroup * kPacket;
      if (sent >= 20.0 && sent < 28.0) return Note{1000.0 + sent - 0.0004, end, 200'000'000};
      return Note{1000.0 + sent + first, end, 0};
    });
    for (const Note& n : notes) line.Arrival(n.at * kRate, n.end, n.path);
    ASSERT_TRUE(line.Valid());
    const double error = line.Ratio() - 1.0;
    if (std::fabs(error) > 3.0 * line.Uncertainty()) ++beyond;
    worst = std::max(worst, std::fabs(error) / line.Uncertainty());
  }
  std::printf("[ figures  ] %d of %d beyond three times the uncertainty, the worst %.1f times\n", beyond, kDraws, worst);
  EXPECT_LE(beyond, 3);
}

// Arrivals are noted at the time they came, but one held until the packets
// before it came is handed over after them: the best of a block can lie
// before the best of the block before. Whatever the order the points come
// in, the line lies on or above every one it keeps, and its slope is a
// number.
TEST(StreamClockLine, PointsHandedOverOutOfTheirOrderStayUnderTheLine) {
  constexpr double kBlock = output::StreamClockLine::kBlockSeconds * kRate;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    output::StreamClockLine line(kRate, 12.0, 0.04, 8);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Lateness near the edge from 1 to 21 samples; the stream up to 100 ppm
    // off the clock.
    const double lateness = 1.0 + 20.0 * uniform(random);
    const double slope = (uniform(random) - 0.5) * 2e-4;
    struct Point {
      double x, count;
    };
    std::vector<Point> kept;
    const auto arrive = [&](double x, double late) {
      const double count = x * (1.0 + slope) - late;
      line.Arrival(x, count);
      return Point{x, count};
    };
    double opens = 1e6;
    bool failed = false;
    for (int block = 0; block < 120 && !failed; ++block, opens += kBlock + 10.0) {
      const double late = std::fabs(normal(random)) * lateness;
      if (!kept.empty() && uniform(random) < 0.15) {
        // A late arrival opens the block; its best came up to 146 ms
        // before the best of the block before.
        arrive(opens, 5000.0);
        kept.push_back(arrive(kept.back().x - 28000.0 * uniform(random), late));
      } else {
        kept.push_back(arrive(opens, late));
      }
      if (!line.Valid()) continue;
      ASSERT_TRUE(std::isfinite(line.Ratio())) << "block " << block;
      // The newest point is not in the fit until its block closes.
      for (size_t i = 0; i + 1 < kept.size() && !failed; ++i) {
        failed = kept[i].count > line.At(kept[i].x) + 1e-3;
        EXPECT_FALSE(failed) << "block " << block << ": point " << i << " lies "
                             << kept[i].count - line.At(kept[i].x) << " samples above the line";
      }
    }
  }
}

}  // namespace

// A stream in step over a main and a backup at once, each path's arrivals
// told as they came (groups' earliest of eleven datagrams each up to 0.2 s
// late, the backup 3 ms behind), the main out from 20 s to 40 s. Each path
// is a way of its own with a point of its own in every block: the line
// over both is as sure as the backup's arrivals alone make one, and surer
// once the main is back, and as right as it holds itself to be. Kept one
// point a block of whichever way brought the earliest, the backup's way
// had only the blocks it won while the main came: over two hundred draws
// the line held itself to 10.7 ppm in the median at 36 s where the
// backup's arrivals alone tell 7.2, and lay 0.2 times its uncertainty low
// on the mean.
TEST(StreamClockLine, TwoPathsAtOnceKeepAPointEachABlock) {
  const double groupSeconds = kGroup * kPacket / kRate;
  constexpr int kDraws = 200;
  const double at[] = {36.0, 40.0, 50.0};
  constexpr int kAt = sizeof at / sizeof at[0];
  int beyond[kAt] = {};
  double sum[kAt] = {}, squares[kAt] = {};
  std::vector<double> spreads[kAt], alone[kAt];
  for (uint32_t seed = 1; seed <= kDraws; ++seed) {
    output::StreamClockLine line(kRate, 32.0, 0.04, 8);
    output::StreamClockLine backup(kRate, 32.0, 0.04, 8);  // the backup's arrivals alone
    std::vector<Note> notes;
    for (int path = 0; path < 2; ++path) {
      const std::vector<Note> own = GroupFirsts(seed * 2 + path, 0.2, 51.0, [&](int g, double first) {
        const double sent = (g + 1) * groupSeconds;
        const bool out = path == 0 && sent >= 20.0 && sent < 40.0;
        return Note{out ? -1.0 : 1000.0 + sent + first + (path == 1 ? 0.003 : 0.0), (g + 1) * kGroup * kPacket,
                    9100 + path};
      });
      for (const Note& n : own) {
        if (n.at > 0.0) notes.push_back(n);
      }
    }
    std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    int next = 0;
    for (const Note& n : notes) {
      while (next < kAt && n.at - 1000.0 >= at[next]) {
        ASSERT_TRUE(line.Valid());
        const double z = (line.Ratio() - 1.0) / line.Uncertainty();
        if (std::fabs(z) > 3.0) ++beyond[next];
        sum[next] += z;
        squares[next] += z * z;
        spreads[next].push_back(line.Uncertainty() * 1e6);
        alone[next].push_back(backup.Uncertainty() * 1e6);
        ++next;
      }
      line.Arrival(n.at * kRate, n.end, n.path);
      if (n.path == 9101) backup.Arrival(n.at * kRate, n.end, n.path);
    }
  }
  for (int k = 0; k < kAt; ++k) {
    std::sort(spreads[k].begin(), spreads[k].end());
    std::sort(alone[k].begin(), alone[k].end());
    std::printf("[ figures  ] at %.0f s: %d of %d draws beyond three times the uncertainty, %+.2f times it on the mean, "
                "%.2f in the root mean square; the uncertainty %.1f ppm in the median, the backup's alone %.1f ppm\n",
                at[k], beyond[k], kDraws, sum[k] / kDraws, std::sqrt(squares[k] / kDraws), spreads[k][kDraws / 2],
                alone[k][kDraws / 2]);
    EXPECT_LE(beyond[k], kDraws / 50) << at[k] << " s";
    EXPECT_LT(std::fabs(sum[k] / kDraws), 0.3) << at[k] << " s";
    EXPECT_LE(spreads[k][kDraws / 2], alone[k][kDraws / 2]) << at[k] << " s";
  }
}
