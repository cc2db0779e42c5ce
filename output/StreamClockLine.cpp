#include "output/StreamClockLine.h"

#include <cmath>

namespace output {

StreamClockLine::StreamClockLine(double rate, double leastSpan, double lateStep, int lateBlocks)
    : rate_(rate), leastSpan_(leastSpan), lateStep_(lateStep), lateBlocks_(lateBlocks) {}

void StreamClockLine::Restart() {
  start_ = count_ = 0;
  haveBest_ = false;
  valid_ = false;
  lateRun_ = 0;
  ++restarts_;
}

void StreamClockLine::Arrival(double x, double count) {
  const Point p{x, count - x};
  if (count_ > 0 || haveBest_) {
    // Against the line, or the block's best point while there is none.
    const double line = valid_ ? y0_ + slope_ * (p.x - x0_) : (count_ > 0 ? ring_[(start_ + count_ - 1) % kBlocks].y
                                                                          : best_.y);
    const double off = p.y - line;
    if (off > kEarlySeconds * rate_ && valid_) {
      Restart();
    } else if (off < -kLateSeconds * rate_) {
      Restart();
    }
  }
  if (haveBest_ && p.x >= blockEnd_) CloseBlock();
  if (!haveBest_) {
    best_ = p;
    haveBest_ = true;
    blockEnd_ = p.x + kBlockSeconds * rate_;
    return;
  }
  // The earliest arrival of the block, reckoned along the line's slope.
  if (p.y - slope_ * p.x > best_.y - slope_ * best_.x) best_ = p;
}

void StreamClockLine::CloseBlock() {
  if (valid_ && best_.y < y0_ + slope_ * (best_.x - x0_) - lateStep_ * rate_) {
    if (++lateRun_ >= lateBlocks_) {
      // The line moved down: start afresh from this block.
      const Point p = best_;
      Restart();
      best_ = p;
      haveBest_ = true;
    }
  } else {
    lateRun_ = 0;
  }
  if (count_ < kBlocks) {
    ring_[(start_ + count_) % kBlocks] = best_;
    ++count_;
  } else {
    ring_[start_] = best_;
    start_ = (start_ + 1) % kBlocks;
  }
  haveBest_ = false;
  Fit();
}

void StreamClockLine::Fit() {
  if (count_ < 2) return;
  // The upper hull of the points, in order of x (monotone chain).
  int hull[kBlocks];
  int h = 0;
  double mean = 0.0;
  for (int i = 0; i < count_; ++i) {
    const Point& c = ring_[(start_ + i) % kBlocks];
    mean += c.x;
    while (h >= 2) {
      const Point& a = ring_[(start_ + hull[h - 2]) % kBlocks];
      const Point& b = ring_[(start_ + hull[h - 1]) % kBlocks];
      // b lies on or below the chord from a to c: not on the upper hull.
      if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0.0) {
        --h;
      } else {
        break;
      }
    }
    hull[h++] = i;
  }
  mean /= count_;
  const Point& first = ring_[start_];
  const Point& last = ring_[(start_ + count_ - 1) % kBlocks];
  if (h < 2 || last.x - first.x < leastSpan_ * rate_) return;
  // The line's value where the points centre: on the hull's edge above
  // their mean x. Its slope: the chord between the hull's corners a quarter
  // of the span either side of that, so that two corners that lie close
  // together (one packet a little less late than its neighbours) do not
  // make it.
  int edge = 0;
  while (edge + 2 < h && ring_[(start_ + hull[edge + 1]) % kBlocks].x < mean) ++edge;
  const Point& a = ring_[(start_ + hull[edge]) % kBlocks];
  const Point& b = ring_[(start_ + hull[edge + 1]) % kBlocks];
  if (!(b.x > a.x)) return;
  const double quarter = 0.25 * (last.x - first.x);
  int left = 0, right = h - 1;
  for (int k = 0; k < h; ++k) {
    const double x = ring_[(start_ + hull[k]) % kBlocks].x;
    if (x <= mean - quarter) left = k;
  }
  for (int k = h - 1; k >= 0; --k) {
    const double x = ring_[(start_ + hull[k]) % kBlocks].x;
    if (x >= mean + quarter) right = k;
  }
  const Point& l = ring_[(start_ + hull[left]) % kBlocks];
  const Point& r = ring_[(start_ + hull[right]) % kBlocks];
  slope_ = r.x > l.x ? (r.y - l.y) / (r.x - l.x) : (b.y - a.y) / (b.x - a.x);
  x0_ = mean;
  y0_ = a.y + (b.y - a.y) / (b.x - a.x) * (mean - a.x);
  valid_ = true;
}

}  // namespace output
