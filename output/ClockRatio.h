#pragma once
// The ratio of the stream's clock to the sound card's, learnt from what the
// card's reads leave in the output buffer, for the speed law of an output
// that feeds a transmitter (AdaptiveResampler::BoundedSpeed).
//
// At every arrival of new samples the owner hands in what the stream has
// delivered less what the card has played, both counted in samples from
// the start (the level the reads left before the arrival, plus what the
// reads took beyond the card's frames). That value drifts by the ratio less
// 1 per card frame, whatever speed the output played at. It is averaged per
// second of the card's frames, and a straight line is fitted through those
// means: its slope is the ratio less 1.
//
// The means carry a pattern of their own: the card takes its samples a
// period at a time and the stream's come a packet, or a modulator hop, at a
// time, so where an arrival falls between two periods repeats every few
// seconds, by up to a period. A plain fit over half a minute would read
// that as tenths of a hertz of the pilot. The fit weighs the means by a
// window that falls smoothly to nothing at both ends (a sine squared), which
// leaves the slope of such a pattern a small part of what it was.
//
// The value jumps where the buffer was moved or read past (a new placement,
// a read jump, card periods the card skipped), and a jump would pass for a
// drift. So each second is first checked against the one before: a second
// off the line by more than the seconds' usual scatter, and a second after
// it that agrees with it, mark a step, and the fit starts a new run; a
// second off the line that the next one contradicts is an outlier (packets
// held up on their way) and is dropped. The second in which a step happened
// is never used, nor is anything across a pause.
//
// The learnt ratio starts at 1. It first leaves 1 once a run covers
// kLeastSpanSeconds and the fit differs from 1 by more than kLeastChange
// and by more than kSignificance standard errors (from the scatter of the
// means about the line, averaged over kSmooth seconds, so that a pattern
// the window takes out counts little and a slow one in full); from then on
// it takes the fit's ratio whenever the two differ by more than
// kLeastChange. The fit covers at most the last two minutes, so a clock
// that wanders slowly is followed. A stream in step with the card thus
// plays at exactly 1, and one off by tens of ppm is followed half a minute
// after it starts. While nothing arrives, and across steps, the learnt
// ratio holds.
//
// Audio thread only; nothing allocates.
#include <cstdint>

namespace output {

class ClockRatio {
 public:
  static constexpr double kBlockSeconds = 1.0;         // the means' length
  static constexpr int kWindowBlocks = 128;            // the most means fitted
  static constexpr double kLeastSpanSeconds = 25.0;    // before the fit is used
  static constexpr double kLeastChange = 0.05 / 19000.0;  // 0.05 Hz of the pilot
  static constexpr double kSignificance = 3.0;         // standard errors
  static constexpr int kSmooth = 5;                    // seconds the residuals are averaged over
  // The least a step must stand out from the means' scatter (samples).
  static constexpr double kLeastStep = 48.0;

  explicit ClockRatio(double rate);

  // The card played frames since the last step.
  void Advance(double frames);
  // New samples arrived: value = delivered less played, in samples.
  void Arrival(double value);
  // Nothing arrived for a while, or the card skipped periods: what comes
  // after starts a run of its own.
  void Pause();

  double Ratio() const { return ratio_; }
  // The last fit, for inspection: its ratio (1 while there is none), its
  // standard error and the seconds its run spans.
  double FitRatio() const { return fitRatio_; }
  double FitError() const { return fitError_; }
  double FitSpan() const { return fitSpan_; }

 private:
  // A second's mean: x in card frames since the start, y relative to the
  // run's origin.
  struct Mean {
    double x = 0.0, y = 0.0;
    bool have = false;
    bool agreed = false;  // with the second before it
  };

  void CloseBlock();
  void Commit(const Mean& m);
  void NewRun();
  void Estimate();
  double Off(const Mean& a, const Mean& b) const;  // b against the line through a
  bool Agrees(const Mean& a, const Mean& b) const;

  const double rate_;
  double frames_ = 0.0;  // card frames since the start
  // The second being gathered: its points, relative to its first.
  double blockN_ = 0.0, blockX_ = 0.0, blockY_ = 0.0;
  double blockFirstX_ = 0.0, blockFirstY_ = 0.0;
  double blockFrames_ = 0.0;
  Mean pending_;  // the last second, kept until the next agrees with it
  Mean suspect_;  // a second off the line, to be confirmed or dropped
  // The run: its last kWindowBlocks means, oldest first from runStart_.
  Mean run_[kWindowBlocks];
  int runStart_ = 0, runCount_ = 0;
  double runOrigin_ = 0.0;  // subtracted from the run's values
  // How far a second's mean lies off the line through the one before,
  // typically, and over how many seconds (the first kScaleStart count alike).
  double scale_ = 0.0;
  int scaleCount_ = 0;
  static constexpr int kScaleStart = 8;
  double ratio_ = 1.0;
  bool following_ = false;  // the learnt ratio has left 1
  double fitRatio_ = 1.0, fitError_ = 1.0, fitSpan_ = 0.0;
};

}  // namespace output
