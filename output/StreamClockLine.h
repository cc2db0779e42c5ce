#pragma once
// A clock read from events that can come late but never early, against the
// steady clock: the stream's (its packets' arrivals, counted in the stream's
// own time stamps) and the sound card's (its callbacks, counted in frames).
// The speed law's measure (CardSpeedFollower, AdaptiveResampler::BoundedSpeed).
//
// Each event is a point: x = the steady clock in samples, y = its count less
// x. A packet or a callback can only come late, never early, so the points
// lie on or below a straight line whose slope is the clock's rate against
// the steady clock, less 1: the line along their upper edge. It is found
// from the earliest point of each half second over up to two minutes. Each
// slope is weighed by how likely the points make it (the lowest line of
// that slope above every point, against the one closest to them all, over
// the points' lateness near the edge): the slope is the mean of these odds,
// and their spread says how far it may be off (Uncertainty()), wide while
// few points scatter widely over a short span, and never below how far off
// such a slope is on the whole. The line lies above every
// point, at its slope, where the points centre. A lost packet leaves no
// point (the next carries the stream's count on), a late or repeated one
// lies below the line: neither moves it; nor does how the card's periods
// and the packets fall against each other.
//
// Where the events come by several ways (a stream over a main and a
// backup, each path's arrivals as they came, on air or not), each block
// keeps a point of each way, the points of each way have an edge of their
// own on the one slope, and the level is read from the way of most points.
// Each way weighs by its own lateness (a steady path beside a jittery one
// tells the slope far better), and tells the slope over its own span only.
//
// A point far above the line, or far below, or the best of several blocks
// in a row well below it (the stream's time stamps jumped or held, the card
// went on without its frames) starts the line afresh.
//
//     StreamClockLine line(192000.0, 20.0, 0.04, 8);
//     line.Arrival(steadySeconds * 192000.0, count);   // every event
//     if (line.Valid()) { line.Ratio(); line.At(x); line.When(count); }
//
// One thread; nothing allocates.
#include <cstdint>
#include <utility>

namespace output {

class StreamClockLine {
 public:
  static constexpr double kBlockSeconds = 0.5;  // one point of each way's kept
  static constexpr int kBlocks = 240;           // two minutes
  // Ways a block keeps a point of each of (the stream over a main and a
  // backup at once), and the points kept: two minutes of two such.
  static constexpr int kWays = 4;
  static constexpr int kRing = 2 * kBlocks;
  // Beyond these a point is no event of the same line: above it (early),
  // far below it (late: jitter stays well within that).
  static constexpr double kEarlySeconds = 0.01;
  static constexpr double kLateSeconds = 0.4;
  // The slopes weighed for the line's (2 kSteps + 1), and the least mean
  // lateness assumed (samples: events exactly on time).
  static constexpr int kSteps = 32;
  static constexpr double kLeastLateness = 0.5;
  static constexpr int kShiftBlocks = 4;
  // How far off the slope of such a line is on the whole, in the mean
  // lateness per point over the span (random lateness of one scale: the
  // root mean square of the slope's error over many draws).
  static constexpr double kTypicalSpread = 6.3;

  // A step of the line too small for lateStep that mendSmallSteps mends:
  // the best of kShiftBlocks blocks in a row this many times the points'
  // mean lateness below the line, and at least kLeastStep samples.
  static constexpr double kStepLateness = 4.0;
  static constexpr double kLeastStep = 32.0;
  // After a shift, the points just before it are taken as lying on the
  // edge, off it only by the lateness of a few blocks' best, at most this
  // far (samples: a few hundred microseconds). A small step alone cannot
  // bound them: it grows with the points' lateness about the line, which
  // steps not yet taken out widen themselves, and under a sound server
  // stalling every few seconds such steps, measured against as lateness,
  // tilted the card's line further at every shift.
  static constexpr double kMostLateBefore = 4.0 * kLeastStep;

  // leastSpan: seconds the points must span before the line is used;
  // lateStep, lateBlocks: the best point of this many blocks in a row lying
  // further below the line than lateStep (seconds) is a line that moved
  // (the card's periods went on without it, the stream's time stamps
  // held back), not lateness. mendSmallSteps: a smaller move down that
  // holds is taken out as a shift is (the card's clock stood still for
  // less than anything watching its callbacks can tell from their
  // lateness): kept, its step would stay on the edge, and once the points
  // since outnumber those before, the line's slope would bend down to it
  // for a minute, a millisecond's stall reading as 15 ppm. So is a move up
  // (callbacks late for a while that were taken for a stall come on time
  // again), at the first point above the edge, which would tilt the line
  // at once.
  StreamClockLine(double rate, double leastSpan, double lateStep, int lateBlocks, bool mendSmallSteps = false);

  void Restart();
  // The events come this many samples apart (the card's callbacks, a
  // period each; 0: no period). Before the line is there, the best of a
  // block lying off the block's just before by whole periods is a move of
  // the count (periods the card went on without that nothing counted), not
  // lateness: the points before move by those periods at once. Left
  // to the early stall's watch, which needs two seconds of blocks after a
  // step, misses every second or two stayed among the first fit's points
  // as a staircase: the card's line read 600 ppm off, sure of it to a few,
  // and the speed went to its bound for minutes.
  void SetPeriod(double samples) { period_ = samples; }
  // What those moves came to since the last take (counts: less than 0
  // where the card went on without frames), taken once the line is there:
  // nothing else found them, and they lie in the latency.
  double TakeMovedBeforeLine() { return std::exchange(movedBeforeLine_, 0.0); }
  // The count just moved by an amount found from the events themselves (a
  // miss of the card, counted in), which may be off by their lateness: the
  // line holds as it is for kShiftBlocks, then the points before the move
  // go up or down by what the points since lie off it. Another move within
  // that time drops the points since the first (they lie off by an error
  // nothing tells apart from the second's); the points since the second
  // show both.
  void Shifted();
  // An event at x (steady clock, samples) with the count it brings. path:
  // the way it came, where there are several (the stream over two paths):
  // the events of each way have an edge of their own on the one slope.
  // Taken as one, a backup's arrivals set back by its lag as measured a
  // millisecond off would step the edge by as much where it came on air,
  // and tilt the line by that over its span: tens of ppm. Only the level's
  // way's events are held against the line (a jump of the count).
  void Arrival(double x, double count, int64_t path = 0);

  // The points span leastSpan.
  bool Valid() const { return valid_; }
  // Counts per sample of the steady clock.
  double Ratio() const { return 1.0 + slope_; }
  // How far Ratio() may be off (counts per sample): small beside the
  // difference of two clocks only once the points span long enough for
  // their scatter below the edge.
  double Uncertainty() const { return uncertainty_; }
  // The count on the line at x, and the x at which the line reaches a
  // count.
  double At(double x) const { return x + y0_ + slope_ * (x - x0_); }
  double When(double count) const { return (count - y0_ + slope_ * x0_) / (1.0 + slope_); }
  // The count at x on the lowest line of another slope (counts per sample,
  // less 1) above every point: the level these points give where a better
  // measure of the slope comes from elsewhere. At(x) for Ratio() - 1. Of
  // the points of the way the level is read from (LevelPath()).
  double AtSlope(double x, double slope) const;
  // The way whose points the line's level is read from (Arrival's path):
  // the one of most points, kept while no other has more. Where it changes,
  // the level as read moves by what the two ways' edges lie apart.
  int64_t LevelPath() const { return levelPath_; }
  // The corners of each way's upper hull at the last fit, copied whole:
  // what AtSlope reads, for a reader on another thread (the fit run apart
  // from the card's, output::StreamLines), at the same cost.
  struct Hull {
    int ways = 0;
    int levelWay = 0;  // the way the level is read from
    int64_t path[kRing] = {};
    int from[kRing + 1] = {};  // way k's corners: from[k] .. from[k + 1] - 1
    double x[kRing] = {};
    double y[kRing] = {};
    double AtSlope(double x, double slope) const { return x + TopOf(levelWay, x, slope); }
    // The same of another way's points (NaN where the fit had none).
    double AtSlope(double x, double slope, int64_t path) const;

   private:
    double TopOf(int k, double x, double slope) const;
  };
  void CopyHull(Hull& out) const;
  // Restarts so far (inspection).
  uint32_t Restarts() const { return restarts_; }
  // Moves of the count whose error was taken out so far: the count now
  // lies that much off where it had been against the clock.
  uint32_t ShiftsMended() const { return shiftsMended_; }

 private:
  struct Point {
    double x = 0.0, y = 0.0;
    int64_t path = 0;
    int64_t block = 0;  // the block it is the best of
  };
  void CloseBlock();
  // The block's best point of the way the level is read from (best_): the
  // watch for moves of the line, the card's steps and the fit.
  void CloseLevelBlock();
  // A block's best point into the ring, the oldest block's points out once
  // there are kBlocks blocks' (or kRing points).
  void Keep(const Point& p);
  // The kept blocks and the level way's newest point, counted again after
  // points went out other than the oldest.
  void Recount();
  void Fit();
  // Before the line is there: the newest points lie past a stall. Starts
  // afresh from them once they are kShiftBlocks; true while fewer.
  bool EarlyStep(double smallStep);
  // The line's y (count less x) at x.
  double LineY(double x) const { return y0_ + slope_ * (x - x0_); }
  // y at x of the lowest line of a slope above every point of the last
  // fit's hull: of the level's way, or of the fit's way k.
  double Top(double x, double slope) const { return TopOf(levelGroup_, x, slope); }
  double TopOf(int k, double x, double slope) const;
  // The highest of the kept points from..to-1 (from the oldest) against the
  // line.
  double HighestOffLine(int from, int to) const;

  const double rate_;
  const double leastSpan_, lateStep_;
  const int lateBlocks_;
  const bool mendSmallSteps_;
  double period_ = 0.0;
  double movedBeforeLine_ = 0.0;
  int lateRun_ = 0;
  int stepRun_ = 0;        // blocks in a row a small step below the line
  double firstX_ = 0.0;    // the first point since the line started
  double meanLate_ = 0.0;  // the points' mean lateness near the edge at the last fit
  Point ring_[kRing];
  int start_ = 0, count_ = 0;
  int blocks_ = 0;          // the blocks whose points are kept
  int64_t blockSeq_ = 0;    // blocks closed so far
  // The block under way: each way's earliest point so far (reckoned along
  // the line's slope); best_ the level way's as it closes.
  Point bests_[kWays];
  int bestCount_ = 0;
  Point best_;
  bool haveLevelY_ = false;  // a point of the level way is kept: its newest's y
  double levelY_ = 0.0;
  double blockEnd_ = 0.0;
  bool valid_ = false;
  double x0_ = 0.0, y0_ = 0.0, slope_ = 0.0;
  double uncertainty_ = 0.0;
  double top_ = 0.0;  // the highest point kept
  int stepFrom_ = -1;  // after Shifted(): the first point since
  uint32_t shiftsMended_ = 0;
  uint32_t restarts_ = 0;
  // The points in order of way and x at the last fit, and each way's
  // upper hull (indices from start_): the fit's way k has
  // hull_[hullFrom_[k] .. hullFrom_[k + 1] - 1], its points' count and
  // mean x.
  int order_[kRing];
  Point linear_[kRing];  // the fit's copy of the kept points, from the oldest
  // Each hull corner's y and the x its way's points centre at less its own,
  // and each way's share of the points, at the last fit.
  double hullY_[kRing];
  double hullAhead_[kRing];
  double groupWeight_[kRing] = {};
  double groupWayLate_[kRing] = {};  // each way's mean lateness (the fit's)
  double groupOwnLate_[kRing] = {};  // and the lateness it weighs by
  double edgeSlope_[kRing] = {};      // the fit's hull edges' slopes, in order
  // The fit's sort: each kept point's way (in the order the ways first
  // came), each way's path and points, and its next place in order_.
  int pointWay_[kRing];
  int64_t wayPath_[kRing];
  int wayCount_[kRing];
  int wayNext_[kRing];
  int hull_[kRing];
  int hullCount_ = 0;
  int groups_ = 0;
  int hullFrom_[kRing + 1] = {};
  int groupCount_[kRing] = {};
  double groupMean_[kRing] = {};
  double groupLowest_[kRing] = {};
  int64_t groupPath_[kRing] = {};
  int levelGroup_ = 0;  // the fit's way the level is read from
  int64_t levelPath_ = 0;
};

}  // namespace output
