#include "output/MpxOutputBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numeric>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "output/PilotTolerance.h"
#include "platform/Aligned.h"

namespace {

constexpr uint64_t kLow32 = 0xFFFFFFFFull;

using output::RingDistance;

// Two 32-bit fields in one word of a published state.
uint64_t Pair(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }
uint32_t Low(uint64_t word) { return static_cast<uint32_t>(word & kLow32); }
uint32_t High(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

}  // namespace

MpxOutputBuffer::Sizes MpxOutputBuffer::SizesFor(int32_t rate, float delaySeconds) {
  return output::RingLayout::For(rate, delaySeconds);
}

MpxOutputBuffer::MpxOutputBuffer(TravoxInstanceConfig* config_, const platform::Clock& clock_)
    : config(config_),
      clock(clock_),
      sampleRate(config_->sampleRate),
      pilotIncrement(19000.0 / static_cast<double>(config_->sampleRate)),
      pilotQuantum(static_cast<uint32_t>(config_->sampleRate > 0 ? config_->sampleRate / std::gcd(config_->sampleRate, 19000) : 1)) {
  slots_ = static_cast<Slot*>(platform::ZeroPages(sizeof(Slot) * kSlots));
  if (slots_ == nullptr) throw std::bad_alloc();
  for (int i = 0; i < kSineSteps + 2; ++i) {
    sineTable[i] = static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / kSineSteps));
  }
}

MpxOutputBuffer::~MpxOutputBuffer() { platform::FreeZeroPages(slots_, sizeof(Slot) * kSlots); }

MpxOutputBuffer::Sizes MpxOutputBuffer::CurrentSizes() const {
  return SizesFor(sampleRate, config->settings.delay.load(std::memory_order_relaxed));
}

MpxOutputBuffer::Sizes MpxOutputBuffer::LaidOutSizes() const {
  const uint32_t m = ReaderWriterState().modulus;
  return m != 0 ? Sizes::OfLength(m) : CurrentSizes();
}

uint32_t MpxOutputBuffer::FillLevel() const {
  // In the layout the slots hold, not the Delay's: a new Delay changes
  // nothing buffered until the writer lays the ring out for it.
  const output::ReaderState reader = LoadReaderState();
  const output::WriterState writer = LoadWriterState();
  // While the reader's card is away its position stands where it stopped
  // and the writer goes round the ring past it: the distance came down to
  // nothing once a round, and the receiver, taking the output for about to
  // run dry, faded the end of every block it wrote then into the pilot. The
  // reader comes back one Delay behind the newest sample, over those blocks:
  // a dip to the pilot at every packet for a tenth of a second on air. The
  // output holds one Delay for the reader while it is away.
  const Sizes sizes = Sizes::OfLength(writer.modulus);
  if (writer.modulus != 0 && ReaderAway(reader.readNs, clock.SteadyNs(), sizes)) return sizes.target;
  return output::WrittenAhead(reader, writer);
}

uint32_t MpxOutputBuffer::Room() const {
  const uint32_t m = LoadWriterState().modulus;
  return 2 * (m != 0 ? Sizes::OfLength(m) : CurrentSizes()).target;
}

uint32_t MpxOutputBuffer::HeldBack(uint32_t modulus) const {
  return output::HeldBack(receivedEnd.load(std::memory_order_relaxed), playedEnd.load(std::memory_order_relaxed),
                          modulus);
}

void MpxOutputBuffer::NoteReceivedUpTo(uint64_t end, int64_t arrivalNs, uint64_t arrivedEnd, int64_t path) {
  receivedEnd.store(end, std::memory_order_relaxed);
  if (end == kEmpty) {
    receivedNs.store(0, std::memory_order_relaxed);
    ForgetArrivals();
    for (EdgeNote& e : edges_) e = EdgeNote{};
    edgeBucketNs_ = 0;
    for (std::atomic<uint64_t>& edge : arrivalEdge) edge.store(0, std::memory_order_relaxed);
    runLastEnd_ = kEmpty;
    newestRun.store(0, std::memory_order_relaxed);
    return;
  }
  receivedNs.store(CameAt(arrivalNs), std::memory_order_relaxed);
  const uint64_t arrived = arrivedEnd == kEmpty ? end : arrivedEnd;
  NoteArrival(arrived, arrivalNs, path);
  NoteEdge(arrived, CameAt(arrivalNs));
  NoteRun(arrived, CameAt(arrivalNs));
}

int64_t MpxOutputBuffer::CameAt(int64_t arrivalNs) const {
  const int64_t now = clock.SteadyNs();
  return (arrivalNs > 0 && arrivalNs <= now && now - arrivalNs < 1'000'000'000) ? arrivalNs : now;
}

namespace {
constexpr uint64_t kUsMask = 0x7FFFFFFFull;
constexpr int64_t kEdgeBucketNs = 250'000'000;
constexpr int64_t kEdgeSpanUs = 750'000;  // the buckets' span

// a - b for two steady times of 31 bits of microseconds.
int64_t UsBetween(uint64_t a, uint64_t b) {
  const int64_t d = static_cast<int64_t>((a - b) & kUsMask);
  return d >= (int64_t{1} << 30) ? d - (int64_t{1} << 31) : d;
}
}  // namespace

void MpxOutputBuffer::NoteEdge(uint64_t end, int64_t cameNs) {
  // Whether a shows the stream further along for its time than b.
  auto ahead = [this](const EdgeNote& a, const EdgeNote& b) {
    const double samples = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(a.end - b.end)));
    return samples > static_cast<double>(a.cameNs - b.cameNs) * 1e-9 * sampleRate;
  };
  const EdgeNote note{end, cameNs, true};
  EdgeNote& now = edges_[0];
  if (!now.used || cameNs - edgeBucketNs_ >= kEdgeBucketNs || cameNs < edgeBucketNs_ - kEdgeBucketNs) {
    for (uint32_t i = kEdgeBuckets - 1; i > 0; --i) edges_[i] = edges_[i - 1];
    now = note;
    edgeBucketNs_ = cameNs;
  } else if (ahead(note, now)) {
    now = note;
  }
  // Each bucket's earliest: the writer takes the one that shows the most of
  // those still recent.
  for (uint32_t i = 0; i < kEdgeBuckets; ++i) {
    const EdgeNote& e = edges_[i];
    uint64_t v = ((static_cast<uint64_t>(e.cameNs / 1000) & kUsMask) << 32) | (e.end & kLow32);
    if (v == 0) v = 1;
    arrivalEdge[i].store(e.used ? v : 0, std::memory_order_relaxed);
  }
}

void MpxOutputBuffer::NoteRun(uint64_t end, int64_t cameNs) {
  // Datagrams sent together come within a millisecond of each other;
  // packets sent as their samples are in come a packet apart, each a run
  // of its own that begins where the one before it ended. Where that is
  // not known (the first, one after a loss), the run begins at its end, as
  // far on as the stream is known to be.
  constexpr int64_t kTogetherNs = 1'000'000;
  const uint32_t step = static_cast<uint32_t>(end - runLastEnd_);
  const bool onward = runLastEnd_ != kEmpty && step != 0 && step < (uint32_t{1} << 31);
  if (runLastEnd_ != kEmpty && !onward) return;  // no further on: a packet behind the newest
  const bool together = onward && cameNs - runLastNs_ <= kTogetherNs;
  if (!together) {
    const bool next = onward && step <= static_cast<uint32_t>(sampleRate / 50);
    const uint64_t from = next ? runLastEnd_ : end;
    uint64_t v = ((static_cast<uint64_t>(cameNs / 1000) & kUsMask) << 32) | (from & kLow32);
    if (v == 0) v = 1;
    newestRun.store(v, std::memory_order_relaxed);
  }
  runLastEnd_ = end;
  runLastNs_ = cameNs;
}

uint32_t MpxOutputBuffer::EdgeLevel(int64_t readNs, uint64_t readerTime, uint32_t modulus) const {
  if (readNs == 0) return 0;
  const uint64_t nowUs = static_cast<uint64_t>(clock.SteadyNs() / 1000) & kUsMask;
  const uint64_t readUs = static_cast<uint64_t>(readNs / 1000) & kUsMask;
  uint32_t best = 0;
  for (const std::atomic<uint64_t>& edge : arrivalEdge) {
    const uint64_t v = edge.load(std::memory_order_relaxed);
    if (v == 0) continue;
    const uint64_t cameUs = v >> 32;
    const int64_t age = UsBetween(nowUs, cameUs);
    if (age < 0 || age > kEdgeSpanUs) continue;
    // Where the stream is now as that arrival shows it, against where the
    // reader is now: end + (now - came) against streamTime + (now - read).
    const double level =
        static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v - readerTime - 1))) -
        static_cast<double>(UsBetween(cameUs, readUs)) * 1e-6 * sampleRate;
    if (level > 0.0 && level < static_cast<double>(modulus)) best = std::max(best, static_cast<uint32_t>(level));
  }
  return best;
}

void MpxOutputBuffer::ForgetArrivals() { arrivalForgotten.fetch_add(1, std::memory_order_release); }

void MpxOutputBuffer::NoteArrival(uint64_t end, int64_t arrivalNs, int64_t path) {
  Note(end, arrivalNs, path, false);
}

void MpxOutputBuffer::NoteGroupArrival(uint64_t end, int64_t arrivalNs, int64_t path) {
  Note(end, arrivalNs, path, true);
}

void MpxOutputBuffer::Note(uint64_t end, int64_t arrivalNs, int64_t path, bool groupFirst) {
  if (end == kEmpty) return;
  // A packet held until the one next to it came is the stream's clock when
  // it came, not when it was handed on.
  const int64_t came = CameAt(arrivalNs);
  const uint64_t us = (static_cast<uint64_t>(came / 1000) & 0x7FFFFFFFull) | (groupFirst ? 0x80000000ull : 0);
  const uint64_t v = (us << 32) | (end & kLow32);
  const uint32_t at = arrivalHead.fetch_add(1, std::memory_order_acq_rel);
  // Which arrival the slot holds, last: the reader takes it only whole.
  arrivalSeq[at % kArrivals].store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  arrivalPath[at % kArrivals].store(path, std::memory_order_relaxed);
  arrivals[at % kArrivals].store(v, std::memory_order_relaxed);
  arrivalSeq[at % kArrivals].store(at + 1, std::memory_order_release);
}

uint64_t MpxOutputBuffer::NewestWritten(uint32_t w, uint32_t modulus) const {
  return slots_[(uint64_t{w} + modulus - 1) % modulus].Timestamp();
}

uint64_t MpxOutputBuffer::ReaderTimeOnWrittenLine(uint32_t r, uint32_t w, uint32_t modulus,
                                                  uint64_t readerTime) const {
  return output::ReaderTimeOnWrittenLine(NewestWritten(w, modulus), readerTime, RingDistance(r % modulus, w, modulus));
}

uint32_t MpxOutputBuffer::MonitoredLevel(uint32_t r, uint32_t w, uint32_t modulus, uint64_t readerTime) const {
  return output::MonitoredLevel(receivedEnd.load(std::memory_order_relaxed),
                                ReaderTimeOnWrittenLine(r, w, modulus, readerTime),
                                RingDistance(r % modulus, w, modulus), HeldBack(modulus), modulus);
}

uint32_t MpxOutputBuffer::ArrivedPastWritten(uint32_t w, uint32_t modulus) const {
  const uint64_t received = receivedEnd.load(std::memory_order_relaxed);
  const uint64_t newest = NewestWritten(w, modulus);
  if (received == kEmpty || newest == kEmpty) return 0;
  const uint32_t past = static_cast<uint32_t>(received - newest - 1);
  return past < (uint32_t{1} << 31) ? past : 0;
}

uint32_t MpxOutputBuffer::OneDelayBehindNewest(uint32_t w, const Sizes& sizes, int64_t takenNs) const {
  const uint32_t m = sizes.modulus;
  const uint32_t past = ArrivedPastWritten(w, m);
  if (past >= sizes.target) return static_cast<uint32_t>((uint64_t{m} - sizes.target + w) % m);
  int64_t ahead = past;  // of the newest written, where the reader goes one Delay behind
  // The stream's first block goes one Delay ahead of the reader as it
  // comes, and a group sent whole came with its first sample a group after
  // that sample's time: the latency the stream starts at is a Delay and
  // the group. One Delay behind the newest arrival put the group's last
  // sample a Delay after it came, its first a Delay less the group: a
  // group less than at the start, and a backup later by less than the
  // Delay, there in time for the latency the stream started at, came
  // within what the card takes ahead of the reader at its next failover (a
  // dip at every group, or the output run dry). The reader goes where the
  // newest run's first sample lies one Delay behind its arrival, as far on
  // as the time from its arrival to the read that takes the move reaches
  // (takenNs; at most the newest arrival).
  const uint64_t run = newestRun.load(std::memory_order_relaxed);
  const uint64_t received = receivedEnd.load(std::memory_order_relaxed);
  const uint64_t newest = NewestWritten(w, m);
  if (run != 0 && received != kEmpty && newest != kEmpty) {
    const uint64_t from = run & kLow32;
    const uint32_t span = static_cast<uint32_t>(received - from);
    const int64_t age = UsBetween(static_cast<uint64_t>(takenNs / 1000) & kUsMask, run >> 32);
    if (age >= 0 && span < sizes.target) {
      const double since = static_cast<double>(age) * 1e-6 * static_cast<double>(sampleRate);
      const uint32_t reached = static_cast<uint32_t>(std::min(static_cast<double>(span), since));
      const int64_t at = static_cast<int32_t>(static_cast<uint32_t>(from + reached - newest - 1));
      if (at > -static_cast<int64_t>(sizes.target) && at < static_cast<int64_t>(sizes.target)) ahead = at;
    }
  }
  return static_cast<uint32_t>((int64_t{m} * 2 - sizes.target + ahead + w) % m);
}

uint32_t MpxOutputBuffer::StreamLevel() const {
  const output::WriterState writer = ReaderWriterState();
  // Before the first block, in the layout it will take.
  const uint32_t m = writer.modulus != 0 ? writer.modulus : CurrentSizes().modulus;
  return output::WrittenAhead(LoadReaderState(), writer) + HeldBack(m);
}

namespace {

// The pilot at u = phase x kSineSteps (the table's steps), interpolated
// between the table's neighbours, times its amplitude.
inline float PilotFromTable(const float* table, float u, float amplitude) {
  constexpr int kMask = MpxOutputBuffer::kSineSteps - 1;
  int i = static_cast<int>(u);
  const float f = u - static_cast<float>(i);
  i &= kMask;
  const float v = (1.0f - f) * table[i] + f * table[(i + 1) & kMask];
  return v * amplitude;
}

// The generated pilot's next phase: the step summed, one cycle taken off
// at the wrap.
inline double NextPilotPhase(double phase, double increment) {
  phase += increment;
  if (phase >= 1.0) phase -= 1.0;
  return phase;
}

// count steps of NextPilotPhase, each phase handed to each(k, phase): the
// same sums in the same order, to the bit. A phase that lies more than eight
// and a half steps below the wrap (less a margin for the rounding of that
// bound and of the sums) reaches none in the next eight, each sum adding the
// step give or take half a unit in its last place, so those eight go on
// without the test, whose outcome a processor guesses wrong at every wrap
// (one step in ten at 192 kHz) and which then held up each sum.
template <typename Each>
inline double StepPilotPhase(double phase, double increment, uint32_t count, Each each) {
  const double clear = increment > 0.0 ? 1.0 - 8.5 * increment - 0x1p-48 : -1.0;
  uint32_t k = 0;
  while (k < count) {
    if (phase < clear && count - k >= 8) {
      for (uint32_t i = 0; i < 8; ++i) {
        phase += increment;
        each(k + i, phase);
      }
      k += 8;
    } else {
      phase = NextPilotPhase(phase, increment);
      each(k, phase);
      ++k;
    }
  }
  return phase;
}

}  // namespace

float MpxOutputBuffer::PilotAt(double phase) const {
  return PilotFromTable(sineTable, static_cast<float>(phase) * static_cast<float>(kSineSteps),
                        pilotAmplitude.load(std::memory_order_relaxed));
}

void MpxOutputBuffer::EmptySlots(uint32_t from, uint32_t count, uint32_t modulus) {
  count = std::min(count, modulus);
  // In the runs either side of the ring's end: a division for each slot
  // took most of a card read's time.
  uint32_t at = static_cast<uint32_t>(uint64_t{from} % modulus);
  for (uint32_t done = 0; done < count; at = 0) {
    const uint32_t run = std::min(count - done, modulus - at);
    Slot* const s = slots_ + at;
    for (uint32_t j = 0; j < run; ++j) {
      s[j].SetSample(0.0f);
      s[j].SetPhase(0.0f);
      s[j].SetTimestamp(kEmpty);
    }
    done += run;
  }
}

void MpxOutputBuffer::EmptyAllSlots() { platform::ClearZeroPages(slots_, sizeof(Slot) * kSlots); }

void MpxOutputBuffer::ClearStaleRange(const output::ReaderState& reader, uint32_t modulus) {
  if (reader.skips == skipsSeen) return;
  skipsSeen = reader.skips;
  EmptySlots(reader.skipFrom % modulus, reader.skipCount, modulus);
}

// ------------------------------------------------------------------ writer

output::Junctions::Ring MpxOutputBuffer::WrittenRing() const {
  // In the length the ring is laid out for (a new Delay waits for the reader).
  return {slots_, writtenLayout.modulus != 0 ? writtenLayout.modulus : CurrentSizes().modulus};
}

void MpxOutputBuffer::FadeOutBeforeGap() {
  const output::Junctions::Ring ring = WrittenRing();
  const output::ReaderState reader = LoadReaderState();
  if (junctions.NothingFollows(ring, writePos % ring.modulus, reader.position, reader.movesTaken)) {
    config->logger.Log(Penwick::kLogInfo,
                       "The end written fades while a level reset waits for the card's next read: taken back where "
                       "the stream follows on");
  }
}

void MpxOutputBuffer::FadeOutBeforeRestart() {
  const output::Junctions::Ring ring = WrittenRing();
  junctions.Restart(ring, writePos % ring.modulus, LoadReaderState().position);
}

bool MpxOutputBuffer::ResetWhereTooLowToPlayWhole(const output::ReaderState& reader, uint32_t m) {
  // A block came just in time after the output, about to run out of what
  // it had, faded its end into the pilot: where the stream still comes but
  // below half the Delay ahead of the reader, it cannot play whole. Left to
  // the level monitor's grace time, it played on in dips, one at every
  // group that came in time after the end had faded (the reader reached
  // each group's end before the next was written), for half a second and
  // more until the reset. The reset comes
  // at once instead: silence, then the stream whole. A stream that stopped
  // (a loss, the end of its programme, a main out before its backup is
  // taken) left its newest arrival about a Delay before now: its level is
  // no fault, and the output fades into the pilot as it would.
  if (writtenLayout.modulus != m || !monitorEnabled.load(std::memory_order_relaxed) || reader.generating ||
      ReaderAway(reader.readNs, clock.SteadyNs(), writtenLayout) ||
      junctions.ResetWaits(reader.movesTaken)) {
    return false;
  }
  const int64_t came = receivedNs.load(std::memory_order_relaxed);
  if (came == 0) return false;
  const uint32_t level = MonitoredLevel(reader.position, writePos, m, reader.streamTime);
  // Where the stream's newest arrival has got to by now, at its rate.
  const int64_t age = std::max<int64_t>(clock.SteadyNs() - came, 0);
  const double reached = static_cast<double>(level) + static_cast<double>(age) * 1e-9 * sampleRate;
  if (reached >= 0.5 * writtenLayout.target) return false;
  RequestLevelReset(static_cast<float>(level), writtenLayout, reader);
  return true;
}

MpxOutputBuffer::Sizes MpxOutputBuffer::WriterLayout(const output::ReaderState& reader) const {
  // A new Delay: the blocks go on in the layout the reader plays until it
  // has taken the new one.
  const output::RingEpoch epoch{Sizes::OfLength(reader.modulus), writtenLayout};
  return epoch.Writer(CurrentSizes());
}

bool MpxOutputBuffer::TakePlacement(const output::BlockPlace& place, const Sizes& sizes, uint64_t ts, uint32_t last,
                                    bool move, const output::ReaderState& reader) {
  Penwick::Logger& log = config->logger;
  const output::Placement kind = place.kind;
  const bool sizesChanged = kind == output::Placement::kFirst || kind == output::Placement::kNewDelay;
  const bool newDelay = kind == output::Placement::kNewDelay;
  if (newDelay && place.dropped) {
    log.Log(Penwick::kLogDebug, "Block at TS {} lies {} samples behind the newest packet at a new Delay: dropped", ts,
            place.behind);
    return false;
  }
  if (newDelay && place.skip > 0) {
    log.Log(Penwick::kLogDebug,
            "Block at TS {} lies {} samples behind the newest packet at a new Delay: its first {} samples dropped", ts,
            place.behind, place.skip);
  }
  const Sizes previous = writtenLayout;
  writtenLayout = sizes;
  if (sizesChanged) {
    // What the slots hold lies at the places of the old length: none of it
    // can play in order. (The reader, gone over to the new length, reads
    // none of them until this block says how they are laid out.) Only the
    // old layout's slots can hold anything (the ring is made empty, and each
    // layout empties the one before): at the stream's first block there is
    // nothing to empty. Emptying the whole ring there (92 MB, 27-35 ms)
    // placed the block one Delay ahead of where the reader had got to by
    // then, while its stream kept coming: that stream's time line lay as
    // much beyond the Delay, and a stream that took over from it (placed at
    // once) landed behind its write position.
    platform::ClearZeroPages(slots_, sizeof(Slot) * previous.modulus);
    junctions.LaidOutAnew();
    levelBad = false;
  }
  writeOffset = place.offset;
  if (place.at != last && !move && !sizesChanged) {
    if (reader.generating) {
      log.Log(Penwick::kLogDebug,
              "packetWritePos {} does not match lastWritePos {} when returning from a dropout. This is ok if we "
              "returned to he same stream.",
              place.at, last);
    } else {
      const bool stray = kind == output::Placement::kSwitch;
      log.Log(stray ? Penwick::kLogWarning : Penwick::kLogDebug,
              "packetWritePos {} does not match lastWritePos {}: the block lands {} samples ahead of the read "
              "position{}",
              place.at, last, place.lands, stray ? ", out of the level's range: placed as after a move" : "");
    }
  }
  // A move whose stream goes on where the ring stands (a switch back to a
  // stream in step) is taken there, block after block; left undone while the
  // ring's level is out of the monitor's band it is a stall.
  const uint32_t n = sizes.target;
  const uint32_t ringLevel = output::RingDistance(reader.position % sizes.modulus, last, sizes.modulus);
  if (move && place.at == last && (ringLevel < n / 2 || ringLevel > n + n / 2) && ++moveSteps == 50) {
    log.Log(Penwick::kLogCritical, "packetWritePos {} still equals lastWritePos {}, {} steps after moveWritePos was set.",
            place.at, last, moveSteps);
  }
  if (kind == output::Placement::kInStep && place.dropped) {
    log.Log(Penwick::kLogDebug, "Block at TS {} came after the reader had passed it: dropped", ts);
    return false;
  }
  if (kind == output::Placement::kInStep && place.skip > 0) {
    log.Log(Penwick::kLogDebug, "Block at TS {} came as the reader reached it: its first {} samples dropped", ts,
            place.skip);
  }
  return true;
}

uint32_t MpxOutputBuffer::PlaceAfresh(const output::BlockPlace& place, uint64_t ts, const float* phase, uint32_t last,
                                      bool move, const Sizes& sizes, const output::ReaderState& reader) {
  Penwick::Logger& log = config->logger;
  const uint32_t m = sizes.modulus;
  const bool sizesChanged = place.kind == output::Placement::kFirst || place.kind == output::Placement::kNewDelay;
  moveSteps = 0;
  // One Delay ahead of where the reader goes on (less what has arrived
  // behind the block); at a new Delay, within half a pilot quantum of
  // that, where the pilot the reader generates meets the stream's: the
  // bend toward it has only the lead to work in, and at a card far off
  // the stream's clock no room at all.
  // (From the reader's state of its last read, whole: its position and
  // the pilot it generated past it, stored one after the other, could be
  // taken from two reads.)
  // Where it starts, and whether from silence, is the junctions' (output/Junctions.h).
  uint32_t from = reader.NextSlot(m);
  const output::Junctions::Afresh afresh =
      output::Junctions::StartAfresh(place.kind, place.lag, sizes.target, reader.generating);
  uint32_t lead = afresh.lead;
  if (place.kind == output::Placement::kNewDelay) {
    lead = InPhaseLead(reader, lead, static_cast<double>(phase[0]), m, &from);
  }
  const bool dry = afresh.fromSilence;
  const output::Repositioned r = output::Reposition(ts, sizes, from, lead, last, dry, sizesChanged, sampleRate);
  writeOffset = r.offset;
  if (r.continues) {
    const bool isAhead = r.behind > r.ahead;
    log.Log(Penwick::kLogWarning, "Write position offset changed to {} to continue at existing position ({} {} samples).",
            writeOffset, isAhead ? "ahead" : "behind", isAhead ? r.ahead : r.behind);
  } else {
    const char* first =
        dry ? "coming from silence" : (r.ahead > r.behind ? "inserting silence" : "overwriting previous data");
    const bool isAhead = r.ahead < r.behind;
    log.Log(Penwick::kLogWarning, "Write position offset changed to {} based on read position ({}, {} {} samples).",
            writeOffset, first, isAhead ? "ahead" : "behind", isAhead ? r.ahead : r.behind);
  }
  moveWritePos.store(false);
  const uint32_t at = static_cast<uint32_t>((ts + writeOffset) % m);
  junctions.PlacedAfresh();
  if (sizesChanged || move) ++streamStarts;
  if (r.clear) {
    log.Log(Penwick::kLogDebug, "Clearing {} samples from buffer that will be overwritten", r.ahead);
    EmptySlots(at, r.ahead, m);
  }
  return at;
}

namespace {
// A block's slots were last written a round of the ring before, long out
// of the caches, and the processor's own prefetch does not keep up with
// the copy: asked for a kilobyte ahead, once a line, their lines come while
// the slots before them are written.
constexpr uint32_t kSlotsALine = 64 / sizeof(MpxOutputBuffer::Slot);
constexpr uintptr_t kPrefetchAhead = 64 * sizeof(MpxOutputBuffer::Slot);
// A hint only: it never faults, and may lie past the ring's end.
void PrefetchAhead(const MpxOutputBuffer::Slot* slot) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(slot) + kPrefetchAhead), 1, 0);
}
}  // namespace

bool MpxOutputBuffer::CopySlots(Slot* slots, uint32_t at, uint64_t ts, const float* composite, const float* phase,
                                uint32_t count, uint32_t m) {
  // In the runs either side of the ring's end, with no test for the end at
  // each sample.
  bool overran = false;
  for (uint32_t done = 0; done < count; at = 0) {
    const uint32_t run = std::min(count - done, m - at);
    Slot* const s = slots + at;
    const float* const c = composite + done;
    const float* const p = phase + done;
    const uint32_t first = static_cast<uint32_t>(ts + done);
    for (uint32_t j = 0; j < run; ++j) {
      if (j % kSlotsALine == 0) PrefetchAhead(s + j);
      overran |= s[j].Filled();
      s[j].Fill(c[j], p[j], first + j);
    }
    done += run;
  }
  return overran;
}

bool MpxOutputBuffer::CopyIn(uint32_t at, uint64_t ts, const float* composite, const float* phase, uint32_t count,
                             uint32_t m) {
  return CopySlots(slots_, at, ts, composite, phase, count, m);
}

void MpxOutputBuffer::ClearAfterReturn(const output::ReaderState& reader, uint32_t modulus) {
  // The reader's card came back and went on one Delay behind the newest
  // sample: what the ring holds from here to there is older, of a round the
  // writer made while nobody read, and goes.
  if (reader.returns == returnsSeen) return;
  returnsSeen = reader.returns;
  const uint32_t from = writePos % modulus;
  EmptySlots(from, RingDistance(from, reader.position % modulus, modulus), modulus);
}

void MpxOutputBuffer::Block::DropFirst(uint32_t samples) {
  ts = (ts + samples) & kLow32;
  composite += samples;
  phase += samples;
  count -= samples;
}

bool MpxOutputBuffer::Place(Block& block, const Sizes& sizes, const output::ReaderState& reader, uint32_t* at,
                            bool* resumes) {
  // Which case the block is (output/RingPositions.h), from the writer's
  // state and the reader's. After the Delay shrinks the positions may lie
  // beyond the new ring.
  const uint32_t last = writePos % sizes.modulus;
  const bool move = moveWritePos.load();
  const output::BlockPlace place =
      output::PlaceBlock({block.ts, block.count, expectedTimestamp, writeOffset, last, sizes, writtenLayout, move,
                          reader.generating, reader.position % sizes.modulus, reader.streamTime,
                          receivedEnd.load(std::memory_order_relaxed)});
  if (!TakePlacement(place, sizes, block.ts, last, move, reader)) return false;
  // A block whose start is too late to play loses its first samples.
  block.DropFirst(place.skip);
  *resumes = place.resumes;
  *at = BlockSlot(place, block, last, move, sizes, reader, resumes);
  return true;
}

uint32_t MpxOutputBuffer::BlockSlot(const output::BlockPlace& place, const Block& block, uint32_t last, bool move,
                                    const Sizes& sizes, const output::ReaderState& reader, bool* resumes) {
  const uint32_t m = sizes.modulus;
  if (output::Moves(place.kind)) {
    const uint32_t at = PlaceAfresh(place, block.ts, block.phase, last, move, sizes, reader);
    // Placed right after what was written, the new stream goes on from it:
    // the reader has no pilot to bend toward it (and may still be bending
    // toward the start of what it follows, in the silence before that).
    if (at == last) *resumes = false;
    return at;
  }
  Penwick::Logger& log = config->logger;
  const uint32_t at = static_cast<uint32_t>((block.ts + writeOffset) % m);
  if (block.ts != expectedTimestamp) {
    // A gap in the stream (its packets were lost): the block lands at its
    // own place, and the reader plays the pilot through the gap.
    log.Log(Penwick::kLogDebug, "Received TS {}, last written {}, moving write pos by {} samples (but really by {})",
            block.ts, expectedTimestamp, static_cast<int64_t>(block.ts - expectedTimestamp), RingDistance(last, at, m));
    junctions.Gap({slots_, m}, last, reader.position);
  } else if (last != at) {
    log.Log(Penwick::kLogCritical, "Unexpected moved of write pos from {} to {}", last, at);
  }
  return at;
}

void MpxOutputBuffer::CountOverwrite(bool overran, uint32_t count, uint32_t modulus) {
  if (!overran) {
    overwriteRun = 0;
    return;
  }
  ++overwriteRun;
  config->logger.Log(Penwick::kLogWarning, "MPX Output buffer full, output stream overwritten");
  if (uint64_t{overwriteRun} * count > modulus) {
    if (auto status = config->GetStatus()) status->ReportOutputBufferFull();
    overwriteRun = 0;
  }
}

void MpxOutputBuffer::EndBlock(uint32_t at, const Block& block, bool resumes, uint32_t modulus,
                               const output::ReaderState& reader) {
  junctions.BlockWritten({slots_, modulus}, at, block.count, block.ts == expectedTimestamp, reader.position);
  if (resumes && block.count > 0) {
    // The reader bends the pilot it generates until here toward this phase.
    resumePhase = block.phase[0];
    resumePlace = (uint64_t{++resumeCount} << 32) | at;
  }
  expectedTimestamp = (block.ts + block.count) & kLow32;
  writePos = static_cast<uint32_t>((uint64_t{at} + block.count) % modulus);
}

void MpxOutputBuffer::WatchLevel(const Sizes& sizes, const output::ReaderState& reader, bool readerAway) {
  const uint32_t m = sizes.modulus;
  const uint32_t level = MonitoredLevel(reader.position, writePos, m, reader.streamTime);
  fillCounter = (fillCounter + 1) % kFillReportWrites;
  fillAccumulator += static_cast<float>(level) / static_cast<float>(sizes.target);
  if (fillCounter == 0) {
    config->logger.Log(Penwick::kLogInfo, "Buffer filling: {:.6f}", fillAccumulator * 0.01220703125f);
    fillAccumulator = 0.0f;
  }
  // While the reader plays the pilot through a gap there is no level to
  // judge: the stream comes back at its own place, or is placed one Delay
  // ahead (PlaceAfresh), either way at the level. Nor while the reader's
  // card is away: the reader takes its place afresh when it comes back
  // (Read), and a reset asked for meanwhile would be taken then, from a
  // write position long gone.
  if (reader.generating || readerAway) {
    levelBad = false;
  } else if (monitorEnabled.load(std::memory_order_relaxed)) {
    const uint64_t readerTime = ReaderTimeOnWrittenLine(reader.position, writePos, m, reader.streamTime);
    MonitorLevel(level, std::max(level, EdgeLevel(reader.readNs, readerTime, m)), sizes, reader);
  }
}

void MpxOutputBuffer::Write(uint64_t ts, const float* composite, const float* phase, uint32_t count) {
  // The reader as of its last read, whole: the block goes by nothing else
  // of it.
  const output::ReaderState reader = LoadReaderState();
  const Sizes sizes = WriterLayout(reader);
  ClearStaleRange(reader, sizes.modulus);
  const bool readerAway = ReaderAway(reader.readNs, clock.SteadyNs(), sizes);
  ClearAfterReturn(reader, sizes.modulus);
  Block block{ts, composite, phase, count};
  uint32_t at = 0;
  bool resumes = false;
  if (!Place(block, sizes, reader, &at, &resumes)) return;
  // Nobody reads while the reader's card is away: what it has not played is
  // overwritten as the stream goes on, and is no fault of the buffer's.
  const bool overran = CopyIn(at, block.ts, block.composite, block.phase, block.count, sizes.modulus);
  CountOverwrite(overran && !readerAway, block.count, sizes.modulus);
  EndBlock(at, block, resumes, sizes.modulus, reader);
  WatchLevel(sizes, reader, readerAway);
  if (junctions.AsksResetAtOnce()) ResetWhereTooLowToPlayWhole(reader, sizes.modulus);
  junctions.BlockDone({slots_, sizes.modulus}, block.composite, block.count);
  // The block's slots are written: the reader may take them (and, after
  // the first block of a layout, the ring as laid out in it), with a
  // request to jump the monitor made.
  PublishWriterState();
}

bool MpxOutputBuffer::ReaderAway(int64_t lastNs, int64_t nowNs, const Sizes& sizes) const {
  return output::CardTimeAway::ReaderAway(lastNs, nowNs, sizes.target, sampleRate);
}

void MpxOutputBuffer::MonitorLevel(uint32_t level, uint32_t low, const Sizes& sizes,
                                   const output::ReaderState& reader) {
  const float n = static_cast<float>(sizes.target);
  const float rate = static_cast<float>(sampleRate);
  const float high = static_cast<float>(level);
  // The level said is the one judged: the newest arrival's above the band,
  // the earliest arrivals' below it.
  const float l = high >= kLevelBackInBand * n ? high : static_cast<float>(low);
  if (!levelBad) {
    if (!(high > kLevelTooHigh * n || l < 0.5f * n)) return;
    levelBad = true;
    levelBadSince = clock.SteadyNs();
  }
  Penwick::Logger& log = config->logger;
  if (l > 0.6f * n && high < kLevelBackInBand * n) {
    levelBad = false;
    log.Log(Penwick::kLogTrace, "Buffer ok again: {}s ({}%, target {}s)", l / rate, l / n * 100.0f, n / rate);
    return;
  }
  log.Log(Penwick::kLogTrace, "Buffer level not optimal: {}s ({}%, target {}s)", l / rate, l / n * 100.0f, n / rate);
  const double allowed = static_cast<double>(config->settings.graceTime.load(std::memory_order_relaxed)) +
                         static_cast<double>(config->settings.delay.load(std::memory_order_relaxed));
  const double bad = static_cast<double>(clock.SteadyNs() - levelBadSince) / 1e9;
  // Where the newest arrival lies a Delay or more past the newest written
  // (the playout still writes a late backup's packets on the way to the
  // main's that came back ahead of them), one Delay behind the newest
  // written is no place in range: the reader went there, a splice and a
  // pilot step, and the level stayed as high, reset once more a Delay
  // later. The reset waits for the playout to come within a Delay of the
  // newest, as long again at most.
  if (bad > allowed && bad <= 2.0 * allowed && ArrivedPastWritten(writePos, sizes.modulus) >= sizes.target) return;
  if (bad > allowed && !junctions.ResetWaits(reader.movesTaken)) RequestLevelReset(l, sizes, reader);
}

void MpxOutputBuffer::RequestLevelReset(float l, const Sizes& sizes, const output::ReaderState& reader) {
  const float rate = static_cast<float>(sampleRate);
  const float levelMs = l / rate * 1000.0f;
  const float targetMs = static_cast<float>(sizes.target) / rate * 1000.0f;
  config->logger.Log(Penwick::kLogWarning, "Buffer out of range ({:.2f}% / {:.0f}ms full) - resetting",
                     100.0f * levelMs / targetMs, levelMs);
  if (auto status = config->GetStatus()) status->ReportBufferOutOfRange(levelMs, targetMs);
  // The reader takes the move at its next read, a card's period on from
  // its last.
  const int64_t now = clock.SteadyNs();
  const int64_t period = static_cast<int64_t>(ReadSpan()) * 1'000'000'000 / std::max<int64_t>(sampleRate, 1);
  const int64_t taken = reader.readNs != 0 ? std::max(now, reader.readNs + period) : now;
  junctions.ResetAsked(OneDelayBehindNewest(writePos, sizes, taken));
  levelBad = false;
}

// ------------------------------------------------------------------ reader

double MpxOutputBuffer::PilotBend(const output::WriterState& writer, uint32_t r, uint32_t level, uint32_t m) {
  const uint64_t place = writer.resume;
  const uint32_t count = static_cast<uint32_t>(place >> 32);
  if (place == output::WriterState::kNoResume || count == resumeForgotten) return 0.0;
  const uint32_t at = static_cast<uint32_t>(place & kLow32) % m;
  const uint32_t ahead = RingDistance(r, at, m);
  if (ahead == 0 || ahead >= level) {
    // Reached, or no longer ahead of the reader in what was written: until
    // the writer places the next.
    resumeForgotten = count;
    return 0.0;
  }
  // The phase the generated pilot would reach just before the stream's
  // first sample, against the one that sample continues.
  const double reached = pilotPhase + static_cast<double>(ahead) * pilotIncrement;
  double error = static_cast<double>(writer.resumePhase) - pilotIncrement - reached;
  error -= std::round(error);
  // What the output's speed leaves of the pilot's tolerance.
  float speed = config->playbackSpeed.load(std::memory_order_relaxed);
  if (!(speed > 0.5f && speed < 2.0f)) speed = 1.0f;
  const double room = std::max(0.0, output::kPilotBound - std::fabs(static_cast<double>(speed) - 1.0));
  const double most = pilotIncrement * room;
  return std::clamp(error / static_cast<double>(ahead), -most, most);
}

void MpxOutputBuffer::PublishReaderState(uint32_t modulus) {
  constexpr uint64_t kGenerating = uint64_t{1} << 63;
  const uint64_t g = generating ? (generatedCount & ~kGenerating) | kGenerating : 0;
  readerState.Store({Pair(modulus, readPos), g, std::bit_cast<uint64_t>(pilotPhase),
                     Pair(static_cast<uint32_t>(lastReadTimestamp), movesTaken), static_cast<uint64_t>(lastReadNs),
                     Pair(returns, skips), Pair(skipFrom, skipCount)});
}

output::ReaderState MpxOutputBuffer::LoadReaderState() const {
  uint64_t words[7];
  readerState.Load(words);
  output::ReaderState state;
  state.modulus = Low(words[0]);
  state.position = High(words[0]);
  state.generating = (words[1] >> 63) != 0;
  state.generated = words[1] & ~(uint64_t{1} << 63);
  state.pilotPhase = std::bit_cast<double>(words[2]);
  state.streamTime = Low(words[3]);
  state.movesTaken = High(words[3]);
  state.readNs = static_cast<int64_t>(words[4]);
  state.returns = Low(words[5]);
  state.skips = High(words[5]);
  state.skipFrom = Low(words[6]);
  state.skipCount = High(words[6]);
  return state;
}

output::WriterState MpxOutputBuffer::WriterNow() const {
  output::WriterState state;
  state.modulus = writtenLayout.modulus;
  state.position = writePos;
  state.resume = resumePlace;
  state.resumePhase = resumePhase;
  state.starts = streamStarts;
  junctions.Publish(state);
  state.skipsSeen = skipsSeen;
  return state;
}

void MpxOutputBuffer::PublishWriterState() {
  const output::WriterState s = WriterNow();
  const uint64_t words[6] = {Pair(s.modulus, s.position),
                             s.resume,
                             Pair(std::bit_cast<uint32_t>(s.resumePhase), s.starts),
                             Pair(s.moveRequests, s.requested),
                             Pair(s.placedAfresh, s.afreshAtRequest),
                             Pair(s.withdrawn ? 1u : 0u, s.skipsSeen)};
  writerState.Store(words, [this] {
    if (insidePublish != nullptr) insidePublish(insidePublishContext);
  });
}

output::WriterState MpxOutputBuffer::LoadWriterState() const {
  uint64_t words[6];
  writerState.Load(words);
  return WriterStateOf(words);
}

output::WriterState MpxOutputBuffer::ReaderWriterState() const {
  // The copy published whole, never one the writer is filling: the writer
  // runs at a lower priority than the card, and on the card's processor it
  // does not finish a store the card waits for. Only a writer that laps
  // every try (twice round its copies while the card copies six words) has
  // the card go by the state it had at its last read.
  uint64_t words[6];
  if (writerState.TryLoad(words)) writerSeen = WriterStateOf(words);
  return writerSeen;
}

output::WriterState MpxOutputBuffer::WriterStateOf(const uint64_t (&words)[6]) {
  output::WriterState state;
  state.modulus = Low(words[0]);
  state.position = High(words[0]);
  state.resume = words[1];
  state.resumePhase = std::bit_cast<float>(Low(words[2]));
  state.starts = High(words[2]);
  state.moveRequests = Low(words[3]);
  state.requested = High(words[3]);
  state.placedAfresh = Low(words[4]);
  state.afreshAtRequest = High(words[4]);
  state.withdrawn = Low(words[5]) != 0;
  state.skipsSeen = High(words[5]);
  return state;
}

bool MpxOutputBuffer::ReadMovePending() const {
  return output::Junctions::ResetWaits(LoadReaderState().movesTaken, LoadWriterState());
}

uint32_t MpxOutputBuffer::InPhaseLead(const output::ReaderState& reader, uint32_t lead, double phase,
                                      uint32_t modulus, uint32_t* from) const {
  const int64_t q = pilotQuantum;
  if (reader.modulus != modulus || int64_t{lead} <= q) return lead;
  *from = reader.NextSlot(modulus);
  // The reader's next slot gets last + increment, and so on.
  const double last = reader.pilotPhase;
  int64_t best = 0;
  double least = 1.0;
  for (int64_t d = -q / 2; d < q - q / 2; ++d) {
    double error = phase - (last + static_cast<double>(int64_t{lead} + d + 1) * pilotIncrement);
    error -= std::round(error);
    if (std::fabs(error) < least) {
      least = std::fabs(error);
      best = d;
    }
  }
  return static_cast<uint32_t>(int64_t{lead} + best);
}

void MpxOutputBuffer::MarkDropout(uint64_t from, uint32_t step, uint32_t count) {
  // Never waiting for the packet threads' advance of the history: the
  // marks go by the card's events.
  CardEvents::Post<&TellDropout>(&config->packetTiming, Dropout{from, step, count});
  config->packetTiming.readPosition.store(lastReadTimestamp, std::memory_order_release);
}

void MpxOutputBuffer::TellDropout(PacketTimingHistory& history, const Dropout& dropout, int64_t) {
  for (uint32_t k = 0; k < dropout.count; ++k) {
    history.MarkSilencePlayed((dropout.from + uint64_t{k} * dropout.step) & kLow32);
  }
  history.SetOutputState(2);
}

void MpxOutputBuffer::StartCrossFade(uint32_t from, uint32_t modulus) {
  crossFrom = from;
  crossModulus = modulus;
  crossStamp = (lastReadTimestamp + 1) & kLow32;
  crossLeft = kJoinFade;
  crossJoin = lastWasPilot ? 0 : joinFaded;
}

float MpxOutputBuffer::CrossFadeOld(float sample, double nextPilot) {
  const Slot& o = slots_[crossFrom % crossModulus];
  // Only what goes on from where the reader left: what else lies there now
  // (the ring laid out anew after a new Delay) is not the old position's.
  float old = PilotAt(nextPilot - std::floor(nextPilot));
  if (o.Timestamp() == crossStamp) {
    old = o.Sample();
    // Where the old position's programme was rising from the pilot, it
    // fades out as it would have played: the jump in the middle of the
    // rise played the old side whole under the cross-fade, a step of
    // 0.054 at a programme of 0.5.
    if (crossJoin < kJoinFade) {
      const float rise = output::RiseWeight(++crossJoin);
      old = old * rise + (1.0f - rise) * PilotAt(static_cast<double>(o.Phase()));
    }
  } else {
    crossJoin = 0;
  }
  const float w = output::RiseWeight(kJoinFade - crossLeft + 1);
  crossFrom = (crossFrom + 1) % crossModulus;
  crossStamp = (crossStamp + 1) & kLow32;
  --crossLeft;
  return sample * w + (1.0f - w) * old;
}

output::RingEpoch MpxOutputBuffer::TakeReaderLayout(const Sizes& sizes, const output::WriterState& writer) {
  // The layout the reader went by in its last read (it publishes it with
  // its state, which only it stores).
  const output::RingEpoch was{Sizes::OfLength(LoadReaderState().modulus), Sizes::OfLength(writer.modulus)};
  if (was.reader.modulus != 0 && was.reader.modulus != sizes.modulus && was.Readable() && !generating) {
    // A new Delay. What the reader was playing fades out under the pilot it
    // plays until the writer has laid the ring out for the new layout.
    StartCrossFade(readPos % was.reader.modulus, was.reader.modulus);
  }
  // The writer sees the reader's new layout in the state the read ends with.
  return {sizes, was.laidOut};
}

bool MpxOutputBuffer::MoveReader(const Sizes& sizes, const output::WriterState& writer, bool laidOut, uint32_t w,
                                 uint32_t& r) {
  const uint32_t m = sizes.modulus;
  Penwick::Logger& log = config->logger;
  // The reader's card comes back after it read nothing for a while, and the
  // stream went on meanwhile (written ahead of where the reader stopped, the
  // ring gone round perhaps): what it plays goes on one Delay behind the
  // stream's newest sample, as after a reset of the level, at once. Going on
  // from where it stopped, it played what the ring holds there now, at a
  // level that belongs to the time away, and the level monitor reset it a
  // Delay later: a second dropout. The newest sample is the newest arrived,
  // as the monitor counts and a stream placed afresh is placed: on a busy
  // machine the playout can lie far behind the stream's arrivals when the
  // card comes back, and one Delay behind the newest written, its backlog
  // stayed in the level once written (0.6 Delays, and the monitor's reset).
  const int64_t now = clock.SteadyNs();
  const int64_t lastRead = lastReadNs;
  // Back from longer away than the level monitor lets pass at a callback
  // under the card's follower's watch: the watch's verdict comes with a
  // later callback, and so does the reader's return (the card counts as
  // away until then). Meanwhile nothing of the ring plays: where the reader
  // stopped it holds rounds the writer made while nobody read. Played, the
  // reader went on in them (the watch's verdict then dropped from there,
  // and nothing took its place afresh): for a Delay a mixture of the
  // writer's rounds, the writer overwriting what the reader had not played,
  // and a click and a step of the pilot where the stream placed afresh
  // followed on.
  if (!dropping) watchedAway = cardWatched && lastRead != 0 && ReaderAway(lastRead, now, sizes);
  holdingAway = !dropping && watchedAway && WrittenOver(m);
  // A drop is no read of the card's: the time away runs on to the read
  // after it, which finds it taken. Nor is a read under watch after long
  // away, where the ring still holds what follows where the reader stopped
  // (it plays that): the card counts as away until the watch's verdict, a
  // drop, or the reader's return at the next callback takes the time. Taken
  // as the card's read, its time ended the time away, and a verdict that
  // the server had only stood still took none of it: the programme went on
  // that far behind until the level monitor reset it (a Delay later).
  if (!dropping && !watchedAway) lastReadNs = now != 0 ? now : 1;
  output::CardTimeAway::Reader facts;
  facts.lastNs = lastRead;
  facts.nowNs = now;
  facts.target = sizes.target;
  facts.sampleRate = sampleRate;
  facts.laidOut = laidOut;
  facts.empty = r == w;
  facts.overBand = static_cast<float>(MonitoredLevel(r, w, m, lastReadTimestamp)) >
                   kLevelBackInBand * static_cast<float>(sizes.target);
  facts.dropped = droppedSinceRead;
  facts.watched = cardWatched;
  const bool returned = !dropping && output::CardTimeAway::ReaderReturns(facts);
  if (!dropping) droppedSinceRead = 0;
  if (returned) {
    // Info: the card's going and coming were said as such (away, back); this
    // says what its return does. As a warning it replayed the trace history
    // of the time away, hundreds of lines of the decoder's work, into the log
    // at every restart of a sound server.
    CardEvents::Log(
        log, Penwick::kLogInfo,
        "The sound card read nothing for {:.1f} s: the output goes on one Delay behind the stream's newest sample",
        static_cast<double>(now - lastRead) / 1e9);
  }
  // Whether it jumps and where to: the junctions' (output/Junctions.h).
  const output::Junctions::Jump jump = output::Junctions::ReaderJumps(
      movesTaken, writer, returned, [&] { return OneDelayBehindNewest(w, sizes, now); });

  bool jumped = false;
  if (laidOut && jump.jumps) {
    uint32_t p = jump.to % m;
    // By a whole number of pilot periods (192 samples at 192 kHz: 19
    // cycles), so that the pilot plays on without a step, whether the
    // reader lands in the stream or in the pilot it generates where the
    // slots are empty.
    const uint32_t ahead = RingDistance(r, p, m);
    const int64_t signedJump = JumpInStream(r, p, ahead, m);
    const int64_t q = pilotQuantum;
    const int64_t rounded = (signedJump >= 0 ? signedJump + q / 2 : signedJump - q / 2) / q * q;
    p = static_cast<uint32_t>(((int64_t{r} + rounded) % int64_t{m} + int64_t{m}) % int64_t{m});
    if (returned) p = InStepWithTheReader(p, m);
    CardEvents::Log(log, Penwick::kLogDebug, "Moving read position as requested by writer - going to pos {}", p);
    // What the reader would have played next fades out under what it
    // plays from there.
    StartCrossFade(r, m);
    // Only the position moves: a jump forward leaves the skipped slots to
    // the writer, which empties them before its next block.
    const uint32_t forward = RingDistance(r, p, m);
    if (forward != 0 && forward <= RingDistance(r, w, m)) NoteSkip(r, forward, writer, w, m);
    r = p;
    readPos = r;
    if (returned) ++returns;
    movesTaken = writer.moveRequests;
    generatedCount = 0;
    // A stream placed afresh since the silence began: no loss.
    if (output::Junctions::PlacedAfreshSince(writer, afreshAtJump)) {
      silenceCount = 0;
      suppressReport = true;
    }
    afreshAtJump = writer.placedAfresh;
    jumped = true;
  }

  return jumped;
}

uint32_t MpxOutputBuffer::InStepWithTheReader(uint32_t p, uint32_t m) const {
  // Back from away, the reader's own time line (and the pilot it played)
  // goes on from its last read; what the ring holds where it stopped is a
  // round the writer made since, a whole ring later (its length no whole
  // number of pilot units: 16 samples over at 192 kHz), and the jump counted
  // from there landed that far out of step: the pilot went on 150 degrees
  // off after a 5 s stall of the sound server. The landing moves onto the
  // reader's time line by less than half a pilot unit.
  const uint64_t landing = slots_[p].Timestamp();
  if (landing == kEmpty) return p;
  const int64_t q = pilotQuantum;
  const uint32_t own = static_cast<uint32_t>((lastReadTimestamp + 1) & kLow32);
  int64_t off = static_cast<int64_t>(static_cast<uint32_t>(landing) - own) % q;
  if (off > q / 2) off -= q;
  return static_cast<uint32_t>(((int64_t{p} - off) % int64_t{m} + int64_t{m}) % int64_t{m});
}

int64_t MpxOutputBuffer::JumpInStream(uint32_t r, uint32_t p, uint32_t ahead, uint32_t m) const {
  // The ring's length is no whole number of pilot periods: the jump is
  // rounded on the stream's time line, which the way round the ring to the
  // place tells only within half the ring. Where both places hold the
  // stream, their time stamps tell it: a jump forward of more than half the
  // ring (the output behind by over a Delay, a late backup's time line
  // before the main's return) taken the short way back landed 16 samples
  // off, a step of 150 degrees of the pilot under the cross-fade.
  const uint64_t from = slots_[r].Timestamp();
  const uint64_t to = slots_[p].Timestamp();
  if (from != kEmpty && to != kEmpty) {
    const int64_t d = static_cast<int32_t>(static_cast<uint32_t>(to - from));
    if (d > -int64_t{m} && d < int64_t{m} && ((d % int64_t{m}) + int64_t{m}) % int64_t{m} == int64_t{ahead}) return d;
  }
  return ahead <= m / 2 ? int64_t{ahead} : int64_t{ahead} - int64_t{m};
}

void MpxOutputBuffer::GeneratePilot(float* out, uint32_t n, uint32_t rest) {
  Penwick::Logger& log = config->logger;
  if (!generating) {
    if (n < kFadeLength && crossLeft == 0) {
      CardEvents::Log(log, Penwick::kLogDebug, "WARNING: Too little samples for proper fade out");
    }
    const uint32_t fade = std::min(n, kFadeLength);
    for (uint32_t k = 1; k <= fade; ++k) {
      const uint32_t j = n - k;
      double phi = pilotPhase - static_cast<double>(k - 1) * pilotIncrement;
      phi = phi - std::trunc(phi);
      if (phi < 0.0) phi += 1.0;
      const float weight = static_cast<float>(k) / static_cast<float>(fade);
      out[j] = out[j] * weight + (1.0f - weight) * PilotAt(phi);
    }
  }
  generating = true;
  generatedCount += rest;
  silenceCount += rest;
  uint32_t j = 0;
  for (; j < rest && crossLeft > 0; ++j) {
    pilotPhase += pilotIncrement;
    if (pilotPhase >= 1.0) pilotPhase -= 1.0;
    if (n + j == 0) firstPilotPhase = pilotPhase;
    // After a new Delay (or a jump into nothing) what was playing fades out
    // under the pilot, which goes on from its phase.
    out[n + j] = CrossFadeOld(PilotAt(pilotPhase), pilotPhase);
  }
  // The rest (all of a card's period without a stream): the phases summed
  // one by one as above, the table read for a run of them at once, the
  // same samples without waiting on each sum.
  const float amplitude = pilotAmplitude.load(std::memory_order_relaxed);
  if (amplitude == 0.0f && silentPilotAsZeros) {
    // Before the first stream the pilot's level is nought: every sample is
    // a zero (the table's value times nought), and the table, cold after a
    // period of the machine's other work, is not read at all. The phase
    // goes on by the same sums, for the pilot a stream switches on.
    std::fill(out + n + j, out + n + rest, 0.0f);
    if (j < rest && n + j == 0) {
      pilotPhase = NextPilotPhase(pilotPhase, pilotIncrement);
      firstPilotPhase = pilotPhase;
      ++j;
    }
    pilotPhase = StepPilotPhase(pilotPhase, pilotIncrement, rest - j, [](uint32_t, double) {});
    j = rest;
  }
  constexpr uint32_t kRun = 256;
  float steps[kRun];
  while (j < rest) {
    const uint32_t run = std::min(rest - j, kRun);
    if (n + j == 0) firstPilotPhase = NextPilotPhase(pilotPhase, pilotIncrement);
    pilotPhase = StepPilotPhase(pilotPhase, pilotIncrement, run, [&](uint32_t k, double phase) {
      steps[k] = static_cast<float>(phase) * static_cast<float>(kSineSteps);
    });
    float* to = out + n + j;
    for (uint32_t k = 0; k < run; ++k) to[k] = PilotFromTable(sineTable, steps[k], amplitude);
    j += run;
  }
  lastWasPilot = true;
  lastReadTimestamp = (lastReadTimestamp + rest) & kLow32;
}

bool MpxOutputBuffer::LeavePilot(bool jumped, uint32_t w, uint32_t m, uint32_t& r, uint32_t& level) {
  if (generating && !jumped) {
    const uint64_t g = generatedCount;
    r = static_cast<uint32_t>((uint64_t{r} + g) % m);
    readPos = r;
    CardEvents::Log(config->logger, Penwick::kLogWarning,
                    "Setting readpos to {} based on {} samples of generated pilot, {} samples silence played", r, g,
                    silenceCount);
    reportPending = true;
    // The writer placed the returning stream one Delay after this point;
    // the level counts from here (never past the write position).
    level = RingDistance(r, w, m);
  }
  generating = false;
  generatedCount = 0;
  return level > 0;
}

bool MpxOutputBuffer::CopyOut(float* out, uint32_t n, uint32_t r, uint32_t m, double bend, uint64_t* first,
                              uint64_t& silence) {
  bool seen = false;
  int64_t remembered = -1;
  uint32_t slot = r;
  // The phase the generated pilot would have at each sample, for a fade
  // from the old position after a jump where the old position holds nothing
  // of its own (written over while the card was away): it goes on sample by
  // sample over the stream's samples too, where pilotPhase stands until the
  // read ends. Held at the first sample's phase, the pilot under the fade
  // stopped dead and came back over it: a click and a hole in the pilot.
  double fadePilot = pilotPhase;
  for (uint32_t j = 0; j < n; ++j) {
    Slot& s = slots_[slot];
    const uint64_t t = s.Timestamp();
    if (t != kEmpty) {
      out[j] = s.Sample();
      // The programme fades in under the stream's own pilot.
      if (lastWasPilot) joinFaded = 0;
      lastWasPilot = false;
      if (joinFaded < kJoinFade) {
        ++joinFaded;
        const float w = output::RiseWeight(joinFaded);
        out[j] = out[j] * w + (1.0f - w) * PilotAt(static_cast<double>(s.Phase()));
      }
      remembered = slot;
      // A read that starts on the stream starts at that sample's own time
      // stamp, also where the pilot before it had counted on elsewhere
      // (the stream came back at other time stamps).
      if (j == 0) {
        *first = t;
        firstPilotPhase = static_cast<double>(s.Phase());
      }
      ++lastReadStreamSamples;
      lastReadStreamTimestamp = t;
      fadePilot += pilotIncrement;
      fadePilot -= std::floor(fadePilot);
    } else {
      if (remembered >= 0) {
        pilotPhase = static_cast<double>(slots_[remembered].Phase());
        lastReadTimestamp = slots_[remembered].Timestamp();
        seen = true;
        remembered = -1;
      }
      pilotPhase += pilotIncrement + bend;
      pilotPhase -= std::floor(pilotPhase);
      ++silence;
      lastReadTimestamp = (lastReadTimestamp + 1) & kLow32;
      if (j == 0) firstPilotPhase = pilotPhase;
      out[j] = PilotAt(pilotPhase);
      lastWasPilot = true;
      fadePilot = pilotPhase;
    }
    // After a jump the old position's samples fade out. The jump kept
    // the pilot's phase, so the pilot of both is one.
    if (crossLeft > 0) out[j] = CrossFadeOld(out[j], fadePilot);
    if (++slot == m) slot = 0;
  }
  if (remembered >= 0) {
    pilotPhase = static_cast<double>(slots_[remembered].Phase());
    lastReadTimestamp = slots_[remembered].Timestamp();
    seen = true;
  }
  return seen;
}

void MpxOutputBuffer::ReportSilence(const output::WriterState& writer, uint64_t silence) {
  // The silence before a stream that starts here is no loss.
  if (writer.starts != startsTaken) {
    startsTaken = writer.starts;
    suppressReport = true;
    reportPending = false;
  }
  const float ms = static_cast<float>(silence) / static_cast<float>(sampleRate) * 1000.0f;
  const bool report = reportPending || (silence != 0 && !suppressReport);
  reportPending = false;
  // To the status by the card's events: its loss records wait for the
  // packet threads, and its message for the date.
  if (report) {
    CardEvents::Post<&TellSilence>(config, Silence{ms, lastReadTimestamp}, config->messages.clock().SystemTicks());
  }
  suppressReport = false;
}

void MpxOutputBuffer::TellSilence(TravoxInstanceConfig& config, const Silence& silence, int64_t) {
  if (const std::shared_ptr<TravoxStatus> status = config.GetStatus()) {
    status->AddSilence(silence.ms, silence.position, 0);
  }
}

void MpxOutputBuffer::PlayStream(float* out, uint32_t n, uint32_t r, uint32_t level, const output::WriterState& writer,
                                 uint32_t m, uint64_t* first) {
  const double bend = holdPilotBend ? 0.0 : PilotBend(writer, r, level, m);
  uint64_t silence = silenceCount;
  const bool seen = CopyOut(out, n, r, m, bend, first, silence);
  EmptySlots(r, n, m);
  if (seen) {
    ReportSilence(writer, silence);
    silence = 0;
  }
  silenceCount = silence;
  config->packetTiming.readPosition.store(lastReadTimestamp, std::memory_order_release);
  readPos = static_cast<uint32_t>((uint64_t{r} + n) % m);
}

uint32_t MpxOutputBuffer::Read(float* out, uint32_t count, uint64_t* first) {
  ++readsMade;
  const Sizes sizes = CurrentSizes();
  const uint32_t m = sizes.modulus;
  // The writer's state as of its last block, whole. Slots laid out for
  // another layout hold nothing this reader can play.
  const output::WriterState writer = ReaderWriterState();
  const bool laidOut = TakeReaderLayout(sizes, writer).Readable();
  uint32_t r = readPos % m;
  const uint32_t w = writer.position % m;
  const bool jumped = MoveReader(sizes, writer, laidOut, w, r);
  if (!dropping) NoteReadSpan(count);
  uint32_t level = laidOut && !holdingAway ? RingDistance(r, w, m) : 0;
  *first = (lastReadTimestamp + 1) & kLow32;
  lastReadStreamSamples = 0;
  lastReadStreamTimestamp = kEmpty;
  uint32_t n = 0;
  if (count > 0 && level > 0 && LeavePilot(jumped, w, m, r, level)) {
    n = std::min(count, level);
    PlayStream(out, n, r, level, writer, m, first);
  }
  if (n < count) {
    GeneratePilot(out, n, count - n);
    MarkDropout(lastReadTimestamp, 0, 1);
  }
  PublishReaderState(m);
  return n;
}

bool MpxOutputBuffer::WrittenOver(uint32_t m) const {
  const uint64_t next = readPos + (generating ? generatedCount : 0);
  const uint64_t stamp = slots_[next % m].Timestamp();
  return stamp != kEmpty && stamp != ((lastReadTimestamp + 1) & kLow32);
}

void MpxOutputBuffer::NoteReadSpan(uint32_t count) {
  // A card of a longer period than a read is read in several, one right
  // after the other (lastReadNs: this read's time).
  if (lastReadNs - callbackNs > kOneCallbackNs) {
    callbackAt = (callbackAt + 1) % kSpanCallbacks;
    callbackReads[callbackAt] = 0;
    callbackNs = lastReadNs;
  }
  callbackReads[callbackAt] += count;
  uint32_t most = 0;
  for (uint32_t n : callbackReads) most = std::max(most, n);
  if (most != readSpan.load(std::memory_order_relaxed)) readSpan.store(most, std::memory_order_relaxed);
}

void MpxOutputBuffer::Drop(float* scratch, uint32_t room, uint32_t count, float* head, uint32_t headCount) {
  room = std::max(room, 1u);
  headCount = std::min(headCount, room);
  if (head != nullptr) std::fill(head, head + headCount, 0.0f);
  if (count == 0) return;
  const Sizes sizes = CurrentSizes();
  const int64_t taken = static_cast<int64_t>((uint64_t{droppedSinceRead} + count) * 1'000'000'000 /
                                             static_cast<uint64_t>(std::max(sampleRate, 1)));
  const bool away = lastReadNs != 0 && ReaderAway(lastReadNs, clock.SteadyNs() - taken, sizes);
  if (away && (holdingAway || WrittenOver(sizes.modulus))) {
    // The card was away for longer than the level monitor lets pass, and
    // longer than this drop takes (a server that stood still for seconds
    // counts a period), while the writer went round the ring past where the
    // reader stopped: the reader's return with its next read takes the time
    // away, one Delay behind the stream's newest sample. Dropped from where
    // it stopped, it went on in rounds the writer made while nobody read,
    // and its place was taken from them. What follows where the card left
    // is the pilot. A read that held the card away (holdingAway) found the
    // ring written over where the reader stopped; the pilot it generated
    // moved the reader's next slot on, to one the writer may not have
    // reached yet (a stall of about the ring's length less a Delay): the
    // card is away still, and the drop read on from there in a round of
    // the writer's, spliced in after the pilot without a fade.
    for (uint32_t i = 0; head != nullptr && i < headCount; ++i) {
      const double phase = pilotPhase + static_cast<double>(i + 1) * pilotIncrement;
      head[i] = PilotAt(phase - std::floor(phase));
    }
    return;
  }
  if (away && watchedAway) {
    // The same where the last read, under watch after long away, played
    // on from where the reader stopped (the ring holds what follows it):
    // the return takes the time away from there, and what follows where
    // the card left is what the ring holds next. Dropped, the reader moved
    // on by the drop, and the card's splice at the return ran from what
    // followed into the stream that much later.
    if (head != nullptr) PeekAhead(head, headCount);
    return;
  }
  if (droppedSinceRead == 0) {
    // The reader's own time line as the card went away: where it would
    // have been after the frames the card went on without.
    dropFrom = lastReadTimestamp;
    dropSlot = static_cast<uint32_t>((readPos + (generating ? generatedCount : 0)) % CurrentSizes().modulus);
  }
  if (count > (kDropReads + 1) * room) {
    // A stream that went on while the card stood still (the writer wrote
    // through it) holds, at its own place, the sample the reader reaches
    // after the drop: the reader goes on there at once, as after a short
    // stall, all but the drop's last read. (Before any read of the drop:
    // a read empties the slots it takes, which may lie ahead of there.)
    const uint32_t pieces = (count - 1) / room;
    if (head != nullptr) PeekAhead(head, std::min(headCount, count));
    if (LandOnTheStream(pieces * room)) {
      count -= pieces * room;
      head = nullptr;
    }
  }
  for (uint32_t reads = 0; count > 0; ++reads) {
    if (count > room && reads >= kDropReads) {
      // A drop longer than its reads' budget (a stall of minutes, told as
      // frames the card went on without, is tens of thousands of them, a
      // ring's length at a long Delay more than a thousand): all but its
      // last read at once, as many reads of room samples would have left
      // the reader. Over the pilot the reader generates with nothing ahead
      // of it; over whole reads of what lies ahead of it (the next read
      // finds the rest), which the writer empties.
      const uint32_t pieces = (count - 1) / room;
      if (OnlyPilotAhead()) {
        StepOverPilot(pieces, room);
        count -= pieces * room;
      } else if (const uint32_t over = PiecesAhead(pieces, room); over > 0) {
        PassOver(over, room);
        count -= over * room;
      }
    }
    const uint32_t k = std::min(count, room);
    DropPiece(scratch, k);
    if (reads == 0 && head != nullptr) std::copy(scratch, scratch + std::min(k, headCount), head);
    count -= k;
  }
}

void MpxOutputBuffer::PeekAhead(float* out, uint32_t count) const {
  // The slots from the reader's next one, as they stand, the pilot where
  // they hold none: the samples that would have followed, without the read.
  const uint32_t m = CurrentSizes().modulus;
  const uint64_t next = readPos + (generating ? generatedCount : 0);
  for (uint32_t i = 0; i < count; ++i) {
    const Slot& s = slots_[(next + i) % m];
    const double phase = pilotPhase + static_cast<double>(i + 1) * pilotIncrement;
    out[i] = s.Timestamp() != kEmpty ? s.Sample() : PilotAt(phase - std::floor(phase));
  }
}

void MpxOutputBuffer::DropPiece(float* scratch, uint32_t count) {
  dropping = true;
  uint64_t first = 0;
  Read(scratch, count, &first);
  dropping = false;
  AddDropped(count);
}

void MpxOutputBuffer::AddDropped(uint64_t count) {
  // Beyond its count (six hours at 192 kHz) the rest of the time away is the
  // reader's own return to take.
  droppedSinceRead = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{droppedSinceRead} + count, UINT32_MAX));
}

bool MpxOutputBuffer::OnlyPilotAhead() {
  // What the next read would find (Read): the reader plays the pilot on
  // where nothing lies ahead of it in its layout, no jump waits for it and
  // nothing fades out from where it was.
  if (!generating || crossLeft != 0) return false;
  const Sizes sizes = CurrentSizes();
  const uint32_t m = sizes.modulus;
  const output::WriterState writer = ReaderWriterState();
  if (LoadReaderState().modulus != m) return false;
  const bool laidOut = m != 0 && writer.modulus == m;
  return !laidOut ||
         (!output::Junctions::ResetWaits(movesTaken, writer) && RingDistance(readPos % m, writer.position % m, m) == 0);
}

void MpxOutputBuffer::StepOverPilot(uint32_t pieces, uint32_t room) {
  const uint64_t g = uint64_t{pieces} * room;
  generatedCount += g;
  silenceCount += g;
  // Whole pilot quanta leave the pilot's phase where it was (the sums of
  // their steps come back to it but for their rounding); the rest by the
  // reads' own sums.
  pilotPhase =
      StepPilotPhase(pilotPhase, pilotIncrement, static_cast<uint32_t>(g % pilotQuantum), [](uint32_t, double) {});
  // Each read marked the packet history's slot where it ended; of those
  // only the ones within the history's reach are there after it.
  const PacketTimingHistory& history = config->packetTiming;
  const uint64_t reach = uint64_t{PacketTimingHistory::kSlots} * static_cast<uint64_t>(std::max(history.slotLength, 1));
  const uint32_t marked = static_cast<uint32_t>(std::min<uint64_t>(pieces, reach / room + 2));
  const uint64_t from = lastReadTimestamp;
  lastReadTimestamp = (from + g) & kLow32;
  MarkDropout((from + uint64_t{pieces - marked + 1} * room) & kLow32, room, marked);
  lastReadStreamSamples = 0;
  lastReadStreamTimestamp = kEmpty;
  AddDropped(g);
}

uint32_t MpxOutputBuffer::PiecesAhead(uint32_t most, uint32_t room) {
  // The next reads would play what lies ahead, and nothing else: the reader
  // plays the stream in its layout, no jump waits for it and nothing fades
  // out from where it was.
  if (generating || crossLeft != 0) return 0;
  const uint32_t m = CurrentSizes().modulus;
  const output::WriterState writer = ReaderWriterState();
  if (LoadReaderState().modulus != m || writer.modulus != m || output::Junctions::ResetWaits(movesTaken, writer)) return 0;
  // Whole reads, each of them within what is written: the read after them
  // still finds some of it (and runs dry, as the read there would have).
  const uint32_t level = RingDistance(readPos % m, writer.position % m, m);
  return level == 0 ? 0 : std::min(most, (level - 1) / room);
}

void MpxOutputBuffer::PassOver(uint32_t pieces, uint32_t room) {
  const uint32_t m = CurrentSizes().modulus;
  const output::WriterState writer = ReaderWriterState();
  const uint32_t passed = pieces * room;
  const uint32_t from = readPos % m;
  const uint32_t to = static_cast<uint32_t>((uint64_t{from} + passed) % m);
  // The reads would have emptied the slots they passed: the writer does,
  // before its next block (they lie behind the reader, short of where the
  // writer writes).
  NoteSkip(from, passed, writer, writer.position % m, m);
  // Where the reads would have left the reader: after the last stream
  // sample they handed out, or in the gap after it, counted on from it;
  // where that lies further back than a read (a long gap), counted on from
  // where the reader was.
  const uint32_t look = std::min(passed, room);
  uint32_t back = 0;  // slots back from the last one passed to the last stream sample
  while (back < look && slots_[(uint64_t{to} + m - 1 - back) % m].Timestamp() == kEmpty) ++back;
  if (back < look) {
    const Slot& last = slots_[(uint64_t{to} + m - 1 - back) % m];
    // The stream was seen: the silence played before it, as the read that
    // saw it would have reported it, and none counted on (as after such a
    // read). What lay in gaps of what was passed never went on air.
    ReportSilence(writer, silenceCount);
    silenceCount = 0;
    pilotPhase = StepPilotPhase(static_cast<double>(last.Phase()), pilotIncrement, back, [](uint32_t, double) {});
    lastReadTimestamp = (last.Timestamp() + back) & kLow32;
    lastWasPilot = back > 0;
    if (back == 0) {
      // The programme faded in since the last empty slot before it, or is
      // in for good.
      uint32_t in = 0;
      while (in < kJoinFade && slots_[(uint64_t{to} + m - 1 - in) % m].Timestamp() != kEmpty) ++in;
      joinFaded = in;
    }
  } else {
    pilotPhase = StepPilotPhase(pilotPhase, pilotIncrement, passed % pilotQuantum, [](uint32_t, double) {});
    lastReadTimestamp = (lastReadTimestamp + passed) & kLow32;
    silenceCount += passed;
    lastWasPilot = true;
  }
  readPos = to;
  lastReadStreamSamples = 0;
  lastReadStreamTimestamp = kEmpty;
  config->packetTiming.readPosition.store(lastReadTimestamp, std::memory_order_release);
  AddDropped(passed);
  PublishReaderState(m);
}

void MpxOutputBuffer::NoteSkip(uint32_t from, uint32_t count, const output::WriterState& writer, uint32_t w,
                               uint32_t m) {
  // The writer has not emptied the slots of the jump before yet: both go
  // to it as one, with what the reader read between them (empty already),
  // where that lies behind the reader as a whole.
  const uint32_t end = static_cast<uint32_t>((uint64_t{from} + count) % m);
  if (writer.skipsSeen != skips && skipCount > 0) {
    const uint32_t both = RingDistance(skipFrom % m, end, m);
    if (both >= count && both + RingDistance(end, w, m) <= m) {
      from = skipFrom % m;
      count = both;
    }
  }
  skipFrom = from;
  skipCount = count;
  ++skips;
}

bool MpxOutputBuffer::LandOnTheStream(uint32_t count) {
  const uint32_t m = CurrentSizes().modulus;
  const output::WriterState writer = ReaderWriterState();
  if (crossLeft != 0 || droppedSinceRead == UINT32_MAX || LoadReaderState().modulus != m || writer.modulus != m ||
      output::Junctions::ResetWaits(movesTaken, writer)) {
    return false;
  }
  const uint64_t dropped = uint64_t{droppedSinceRead} + count;
  const uint64_t reached = (dropFrom + dropped) & kLow32;
  const uint32_t w = writer.position % m;
  // Its place on the reader's own time line: the slot before holds the
  // sample it reaches, or lies in a gap (a loss) whose end is not far.
  uint32_t to = static_cast<uint32_t>((dropSlot + dropped) % m);
  const uint32_t look = std::min(kLandingLook, RingDistance((to + m - 1) % m, w, m));
  uint32_t k = 0;
  while (k < look && slots_[(uint64_t{to} + m - 1 + k) % m].Timestamp() == kEmpty) ++k;
  if (k == look || slots_[(uint64_t{to} + m - 1 + k) % m].Timestamp() != ((reached + k) & kLow32)) {
    // Where the writer placed the stream afresh meanwhile (at a loss: with
    // the card away, the reader's place told it nothing), the time line
    // lies elsewhere: the stream's first sample from that time on, in the
    // order the writer wrote the ring.
    // (Not one much later: a stream that stopped as the card did, and
    // came back after it, at its own time, a Delay ahead of where the
    // reader goes on.)
    const uint32_t q = FindWritten(reached, w, m);
    if (q == m || static_cast<uint32_t>(slots_[q].Timestamp() - reached) >= kLandingLook) return false;
    to = slots_[q].Timestamp() == reached ? (q + 1) % m : q;
  }
  // Where the reads would have left the reader: after the stream's sample
  // before that place, or in the gap before the stream's next one.
  uint32_t gap = 0;
  while (gap < kLandingLook && slots_[(uint64_t{to} + m - 1 + gap) % m].Timestamp() == kEmpty) ++gap;
  if (gap == kLandingLook) return false;
  const Slot& next = slots_[(uint64_t{to} + m - 1 + gap) % m];
  // The stream seen: the silence played before it, as a read that saw it
  // would have reported it; what the card went on without is no silence
  // played.
  ReportSilence(writer, silenceCount);
  silenceCount = 0;
  generating = false;
  generatedCount = 0;
  lastReadTimestamp = (next.Timestamp() - gap) & kLow32;
  if (gap == 0) {
    pilotPhase = static_cast<double>(next.Phase());
    lastWasPilot = false;
    uint32_t in = 0;
    while (in < kJoinFade && slots_[(uint64_t{to} + m - 1 - in) % m].Timestamp() != kEmpty) ++in;
    joinFaded = in;
  } else {
    // In the gap: the pilot through the rest of it meets the stream's.
    const double phase = static_cast<double>(next.Phase()) - static_cast<double>(gap) * pilotIncrement;
    pilotPhase = phase - std::floor(phase);
    lastWasPilot = true;
  }
  // Everything from the write position round to here is older, of rounds
  // the writer made while the card stood still, or passed: the writer
  // empties it before its next block, as after a return from away.
  readPos = to;
  ++returns;
  lastReadStreamSamples = 0;
  lastReadStreamTimestamp = kEmpty;
  config->packetTiming.readPosition.store(lastReadTimestamp, std::memory_order_release);
  AddDropped(count);
  PublishReaderState(m);
  return true;
}

uint32_t MpxOutputBuffer::FindWritten(uint64_t stamp, uint32_t w, uint32_t m) const {
  // The ring in the order written, from the oldest sample at the write
  // position (offset 0) to the newest before it: its time stamps grow (by
  // more than one across a loss the writer closed). A look at a slot that
  // holds none goes on to the next that does, not far.
  const auto filled = [&](uint32_t j) { return slots_[(uint64_t{w} + j) % m].Timestamp() != kEmpty; };
  const auto ahead = [&](uint32_t j) {
    return static_cast<int32_t>(static_cast<uint32_t>(slots_[(uint64_t{w} + j) % m].Timestamp() - stamp)) >= 0;
  };
  uint32_t best = m - 1;
  if (!filled(best) || !ahead(best)) return m;
  // The first lies at `best` or in [lo, hi); none of [lo's left] is.
  uint32_t lo = 0, hi = best;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t limit = std::min(hi, mid + kLandingLook);
    uint32_t j = mid;
    while (j < limit && !filled(j)) ++j;
    if (j == limit) {
      if (limit < hi) return m;  // a long stretch without samples
      hi = mid;
    } else if (ahead(j)) {
      best = hi = j;
    } else {
      lo = j + 1;
    }
  }
  return static_cast<uint32_t>((uint64_t{w} + best) % m);
}
