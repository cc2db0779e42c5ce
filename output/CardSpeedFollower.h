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
//     for (uint32_t k; (k = follower.TakeMissed(most)) > 0;) ...read k and drop them...
//     uint32_t n = follower.FetchCount(player, chunk, lastFillFromStream);
//
// When the card goes on without periods (its sound server missed them: the
// card played silence in their time), the buffer holds what it did not play
// and the latency has grown by as much. Taking that back by speed alone
// would hold the pilot near its bound for minutes after every miss; the
// reader instead drops the frames the card missed, so that what follows
// plays when it would have had the card played them all: the latency, the
// level and the pilot's phase in real time stay as they were. A miss is
// told apart from a callback that merely came late, and how many frames
// it was, by output::CardTimeAway, the one owner of the card's time away;
// the follower takes its verdicts. A skip taken in the
// card's gap (at the first callback behind, or at one its server owed at
// once after it) is the exact count: it keeps the pilot's phase in real
// time across the gap. One found only later, at a callback whose frames
// follow the last ones without a gap (the periods since played late), is
// whole milliseconds (19 pilot cycles), the nearest to what was missed:
// the pilot goes on on what the card plays, and the rest of a millisecond
// is left to the speed, not skipped.
//
// Audio thread only (the stream's lines on a thread of their own where the
// card runs in real time, output::StreamLineFits); it neither allocates nor
// locks after construction.
#include <cstdint>
#include <memory>

#include "composite/SpeedCounter.h"
#include "output/AdaptiveResampler.h"
#include "output/AudioCallbackProvider.h"
#include "output/CardTimeAway.h"
#include "output/StreamClockLine.h"
#include "output/StreamLines.h"
#include "output/TravoxPlayer.h"
#include "platform/Clock.h"

class TravoxInstanceConfig;

class CardSpeedFollower {
 public:
  static constexpr uint32_t kWindow = 32768;

  // clock: the card's callbacks' (the stream's lines fit on a thread of
  // their own where it is the system's, output::StreamLineFits).
  CardSpeedFollower(TravoxInstanceConfig* config, AdaptiveResampler& speedControl,
                    const platform::Clock& clock = platform::DefaultClock());

  // A line of the stream's arrivals as each the follower keeps (what a test
  // reads a stream's rate from as the follower would).
  static output::StreamClockLine StreamLine(double rate) { return output::StreamLines::Line(rate); }
  // Tests and benches: the stream's lines' fits.
  output::StreamLineFits& Fits() { return fits; }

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
  // The last callback lies behind the card's line and is under watch: the
  // watch's verdict takes the time the card was away, not the reader's own
  // return from away.
  bool Watched() const { return watched; }

 private:
  // Composite samples whole pilot cycles fill: 19 cycles in a millisecond
  // at 192 kHz. A skip of a whole number of them leaves the pilot's phase,
  // and the subcarrier's and the RDS carrier's, as they were.
  static constexpr double kPilotUnit = 192.0;

  // The card went on without these frames: counted in, and the reader drops
  // them; the card's line takes out what the count was off by (found from
  // the callbacks' lateness, it can be off by a fraction of a millisecond),
  // and the level then found is held, then walked back to the one before.
  // The reader also drops what the level held lies beyond that one.
  // afterTheGap: the skip is taken at a callback after the card's gap (the
  // first callback behind, and one the server owed at once after it, lie
  // in it): the reader drops the nearest whole number of kPilotUnit instead.
  // lineTookItOut: the card's line found the frames among its points
  // before it was there and took them out of them (the count stays).
  void Skip(double skip, bool afterTheGap, bool lineTookItOut = false);
  // How far off the rate taken from the reading's line `rated` may be, the
  // other lines told.
  static double Doubt(const output::StreamReading& r, int rated);

  TravoxInstanceConfig* const config;
  AdaptiveResampler& speedControl;
  bool watched = false;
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
  // Frames the reader owes beyond the whole units it dropped at skips
  // after a gap, while the speed holds no level.
  double unitRest = 0.0;
  double done = 0.0;
  bool arrivalsPending = false;
  output::StreamClockLine cardLine;
  // What the card's time away between callbacks is: decided there.
  output::CardTimeAway away;
  uint32_t shiftsSeen = 0;  // the card line's mended skips taken into the level
  bool heldDropped = false;  // a skip took the level held along: held afresh
  double missed = 0.0;  // frames the reader owes
  bool settling = false;  // the card's first cycles on a new server: skips kept with the trace
  // The stream's lines and where they fit.
  output::StreamLineFits fits;
  // The line the rate came from at the last fetch: the level is read at its
  // slope, so a change of line moves the level as read.
  int levelSlopeFrom = -1;  // a line of output::StreamReading; -1: none
  // The path whose arrivals the level was read from at the last fetch
  // (StreamClockLine::LevelPath).
  int64_t levelPath = 0;
  bool haveLevelPath = false;
  // The reader's next stamp expected after the last fetch.
  double expectedRead = 0.0;
  bool haveRead = false;
};
