#pragma once
// Where the MPX output buffer's reader and writer are: the ring's layout for
// a sample rate and Delay, and the distances and levels between places in
// it. Pure functions of the values each side publishes, so that both sides,
// the player and the receiver's questions (how much is buffered) go by one
// rule and can be checked without threads.
#include <cstdint>

namespace output {

// A stream time stamp not known (no sample there, the stream moved).
inline constexpr uint64_t kNoStamp = ~uint64_t{0};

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
  bool operator==(const RingLayout&) const = default;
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

// The level the monitor watches: the stream's newest arrival against the
// reader's stream time (the last sample it handed out). A loss moves
// neither (the reader counts on through the pilot it plays in the gap), nor
// does a playout that waits for a lost packet. What is written and held
// back counts only while the two are not on one time line (a new stream
// that the reader has not reached yet).
inline uint32_t MonitoredLevel(uint64_t received, uint64_t readerStreamTime, uint32_t written, uint32_t heldBack,
                               uint32_t modulus) {
  if (received != kNoStamp) {
    const uint32_t ahead = static_cast<uint32_t>(received - readerStreamTime - 1);
    if (ahead < modulus) return ahead;
  }
  return written + heldBack;
}

// The reader's state after each read, published whole, so that the writer
// never takes the position of one read with the generated count of another.
struct ReaderState {
  uint32_t modulus = 0;     // the ring length it reads by (0: it has not read yet)
  uint32_t position = 0;    // the slot it takes next of what is written
  uint64_t generated = 0;   // pilot handed out since the slots held nothing (0 while it plays the stream)
  double pilotPhase = 0.0;  // the pilot's phase (cycles) in the last sample it handed out

  // Where it stands in a ring of `length` slots, counting the pilot it
  // generated where the slots held nothing (it goes on there when the
  // stream comes back).
  uint32_t NextSlot(uint32_t length) const {
    return static_cast<uint32_t>((position % length + generated) % length);
  }
};

}  // namespace output
