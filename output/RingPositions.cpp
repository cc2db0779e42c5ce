#include "output/RingPositions.h"

#include <algorithm>

namespace output {

namespace {
constexpr uint64_t kLow32 = 0xFFFFFFFFull;
}  // namespace

const char* PlacementName(Placement p) {
  switch (p) {
    case Placement::kFirst: return "first";
    case Placement::kNewDelay: return "new Delay";
    case Placement::kMove: return "move";
    case Placement::kSwitch: return "switch";
    case Placement::kReturn: return "return";
    case Placement::kInStep: return "in step";
    case Placement::kGap: return "gap";
    case Placement::kContinuation: return "continuation";
  }
  return "?";
}

BlockPlace PlaceBlock(const BlockAt& b) {
  const uint32_t n = b.layout.target;
  const uint32_t m = b.layout.modulus;
  const bool newLayout = !(b.layout == b.previous);
  const bool newDelay = newLayout && b.previous.modulus != 0;
  BlockPlace p;
  p.offset = b.offset;
  uint64_t ts = b.ts;
  uint32_t count = b.count;

  // At a new Delay the stream is placed afresh, by how far its block lies
  // behind the newest packet: what has arrived after it and is not written
  // yet (held back: the decoder behind on a loaded machine, or a loss the
  // playout waits for) lands behind it, and the level counts it. The block
  // goes that much closer to the reader, so that the level is the Delay and
  // not more, which the monitor would reset a Delay later. Counted from the
  // block itself, not from what was written last: a Delay lowered during a
  // loss drops what the playout held for the old one, and the first block
  // written at the new one lies far ahead of the last. Behind by more than
  // the Delay, its start is too late to play (as a loss given up late is).
  // (The stream's first block goes one Delay ahead of the reader as it is.)
  if (newDelay) {
    const uint32_t behind = static_cast<uint32_t>(b.received - ts);
    if (b.received != kNoStamp && behind < m) {
      p.behind = behind;
      p.lag = std::min(behind, n - std::min(kReadMargin, n / 2));
      const uint32_t late = behind - p.lag;
      if (late >= count) {
        p.kind = Placement::kNewDelay;
        p.dropped = true;
        p.skip = count;
        return p;
      }
      p.skip = late;
      ts = (ts + late) & kLow32;
      count -= late;
    }
  }

  // The 32-bit time stamps wrap (every 6 h 13 min at 192 kHz) and 2^32 is no
  // multiple of the ring's length: a block that goes on from the last one
  // goes on in the ring too.
  uint32_t at = static_cast<uint32_t>((ts + p.offset) % m);
  const bool placedAnew = b.moveRequested || newLayout;
  if (ts == b.expected && at != b.last && !placedAnew) {
    p.offset = static_cast<uint32_t>((uint64_t{b.last} + m - ts % m) % m);
    at = b.last;
  }
  p.at = at;

  // A block that does not go on from the last one while the reader still
  // plays what was written before it lands by the offset of the time line
  // written last. Of the same time line (a gap in the stream: the playout
  // gives up its missing blocks only when the reader is about to reach
  // them, so it lands a little ahead of the reader) that is its place; of
  // another (after a move, a block of the stream the move left, or of one
  // before it) it may land anywhere in the ring, behind the reader too.
  // Behind the reader, or farther ahead than the level monitor accepts, it
  // is placed as after a move.
  bool stray = false;
  if (at != b.last && !placedAnew && !b.readerGenerating) {
    p.lands = RingDistance(b.readerAt, at, m);
    stray = p.lands > n + n / 2;
  }

  // A stream that comes back after the reader ran dry lands by its own time
  // stamps. Where that puts it out of the level the monitor accepts (behind
  // the point the reader resumes from: its time stamps went on where they
  // stopped; or far from one Delay ahead: a long pause, a card off its rate)
  // it is placed as after a move instead: the monitor would only reset it a
  // Delay later, and a block behind the reader would never play at all.
  // (Only its first block: the reader has taken everything written before.)
  // How far ahead it lands is counted in stream time, from the sample the
  // reader hands out next: counted in the ring it would wrap, and a stream
  // that went on where it stopped could pass for one a Delay ahead.
  //
  // While the stream goes on arriving a Delay ahead of the reader, though,
  // its time line holds: a block of it that comes when the reader has
  // nearly reached it, or passed it (the playout gave a loss up late, and
  // the reader played the pilot through it), lands at its own place all the
  // same, less what the reader has passed or takes before its next read
  // (lost, as the loss was). Placed as a stream that returns, it would move
  // the latency, and the level monitor would reset it a Delay later.
  const bool readerAtEnd = !placedAnew && b.readerAt == b.last && b.readerGenerating;
  bool inStep = false;
  bool returning = stray;
  if (readerAtEnd) {
    const int64_t ahead = static_cast<int32_t>(static_cast<uint32_t>(ts - b.readerTime - 1));
    const uint32_t arrived = static_cast<uint32_t>(b.received - b.readerTime);
    inStep = b.received != kNoStamp && arrived >= n / 2 && arrived <= n + n / 2 && ahead <= int64_t{n} + n / 2;
    if (inStep && ahead < int64_t{kReadMargin}) {
      const uint64_t skip = static_cast<uint64_t>(int64_t{kReadMargin} - ahead);
      if (skip >= count) {
        p.kind = Placement::kInStep;
        p.dropped = true;
        p.skip = count;
        return p;
      }
      p.skip = static_cast<uint32_t>(skip);
      ts = (ts + skip) & kLow32;
    }
    if (!inStep) {
      const uint32_t lead = static_cast<uint32_t>(ts - b.readerTime - 1);
      returning = lead < n / 2 || lead > n + n / 2;
    }
  }

  // The same goes for a block after a gap that comes while the reader still
  // plays the last of what was written, less than a card's read of it: the
  // playout gave the gap up as the output was about to run out. Where the
  // stream goes on arriving a Delay ahead of the reader (a loss) the block
  // keeps its own place. Where nothing of the stream has come beyond the
  // block (an encoder restarted with its counter a Delay behind, whose time
  // line reaches where the old stream stopped as that plays out), it is
  // placed as a stream that returns, one Delay ahead: at its own place the
  // output played on from a buffer all but empty, every packet a little
  // after the reader reached it, until the level monitor reset it a Delay
  // later (a second of mangled programme, then the Delay's silence).
  const bool aboutToRunOut = !placedAnew && !b.readerGenerating && at != b.last && ts != b.expected &&
                             RingDistance(b.readerAt, b.last, m) < kReadMargin;
  // Only where the reader is on the block's time line (the block lies
  // within what has arrived ahead of it): before the reader reached the
  // stream's first sample its stream time is the silence's, and says
  // nothing of the stream.
  if (aboutToRunOut && !stray && b.received != kNoStamp) {
    const uint32_t arrived = static_cast<uint32_t>(b.received - b.readerTime);
    const uint32_t lead = static_cast<uint32_t>(ts - b.readerTime - 1);
    returning = arrived < n / 2 && lead < arrived;
  }

  if (newLayout) {
    p.kind = newDelay ? Placement::kNewDelay : Placement::kFirst;
  } else if (b.moveRequested && at != b.last) {
    p.kind = Placement::kMove;
  } else if (stray) {
    p.kind = Placement::kSwitch;
  } else if (returning) {
    p.kind = Placement::kReturn;
  } else if (inStep) {
    p.kind = Placement::kInStep;
  } else if (ts != b.expected) {
    p.kind = Placement::kGap;
  }
  p.resumes = Moves(p.kind) || ts != b.expected;
  return p;
}

Repositioned Reposition(uint64_t ts, const RingLayout& layout, uint32_t from, uint32_t lead, uint32_t last,
                        bool fromSilence, bool newLayout, int32_t sampleRate) {
  const uint32_t n = layout.target;
  const uint32_t m = layout.modulus;
  const uint64_t s = ts % m;
  const uint32_t target = static_cast<uint32_t>((uint64_t{2} * m + from + lead - s) % m);
  const uint32_t current = static_cast<uint32_t>((uint64_t{m} - s + last) % m);
  Repositioned r;
  r.ahead = static_cast<uint32_t>((uint64_t{m} - target + current) % m);
  r.behind = static_cast<uint32_t>((uint64_t{m} + target - current) % m);
  // Within an eighth of a second either way (and a quarter of the Delay).
  // Behind the write position as much: a sender's group of packets comes at
  // once, and its last one wrote up to a group (85 ms at 192 kHz) beyond
  // where a stream that comes now is placed, and a card period more.
  const uint32_t rate = static_cast<uint32_t>(sampleRate);
  const bool nearby = (r.ahead <= n / 4 && r.ahead <= rate / 8) || (r.behind <= n / 4 && r.behind <= rate / 8);
  r.continues = !fromSilence && !newLayout && nearby;
  r.offset = r.continues ? current : target;
  r.clear = !r.continues && !fromSilence && r.ahead < r.behind;
  return r;
}

}  // namespace output
