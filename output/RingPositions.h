#pragma once
// Where the MPX output buffer's reader and writer are: the ring's layout for
// a sample rate and Delay, the distances and levels between places in it,
// the reader's state as it publishes it, and which case a block of the
// stream is as the writer places it (PlaceBlock). Pure functions of the
// values each side publishes, so that both sides, the player and the
// receiver's questions (how much is buffered) go by one rule and can be
// checked without threads (output/MpxOutputBuffer.h holds the slots and the
// two sides' steps around these; what plays at a junction of the stream is
// output/Junctions.h's).
#include <cstdint>

namespace output {

// A stream time stamp not known (no sample there, the stream moved).
inline constexpr uint64_t kNoStamp = ~uint64_t{0};
// A block of the stream's time line that comes as the reader reaches it
// starts this far ahead of where the reader stands (more than one card
// buffer takes).
inline constexpr uint32_t kReadMargin = 16384;

// The ring laid out for one sample rate and Delay: the writer places the
// stream `target` samples (N = rate x Delay, 1 .. kMaxTarget) ahead of the
// reader, in a ring of `modulus` = 2N + 16 slots, so that a level up to twice
// the Delay still fits.
struct RingLayout {
  static constexpr uint32_t kMaxTarget = 2'880'016;

  uint32_t target;
  uint32_t modulus;

  // NaN, negative and out-of-range Delays included: nothing that is not a
  // usable Delay reaches the conversion to an integer.
  static RingLayout For(int32_t sampleRate, float delaySeconds) {
    const float samples = static_cast<float>(sampleRate) * delaySeconds;
    uint32_t n = 1;
    if (samples >= static_cast<float>(kMaxTarget)) {
      n = kMaxTarget;
    } else if (samples >= 1.0f) {
      n = static_cast<uint32_t>(samples);
    }
    const float nf = static_cast<float>(n);
    const uint32_t m = static_cast<uint32_t>(16.5f + nf + nf);
    return {(m - 16) / 2, m};
  }
  // The layout of a ring `modulus` slots long ({0, 0}: none, 0).
  static RingLayout OfLength(uint32_t modulus) { return {modulus >= 16 ? (modulus - 16) / 2 : 0, modulus}; }
  bool operator==(const RingLayout&) const = default;
};

// A Delay change is one new layout of the ring, an epoch: the reader goes
// over to it first (it fades out what it played and plays the pilot), the
// writer places its blocks in the old one until it sees that, then lays the
// ring out anew with its next block, and the reader plays the slots again
// once they are laid out in its layout. Each side says which layout it goes
// by in the state it publishes (the reader's ring length in ReaderState,
// the writer's in what it has laid out); what either does follows from the
// two.
struct RingEpoch {
  RingLayout reader;   // the reader's ({0, 0}: it has not read yet)
  RingLayout laidOut;  // the slots' ({0, 0}: nothing written yet)

  // The layout the writer places its next block in, where the Delay asks
  // for `wanted`: the one laid out until the reader has gone over to the
  // wanted one (a reader that has not read yet waits for nothing).
  RingLayout Writer(const RingLayout& wanted) const {
    if (laidOut.modulus != 0 && reader.modulus != 0 && reader.modulus != wanted.modulus) return laidOut;
    return wanted;
  }
  // Whether the reader can play what the slots hold: they are laid out in
  // its layout.
  bool Readable() const { return reader.modulus != 0 && laidOut.modulus == reader.modulus; }
};

// Slots from `from` forward to `to` in a ring of `modulus` slots.
inline uint32_t RingDistance(uint32_t from, uint32_t to, uint32_t modulus) {
  return static_cast<uint32_t>((uint64_t{to} + modulus - from) % modulus);
}

// What is written ahead of the reader: from the slot it takes next to the
// write position, both places taken modulo the layout's length.
inline uint32_t WrittenAhead(uint32_t readPosition, uint32_t writePosition, uint32_t modulus) {
  return RingDistance(readPosition % modulus, writePosition % modulus, modulus);
}

// Samples arrived and not handed to the modulators yet: from `played` to
// `received`, both stream time stamps (32 bits, wrapping). Nothing when
// either is not known, when what arrived lies behind what is played (a
// move, a new stream), or farther ahead than any level in the ring.
inline uint32_t HeldBack(uint64_t received, uint64_t played, uint32_t modulus) {
  if (received == kNoStamp || played == kNoStamp) return 0;
  const uint32_t ahead = static_cast<uint32_t>(received - played);
  return ahead < modulus ? ahead : 0;
}

// The stream time of the last sample the reader handed out, as the ring
// places it on the time line of what is written: `written` samples before
// the newest written sample, whose time stamp is newestWritten (kNoStamp:
// the reader took it; its own stream time, readerStreamTime, is that line).
// The same as its own while it plays the stream, or the pilot through a gap
// of it; not in the silence before a stream placed ahead of it, nor where a
// jump took it back into slots it had read, until it meets the stream: there
// it counts its own time (the pilot it plays), which may lie within a ring's
// length of the stream's by chance.
inline uint64_t ReaderTimeOnWrittenLine(uint64_t newestWritten, uint64_t readerStreamTime, uint32_t written) {
  return newestWritten == kNoStamp ? readerStreamTime : (newestWritten - written) & 0xFFFFFFFFull;
}

// The level the monitor watches: the stream's newest arrival against the
// reader's stream time (the last sample it handed out, on the time line of
// what is written: ReaderTimeOnWrittenLine). A loss moves
// neither (the reader counts on through the pilot it plays in the gap), nor
// does a playout that waits for a lost packet. What is written and held
// back counts only while the two are not on one time line (the arrivals not
// known, or a ring's length and more apart). Against the reader's own time
// in the silence before the stream it had placed, a stream taken over from
// a path a second behind read a fifth of the Delay (the reader's own count
// there less than a ring behind the earlier path's arrivals): the level went
// bad, stood too high after to come back in band (1.4 Delays behind the
// earlier path), and was reset a Delay later.
inline uint32_t MonitoredLevel(uint64_t received, uint64_t readerStreamTime, uint32_t written, uint32_t heldBack,
                               uint32_t modulus) {
  if (received != kNoStamp) {
    const uint32_t ahead = static_cast<uint32_t>(received - readerStreamTime - 1);
    if (ahead < modulus) return ahead;
  }
  return written + heldBack;
}

// The reader's state after each read, published whole, so that the writer
// never takes the position of one read with the generated count of another:
// the writer goes by nothing else of the reader's.
struct ReaderState {
  uint32_t modulus = 0;     // the ring length it reads by (0: it has not read yet)
  uint32_t position = 0;    // the slot it takes next of what is written
  uint64_t generated = 0;   // pilot handed out since the slots held nothing (0 while it plays the stream)
  double pilotPhase = 0.0;  // the pilot's phase (cycles) in the last sample it handed out
  uint64_t streamTime = 0;  // the stream time stamp of the last sample it handed out, pilot too
  int64_t readNs = 0;       // steady time of its last read (0: none yet)
  // Its returns from away (gone on one Delay behind the newest sample: the
  // writer empties the ring from its write position to there), counted; and
  // its jumps forward over written slots, counted, with the last one's
  // slots (the writer empties them before its next block).
  uint32_t returns = 0;
  uint32_t skips = 0;
  uint32_t skipFrom = 0;
  uint32_t skipCount = 0;
  // The writer's requests to jump it has taken, counted (a jump of its own,
  // back from away, takes the one pending too).
  uint32_t movesTaken = 0;
  bool generating = false;  // it plays the pilot: the slots held nothing (a gap, the buffer ran dry)

  // Where it stands in a ring of `length` slots, counting the pilot it
  // generated where the slots held nothing (it goes on there when the
  // stream comes back).
  uint32_t NextSlot(uint32_t length) const {
    return static_cast<uint32_t>((position % length + generated) % length);
  }
};

// The writer's state after each block, published whole once the block's
// slots are written, so that the reader never takes the write position of
// one block with the layout or the resume place of another, nor a position
// whose slots are not written yet.
struct WriterState {
  static constexpr uint64_t kNoResume = ~uint64_t{0};
  uint32_t modulus = 0;   // the ring length the slots are laid out for (0: nothing written yet)
  uint32_t position = 0;  // the write position: the slot after the last sample written
  // Where the stream resumes after a gap or a move: a count of such places
  // (high half), so that the reader forgets exactly the place it has
  // reached, and the slot of its first sample (low half); and the pilot
  // phase that sample continues.
  uint64_t resume = kNoResume;
  float resumePhase = 0.0f;
  uint32_t starts = 0;    // streams placed that start (the first block, a move, a new Delay), counted
  // The writer's requests that the reader jump to `requested` (its level
  // out of range too long), counted, the last withdrawn where the ring was
  // laid out anew since; and the streams placed afresh (every case that
  // Moves), counted, with that count as it was at the last request.
  uint32_t moveRequests = 0;
  uint32_t requested = 0;
  bool withdrawn = false;
  uint32_t placedAfresh = 0;
  uint32_t afreshAtRequest = 0;
  // The reader's jumps forward whose slots it has emptied, counted (as the
  // reader counts them: ReaderState::skips).
  uint32_t skipsSeen = 0;
};

// Whether a request waits, and a stream placed afresh since: output/Junctions.h.

// What is written ahead of the reader, from the two sides' states: in the
// layout the slots are laid out in, not the one a new Delay asks for (that
// changes nothing buffered until the writer lays the ring out anew); none
// before the first block.
inline uint32_t WrittenAhead(const ReaderState& reader, const WriterState& writer) {
  return writer.modulus == 0 ? 0 : WrittenAhead(reader.position, writer.position, writer.modulus);
}

// How the writer places a block of the stream: the cases it tells apart.
enum class Placement {
  kFirst,         // the stream's first block: one Delay ahead of the reader
  kNewDelay,      // the first in a new layout: placed afresh, by how far it lies behind the newest arrival
  kMove,          // the receiver moved in the stream: placed as a stream that starts
  kSwitch,        // of another time line, landing out of the level's range: placed as after a move
  kReturn,        // back after the reader ran dry (or as it runs out), out of the level's range: one Delay ahead of
                  // the reader
  kInStep,        // the stream's time line while the reader plays the pilot through a gap: its own place, less
                  // what the reader passed
  kGap,           // the same time line after a gap (a loss): its own place
  kContinuation,  // goes on from the block written last
};
const char* PlacementName(Placement p);

// What the writer knows as it places a block: the block, its own state and
// the reader's.
struct BlockAt {
  uint64_t ts;           // the block's first time stamp
  uint32_t count;        // its samples
  uint64_t expected;     // the time stamp that goes on from the block written last
  uint32_t offset;       // the writer's offset of stream time into the ring
  uint32_t last;         // the write position, in `layout`
  RingLayout layout;     // the layout the block goes into
  RingLayout previous;   // the layout of the block written last ({0, 0}: none yet)
  bool moveRequested;    // the receiver moved in the stream
  bool readerGenerating; // the reader plays the pilot: the slots held nothing (a gap, the buffer ran dry)
  uint32_t readerAt;     // the reader's position, in `layout`
  uint64_t readerTime;   // the stream time stamp of the last sample the reader handed out
  uint64_t received;     // the stream's newest arrival (kNoStamp: not known)
};

// Where it goes. The writer drops `skip` samples off the block's start
// (all of them: `dropped`), places it at `offset` unless the case moves it
// (Moves), and bends the reader's pilot toward it when it `resumes` the
// stream after a gap or a move.
struct BlockPlace {
  Placement kind = Placement::kContinuation;
  bool dropped = false;
  uint32_t skip = 0;
  uint32_t offset = 0;
  // At a new Delay: how far the block lies behind the newest arrival, and
  // how much of that it is placed closer to the reader.
  uint32_t behind = 0;
  uint32_t lag = 0;
  // The slot its time stamp gives it (before any skip), and how far ahead
  // of the reader that lies where it is not the write position.
  uint32_t at = 0;
  uint32_t lands = 0;
  bool resumes = false;
};
BlockPlace PlaceBlock(const BlockAt& block);

// Whether the case places the block afresh, one Delay ahead of the reader.
inline bool Moves(Placement p) {
  return p == Placement::kFirst || p == Placement::kNewDelay || p == Placement::kMove || p == Placement::kSwitch ||
         p == Placement::kReturn;
}

// A block placed afresh goes one Delay (`lead`) ahead of where the reader
// goes on (`from`); but where the output has not run dry (`fromSilence`
// false: it plays what the ring holds, or the silence before it) and the
// new time line lies close to the write position (a switch to another
// stream: within an eighth of a second, what a sender's burst of a group
// writes ahead of that place and a card period), it continues at the write
// position instead, and a place farther behind the write position
// overwrites what was written there.
struct Repositioned {
  uint32_t offset;
  bool continues;  // at the write position
  uint32_t ahead;  // the write position ahead of the new place
  uint32_t behind; // ... or behind it
  bool clear;      // empty the `ahead` slots from the new place on
};
Repositioned Reposition(uint64_t ts, const RingLayout& layout, uint32_t from, uint32_t lead, uint32_t last,
                        bool fromSilence, bool newLayout, int32_t sampleRate);

}  // namespace output
