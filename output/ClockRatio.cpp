#include "output/ClockRatio.h"

#include <algorithm>
#include <cmath>

#include "output/PilotTolerance.h"

namespace output {

ClockRatio::ClockRatio(double rate) : rate_(rate) {}

void ClockRatio::Advance(double frames) {
  if (!(frames > 0.0)) return;
  frames_ += frames;
  blockFrames_ += frames;
  if (blockFrames_ >= kBlockSeconds * rate_) {
    if (blockN_ > 0.0) CloseBlock();
    blockN_ = blockX_ = blockY_ = 0.0;
    blockFrames_ = 0.0;
  }
}

void ClockRatio::Arrival(double value) {
  if (blockN_ == 0.0) {
    blockFirstX_ = frames_;
    blockFirstY_ = value;
  }
  blockN_ += 1.0;
  blockX_ += frames_ - blockFirstX_;
  blockY_ += value - blockFirstY_;
}

void ClockRatio::Pause() {
  // The last second before the pause agreed with the one before it.
  if (pending_.agreed && !suspect_.have) Commit(pending_);
  NewRun();
  pending_ = Mean{};
  suspect_ = Mean{};
  blockN_ = blockX_ = blockY_ = 0.0;
  blockFrames_ = 0.0;
}

double ClockRatio::Off(const Mean& a, const Mean& b) const {
  return b.y - a.y - (ratio_ - 1.0) * (b.x - a.x);
}

bool ClockRatio::Agrees(const Mean& a, const Mean& b) const {
  const double limit = std::min(rate_ / 50.0, std::max(kLeastStep, 4.0 * scale_));
  return std::fabs(Off(a, b)) <= limit;
}

void ClockRatio::CloseBlock() {
  Mean c;
  c.x = blockFirstX_ + blockX_ / blockN_;
  c.y = blockFirstY_ + blockY_ / blockN_;
  c.have = true;
  if (!pending_.have) {
    pending_ = c;
    return;
  }
  if (!suspect_.have) {
    // How far a second lies off the one before, typically: what lies
    // further off than three times that counts for three times that.
    // The first few are taken as they come.
    const double off = std::fabs(Off(pending_, c));
    ++scaleCount_;
    if (scaleCount_ <= kScaleStart) {
      scale_ += (off - scale_) / scaleCount_;
    } else {
      scale_ += (std::min(off, 3.0 * scale_) - scale_) * 0.1;
    }
    if (Agrees(pending_, c)) {
      Commit(pending_);
      pending_ = c;
      pending_.agreed = true;
    } else {
      suspect_ = c;
    }
    return;
  }
  // A second off the line waits for this one: back on the line, it was an
  // outlier; with it, or off both, the line has moved, within the second
  // off it or before, and a new run starts.
  suspect_ = Mean{};
  if (Agrees(pending_, c)) {
    Commit(pending_);
    pending_ = c;
    pending_.agreed = true;
    return;
  }
  if (pending_.agreed) Commit(pending_);
  NewRun();
  pending_ = c;
}

void ClockRatio::Commit(const Mean& m) {
  if (runCount_ == 0) runOrigin_ = m.y;
  Mean r = m;
  r.y -= runOrigin_;
  if (runCount_ < kWindowBlocks) {
    run_[(runStart_ + runCount_) % kWindowBlocks] = r;
    ++runCount_;
  } else {
    run_[runStart_] = r;
    runStart_ = (runStart_ + 1) % kWindowBlocks;
  }
  Estimate();
}

void ClockRatio::NewRun() {
  runStart_ = 0;
  runCount_ = 0;
}

void ClockRatio::Estimate() {
  if (runCount_ < 4) return;
  const Mean& first = run_[runStart_];
  const Mean& last = run_[(runStart_ + runCount_ - 1) % kWindowBlocks];
  const double block = kBlockSeconds * rate_;
  const double span = last.x - first.x + block;
  // The window over the run's means, and the weighted means of x and y.
  double w = 0.0, wx = 0.0, wy = 0.0;
  for (int i = 0; i < runCount_; ++i) {
    const Mean& m = run_[(runStart_ + i) % kWindowBlocks];
    const double s = std::sin(M_PI * (m.x - first.x + 0.5 * block) / span);
    const double h = s * s;
    w += h;
    wx += h * (m.x - first.x);
    wy += h * (m.y - first.y);
  }
  if (!(w > 0.0)) return;
  const double mx = wx / w, my = wy / w;
  double xx = 0.0, xy = 0.0, hhxx = 0.0;
  for (int i = 0; i < runCount_; ++i) {
    const Mean& m = run_[(runStart_ + i) % kWindowBlocks];
    const double s = std::sin(M_PI * (m.x - first.x + 0.5 * block) / span);
    const double h = s * s;
    const double dx = m.x - first.x - mx;
    xx += h * dx * dx;
    xy += h * dx * (m.y - first.y - my);
    hhxx += h * h * dx * dx;
  }
  if (!(xx > 0.0)) return;
  const double slope = xy / xx;
  // The scatter about the line, from the residuals averaged over kSmooth
  // seconds: a pattern shorter than that, which the window's fit leaves
  // alone, counts for what the average leaves of it; a longer one (or
  // noise) counts in full.
  double residual[kWindowBlocks];
  for (int i = 0; i < runCount_; ++i) {
    const Mean& m = run_[(runStart_ + i) % kWindowBlocks];
    residual[i] = m.y - first.y - my - slope * (m.x - first.x - mx);
  }
  double rr = 0.0;
  for (int i = 0; i < runCount_; ++i) {
    const int from = std::max(0, i - kSmooth / 2), to = std::min(runCount_, i + kSmooth / 2 + 1);
    double sum = 0.0;
    for (int j = from; j < to; ++j) sum += residual[j];
    const double r = sum / (to - from);
    const Mean& m = run_[(runStart_ + i) % kWindowBlocks];
    const double s = std::sin(M_PI * (m.x - first.x + 0.5 * block) / span);
    rr += s * s * r * r * (to - from);
  }
  const double variance = rr / w * runCount_ / (runCount_ - 2.0);
  fitRatio_ = 1.0 + slope;
  fitError_ = std::sqrt(variance * hhxx) / xx;
  fitSpan_ = span / rate_;
  // The first move away from 1 waits for clear evidence; once the stream
  // is known to be off, the learnt ratio follows the fit.
  const double needed = following_ ? kLeastChange : std::max(kLeastChange, kSignificance * fitError_);
  if (fitSpan_ >= kLeastSpanSeconds && std::fabs(fitRatio_ - ratio_) > needed) {
    ratio_ = std::clamp(fitRatio_, 1.0 - kPilotBound, 1.0 + kPilotBound);
    following_ = true;
  }
}

}  // namespace output
