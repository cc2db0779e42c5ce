#pragma once
// Time the sound card was away: what is done with the time between two of
// its callbacks that it did not play the programme in. Decided here alone,
// for the two that act on it: the card's speed follower (CardSpeedFollower),
// whose reader drops the frames the card went on without, and the output
// buffer's reader (MpxOutputBuffer), which takes its place afresh after it
// read nothing for long (where it goes then, and what the card plays, is
// output/Junctions.h's). Each is told the facts and gets a verdict; neither
// decides on its own.
//
// At each callback (OnCallback), with the card's line (StreamClockLine
// along its callbacks' earliest edge) there or not:
// - on time, or late by part of a period and caught up since: nothing;
// - late and watched: behind the card's line by more than lateness, and
//   nothing yet tells a miss from a callback that merely came late (the
//   card's clock went on, the callbacks that follow catch up);
// - a miss: the card went on without these frames, and the reader drops
//   them, by the exact count where the skip lies in the card's gap (the
//   pilot's phase in real time is kept across it), by whole pilot units
//   where it is found at a callback after the gap (the pilot goes on on
//   what the card plays).
// How it tells them apart: after a miss every callback lies a whole period
// or more behind the card's line (after a stall of the card's clock, the
// part of a period it stood still), and the least of them over a twentieth
// of a second is what was skipped; a callback that the audio library told
// of a gap before and that lies behind by whole periods is a miss at once;
// after a gap the card's host counted frames of, the callback after it
// tells how many; a watch ends at the first callback still behind that
// comes with such a word, or that comes at once after a late one that came
// with it (the late callback was the server's last on its old clock, the
// next the cycle it owed). A stall of less than half a period is told by
// every callback over a quarter of a second lying behind by it. One shorter
// still (under 2 ms, within what the callbacks' lateness hides) is no
// verdict of this: the card's line finds it as a step on its edge and takes
// it out (StreamClockLine, small steps). A counted gap whose callback lies
// further behind than a late one can (the line would start afresh on it)
// is a miss at once. Before the card's line is there (the first seconds
// after an open), a gap the card's host counted frames of is a miss of that
// count at once, and what the card stood still for beyond the count (the
// least of that callback and the next behind the callbacks' earliest so
// far) a miss at the next.
//
// The reader's return (ReaderReturns): a reader whose card read nothing for
// longer than the level monitor lets pass, or for a shorter time but to a
// level the monitor would reset, goes on one Delay behind the stream's
// newest sample instead of from where it stopped; what it dropped for the
// card's misses meanwhile is time away already taken, not taken again.
//
// One thread for OnCallback (the card's); the reader's rules are pure.
// Nothing allocates.
#include <algorithm>
#include <cstdint>

namespace output {

class CardTimeAway {
 public:
  // One callback's facts.
  struct Callback {
    double x = 0.0;  // its time: the steady clock in samples
    uint32_t frames = 0;
    bool opened = false;   // the first callback of a card opened afresh
    bool told = false;     // the audio library told of a gap in the card's sound before it
    uint32_t counted = 0;  // frames the card's host counted its card went on by in that gap (0: none)
    // The card's line is there, and how far behind it the callback lies:
    // frames the line says were due by x beyond those the card asked for.
    bool lineThere = false;
    double behind = 0.0;
    // The card's frames played before this callback, the misses counted in.
    double played = 0.0;
  };
  enum class Kind { kOnTime, kWatched, kMiss };
  struct Verdict {
    Kind kind = Kind::kOnTime;
    double frames = 0.0;      // kMiss: what the card went on without
    bool wholeUnits = false;  // kMiss: found at a callback after the card's gap
  };

  explicit CardTimeAway(double rate);

  Verdict OnCallback(const Callback& c);

  // The reader's side. A reader whose card read last at lastNs (0: never)
  // and reads now at nowNs has been away for longer than the level monitor
  // lets pass (half the Delay of `target` samples at `sampleRate`, a
  // quarter of a second at least, so that a card's longest periods and a
  // late callback never count as away at a short Delay).
  static bool ReaderAway(int64_t lastNs, int64_t nowNs, uint32_t target, int sampleRate);
  struct Reader {
    int64_t lastNs = 0;  // the last read (0: none)
    int64_t nowNs = 0;
    uint32_t target = 0;  // the Delay, samples
    int sampleRate = 0;
    bool laidOut = false;  // the ring is laid out for the reader
    bool empty = true;     // nothing lies between the reader and the writer
    // The level the reader would go on at lies above the band the level
    // monitor lets a level come back into.
    bool overBand = false;
    // Samples the reader dropped since its last read for frames the card
    // went on without: that much of the time away is taken.
    uint32_t dropped = 0;
    // The card's callback this read is for lies behind the card's line and
    // is under watch: whether the card went on without frames, and how
    // many, is the watch's verdict, which the card's follower drops.
    bool watched = false;
  };
  // The reader comes back from away: it takes its place afresh. Back after
  // a shorter time away too, but to a level the monitor would reset a
  // Delay later (the level was over the Delay before). Above the band's
  // top, not only above the level it resets: the time away is added to
  // every level the stream's bursts bring, and the highest of them lie over
  // the reset level while the lowest never come back down. Never at a
  // callback under watch: that time away is the watch's to take.
  static bool ReaderReturns(const Reader& r);
  static constexpr double kLeastAwaySeconds = 0.25;

 private:
  // A callback this far behind the card's line (at least half a period) may
  // be a miss; the callbacks of this long after it tell (at least three).
  static constexpr double kLeastMissSeconds = 0.002;
  static constexpr double kWatchSeconds = 0.05;
  // Every callback over this long at least kLeastMissSeconds behind: a
  // stall shorter than half a period (the card's line would start afresh
  // after two seconds of them, and the frames the card went on without
  // would stay in the latency).
  static constexpr double kSlowWatchSeconds = 0.25;
  // Frames a callback on the card's line may lie behind it by its fit's
  // rounding alone.
  static constexpr double kFitRounding = 0.5;
  // Before the card's line is there, the callbacks' edge is the earliest of
  // them over this long and the one before (the card's rate against the
  // steady clock moves it by a few frames at most meanwhile).
  static constexpr double kEdgeSeconds = 1.0;

  // Before the card's line is there.
  Verdict Early(const Callback& c);
  // The callbacks' edge before the line: y, the card's count less the
  // steady clock, of one on time or late.
  void NoteEdge(double x, double y);
  bool HaveEdge(double x) const { return haveEdge && x - edgeFrom < 2.0 * kEdgeSeconds * rate; }
  double Edge() const { return haveEdgeBefore ? std::max(edge, edgeBefore) : edge; }
  // With the card's line there.
  Verdict Watch(double x, uint32_t frames, bool told, uint32_t counted, double behind);
  // What a callback `behind` the card's line lies behind by in whole
  // periods, where it lies past them by no more than the callbacks' own
  // lateness; 0 where not.
  double WholePeriods(double behind, double period) const;
  // How late callbacks where none was missed lie at most: the least of as
  // many as a watch sees, and four times how far it strays.
  double Lateness(double period) const;
  // A callback not behind by a miss: onto the least of each run of
  // `callbacks` (as many as a watch sees).
  void NoteLateness(double behind, int callbacks);
  // A miss: what the watches saw so far lay behind by what is skipped now.
  Verdict Miss(double frames, bool wholeUnits);

  const double rate;
  // The last callback's time and frames, and whether this one came within
  // half those frames after it.
  bool havePrevious = false;
  double previousX = 0.0;
  uint32_t previousFrames = 0;
  bool cameAtOnce = false;
  // A callback further behind the card's line than a miss could be: the
  // callbacks left to watch, and the least any of them lay behind.
  int watching = 0;
  double leastBehind = 0.0;
  bool countedWatch = false;  // the watch is the one callback after a counted one
  // The watch began at a callback the audio library told of a gap with,
  // at this time.
  bool toldWatch = false;
  double lateAt = 0.0;
  // The least of as many callbacks as a watch sees, where none was missed:
  // how many so far, their least, and that least smoothed over the runs
  // before with how far it strays from run to run.
  int lateCallbacks = 0;
  double lateLeast = 0.0;
  bool haveWatchLate = false;
  double watchLate = 0.0;
  double watchSpread = 0.0;
  // Every callback over kSlowWatchSeconds: how many, from when, the least
  // any lay behind.
  int slowCallbacks = 0;
  double slowStart = 0.0;
  double slowLeast = 0.0;
  double slowBefore = 0.0;  // the least of the watches that found no miss, smoothed
  // Before the card's line is there: the callbacks' edge over this stretch
  // and the one before, and a callback after a gap the card's host counted
  // that lay behind it by more than the count (the least of it and the
  // next is what the count left out).
  bool haveEdge = false, haveEdgeBefore = false;
  double edgeFrom = 0.0, edge = 0.0, edgeBefore = 0.0;
  bool earlyWatch = false;
  double earlyLeast = 0.0;
};

}  // namespace output
