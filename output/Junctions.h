#pragma once
// What the card plays at every junction of the MPX output buffer's stream,
// decided in one place: where what is written ends with nothing after it
// for now, where the stream has a gap, where another stream follows (a
// restart), where the level monitor's reset moves the reader, and where a
// block follows on an end that was faded. The writer (output/MpxOutputBuffer.cpp)
// and the playout (output/TravoxPlayer.cpp) tell it what happened; it changes
// the ring's slots at the junction and keeps the state below, which nobody
// else keeps. The reader asks the writer's published state (output::WriterState)
// through ResetWaits and PlacedAfreshSince. Where a block goes (placed
// afresh, past a gap, as the output runs out) is output/RingPositions.h's;
// whether the card was away and comes back, output/CardTimeAway.h's.
//
// Its states, on the writer's thread:
//   End     the end of what is written: open (the next block follows on),
//           faded into the pilot for a gap or a pause (nothing follows for
//           now), the same while a reset waits for the card's next read, or
//           faded for a restart (another stream follows, faded in from the
//           pilot by the playout);
//   Tail    what the last fade into the pilot changed, kept until the
//           block that follows gives the tail its programme back (a reset
//           asked with it, or waiting as the end faded);
//   Reset   the level monitor's requests that the reader jump (counted, the
//           last withdrawn where the ring was laid out anew), the stream
//           placed afresh (counted) and its count at the last request: the
//           reader takes a request at its next read;
//   Block   the block being written: whether it follows on a faded end, and
//           the requests as they stood before it.
//
// Its events and what each decides:
//   NothingFollows  the playout has nothing to follow on with: the end fades
//                   into the pilot over the join fade, once, a reset waiting
//                   or not (where nothing more comes, the reader meets the
//                   end faded after the reset's silence);
//   Restart         another stream follows: the end fades, a reset waiting
//                   or not, and stays faded whatever follows;
//   Gap             a block lands past a gap of its own time line: the end
//                   before the gap fades (where it has not already);
//   BlockWritten    a block went into the slots: after an end faded while a
//                   reset waits, on the stream's own time line, the reader
//                   not in the faded tail yet, the tail gets its programme
//                   back and the block plays whole (after the reset's
//                   silence the reader has a Delay ahead of it and no gap
//                   to fade for: faded, the two played as a dip); after any
//                   other faded end it rises from the pilot; the end is
//                   open again;
//   ResetAsked      the level monitor's reset (the stream's own block after
//                   an end faded for a gap may ask for it at once:
//                   AsksResetAtOnce; a restart's block is another stream's,
//                   rising from the pilot after the old one's fade, and its
//                   level is judged as any stream's);
//   BlockDone       the block's level judged: a reset asked with a block
//                   that follows on a faded end takes the fade back (the
//                   tail and the block's start play whole after the reset's
//                   silence);
//   LaidOutAnew     a new layout (the first block, a new Delay): a request
//                   waiting is withdrawn;
//   PlacedAfresh    a stream placed afresh: where it starts (StartAfresh):
//                   one Delay ahead of where the reader goes on, less what
//                   arrived behind it; from silence (the reader plays the
//                   pilot up to it) where the reader ran dry or is about to
//                   (a stream that returns as the last of what was written
//                   plays out), else following on what the ring still holds
//                   where it lies close to the write position.
//
// The reader's event, on its thread (ReaderJumps), at each read:
//   ReadAt          whether the reader jumps and to where: to the writer's
//                   last request where one waits for it, and back from away
//                   (CardTimeAway says whether it was) one Delay behind the
//                   stream's newest sample, in step with its own time line,
//                   whatever waits; either way what it would have played
//                   next fades out under what it plays from there (still
//                   rising from the pilot where the jump came in the
//                   middle of the stream's rise: RiseWeight), and the
//                   silence before a stream placed afresh since is no loss
//                   (PlacedAfreshSince).
#include <cmath>
#include <cstdint>

#include "output/RingPositions.h"
#include "output/RingSlot.h"

class MpxOutputBuffer;

namespace output {

// The fade where the stream returns from the pilot, and where it goes into
// it before a gap or a restart: a raised cosine of about 5 ms at 192 kHz.
inline constexpr uint32_t kJoinFade = 1024;

// The weight of the `k`th sample (1 to kJoinFade) of a rise over the join
// fade: the stream's as it rises from the pilot where the reader meets it
// after silence, and the new place's under the reader's cross-fade after a
// jump.
inline float RiseWeight(uint32_t k) {
  return static_cast<float>(0.5 - 0.5 * std::cos(M_PI * k / (kJoinFade + 1.0)));
}

class Junctions {
 public:
  // The slots the junction changes, in the length they are laid out for.
  struct Ring {
    RingSlot* slots;
    uint32_t modulus;
  };
  enum class End : uint8_t { kOpen, kFadedForGap, kFadedWhileResetWaits, kFadedForRestart };

  // The pilot the fades go into or rise from is the buffer's (PilotAt).
  explicit Junctions(const MpxOutputBuffer& pilot) : pilot_(pilot) {}

  // Events, on the writer's thread. `end` and `last` are the write position,
  // `readPosition` the reader's as it published it, `movesTaken` the
  // requests it took.
  // True: a reset waits (the fade is taken back where the stream follows
  // on in time).
  bool NothingFollows(const Ring& ring, uint32_t end, uint32_t readPosition, uint32_t movesTaken);
  void Restart(const Ring& ring, uint32_t end, uint32_t readPosition);
  void Gap(const Ring& ring, uint32_t last, uint32_t readPosition);
  // The block of `count` samples written at `at`, on the stream's own time
  // line after what was written last (`followsOn`), the reader at
  // readPosition as it published it.
  void BlockWritten(const Ring& ring, uint32_t at, uint32_t count, bool followsOn, uint32_t readPosition);
  // Whether the block just written may have the level monitor's reset
  // asked for at once (it follows on an end faded for a gap).
  bool AsksResetAtOnce() const { return blockAfterFade_; }
  void ResetAsked(uint32_t requested);
  // The block's samples as the playout wrote them (count of them).
  void BlockDone(const Ring& ring, const float* composite, uint32_t count);
  void LaidOutAnew() { withdrawn_ = true; }
  void PlacedAfresh() { ++placedAfresh_; }

  // Where a stream placed afresh starts, for the block's placement (`kind`,
  // `lag` behind the newest arrival at a new Delay, in a layout of Delay
  // `target`) with the reader as it published itself (`readerGenerating`).
  struct Afresh {
    uint32_t lead;     // samples ahead of where the reader goes on
    bool fromSilence;  // the reader goes into the pilot before it
  };
  static Afresh StartAfresh(Placement kind, uint32_t lag, uint32_t target, bool readerGenerating) {
    return {target - lag, readerGenerating || kind == Placement::kReturn};
  }

  // The reader's jump at a read: whether it jumps, to the writer's request
  // or, back from away (`returned`), to `behindNewest`, one Delay behind
  // the stream's newest sample (asked only then), the reader having taken
  // `taken` of the requests.
  struct Jump {
    bool jumps;
    uint32_t to;  // the place asked, before the reader rounds it onto the pilot
  };
  template <typename BehindNewest>
  static Jump ReaderJumps(uint32_t taken, const WriterState& writer, bool returned, BehindNewest&& behindNewest) {
    if (returned) return {true, behindNewest()};
    return {ResetWaits(taken, writer), writer.requested};
  }

  // Questions. Whether the writer's last request waits for a reader that
  // has taken `taken` of them.
  bool ResetWaits(uint32_t taken) const { return !withdrawn_ && requests_ != taken; }
  End EndState() const { return end_; }
  // Its state as the writer publishes it, into `state`.
  void Publish(WriterState& state) const;

  // The reader's questions, on the writer's state as published. Each side
  // counts its own, so neither clears what the other set.
  static bool ResetWaits(uint32_t taken, const WriterState& writer) {
    return !writer.withdrawn && writer.moveRequests != taken;
  }
  // Whether a stream was placed afresh since the writer's last request and
  // since the reader's last jump (it saw `seen` of them then): the silence
  // the reader played before that jump is no loss.
  static bool PlacedAfreshSince(const WriterState& writer, uint32_t seen) {
    return writer.placedAfresh != writer.afreshAtRequest && writer.placedAfresh != seen;
  }

 private:
  // The programme before `end` fades into the pilot the reader plays
  // after it, as it does where the buffer runs out, so that the stream
  // does not stop with a click; what it changed is kept (Tail).
  void FadeIntoPilot(const Ring& ring, uint32_t end, uint32_t readPosition);
  // The first kJoinFade of `count` samples at `at` rise from the pilot, as
  // the reader's fade-in where the stream comes back.
  void FadeFromPilot(const Ring& ring, uint32_t at, uint32_t count);
  // The faded tail before `at` gets its programme back (the slots the
  // reader took stay empty).
  void RestoreTail(const Ring& ring, uint32_t at);
  // The same, and the block's start is written whole.
  void UndoFade(const Ring& ring, uint32_t at, const float* composite, uint32_t count);

  const MpxOutputBuffer& pilot_;
  static constexpr uint32_t kNowhere = ~uint32_t{0};
  // End: where the end was faded (kNowhere: open) and why.
  uint32_t endFadedAt_ = kNowhere;
  End end_ = End::kOpen;
  // Tail: the samples as they were, tail_[k - 1] that of the slot k before
  // tailEnd_.
  float tail_[kJoinFade] = {};
  uint32_t tailCount_ = 0;
  uint32_t tailEnd_ = kNowhere;
  // Reset.
  uint32_t requests_ = 0;
  uint32_t requested_ = 0;
  bool withdrawn_ = false;
  uint32_t placedAfresh_ = 0;
  uint32_t afreshAtRequest_ = 0;
  // Block.
  bool blockAfterFade_ = false;
  uint32_t blockAt_ = 0;
  uint32_t requestsAtBlock_ = 0;
};

}  // namespace output
