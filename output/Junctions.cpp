// What the card plays at every junction of the MPX output buffer's stream:
// the states and events are said in output/Junctions.h; here is what each
// event does to them and to the slots at the junction.
#include "output/Junctions.h"

#include <algorithm>
#include <cmath>

#include "output/MpxOutputBuffer.h"

namespace output {

bool Junctions::NothingFollows(const Ring& ring, uint32_t end, uint32_t readPosition, uint32_t movesTaken) {
  // A level reset the reader has not taken yet: at its next read it goes
  // back a Delay behind the newest sample, plays silence over what it took
  // and then what it had not taken, the end written so far with it. Where
  // nothing more comes it meets that end after the silence: faded here over
  // the join fade, not by the reader's own short fade as it runs out (a
  // click at loud programme). Where the next block comes in time after all,
  // BlockWritten takes the fade back.
  const bool waits = ResetWaits(movesTaken);
  if (end == endFadedAt_) return waits;
  FadeIntoPilot(ring, end, readPosition);
  endFadedAt_ = end;
  end_ = waits ? End::kFadedWhileResetWaits : End::kFadedForGap;
  return waits;
}

void Junctions::Restart(const Ring& ring, uint32_t end, uint32_t readPosition) {
  // Faded already for a pause, it stays so: another stream follows.
  if (end != endFadedAt_) FadeIntoPilot(ring, end, readPosition);
  endFadedAt_ = end;
  end_ = End::kFadedForRestart;
}

void Junctions::Gap(const Ring& ring, uint32_t last, uint32_t readPosition) {
  // The block lands at its own place past the gap, and the reader plays
  // the pilot through the gap: what came before it goes into that pilot.
  if (endFadedAt_ != last) FadeIntoPilot(ring, last, readPosition);
}

void Junctions::BlockWritten(const Ring& ring, uint32_t at, uint32_t count, bool followsOn, uint32_t readPosition) {
  const bool afterFade = endFadedAt_ == at && followsOn;
  const End was = end_;
  blockAfterFade_ = false;
  blockAt_ = at;
  requestsAtBlock_ = requests_;
  endFadedAt_ = kNowhere;
  end_ = End::kOpen;
  if (!afterFade) return;
  // Faded while a reset waits: the reader goes back a Delay at its next
  // read, and meets this end after the silence with the Delay ahead of it.
  // The fade is taken back while the reader has not come into it.
  const uint32_t m = ring.modulus;
  if (was == End::kFadedWhileResetWaits && tailEnd_ == at && RingDistance(readPosition % m, at, m) >= tailCount_) {
    RestoreTail(ring, at);
    return;
  }
  // The programme before was faded into the pilot for a gap that did not
  // come (the block was late, not lost), or for a restart: it comes back
  // from the pilot as over a gap, not at full level right after the faded
  // tail.
  FadeFromPilot(ring, at, count);
  blockAfterFade_ = was != End::kFadedForRestart;
}

void Junctions::ResetAsked(uint32_t requested) {
  requested_ = requested;
  ++requests_;
  withdrawn_ = false;
  afreshAtRequest_ = placedAfresh_;
}

void Junctions::BlockDone(const Ring& ring, const float* composite, uint32_t count) {
  if (blockAfterFade_ && requests_ != requestsAtBlock_) UndoFade(ring, blockAt_, composite, count);
  blockAfterFade_ = false;
}

void Junctions::Publish(WriterState& state) const {
  state.moveRequests = requests_;
  state.requested = requested_;
  state.withdrawn = withdrawn_;
  state.placedAfresh = placedAfresh_;
  state.afreshAtRequest = afreshAtRequest_;
}

void Junctions::FadeIntoPilot(const Ring& ring, uint32_t end, uint32_t readPosition) {
  const uint32_t m = ring.modulus;
  // Only what the reader has not taken yet; the reader fades by itself
  // where it runs out.
  const uint32_t unread = RingDistance(readPosition % m, end % m, m);
  // As long and as smooth as the fade-in where the stream returns: a
  // shorter one leaves a click of its own at loud programme.
  const uint32_t fade = std::min(unread, kJoinFade);
  tailEnd_ = end;
  tailCount_ = 0;
  for (uint32_t k = 1; k <= fade; ++k) {
    RingSlot& slot = ring.slots[(uint64_t{end} + m - k) % m];
    if (slot.Timestamp() == kNoStamp) break;
    tail_[k - 1] = slot.Sample();
    tailCount_ = k;
    const float weight = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * k / (fade + 1.0)));
    const float pilot = pilot_.PilotAt(static_cast<double>(slot.Phase()));
    slot.SetSample(slot.Sample() * weight + (1.0f - weight) * pilot);
  }
}

void Junctions::FadeFromPilot(const Ring& ring, uint32_t at, uint32_t count) {
  const uint32_t m = ring.modulus;
  const uint32_t fade = std::min(count, kJoinFade);
  for (uint32_t k = 0; k < fade; ++k) {
    RingSlot& slot = ring.slots[(uint64_t{at} + k) % m];
    const float weight = RiseWeight(k + 1);
    const float pilot = pilot_.PilotAt(static_cast<double>(slot.Phase()));
    slot.SetSample(slot.Sample() * weight + (1.0f - weight) * pilot);
  }
}

void Junctions::RestoreTail(const Ring& ring, uint32_t at) {
  const uint32_t m = ring.modulus;
  if (tailEnd_ == at) {
    for (uint32_t k = 1; k <= tailCount_; ++k) {
      RingSlot& slot = ring.slots[(uint64_t{at} + m - k) % m];
      if (slot.Timestamp() != kNoStamp) slot.SetSample(tail_[k - 1]);
    }
  }
  tailEnd_ = kNowhere;
  tailCount_ = 0;
}

void Junctions::UndoFade(const Ring& ring, uint32_t at, const float* composite, uint32_t count) {
  // The reset's silence ends where the reader left the stream: it goes on
  // with what it had not taken of the faded tail, then this block. Left
  // faded, the two played as a dip (down into the pilot and up again)
  // right after the silence. The slots the reader took meanwhile are
  // empty and stay so.
  RestoreTail(ring, at);
  const uint32_t m = ring.modulus;
  const uint32_t fade = std::min(count, kJoinFade);
  for (uint32_t k = 0; k < fade; ++k) ring.slots[(uint64_t{at} + k) % m].SetSample(composite[k]);
}

}  // namespace output
