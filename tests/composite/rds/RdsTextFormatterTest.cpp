// Segmentation and timing prefixes of the PS, RT and PTYN texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composite/rds/RdsTextFormatter.h"

namespace {

// "[NEWS.AT.] 0, [..SIX...] 0": each segment with dots for spaces and its
// scroll position.
std::string Segments(const RdsTextSource& s) {
  std::string out;
  for (int i = 0; i < s.segmentCount; ++i) {
    // Segments lie back to back at a fixed width and are cut by position, not by a terminator:
    // with width 8, segment 2 begins at character 16.
    std::string seg(s.segmentText.data + i * s.width, s.width);
    for (char& c : seg) c = c == ' ' ? '.' : c;
    if (!out.empty()) out += ", ";
    out += "[" + seg + "] " + std::to_string(s.scrollPositions.data[i]);
  }
  return out;
}

// Taking the text by value gives the formatter a buffer of its own to work on. Clearing first lets
// one source serve several calls, as the 64-character and growth tests need.
std::string Split(RdsTextSource& source, std::string text, int step, int pipes, bool ps) {
  RdsTextFormatter f;
  f.target = &source;
  source.ClearSegments();
  f.Split(text.data(), step, pipes, ps);
  EXPECT_EQ(source.segmentText.length, source.segmentCount * source.width);
  EXPECT_EQ(source.scrollPositions.length, source.segmentCount);
  // Capacity may exceed the count, since the timing arrays keep their size when a later text has
  // fewer segments.
  EXPECT_GE(source.timingCapacity, source.segmentCount);
  return Segments(source);
}

struct SplitCase {
  const char* text;
  // `step` is the distance in characters between scroll windows: WEATHER FORECAST has 16
  // characters, so width 8 leaves 8 to scroll, giving 9 windows at step 1 and 8 / 2 + 1 = 5 at
  // step 2. A negative step gives the same windows in reverse order. With step 0, `pipes` 1 packs
  // words together while they fit in eight characters, and 2 gives each word its own segment.
  int step, pipes;
  bool ps;
  // Position 0 marks a segment outside a scroll; windows count from 1, so the static NEWS after a
  // six-window scroll returns to 0.
  const char* segments;
};

TEST(RdsTextFormatter, SplitsPsTexts) {
  const SplitCase cases[] = {
      {"NEWS AT SIX", 0, 0, true, "[NEWS.AT.] 0, [..SIX...] 0"},
      {"LIVE", 0, 0, true, "[..LIVE..] 0"},
      {"GOOD MORNING EVERYBODY", 0, 0, true, "[..GOOD..] 0, [MORNING.] 0, [EVERYBOD] 0, [Y.......] 0"},
      {"WEATHER FORECAST", 1, 0, true,
       "[WEATHER.] 1, [EATHER.F] 2, [ATHER.FO] 3, [THER.FOR] 4, [HER.FORE] 5, [ER.FOREC] 6, [R.FORECA] 7, "
       "[.FORECAS] 8, [FORECAST] 9"},
      {"WEATHER FORECAST", 2, 0, true, "[WEATHER.] 1, [ATHER.FO] 2, [HER.FORE] 3, [R.FORECA] 4, [FORECAST] 5"},
      {"WEATHER FORECAST", -2, 0, true, "[FORECAST] 1, [R.FORECA] 2, [HER.FORE] 3, [ATHER.FO] 4, [WEATHER.] 5"},
      {"LISTEN TO THE MORNING SHOW", 0, 1, true, "[LISTEN..] 0, [TO.THE..] 0, [MORNING.] 0, [SHOW....] 0"},
      {"LISTEN TO THE MORNING SHOW", 0, 2, true, "[LISTEN..] 0, [TO......] 0, [THE.....] 0, [MORNING.] 0, [SHOW....] 0"},
      {"EXTRAORDINARY NEWS", 1, 2, true,
       "[EXTRAORD] 1, [XTRAORDI] 2, [TRAORDIN] 3, [RAORDINA] 4, [AORDINAR] 5, [ORDINARY] 6, [NEWS....] 0"},
      {"AB        ", 0, 0, true, "[AB......] 0"},
      {" EXTRAORDINARY", 0, 0, true, "[........] 0, [EXTRAORD] 0, [INARY...] 0"},
      {"A  B", 0, 2, true, "[A.......] 0, [........] 0, [B.......] 0"},
      {"A B ", 0, 2, true, "[A.......] 0, [B.......] 0, [........] 0"},
      {"EXTRAORDINARY", 0, 1, true, "[EXTRAORD] 0"},
      {"EXTRAORDINARY", 1, 1, true, "[EXTRAORD] 1, [XTRAORDI] 2, [TRAORDIN] 3, [RAORDINA] 4, [AORDINAR] 5, [ORDINARY] 6"},
      {"ABCDEFGH", 1, 0, true, "[ABCDEFGH] 0"},
      {"ABCDEFGH", -1, 0, true, "[ABCDEFGH] 1"},
      {"ABCDEF", 2, 0, true, "[ABCDEF..] 0"},
      {"ABCDEF", -2, 0, true, "[ABCDEF..] 1"},
      {"ABCDEFGHIJ", 20, 0, true, "[ABCDEFGH] 1, [........] 2"},
      {"ABCDEFGHIJ", -20, 0, true, "[........] 1, [ABCDEFGH] 2"},
      {"NEWS AT SIX", 0, 3, true, "[NEWS.AT.] 0"},
      {"", 0, 0, true, ""},
      {"NEWS AT SIX", 0, 0, false, "[NEWS.AT.] 0"},  // PTYN: never PS word mode
  };
  for (const auto& c : cases) {
    RdsTextSource ps(8, c.ps);
    EXPECT_EQ(Split(ps, c.text, c.step, c.pipes, c.ps), c.segments) << c.text << " step " << c.step;
  }
}

TEST(RdsTextFormatter, RtPackingFillsSixtyFourCharacters) {
  RdsTextSource rt(64, false);
  const std::string pad60(60, '.'), pad58(58, '.');
  // The text would fit in one 64-character segment, but one pipe breaks it where width 8 would:
  // LISTEN TO is nine characters, TO THE is six. Each part is then padded to 64: 6 + 58, 6 + 58, 4
  // + 60.
  EXPECT_EQ(Split(rt, "LISTEN TO THE SHOW", 0, 1, false),
            "[LISTEN" + std::string(58, '.') + "] 0, [TO.THE" + pad58 + "] 0, [SHOW" + pad60 + "] 0");
  EXPECT_EQ(Split(rt, "A BB", 0, 2, false), "[A" + std::string(63, '.') + "] 0, [BB" + std::string(62, '.') + "] 0");
  EXPECT_EQ(Split(rt, "ON AIR NOW", 0, 0, false), "[ON.AIR.NOW" + std::string(54, '.') + "] 0");
}

TEST(RdsTextFormatter, TimingArraysGrowOnlyWhenNeeded) {
  RdsTextSource ps(8, true);
  Split(ps, "", 0, 0, true);
  EXPECT_EQ(ps.segmentCount, 0);
  ASSERT_NE(ps.minimumTime, nullptr);  // sized to at least one entry on the first call
  EXPECT_EQ(ps.timingCapacity, 0);
  Split(ps, "GOOD MORNING EVERYBODY", 0, 0, true);
  EXPECT_EQ(ps.timingCapacity, 4);
  // The address is kept to show that a smaller text reuses the arrays, and the 7 in entry 3 shows
  // what a two-segment split leaves alone.
  float* arrays = ps.minimumTime.get();
  ps.minimumTime[3] = 7.0f;
  Split(ps, "NEWS AT SIX", 0, 0, true);
  EXPECT_EQ(ps.minimumTime.get(), arrays);
  EXPECT_EQ(ps.timingCapacity, 4);
  EXPECT_EQ(ps.minimumTime[0], 0.0f);
  EXPECT_EQ(ps.minimumTime[1], 0.0f);
  EXPECT_EQ(ps.minimumTime[3], 7.0f);  // beyond the segments: untouched
}

// Timing: each case splits a text into runs, sets the scheduler's defaults
// (3 s for static segments, 2 transmissions for windows) and applies the
// prefix run by run; the result lists "seconds/transmissions" per segment.
struct TimingCase {
  const char* prefix;
  const char* text;
  int step;
  // Here -1 stands for a value not set: 1.5/-1 is a time alone, -1/2 a transmission count alone,
  // 1.5/2 both.
  const char* result;
};

std::string Timing(const TimingCase& c) {
  RdsTextSource ps(8, true);
  RdsTextFormatter f;
  f.target = &ps;
  std::string text = c.text;
  f.Split(text.data(), c.step, 0, true);
  // Defaults come after the split because it sizes the timing arrays; where no prefix entry
  // matches, they show in the result.
  for (int i = 0; i < ps.segmentCount; ++i) {
    const bool window = ps.scrollPositions.data[i] > 0;
    ps.minimumTime[i] = window ? -1.0f : 3.0f;
    ps.minimumTransmissions[i] = window ? 2 : -1;
  }
  for (int first = 0; first < ps.segmentCount;) {
    int last = first;
    // A static segment is a run of one. A scroll begins at position 1 and takes in the following
    // positions above 1, so positions 1 2 3 0 form the runs 0..2 and 3..3, and a second scroll
    // would start its own run.
    if (ps.scrollPositions.data[first] != 0) {
      while (last + 1 < ps.segmentCount && ps.scrollPositions.data[last + 1] > 1) ++last;
    }
    f.ApplyTiming(c.prefix, first, last);
    first = last + 1;
  }
  std::string out;
  char item[32];
  for (int i = 0; i < ps.segmentCount; ++i) {
    std::snprintf(item, sizeof item, "%s%g/%d", i ? " " : "", ps.minimumTime[i], ps.minimumTransmissions[i]);
    out += item;
  }
  return out;
}

// Indices count within a run, from 1 forwards or from -1 backwards: on five windows 2..-2 covers 2
// to 4, on two windows it is 2 to 1 and covers none. Index 0 addresses a run of one, so it leaves
// three windows at their defaults. A later entry replaces both values, so 1.5s,2t ends as -1/2,
// while 1.5s2t is one entry that sets both.
TEST(RdsTextFormatter, AppliesTimingPrefixes) {
  // "ABCDEFGHIJKL" with one '<' gives five windows; "LIVE" one static
  // segment; "ABCDEFGHI" two windows.
  const TimingCase cases[] = {
      {"", "ABCDEFGHIJKL", 1, "-1/2 -1/2 -1/2 -1/2 -1/2"},
      {"", "LIVE", 0, "3/-1"},
      {"1.5s", "ABCDEFGHIJ", 1, "1.5/-1 1.5/-1 1.5/-1"},
      {"1.5s", "LIVE", 0, "1.5/-1"},
      {"2t", "LIVE", 0, "-1/2"},
      {"1=1.5s,2..-2=2t,-1=1.5s", "ABCDEFGHIJKL", 1, "1.5/-1 -1/2 -1/2 -1/2 1.5/-1"},
      {"1=1.5s,2..-2=2t,-1=1.5s", "ABCDEFGHI", 1, "1.5/-1 1.5/-1"},
      {"1=1.5s,2..-2=2t,-1=1.5s", "LIVE", 0, "3/-1"},
      {"0=1.5s", "LIVE", 0, "1.5/-1"},
      {"0=1.5s", "ABCDEFGH", -1, "1.5/-1"},  // a one-window scroll is a run of one
      {"0=1.5s", "ABCDEFGHIJ", 1, "-1/2 -1/2 -1/2"},
      {"x=2t", "LIVE", 0, "-1/2"},
      {"1.5s2t", "LIVE", 0, "1.5/2"},
      {"1.5s,2t", "LIVE", 0, "-1/2"},
      {"..=3t", "ABCDEFGHIJ", 1, "-1/3 -1/3 -1/3"},
      {"..=3t", "LIVE", 0, "3/-1"},
      {"5..10=2t", "ABCDEFGHIJ", 1, "-1/2 -1/2 -1/2"},
      {"-10..-1=3t", "ABCDEFGHIJ", 1, "-1/3 -1/3 -1/3"},
      {"0..3=5t", "ABCDEFGHIJ", 1, "-1/2 -1/2 -1/2"},
      {"1 = 1.5 s", "ABCDEFGHIJ", 1, "1.5/-1 -1/2 -1/2"},
      {"1=5", "ABCDEFGHIJ", 1, "-1/-1 -1/2 -1/2"},
      {"1..3", "ABCDEFGHIJ", 1, "-1/-1 -1/-1 -1/-1"},
      {"3times", "LIVE", 0, "0/3"},
      {"1.2.3s", "LIVE", 0, "1.2/-1"},
      {"1.5t", "LIVE", 0, "-1/1"},
      {"-1=", "ABCDEFGHIJ", 1, "-1/2 -1/2 -1/2"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx2s", "LIVE", 0, "2/-1"},  // unit letter at the 32nd character
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx2s", "LIVE", 0, "-1/-1"},  // at the 33rd: not seen
      {"99999999999t", "LIVE", 0, "-1/2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(Timing(c), c.result) << c.prefix << " on " << c.text;
}

}  // namespace
