#pragma once
// The sound card's real speed, measured from the times of its callbacks (the
// speed control watches it and says when it is out of tolerance), and the
// adaptive resampler's step: how many buffered samples a chunk of output
// needs so that the player's buffer holds its level, at the ratio of the
// stream's clock to the card's. That ratio and the level come from the line
// along the stream's earliest arrivals on the card's frame count
// (output::StreamClockLine): each arrival the receiver noted in the output
// buffer is placed at the card frame due at its time, from the card's
// callbacks with their lateness taken out (a callback comes late, never
// early: the earliest of them lie on the card's clock). Where a group's
// datagrams go at once, a second line of each recovery group's first
// datagram at the group's end knows the stream's rate better, and without
// recovery packets the lines of windows of packets do; the rate is taken
// from the surest. The stream-
// synchronised output uses it always, the GPS-synchronised one while it has
// no lock.
//
//     follower.OnCallback(stream, frames);          // first, in every callback
//     for (uint32_t k; (k = follower.TakeMissed(4096)) > 0;) ...read k and drop them...
//     uint32_t n = follower.FetchCount(player, chunk, lastFillFromStream);
//
// When the card goes on without periods (its sound server missed them: the
// card played silence in their time), the buffer holds what it did not play
// and the latency has grown by as much. Taking that back by speed alone
// would hold the pilot near its bound for minutes after every miss; the
// reader instead drops the frames the card missed, so that what follows
// plays when it would have had the card played them all: the latency, the
// level and the pilot's phase in real time stay as they were. A miss is
// told apart from a callback that merely came late (the card's clock went
// on, the callbacks that follow catch up) by the earliest of the callbacks
// over a twentieth of a second: after a miss all of them lie a whole period or
// more behind the card's line (after a stall of the card's clock, the part of
// a period it stood still), and the least of them is what was skipped; a
// callback that the audio library told of a gap before and that lies behind
// by whole periods is a miss at once (the watch would play a period of the
// programme late and step the pilot at its end); after a gap the card's
// host counted frames of, the callback after it tells how many (a JACK
// server's count at its late callback can be a period more than it
// missed), whatever they lie behind by; a watch
// ends at the first callback still behind that comes with such a word, or
// that comes at once after a late one that came with it (the late callback
// was the server's last on its old clock, the next the cycle it owed). A
// stall of less than half a period is told by every callback over a quarter
// of a second lying behind by it. One shorter still (under 2 ms, within
// what the callbacks' lateness hides) the card's line finds as a step on
// its edge and takes out (StreamClockLine, small steps): its frames stay in
// the latency, held and walked back as a skip's error is. Before the card's
// line is there (the first seconds after an open), a gap the card's host
// counted frames of is taken by that count at once. A skip taken in the
// card's gap (at the first callback behind, or at one its server owed at
// once after it) is the exact count: it keeps the pilot's phase in real
// time across the gap. One found only later, at a callback whose frames
// follow the last ones without a gap (the periods since played late), is
// whole milliseconds (19 pilot cycles), the nearest to what was missed:
// the pilot goes on on what the card plays, and the rest of a millisecond
// is left to the speed, not skipped.
//
// Audio thread only; it neither allocates nor locks after construction.
#include <array>
#include <cstdint>
#include <memory>

#include "composite/SpeedCounter.h"
#include "output/AdaptiveResampler.h"
#include "output/AudioCallbackProvider.h"
#include "output/StreamClockLine.h"
#include "output/TravoxPlayer.h"

class TravoxInstanceConfig;

class CardSpeedFollower {
 public:
  static constexpr uint32_t kWindow = 32768;

  CardSpeedFollower(TravoxInstanceConfig* config, AdaptiveResampler& speedControl);

  // A line of the stream's arrivals as each the follower keeps: used once
  // its points span kStreamSpanSeconds (also what a test reads a stream's
  // rate from as the follower would).
  static output::StreamClockLine StreamLine(double rate) {
    return output::StreamClockLine(rate, kStreamSpanSeconds, 0.04, 8);
  }

  // Adds the callback's frames to the measurement; a fresh open or an under-
  // or overflow starts the measured speed again, a fresh open the card's
  // line too (periods the card went on without are counted in as found).
  void OnCallback(AudioCallbackProvider& stream, uint32_t frames);
  // The buffered samples to fetch for chunk frames of output;
  // lastFillFromStream: the last fetch came from the stream.
  uint32_t FetchCount(TravoxPlayer& player, uint32_t chunk, bool lastFillFromStream);
  // Frames the card went on without that the reader has still to drop, at
  // most `most`; the caller reads and drops them before it fetches.
  uint32_t TakeMissed(uint32_t most);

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
  // The stream's lines are used once their arrivals span this long. With a
  // group's datagrams sent at once, each up to 150 ms late, a line over 12 s
  // read a stream in step as up to 40 ppm off while it held itself sure to
  // 5-7 ppm. Over 24 s its first fits still now and then lay four to ten
  // times what they held themselves sure to off (25-33 ppm: the pilot 0.22
  // Hz off at 32 s in one draw in a hundred); from 32 s on, its errors keep
  // to its uncertainty about as a normal spread does, but for a first fit
  // far off in about one draw in six hundred. Meanwhile the last
  // ratio holds: a stream 100 ppm off has moved the latency by 3.2 ms before
  // it is followed, and the level is held where it then is.
  static constexpr double kStreamSpanSeconds = 32.0;

  // Frames a callback on the card's line may lie behind it by its fit's
  // rounding alone.
  static constexpr double kFitRounding = 0.5;
  // Composite samples whole pilot cycles fill: 19 cycles in a millisecond
  // at 192 kHz. A skip of a whole number of them leaves the pilot's phase,
  // and the subcarrier's and the RDS carrier's, as they were.
  static constexpr double kPilotUnit = 192.0;

  // At each callback (x: its time, steady clock in samples), once the
  // card's line is there; told: the audio library told of a gap in the
  // card's sound before it; counted: the frames the card's host counted
  // its card went on by in that gap (0: none, or not counted).
  void WatchForMisses(double x, uint32_t frames, bool told, uint32_t counted);
  // What a callback `behind` the card's line lies behind by in whole
  // periods, where it lies past them by no more than the callbacks' own
  // lateness; 0 where not.
  double WholePeriods(double behind, double period) const;
  // A callback not behind by a miss: onto the least of each run of
  // `callbacks` (as many as a watch sees).
  void NoteLateness(double behind, int callbacks);
  // The card went on without these frames: counted in, and the reader drops
  // them; the card's line takes out what the count was off by (found from
  // the callbacks' lateness, it can be off by a fraction of a millisecond),
  // and the level then found is held, then walked back to the one before.
  // The reader also drops what the level held lies beyond that one.
  // afterTheGap: the skip is taken at a callback after the card's gap (the
  // first callback behind, and one the server owed at once after it, lie
  // in it): the reader drops the nearest whole number of kPilotUnit instead.
  void Skip(double skip, bool afterTheGap);
  // The arrivals noted since the last callback, onto the line.
  void TakeArrivals(TravoxPlayer& player);

  TravoxInstanceConfig* const config;
  AdaptiveResampler& speedControl;
  std::unique_ptr<SpeedCounter<kWindow>> counter;
  bool updated = false;  // a callback came since the estimate was taken
  double estimate = 0.0;

  // The card: frames played before this callback, the callback's own
  // time, its frames and the frames of it fetched for so far; its frames
  // against the steady clock (in samples), whose earliest edge is when
  // each frame was due.
  const double rate;
  double cardFrames = 0.0;
  int64_t callbackNs = 0;
  uint32_t callbackFrames = 0;
  bool haveCard = false;
  // The last callback's time, and whether this one came within half its
  // frames after it.
  double previousX = 0.0;
  bool cameAtOnce = false;
  // Frames the reader owes beyond the whole units it dropped at skips
  // after a gap, while the speed holds no level.
  double unitRest = 0.0;
  double done = 0.0;
  bool arrivalsPending = false;
  output::StreamClockLine cardLine;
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
  uint32_t shiftsSeen = 0;  // the card line's mended skips taken into the level
  bool heldDropped = false;  // a skip took the level held along: held afresh
  double missed = 0.0;  // frames the reader owes
  bool settling = false;  // the card's first cycles on a new server: skips kept with the trace
  // The stream's time stamps counted on from the first one seen (the 32-bit
  // stamps wrap), and the reader's next stamp expected after the last fetch.
  output::StreamClockLine line;
  // The first arrival of each recovery group at the group's end: where a
  // group's datagrams go at once, each group's earliest of eleven lies on
  // the stream's clock, where the arrivals' own line has four of a group
  // near it. Its rate is taken where it is the surer.
  output::StreamClockLine groupLine;
  // Without recovery packets nothing marks a group: each arrival at the end
  // of the window of kWindowPackets packets its packet ends in. Where a
  // group's datagrams go at once, the earliest of a window's lies on the
  // stream's clock; spread, the window's first packet does. Either way the
  // windows' edge lies a fixed way above the stream's, so its rate is the
  // stream's. The packets' length is the least step between the counts that
  // came.
  static constexpr int kWindowPackets = 8;
  static constexpr double kLeastPacketStep = 16.0;  // samples: a repeat is no step
  // A window for each packet the windows may start at: where the
  // datagrams go at once, the window that lines up with the groups has all
  // of a group's datagrams as candidates; the others fewer.
  std::array<output::StreamClockLine, kWindowPackets> windowLines;
  double packetStep = 0.0;
  double previousCount = 0.0;
  bool havePrevious = false;
  // The line the rate came from at the last fetch: the level is read at its
  // slope, so a change of line moves the level as read.
  const output::StreamClockLine* levelSlopeFrom = nullptr;
  uint32_t lastStamp = 0;
  double lastCount = 0.0;
  bool haveCount = false;
  double expectedRead = 0.0;
  bool haveRead = false;
};
