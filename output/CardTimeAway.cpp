#include "output/CardTimeAway.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "output/StreamClockLine.h"

namespace output {

CardTimeAway::CardTimeAway(double rate_) : rate(rate_) {}

CardTimeAway::Verdict CardTimeAway::OnCallback(const Callback& c) {
  if (c.opened) {
    // A card opened afresh: a clock of its own.
    havePrevious = false;
    watching = 0;
    countedWatch = false;
    toldWatch = false;
    lateCallbacks = 0;
    haveWatchLate = false;
    slowCallbacks = 0;
    slowBefore = 0.0;
    haveEdge = false;
    haveEdgeBefore = false;
    earlyWatch = false;
  }
  // A cycle the card's server owed after a gap comes at once after the late
  // one: the gap is the two of them.
  cameAtOnce = havePrevious && c.x - previousX < 0.5 * previousFrames;
  previousX = c.x;
  havePrevious = true;
  Verdict v;
  if (c.lineThere) {
    // The line's watches take what comes from here on.
    earlyWatch = false;
    v = Watch(c.x, c.frames, c.told, c.counted, c.behind);
  } else {
    v = Early(c);
  }
  previousFrames = c.frames;
  return v;
}

CardTimeAway::Verdict CardTimeAway::Early(const Callback& c) {
  // Before the card's line is there (five seconds after each open, or
  // after it started afresh) only the card's host can tell a miss, by
  // its count: taken as it is. Left for the line, the misses of a new
  // sound server's first cycles stayed in the latency; on a busy machine
  // they came to half a Delay and more within a second or two of its
  // start, and the level monitor reset it.
  const double counted = c.opened ? 0.0 : static_cast<double>(c.counted);
  const double y = c.played - c.x;
  double taken = counted;
  // A new sound server on a busy machine counts a period at a late
  // callback where it stood still for more: what it left out lies between
  // the callbacks' edge and the least of that callback and the next (the
  // next may be late too, never early). Left, it stayed in the latency at
  // every such stall, and the card's points, that much below their edge
  // again and again, started its line afresh each time: it never came, nor
  // the watches that take such stalls with it.
  if (HaveEdge(c.x) && (counted > 0.0 || earlyWatch)) {
    const double period = static_cast<double>(std::max<uint32_t>(c.frames, 1));
    const double least = std::max(0.5 * period, kLeastMissSeconds * rate);
    double behind = Edge() - y - counted;
    double left = 0.0;
    if (std::exchange(earlyWatch, false)) {
      left = std::min(earlyLeast, behind);
      if (left > least) {
        const double whole = WholePeriods(left, period);
        left = whole > 0.0 ? whole : std::floor(left + kFitRounding);
        behind -= left;
      } else {
        left = 0.0;
      }
    }
    if (counted > 0.0 && behind > least) {
      earlyWatch = true;
      earlyLeast = behind;
    }
    if (left > 0.0) {
      taken += left;
      NoteEdge(c.x, y + taken);
      // In the card's gap where this callback has its own count, or came
      // at once after the late one; after it otherwise.
      return Miss(taken, counted == 0.0 && !cameAtOnce);
    }
  }
  NoteEdge(c.x, y + taken);
  if (taken > 0.0) return Miss(taken, false);
  return {};
}

void CardTimeAway::NoteEdge(double x, double y) {
  if (!haveEdge || x - edgeFrom >= kEdgeSeconds * rate) {
    haveEdgeBefore = haveEdge && x - edgeFrom < 2.0 * kEdgeSeconds * rate;
    edgeBefore = edge;
    edge = y;
    edgeFrom = x;
    haveEdge = true;
    return;
  }
  edge = std::max(edge, y);
}

CardTimeAway::Verdict CardTimeAway::Miss(double frames, bool wholeUnits) {
  slowCallbacks = 0;
  lateCallbacks = 0;
  return {Kind::kMiss, frames, wholeUnits};
}

CardTimeAway::Verdict CardTimeAway::Watch(double x, uint32_t frames, bool told, uint32_t counted, double behind) {
  const Verdict watched{Kind::kWatched, 0.0, false};
  const double period = static_cast<double>(std::max<uint32_t>(frames, 1));
  const double least = std::max(0.5 * period, kLeastMissSeconds * rate);
  // A stall shorter than half a period leaves every callback after it
  // behind by the stall and no more: over a longer watch, the least any of
  // them lay behind is what the card went on without.
  if (slowCallbacks == 0 || behind < slowLeast) slowLeast = behind;
  if (slowCallbacks++ == 0) slowStart = x;
  if (watching == 0 && x - slowStart >= kSlowWatchSeconds * rate) {
    // Against where the callbacks lay in the watch before: the line may lie
    // a little off their edge, and the least of a few callbacks is late by
    // their own lateness; both are no miss.
    const double stall = slowLeast - slowBefore;
    const bool stalled = slowCallbacks > 3 && stall > kLeastMissSeconds * rate;
    slowCallbacks = 0;
    if (stalled) return Miss(std::floor(stall), true);
    slowBefore += 0.25 * (std::max(0.0, slowLeast) - slowBefore);
  }
  const int watch = std::max(3, static_cast<int>(std::ceil(kWatchSeconds * rate / period)));
  if (watching == 0) {
    if (behind <= least) {
      NoteLateness(behind, watch + 1);
      return {};
    }
    // Counted by the card's host: the card went on without frames, but
    // how many only the next callback tells. A JACK server stopped for
    // longer than a period counts the period its first callback came late
    // and then, mostly, runs the cycle it owes at once: that one lies
    // behind by the time the card stood still alone, and the late one's
    // count was no gap of the card's sound (taken there, a period too many
    // was dropped, the programme played that much early for good and the
    // card's line, the owed cycle a period ahead of it, started afresh). A
    // server that goes on a period later instead leaves that callback as
    // far behind as the late one. Either way the least of the two is what
    // the card went on without, taken with the next callback; the late one
    // plays that much late, as nothing in it tells the two apart.
    // A count at a callback further behind than a late one can lie (the
    // card's line starts afresh on it, as on a card whose clock moved) is
    // taken at once, as far as the callback lies behind: waited for, it
    // came with the line gone, and was never taken. So is a count of more
    // than the one period a JACK server counts where it started its clock
    // afresh, at a callback that lies behind by that count and no more
    // than lateness past it: the server skipped those cycles, and nothing
    // is owed. Waited for, the late callback played a period late, and the
    // reader's own return from a time away that long took it once more.
    const double past = behind - static_cast<double>(counted);
    const bool skipped = counted >= 2 * period && std::fabs(past) <= std::min(0.25 * period, Lateness(period));
    if (counted > 0 && (behind > StreamClockLine::kLateSeconds * rate || skipped)) {
      return Miss(std::min(static_cast<double>(counted), std::floor(behind + kFitRounding)), false);
    }
    if (counted > 0) {
      watching = 1;
      countedWatch = true;
      leastBehind = behind;
      lateCallbacks = 0;
      return watched;
    }
    // Told of by the audio library and behind by whole periods: the card
    // went on without them. Taken at once, the programme goes on after the
    // card's gap where it would have been; taken after the watch, the
    // callbacks of the watch would play it a whole period late, and the
    // pilot would step by that at the watch's end (120 degrees for 4096
    // frames). Anything else behind is watched: a callback late by part of
    // a period (told of or not) is followed by others that catch up.
    const double whole = WholePeriods(behind, period);
    if (told && whole > 0.0) return Miss(whole, false);
    watching = watch;
    leastBehind = behind;
    lateCallbacks = 0;
    toldWatch = told;
    lateAt = x;
    return watched;
  }
  leastBehind = std::min(leastBehind, behind);
  // Still behind past what lateness explains, and the audio library tells
  // of a gap only now, or the host counts one: the late callback was the
  // server's last before it started its clock afresh. A JACK server that
  // stood still for longer than a period runs the cycle it owes at once
  // and goes on a period from there; its notice of the xrun, sent from
  // another thread, comes with that cycle or the next one. A late callback
  // that catches up comes with no such word. Taken then, the programme goes
  // on where the card's new clock has it after the late period (and the
  // owed one, where the word came after it); at the watch's end two more
  // had played that much late and the pilot stepped by the whole skip
  // there, beyond the card's gap (a stall under half a period: taken by
  // the slow watch, a quarter of a second after it).
  // The word may also have come with the late callback itself (a JACK
  // server's notice of the xrun can come before it): the one owed at once
  // after it tells as much as where the word comes with it. One that comes
  // a period or so on leaves the watch to take the least of more
  // callbacks, as surer of their lateness.
  const bool owed = std::exchange(toldWatch, false) && x - lateAt < 0.5 * period;
  const bool word = told || counted > 0 || owed;
  if (std::exchange(countedWatch, false)) {
    // The callback after a counted one: the card went on, so nothing is
    // caught up; what its line takes out itself stays.
    watching = 0;
    if (leastBehind <= kLeastMissSeconds * rate) return {};
  } else if (word && leastBehind > kLeastMissSeconds * rate) {
    watching = 0;
  } else if (leastBehind <= least) {
    watching = 0;  // late, and caught up since
    return {};
  } else if (--watching > 0) {
    return watched;
  }
  // Missed: the least any callback lay behind, for each came late by that
  // and more. A skip of whole periods leaves the least a little beyond them
  // by the callbacks' own lateness (the least of as many where none was
  // missed, and how far that strays): then whole periods. Never more than
  // the least: a clock that stood still for part of a period and went on
  // from there (a server that stalled) skips only that part, and counting
  // the rest of the period in would put the card's frames ahead of its
  // clock, where its line would take them for a card running fast. A server
  // that wakes late and takes up its periods from then stands still for any
  // length, as often a little past whole periods as not: taken as whole
  // periods beyond what lateness explains, the part past them stayed in the
  // latency at every such stall, faster than the level held after it is
  // walked back where a server misses every minute or two.
  // Anything else is the least, give or take the line's rounding: floored,
  // a stall with the callbacks on time lay a hair short and was taken a
  // frame short (the programme a sample late and the pilot 36 degrees off
  // from then on).
  // Taken at the first callback behind (the watch began with it) or at one
  // the server owed at once after it, the skip lies in the card's gap;
  // anywhere later the card had no gap before this callback.
  const double whole = WholePeriods(leastBehind, period);
  return Miss(whole > 0.0 ? whole : std::floor(leastBehind + kFitRounding), !cameAtOnce);
}

double CardTimeAway::Lateness(double period) const {
  return haveWatchLate ? std::max(0.0, watchLate) + 4.0 * watchSpread : 0.25 * period;
}

double CardTimeAway::WholePeriods(double behind, double period) const {
  const double lateness = Lateness(period);
  // The line's edge lies on the callbacks that are on time, give or take
  // its fit's rounding: a period missed with the callbacks on time lies a
  // hair short of it, and floored it dropped one frame too few (the
  // programme a sample late from then on, the pilot 36 degrees off).
  const double periods = std::floor((behind + kFitRounding) / period);
  if (periods >= 1.0 && behind - periods * period <= std::min(0.25 * period, lateness)) return periods * period;
  return 0.0;
}

void CardTimeAway::NoteLateness(double behind, int callbacks) {
  if (lateCallbacks == 0 || behind < lateLeast) lateLeast = behind;
  if (++lateCallbacks < callbacks) return;
  lateCallbacks = 0;
  if (!haveWatchLate) {
    // Its spread not yet known: taken as large as the least itself.
    watchLate = lateLeast;
    watchSpread = std::fabs(lateLeast);
    haveWatchLate = true;
    return;
  }
  const double off = lateLeast - watchLate;
  watchLate += off / 16.0;
  watchSpread += (std::fabs(off) - watchSpread) / 16.0;
}

bool CardTimeAway::ReaderAway(int64_t lastNs, int64_t nowNs, uint32_t target, int sampleRate) {
  const double seconds =
      std::max(kLeastAwaySeconds, 0.5 * static_cast<double>(target) / static_cast<double>(std::max(sampleRate, 1)));
  return lastNs != 0 && static_cast<double>(nowNs - lastNs) > seconds * 1e9;
}

bool CardTimeAway::ReaderReturns(const Reader& r) {
  // A gap short of where the card's line starts afresh (at a short Delay
  // longer than the level monitor lets pass) is watched by the card's
  // follower, which drops what the card went on without once the watch
  // tells it. Returned at the late callback as well, the reader took the
  // gap and the follower took it again a few callbacks on: the programme a
  // gap early for good, and the pilot stepped at the second skip.
  if (r.watched) return false;
  // What the reader dropped for the card is time away already taken, at
  // the card's own count: returned from away on top of it, the programme
  // moved on by that time twice.
  const double taken = static_cast<double>(r.dropped) * 1e9 / static_cast<double>(std::max(r.sampleRate, 1));
  const int64_t since = r.nowNs - static_cast<int64_t>(std::llround(taken));
  const bool gapped = r.lastNs != 0 && static_cast<double>(since - r.lastNs) > kLeastAwaySeconds * 1e9;
  return r.laidOut && (ReaderAway(r.lastNs, since, r.target, r.sampleRate) || (gapped && r.overBand)) && !r.empty;
}

}  // namespace output
