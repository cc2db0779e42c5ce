#include "output/CardSpeedFollower.h"

#include <algorithm>
#include <cmath>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "output/RingPositions.h"

CardSpeedFollower::CardSpeedFollower(TravoxInstanceConfig* config_, AdaptiveResampler& speedControl_,
                                     const platform::Clock& clock)
    : config(config_),
      speedControl(speedControl_),
      counter(std::make_unique<SpeedCounter<kWindow>>()),
      rate(static_cast<double>(std::max<uint32_t>(speedControl_.resampler.outputRate, 1))),
      cardLine(rate, 5.0, 0.005, 4, true),
      away(rate),
      fits(rate, config_, platform::IsSystemClock(clock)) {}

void CardSpeedFollower::OnCallback(AudioCallbackProvider& stream, uint32_t frames) {
  if (stream.FirstCallback() || stream.HadHiccup()) {
    CardEvents::Log(config->logger, Penwick::kLogDebug,
                    "Resetting soundcard speed counter (isFirstCallback: {}, hasHadHickup: {})", stream.FirstCallback(),
                    stream.HadHiccup());
    counter->Reset();
    updated = false;
    estimate = 0.0;
  }
  if (stream.FirstCallback()) {
    // A card opened afresh: a clock of its own.
    haveCard = false;
    cardLine.Restart();
    cardLine.TakeMovedBeforeLine();
    missed = 0.0;
    unitRest = 0.0;
  }
  counter->AddBlock(frames, stream.sampleRate(), stream.LastCallbackTime(), false);
  updated = true;
  settling = stream.Settling();

  callbackNs = stream.LastCallbackTime();
  const double x = static_cast<double>(callbackNs) * 1e-9 * rate;
  if (haveCard) cardFrames += callbackFrames;
  haveCard = true;
  output::CardTimeAway::Callback facts;
  facts.x = x;
  facts.frames = frames;
  facts.opened = stream.FirstCallback();
  facts.told = stream.HadHiccup();
  facts.counted = stream.SkippedFrames();
  facts.lineThere = cardLine.Valid();
  // Frames the card's clock says were due by now beyond those it asked for.
  if (facts.lineThere) facts.behind = cardLine.At(x) - cardFrames;
  facts.played = cardFrames;
  const output::CardTimeAway::Verdict verdict = away.OnCallback(facts);
  watched = verdict.kind == output::CardTimeAway::Kind::kWatched;
  if (verdict.kind == output::CardTimeAway::Kind::kMiss) Skip(verdict.frames, verdict.wholeUnits);
  // The card's frames on the steady clock: a callback comes late, never
  // early, so the line along the earliest is when each frame was due.
  cardLine.SetPeriod(frames);
  cardLine.Arrival(x, cardFrames);
  // The periods the card went on without before its line was there, which
  // the line took out of its points: the reader drops them now.
  if (cardLine.Valid()) {
    const double moved = cardLine.TakeMovedBeforeLine();
    if (moved < 0.0) Skip(-moved, true, true);
  }
  callbackFrames = frames;
  done = 0.0;
  arrivalsPending = true;
}

void CardSpeedFollower::Skip(double skip, bool afterTheGap, bool lineTookItOut) {
  if (!lineTookItOut) cardFrames += skip;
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
  if (!lineTookItOut) cardLine.Shifted();
  // The card's server missed the cycles: the trace history, the decoder's
  // work meanwhile, tells nothing of it. A new server's first cycles miss
  // again and again on a busy machine: the card's line counts them, and
  // their skips are kept with the trace lines.
  CardEvents::LogWithoutReplay(
      config->logger, settling ? Penwick::kLogTrace : Penwick::kLogWarning,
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

double CardSpeedFollower::Doubt(const output::StreamReading& r, int rated) {
  // Every line measures the one stream's rate, from the same arrivals
  // taken apart differently. Where one of them reads the stream as
  // perhaps in step (1 within the law's doubt of its reading,
  // AdaptiveResampler::kShrink times its uncertainty), the surer one's
  // reading off is only as sure as the gap between them allows, beyond
  // what the other's own doubt covers. Each line's uncertainty stands on
  // the lateness of its points as one scale over their span; where a few
  // corners carry a hull over a path's gap (a main out for a while, the
  // backup's points a way of their own), the surest of ten such lines held
  // itself five times surer than it was, and the pilot went by it 0.3 Hz
  // off for a minute. Where none reads it in step (a stream 100 ppm off),
  // a line further off still tells nothing of whether the stream is in
  // step, only of how far off it is: the surer one is followed as it is.
  bool inStep = false;
  for (int l = 0; l < output::StreamReading::kLines; ++l) {
    if (r.valid[l] && std::fabs(r.ratio[l] - 1.0) <= AdaptiveResampler::kShrink * r.uncertainty[l]) inStep = true;
  }
  double doubt = r.uncertainty[rated];
  if (!inStep) return doubt;
  for (int l = 0; l < output::StreamReading::kLines; ++l) {
    if (l == rated || !r.valid[l]) continue;
    doubt = std::max(doubt, std::fabs(r.ratio[l] - r.ratio[rated]) - AdaptiveResampler::kShrink * r.uncertainty[l]);
  }
  return doubt;
}

uint32_t CardSpeedFollower::FetchCount(TravoxPlayer& player, uint32_t chunk, bool lastFillFromStream) {
  if (arrivalsPending) {
    arrivalsPending = false;
    fits.Ask(player, callbackNs);
  }
  const output::StreamReading& r = fits.Latest();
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
  const double read = r.lastCount + static_cast<double>(static_cast<int32_t>(next - r.lastStamp));
  // A skip of the card's found a little off (by the callbacks' own
  // lateness) leaves the reader that much early or late: the level it has
  // now is held, rather than corrected through the pilot for a millisecond
  // or two, and walked back slowly (AdaptiveResampler::kWalkBack); after a
  // skip that took what was held along, the level it then has is held.
  const bool skipMended = cardLine.ShiftsMended() != shiftsSeen || heldDropped;
  shiftsSeen = cardLine.ShiftsMended();
  heldDropped = false;
  const bool moved = haveRead && std::fabs(read - expectedRead) > 64.0;
  const bool valid = r.haveCount && r.valid[output::StreamReading::kOwn] && cardLine.Valid();
  const double due = cardLine.When(cardFrames + done);
  // The stream's rate from whichever line knows it better; the level from
  // the arrivals' own line, at that rate (the groups' line lies above it
  // where a group's datagrams are spread over it).
  int rated = output::StreamReading::kOwn;
  for (int l = output::StreamReading::kGroups; l < output::StreamReading::kLines; ++l) {
    if (r.valid[l] && r.uncertainty[l] < r.uncertainty[rated]) rated = l;
  }
  const double level = r.own.AtSlope(due, r.ratio[rated] - 1.0) - read;
  double measureMoved = 0.0;
  if (valid && levelSlopeFrom >= 0 && levelSlopeFrom != rated && r.valid[levelSlopeFrom]) {
    measureMoved = level - (r.own.AtSlope(due, r.ratio[levelSlopeFrom] - 1.0) - read);
  }
  if (valid && haveLevelPath && r.levelPath != levelPath) {
    // The level is read from another path's arrivals: their edges lie
    // apart by what a lag was measured off, no move of the buffer.
    const int slopeFrom = levelSlopeFrom >= 0 && r.valid[levelSlopeFrom] ? levelSlopeFrom : rated;
    const double was = r.own.AtSlope(due, r.ratio[slopeFrom] - 1.0, levelPath);
    if (std::isfinite(was)) measureMoved = level - (was - read);
  }
  levelPath = r.levelPath;
  haveLevelPath = valid;
  levelSlopeFrom = valid ? rated : -1;
  // How far off the ratio may be counts only with the lines there (the law
  // never reads it without them): nought otherwise, sparing the library
  // call in every period without a stream.
  const double uncertainty = valid ? std::hypot(Doubt(r, rated), cardLine.Uncertainty()) : 0.0;
  speedControl.SetStreamLine(valid, r.ratio[rated] / cardLine.Ratio(), uncertainty, level, moved || !haveRead,
                             skipMended, measureMoved);
  const uint32_t fetch = speedControl.AdjustSpeed(fill, 2 * delay, chunk, packetSpeed, estimate, lastFillFromStream);
  expectedRead = read + fetch;
  haveRead = r.haveCount;
  done += chunk;
  return fetch;
}
