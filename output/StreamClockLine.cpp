#include "output/StreamClockLine.h"

#include <algorithm>
#include <cmath>

namespace output {

StreamClockLine::StreamClockLine(double rate, double leastSpan, double lateStep, int lateBlocks, bool mendSmallSteps)
    : rate_(rate), leastSpan_(leastSpan), lateStep_(lateStep), lateBlocks_(lateBlocks), mendSmallSteps_(mendSmallSteps) {}

void StreamClockLine::Restart() {
  start_ = count_ = 0;
  blocks_ = 0;
  hullCount_ = 0;
  bestCount_ = 0;
  haveLevelY_ = false;
  valid_ = false;
  uncertainty_ = 0.0;
  lateRun_ = 0;
  stepRun_ = 0;
  stepFrom_ = -1;
  groups_ = 0;
  levelGroup_ = 0;
  ++restarts_;
}

void StreamClockLine::Shifted() {
  if (!valid_) return;
  // The block under way holds events from before the shift.
  bestCount_ = 0;
  lateRun_ = 0;
  stepRun_ = 0;
  // Kept, the points since a shift not yet mended would leave its error on
  // the edge as a step of its own (a server missing again and again, every
  // such error of the run).
  if (stepFrom_ >= 0) {
    count_ = stepFrom_;
    Recount();
  }
  stepFrom_ = count_;
}

void StreamClockLine::Arrival(double x, double count, int64_t path) {
  const Point p{x, count - x, path};
  // Only the level way's points are held against the line: another way's
  // edge lies apart from it by its path's lag, whatever that is, and tells
  // nothing of whether the stream's count jumped.
  if (path == levelPath_ && (count_ > 0 || bestCount_ > 0)) {
    // Against the line, or the way's last point while there is none.
    const Point* best = nullptr;
    for (int k = 0; k < bestCount_; ++k) {
      if (bests_[k].path == path) best = &bests_[k];
    }
    if (valid_ || haveLevelY_ || best != nullptr) {
      const double line = valid_ ? LineY(p.x) : (haveLevelY_ ? levelY_ : best->y);
      const double off = p.y - line;
      if (off > kEarlySeconds * rate_ && valid_) {
        Restart();
      } else if (off < -kLateSeconds * rate_) {
        Restart();
      }
    }
  }
  if (bestCount_ > 0 && p.x >= blockEnd_) CloseBlock();
  if (bestCount_ == 0) {
    // The first of a line started afresh: the way its level is read from.
    if (count_ == 0) levelPath_ = path;
    bests_[0] = p;
    bestCount_ = 1;
    blockEnd_ = p.x + kBlockSeconds * rate_;
    return;
  }
  // The earliest arrival of the block on each way, reckoned along the
  // line's slope: each way's own (taken across ways, a way's points would
  // be those that beat the other's, and fewer of them near its edge where
  // the other was out: its line bent down to where it was alone).
  for (int k = 0; k < bestCount_; ++k) {
    if (bests_[k].path != path) continue;
    if (p.y - slope_ * p.x > bests_[k].y - slope_ * bests_[k].x) bests_[k] = p;
    return;
  }
  if (bestCount_ < kWays) bests_[bestCount_++] = p;
}

void StreamClockLine::Keep(const Point& p) {
  auto dropOldest = [&] {
    const int64_t block = ring_[start_].block;
    start_ = (start_ + 1) % kRing;
    --count_;
    if (count_ == 0 || ring_[start_].block != block) --blocks_;
    if (stepFrom_ > 0) --stepFrom_;
  };
  if (count_ == kRing) dropOldest();
  if (count_ == 0 || ring_[(start_ + count_ - 1) % kRing].block != p.block) ++blocks_;
  ring_[(start_ + count_) % kRing] = p;
  ++count_;
  while (blocks_ > kBlocks) dropOldest();
  if (p.path == levelPath_) {
    haveLevelY_ = true;
    levelY_ = p.y;
  }
}

void StreamClockLine::Recount() {
  blocks_ = 0;
  haveLevelY_ = false;
  for (int i = 0; i < count_; ++i) {
    const Point& c = ring_[(start_ + i) % kRing];
    if (i == 0 || ring_[(start_ + i - 1) % kRing].block != c.block) ++blocks_;
    if (c.path == levelPath_) {
      haveLevelY_ = true;
      levelY_ = c.y;
    }
  }
}

void StreamClockLine::CloseBlock() {
  const int64_t block = ++blockSeq_;
  int level = -1;
  for (int k = 0; k < bestCount_; ++k) {
    bests_[k].block = block;
    if (bests_[k].path == levelPath_) level = k;
  }
  const int n = bestCount_;
  bestCount_ = 0;
  // The other ways' points first: the level way's then goes through the
  // watch, the steps and the fit as a line of one way's does.
  for (int k = 0; k < n; ++k) {
    if (k != level) Keep(bests_[k]);
  }
  if (level >= 0) {
    best_ = bests_[level];
    CloseLevelBlock();
  } else {
    Fit();
  }
}

void StreamClockLine::CloseLevelBlock() {
  // Against the line, or before there is one against the highest point so
  // far (within the least span a clock's rate moves it by far less than
  // lateStep): a clock that stood still, or a stream that held back, before
  // the line was there would otherwise leave the points before it on the
  // edge for as long as they are kept, the line's slope bent down to them.
  const double edge = valid_ ? LineY(best_.x) : top_;
  if ((valid_ || haveLevelY_) && best_.y < edge - lateStep_ * rate_) {
    if (++lateRun_ >= lateBlocks_) {
      // The line moved down: start afresh from this block.
      const Point p = best_;
      Restart();
      best_ = p;
    }
  } else {
    lateRun_ = 0;
  }
  const double smallStep = std::max(kLeastStep, kStepLateness * meanLate_);
  const double offLine = mendSmallSteps_ && valid_ && stepFrom_ < 0 ? best_.y - LineY(best_.x) : 0.0;
  if (offLine < -smallStep) {
    // The blocks of the run so far are the last ones kept: the mend below
    // takes the step out once this one is kept too.
    if (++stepRun_ >= kShiftBlocks && count_ >= 2 * kShiftBlocks) stepFrom_ = count_ - (kShiftBlocks - 1);
  } else if (offLine > smallStep && count_ >= kShiftBlocks) {
    // Above the edge: the count moved up (callbacks late for a while, taken
    // for a stall, are on time again). Taken in, the point would tilt the
    // line at once; the line holds instead, and the points before move up
    // by what the points since show.
    stepRun_ = 0;
    stepFrom_ = count_;
  } else {
    stepRun_ = 0;
  }
  if (mendSmallSteps_ && !valid_ && period_ > 0.0 && count_ > 0) {
    // Whole periods down between two blocks in a row, give or take a small
    // step (the clock's own rate over a block, the lateness of their best):
    // only those are taken out, and only they, the rest being the rate's.
    // Not a move up: the count ahead of the card's clock is a miss counted
    // in too large (a late callback taken for a stall), no whole periods;
    // taken out as such, the rest of a period stayed on the edge, and the
    // line, there early, was sure of a slope 30 ppm off.
    const Point& last = ring_[(start_ + count_ - 1) % kRing];
    const double jump = best_.y - last.y;
    const double whole = std::round(jump / period_) * period_;
    if (whole < 0.0 && std::fabs(jump - whole) <= smallStep && -whole < lateStep_ * rate_ &&
        best_.x - last.x < 2.0 * kBlockSeconds * rate_) {
      for (int i = 0; i < count_; ++i) ring_[(start_ + i) % kRing].y += whole;
      top_ += whole;
      movedBeforeLine_ += whole;
    }
  }
  top_ = haveLevelY_ ? std::max(top_, best_.y) : best_.y;
  Keep(best_);
  // Before the line is there no block can lie below it, and a stall too
  // short for lateStep would stay among the points its first fit takes.
  // Only over its first points since it started (twice the least span): a
  // card stalling again and again would otherwise keep it from ever being
  // there, and with it the watch for the card's misses.
  if (count_ == 1) firstX_ = ring_[start_].x;
  const bool early =
      mendSmallSteps_ && !valid_ && best_.x - firstX_ < 2.0 * leastSpan_ * rate_ && EarlyStep(smallStep);
  if (stepFrom_ >= 0) {
    // After a shift of the count: the line as it was until the points since
    // show how far off the shift was (their highest against the line, the
    // edge of their lateness, against the highest of as many points just
    // before it: the best of a few blocks lies below the line's edge by
    // their lateness); the points before it move by as much, so that the
    // error leaves no step on the edge to tilt the line. Points just before
    // it lying further off the line than a small step (or than
    // kMostLateBefore) lie on a step of their own not yet taken out (a
    // stall in the blocks before a skip): measured against them, all points
    // before would move by that step too, those before it then standing
    // above the edge by it until they leave; the line is the edge there.
    if (count_ - stepFrom_ < kShiftBlocks) return;
    double off = HighestOffLine(stepFrom_, count_);
    const double before = stepFrom_ > 0 ? HighestOffLine(std::max(0, stepFrom_ - kShiftBlocks), stepFrom_) : 0.0;
    if (std::fabs(before) <= std::min(smallStep, kMostLateBefore)) off -= before;
    for (int i = 0; i < stepFrom_; ++i) ring_[(start_ + i) % kRing].y += off;
    top_ += off;
    stepFrom_ = -1;
    stepRun_ = 0;
    ++shiftsMended_;
  }
  if (!early) Fit();
}

bool StreamClockLine::EarlyStep(double smallStep) {
  // The newest points against those before on one slope with a step between
  // (least squares; a card off the steady clock is that slope, not a step):
  // kShiftBlocks of them all lying below the points before by more than a
  // small step, by more than their scatter can make, are a stall, and the
  // line starts afresh from them. Fewer so far hold the first fit back until
  // they are as many: taken in, the edge from the points before the stall
  // down to the newest would tilt the line by the step over the span, for as
  // long as those points are kept.
  const double x0 = ring_[start_].x;
  for (int r = count_ - 1; r >= 1; --r) {
    const int before = count_ - r;
    double mean[2][2] = {{0.0, 0.0}, {0.0, 0.0}};  // [before, since][x, y]
    for (int i = 0; i < count_; ++i) {
      const Point& c = ring_[(start_ + i) % kRing];
      const int g = i < before ? 0 : 1;
      mean[g][0] += c.x - x0;
      mean[g][1] += c.y;
    }
    for (int g = 0; g < 2; ++g) {
      const double n = g == 0 ? before : r;
      mean[g][0] /= n;
      mean[g][1] /= n;
    }
    double sxx = 0.0, sxy = 0.0;
    for (int i = 0; i < count_; ++i) {
      const Point& c = ring_[(start_ + i) % kRing];
      const int g = i < before ? 0 : 1;
      sxx += (c.x - x0 - mean[g][0]) * (c.x - x0 - mean[g][0]);
      sxy += (c.x - x0 - mean[g][0]) * (c.y - mean[g][1]);
    }
    if (!(sxx > 0.0)) continue;
    const double slope = sxy / sxx;
    const double levelBefore = mean[0][1] - slope * mean[0][0];
    const double step = levelBefore - (mean[1][1] - slope * mean[1][0]);
    double leastBelow = 1e300, squares = 0.0;
    for (int i = 0; i < count_; ++i) {
      const Point& c = ring_[(start_ + i) % kRing];
      const int g = i < before ? 0 : 1;
      const double off = c.y - (mean[g][1] + slope * (c.x - x0 - mean[g][0]));
      squares += off * off;
      if (g == 1) leastBelow = std::min(leastBelow, levelBefore + slope * (c.x - x0) - c.y);
    }
    // A larger step is lateStep's (and where the line is there in time, a
    // miss the output counts in).
    if (step <= smallStep || step > lateStep_ * rate_ || leastBelow <= 0.5 * smallStep) continue;
    if (r < kShiftBlocks) return true;
    const double dx = mean[0][0] - mean[1][0];
    const double scatter = std::max(kLeastLateness, std::sqrt(squares / std::max(1, count_ - 3)));
    if (step <= 4.0 * scatter * std::sqrt(1.0 / before + 1.0 / r + dx * dx / sxx)) continue;
    start_ = (start_ + before) % kRing;
    count_ = r;
    Recount();
    top_ = ring_[start_].y;
    for (int i = 1; i < count_; ++i) top_ = std::max(top_, ring_[(start_ + i) % kRing].y);
    lateRun_ = 0;
    ++restarts_;
    return false;
  }
  return false;
}

void StreamClockLine::Fit() {
  if (count_ < 2) return;
  // The kept points from the oldest, in a row: the fit goes over them
  // again and again.
  Point* const points = linear_;
  const int tail = std::min(count_, kRing - start_);
  std::copy(ring_ + start_, ring_ + start_ + tail, points);
  std::copy(ring_, ring_ + (count_ - tail), points + tail);
  // The points in order of x: an arrival is noted at the time it came, but
  // one held until those before it came is handed over after them, and the
  // best of a block can then lie before the best of the block before. The
  // chain below takes its points in order of x; out of it, it drops corners
  // of the hull and keeps points inside it, and the line then lay below
  // points it keeps, or its odds all came to nothing. Kept in the order they
  // came, each way's points are nearly sorted: an insertion sort of them is
  // quick. Each way's points are taken together, the ways in order of their
  // paths: first apart, each way's in the order they came, then each way's
  // sorted. One insertion sort over all ways at once carried each point
  // past every point of the ways sorted after its own that came before it
  // (a backup's turns on air, the main's between): over two paths, most of
  // what the fit cost.
  int* const order = order_;
  int ways = 0;
  for (int i = 0, way = -1; i < count_; ++i) {
    const int64_t path = points[i].path;
    if (way < 0 || wayPath_[way] != path) {
      for (way = 0; way < ways && wayPath_[way] != path; ++way) {
      }
      if (way == ways) {
        wayPath_[ways] = path;
        wayCount_[ways] = 0;
        ++ways;
      }
    }
    pointWay_[i] = way;
    ++wayCount_[way];
  }
  for (int k = 0; k < ways; ++k) {
    wayNext_[k] = 0;
    for (int m = 0; m < ways; ++m) {
      if (wayPath_[m] < wayPath_[k]) wayNext_[k] += wayCount_[m];
    }
  }
  for (int i = 0; i < count_; ++i) order[wayNext_[pointWay_[i]]++] = i;
  for (int n = 1; n < count_; ++n) {
    const int i = order[n];
    const Point& c = points[i];
    int j = n;
    for (; j > 0; --j) {
      const Point& b = points[order[j - 1]];
      if (b.path != c.path || !(c.x < b.x)) break;
      order[j] = order[j - 1];
    }
    order[j] = i;
  }
  // The upper hull of each way's points, in order of x (monotone chain).
  int* const hull = hull_;
  int h = 0;
  int groups = 0;
  hullCount_ = 0;
  groups_ = 0;
  double mean = 0.0, groupSum = 0.0;
  double firstX = 1e300, lastX = -1e300;
  for (int n = 0; n < count_; ++n) {
    const int i = order[n];
    const Point& c = points[i];
    if (n == 0 || c.path != groupPath_[groups - 1]) {
      if (groups > 0) groupMean_[groups - 1] = groupSum / groupCount_[groups - 1];
      groupPath_[groups] = c.path;
      groupCount_[groups] = 0;
      hullFrom_[groups] = h;
      groupSum = 0.0;
      ++groups;
    }
    ++groupCount_[groups - 1];
    groupSum += c.x;
    mean += c.x;
    firstX = std::min(firstX, c.x);
    lastX = std::max(lastX, c.x);
    while (h - hullFrom_[groups - 1] >= 2) {
      const Point& a = points[hull[h - 2]];
      const Point& b = points[hull[h - 1]];
      // b lies on or below the chord from a to c: not on the upper hull.
      if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0.0) {
        --h;
      } else {
        break;
      }
    }
    hull[h++] = i;
  }
  groupMean_[groups - 1] = groupSum / groupCount_[groups - 1];
  hullFrom_[groups] = h;
  mean /= count_;
  hullCount_ = h;
  groups_ = groups;
  // The level is read from the way of most points, kept while no other
  // has more (the one it is read from moves the level by their edges'
  // difference, a fraction of a millisecond).
  int level = -1;
  for (int k = 0; k < groups; ++k) {
    if (groupPath_[k] == levelPath_) level = k;
  }
  for (int k = 0; k < groups; ++k) {
    if (level < 0 || groupCount_[k] > groupCount_[level]) level = k;
  }
  levelGroup_ = level;
  levelPath_ = groupPath_[level];
  if (h < 2 || lastX - firstX < leastSpan_ * rate_) return;
  // What the odds below weigh, for each way: its share of the points, and
  // its hull's corners against where its points centre.
  for (int k = 0; k < groups; ++k) {
    groupWeight_[k] = static_cast<double>(groupCount_[k]) / count_;
    for (int e = hullFrom_[k]; e < hullFrom_[k + 1]; ++e) {
      hullY_[e] = points[hull[e]].y;
      hullAhead_[e] = groupMean_[k] - points[hull[e]].x;
    }
  }
  // TopOf(k, groupMean_[k], slope).
  auto topAtMean = [&](int k, double slope) {
    double top = -1e300;
    for (int e = hullFrom_[k]; e < hullFrom_[k + 1]; ++e) top = std::max(top, hullY_[e] + slope * hullAhead_[e]);
    return top;
  };
  // The line closest to the points from above has the slope of the hull's
  // edge above their mean x. How likely another slope is: a point's
  // lateness near the edge comes like a random arrival, so a slope whose lowest line above every point
  // lies higher by d where the points centre is e^(-n d / mean lateness)
  // as likely. The slope taken is the mean over these odds, and their
  // spread is how far it may be off: a few corners close together, or
  // points that scatter widely over a short span, leave it wide. Over
  // ways of their own levels, d is each way's where its points centre,
  // weighed by its share of the points; the slope closest to them all is
  // one of their hulls' edges.
  auto cost = [&](double slope) {
    double d = 0.0;
    for (int k = 0; k < groups; ++k) {
      d += groupWeight_[k] * (topAtMean(k, slope) - groupLowest_[k]);
    }
    return d;
  };
  // The slope of least cost over every way's hull edges (the cost is each
  // way's height above its points where they centre, by its weight). The
  // cost is convex in the slope (each way's height the highest of lines
  // through its corners), so over the edges' slopes in order it falls to
  // its least and rises: found by halving, a few costs where a walk over
  // every edge weighed each against all corners. It runs three times in a
  // fit over several ways (once more for each round of their lateness,
  // below): walked, the fit over two paths took a fifth longer again.
  auto closest = [&](double* slope) {
    double* const edges = edgeSlope_;
    int n = 0;
    for (int k = 0; k < groups; ++k) {
      for (int e = hullFrom_[k]; e + 1 < hullFrom_[k + 1]; ++e) {
        const Point& a = points[hull[e]];
        const Point& b = points[hull[e + 1]];
        if (b.x > a.x) edges[n++] = (b.y - a.y) / (b.x - a.x);
      }
    }
    if (n == 0) return false;
    std::sort(edges, edges + n);
    int lo = 0, hi = n - 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (cost(edges[mid + 1]) < cost(edges[mid])) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    *slope = edges[lo];
    for (int k = 0; k < groups; ++k) groupLowest_[k] = topAtMean(k, *slope);
    return true;
  };
  double best = 0.0;
  if (groups == 1) {
    int edge = 0;
    while (edge + 2 < h && points[hull[edge + 1]].x < mean) ++edge;
    const Point& a = points[hull[edge]];
    const Point& b = points[hull[edge + 1]];
    if (!(b.x > a.x)) return;
    best = (b.y - a.y) / (b.x - a.x);
    groupLowest_[0] = a.y + best * (mean - a.x);
  } else if (!closest(&best)) {
    return;
  }
  double late[kRing];
  auto lateness = [&] {
    int g = 0;
    for (int n = 0; n < count_; ++n) {
      const Point& c = points[order[n]];
      while (c.path != groupPath_[g]) ++g;
      late[n] = groupLowest_[g] + best * (c.x - groupMean_[g]) - c.y;
    }
  };
  lateness();
  // Near the edge is what counts: the mean lateness from the lower
  // quartile (further down, later packets of a group sent at once crowd in).
  double sorted[kRing];
  std::copy(late, late + count_, sorted);
  std::nth_element(sorted, sorted + count_ / 4, sorted + count_);
  meanLate_ = std::max(kLeastLateness, sorted[count_ / 4] / std::log(4.0 / 3.0));
  double scale = meanLate_ / count_;
  if (groups > 1) {
    // Ways whose paths scatter unlike (a steady backup beside a jittery
    // main): each way's lateness of its own. Weighed by one lateness taken
    // from all points at once, a steady way's points, lying on its edge,
    // pulled the quartile down to nothing: the line held itself sure to a
    // ppm or two while its slope went by the jittery main's points, the
    // more of them, 15-20 ppm off, where the steady way's eight seconds
    // tell it within a ppm. The odds are then e^(-sum of n d / lateness)
    // over the ways: each way weighs by its points over its own lateness.
    // That lateness is the one of all points, by how each way's mean
    // lateness lies against the mean of all: ways alike weigh as one
    // lateness weighs them. A mean, not a quartile: a way of a few points,
    // each way's highest on its own edge, leaves a quartile at nothing by
    // chance, and its few points would then hold the slope; its highest
    // point is no lateness (n - 1 of them are). Twice: the lateness is
    // measured below the line of the slope found, and a steady way's
    // points lie off a slope that went by the others by that slope's
    // error.
    for (int k = 0; k < groups; ++k) groupOwnLate_[k] = meanLate_;
    for (int round = 0; round < 2; ++round) {
      // Against the slope the round before found.
      if (round > 0) lateness();
      double all = 0.0;
      int at = 0;
      for (int k = 0; k < groups; ++k) {
        double sum = 0.0;
        for (int n = at; n < at + groupCount_[k]; ++n) sum += late[n];
        at += groupCount_[k];
        all += sum;
        groupWayLate_[k] = groupCount_[k] > 1 ? sum / (groupCount_[k] - 1) : -1.0;
      }
      const double allMean = all / std::max(1, count_ - groups);
      if (!(allMean > 0.0)) break;
      double weights = 0.0;
      for (int k = 0; k < groups; ++k) {
        const double own =
            groupWayLate_[k] >= 0.0 ? std::max(kLeastLateness, meanLate_ * groupWayLate_[k] / allMean) : meanLate_;
        groupWeight_[k] = groupCount_[k] / own;
        weights += groupWeight_[k];
        groupOwnLate_[k] = own;
      }
      for (int k = 0; k < groups; ++k) groupWeight_[k] /= weights;
      scale = 1.0 / weights;
      if (!closest(&best)) return;
    }
  }
  // Over a range of slopes wide enough that its ends are unlikely: twice
  // as wide each time they are not, at most seven times. Only the odds at
  // its ends tell how wide; the odds over it are weighed once, over the
  // range found. Weighed over every range tried, a fit over two paths,
  // whose ways' levels leave the odds flatter and the first range too
  // narrow more often, cost twice what one over one path does.
  double width = 16.0 * scale / (0.25 * (lastX - firstX));
  auto odds = [&](int k) { return std::exp(-cost(best + width * k / kSteps) / scale); };
  for (int widen = 1; widen < 8; ++widen, width *= 2.0) {
    double ends = 0.0;
    ends = std::max(ends, odds(-kSteps));
    ends = std::max(ends, odds(kSteps));
    if (ends < 1e-4) break;
  }
  double sum = 0.0, moment = 0.0, spread = 0.0;
  for (int k = -kSteps; k <= kSteps; ++k) {
    const double slope = best + width * k / kSteps;
    const double o = odds(k);
    sum += o;
    moment += o * slope;
    spread += o * slope * slope;
  }
  const double slope = moment / sum;
  // The odds' spread, but never below how far such a slope lies off on
  // the whole: a hull whose few corners happen to lie close to the line
  // holds itself far surer than it is (over the first minute, a line of
  // arrivals each up to 150 ms late is off by more than three times its
  // spread about once in fifty).
  // Over ways of their own levels, each tells the slope only over its own
  // span: such a spread for each, by its points over its own lateness,
  // and the ways' together as independent measures are. Taken over the
  // span of all, a main's twenty seconds and a backup's fourteen read as
  // thirty-four, the line held itself three times surer than it was, and
  // the surest of the lines went by its slope 55 ppm off for seconds.
  double least = kTypicalSpread * scale / (lastX - firstX);
  if (groups > 1) {
    double told = 0.0;
    for (int k = 0, at = 0; k < groups; at += groupCount_[k], ++k) {
      const double span = points[order[at + groupCount_[k] - 1]].x - points[order[at]].x;
      const double way = groupCount_[k] * span / groupOwnLate_[k];
      told += way * way;
    }
    if (told > 0.0) least = kTypicalSpread / std::sqrt(told);
  }
  const double uncertainty = std::max(std::sqrt(std::max(0.0, spread / sum - slope * slope)), least);
  // Odds that all came to nothing leave no slope (a hull taken from points
  // out of their order did that, for seconds at a time): should anything
  // else, the fit before stands until the next.
  if (!std::isfinite(slope) || !std::isfinite(uncertainty)) return;
  slope_ = slope;
  uncertainty_ = uncertainty;
  x0_ = mean;
  y0_ = Top(mean, slope_);
  valid_ = true;
}

double StreamClockLine::AtSlope(double x, double slope) const { return x + Top(x, slope); }

void StreamClockLine::CopyHull(Hull& out) const {
  out.ways = groups_;
  out.levelWay = levelGroup_;
  int n = 0;
  for (int k = 0; k < groups_; ++k) {
    out.path[k] = groupPath_[k];
    out.from[k] = n;
    for (int e = hullFrom_[k]; e < hullFrom_[k + 1]; ++e, ++n) {
      const Point& c = ring_[(start_ + hull_[e]) % kRing];
      out.x[n] = c.x;
      out.y[n] = c.y;
    }
  }
  out.from[groups_] = n;
}

double StreamClockLine::Hull::AtSlope(double x, double slope, int64_t wayPath) const {
  for (int k = 0; k < ways; ++k) {
    if (path[k] == wayPath) return x + TopOf(k, x, slope);
  }
  return std::nan("");
}

double StreamClockLine::Hull::TopOf(int k, double at, double slope) const {
  double top = -1e300;
  if (k >= ways) return top;
  for (int e = from[k]; e < from[k + 1]; ++e) top = std::max(top, y[e] + slope * (at - x[e]));
  return top;
}

double StreamClockLine::HighestOffLine(int from, int to) const {
  double highest = -1e300;
  for (int i = from; i < to; ++i) {
    const Point& c = ring_[(start_ + i) % kRing];
    highest = std::max(highest, c.y - LineY(c.x));
  }
  return highest;
}

double StreamClockLine::TopOf(int k, double x, double slope) const {
  // Only the hull can hold the highest point of any slope; the hull is of
  // the points as they were at the last fit (none added since leaves it
  // as it is).
  double top = -1e300;
  if (k >= groups_) return top;
  for (int e = hullFrom_[k]; e < hullFrom_[k + 1]; ++e) {
    const Point& c = ring_[(start_ + hull_[e]) % kRing];
    top = std::max(top, c.y + slope * (x - c.x));
  }
  return top;
}

}  // namespace output
