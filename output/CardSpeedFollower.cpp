#include "output/CardSpeedFollower.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/TravoxInstanceConfig.h"
#include "output/RingPositions.h"

namespace {

template <size_t... I>
std::array<output::StreamClockLine, sizeof...(I)> WindowLines(double rate, std::index_sequence<I...>) {
  return {{((void)I, CardSpeedFollower::StreamLine(rate))...}};
}

}  // namespace

CardSpeedFollower::CardSpeedFollower(TravoxInstanceConfig* config_, AdaptiveResampler& speedControl_)
    : config(config_),
      speedControl(speedControl_),
      counter(std::make_unique<SpeedCounter<kWindow>>()),
      rate(static_cast<double>(std::max<uint32_t>(speedControl_.resampler.outputRate, 1))),
      cardLine(rate, 5.0, 0.005, 4, true),
      line(StreamLine(rate)),
      groupLine(StreamLine(rate)),
      windowLines(WindowLines(rate, std::make_index_sequence<kWindowPackets>())) {}

void CardSpeedFollower::OnCallback(AudioCallbackProvider& stream, uint32_t frames) {
  if (stream.FirstCallback() || stream.HadHiccup()) {
    config->logger.Log(Penwick::kLogDebug, "Resetting soundcard speed counter (isFirstCallback: {}, hasHadHickup: {})",
                       stream.FirstCallback(), stream.HadHiccup());
    counter->Reset();
    updated = false;
    estimate = 0.0;
  }
  if (stream.FirstCallback()) {
    // A card opened afresh: a clock of its own.
    haveCard = false;
    cardLine.Restart();
    watching = 0;
    countedWatch = false;
    toldWatch = false;
    lateCallbacks = 0;
    haveWatchLate = false;
    slowCallbacks = 0;
    slowBefore = 0.0;
    missed = 0.0;
    unitRest = 0.0;
  }
  counter->AddBlock(frames, stream.sampleRate(), stream.LastCallbackTime(), false);
  updated = true;
  settling = stream.Settling();

  callbackNs = stream.LastCallbackTime();
  const double x = static_cast<double>(callbackNs) * 1e-9 * rate;
  // A cycle the card's server owed after a gap comes at once after the late
  // one: the gap is the two of them.
  cameAtOnce = haveCard && x - previousX < 0.5 * callbackFrames;
  previousX = x;
  if (haveCard) cardFrames += callbackFrames;
  haveCard = true;
  if (cardLine.Valid()) {
    WatchForMisses(x, frames, stream.HadHiccup(), stream.SkippedFrames());
  } else if (!stream.FirstCallback() && stream.SkippedFrames() > 0) {
    // Before the card's line is there (five seconds after each open, or
    // after it started afresh) only the card's host can tell a miss, by
    // its count: taken as it is. Left for the line, the misses of a new
    // sound server's first cycles stayed in the latency; on a busy machine
    // they came to half a Delay and more within a second or two of its
    // start, and the level monitor reset it.
    Skip(static_cast<double>(stream.SkippedFrames()), false);
  }
  // The card's frames on the steady clock: a callback comes late, never
  // early, so the line along the earliest is when each frame was due.
  cardLine.Arrival(x, cardFrames);
  callbackFrames = frames;
  done = 0.0;
  arrivalsPending = true;
}

void CardSpeedFollower::WatchForMisses(double x, uint32_t frames, bool told, uint32_t counted) {
  // Frames the card's clock says were due by now beyond those it asked for.
  const double behind = cardLine.At(x) - cardFrames;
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
    if (stalled) {
      Skip(std::floor(stall), true);
      return;
    }
    slowBefore += 0.25 * (std::max(0.0, slowLeast) - slowBefore);
  }
  const int watch = std::max(3, static_cast<int>(std::ceil(kWatchSeconds * rate / period)));
  if (watching == 0) {
    if (behind <= least) {
      NoteLateness(behind, watch + 1);
      return;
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
    if (counted > 0) {
      watching = 1;
      countedWatch = true;
      leastBehind = behind;
      lateCallbacks = 0;
      return;
    }
    // Told of by the audio library and behind by whole periods: the card
    // went on without them. Taken at once, the programme goes on after the
    // card's gap where it would have been; taken after the watch, the
    // callbacks of the watch would play it a whole period late, and the
    // pilot would step by that at the watch's end (120 degrees for 4096
    // frames). Anything else behind is watched: a callback late by part of
    // a period (told of or not) is followed by others that catch up.
    const double whole = WholePeriods(behind, period);
    if (told && whole > 0.0) {
      Skip(whole, false);
      return;
    }
    watching = watch;
    leastBehind = behind;
    lateCallbacks = 0;
    toldWatch = told;
    lateAt = x;
    return;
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
  // a period or so on
  // leaves the watch to take the least of more callbacks, as surer of
  // their lateness.
  const bool owed = std::exchange(toldWatch, false) && x - lateAt < 0.5 * period;
  const bool word = told || counted > 0 || owed;
  if (std::exchange(countedWatch, false)) {
    // The callback after a counted one: the card went on, so nothing is
    // caught up; what its line takes out itself stays.
    watching = 0;
    if (leastBehind <= kLeastMissSeconds * rate) return;
  } else if (word && leastBehind > kLeastMissSeconds * rate) {
    watching = 0;
  } else if (leastBehind <= least) {
    watching = 0;  // late, and caught up since
    return;
  } else if (--watching > 0) {
    return;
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
  Skip(whole > 0.0 ? whole : std::floor(leastBehind + kFitRounding), !cameAtOnce);
}

double CardSpeedFollower::WholePeriods(double behind, double period) const {
  const double lateness = haveWatchLate ? std::max(0.0, watchLate) + 4.0 * watchSpread : 0.25 * period;
  // The line's edge lies on the callbacks that are on time, give or take
  // its fit's rounding: a period missed with the callbacks on time lies a
  // hair short of it, and floored it dropped one frame too few (the
  // programme a sample late from then on, the pilot 36 degrees off).
  const double periods = std::floor((behind + kFitRounding) / period);
  if (periods >= 1.0 && behind - periods * period <= std::min(0.25 * period, lateness)) return periods * period;
  return 0.0;
}

void CardSpeedFollower::NoteLateness(double behind, int callbacks) {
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

void CardSpeedFollower::Skip(double skip, bool afterTheGap) {
  cardFrames += skip;
  // What stalls too short to find left held in the latency goes with this
  // skip: the reader jumps here anyway, where the walk back takes eight
  // minutes for each millisecond, longer than a sound server that stands
  // still every minute or two leaves it.
  const double held = std::floor(std::max(0.0, speedControl.HeldLevel()));
  double drop = skip + held;
  if (afterTheGap) {
    // The card's gap lay before a callback that already played on, late.
    // Skipped by the exact count, the pilot on what the card plays would
    // step here, beyond the gap (a period of 4096 frames: 120 degrees);
    // skipped by whole units of the pilot's own period, it goes on, and so
    // do the subcarrier and the RDS carrier (whole multiples of it). The
    // rest, at most half a unit, stays in the level held after this skip,
    // walked back through the speed; so does what was held before, either
    // way. Before the speed holds a level (its lines not yet there) the
    // rest is kept here and goes with the next such skip: left, the rests
    // of stalls every few seconds added up to a millisecond for good.
    const bool holding = speedControl.HoldsLevel();
    const double whole = skip + (holding ? speedControl.HeldLevel() : unitRest);
    const double units = std::round(whole / kPilotUnit);
    if (units >= 1.0) {
      drop = units * kPilotUnit;
      unitRest = holding ? 0.0 : whole - drop;
      heldDropped = heldDropped || drop != skip + held;
    }
  }
  missed += drop;
  heldDropped = heldDropped || held > 0.0;
  cardLine.Shifted();
  // What the slow watch saw so far lay behind by what is skipped now.
  slowCallbacks = 0;
  lateCallbacks = 0;
  // The card's server missed the cycles: the trace history, the decoder's
  // work meanwhile, tells nothing of it. A new server's first cycles miss
  // again and again on a busy machine: the card's line counts them, and
  // their skips are kept with the trace lines.
  config->logger.LogWithoutReplay(
      settling ? Penwick::kLogTrace : Penwick::kLogWarning,
      "Soundcard went on without {} frames ({:.1f} ms); the output skips them to keep its delay", skip,
      1000.0 * skip / rate);
}

uint32_t CardSpeedFollower::TakeMissed(uint32_t most) {
  const uint32_t n = static_cast<uint32_t>(std::min(missed, static_cast<double>(most)));
  missed -= n;
  // The reader moves on by these: no move of its own.
  expectedRead += n;
  return n;
}

void CardSpeedFollower::TakeArrivals(TravoxPlayer& player) {
  bool restarted = false;
  player.TakeArrivals(callbackNs, &restarted, [&](int64_t atNs, uint64_t end, bool groupFirst) {
    const uint32_t stamp = static_cast<uint32_t>(end);
    if (!haveCount) {
      lastStamp = stamp;
      lastCount = 0.0;
      haveCount = true;
    }
    lastCount += static_cast<double>(static_cast<int32_t>(stamp - lastStamp));
    lastStamp = stamp;
    const double x = static_cast<double>(atNs) * 1e-9 * rate;
    (groupFirst ? groupLine : line).Arrival(x, lastCount);
    if (groupFirst) return;
    if (havePrevious) {
      const double step = std::fabs(lastCount - previousCount);
      if (step >= kLeastPacketStep && (packetStep == 0.0 || step < packetStep - 0.5)) {
        packetStep = step;
        for (auto& w : windowLines) w.Restart();
      }
    }
    previousCount = lastCount;
    havePrevious = true;
    if (packetStep > 0.0) {
      const double window = kWindowPackets * packetStep;
      for (int p = 0; p < kWindowPackets; ++p) {
        const double from = p * packetStep;
        windowLines[p].Arrival(x, (std::floor((lastCount - 0.5 - from) / window) + 1.0) * window + from);
      }
    }
  });
  if (restarted) {
    // The receiver forgot the stream: what comes is a stream of its own.
    line.Restart();
    groupLine.Restart();
    for (auto& w : windowLines) w.Restart();
    haveCount = false;
    havePrevious = false;
    packetStep = 0.0;
  }
}

uint32_t CardSpeedFollower::FetchCount(TravoxPlayer& player, uint32_t chunk, bool lastFillFromStream) {
  if (arrivalsPending) {
    arrivalsPending = false;
    TakeArrivals(player);
  }
  const double packetSpeed = player.GetPacketSpeed();
  if (updated) {
    updated = false;
    estimate = counter->Update();
  }
  const uint32_t fill = player.GetBufferFill();
  const uint32_t delay = player.OutputTarget();

  // The level: where the stream's line has come to when this chunk's first
  // card frame is due, less the time stamp the reader hands out next,
  // counted alike; the ratio: the stream's samples per card frame.
  const uint32_t next = static_cast<uint32_t>(player.NextReadTimestamp());
  const double read = lastCount + static_cast<double>(static_cast<int32_t>(next - lastStamp));
  // A skip of the card's found a little off (by the callbacks' own
  // lateness) leaves the reader that much early or late: the level it has
  // now is held, rather than corrected through the pilot for a millisecond
  // or two, and walked back slowly (AdaptiveResampler::kWalkBack); after a
  // skip that took what was held along, the level it then has is held.
  const bool skipMended = cardLine.ShiftsMended() != shiftsSeen || heldDropped;
  shiftsSeen = cardLine.ShiftsMended();
  heldDropped = false;
  const bool moved = haveRead && std::fabs(read - expectedRead) > 64.0;
  const bool valid = haveCount && line.Valid() && cardLine.Valid();
  const double due = cardLine.When(cardFrames + done);
  // The stream's rate from whichever line knows it better; the level from
  // the arrivals' own line, at that rate (the groups' line lies above it
  // where a group's datagrams are spread over it).
  const output::StreamClockLine* rated = &line;
  if (groupLine.Valid() && groupLine.Uncertainty() < rated->Uncertainty()) rated = &groupLine;
  for (const output::StreamClockLine& w : windowLines) {
    if (w.Valid() && w.Uncertainty() < rated->Uncertainty()) rated = &w;
  }
  const double level = line.AtSlope(due, rated->Ratio() - 1.0) - read;
  double measureMoved = 0.0;
  if (valid && levelSlopeFrom != nullptr && levelSlopeFrom != rated && levelSlopeFrom->Valid()) {
    measureMoved = level - (line.AtSlope(due, levelSlopeFrom->Ratio() - 1.0) - read);
  }
  levelSlopeFrom = valid ? rated : nullptr;
  // How far off the ratio may be counts only with the lines there (the law
  // never reads it without them): nought otherwise, sparing the library
  // call in every period without a stream.
  const double uncertainty = valid ? std::hypot(rated->Uncertainty(), cardLine.Uncertainty()) : 0.0;
  speedControl.SetStreamLine(valid, rated->Ratio() / cardLine.Ratio(), uncertainty, level, moved || !haveRead,
                             skipMended, measureMoved);
  const uint32_t fetch = speedControl.AdjustSpeed(fill, 2 * delay, chunk, packetSpeed, estimate, lastFillFromStream);
  expectedRead = read + fetch;
  haveRead = haveCount;
  done += chunk;
  return fetch;
}
