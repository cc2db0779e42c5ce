// What the card plays at each junction of the stream (output/Junctions.h):
// every state the junctions can be in, met by every event, on the test
// clock. The programme is a constant 0.5 under a pilot of nought, so that
// any step between two played samples is the programme's own, a fade into
// the pilot is a fade into silence, and a rise from it stands out whole:
//   - no step between two played samples over 0.01;
//   - every fade into silence at least as long as the join fade;
//   - after every silence one clean rise: the programme climbs without a
//     fall back to its level and stays there until it fades into silence
//     again (no dip).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "output/MpxOutputBuffer.h"
#include "platform/Clock.h"
#include "tests/output/OutputTestSupport.h"

namespace {

constexpr int32_t kRate = 192000;
constexpr float kDelay = 0.05f;  // N = 9600
constexpr float kProgramme = 0.5f;
constexpr uint32_t kPeriod = 2040;  // one packet, one card period
constexpr float kSilent = 0.01f * kProgramme;
constexpr float kWhole = 0.99f * kProgramme;
constexpr float kDipped = 0.9f * kProgramme;

// What the card played, judged as the head comment says.
struct Junctions {
  float largestStep = 0.0f;
  size_t stepAt = 0;
  size_t shortestFade = ~size_t{0};  // samples from the programme whole to silence
  size_t fadeAt = 0;
  int silences = 0;
  int unevenRises = 0;  // a rise that falls back before the programme is whole
  int dips = 0;         // below nine tenths of the programme and back, without silence
};

// `cut`: where the card itself stopped playing (it was away), a step no
// fade of the buffer's can soften: the silence there counts, its step and
// its fade do not.
Junctions Judge(const std::vector<float>& played, size_t cut = ~size_t{0}) {
  Junctions j;
  for (size_t i = 1; i < played.size(); ++i) {
    if (i == cut) continue;
    const float step = std::fabs(played[i] - played[i - 1]);
    if (step > j.largestStep) {
      j.largestStep = step;
      j.stepAt = i;
    }
  }
  size_t lastWhole = ~size_t{0};
  bool seenProgramme = false;
  enum { kQuiet, kRising, kWholeLevel, kDipping } phase = kQuiet;
  float rising = 0.0f;
  for (size_t i = 0; i < played.size(); ++i) {
    const float v = played[i];
    if (v >= kWhole) lastWhole = i;
    if (v <= kSilent) {
      if (phase != kQuiet) {
        ++j.silences;
        // The fade from where the programme was last whole (a silence
        // before any programme, as the stream starts, is no fade).
        if (i != cut && seenProgramme && lastWhole != ~size_t{0} && i - lastWhole < j.shortestFade) {
          j.shortestFade = i - lastWhole;
          j.fadeAt = i;
        }
      }
      phase = kQuiet;
      rising = v;
      continue;
    }
    seenProgramme = true;
    switch (phase) {
      case kQuiet:
        phase = kRising;
        rising = v;
        break;
      case kRising:
        if (v + 1e-6f < rising) {
          ++j.unevenRises;
          phase = kWholeLevel;  // counted once
        }
        rising = std::max(rising, v);
        if (v >= kWhole) phase = kWholeLevel;
        break;
      case kWholeLevel:
        if (v < kDipped) phase = kDipping;
        break;
      case kDipping:
        if (v >= kWhole) {
          ++j.dips;
          phase = kWholeLevel;
        }
        break;
    }
  }
  return j;
}

// The buffer between a playout that writes a packet as it arrives and a
// card that reads a period after it, on one test clock.
class Junction {
 public:
  Junction() : in_(kRate, clock_), buffer_(Configured(in_), clock_), n_(buffer_.CurrentSizes().target) {
    clock_.AdvanceSeconds(1000.0);
  }

  uint32_t Target() const { return n_; }
  MpxOutputBuffer& Buffer() { return buffer_; }
  size_t Resets() { return in_.status->OutOfRange().size(); }
  const std::vector<float>& Played() const { return played_; }
  // The card stops here, away: what it plays meanwhile is its own silence
  // (a period of it stands for the time away).
  size_t CardGoesAway() {
    const size_t at = played_.size();
    played_.insert(played_.end(), kPeriod, 0.0f);
    return at;
  }

  // The next packet arrives and is written; `rise`: its first samples rise
  // from the pilot over that many, as the playout writes a stream's first
  // block after a restart.
  void Write(uint32_t rise = 0) {
    clock_.AdvanceNs(10'625'000);
    buffer_.NoteReceivedUpTo(ts_ + kPeriod, clock_.SteadyNs(), ts_ + kPeriod);
    std::vector<float> mpx(kPeriod, kProgramme), phase(kPeriod, 0.25f);
    for (uint32_t i = 0; i < rise && i < kPeriod; ++i) {
      mpx[i] = kProgramme * static_cast<float>(i) / static_cast<float>(rise);
    }
    buffer_.Write(ts_, mpx.data(), phase.data(), kPeriod);
    ts_ += kPeriod;
    buffer_.NotePlayedUpTo(ts_);
  }
  // The next packet is lost: it arrives no more, the ones after it do.
  void Lose() { ts_ += kPeriod; }
  // The stream goes on at another time stamp (a move, a restarted encoder).
  void Jump(uint32_t samples) { ts_ += samples; }
  void Read(uint32_t count) {
    std::vector<float> out(count);
    uint64_t first = 0;
    buffer_.Read(out.data(), count, &first);
    played_.insert(played_.end(), out.begin(), out.end());
  }
  void Period() {
    Write();
    Read(kPeriod);
  }
  // The card takes more at once, until the buffer holds `delays` of the
  // Delay.
  void LevelTo(double delays) {
    const uint32_t want = static_cast<uint32_t>(delays * n_);
    const uint32_t level = buffer_.FillLevel();
    if (level > want) Read(level - want);
  }

 private:
  static TravoxInstanceConfig* Configured(output_test::Instance& in) {
    in.config.settings.delay = kDelay;
    return &in.config;
  }
  platform::FakeClock clock_;
  output_test::Instance in_;
  MpxOutputBuffer buffer_;
  const uint32_t n_;
  uint32_t ts_ = 77'000;
  std::vector<float> played_;
};

// Where the junction finds the output.
enum class State {
  kInBand,      // the level at 0.7 of the Delay: nothing to reset
  kTooLow,      // at 0.2: a block after a faded end asks for the reset at once
  kResetWaits,  // the level monitor asked for its reset; the card's next read takes it
};
// What happens there.
enum class Event {
  kNothingMore,    // the playout has nothing to follow on with, and nothing more comes
  kFollowsInTime,  // ... but the next block comes in time after all
  kRestart,        // another stream follows on, its first block rising from the pilot
  kGap,            // a packet is lost: the next lands past it at its own place
  kPauseThenRestart,  // nothing to follow on with, then another stream follows on
  kMoved,             // the receiver moved in the stream: another stream, placed afresh one Delay ahead
  kRunsDryThenReturns,  // nothing more until the card has played all, then the stream returns, placed afresh
  kAboutToRunOut,     // a gap given up as the card plays the last of what was written: the stream returns there
  kCardAway,          // the card reads nothing for longer than it may, the stream going on, then reads again
};

struct Row {
  State state;
  Event event;
};

std::string Name(const Row& row) {
  static const char* const states[] = {"InBand", "TooLow", "ResetWaits"};
  static const char* const events[] = {"NothingMore", "FollowsInTime",       "Restart",        "Gap",
                                       "PauseThenRestart", "Moved", "RunsDryThenReturns", "AboutToRunOut",
                                       "CardAway"};
  return std::string(states[static_cast<int>(row.state)]) + "_" + events[static_cast<int>(row.event)];
}

class JunctionTable : public testing::TestWithParam<Row> {};

TEST_P(JunctionTable, NoStepNoShortFadeAndOneCleanRiseAfterEverySilence) {
  const Row row = GetParam();
  size_t cut = ~size_t{0};
  Junction j;
  MpxOutputBuffer& buffer = j.Buffer();
  for (int k = 0; k < 100; ++k) j.Period();
  switch (row.state) {
    case State::kInBand:
      j.LevelTo(0.7);
      break;
    case State::kTooLow:
      j.LevelTo(0.2);
      break;
    case State::kResetWaits:
      // Held at a quarter of the Delay (under half of it with each block
      // written) until the monitor asks for its reset with a block; the
      // card has not read since.
      j.LevelTo(0.25);
      for (int k = 0; k < 100 && j.Resets() == 0; ++k) {
        j.Write();
        if (j.Resets() == 0) j.Read(kPeriod);
      }
      ASSERT_EQ(j.Resets(), 1u);
      break;
  }
  switch (row.event) {
    case Event::kNothingMore:
      buffer.FadeOutBeforeGap();
      for (uint32_t k = 0; k < 3 * j.Target() / kPeriod; ++k) j.Read(kPeriod);
      break;
    case Event::kFollowsInTime:
      buffer.FadeOutBeforeGap();
      break;
    case Event::kRestart:
      // As the playout's restart does: the end fades into the pilot, and the
      // new stream's first block rises from it.
      buffer.FadeOutBeforeRestart();
      j.Write(kPeriod);
      break;
    case Event::kGap:
      j.Lose();
      break;
    case Event::kPauseThenRestart:
      buffer.FadeOutBeforeGap();
      buffer.FadeOutBeforeRestart();
      j.Write(kPeriod);
      break;
    case Event::kMoved:
      // As the playout's move does: the receiver asks the buffer to move,
      // the modulator restarts on the new time line.
      buffer.RequestMoveWrite();
      buffer.FadeOutBeforeRestart();
      j.Jump(5 * j.Target());
      j.Write(kPeriod);
      break;
    case Event::kRunsDryThenReturns:
      buffer.FadeOutBeforeGap();
      while (buffer.FillLevel() > 0) j.Read(kPeriod);
      j.Read(kPeriod);
      j.Jump(j.Target() / 2);
      j.Write();
      break;
    case Event::kAboutToRunOut:
      buffer.FadeOutBeforeGap();
      while (buffer.FillLevel() > kPeriod / 2) j.Read(kPeriod / 4);
      j.Lose();
      j.Write();
      break;
    case Event::kCardAway:
      // Away for over twice as long as the reader counts as away (0.25 s),
      // the stream going on.
      cut = j.CardGoesAway();
      for (int k = 0; k < 60; ++k) j.Write();
      break;
  }
  if (row.event != Event::kNothingMore) {
    // Three Delays of the stream in pace from there.
    for (uint32_t k = 0; k < 3 * j.Target() / kPeriod; ++k) {
      j.Write();
      j.Read(kPeriod);
    }
  }
  const Junctions got = Judge(j.Played(), cut);
  EXPECT_LE(got.largestStep, 0.01f) << "at sample " << got.stepAt;
  EXPECT_GE(got.shortestFade, static_cast<size_t>(0.8 * MpxOutputBuffer::kJoinFade)) << "at sample " << got.fadeAt;
  EXPECT_EQ(got.unevenRises, 0);
  EXPECT_EQ(got.dips, 0);
  EXPECT_GE(got.silences, 1);
}

// Among them the three faults the junctions had: a restart whose first block
// asked for the level reset at once, after a pause or not (the reset took
// the restart's fade back, the old stream's tail whole against the new
// stream's rise: a step of 0.5, a fade of one sample), and the end written
// while a reset waits, faded by the reader alone as it ran out (98 samples);
// and a move whose stream, placed afresh, the level reset jumped into in
// the middle of its rise from the pilot: the cross-fade played the old
// side whole (a step of 0.054).
INSTANTIATE_TEST_SUITE_P(
    StatesByEvents, JunctionTable,
    testing::Values(Row{State::kInBand, Event::kNothingMore}, Row{State::kInBand, Event::kFollowsInTime},
                    Row{State::kInBand, Event::kRestart}, Row{State::kInBand, Event::kGap},
                    Row{State::kInBand, Event::kPauseThenRestart}, Row{State::kTooLow, Event::kNothingMore},
                    Row{State::kTooLow, Event::kFollowsInTime}, Row{State::kTooLow, Event::kRestart},
                    Row{State::kTooLow, Event::kGap}, Row{State::kTooLow, Event::kPauseThenRestart},
                    Row{State::kResetWaits, Event::kNothingMore}, Row{State::kResetWaits, Event::kFollowsInTime},
                    Row{State::kResetWaits, Event::kRestart}, Row{State::kResetWaits, Event::kGap},
                    Row{State::kResetWaits, Event::kPauseThenRestart}, Row{State::kInBand, Event::kMoved},
                    Row{State::kTooLow, Event::kMoved},
                    Row{State::kInBand, Event::kRunsDryThenReturns}, Row{State::kInBand, Event::kAboutToRunOut},
                    Row{State::kInBand, Event::kCardAway},
                    Row{State::kTooLow, Event::kRunsDryThenReturns}, Row{State::kTooLow, Event::kAboutToRunOut},
                    Row{State::kTooLow, Event::kCardAway}, Row{State::kResetWaits, Event::kMoved},
                    Row{State::kResetWaits, Event::kRunsDryThenReturns},
                    Row{State::kResetWaits, Event::kAboutToRunOut}, Row{State::kResetWaits, Event::kCardAway}),
    [](const testing::TestParamInfo<Row>& info) { return Name(info.param); });

}  // namespace
