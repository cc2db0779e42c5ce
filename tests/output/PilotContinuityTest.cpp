// One pilot on air whatever the streams do, end to end on one test clock
// (OutageDriver.h): the 19 kHz pilot the card plays keeps its phase, measured
// every millisecond, where the first programme starts out of the pilot alone,
// where the stream on air is followed by one of other time stamps (an
// encoder restarted, its counter ahead or behind, its pilot at a phase of its
// own: the buffer plays out, then the new stream's header; a backup encoder
// on a second port and the main taking over from it again, also while the
// output still plays the silence before the backup's programme), where a
// backup of another encoder in step takes over and the main again, and
// where a stream comes back in step after a pause. No click either: the
// signal above 70 kHz no higher than in the steady programme before. The
// sanitizer build runs the backup case (about a minute), the optimised build
// all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/output/OutageDriver.h"
#include "tests/output/PilotMeter.h"

// A namespace of its own: the build may compile the test files of a target as
// one unit.
namespace pilot_continuity_test {

using namespace outage_test;
using output_test::LargestPhaseStep;
using output_test::PhaseStep;

// A step the ear and a receiver's stereo decoder notice; a pilot bent within
// its tolerance moves less than a degree in a millisecond.
constexpr double kPhaseStepDegrees = 5.0;
// A click: the signal above 70 kHz beyond the steady programme's largest by
// this factor (as the other outage tests count one).
constexpr double kClickFactor = 4.0;

struct Case {
  const char* name;
  double pause = 0.0;  // seconds without a packet from the main encoder
  // After the pause a new stream of other time stamps on the same port (an
  // encoder restarted): its first time stamp this far behind where the old
  // one stopped, or 40 s ahead (0); its pilot at this phase at time stamp 0.
  bool restart = false;
  double restartBehind = 0.0;
  double restartPilotPhase = 0.3;
  // A backup encoder of other time stamps on a second port, sending
  // throughout, its time stamps this far after the main's (0: none).
  uint32_t backupOffset = 0;
  bool backupCompact = false;  // its stream header in the compact form (the other modulator)
  // Or a backup of another encoder in step with the main (the same time
  // stamps), its pilot at this phase at time stamp 0 (the main's elsewhere).
  RunPlan::SecondPort second = RunPlan::SecondPort::kNone;
  double secondPilotPhase = 0.3;
  double pilotPhase = 0.3;  // the main encoder's pilot at time stamp 0, cycles
  double before = 4.0;      // seconds of the main's stream before the pause
  float delay = 1.0f;
  int mainLostGroups = 0;  // the main encoder's first groups lost on the way
  bool sanitizerBuild = false;  // runs in the sanitizer build too
};

// The first programme starts out of the pilot alone in every case.
const Case kCases[] = {
    {.name = "FirstStart"},
    {.name = "FirstStartOtherPilotPhase", .pilotPhase = 0.8},
    // The buffer plays out, then the new stream's header: a move of the
    // range, with a pilot a third of a cycle off the old one's line, or on
    // it; behind the old stream (starting in a silent step of the
    // programme: an encoder that starts mid-tone clicks in its own stream).
    {.name = "RestartAheadPilotOffAThird", .pause = 2.0, .restart = true, .restartPilotPhase = 0.65},
    {.name = "RestartAheadPilotOnTheOldLine", .pause = 2.0, .restart = true},
    {.name = "RestartBehindPilotOffAHalf", .pause = 2.0, .restart = true, .restartBehind = 4.0,
     .restartPilotPhase = 0.8},
    // The same stream back after a pause, its time stamps run on.
    {.name = "BackInStep", .pause = 0.6},
    // The main out for 3 s: its buffer plays out, the backup takes over
    // from its header, and the main (with priority) takes over again at
    // once, placed right after the backup's programme.
    {.name = "BackupOfOtherTimeStamps", .pause = 3.0, .backupOffset = 40 * 192000 + 777, .before = 8.0,
     .sanitizerBuild = true},
    // The same with a backup whose header has the other form: its
    // programme goes through the other modulator, and the main's return
    // goes on from what that one put out.
    {.name = "BackupOfOtherTimeStampsAndHeaderForm", .pause = 3.0, .backupOffset = 40 * 192000 + 777,
     .backupCompact = true, .before = 8.0},
    // The backup first on air, its programme a Delay of silence ahead; the
    // main's first packets lost, and the main (with priority) taking over
    // at its first stream header, a second in, while the output still
    // plays that silence: it follows on right after the backup's
    // programme.
    {.name = "MainTakesOverInTheBackupsStartingSilence", .backupOffset = 40 * 192000 + 777, .before = 8.0,
     .delay = 2.0f, .mainLostGroups = 2},
    // The main out for 3 s beside a backup of another encoder in step,
    // whose pilot lies half a cycle off the main's: the main stops 8
    // packets before the backup's stream header, from which the backup
    // plays after that short gap; the main (with priority) takes over again
    // at its own header. The pilot on air goes on into each and bends.
    {.name = "AnotherEncoderInStep", .pause = 3.0, .second = RunPlan::SecondPort::kOtherEncoder,
     .secondPilotPhase = 0.8, .before = 4.5},
};

TEST(PilotContinuity, ThePilotNeitherStepsNorClicksAcrossStartsAndSwitches) {
  int ran = 0;
  for (const Case& c : kCases) {
    if (!kOptimised && !c.sanitizerBuild) continue;
    SCOPED_TRACE(c.name);
    RunPlan plan;
    plan.levelSteps = true;
    plan.before = c.before;
    plan.after = 4.0;
    plan.backupOffset = c.backupOffset;
    plan.backupCompact = c.backupCompact;
    plan.secondPort = c.second;
    if (c.second != RunPlan::SecondPort::kNone) plan.backupPilotPhase = c.secondPilotPhase;
    plan.pilotPhase = c.pilotPhase;
    plan.pause = c.pause;
    plan.restart = c.restart;
    plan.restartBehind = c.restartBehind;
    plan.restartPilotPhase = c.restartPilotPhase;
    plan.delay = c.delay;
    if (c.mainLostGroups > 0) plan.losses.push_back({.at = 0.0, .groups = c.mainLostGroups});
    const Played p = OutageRun(plan).Run();
    ASSERT_FALSE(p.card.empty());
    const size_t end = std::min(p.card.size(), static_cast<size_t>((p.last + plan.delay) * kRateD));
    // From where the pilot is on (the first stream header) to the end of the
    // programme; where the pilot is off (below half its level) there is no
    // phase to keep.
    const PhaseStep step = LargestPhaseStep(p.card, 0, end, {}, kPilotLevel / 2);
    double steady = 0.0, highPeak = 0.0;
    for (const StepWindow& w : AnalyseSteps(p)) {
      if (w.time > plan.delay + 1.0 && w.time < p.pauseFrom) steady = std::max(steady, w.highPeak);
      if (w.time < p.last + plan.delay) highPeak = std::max(highPeak, w.highPeak);
    }
    ASSERT_GT(steady, 0.0);
    std::printf("%s: largest pilot phase step %.2f degrees at %.3f s; above 70 kHz %.2f times the steady "
                "programme's\n",
                c.name, step.degrees, p.TimeOf(step.at), highPeak / steady);
    EXPECT_LT(step.degrees, kPhaseStepDegrees) << "the pilot's phase steps at " << p.TimeOf(step.at) << " s";
    EXPECT_LE(highPeak, kClickFactor * steady);
    ++ran;
  }
  ASSERT_GT(ran, 0);
}

}  // namespace pilot_continuity_test
