// After a loss or a pause the decoder plays the stream's programme right or
// not at all, end to end on one test clock (OutageDriver.h), with a programme
// of level steps (the right channel at 0.75 of the left; 0.8, 0, 0.2, 0.02)
// that a decoder going on with a wrong state could not hide. Window by window,
// against a clean decode of the same programme: both channels within 0.5 dB,
// the composite's peak no higher, no energy above 70 kHz beyond the clean
// decode's (no click). A stream that sends its stream header again and again
// is back within the Delay, the header interval and half a second of its
// first packet after the pause (0.3 s to ten minutes; time stamps running
// on, held, or starting again elsewhere), at a Delay of 1 s and, in a table
// of its own, at the other Delays a station chooses (0.5 to 14 s); a loss
// costs its own length and the wait for the next header, no more; one whose
// header came only once stays silent, with the pilot, and the message list
// says once why.
//
// The sanitizer build runs one case (with its clean decode about a minute
// and a half); the optimised build runs the table, the ten-minute pauses on
// the test clock in seconds (about five to ten seconds a case).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "output/MpxOutputBuffer.h"
#include "tests/output/OutageDriver.h"

// A namespace of its own: the build may compile the test files of a target as
// one unit.
namespace outage_return_test {

using namespace outage_test;

constexpr double kPacketSeconds = kDuration / kRateD;
// A click: the signal above 70 kHz reaching beyond the clean decode's largest
// by this factor. (A step from the pilot into the programme reaches twenty
// to three hundred times as high. The energy over a whole window is no
// measure: the speed control, moving the resampler off 1 for a few seconds
// after a return, raises it about fivefold without any click.)
constexpr double kClickFactor = 4.0;

// The clean decode: the level steps of a stream with its stream header that
// often, played without a loss, step by step (made once for each).
const StepReference& Clean(int32_t headerEvery) {
  static std::map<int32_t, StepReference> references;
  auto at = references.find(headerEvery);
  if (at == references.end()) {
    RunPlan plan;
    plan.levelSteps = true;
    plan.headerEvery = headerEvery;
    plan.before = 6.0;  // as long as a case: the clean decode costs as much as one
    plan.after = 7.0;
    const Played p = OutageRun(plan).Run();
    // While the programme plays: the stream's end runs the output dry.
    at = references.emplace(headerEvery, ReferenceOf(AnalyseSteps(p), 2.5, p.last + plan.delay - 0.3)).first;
  }
  return at->second;
}

// How far a peak may stand above the clean decode's: the coding noise of the
// two decodes differs a little (a wrong decode overshoots by a tenth of full
// scale and more).
constexpr double kPeakMargin = 0.01;

double Db(double level, double reference) { return 20.0 * std::log10(std::max(level, 1e-9) / reference); }

// The programme as the clean decode plays it: both channels within 0.5 dB
// (a silent step: silent), the peak no higher (but for the coding noise).
bool Right(const StepWindow& w, const StepReference& r) {
  if (w.step < 0) return false;
  const bool levels = kStepLevels[w.step] == 0.0
                          ? w.left < 0.002 && w.right < 0.002
                          : std::fabs(Db(w.left, r.left[w.step])) <= 0.5 && std::fabs(Db(w.right, r.right[w.step])) <= 0.5;
  return levels && w.peak <= r.peak[w.step] + kPeakMargin;
}

// The pilot alone.
bool Silent(const StepWindow& w) {
  return !w.programme && w.left < 0.002 && w.right < 0.002 && std::fabs(w.pilot / kPilotLevel - 1.0) < 0.1;
}

void Describe(const std::vector<StepWindow>& w, const StepReference& r) {
  for (const StepWindow& x : w) {
    std::printf("%8.2f %s step %2d stream %8.3f  L %.4f (%+.2f dB)  R %.4f (%+.2f dB)  peak %.4f  hf %.3g %.3g pilot %.4f\n",
                x.time, x.programme ? "prog" : "    ", x.step, x.stream, x.left,
                x.step >= 0 && kStepLevels[x.step] > 0 ? Db(x.left, r.left[x.step]) : 0.0, x.right,
                x.step >= 0 && kStepLevels[x.step] > 0 ? Db(x.right, r.right[x.step]) : 0.0, x.peak, x.highBand, x.highPeak, x.pilot);
  }
}

int CountInMessages(TravoxInstanceConfig& config, const std::string& text) {
  int n = 0;
  for (int i = 0; i < MessageRing::kSlots; ++i) n += std::string(config.messages.Slot(i).text).find(text) != std::string::npos;
  return n;
}

int CountInLog(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

struct Case {
  const char* name;
  double pause;  // seconds without a packet (a loss when the time stamps run on through it)
  enum Resume { kRunning, kHeld, kRestart } resume;
  int32_t headerEvery;  // 0: the stream header in the first packet only
  bool sanitizerBuild;  // also run where each case is slow
  float delay = 1.0f;
};

void ReturnsRightOrStaysSilent(const Case& c) {
  const StepReference& clean = Clean(c.headerEvery);
  for (int k = 0; k < kSteps; ++k) ASSERT_GT(clean.windows[k], 4) << "the clean decode, step " << k;

  RunPlan plan;
  plan.levelSteps = true;
  plan.headerEvery = c.headerEvery;
  plan.pause = c.pause;
  plan.delay = c.delay;
  plan.held = c.resume == Case::kHeld;
  plan.restart = c.resume == Case::kRestart;
  plan.before = 6.0;
  // Long enough after the pause for the programme of the return to play,
  // and the packets that come then to report the stream back.
  plan.after = std::max(7.0, c.delay + 3.0);
  OutageRun run(plan);
  const Played p = run.Run();
  ASSERT_FALSE(p.card.empty());
  const std::vector<StepWindow> w = AnalyseSteps(p);
  if (std::getenv("TRAVOX_OUTAGE_DUMP") != nullptr) {
    Describe(w, clean);
    std::printf("%s\n", p.log.c_str());
    for (int i = 0; i < MessageRing::kSlots; ++i) std::printf("message: %s\n", run.config().messages.Slot(i).text);
  }

  const double delay = plan.delay;
  // Where the programme stops and may return, and until when it is on air.
  const double stops = p.pauseFrom + delay;
  const double onAir = p.last + delay - 0.3;
  // Only a header lets a stream segment go on after a loss; an encoder that
  // held its time stamps resumes its segment where it stopped.
  const bool returns = c.headerEvery > 0 || c.resume != Case::kRunning;
  const double interval = c.headerEvery * kPacketSeconds;
  const double deadline = p.resume + delay + interval + 0.5;

  // From the start until the programme stops, and from its return on, every
  // window inside a step is the clean decode's; in between only the pilot.
  double back = -1.0;
  for (const StepWindow& x : w) {
    if (x.time > std::max(stops, p.resume) + 0.1 && x.time < onAir && x.programme && back < 0.0) back = x.time;
  }
  if (returns) {
    EXPECT_GE(back, p.resume) << "the programme did not come back";
    EXPECT_LE(back, deadline) << "the programme came back too late";
  } else {
    EXPECT_LT(back, 0.0) << "a stream that cannot be decoded played at " << back;
  }
  int wrong = 0, noise = 0, checked = 0;
  double worstDb = 0.0, worstPeak = -1.0, worstClick = 0.0;  // for the figures printed below
  for (const StepWindow& x : w) {
    if (x.time < std::max(2.5, delay + 1.5) || x.time > onAir) continue;
    const bool playing = x.time < stops - 0.2 || (back >= 0.0 && x.time >= back + 0.2);
    const bool quiet = x.time > stops + 0.2 && (back < 0.0 || x.time < back - 0.2);
    worstPeak = std::max(worstPeak, x.peak - (x.step >= 0 ? clean.peak[x.step] : clean.anyPeak));
    worstClick = std::max(worstClick, x.highPeak / clean.highPeak);
    if (playing && x.step >= 0 && kStepLevels[x.step] > 0.0) {
      worstDb = std::max({worstDb, std::fabs(Db(x.left, clean.left[x.step])), std::fabs(Db(x.right, clean.right[x.step]))});
    }
    if (playing && x.step >= 0) {
      ++checked;
      if (!Right(x, clean)) {
        ++wrong;
        ADD_FAILURE() << "at " << x.time << " step " << x.step << ": L " << x.left << " (clean " << clean.left[x.step]
                      << "), R " << x.right << " (clean " << clean.right[x.step] << "), peak " << x.peak << " (clean "
                      << clean.peak[x.step] << ")";
      }
    }
    if (playing && !x.programme) ADD_FAILURE() << "a gap at " << x.time;
    if (quiet && !Silent(x)) {
      ++wrong;
      ADD_FAILURE() << "not the pilot alone at " << x.time << ": L " << x.left << ", R " << x.right << ", pilot "
                    << x.pilot << (x.programme ? " (programme)" : "");
    }
    // Never a peak above the clean decode's, never a click.
    if (x.peak > clean.anyPeak + kPeakMargin) ADD_FAILURE() << "peak " << x.peak << " at " << x.time;
    if (x.highPeak > kClickFactor * clean.highPeak) {
      ++noise;
      ADD_FAILURE() << "a click: " << x.highPeak << " above 70 kHz (clean " << clean.highPeak << ") at " << x.time;
    }
  }
  EXPECT_GT(checked, 30);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(noise, 0);
  std::printf("%s: back %.2f s after the first packet (at most %.2f), levels within %.3f dB, peak %+.4f against the "
              "clean decode's, above 70 kHz at most %.2f times the clean decode's\n",
              c.name, back >= 0.0 ? back - p.resume : -1.0, deadline - p.resume, worstDb, worstPeak, worstClick);

  // The receiver keeps nothing because of the pause, and the output neither
  // resets its level nor overwrites what it has not played.
  for (const char* text : {"Packet buffer full", "No space left to store packets for recovery",
                           "Cannot store decoded audio metadata", "Buffer out of range",
                           "MPX Output buffer full"}) {
    EXPECT_EQ(CountInLog(p.log, text), 0) << text;
    EXPECT_EQ(CountInMessages(run.config(), text), 0) << text;
  }
  // A loss is a loss: its packets did not come late. (Packets of a segment
  // whose encoder held its time stamps did, once the pause was longer than
  // the Delay.)
  EXPECT_EQ(CountInMessages(run.config(), "Packets arrived too late"),
            c.resume == Case::kHeld && c.pause > c.delay ? 1 : 0);
  EXPECT_LE(p.maxQueued, 300u);
  // Recovery blocks stay while their packets could still play: a Delay's
  // worth beyond one second's.
  EXPECT_LE(p.maxRecoveryPackets, 600u + static_cast<uint32_t>(130.0 * std::max(0.0, delay - 1.0)));

  // The message list: after five seconds without packets, "Stream is back"
  // once the programme is (with the packets that came before the header),
  // or once that the stream cannot be decoded until its next header.
  const bool silence = c.pause >= 6.0;
  EXPECT_EQ(CountInMessages(run.config(), "Stream is back"), silence && returns ? 1 : 0);
  EXPECT_EQ(p.streamBack.size(), silence && returns ? 1u : 0u);
  for (double t : p.streamBack) {
    EXPECT_GE(t, back - 0.15) << "stream reported back before the programme";
    EXPECT_LE(t, back + 0.3);
  }
  if (silence && returns) {
    const std::string count = "received " + std::to_string(p.beforeHeaderAfterPause) + " undecodable packets";
    EXPECT_EQ(CountInMessages(run.config(), count), 1) << count;
  }
  EXPECT_EQ(CountInMessages(run.config(), "cannot be decoded until its next stream header"), returns ? 0 : 1);
}

constexpr int32_t kEvery = testsupport::StreamSettings::kDefaultHeaderEvery;
constexpr double kTenMinutes = 600.0;

constexpr Case kCases[] = {
    {"Loss0_3s", 0.3, Case::kRunning, kEvery, true},
    {"Loss0_5s", 0.5, Case::kRunning, kEvery, false},
    {"Pause3s", 3.0, Case::kRunning, kEvery, false},
    {"Pause8s", 8.0, Case::kRunning, kEvery, false},
    {"Pause40s", 40.0, Case::kRunning, kEvery, false},
    {"Pause10min", kTenMinutes, Case::kRunning, kEvery, false},
    {"Held2s", 2.0, Case::kHeld, kEvery, false},  // the return lands a ring's length behind the reader
    {"Held3s", 3.0, Case::kHeld, kEvery, false},
    {"Held10min", kTenMinutes, Case::kHeld, kEvery, false},
    {"Restart8s", 8.0, Case::kRestart, kEvery, false},
    {"Restart10min", kTenMinutes, Case::kRestart, kEvery, false},
    {"OneHeader_Loss0_3s", 0.3, Case::kRunning, 0, false},
    {"OneHeader_Pause8s", 8.0, Case::kRunning, 0, false},
    {"OneHeader_Pause10min", kTenMinutes, Case::kRunning, 0, false},
    {"OneHeader_Held8s", 8.0, Case::kHeld, 0, false},
    {"OneHeader_Restart8s", 8.0, Case::kRestart, 0, false},
    // The same at the other Delays a station chooses.
    {"Delay0_5s_Loss0_3s", 0.3, Case::kRunning, kEvery, false, 0.5f},
    {"Delay0_5s_Held3s", 3.0, Case::kHeld, kEvery, false, 0.5f},
    {"Delay0_5s_Pause10min", kTenMinutes, Case::kRunning, kEvery, false, 0.5f},
    {"Delay3s_Pause8s", 8.0, Case::kRunning, kEvery, false, 3.0f},
    {"Delay3s_Held5s", 5.0, Case::kHeld, kEvery, false, 3.0f},
    {"Delay3s_Held10min", kTenMinutes, Case::kHeld, kEvery, false, 3.0f},
    {"Delay6s_Pause3s", 3.0, Case::kRunning, kEvery, false, 6.0f},
    {"Delay6s_Held8s", 8.0, Case::kHeld, kEvery, false, 6.0f},
    {"Delay14s_Pause0_3s", 0.3, Case::kRunning, kEvery, false, 14.0f},
    {"Delay14s_Held20s", 20.0, Case::kHeld, kEvery, false, 14.0f},
    {"Delay14s_Pause40s", 40.0, Case::kRunning, kEvery, false, 14.0f},
    {"Delay14s_Held10min", kTenMinutes, Case::kHeld, kEvery, false, 14.0f},
};

// The cases of one stream form in one process, so that its clean decode is
// made once rather than for every case (it costs about as much as a case).
// TRAVOX_OUTAGE_CASE=<name> runs that case alone.
void RunCases(bool periodicHeader, bool otherDelays = false) {
  const char* only = std::getenv("TRAVOX_OUTAGE_CASE");
  int ran = 0;
  for (const Case& c : kCases) {
    if ((c.headerEvery > 0) != periodicHeader || (c.delay != 1.0f) != otherDelays) continue;
    if (only != nullptr ? std::string(only) != c.name : !kOptimised && !c.sanitizerBuild) continue;
    SCOPED_TRACE(c.name);
    ReturnsRightOrStaysSilent(c);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "runs in the optimised build";
}

TEST(OutageReturn, AStreamWithItsHeaderAgainAndAgainReturnsRight) { RunCases(true); }
TEST(OutageReturn, AtTheOtherDelaysToo) { RunCases(true, true); }
TEST(OutageReturn, AStreamWithItsHeaderOnceStaysSilentAfterALoss) { RunCases(false); }

// An encoder restarted on the same port, its counter behind where the old
// stream stopped (by a second, or nearly the whole window): once the old
// stream has gone quiet and played out, the new one is a stream of its own,
// on air within the Delay, its header's wait and a little of its first
// packet, as a restart ahead of the old stream is; none of its packets is
// taken for a late one of the old, and nothing the card plays after the
// old stream ended lies before the new one's first time stamp.
TEST(OutageReturn, AnEncoderRestartedWithItsCounterBehindIsANewStream) {
  struct Restart {
    double behind;  // seconds of stream time behind where the old stream stopped
    bool sanitizerBuild;
  };
  constexpr Restart kRestarts[] = {{1.0, false}, {4.4, true}, {13.9, false}};
  constexpr double kWithin = 2.2;  // seconds from the new stream's first packet, at Delay 1 s
  int ran = 0;
  for (const Restart& r : kRestarts) {
    if (!kOptimised && !r.sanitizerBuild) continue;
    SCOPED_TRACE(r.behind);
    RunPlan plan;
    plan.before = 8.0;
    plan.pause = 2.0;
    plan.restart = true;
    plan.restartBehind = r.behind;
    plan.after = 5.0;
    OutageRun run(plan);
    const Played p = run.Run();
    ASSERT_FALSE(p.card.empty());
    const std::vector<Window> w = Analyse(p);
    const double back = ProgrammeBackAt(w, p.resume, p.last + plan.delay - 0.3);
    std::printf("restarted %.1f s behind: programme %.2f s after the new stream's first packet\n", r.behind,
                back >= 0.0 ? back - p.resume : -1.0);
    EXPECT_GE(back, p.resume) << "the programme did not come back";
    EXPECT_LE(back - p.resume, kWithin);
    for (size_t b = 0; b < p.bufferTime.size(); ++b) {
      if (p.bufferTime[b] < p.resume || p.bufferStream[b] == MpxOutputBuffer::kEmpty) continue;
      EXPECT_LT(static_cast<uint32_t>(p.bufferStream[b] - p.resumeTimestamp), uint32_t{1} << 31)
          << "at " << p.bufferTime[b] << " s the card played stream time " << p.bufferStream[b]
          << ", before the new stream's first " << p.resumeTimestamp;
    }
    EXPECT_EQ(CountInMessages(run.config(), "Packets arrived too late"), 0);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "runs in the optimised build";
}

}  // namespace outage_return_test
