// The MPX output buffer between the playout thread and the sound-card
// callback: placement by time stamp, repositioning, the generated pilot
// through gaps, silence reports and the level monitor.
#include "output/MpxOutputBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/Clock.h"
#include "tests/output/BufferTestStream.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/PilotMeter.h"

namespace {

using output_test::Instance;

constexpr int32_t kRate = 192000;
constexpr float kDelay = 0.05f;  // N = 9600, m = 19216
// The sanitizer build runs the long drops shorter and the longest Delay not
// at all (the same steps, a tenth of their reads).
#ifdef NDEBUG
constexpr bool kOptimised = true;
#else
constexpr bool kOptimised = false;
#endif

using buffer_test::ExpectStreamFrom;
using buffer_test::ReadSome;
using buffer_test::Writer;

// Two blocks of a stream that comes back after the reader ran dry: read on,
// the first of them starts exactly one Delay after the point where the
// reader resumed, and nothing of them is lost or repeated.
void ExpectTheReturnOneDelayAhead(MpxOutputBuffer& buffer, Writer& w) {
  const uint32_t n = buffer.CurrentSizes().target;
  const uint64_t restart = w.next;
  w.Block(2040);
  w.Block(2040);
  std::vector<float> played;
  for (int r = 0; r < 12; ++r) {
    const auto out = ReadSome(buffer, 1024);
    played.insert(played.end(), out.begin(), out.end());
  }
  size_t first = 0;
  while (first < played.size() && played[first] == 0.0f) ++first;
  ASSERT_LT(first, played.size());
  EXPECT_EQ(first, n);
  // (The last 100 fade into the pilot where the buffer runs empty.)
  ExpectStreamFrom(played, first, restart + 1, 3980);
}

// A pilot-only stream of the given amplitude whose phase at time stamp t is
// 19 kHz / rate x t.
void WritePilotStream(MpxOutputBuffer& buffer, uint32_t ts, uint32_t count, float level) {
  const double step = 19000.0 / kRate;
  std::vector<float> mpx(count), phase(count);
  for (uint32_t i = 0; i < count; ++i) {
    const double p = std::fmod(step * (ts + i), 1.0);
    phase[i] = static_cast<float>(p);
    mpx[i] = static_cast<float>(level * std::sin(2.0 * M_PI * p));
  }
  buffer.Write(ts, mpx.data(), phase.data(), count);
}

// The largest step of the pilot's phase in played[from..]: a sine of its
// frequency has x[i+1] - 2 cos(w) x[i] + x[i-1] = 0, so a step stands out
// and a bend within the tolerance does not. *at: where.
double WorstPilotStep(const std::vector<float>& played, size_t from, size_t* at) {
  const double cw = 2.0 * std::cos(2.0 * M_PI * 19000.0 / kRate);
  double worst = 0.0;
  for (size_t i = std::max<size_t>(from, 1); i + 1 < played.size(); ++i) {
    const double e = std::fabs(played[i + 1] - cw * played[i] + played[i - 1]);
    if (e > worst) {
      worst = e;
      *at = i;
    }
  }
  return worst;
}

TEST(MpxOutputBuffer, SizesFollowTheDelay) {
  struct Case {
    float delay;
    uint32_t target;
    uint32_t modulus;
  };
  for (const Case& c : {Case{1.0f, 192'000, 384'016}, Case{2.5f, 480'000, 960'016}, Case{14.0f, 2'688'000, 5'376'016},
                        Case{100.0f, MpxOutputBuffer::kMaxTarget, 5'760'048}, Case{0.0f, 1, 18}, Case{-1.0f, 1, 18}}) {
    EXPECT_EQ(MpxOutputBuffer::SizesFor(192000, c.delay), (MpxOutputBuffer::Sizes{c.target, c.modulus})) << c.delay;
  }
  // Nothing that is not a usable delay reaches the conversion to an integer.
  for (float bad : {0.0f, -1.0f, NAN, -INFINITY}) EXPECT_EQ(MpxOutputBuffer::SizesFor(192000, bad).target, 1u);
  EXPECT_EQ(MpxOutputBuffer::SizesFor(192000, INFINITY).target, MpxOutputBuffer::kMaxTarget);
}

// Random block and read sizes on the plain path, the reader never ahead of
// the writer: every stream sample comes out once, in order, and the first
// one exactly one Delay after the reader's start.
TEST(MpxOutputBuffer, PlainPathNeitherLosesNorRepeatsASample) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Instance in;
    in.config.settings.delay = kDelay;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;  // the level is the reader's to keep here
    std::mt19937 rng(seed);
    Writer w{buffer, static_cast<uint32_t>(rng())};
    const uint32_t n = buffer.CurrentSizes().target;
    std::vector<float> played;
    while (w.next < 200000) {
      w.Block(1 + rng() % 3000);
      for (;;) {
        const uint32_t want = 1 + rng() % 4096;
        if (buffer.FillLevel() < want) break;
        const auto out = ReadSome(buffer, want);
        played.insert(played.end(), out.begin(), out.end());
      }
    }
    size_t firstStream = 0;
    while (played[firstStream] == 0.0f) ++firstStream;
    EXPECT_EQ(firstStream, n);
    ExpectStreamFrom(played, firstStream, 1, played.size() - firstStream);
    EXPECT_EQ(buffer.SilenceCount(), 0u);  // reset with the first stream sample
    EXPECT_TRUE(in.status->Silences().empty());  // the start is no loss
    EXPECT_EQ(in.Count("Write position offset changed"), 1);  // the first write only
    EXPECT_EQ(in.Count("does not match"), 0);
  }
}

// Every read that starts on a stream sample reports that sample's own time
// stamp as its first, also the first read after the pilot stood in for a
// dropout and the stream came back at other time stamps.
TEST(MpxOutputBuffer, AReadStartsAtTheTimeStampOfItsFirstStreamSample) {
  Instance in;
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config);
  buffer.monitorEnabled = false;
  const uint32_t n = buffer.CurrentSizes().target;
  struct Segment {
    uint32_t ts;
    uint64_t from;  // index of its first sample
  };
  std::vector<Segment> segments;
  Writer w{buffer, 1'000'000};
  auto stampOf = [&](float value) {
    const uint64_t k = static_cast<uint64_t>(value) - 1;
    const Segment* s = &segments.front();
    for (const Segment& x : segments) {
      if (x.from <= k) s = &x;
    }
    return static_cast<uint64_t>(static_cast<uint32_t>(s->ts + (k - s->from)));
  };
  int checked = 0;
  auto read = [&](uint32_t count) {
    std::vector<float> out(count);
    uint64_t first = 0;
    buffer.Read(out.data(), count, &first);
    // (A read wholly of the stream: its first sample is its last less the
    // rest; the first samples after the pilot fade in, so that their values
    // do not tell them.)
    if (buffer.LastReadStreamSamples() == count) {
      EXPECT_EQ(first, static_cast<uint32_t>(buffer.LastReadStreamTimestamp() - (count - 1)));
      // (Past the fade a sample carries its own value, whole.)
      if (out[count - 1] == std::floor(out[count - 1])) {
        EXPECT_EQ(stampOf(out[count - 1]), buffer.LastReadStreamTimestamp());
      }
      ++checked;
    }
  };
  for (uint32_t ts : {1'000'000u, 50'000u, 4'294'960'000u}) {
    w.ts = ts;
    segments.push_back({ts, w.next});
    buffer.RequestMoveWrite();
    w.Block(2040);
    read(n);  // the Delay of pilot before the stream: the next read starts on it
    for (int b = 0; b < 20; ++b) {
      read(1000);
      read(1040);
      w.Block(2040);
    }
    for (uint32_t done = 0; done < 2 * n + 3000; done += 700) read(700);  // dry: pilot
    ASSERT_TRUE(buffer.Generating());
  }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(in.Count("based on read position"), 3);
}

// After the reader ran dry and the receiver moved to another time stamp, the
// new stream is placed so that it starts exactly one Delay after the point
// where the reader resumes; nothing of it is lost or repeated.
TEST(MpxOutputBuffer, AJumpReCentresToTheDelay) {
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Instance in;
    in.config.settings.delay = round % 2 == 0 ? kDelay : 0.03f;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;
    Writer w{buffer, static_cast<uint32_t>(rng())};
    const uint32_t n = buffer.CurrentSizes().target;
    for (int b = 0; b < 20; ++b) {
      w.Block(2040);
      ReadSome(buffer, 2040);
    }
    // The stream pauses: the reader drains the buffer and plays pilot.
    const uint32_t pause = 1 + rng() % 50000;
    for (uint32_t done = 0; done < n + pause; done += 1000) ReadSome(buffer, 1000);
    ASSERT_TRUE(buffer.Generating());
    // ...and comes back somewhere else.
    w.ts = static_cast<uint32_t>(rng());
    buffer.RequestMoveWrite();
    ExpectTheReturnOneDelayAhead(buffer, w);
    // Neither the start nor the new stream after the pause lost anything.
    EXPECT_TRUE(in.status->Silences().empty());
  }
}

// A stream that comes back after the reader ran dry, where its own time
// stamps would place it behind the reader (they go on where they stopped) or
// far from one Delay ahead (long pauses): it starts one Delay after the point
// where the reader resumes, nothing of it lost or repeated, as after a move.
TEST(MpxOutputBuffer, AStreamReturningFarFromItsPlaceStartsOneDelayAhead) {
  struct Case {
    const char* what;
    int64_t stampsSkipped;  // by the stream during the pause, beyond the pause itself
  };
  for (const Case& c : {Case{"held", -1}, Case{"far ahead", 30000}}) {
    SCOPED_TRACE(c.what);
    Instance in;
    in.config.settings.delay = kDelay;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;
    Writer w{buffer, 77'000};
    const uint32_t n = buffer.CurrentSizes().target;
    for (int b = 0; b < 20; ++b) {
      w.Block(2040);
      ReadSome(buffer, 2040);
    }
    const uint32_t pause = 20000;
    for (uint32_t done = 0; done < n + pause; done += 1000) ReadSome(buffer, 1000);
    ASSERT_TRUE(buffer.Generating());
    if (c.stampsSkipped > 0) w.ts += n + pause + static_cast<uint32_t>(c.stampsSkipped);
    ExpectTheReturnOneDelayAhead(buffer, w);
    EXPECT_EQ(in.Count("coming from silence"), 1);  // the return
  }
}

// An encoder restarted with its counter a Delay behind where it stopped: its
// time line reaches the old stream's end as the output plays that out, and
// the playout gives up the samples between as the output is about to run
// out (the reader still has a little of the old stream to play, less than
// a card's read). Nothing of the new stream has come beyond its first
// block: the output starts it afresh from silence, one Delay ahead of where
// the reader goes on. Before, the block landed at its own place, 3,940
// samples ahead of the reader, and the output played on from a buffer all
// but empty (each packet as the reader reached it) until the level monitor
// reset it a Delay later.
TEST(MpxOutputBuffer, AStreamAfterAGapAsTheOutputRunsOutStartsAfreshWhereNothingOfItCameBeyond) {
  struct Case {
    const char* what;
    uint32_t left;  // of the old stream, when the block comes
  };
  for (const Case& c : {Case{"a little of the old stream left", 100}, Case{"none left", 0}}) {
    SCOPED_TRACE(c.what);
    Instance in;
    in.config.settings.delay = 1.0f;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;
    Writer w{buffer, 500'000};
    const uint32_t n = buffer.CurrentSizes().target;
    // Played at its level, a Delay ahead of the reader.
    for (uint32_t done = 0; done < n + 20 * 2040; done += 2040) {
      w.Block(2040);
      buffer.NoteReceivedUpTo(w.ts);
      ReadSome(buffer, 2040);
    }
    // The old stream stops; the reader plays it out up to c.left samples.
    while (buffer.FillLevel() > c.left) ReadSome(buffer, std::min<uint32_t>(4096, buffer.FillLevel() - c.left));
    ASSERT_EQ(buffer.FillLevel(), c.left);
    ASSERT_FALSE(buffer.Generating());
    // The new stream's first block after a gap, all of it that has come.
    w.ts += 3840;
    buffer.NoteReceivedUpTo(w.ts + 2040);
    const uint64_t restart = w.next;
    w.Block(2040);
    std::vector<float> played;
    for (uint32_t done = 0; done < n + 4096; done += 1024) {
      const auto out = ReadSome(buffer, 1024);
      played.insert(played.end(), out.begin(), out.end());
    }
    size_t first = c.left;
    while (first < played.size() && played[first] == 0.0f) ++first;
    ASSERT_LT(first, played.size());
    EXPECT_EQ(first, n);
    ExpectStreamFrom(played, first, restart + 1, 1940);
    EXPECT_EQ(in.Count("coming from silence"), 1);  // the new stream
  }
}

// A block that does not go on from the last one while the reader still
// plays what was written before (after a move, a block of another time line:
// the stream the move left, or one from before it) is placed by the offset of
// the time line written last. Where that puts it outside what the level
// monitor accepts ahead of the reader (here just behind it), it is placed as
// after a move instead: one Delay ahead of the reader, nothing of it lost.
TEST(MpxOutputBuffer, ABlockOfAnotherTimeLineLandsOneDelayAheadOfTheReader) {
  Instance in;
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config);
  buffer.monitorEnabled = false;
  const uint32_t n = buffer.CurrentSizes().target;
  const uint32_t m = buffer.CurrentSizes().modulus;
  Writer a{buffer, 1'000'000};
  for (int b = 0; b < 20; ++b) {
    a.Block(2040);
    ReadSome(buffer, 2040);
  }
  buffer.RequestMoveWrite();
  Writer moved{buffer, 600'000'000, 1'000'000};
  moved.Block(2040);
  ReadSome(buffer, 1000);
  ASSERT_FALSE(buffer.Generating());  // the reader plays what was written before the move
  // By the moved time line's offset this one lands 500 samples behind the
  // reader; in stream time it lies far from both.
  const uint32_t behind = (buffer.ReadPosition() + m - 500 - buffer.WriteOffset() % m) % m;
  Writer other{buffer, behind + 5000 * m, 2'000'000};
  other.Block(2040);
  std::vector<float> played;
  for (uint32_t done = 0; done < 2 * n; done += 1024) {
    const auto out = ReadSome(buffer, 1024);
    played.insert(played.end(), out.begin(), out.end());
  }
  const auto at = std::find(played.begin(), played.end(), static_cast<float>(2'000'001 + 1500));
  ASSERT_NE(at, played.end()) << "the block never played";
  // (Within a quarter of the Delay the writer goes on where it wrote last,
  // here right after the moved time line's block.)
  const std::ptrdiff_t first = at - played.begin() - 1500;
  EXPECT_NEAR(static_cast<double>(first), n, n / 4.0);
  // (Its last 100 fade into the pilot where the buffer runs empty.)
  ExpectStreamFrom(played, static_cast<size_t>(std::max<std::ptrdiff_t>(first, 0)), 2'000'001,
                   2040 - MpxOutputBuffer::kFadeLength);
  // Said as what it is: a block out of the level's range, placed anew.
  EXPECT_EQ(in.Count("placed as after a move"), 1);
}

// The stream's 32-bit time stamps wrap, and 2^32 is no multiple of the
// ring's length: across the wrap the stream plays on without a gap or a
// sample twice, at every Delay.
TEST(MpxOutputBuffer, AStreamPlaysOnAcrossTheWrapOfItsTimeStamps) {
  for (float delay : {kDelay, 0.3f}) {
    SCOPED_TRACE(delay);
    Instance in;
    in.config.settings.delay = delay;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;
    const uint32_t n = buffer.CurrentSizes().target;
    Writer w{buffer, static_cast<uint32_t>(4'294'967'296u - 3 * n)};
    std::vector<float> played;
    while (w.next < 8 * n) {
      w.Block(2040);
      const auto out = ReadSome(buffer, 2040);
      played.insert(played.end(), out.begin(), out.end());
    }
    size_t first = 0;
    while (first < played.size() && played[first] == 0.0f) ++first;
    ASSERT_LT(first, played.size());
    ExpectStreamFrom(played, first, 1, played.size() - first);
    EXPECT_EQ(in.Count("does not match"), 0);
    EXPECT_EQ(in.Count("Unexpected moved"), 0);
  }
}

TEST(MpxOutputBuffer, GapsArePlayedAsPhaseContinuousPilot) {
  Instance in;
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config);
  buffer.pilotAmplitude = 0.09f;
  const uint32_t n = buffer.CurrentSizes().target;
  const double step = 19000.0 / kRate;
  // A pilot-only stream: sample i = 0.09 sin(2 pi phase_i).
  const uint32_t ts0 = 1000;
  std::vector<float> mpx(2000), phase(2000);
  auto fill = [&](uint32_t from) {
    for (uint32_t i = 0; i < 2000; ++i) {
      double p = std::fmod(step * (from + i), 1.0);
      phase[i] = static_cast<float>(p);
      mpx[i] = static_cast<float>(0.09 * std::sin(2.0 * M_PI * p));
    }
  };
  fill(ts0);
  buffer.Write(ts0, mpx.data(), phase.data(), 2000);
  ReadSome(buffer, n);  // the Delay of pilot before the stream
  // 2000 stream samples, then the buffer runs empty within the read.
  uint32_t fromStream = 0;
  const auto out = ReadSome(buffer, 3000, &fromStream);
  EXPECT_EQ(fromStream, 2000u);
  // (The stream fades in under its own pilot: this one is all pilot.)
  for (uint32_t i = 0; i < 1900; ++i) ASSERT_NEAR(out[i], mpx[i], 2e-4) << i;
  // Fade and generated tail: the pilot goes on without a phase step.
  for (uint32_t i = 1900; i < 3000; ++i) {
    const double want = 0.09 * std::sin(2.0 * M_PI * step * (ts0 + i));
    ASSERT_NEAR(out[i], want, 2e-4) << i;
  }
  EXPECT_TRUE(buffer.Generating());
  EXPECT_EQ(buffer.GeneratedCount(), 1000u);

  // The Delay of pilot played before the stream started is no loss: not
  // reported.
  // The stream returns one Delay later in stream time. The reader skips the
  // 1000 samples it generated, plays the rest of the gap from the empty
  // slots and reports the whole gap with the stream's return.
  const uint32_t back = ts0 + 2000 + n;
  fill(back);
  buffer.Write(back, mpx.data(), phase.data(), 2000);
  const auto resumed = ReadSome(buffer, n);
  EXPECT_NEAR(resumed[n - 1000], mpx[0], 2e-4);
  const auto silences = in.status->Silences();
  ASSERT_EQ(silences.size(), 1u);
  EXPECT_NEAR(silences[0].ms, 50.0, 0.01);
  EXPECT_EQ(silences[0].position, back + 999);
  EXPECT_EQ(in.Count("Setting readpos to"), 1);
}

// Before the first stream the pilot's level is nought: what the reader plays
// is zeros, as the table's way gives them, and the phase goes on by the same
// sums, so that the pilot a stream header switches on is the same sine to
// the bit. Reads of every size a card may take, the first one starting the
// pilot's phase.
TEST(MpxOutputBuffer, APilotOfLevelNoughtIsZerosAndItsPhaseGoesOnAsTheTablesWay) {
  Instance in;
  in.config.settings.delay = kDelay;
  MpxOutputBuffer zeros(&in.config), table(&in.config);
  table.silentPilotAsZeros = false;
  for (uint32_t n : {1u, 255u, 256u, 257u, 4096u, 512u, 3333u}) {
    const auto a = ReadSome(zeros, n);
    const auto b = ReadSome(table, n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), 0u) << n << " " << i;
      ASSERT_EQ(a[i], b[i]) << n << " " << i;
    }
    ASSERT_EQ(zeros.FirstPilotPhase(), table.FirstPilotPhase()) << n;
  }
  zeros.pilotAmplitude = 0.09f;
  table.pilotAmplitude = 0.09f;
  const auto a = ReadSome(zeros, 4096);
  const auto b = ReadSome(table, 4096);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  EXPECT_NE(a[100], 0.0f);
}

// The pilot the reader generates without a stream, at level nought and
// above, is the phase summed step by step from where it stood (the step
// 19 kHz over the rate, a cycle taken off at each wrap), to the bit at every
// sample over some four million of them, whatever the reads' sizes. The sum
// is worked out here as plainly as it can be; a single step rounded or
// wrapped otherwise stays in every phase after it.
TEST(MpxOutputBuffer, TheGeneratedPilotsPhaseIsThePlainSumOfItsSteps) {
  for (const int32_t rate : {kRate, 48000, 44100}) {
    Instance in(rate);
    in.config.settings.delay = kDelay;
    MpxOutputBuffer buffer(&in.config);
    const double step = 19000.0 / static_cast<double>(rate);
    double phase = 0.0;
    const auto next = [&] {
      phase += step;
      if (phase >= 1.0) phase -= 1.0;
      return phase;
    };
    const uint32_t sizes[] = {4096, 1, 7, 8, 9, 255, 256, 257, 3333, 4096, 8192};
    for (int round = 0; round < 100; ++round) {
      buffer.pilotAmplitude = round % 2 == 0 ? 0.0f : 0.09f;
      for (const uint32_t n : sizes) {
        const auto out = ReadSome(buffer, n);
        for (uint32_t i = 0; i < n; ++i) {
          const double expected = next();
          if (i == 0) {
            ASSERT_EQ(buffer.FirstPilotPhase(), expected) << rate << " " << round << " " << n;
          }
          if (round % 2 != 0) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(buffer.PilotAt(expected)))
                << rate << " " << round << " " << n << " " << i;
          }
        }
      }
    }
  }
}

// A stream that comes back with a pilot of another phase (a new encoder, a
// move): the pilot the reader generates until the stream's first sample
// bends its phase there, by no more than the pilot's tolerance allows (the
// output plays at speed 1 here), so that the stream's pilot follows on
// without a step. The stream is pilot alone, so that what plays is one
// sine throughout, its programme's fade-in included.
TEST(MpxOutputBuffer, AReturningStreamsPilotFollowsTheGeneratedOneWithoutAStep) {
  // A clock that stands: on the machine's, a loaded machine's pause between
  // two reads counted as the card being away, and the reader went on a
  // Delay behind the stream before the returning block was placed.
  platform::FakeClock clock;
  Instance in(kRate, clock);
  in.config.settings.delay = 0.5f;
  MpxOutputBuffer buffer(&in.config, clock);
  buffer.pilotAmplitude = 0.09f;
  const uint32_t n = buffer.CurrentSizes().target;
  const double step = 19000.0 / kRate;
  auto block = [&](uint32_t ts, double phase0) {
    std::vector<float> mpx(4000), phase(4000);
    for (uint32_t i = 0; i < 4000; ++i) {
      const double p = std::fmod(phase0 + step * i, 1.0);
      phase[i] = static_cast<float>(p);
      mpx[i] = static_cast<float>(0.09 * std::sin(2.0 * M_PI * p));
    }
    buffer.Write(ts, mpx.data(), phase.data(), 4000);
  };
  block(1000, 0.0);
  ReadSome(buffer, n + 5000);  // the Delay of pilot, the block, then dry
  ASSERT_TRUE(buffer.Generating());
  const double back = 0.4;     // the new stream's pilot phase
  buffer.RequestMoveWrite();
  block(5'000'000, back);
  std::vector<float> played;
  while (played.size() < n + 1500) {
    const auto out = ReadSome(buffer, 1024);
    played.insert(played.end(), out.begin(), out.end());
  }
  // The returning stream played (it lands a Delay ahead, within what was read).
  EXPECT_EQ(buffer.LastReadStreamTimestamp() >> 32, 0u);
  EXPECT_GE(buffer.LastReadStreamTimestamp(), 5'000'000u);
  // A sine of the pilot's frequency: x[i+1] - 2 cos(w) x[i] + x[i-1] = 0; a
  // step of its phase stands out, a bend within the tolerance not.
  const double c = 2.0 * std::cos(2.0 * M_PI * step);
  double worst = 0.0;
  for (size_t i = 1; i + 1 < played.size(); ++i) {
    worst = std::max(worst, std::fabs(played[i + 1] - c * played[i] + played[i - 1]));
  }
  EXPECT_LT(worst, 2e-4);
  // The bend keeps the pilot within the tolerance.
  output_test::PilotMeter meter(kRate, 0.05);
  meter.Add(played.data(), played.size());
  ASSERT_GT(meter.Windows().size(), 4u);
  for (const auto& w : meter.Windows()) EXPECT_NEAR(w.hz, 19000.0, 1.96);
}

// A stream that comes back with another pilot phase (its time stamps held
// through the pause, or a new stream): the pilot the reader generates draws
// its phase onto the stream's before it gets there, so that the pilot never
// steps nor dips; the stream's own pilot then goes on.
TEST(MpxOutputBuffer, TheGeneratedPilotMeetsAReturningStreamInPhase) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "a new stream" : "time stamps held");
    Instance in;
    // A Delay over which the bend, held within the pilot's tolerance, can
    // cover the 0.4 of a cycle between the two pilots.
    in.config.settings.delay = 0.5f;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;
    constexpr float kLevel = 0.09f;
    buffer.pilotAmplitude = kLevel;
    const uint32_t n = buffer.CurrentSizes().target;
    const double step = 19000.0 / kRate;
    // A pilot-only stream whose phase at time stamp t is step x t + offset.
    auto write = [&](uint32_t ts, uint32_t count, double offset) {
      std::vector<float> mpx(count), phase(count);
      for (uint32_t i = 0; i < count; ++i) {
        const double p = std::fmod(step * (ts + i) + offset, 1.0);
        phase[i] = static_cast<float>(p);
        mpx[i] = static_cast<float>(kLevel * std::sin(2.0 * M_PI * p));
      }
      buffer.Write(ts, mpx.data(), phase.data(), count);
    };
    std::vector<float> played;
    auto read = [&](uint32_t count) {
      const auto out = ReadSome(buffer, count);
      played.insert(played.end(), out.begin(), out.end());
    };
    uint32_t ts = 5000;
    for (int b = 0; b < 20; ++b, ts += 2000) {
      write(ts, 2000, 0.0);
      read(2000);
    }
    for (uint32_t done = 0; done < n + 7000; done += 1000) read(1000);  // the pause
    ASSERT_TRUE(buffer.Generating());
    // Back: the held time stamps (or a new stream's, elsewhere) with the pilot
    // 0.4 of a cycle away from where the generated one stands.
    if (moved) {
      buffer.RequestMoveWrite();
      ts += 5'000'000;
    }
    for (int r = 0; r < 2 * static_cast<int>(n / 1000) + 40; ++r) {  // the Delay, then the stream
      if (r % 2 == 0) {
        write(ts, 2000, moved ? 0.4 : 0.0);
        ts += 2000;
      }
      read(1000);
    }
    // A sine of the pilot's frequency: x[i+1] - 2 cos(w) x[i] + x[i-1] = 0;
    // a step of its phase stands out, a pull of a fraction of a hertz not.
    const double c = 2.0 * std::cos(2.0 * M_PI * step);
    double worst = 0.0, lowest = 1.0;
    for (size_t i = 1; i + 1 < played.size(); ++i) {
      worst = std::max(worst, std::fabs(played[i + 1] - c * played[i] + played[i - 1]));
    }
    for (size_t from = 0; from + 64 <= played.size(); from += 64) {  // six pilot cycles
      float peak = 0.0f;
      for (size_t i = from; i < from + 64; ++i) peak = std::max(peak, std::fabs(played[i]));
      lowest = std::min(lowest, static_cast<double>(peak));
    }
    EXPECT_LT(worst, 2e-4);
    EXPECT_GT(lowest, 0.97 * kLevel);
    // The stream itself plays again: its last sample read is its own.
    EXPECT_NE(buffer.LastReadStreamTimestamp(), MpxOutputBuffer::kEmpty);
  }
}

TEST(MpxOutputBuffer, AnEmptyBufferFadesNothingAndSaysSo) {
  Instance in;
  MpxOutputBuffer buffer(&in.config);
  buffer.pilotAmplitude = 0.1f;
  uint32_t fromStream = 1;
  const auto out = ReadSome(buffer, 256, &fromStream);
  EXPECT_EQ(fromStream, 0u);
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_NEAR(out[i], 0.1 * std::sin(2.0 * M_PI * (i + 1) * 19000.0 / kRate), 1e-4);
  }
  EXPECT_EQ(in.config.packetTiming.outputState.load(), 2);
  EXPECT_EQ(in.Count("WARNING: Too little samples for proper fade out"), 1);
}

TEST(MpxOutputBuffer, ADelayChangeRepositionsAndAShrinkKeepsPositionsInRange) {
  Instance in;
  in.config.settings.delay = 0.1f;
  MpxOutputBuffer buffer(&in.config);
  Writer w{buffer, 50};
  for (int i = 0; i < 40; ++i) w.Block(2040);  // write position well past the smaller ring
  ReadSome(buffer, 4096);
  const uint32_t fill = buffer.FillLevel();
  const uint32_t level = buffer.StreamLevel();
  ASSERT_LT(fill, buffer.CurrentSizes().modulus);
  in.config.settings.delay = 0.04f;
  const uint32_t n = buffer.CurrentSizes().target;
  // Nothing buffered changes with the setting alone: what the receiver and
  // the outputs are told is still what the ring holds, in its old layout,
  // not its positions taken modulo a length it does not have yet.
  EXPECT_EQ(buffer.FillLevel(), fill);
  EXPECT_EQ(buffer.StreamLevel(), level);
  // Laid out for the old length until the reader has taken the new one
  // (it plays pilot meanwhile); then one Delay ahead of where it resumes,
  // within half a pilot quantum (96 samples at 192 kHz) where the pilots meet.
  w.Block(2040);
  ReadSome(buffer, 1000);
  w.Block(2040);
  EXPECT_NEAR(buffer.FillLevel(), n + 1000 + 2040, 96);
  EXPECT_EQ(in.Count("based on read position"), 2);
  EXPECT_EQ(in.Count("to continue at existing position"), 0);
}

// The Delay changed while the stream plays, to a shorter one and to a longer
// one: the ring takes its new length, and what it held at the old one cannot
// be played in order. The pilot plays on without a step or a dip (generated
// through the change, bent onto the stream's where the stream goes on), and
// the stream plays again one new Delay ahead of the reader, counting what
// has arrived and is not written yet (a decoder behind on a loaded machine):
// a level above the Delay would be reset by the monitor, with a jump.
TEST(MpxOutputBuffer, ADelayChangeWhileTheStreamPlaysKeepsOnePilot) {
  struct Case {
    float from, to;
    uint32_t held;  // samples arrived beyond what is written
  };
  for (const Case& c : {Case{1.0f, 0.25f, 0}, Case{0.25f, 1.0f, 0}, Case{0.5f, 3.0f, 0}, Case{3.0f, 0.5f, 0},
                        Case{14.0f, 0.5f, 0}, Case{1.0f, 0.25f, 20000}, Case{0.5f, 1.0f, 30000}, Case{1.0f, 0.5f, 0},
                        Case{2.0f, 1.0f, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + " s to " + std::to_string(c.to) + " s, held " + std::to_string(c.held));
    // The card's time: a reader slowed down by a loaded machine is no card
    // that was away.
    platform::FakeClock clock;
    Instance in(kRate, clock);
    in.config.settings.delay = c.from;
    MpxOutputBuffer buffer(&in.config, clock);
    constexpr float kLevel = 0.09f;
    buffer.pilotAmplitude = kLevel;
    std::vector<float> played;
    uint32_t ts = 7000;
    // Written and read in step, as the playout thread and the card do.
    auto run = [&](double seconds) {
      for (uint32_t done = 0; done < seconds * kRate; done += 2000, ts += 2000) {
        WritePilotStream(buffer, ts, 2000, kLevel);
        buffer.NotePlayedUpTo(ts + 2000);
        buffer.NoteReceivedUpTo(ts + 2000 + c.held);
        clock.AdvanceSeconds(2000.0 / kRate);
        const auto out = ReadSome(buffer, 2000);
        played.insert(played.end(), out.begin(), out.end());
      }
    };
    run(c.from + 1.0);
    const size_t changed = played.size();
    in.config.settings.delay = c.to;
    run(c.to + 1.0);
    // From the first stream sample on (the start has its own tests).
    size_t worstAt = 0, lowestAt = 0;
    const double worst = WorstPilotStep(played, 0, &worstAt);
    double lowest = 1.0;
    for (size_t from = 0; from + 64 <= played.size(); from += 64) {  // six pilot cycles
      float peak = 0.0f;
      for (size_t i = from; i < from + 64; ++i) peak = std::max(peak, std::fabs(played[i]));
      if (peak < lowest) {
        lowest = peak;
        lowestAt = from;
      }
    }
    EXPECT_LT(worst, 2e-4) << "at " << (static_cast<double>(worstAt) - changed) / kRate << " s after the change";
    EXPECT_GT(lowest, 0.97 * kLevel) << "at " << (static_cast<double>(lowestAt) - changed) / kRate
                                     << " s after the change";
    EXPECT_EQ(in.Count("Buffer out of range"), 0);
    // The stream plays again, one new Delay ahead of the reader.
    EXPECT_NE(buffer.LastReadStreamTimestamp(), MpxOutputBuffer::kEmpty);
    EXPECT_NEAR(buffer.StreamLevel(), buffer.CurrentSizes().target, 2000u);
  }
}

// The Delay lowered while the playout waited out a loss: what it held for the
// old Delay is dropped, and the first block it writes at the new one lies
// already about a new Delay behind the newest packet, far ahead of what it
// handed on last. The block goes that much closer to the reader, so that
// when the reader gets to it the stream is one Delay ahead, not two: the
// monitor would reset a level of twice the Delay with a jump (the real
// program, 14 to 1 s at 1 % loss: 199-291 % and a phase step of 155-179
// degrees). Behind the newest by more than the new Delay, its start goes.
// So close to the reader, the pilot the reader generates has no time to be
// bent onto the stream's (none at all with the card 100 ppm off the
// stream's clock): the block lands where the two meet.
TEST(MpxOutputBuffer, ADelayLoweredAfterALossPlacesTheStreamByWhatHasArrived) {
  struct Case {
    float from, to;
    double behind;  // the first block written at the new Delay, behind the newest packet, in new Delays
    float speed;    // the output's
  };
  for (const Case& c : {Case{14.0f, 1.0f, 1.01, 1.0f}, Case{14.0f, 1.0f, 0.6, 1.0f}, Case{3.0f, 0.5f, 1.05, 1.0f},
                        Case{14.0f, 0.5f, 0.9, 1.0001f}, Case{1.0f, 0.25f, 0.97, 0.9999f}}) {
    SCOPED_TRACE(std::to_string(c.from) + " s to " + std::to_string(c.to) + " s, " + std::to_string(c.behind) +
                 " Delays behind, speed " + std::to_string(c.speed));
    platform::FakeClock clock;
    Instance in(kRate, clock);
    in.config.settings.delay = c.from;
    in.config.playbackSpeed = c.speed;
    MpxOutputBuffer buffer(&in.config, clock);
    constexpr float kLevel = 0.09f;
    buffer.pilotAmplitude = kLevel;
    constexpr uint32_t kStep = 2048;
    uint32_t ts = 7000;
    uint64_t received = ts;
    auto write = [&](uint32_t count) {
      WritePilotStream(buffer, ts, count, kLevel);
      buffer.NotePlayedUpTo(ts + count);
      ts += count;
    };
    std::vector<float> played;
    auto read = [&] {
      clock.AdvanceSeconds(static_cast<double>(kStep) / kRate);
      const auto out = ReadSome(buffer, kStep);
      played.insert(played.end(), out.begin(), out.end());
    };
    // In step at the old Delay, the reader playing the stream.
    for (uint32_t done = 0; done < (c.from + 1.0) * kRate; done += kStep) {
      write(kStep);
      received = ts;
      buffer.NoteReceivedUpTo(received);
      read();
    }
    ASSERT_NE(buffer.LastReadStreamTimestamp(), MpxOutputBuffer::kEmpty);
    // The loss: the stream arrives on, nothing is written for the old Delay
    // less a little (the playout waits), and then the Delay is lowered.
    for (uint32_t done = 0; done < (c.from - 0.2) * kRate; done += kStep) {
      received += kStep;
      buffer.NoteReceivedUpTo(received);
      read();
    }
    in.config.settings.delay = c.to;
    const size_t changed = played.size();
    read();
    const uint32_t n = buffer.CurrentSizes().target;
    // The playout hands on at once what it holds within the new Delay, and
    // then goes on as the stream arrives.
    ts = static_cast<uint32_t>(received - static_cast<uint64_t>(c.behind * n));
    while (ts + kStep <= received) write(kStep);
    for (uint32_t done = 0; done < (c.to + 3.0) * kRate; done += kStep) {
      write(kStep);
      received += kStep;
      buffer.NoteReceivedUpTo(received);
      read();
      ASSERT_FALSE(buffer.ReadMovePending()) << static_cast<double>(done) / kRate << " s after the change";
    }
    EXPECT_EQ(in.Count("Buffer out of range"), 0);
    EXPECT_EQ(in.Count("output stream overwritten"), 0);
    // The stream plays, one new Delay behind the newest packet.
    ASSERT_NE(buffer.LastReadStreamTimestamp(), MpxOutputBuffer::kEmpty);
    const uint32_t level = static_cast<uint32_t>(received - buffer.LastReadStreamTimestamp());
    EXPECT_NEAR(level, n, MpxOutputBuffer::kReadMargin + 2 * kStep);
    // No step of the pilot's phase.
    size_t worstAt = 0;
    const double worst = WorstPilotStep(played, changed - kStep, &worstAt);
    EXPECT_LT(worst, 2e-4) << "at " << (static_cast<double>(worstAt) - changed) / kRate << " s after the change";
  }
}

// A move whose stream goes on exactly where the ring stands (a switch back
// to a stream in step with the one on air) is taken where it lands: block
// after block of it at a level the monitor accepts is nothing wrong. Only a
// move left undone while the stream lands out of that level (here right at
// a reader that ran dry) is a stall worth the critical line.
TEST(MpxOutputBuffer, AMoveThatGoesOnWhereTheRingStandsIsNoStall) {
  struct Case {
    const char* what;
    bool readerDry;  // the reader ran dry and stands where the ring ends
    int critical;
  };
  for (const Case& c : {Case{"in step", false, 0}, Case{"at a dry reader", true, 1}}) {
    SCOPED_TRACE(c.what);
    Instance in;
    in.config.settings.delay = kDelay;
    MpxOutputBuffer buffer(&in.config);
    buffer.monitorEnabled = false;
    const uint32_t n = buffer.CurrentSizes().target;
    Writer w{buffer, 300'000};
    for (int b = 0; b < 10; ++b) {
      w.Block(2040);
      ReadSome(buffer, 2040);
    }
    if (c.readerDry) {
      for (uint32_t done = 0; done < 2 * n; done += 1000) ReadSome(buffer, 1000);
      ASSERT_TRUE(buffer.Generating());
    }
    const uint32_t last = buffer.WritePosition();
    buffer.RequestMoveWrite();
    // The stream moved to continues the ring's time line exactly.
    for (int b = 0; b < 60; ++b) {
      if (c.readerDry) {
        w.Block(64);  // nobody reads: the level stays below half a Delay
      } else {
        w.Block(2040);
        ReadSome(buffer, 2040);
      }
    }
    ASSERT_EQ((last + (c.readerDry ? 60u * 64u : 60u * 2040u)) % buffer.CurrentSizes().modulus,
              buffer.WritePosition());
    EXPECT_EQ(in.Count("still equals lastWritePos"), c.critical);
  }
}

TEST(MpxOutputBuffer, OverrunsAreReportedOnceTheyCoverTheRing) {
  Instance in;
  in.config.settings.delay = 0.01f;  // N = 1920, m = 3856
  MpxOutputBuffer buffer(&in.config);
  Writer w{buffer, 0};
  for (int i = 0; i < 10; ++i) w.Block(1000);  // nobody reads
  EXPECT_GE(in.status->bufferFull.load(), 1);
  EXPECT_GE(in.Count("MPX Output buffer full, output stream overwritten"), 3);
}

TEST(MpxOutputBuffer, ALevelOutOfRangeForTooLongMakesTheReaderJump) {
  platform::FakeClock clock;
  Instance in(kRate, clock);
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  Writer w{buffer, 0};
  w.Block(1000);
  ReadSome(buffer, n);
  // The reader stops taking: the level climbs above 1.5 N and stays there.
  for (int i = 0; i < 14; ++i) w.Block(1000);
  EXPECT_TRUE(buffer.LevelBad());
  EXPECT_FALSE(buffer.ReadMovePending());
  clock.AdvanceSeconds(0.2);
  w.Block(1000);
  EXPECT_TRUE(buffer.ReadMovePending());
  ASSERT_EQ(in.status->OutOfRange().size(), 1u);
  const uint32_t m = buffer.CurrentSizes().modulus;
  const uint32_t before = buffer.ReadPosition();
  ReadSome(buffer, 100);
  EXPECT_FALSE(buffer.ReadMovePending());
  // A Delay behind the writer, to a whole number of pilot cycles (192
  // samples at 192 kHz), so that the jump does not step the pilot's phase.
  EXPECT_NEAR(static_cast<double>(buffer.FillLevel()), static_cast<double>(n - 100), 96.0);
  const uint32_t jumped = (buffer.ReadPosition() + 2 * m - before - 100) % m;
  EXPECT_EQ(std::min(jumped, m - jumped) % 192, 0u);
  // The slots the reader jumped over were emptied by the writer: playing on
  // in pace around the ring twice finds no unread sample in the writer's way.
  for (int i = 0; i < 40; ++i) {
    w.Block(1000);
    ReadSome(buffer, 1000);
  }
  EXPECT_EQ(in.Count("Buffer out of range"), 1);
  EXPECT_EQ(in.Count("MPX Output buffer full"), 0);
}

TEST(MpxOutputBuffer, TheMonitorSwitchesBetweenBadAndOk) {
  // A clock that stands: on the machine's, a loaded machine's pause between a
  // read and the next block counted as the card being away.
  platform::FakeClock clock;
  Instance in(kRate, clock);
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  Writer w{buffer, 0};
  w.Block(static_cast<uint32_t>(0.6 * n));  // level 1.6 N
  EXPECT_TRUE(buffer.LevelBad());
  ReadSome(buffer, static_cast<uint32_t>(0.15 * n));
  w.Block(1);  // 1.45 N: still bad
  EXPECT_TRUE(buffer.LevelBad());
  ReadSome(buffer, static_cast<uint32_t>(0.15 * n));
  w.Block(1);  // 1.3 N: ok again
  EXPECT_FALSE(buffer.LevelBad());
  EXPECT_EQ(in.Count("Buffer ok again"), 1);

  buffer.monitorEnabled = false;
  w.Block(static_cast<uint32_t>(0.6 * n));
  EXPECT_FALSE(buffer.LevelBad());
}

}  // namespace

// The card's thread takes the arrivals the receiver noted against the time
// of its callback; one noted after that time (the receiver's thread ran in
// between) is placed when it came, a little after it, and not 71 minutes
// earlier, which made the stream's clock line start afresh every few
// seconds on a real card.
// A card that read nothing for a little less than half a Delay (a new sound
// server that started its periods quickly) comes back to a level already out
// of the band the monitor accepts: the stream went on meanwhile above a level
// that was a little over the Delay. It takes its place one Delay behind the
// newest sample at once, as after a longer time away; going on from where it
// stopped, the monitor reset it a Delay later. A stream that comes in bursts
// (a group's datagrams at once) is back in the band only below 1.4 Delays,
// so a level between that and 1.5 Delays is out of it too: the bursts lift
// it over 1.5 Delays and it never comes down.
TEST(MpxOutputBuffer, ACardBackToALevelOutOfBandTakesItsPlaceAtOnce) {
  struct Case {
    const char* what;
    double before;       // the level's highest before, in Delays
    double awaySeconds;  // the card reads nothing
    int burst;           // blocks the stream brings at once
    double backLow, backHigh;  // the level the card comes back to, in Delays
  };
  const Case cases[] = {{"steady stream, back at 1.55 Delays", 1.1, 0.45, 1, 1.5, 1.6},
                        {"stream in bursts, back between 1.4 and 1.5 Delays", 1.27, 0.33, 16, 1.4, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeClock clock;
    clock.AdvanceSeconds(1000.0);
    Instance in(192000, clock);
    in.config.settings.delay = 1.0f;
    MpxOutputBuffer buffer(&in.config, clock);
    Writer w{buffer, 77'000};
    const uint32_t n = buffer.CurrentSizes().target;
    // A card period of 2040 samples; the stream's blocks the same length.
    int step = 0;
    auto period = [&](bool read) {
      clock.AdvanceNs(10'625'000);
      if (++step % c.burst == 0) {
        for (int b = 0; b < c.burst; ++b) w.Block(2040);
      }
      if (read) ReadSome(buffer, 2040);
    };
    while (buffer.FillLevel() < static_cast<uint32_t>(c.before * n)) w.Block(2040);
    while (step < 4 * c.burst) period(true);
    const uint32_t highest = static_cast<uint32_t>((c.before + 0.05) * n);
    ASSERT_LT(buffer.FillLevel(), highest);
    // Away; back in the period before the next burst, where the level is
    // lowest.
    const int awaySteps = static_cast<int>(c.awaySeconds / 0.010625);
    const int back = (step + awaySteps + c.burst) / c.burst * c.burst - 1;
    while (step < back - 1) period(false);
    const double backTo = static_cast<double>(buffer.FillLevel()) / n;
    ASSERT_GT(backTo, c.backLow);
    ASSERT_LT(backTo, c.backHigh);
    period(true);
    EXPECT_LT(buffer.FillLevel(), highest);
    // Nothing left for the monitor to reset a Delay later.
    for (int b = 0; b < 300; ++b) period(true);
    EXPECT_TRUE(in.status->OutOfRange().empty());
    EXPECT_EQ(in.Count("The sound card read nothing for"), 1);
    EXPECT_EQ(in.Count("Buffer out of range"), 0);
  }
}

namespace {

// A stream in pace with a card of 2040-sample periods, on a clock that
// stands between them: in each period the stream's next block arrives, the
// playout writes what has arrived (in blocks of the same length) until
// `backlog` of it waits, and the card reads `read` samples (none: away).
struct PacedStream {
  static constexpr uint32_t kPeriod = 2040;
  platform::FakeClock& clock;
  MpxOutputBuffer& buffer;
  Writer w;
  uint32_t arrived = w.ts;  // the stream's time stamps that have arrived, up to

  void Period(uint32_t read, uint32_t backlog) {
    clock.AdvanceNs(10'625'000);
    arrived += kPeriod;
    buffer.NoteReceivedUpTo(arrived);
    while (arrived - w.ts >= backlog + kPeriod) {
      w.Block(kPeriod);
      buffer.NotePlayedUpTo(w.ts);
    }
    if (read != 0) ReadSome(buffer, read);
  }
  // The stream's newest arrival ahead of the reader, in Delays.
  double Lead() const {
    return static_cast<double>(arrived - buffer.NextReadTimestamp()) / buffer.CurrentSizes().target;
  }
};

}  // namespace

// A card back from away while the playout lies behind the stream's arrivals
// (on a busy machine the decoder catches up after the card's sound server
// was gone for seconds): the reader goes on one Delay behind the newest
// sample that has arrived, as a stream placed afresh is placed and as the
// level monitor counts, not behind the newest written. Placed behind the
// newest written, the playout's backlog stayed in the level once it was
// written, and the monitor reset it a Delay later ("Buffer out of range
// (160.50% / 1605ms full)").
TEST(MpxOutputBuffer, ACardBackWhileThePlayoutCatchesUpGoesOnADelayBehindWhatHasArrived) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(kRate, clock);
  in.config.settings.delay = 1.0f;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  constexpr uint32_t kPeriod = PacedStream::kPeriod;
  PacedStream s{clock, buffer, {buffer, 77'000}};
  // The stream placed one Delay ahead of the reader, then in pace for a few
  // seconds.
  for (int k = 0; k < 400; ++k) s.Period(kPeriod, 0);
  ASSERT_NEAR(s.Lead(), 1.0, 0.02);
  // Away for two seconds, the playout falling behind by 0.6 of a Delay.
  const uint32_t backlog = static_cast<uint32_t>(0.6 * n);
  for (int k = 0; k < 190; ++k) s.Period(0, std::min<uint32_t>(backlog, k * 2 * kPeriod));
  // Back: the playout catches up over the next 0.2 s.
  uint32_t left = backlog;
  double caughtUp = 0.0;  // the lead once the backlog is written
  for (int k = 0; k < 400; ++k) {
    s.Period(kPeriod, left);
    left -= std::min(left, 3 * kPeriod);
    if (k == 60) caughtUp = s.Lead();
  }
  EXPECT_NEAR(caughtUp, 1.0, 0.02);
  EXPECT_NEAR(s.Lead(), 1.0, 0.02);
  EXPECT_EQ(in.status->OutOfRange().size(), 0u);
  EXPECT_EQ(in.Count("The sound card read nothing for"), 1);
  EXPECT_EQ(in.Count("Buffer out of range"), 0);
}

// While the card is away the fill the receiver judges the output by (is it
// about to run dry?) stays at the Delay the reader comes back to. It was
// the distance from where the reader stopped to the write position, which
// came down to nothing once a round of the ring: the receiver faded the end
// of every block it wrote then into the pilot, and the card, back one Delay
// behind the newest sample, played those blocks (on a JACK card after a new
// sound server: a dip to the pilot at every packet for a tenth of a second).
TEST(MpxOutputBuffer, TheFillStaysAtTheDelayWhileTheCardIsAway) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(kRate, clock);
  in.config.settings.delay = 1.0f;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  constexpr uint32_t kPeriod = PacedStream::kPeriod;
  PacedStream s{clock, buffer, {buffer, 77'000}};
  for (int k = 0; k < 400; ++k) s.Period(kPeriod, 0);
  ASSERT_NEAR(s.Lead(), 1.0, 0.02);
  // Away for three seconds: the writer passes where the reader stopped.
  uint32_t least = ~uint32_t{0};
  for (int k = 0; k < 280; ++k) {
    s.Period(0, 0);
    least = std::min(least, buffer.FillLevel());
  }
  EXPECT_GE(least, n);
  for (int k = 0; k < 200; ++k) s.Period(kPeriod, 0);
  EXPECT_NEAR(s.Lead(), 1.0, 0.02);
  EXPECT_EQ(in.Count("The sound card read nothing for"), 1);
}

// A card back after the writer went round the ring: the reader goes on a
// Delay behind the newest sample and what it would have played next, gone
// from the ring, is the pilot going on, which fades out under the stream
// (the jump kept the pilot's phase, so the pilot of both is one). Faded
// from a pilot held at one sample's value, the pilot stopped dead and came
// back over the fade: a click (on the card after a sound server stood still
// for 5 s, 470 times the programme's level above 70 kHz) and a hole in the
// pilot of some milliseconds.
TEST(MpxOutputBuffer, ACardBackAfterTheRingWentRoundFadesInUnderAPilotThatGoesOn) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(kRate, clock);
  in.config.settings.delay = 1.0f;
  MpxOutputBuffer buffer(&in.config, clock);
  buffer.pilotAmplitude = 0.09f;
  constexpr uint32_t kPeriod = 2040;
  uint32_t ts = 77'000;
  std::vector<float> played;
  auto period = [&](bool read) {
    clock.AdvanceNs(10'625'000);
    WritePilotStream(buffer, ts, kPeriod, 0.09f);
    ts += kPeriod;
    buffer.NoteReceivedUpTo(ts);
    buffer.NotePlayedUpTo(ts);
    if (!read) return;
    const auto out = ReadSome(buffer, kPeriod);
    played.insert(played.end(), out.begin(), out.end());
  };
  for (int k = 0; k < 400; ++k) period(true);
  // Away for three seconds: the writer passes where the reader stopped.
  for (int k = 0; k < 280; ++k) period(false);
  const size_t back = played.size();
  for (int k = 0; k < 10; ++k) period(true);
  ASSERT_EQ(in.Count("The sound card read nothing for"), 1);
  // After the card's gap the pilot plays without a step or a dip.
  std::vector<float> after(played.begin() + static_cast<std::ptrdiff_t>(back), played.end());
  size_t at = 0;
  EXPECT_LT(WorstPilotStep(after, 0, &at), 2e-4) << "at " << at;
  output_test::PilotMeter meter(kRate, 0.005);
  meter.Add(after.data(), after.size());
  ASSERT_GT(meter.Windows().size(), 8u);
  for (const auto& w : meter.Windows()) EXPECT_NEAR(w.level, 0.09, 0.005);
}

// The level monitor's reset while the playout lies behind the stream's
// arrivals (it waits for a loss, or the machine is busy): the reader goes on
// one Delay behind the newest sample that has arrived, as a card back from
// away does, which is the level the monitor counts. Placed one Delay behind
// the newest written, the backlog stayed in the level (1.6 Delays), and the
// monitor reset it once more a Delay and the grace time later: a second
// dropout.
TEST(MpxOutputBuffer, TheMonitorsResetGoesOnADelayBehindWhatHasArrived) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(kRate, clock);
  in.config.settings.delay = 1.0f;
  in.config.settings.graceTime = 0.5f;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  constexpr uint32_t kPeriod = PacedStream::kPeriod;
  const int kDelayPeriods = 95;  // a Delay's worth of periods, a little over
  PacedStream s{clock, buffer, {buffer, 77'000}};
  for (int k = 0; k < 400; ++k) s.Period(kPeriod, 0);
  ASSERT_NEAR(s.Lead(), 1.0, 0.02);
  // The card takes half its periods' worth for 1.2 s, the level climbing out
  // of the band, while the playout falls 0.6 of a Delay behind the arrivals.
  const uint32_t backlog = static_cast<uint32_t>(0.6 * n);
  for (int k = 0; k < 110; ++k) s.Period(kPeriod / 2, std::min<uint32_t>(backlog, k * 2 * kPeriod));
  ASSERT_GT(s.Lead(), 1.55);
  ASSERT_TRUE(buffer.LevelBad());
  // In pace again, the playout behind, until the monitor resets the level.
  for (int k = 0; k < 4 * kDelayPeriods && in.status->OutOfRange().empty(); ++k) s.Period(kPeriod, backlog);
  ASSERT_EQ(in.status->OutOfRange().size(), 1u);
  // The playout catches up over the next 0.2 s; a Delay later, and as long
  // again after that.
  uint32_t left = backlog;
  for (int k = 0; k < kDelayPeriods; ++k) {
    s.Period(kPeriod, left);
    left -= std::min(left, 3 * kPeriod);
  }
  EXPECT_NEAR(s.Lead(), 1.0, 0.02);
  for (int k = 0; k < 2 * kDelayPeriods; ++k) s.Period(kPeriod, 0);
  EXPECT_NEAR(s.Lead(), 1.0, 0.02);
  EXPECT_EQ(in.status->OutOfRange().size(), 1u);
  EXPECT_EQ(in.Count("Buffer out of range"), 1);
}

// The playout faded what it had written into the pilot (it had nothing to
// follow on with while the output ran low), and then the next block came
// after all, right where the faded programme ends: a packet late on its
// path, not lost. It fades in from the pilot, as the stream does where it
// comes back after a gap; it began at full level right after the faded
// tail, a click.
TEST(MpxOutputBuffer, ABlockThatComesAfterAFadeOutAtItsOwnPlaceFadesIn) {
  platform::FakeClock clock;
  Instance in(kRate, clock);
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  Writer w{buffer, 5000};
  w.Block(n);
  std::vector<float> played = ReadSome(buffer, n + n / 2);
  buffer.FadeOutBeforeGap();
  const uint64_t first = w.next + 1;  // the next block's first value
  w.Block(4000);
  const std::vector<float> rest = ReadSome(buffer, n / 2 + 4000);
  played.insert(played.end(), rest.begin(), rest.end());
  const auto past = std::find(played.begin(), played.end(), static_cast<float>(first + MpxOutputBuffer::kJoinFade));
  ASSERT_NE(past, played.end());
  const size_t start = static_cast<size_t>(past - played.begin()) - MpxOutputBuffer::kJoinFade;
  EXPECT_LT(played[start], 0.01f * static_cast<float>(first));
  ExpectStreamFrom(played, start, first, 4000);
}

// The level monitor asked for its reset with one block, and before the
// card's next read took it the playout, with nothing to follow on with,
// faded what it had written into the pilot; the next block came in time
// after all and faded in from it. (On the card: a failover to a backup
// half a second behind at a Delay of half a second, the reset asked for
// with the first packet of the backup's first group, the group's next
// packet decoded after the playout's pass.) The reset plays silence and
// then goes on where the reader left the stream, with what it had not
// taken of the faded tail and that block: played so, they were a dip right
// after the silence (the left tone's 10 ms windows down to 0.47 of its
// level 10 ms after it). With a Delay ahead of it again the output has no
// gap to fade for: the tail and the block play whole.
TEST(MpxOutputBuffer, AFadeWhileTheCardHasNotTakenAResetYetPlaysWholeAfterTheSilence) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(kRate, clock);
  in.config.settings.delay = kDelay;
  MpxOutputBuffer buffer(&in.config, clock);
  const uint32_t n = buffer.CurrentSizes().target;
  constexpr uint32_t kPeriod = PacedStream::kPeriod;
  Writer w{buffer, 77'000};
  auto write = [&] {
    clock.AdvanceNs(10'625'000);
    buffer.NoteReceivedUpTo(w.ts + kPeriod, clock.SteadyNs(), w.ts + kPeriod);
    w.Block(kPeriod);
    buffer.NotePlayedUpTo(w.ts);
  };
  std::vector<float> played;
  auto read = [&](uint32_t count) {
    const auto out = ReadSome(buffer, count);
    played.insert(played.end(), out.begin(), out.end());
  };
  for (int k = 0; k < 100; ++k) {
    write();
    read(kPeriod);
  }
  // The card takes 0.8 of a Delay more: the level stays at 0.4 of it, out
  // of the band, until the monitor asks for the reset with a block.
  read(8 * n / 10);
  for (int k = 0; k < 100 && in.status->OutOfRange().empty(); ++k) {
    write();
    if (in.status->OutOfRange().empty()) read(kPeriod);
  }
  ASSERT_EQ(in.status->OutOfRange().size(), 1u);
  const size_t requested = played.size();
  buffer.FadeOutBeforeGap();
  write();
  // The card takes the reset at its next read; then three Delays of the
  // stream in pace.
  for (uint32_t k = 0; k < 3 * n / kPeriod; ++k) {
    read(kPeriod);
    write();
  }
  // The end of the silence the reset played, and the stream from there.
  size_t end = 0;
  for (size_t i = requested + 1000; i < played.size() && end == 0; ++i) {
    if (played[i] != 0.0f && played[i - 1] == 0.0f && played[i - 1000] == 0.0f) end = i;
  }
  ASSERT_NE(end, 0u);
  ASSERT_LT(end + MpxOutputBuffer::kJoinFade, played.size());
  const uint64_t value = static_cast<uint64_t>(played[end + MpxOutputBuffer::kJoinFade]) - MpxOutputBuffer::kJoinFade;
  ExpectStreamFrom(played, end, value, 3 * kPeriod);
  EXPECT_EQ(in.status->OutOfRange().size(), 1u);
}

// The stream comes over a longer path for a while (a backup 0.2 s behind
// the main's, each packet up to 0.2 s later still): the packets it brings
// first are there a good 0.3 s before they play at a Delay of 0.5 s, but a
// late one holds those after it back, so the newest handed on lies up to
// 0.4 s behind. The level the monitor judges at its low end is the one the
// earliest arrivals of the last three quarters of a second show: in the band
// here (a little under 0.3 s), no reset
// (each one cost a stretch without programme, and another when the main came
// back). A path that is really too long (0.3 s behind without jitter, the
// earliest arrivals 0.2 s before they play) is out of the band and is reset.
TEST(MpxOutputBuffer, TheLevelsLowEndIsJudgedByTheEarliestRecentArrivals) {
  struct Case {
    const char* what;
    double lag, jitter;
    bool reset;
  };
  const Case cases[] = {{"0.2 s behind with up to 0.2 s more", 0.2, 0.2, false},
                        {"0.3 s behind without jitter", 0.3, 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeClock clock;
    clock.AdvanceSeconds(1000.0);
    Instance in(kRate, clock);
    in.config.settings.delay = 0.5f;
    in.config.settings.graceTime = 0.5f;
    MpxOutputBuffer buffer(&in.config, clock);
    constexpr uint32_t kPeriod = PacedStream::kPeriod;
    constexpr int64_t kPeriodNs = 10'625'000;
    constexpr int kPackets = 1200;  // 12.75 s; the longer path from packet 300 on
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int64_t start = clock.SteadyNs();
    std::vector<int64_t> arrival(kPackets);
    for (int k = 0; k < kPackets; ++k) {
      const double late = k < 300 ? 0.0 : c.lag + c.jitter * unit(random);
      arrival[k] = start + (k + 1) * kPeriodNs + static_cast<int64_t>(late * 1e9);
    }
    Writer w{buffer, 77'000};
    int next = 0;  // the next packet to hand on: each waits for those before it
    for (int step = 1; step <= kPackets; ++step) {
      clock.AdvanceNs(kPeriodNs);
      for (; next < kPackets && arrival[next] <= clock.SteadyNs(); ++next) {
        const uint32_t end = w.ts + kPeriod;
        buffer.NoteReceivedUpTo(end, arrival[next], end);
        w.Block(kPeriod);
        buffer.NotePlayedUpTo(w.ts);
      }
      ReadSome(buffer, kPeriod);
    }
    EXPECT_EQ(!in.status->OutOfRange().empty(), c.reset);
  }
}

TEST(MpxOutputBuffer, AnArrivalNotedAfterTheCallbackTimeIsPlacedWhenItCame) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(192000, clock);
  MpxOutputBuffer buffer(&in.config, clock);
  struct Case {
    int64_t callbackBeforeNs;  // the callback's time against the arrival's
  };
  for (const Case c : {Case{2'000'000}, Case{0}, Case{-3'000'000}}) {
    SCOPED_TRACE(c.callbackBeforeNs);
    clock.AdvanceNs(10'000'000);
    const int64_t noted = clock.SteadyNs();
    buffer.NoteReceivedUpTo(12345);
    bool restarted = false;
    std::vector<int64_t> times;
    buffer.TakeArrivals(noted - c.callbackBeforeNs, &restarted,
                        [&](int64_t atNs, uint64_t end, bool groupFirst, int64_t) {
                          times.push_back(atNs);
                          EXPECT_EQ(end, 12345u);
                          EXPECT_FALSE(groupFirst);
                        });
    ASSERT_EQ(times.size(), 1u);
    EXPECT_NEAR(static_cast<double>(times[0] - noted), 0.0, 1000.0);
  }
}

// Each arrival is handed on for the speed law at the time it came, with the
// path that brought it: the speed law gives each path's arrivals an edge of
// their own.
TEST(MpxOutputBuffer, AnArrivalIsHandedOnAsItCameWithItsPath) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(192000, clock);
  MpxOutputBuffer buffer(&in.config, clock);
  for (const int64_t path : {int64_t{0}, int64_t{9100}, int64_t{9101}}) {
    SCOPED_TRACE(path);
    clock.AdvanceNs(10'000'000);
    const int64_t came = clock.SteadyNs() - 3'000'000;
    buffer.NoteReceivedUpTo(12345, came, 12345, path);
    buffer.NoteArrival(14000, came, path);
    buffer.NoteGroupArrival(14000, came, path);
    bool restarted = false;
    std::vector<int64_t> times, paths;
    buffer.TakeArrivals(clock.SteadyNs(), &restarted, [&](int64_t atNs, uint64_t, bool, int64_t by) {
      times.push_back(atNs);
      paths.push_back(by);
    });
    ASSERT_EQ(times.size(), 3u);
    for (const int64_t at : times) EXPECT_NEAR(static_cast<double>(at - came), 0.0, 1000.0);
    for (const int64_t by : paths) EXPECT_EQ(by, path);
  }
}

// The receiver noted more arrivals than the ring holds while the speed
// law's reader was inside its take (its thread held up): the reader takes
// what the ring holds by then and goes on with every arrival noted after.
// The slots it had read early, the newer lap's, stayed empty where the
// reader came to their arrivals, and it waited there for another lap of
// the ring, every arrival meanwhile lost: some eight seconds of a stream.
TEST(MpxOutputBuffer, ArrivalsGoOnAfterTheReceiverLappedTheReaderInsideItsTake) {
  platform::FakeClock clock;
  clock.AdvanceSeconds(1000.0);
  Instance in(192000, clock);
  MpxOutputBuffer buffer(&in.config, clock);
  uint64_t end = 0;
  auto note = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.AdvanceNs(1'000'000);
      buffer.NoteArrival(end += 192);
    }
  };
  note(10);
  bool restarted = false;
  bool lapped = false;
  std::vector<uint64_t> ends;
  buffer.TakeArrivals(clock.SteadyNs(), &restarted, [&](int64_t, uint64_t e, bool, int64_t) {
    ends.push_back(e);
    if (!lapped) note(1100);  // a ring and more, inside the take
    lapped = true;
  });
  auto take = [&] {
    buffer.TakeArrivals(clock.SteadyNs(), &restarted, [&](int64_t, uint64_t e, bool, int64_t) { ends.push_back(e); });
  };
  take();
  note(5);
  take();
  // The five noted last came, up to the newest; every arrival in order and
  // once, and all the ring kept of those before.
  ASSERT_GE(ends.size(), 5u);
  EXPECT_EQ(ends[ends.size() - 5], end - 4 * 192);
  EXPECT_GE(ends.size(), 1024u + 5u);
  for (size_t i = 1; i < ends.size(); ++i) ASSERT_GT(ends[i], ends[i - 1]) << i;
  EXPECT_EQ(ends.back(), end);
}

// The card went on without frames (its sound server stood still and said
// so): the reader drops them as that many reads of a card's period would,
// to the same place, stream time and pilot (give or take the rounding of
// the pilot's sums), the same silence counted and what follows played as it
// would have; but past a few reads' worth, what lies ahead of the reader and
// the pilot it would generate after that go in a few steps, not in a read
// per period inside one callback, at any Delay. A drop within those reads
// is the reads, bit for bit. Silence in a gap of what is passed over at
// once never went on air and is not reported; the reads reported it.
TEST(MpxOutputBuffer, ADropOfAnyLengthLandsWhereItsReadsWouldHaveInAFewReads) {
  struct Case {
    float delay;
    double seconds;      // dropped
    bool streamStopped;  // before the drop: the reader plays the pilot already
    double gapAt;        // a gap of two blocks this many Delays into what is buffered (< 0: none)
  };
  constexpr uint32_t kPeriod = 4096;
  constexpr uint32_t kGap = 4080;
  for (const Case c : {Case{kDelay, 120, false, -1}, Case{0.5f, 60, false, -1}, Case{kDelay, 300, true, -1},
                       Case{5.0f, 180, false, 0.5}, Case{14.0f, 120, false, -1}, Case{14.0f, 5, false, 0.1},
                       Case{5.0f, 0.07, false, 0.01}}) {
    SCOPED_TRACE(testing::Message() << c.delay << " s, " << c.seconds << " s dropped, stopped " << c.streamStopped
                                    << ", gap at " << c.gapAt);
    if (!kOptimised && c.delay > 5.0f) continue;
    Instance inMany, inOnce;
    inMany.config.settings.delay = c.delay;
    inOnce.config.settings.delay = c.delay;
    MpxOutputBuffer many(&inMany.config), once(&inOnce.config);
    std::vector<float> scratch(kPeriod);
    std::vector<float> manyOut, onceOut;
    for (MpxOutputBuffer* b : {&many, &once}) {
      b->monitorEnabled = false;
      b->pilotAmplitude = 0.09f;
    }
    Writer wm{many, 77}, wo{once, 77};
    const uint32_t n = many.CurrentSizes().target;
    const auto write = [&](uint32_t samples) {
      for (uint32_t done = 0; done < samples; done += kPeriod) {
        wm.Block(std::min(kPeriod, samples - done));
        wo.Block(std::min(kPeriod, samples - done));
      }
    };
    const auto play = [&](uint64_t reads) {
      for (uint64_t k = 0; k < reads; ++k) {
        const auto a = ReadSome(many, kPeriod);
        const auto b = ReadSome(once, kPeriod);
        manyOut.insert(manyOut.end(), a.begin(), a.end());
        onceOut.insert(onceOut.end(), b.begin(), b.end());
      }
    };
    // The stream's first periods, the Delay of pilot before them and the
    // first of them played; then most of a Delay of it ahead of the
    // reader, a gap in it where asked for (at its own place: the reader
    // plays the pilot through it). Where the stream stops, all of it
    // played.
    write(3 * kPeriod);
    play(n / kPeriod + 1);
    const uint32_t ahead = n - n / 8;
    const uint32_t before = c.gapAt < 0.0 ? ahead : static_cast<uint32_t>(c.gapAt * n);
    write(before);
    if (c.gapAt >= 0.0) {
      wm.ts += kGap;
      wo.ts += kGap;
      write(ahead - before - kGap);
    }
    if (c.streamStopped) play(n / kPeriod + 4);

    const double seconds = kOptimised || c.seconds < 10.0 ? c.seconds : c.seconds / 10.0;
    const uint32_t dropped = static_cast<uint32_t>(seconds * kRate) + 1234;
    const uint64_t readsBefore = once.ReadsMade();
    const size_t silencesBefore = inMany.status->Silences().size();
    for (uint32_t left = dropped; left > 0;) {
      const uint32_t k = std::min(left, kPeriod);
      many.Drop(scratch.data(), kPeriod, k);
      left -= k;
    }
    once.Drop(scratch.data(), kPeriod, dropped);
    const size_t silencesAfterMany = inMany.status->Silences().size();
    const size_t silencesAfterOnce = inOnce.status->Silences().size();
    const uint64_t reads = (dropped + kPeriod - 1) / kPeriod;
    EXPECT_EQ(many.ReadsMade() - readsBefore, reads);
    // The budget's reads, the one that runs dry, the last one.
    EXPECT_LE(once.ReadsMade() - readsBefore, std::min<uint64_t>(reads, MpxOutputBuffer::kDropReads + 3));

    EXPECT_EQ(once.ReadPosition(), many.ReadPosition());
    EXPECT_EQ(once.NextReadTimestamp(), many.NextReadTimestamp());
    EXPECT_EQ(once.GeneratedCount(), many.GeneratedCount());
    EXPECT_EQ(once.SilenceCount(), many.SilenceCount());
    EXPECT_EQ(once.Generating(), many.Generating());
    if (reads <= MpxOutputBuffer::kDropReads) {
      EXPECT_EQ(once.FirstPilotPhase(), many.FirstPilotPhase());
    } else {
      // The reads' phase is the sum of every step, drifting by the sums'
      // rounding (some 2e-9 cycles in ten minutes); the steps over whole
      // pilot cycles keep its phase.
      EXPECT_NEAR(once.FirstPilotPhase(), many.FirstPilotPhase(), 1e-8);
    }
    // The packet history shows the same dropout, back from its newest slot
    // (the ring's own index went round more often the one way).
    const PacketTimingHistory& hm = inMany.config.packetTiming;
    const PacketTimingHistory& ho = inOnce.config.packetTiming;
    EXPECT_EQ(ho.newestEnd.load(), hm.newestEnd.load());
    constexpr int kMask = PacketTimingHistory::kSlots - 1;
    for (int i = 0; i < PacketTimingHistory::kSlots; ++i) {
      ASSERT_EQ(ho.slots[(ho.head.load() - i) & kMask].played.load(),
                hm.slots[(hm.head.load() - i) & kMask].played.load())
          << i;
    }

    // The stream comes back where it would have been after the stall, and
    // the card plays on: the same samples, the same silences reported, but
    // for that of a gap passed over at once.
    for (Writer* w : {&wm, &wo}) w->ts += dropped;
    const size_t from = manyOut.size();
    for (uint64_t k = 0; k < 2 * n / kPeriod + 8; ++k) {
      write(kPeriod);
      play(1);
    }
    ASSERT_EQ(onceOut.size(), manyOut.size());
    for (size_t i = from; i < manyOut.size(); ++i) ASSERT_NEAR(onceOut[i], manyOut[i], 1e-6) << i - from;
    EXPECT_FALSE(once.Generating());
    EXPECT_EQ(once.ReadPosition(), many.ReadPosition());
    EXPECT_EQ(once.SilenceCount(), many.SilenceCount());
    auto sm = inMany.status->Silences();
    const auto so = inOnce.status->Silences();
    if (c.gapAt >= 0.0 && reads > MpxOutputBuffer::kDropReads) {
      // The reads reported the gap (in a report for each read it lay in).
      const auto gap = sm.begin() + static_cast<std::ptrdiff_t>(silencesBefore);
      const auto after = gap + static_cast<std::ptrdiff_t>(silencesAfterMany - silencesBefore);
      EXPECT_EQ(silencesAfterOnce, silencesBefore);
      double ms = 0.0;
      for (auto it = gap; it != after; ++it) ms += it->ms;
      EXPECT_NEAR(ms, kGap * 1000.0 / kRate, 0.01);
      sm.erase(gap, after);
    }
    ASSERT_EQ(so.size(), sm.size());
    ASSERT_FALSE(so.empty());
    for (size_t i = 0; i < so.size(); ++i) {
      EXPECT_EQ(so[i].ms, sm[i].ms) << i;
      EXPECT_EQ(so[i].position, sm[i].position) << i;
    }
  }
}

// The card stood still for minutes and said so, while the stream went on
// (the writer wrote round the ring many times meanwhile): the card's drop of
// what it went without lands on the stream's own sample of the time it
// reaches, and the programme plays on from there at once, in order and at
// the Delay, as after a short stall. Nothing the stall's rounds left in the
// ring plays, and the writer reports no overwrite of samples not played.
// (The reads would have passed what lay ahead of the reader, the rounds'
// samples, and played a Delay of pilot after it.)
TEST(MpxOutputBuffer, AfterAStallOfMinutesTheProgrammePlaysOnAtOnce) {
  constexpr uint32_t kPeriod = 4096;
  for (const float delay : {0.5f, 5.0f, 14.0f}) {
    SCOPED_TRACE(delay);
    if (!kOptimised && delay > 5.0f) continue;
    platform::FakeClock clock;
    clock.AdvanceSeconds(1000.0);
    Instance in(kRate, clock);
    in.config.settings.delay = delay;
    MpxOutputBuffer buffer(&in.config, clock);
    buffer.monitorEnabled = false;
    const uint32_t n = buffer.CurrentSizes().target;
    constexpr uint32_t kFirst = 5000;
    Writer w{buffer, kFirst};  // the sample of time stamp t carries t - kFirst + 1
    std::vector<float> played;
    const auto period = [&](bool read) {
      w.Block(kPeriod);
      clock.AdvanceNs(int64_t{kPeriod} * 1'000'000'000 / kRate);
      if (!read) return;
      const auto out = ReadSome(buffer, kPeriod);
      played.insert(played.end(), out.begin(), out.end());
    };
    // The Delay before the stream, then a while of it.
    for (uint32_t k = 0; k < n / kPeriod + 40; ++k) period(true);
    ASSERT_NE(played.back(), 0.0f);
    const uint64_t next = static_cast<uint64_t>(played.back()) + kFirst;  // the time stamp the reader takes next
    // Ninety seconds without the card's callbacks (in the sanitizer build
    // thirty); the stream goes on.
    const uint32_t stall = (kOptimised ? 90 : 30) * kRate / kPeriod;
    for (uint32_t k = 0; k < stall; ++k) period(false);
    const uint32_t dropped = stall * kPeriod;
    std::vector<float> scratch(kPeriod), head(96);
    const uint64_t readsBefore = buffer.ReadsMade();
    buffer.Drop(scratch.data(), kPeriod, dropped, head.data(), 96);
    EXPECT_LE(buffer.ReadsMade() - readsBefore, 1u);
    EXPECT_EQ(buffer.NextReadTimestamp(), (next + dropped) & 0xFFFFFFFFull);
    EXPECT_EQ(buffer.FillLevel(), n);
    // On for two rings' length, the writer writing as the card reads.
    played.clear();
    for (uint32_t k = 0; k < 2 * buffer.CurrentSizes().modulus / kPeriod; ++k) period(true);
    for (size_t i = 0; i < played.size(); ++i) {
      ASSERT_EQ(played[i], static_cast<float>(next + dropped + i - kFirst + 1)) << i;
    }
    EXPECT_FALSE(buffer.Generating());
    EXPECT_EQ(buffer.SilenceCount(), 0u);
    EXPECT_TRUE(in.status->Silences().empty());
    EXPECT_EQ(in.status->bufferFull.load(), 0);
    EXPECT_EQ(in.Count("output stream overwritten"), 0);
  }
}
