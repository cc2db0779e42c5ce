// Where the output buffer's reader and writer are, without threads: the
// distances and levels between the places each side publishes, across the
// ends of the ring and of the 32-bit stream time.
#include "output/RingPositions.h"

#include <gtest/gtest.h>

namespace {

using output::kNoStamp;

constexpr uint32_t kModulus = 19'216;  // 50 ms at 192 kHz

TEST(RingPositions, LevelsAcrossTheEnds) {
  struct Case {
    const char* what;
    uint64_t received;
    uint64_t played;
    uint64_t readerTime;
    uint32_t written;
    uint32_t heldBack;
    uint32_t level;
  };
  const Case cases[] = {
      {"on one time line: the newest arrival ahead of the reader", 50'000, 49'000, 40'399, 7'000, 1'000, 9'600},
      {"across the end of the stream time", 0x1'0000'0010, 0xFFFF'FFF0, 0xFFFF'DA8F, 0, 32, 9'600},
      {"arrivals not known (after a move): what is written and held back", kNoStamp, kNoStamp, 100, 4'000, 0, 4'000},
      {"another time line, not reached yet: what is written and held back", 900'000, 899'000, 100, 3'000, 1'000,
       4'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(output::HeldBack(c.received, c.played, kModulus), c.heldBack);
    EXPECT_EQ(output::MonitoredLevel(c.received, c.readerTime, c.written, c.heldBack, kModulus), c.level);
  }
  // Behind what is played (a move, a new stream): nothing held back.
  EXPECT_EQ(output::HeldBack(100, 200, kModulus), 0u);
}

TEST(RingPositions, TheReadersTimeOnTheLineOfWhatIsWritten) {
  using output::ReaderTimeOnWrittenLine;
  // Playing the stream: its own.
  EXPECT_EQ(ReaderTimeOnWrittenLine(47'399, 40'399, 7'000), 40'399u);
  // It took the newest written (and plays the pilot on past it): its own.
  EXPECT_EQ(ReaderTimeOnWrittenLine(kNoStamp, 40'399, 0), 40'399u);
  // Across the end of the stream time.
  EXPECT_EQ(ReaderTimeOnWrittenLine(0x10, 0xFFFF'FFF0, 0x20), 0xFFFF'FFF0u);
  // In the silence before a stream placed 12,000 samples ahead of it, the
  // reader counts its own time (10,000), less than a ring behind the new
  // stream's arrivals (20,000): the level is the 12,000 written and what
  // arrived past them, not the 9,999 its own time tells.
  const uint64_t onLine = ReaderTimeOnWrittenLine(18'999, 10'000, 12'000);
  EXPECT_EQ(onLine, 6'999u);
  EXPECT_EQ(output::MonitoredLevel(20'000, onLine, 12'000, 1'000, kModulus), 13'000u);
}

TEST(RingPositions, WhereTheReaderStands) {
  EXPECT_EQ(output::WrittenAhead(kModulus - 10, 20, kModulus), 30u);  // written across the ring's end
  EXPECT_EQ(output::WrittenAhead(5, 5, kModulus), 0u);
  // Positions of a longer ring, taken in this one (a Delay lowered).
  EXPECT_EQ(output::WrittenAhead(kModulus + 5, 2 * kModulus + 7, kModulus), 2u);
  // The pilot the reader generated past its position counts, across the
  // ring's end too.
  const output::ReaderState reader{kModulus, kModulus - 100, 300, 0.25};
  EXPECT_EQ(reader.NextSlot(kModulus), 200u);
  EXPECT_EQ((output::ReaderState{kModulus, 40, 0, 0.0}).NextSlot(30), 10u);
}

// A Delay change through its epoch, step by step: which layout the writer
// places in and whether the reader plays the slots, from the two layouts
// the sides publish.
TEST(RingPositions, ADelayChangeIsOneNewLayout) {
  using output::RingEpoch;
  using output::RingLayout;
  const RingLayout none{0, 0};
  const RingLayout one = RingLayout::For(192'000, 1.0f);
  const RingLayout three = RingLayout::For(192'000, 3.0f);
  EXPECT_EQ(RingLayout::OfLength(one.modulus), one);
  EXPECT_EQ(RingLayout::OfLength(0), none);
  struct Case {
    const char* what;
    RingEpoch epoch;
    RingLayout wanted;
    RingLayout writer;
    bool readable;
  };
  const Case cases[] = {
      {"nothing read or written yet", {none, none}, one, one, false},
      {"written, not read yet", {none, one}, one, one, false},
      {"read, nothing written yet", {one, none}, one, one, false},
      {"one layout on both sides", {one, one}, one, one, true},
      {"the Delay changed, the reader has not taken it: the old layout", {one, one}, three, one, true},
      {"the reader took it: the writer lays the ring out anew", {three, one}, three, three, false},
      {"laid out anew", {three, three}, three, three, true},
      {"changed again before the writer saw the reader's: the old layout", {three, one}, one, one, false},
      {"a Delay set before the reader's first read", {none, one}, three, three, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.epoch.Writer(c.wanted), c.writer);
    EXPECT_EQ(c.epoch.Readable(), c.readable);
  }
}

}  // namespace

// Each case of a block's placement, from what the writer and the reader
// publish: a one-second Delay at 192 kHz, a block of 2048 samples that goes
// on from the last one written, one Delay ahead of a reader that plays the
// stream, unless the case says otherwise.
TEST(RingPositions, PlacementCases) {
  const output::RingLayout second = output::RingLayout::For(192'000, 1.0f);  // N 192,000, m 384,016
  const output::RingLayout shorter = output::RingLayout::For(192'000, 0.05f);
  const uint32_t n = second.target;
  constexpr uint64_t kTs = 1'000'000;
  const uint32_t last = static_cast<uint32_t>(kTs % second.modulus);
  const output::BlockAt plain{kTs, 2048, kTs, 0, last, second, second, false, false, (last + second.modulus - n) % second.modulus,
                              kTs - n - 1, kTs + 2048};
  using P = output::Placement;
  struct Case {
    const char* what;
    output::BlockAt block;
    P kind;
    uint32_t skip = 0;
    bool dropped = false;
  };
  // The reader plays the pilot where the slots ran out, at the write
  // position, `ahead` samples of stream time before the block.
  auto dry = [&](int64_t ahead, uint64_t received) {
    output::BlockAt b = plain;
    b.expected = kTs - 4096;
    b.count = 8192;
    b.readerGenerating = true;
    b.readerAt = last;
    b.readerTime = static_cast<uint64_t>(static_cast<int64_t>(kTs) - 1 - ahead);
    b.received = received == output::kNoStamp ? received : b.readerTime + received;
    return b;
  };
  // The reader still plays what was written, `left` samples of it before the
  // write position, and the block comes after a gap of 3,840 samples (the
  // playout gave the samples between up: the output was about to run out);
  // the stream has arrived `arrived` samples past the reader's stream time.
  auto nearlyDry = [&](uint32_t left, uint32_t arrived) {
    output::BlockAt b = plain;
    b.ts = kTs + 3840;
    b.readerAt = (last + second.modulus - left) % second.modulus;
    b.readerTime = kTs - 1 - left;
    b.received = b.readerTime + 1 + arrived;
    return b;
  };
  auto with = [&](auto change) {
    output::BlockAt b = plain;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"goes on from the last block", plain, P::kContinuation},
      {"goes on, the offset off the write position (the stamps wrapped)", with([](auto& b) { b.offset = 5; }),
       P::kContinuation},
      {"after a loss, at its own place", with([](auto& b) { b.ts += 4096; }), P::kGap},
      {"another time line, farther ahead than the level allows", with([](auto& b) { b.ts += 100'000; }), P::kSwitch},
      {"another time line, behind the reader", with([&](auto& b) { b.ts = kTs - n - 1000; }), P::kSwitch},
      {"the receiver moved", with([](auto& b) {
         b.moveRequested = true;
         b.ts = 5'000'000;
       }), P::kMove},
      {"a move asked for that lands at the write position", with([](auto& b) { b.moveRequested = true; }),
       P::kContinuation},
      {"the stream's first block", with([](auto& b) { b.previous = {0, 0}; }), P::kFirst},
      {"a new Delay", with([&](auto& b) { b.previous = shorter; }), P::kNewDelay},
      {"a new Delay, the block farther behind the newest arrival than the Delay takes",
       with([&](auto& b) {
         b.previous = shorter;
         b.received = kTs + n - output::kReadMargin + 2000;
       }), P::kNewDelay,
       2000},
      {"a new Delay, all of the block too late",
       with([&](auto& b) {
         b.previous = shorter;
         b.received = kTs + n - output::kReadMargin + 3000;
       }), P::kNewDelay,
       2048, true},
      {"the reader ran dry, the stream still arrives a Delay ahead", dry(100'000, 102'049), P::kInStep},
      {"... and the block comes as the reader reaches it", dry(10'000, n), P::kInStep, output::kReadMargin - 10'000},
      {"... and the reader has passed it", dry(-5'000, n), P::kInStep, 8192, true},
      {"the reader ran dry, the stream back far closer than a Delay", dry(10'000, output::kNoStamp), P::kReturn},
      {"the reader ran dry, the stream back one Delay ahead", dry(n, output::kNoStamp), P::kGap},
      // An encoder restarted with its counter a Delay behind: its time line
      // reaches where the old stream stopped as that plays out, and nothing
      // of it has come beyond the block. Placed by its time stamp, the
      // stream played on from an output all but empty.
      {"the output about to run out, the stream come only as far as the block", nearlyDry(100, 3840 + 100 + 2048),
       P::kReturn},
      {"... and run out to the very end", nearlyDry(0, 3840 + 2048), P::kReturn},
      {"the output about to run out, the stream still arrives a Delay ahead (a loss given up)", nearlyDry(3000, n),
       P::kGap},
      {"more than the card takes left to play, the stream come only as far as the block",
       nearlyDry(output::kReadMargin, output::kReadMargin + 3840 + 2048), P::kGap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const output::BlockPlace p = output::PlaceBlock(c.block);
    EXPECT_STREQ(output::PlacementName(p.kind), output::PlacementName(c.kind));
    EXPECT_EQ(p.skip, c.skip);
    EXPECT_EQ(p.dropped, c.dropped);
    // Where it is not placed afresh, a block lands by its time stamp and the
    // offset, and one that goes on lands at the write position.
    if (!output::Moves(p.kind) && !p.dropped) {
      const uint32_t at = static_cast<uint32_t>((c.block.ts + p.offset) % second.modulus);
      EXPECT_EQ(at == c.block.last, p.kind == P::kContinuation || c.block.readerGenerating);
    }
    if (!p.dropped) {
      EXPECT_EQ(p.resumes, p.kind != P::kContinuation);
    }
  }
}

// A block placed afresh goes one Delay ahead of the reader, unless the
// stream played on and its time line lies within an eighth of a second of
// the write position, either way (it continues there: behind it as far as
// the burst of a sender's group of packets, 85 ms, writes ahead of where a
// stream that takes over is placed).
TEST(RingPositions, RepositionNearTheWritePosition) {
  const output::RingLayout second = output::RingLayout::For(192'000, 1.0f);
  const uint32_t m = second.modulus;
  constexpr uint64_t kTs = 1'000'000;
  const uint32_t from = 100;
  const uint32_t target = static_cast<uint32_t>((2 * uint64_t{m} + from + second.target - kTs % m) % m);
  auto lastAt = [&](uint32_t ahead) { return static_cast<uint32_t>((target + ahead + kTs % m) % m); };
  struct Case {
    const char* what;
    uint32_t ahead;  // the write position's time line ahead of the new place
    bool fromSilence;
    bool newLayout;
    bool continues;
    bool clear;
  };
  for (const Case& c : {Case{"a switch-back 512 samples off", 512, false, false, true, false},
                        Case{"... after silence", 512, true, false, false, false},
                        Case{"... at a new Delay", 512, false, true, false, true},
                        Case{"a time line 10,000 samples ahead: a group's burst", 10'000, false, false, true, false},
                        Case{"a time line 30,000 samples ahead", 30'000, false, false, false, true}}) {
    SCOPED_TRACE(c.what);
    const output::Repositioned r =
        output::Reposition(kTs, second, from, second.target, lastAt(c.ahead), c.fromSilence, c.newLayout, 192'000);
    EXPECT_EQ(r.continues, c.continues);
    EXPECT_EQ(r.offset, c.continues ? (target + c.ahead) % m : target);
    EXPECT_EQ(r.clear, c.clear);
    EXPECT_EQ(r.ahead, c.ahead);
  }
}
